/* Property lists: deep copies and the XML form. */
#ifndef NETPREFS_CFPROPERTYLIST_H
#define NETPREFS_CFPROPERTYLIST_H

#include "CFBase.h"
#include "CFData.h"
#include "CFString.h"

CF_EXTERN_C_BEGIN

typedef CFOptionFlags CFPropertyListMutabilityOptions;
enum {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2
};

typedef CFIndex CFPropertyListFormat;
enum {
    kCFPropertyListOpenStepFormat = 1,
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200
};

/* Create: a copy of the whole tree; mutability chooses which levels of the
 * copy are mutable. Null when plist is not a property list. */
CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef allocator, CFPropertyListRef propertyList,
                                               CFOptionFlags mutabilityOption);
/* Create: the value an XML property list holds, or null; then, when
 * errorString is given, *errorString is a new string telling what is wrong
 * and where (line and column). */
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef allocator, CFDataRef xmlData,
                                                  CFOptionFlags mutabilityOption, CFStringRef *errorString);
/* Create: the XML form (UTF-8, tab indentation, dictionary keys sorted), or
 * null when plist is not a property list. */
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef allocator, CFPropertyListRef propertyList);
/* True when the value is a property list that the format can hold
 * (dictionary keys must be strings). */
Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format);

CF_EXTERN_C_END

#endif
