/* Storage helpers of the property-list utilities, shared by the library's
 * sources. Not installed. */
#ifndef NETPREFS_MORECFQINTERNAL_H
#define NETPREFS_MORECFQINTERNAL_H

#include "MoreCFQ.h"

#ifdef __cplusplus
#include <cstddef>
#include <utility>

namespace netprefs {

// A block of count Elements from CFQAllocate, given back on every path; the
// library's storage for DictionaryEntries.
template <typename Element>
class AllocatedBlock {
public:
    AllocatedBlock() = default;
    AllocatedBlock(const AllocatedBlock &) = delete;
    AllocatedBlock &operator=(const AllocatedBlock &) = delete;
    ~AllocatedBlock() { CFQDeallocate(block_); }
    // Replaces any earlier block.
    OSStatus allocate(size_t count)
    {
        CFQDeallocate(std::exchange(block_, nullptr));
        return CFQAllocate(count * sizeof(Element), &block_);
    }
    Element *get() const { return static_cast<Element *>(block_); }

private:
    void *block_ = nullptr;
};

} // namespace netprefs
#endif

#endif
