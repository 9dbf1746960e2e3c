/* The heap of a program that reads one large preferences file and exits. */
#ifndef NETPREFS_PROCESSHEAP_H
#define NETPREFS_PROCESSHEAP_H

#include <CoreFoundation/CoreFoundation.h>

CF_EXTERN_C_BEGIN

/* Lets the calling program's heap grow in large steps advised for huge pages,
 * so that parsing a file of tens of megabytes touches a few hundred pages
 * instead of many thousands. It changes process-wide settings of the C
 * library's allocator, so only a program's own main may call it, before it
 * reads anything; the library never calls it. Does nothing where the C
 * library is not glibc or under AddressSanitizer. */
void ProcessHeapPrepareForLargeReads(void);

CF_EXTERN_C_END

#endif
