#include "ProcessHeap.h"

#include <stdint.h>
#include <stdlib.h> /* before the test below: it tells which C library this is */

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

void ProcessHeapPrepareForLargeReads(void)
{
    const uintptr_t hugePage = (uintptr_t) 2 << 20;
    /* Untouched heap costs address space only: a small file still touches
     * about as many pages as before. */
    const int growth = 256 << 20;
    mallopt(M_MMAP_THRESHOLD, 32 << 20); /* the C library's upper limit */
    mallopt(M_TRIM_THRESHOLD, 2 * growth);
    mallopt(M_TOP_PAD, growth);
    /* A block larger than what start-up left free makes the heap grow now,
     * by the whole step, so the advice below covers what the parse will use. */
    void *probe = malloc((size_t) 1 << 20);
    if (probe == NULL) return;
    const uintptr_t start = ((uintptr_t) probe + hugePage - 1) & ~(hugePage - 1);
    const uintptr_t end = (uintptr_t) sbrk(0) & ~(hugePage - 1);
    if (end > start) madvise((void *) start, end - start, MADV_HUGEPAGE);
    free(probe);
}
#else
void ProcessHeapPrepareForLargeReads(void) {}
#endif
