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
 * and where ("... at line L, column C"; columns count characters). On
 * success *errorString is set to null.
 * The text is UTF-8. No document type is processed: one with an internal
 * subset is refused, and the only references are the five predefined entities
 * and character references. Integers are decimal or 0x hexadecimal within
 * the signed 64-bit range (kept as 32-bit numbers when they fit); reals take
 * the nan and inf forms too; dates are YYYY-MM-DDTHH:MM:SSZ; data is base64
 * with any whitespace. Containers nest at most 512 deep. Dictionary keys
 * stay immutable in every mutability. */
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef allocator, CFDataRef xmlData,
                                                  CFOptionFlags mutabilityOption, CFStringRef *errorString);
/* Create: the XML form (UTF-8, tab indentation, dictionary keys sorted in
 * UTF-16 order, reals in their shortest exact form), or null when plist is
 * not a property list, nests deeper than 512, holds a string with a lone
 * surrogate or a date outside the years 0000-9999. Carriage returns and other
 * control characters are written as character references. */
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef allocator, CFPropertyListRef propertyList);
/* True when the value is a property list that the format can hold
 * (dictionary keys must be strings). */
Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format);

CF_EXTERN_C_END

#endif
