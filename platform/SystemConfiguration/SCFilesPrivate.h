/* What the platform's file writing lends the project's own programs: C names
 * the shared library exports for them alone (cmake/libnetprefs.map). Not
 * installed. */
#ifndef NETPREFS_SCFILESPRIVATE_H
#define NETPREFS_SCFILESPRIVATE_H

#include <CoreFoundation/CFBase.h>

#include <stddef.h>
#include <sys/types.h>

CF_EXTERN_C_BEGIN

/* Writes length bytes to path whole or not at all, as the store writes its
 * files: a hidden temporary file in the same folder, given mode, fsync,
 * rename over path, fsync of the folder. Returns 0, or an errno value with
 * the old file untouched. */
int _SCWriteFileAtomically(const char *path, const void *bytes, size_t length, mode_t mode);

CF_EXTERN_C_END

#endif
