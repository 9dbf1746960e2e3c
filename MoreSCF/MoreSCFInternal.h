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
#endif

#endif
