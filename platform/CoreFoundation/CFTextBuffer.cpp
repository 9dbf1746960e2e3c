// Text buffers of the XML reader: large ones in memory of their own, advised
// for huge pages, so that reading a large file costs few page faults without
// tuning the host's heap.
#include "CFInternal.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace {
constexpr size_t kLargeText = size_t(4) << 20;
constexpr size_t kHugePage = size_t(2) << 20;
} // namespace

netprefs::TextBuffer::TextBuffer(size_t size) {
    const size_t bytes = size + 1;
    if (bytes < kLargeText) {
        data_ = new (std::nothrow) char[bytes];
    } else {
        const size_t length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        void *block = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return;
        ::madvise(block, length, MADV_HUGEPAGE); // a hint: without it the buffer only costs more faults
        data_ = static_cast<char *>(block);
        mapped_ = length;
    }
    if (data_) {
        data_[size] = '\0';
        size_ = size;
    }
}

netprefs::TextBuffer::~TextBuffer() {
    if (mapped_) ::munmap(data_, mapped_);
    else delete[] data_;
}

char *netprefs::releaseTextPages(char *from, char *to) {
    // Whole huge pages only: a partial one would split the huge page behind it.
    const auto start = (reinterpret_cast<uintptr_t>(from) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = reinterpret_cast<uintptr_t>(to) & ~(kHugePage - 1);
    if (end <= start) return from;
    // Only advice: memory that stays costs memory, not correctness.
    ::madvise(reinterpret_cast<void *>(start), end - start, MADV_DONTNEED);
    return reinterpret_cast<char *>(end);
}
