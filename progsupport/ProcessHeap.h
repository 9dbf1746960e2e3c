/* The heap of a program that reads one large preferences file and exits.
 * Start-up code of the programs (modem-traffic, netprefs), not of the library. */
#ifndef NETPREFS_PROCESSHEAP_H
#define NETPREFS_PROCESSHEAP_H

#ifdef __cplusplus
extern "C" {
#endif

/* Lets the calling program's heap grow in large steps advised for huge pages,
 * so that parsing a file of tens of megabytes touches a few hundred pages
 * instead of many thousands. It changes process-wide settings of the C
 * library's allocator, so only a program's own main calls it, before it reads
 * anything. Does nothing where the C library is not glibc or under
 * AddressSanitizer. */
void ProcessHeapPrepareForLargeReads(void);

#ifdef __cplusplus
}
#endif

#endif
