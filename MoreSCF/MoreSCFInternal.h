/* Pieces shared by the library's sources. Not installed. */
#ifndef NETPREFS_MORESCFINTERNAL_H
#define NETPREFS_MORESCFINTERNAL_H

#include <CoreFoundation/CoreFoundation.h>

CF_EXTERN_C_BEGIN

/* Prints "FILE:LINE: failed assertion `CONDITION'" to standard error, flushes
 * it and aborts. */
__attribute__((noreturn)) void MoreAssertFailed(const char *file, unsigned line, const char *condition);

CF_EXTERN_C_END

/* Preconditions and postconditions; on in every build type. */
#define MoreAssert(condition) \
    ((condition) ? (void) 0 : MoreAssertFailed(__FILE__, __LINE__, #condition))

#ifdef __cplusplus
#include <CoreFoundation/CFRefInternal.h>
#include <CoreServices/CoreServices.h>

/* Appends the names of the modem scripts in the folder to result, reading it
 * in batches of 50; the names appended before a failure stay. */
OSStatus AddCCLsInFolderToArray(const FSRef *folderRef, CFMutableArrayRef result);
#endif

CF_EXTERN_C_BEGIN
/* Clears the cached system version, so that the next MoreSCGetSystemVersion
 * asks the platform again. For tests that change the system version file. */
void MoreSCForgetSystemVersion(void);
/* Makes an empty child under the top-level key parentKey exactly as new sets
 * and services get theirs, in a bracket of its own that commits it; *newSeID
 * (Copy) is its ID. For tests of the numbering of new IDs. */
OSStatus MoreSCMakeNewChildForTesting(CFStringRef parentKey, CFStringRef *newSeID);
CF_EXTERN_C_END

#endif
