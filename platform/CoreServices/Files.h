/* Folders of the file system by type and domain, and file references. */
#ifndef NETPREFS_FILES_H
#define NETPREFS_FILES_H

#include <CoreFoundation/CoreFoundation.h>

CF_EXTERN_C_BEGIN

/* A file name of at most 255 UTF-16 units. */
typedef struct HFSUniStr255 {
    UInt16 length;
    UniChar unicode[255];
} HFSUniStr255;

/* A reference to an existing file or folder. */
typedef struct FSRef {
    UInt8 hidden[1024];
} FSRef;

CF_EXTERN_C_END

#endif
