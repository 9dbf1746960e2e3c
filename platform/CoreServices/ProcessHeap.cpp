#include "ProcessHeap.h"

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

extern "C" void ProcessHeapPrepareForLargeReads(void)
{
    constexpr size_t kHugePage = size_t(2) << 20;
    // Untouched heap costs address space only: a small file still touches
    // about as many pages as before.
    constexpr int kGrowth = 256 << 20;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);   // the C library's upper limit
    mallopt(M_TRIM_THRESHOLD, 2 * kGrowth);
    mallopt(M_TOP_PAD, kGrowth);
    // A block larger than what start-up left free makes the heap grow now,
    // by the whole step, so the advice below covers what the parse will use.
    void *probe = std::malloc(size_t(1) << 20);
    if (probe == nullptr) return;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(probe) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(::sbrk(0)) & ~(kHugePage - 1);
    if (end > start) ::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
    std::free(probe);
}
#else
extern "C" void ProcessHeapPrepareForLargeReads(void) {}
#endif
