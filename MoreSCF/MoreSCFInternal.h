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

#include <CoreServices/CoreServices.h>

/* Appends the names of the modem scripts in the folder to result, reading it
 * in batches of 50; the names appended before a failure stay. */
OSStatus AddCCLsInFolderToArray(const FSRef *folderRef, CFMutableArrayRef result);

/* ---- Core steps shared by the library's sources; each runs inside a bracket
 * the caller holds open and marks no change. ---- */

/* Copy: the set's services path and globals path ("/Sets/ID/Network/Service",
 * ".../Global"); a null setID means the current set. */
OSStatus CopySetServicesPath(CFStringRef setID, CFStringRef *setServicesPath);
OSStatus CopySetGlobalsPath(CFStringRef setID, CFStringRef *setGlobalsPath);
/* Makes an empty dictionary under a new key of kSCPrefSets or
 * kSCPrefNetworkServices; Copy: its ID and path. */
OSStatus MakeNewSeAndCopyIDAndPath(CFStringRef parentKey, CFStringRef *newSeID, CFStringRef *newSePath);
/* Links the stored service serviceID into the set under its own ID, last in
 * the service order; paramErr when the set already links that ID. */
OSStatus AddServiceToSet(CFStringRef setID, CFStringRef serviceID);
/* Removes every stored service that no set links to. */
OSStatus DeleteUnreferencedServices(void);
namespace edit {
/* Removes the set, current or not, and sweeps; the removal's status if it
 * failed, else the sweep's. */
OSStatus RemoveSetAndSweep(CFStringRef setID);
}

/* Whether a bracket closed with a change since the outermost open, and
 * putting that mark back: an operation built from others that undoes its
 * work on failure restores the mark it found, so that it leaves nothing for
 * the outermost close to commit. Only inside a bracket. */
Boolean MoreSCChangeMarked(void);
void MoreSCRestoreChangeMark(Boolean marked);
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
