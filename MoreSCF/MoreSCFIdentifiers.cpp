// New identifiers: an empty dictionary under a new key of the sets or the
// services.
#include "MoreSCF.h"
#include "MoreCFQ.h"
#include "MoreSCFInternal.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

using netprefs::CFRef;

namespace {

// Built with true, new children are always numbered by counting.
const Boolean kForceUseOfWorkAround = false;

// A dictionary applier: raises *context (an SInt32) to the key's number when
// the key is all decimal digits and fits a signed 32-bit value.
void LargestNumericKey(const void *key, const void *value, void *context)
{
    (void) value;
    MoreAssert(CFGetTypeID(key) == CFStringGetTypeID());
    MoreAssert(context != NULL);

    char digits[16];
    if (!CFStringGetCString((CFStringRef) key, digits, sizeof digits, kCFStringEncodingASCII)) return;
    if (digits[0] < '0' || digits[0] > '9') return;
    errno = 0;
    char *end = nullptr;
    long number = std::strtol(digits, &end, 10);
    if (errno != 0 || *end != '\0' || number > INT32_MAX) return;

    SInt32 *largest = static_cast<SInt32 *>(context);
    if ((SInt32) number > *largest) *largest = (SInt32) number;
}

// Create: the path of a new empty dictionary under parentPath, numbered one
// above the largest numeric key there; null when none can be made.
CFStringRef CreateChildPathByCounting(CFStringRef parentPath)
{
    CFDictionaryRef stored = SCPreferencesPathGetValue(MoreSCGetSCPreferencesRef(), parentPath);
    CFRef<CFMutableDictionaryRef> emptyParent;
    CFDictionaryRef parent = stored;
    if (stored == nullptr) {
        // SCError keeps the last failure of any call, so it is read only when this one failed.
        if (SCError() != kSCStatusNoKey) return nullptr;
        if (CFQDictionaryCreateMutable(emptyParent.addressForFill()) != noErr) return nullptr;
        parent = emptyParent.get();
    }
    if (!isDictionary(parent) || CFDictionaryContainsKey(parent, kSCResvLink)) return nullptr;

    SInt32 largest = INT32_MIN;
    CFDictionaryApplyFunction(parent, LargestNumericKey, &largest);
    if (largest == INT32_MIN) largest = -1;
    if (largest == INT32_MAX) return nullptr;

    CFRef<CFStringRef> childPath(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@/%i"), parentPath, (int) (largest + 1)));
    CFRef<CFMutableDictionaryRef> emptyChild;
    if (!childPath || CFQDictionaryCreateMutable(emptyChild.addressForFill()) != noErr) return nullptr;
    if (!SCPreferencesPathSetValue(MoreSCGetSCPreferencesRef(), childPath.get(), emptyChild.get())) return nullptr;
    return childPath.release();
}

} // namespace

// Makes an empty dictionary under a new key of kSCPrefSets or
// kSCPrefNetworkServices and hands back (Copy) the new ID and its path.
OSStatus MakeNewSeAndCopyIDAndPath(CFStringRef parentKey, CFStringRef *newSeID, CFStringRef *newSePath)
{
    MoreAssert(parentKey != NULL);
    MoreAssert(newSeID != NULL);
    MoreAssert(*newSeID == NULL);
    MoreAssert(newSePath != NULL);
    MoreAssert(*newSePath == NULL);
    AssertBracketOpen();

    CFRef<CFStringRef> parentPath;
    CFRef<CFStringRef> childPath;
    CFRef<CFStringRef> childID;
    OSStatus err = CreatePath(parentPath.addressForFill(), CFSTR("/%@"), parentKey);
    if (err == noErr) {
        // 10.2.x made unique children badly, so there they are numbered here.
        bool countChildren = (MoreSCGetSystemVersion() & kReleaseMask) == kFirstTenTwo || kForceUseOfWorkAround;
        childPath.reset(countChildren ? CreateChildPathByCounting(parentPath.get())
                                      : SCPreferencesPathCreateUniqueChild(MoreSCGetSCPreferencesRef(), parentPath.get()));
        CFStringRef createdPath = nullptr;
        err = GetStoredValue(childPath.get(), &createdPath);
    }
    if (err == noErr) err = CopySeIDFromSePath(childPath.get(), parentKey, childID.addressForFill());
    if (err == noErr) {
        *newSeID = childID.release();
        *newSePath = childPath.release();
    }

    MoreAssert((err == noErr) == ((*newSeID != NULL) && (*newSePath != NULL)));
    return err;
}
