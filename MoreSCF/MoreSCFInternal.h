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
#include "MoreCFQ.h"

namespace netprefs {

// A block from CFQAllocate, given back on every path.
class AllocatedBlock {
public:
    AllocatedBlock() = default;
    AllocatedBlock(const AllocatedBlock &) = delete;
    AllocatedBlock &operator=(const AllocatedBlock &) = delete;
    ~AllocatedBlock() { CFQDeallocate(block_); }
    OSStatus allocate(size_t bytes) { return CFQAllocate(bytes, &block_); }
    const void **references() const { return static_cast<const void **>(block_); }

private:
    void *block_ = nullptr;
};

// Lists the keys and values of dict into two blocks, in the dictionary's order.
class DictionaryEntries {
public:
    OSStatus fetch(CFDictionaryRef dict)
    {
        count_ = CFDictionaryGetCount(dict);
        size_t bytes = (size_t) count_ * sizeof(const void *);
        OSStatus err = keys_.allocate(bytes);
        if (err == noErr) err = values_.allocate(bytes);
        if (err == noErr) CFDictionaryGetKeysAndValues(dict, keys_.references(), values_.references());
        return err;
    }
    CFIndex count() const { return count_; }
    const void *key(CFIndex index) const { return keys_.references()[index]; }
    const void *value(CFIndex index) const { return values_.references()[index]; }

private:
    AllocatedBlock keys_;
    AllocatedBlock values_;
    CFIndex count_ = 0;
};

} // namespace netprefs
#endif

CF_EXTERN_C_BEGIN
/* Clears the cached system version, so that the next MoreSCGetSystemVersion
 * asks the platform again. For tests that change the system version file. */
void MoreSCForgetSystemVersion(void);
/* Makes an empty child under the top-level key parentKey exactly as new sets
 * and services get theirs, in a bracket of its own that commits it; *newSeID
 * (Copy) is its ID. For tests of the numbering of new IDs. */
OSStatus MoreSCMakeNewChildForTesting(CFStringRef parentKey, CFStringRef *newSeID);
CF_EXTERN_C_END

#endif
