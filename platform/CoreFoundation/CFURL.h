/* URLs of local files. */
#ifndef NETPREFS_CFURL_H
#define NETPREFS_CFURL_H

#include "CFBase.h"
#include "CFArray.h"
#include "CFData.h"
#include "CFDictionary.h"
#include "CFString.h"

CF_EXTERN_C_BEGIN

typedef const struct __CFURL *CFURLRef;

typedef CFIndex CFURLPathStyle;
enum {
    kCFURLPOSIXPathStyle = 0,
    kCFURLHFSPathStyle = 1,
    kCFURLWindowsPathStyle = 2
};

/* Error codes of CFURLCreateDataAndPropertiesFromResource. */
enum {
    kCFURLUnknownError = -10,
    kCFURLUnknownSchemeError = -11,
    kCFURLResourceNotFoundError = -12,
    kCFURLResourceAccessViolationError = -13,
    kCFURLRemoteHostUnavailableError = -14,
    kCFURLImproperArgumentsError = -15,
    kCFURLUnknownPropertyKeyError = -16,
    kCFURLPropertyKeyUnavailableError = -17,
    kCFURLTimeoutError = -18
};

CFTypeID CFURLGetTypeID(void);
/* Create: a file URL of a path (relative paths are taken from the current
 * folder; repeated slashes are dropped; a trailing slash marks a folder).
 * Only kCFURLPOSIXPathStyle is supported: other styles and empty paths give
 * null. The root is always a folder. */
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef filePath, CFURLPathStyle pathStyle,
                                       Boolean isDirectory);
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8 *buffer, CFIndex bufLen,
                                                 Boolean isDirectory);
CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef allocator, CFURLRef url, CFStringRef pathComponent,
                                               Boolean isDirectory);
/* Create: the URL of the enclosing folder; the root stays the root. */
CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef allocator, CFURLRef url);
/* Copy: the path of the URL (no trailing slash but for the root; null for a
 * style other than POSIX); the last component ("/" for the root). Get: the URL
 * as text, file:// and the percent-encoded path, with a trailing slash for a
 * folder. */
CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle);
CFStringRef CFURLCopyLastPathComponent(CFURLRef url);
CFStringRef CFURLGetString(CFURLRef anURL);
Boolean CFURLHasDirectoryPath(CFURLRef anURL);
/* Writes the NUL-terminated path; false when it does not fit. */
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8 *buffer, CFIndex maxBufLen);
/* Reads the whole file into *resourceData (Create). On failure returns false
 * and, when errorCode is given, sets it: kCFURLResourceNotFoundError for a
 * missing file, kCFURLResourceAccessViolationError when access is denied,
 * kCFURLUnknownError otherwise (a folder, for one). On success *errorCode is 0.
 * Files that state no true size (those of /proc and /sys) are read to their
 * end. No properties are supported: *properties, when asked for, is set to
 * null. */
Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef alloc, CFURLRef url, CFDataRef *resourceData,
                                                 CFDictionaryRef *properties, CFArrayRef desiredProperties,
                                                 SInt32 *errorCode);

CF_EXTERN_C_END

#endif
