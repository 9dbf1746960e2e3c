// New identifiers, deleting and duplicating.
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

// Stores a deep copy of the service serviceID under a new ID (Copy), linked
// into no set.
OSStatus DuplicateService(CFStringRef serviceID, CFStringRef *newServiceID)
{
    MoreAssert(serviceID != NULL);
    MoreAssert(newServiceID != NULL);
    MoreAssert(*newServiceID == NULL);
    AssertBracketOpen();

    CFRef<CFStringRef> servicePath;
    CFDictionaryRef serviceDict = nullptr;
    CFRef<CFStringRef> copyID;
    CFRef<CFStringRef> copyPath;
    CFRef<CFPropertyListRef> copy;
    // The old service is read first, so that a missing one leaves no empty child behind.
    OSStatus err = CreateServicePathWithServiceID(serviceID, servicePath.addressForFill());
    if (err == noErr) err = GetDictionaryAtPath(servicePath.get(), &serviceDict);
    // Held across the writes below, which may replace the dictionaries that lend it.
    CFRef<CFDictionaryRef> heldServiceDict = CFRef<CFDictionaryRef>::retain(serviceDict);
    if (err == noErr) err = MakeNewSeAndCopyIDAndPath(kSCPrefNetworkServices, copyID.addressForFill(), copyPath.addressForFill());
    if (err == noErr) {
        copy.reset(CFPropertyListCreateDeepCopy(nullptr, serviceDict, kCFPropertyListMutableContainersAndLeaves));
        err = CFQError(copy.get());
    }
    if (err == noErr) {
        err = MoreSCErrorBoolean(SCPreferencesPathSetValue(MoreSCGetSCPreferencesRef(), copyPath.get(), (CFDictionaryRef) copy.get()));
    }
    if (err == noErr) *newServiceID = copyID.release();

    MoreAssert((err == noErr) == (*newServiceID != NULL));
    return err;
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
        bool countChildren = (MoreSCGetSystemVersion() & ~0xFu) == 0x1020 || kForceUseOfWorkAround;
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

// ---- Deleting ----

// Removes every stored service that no set links to.
OSStatus DeleteUnreferencedServices(void)
{
    AssertBracketOpen();

    CFRef<CFMutableDictionaryRef> referenced;   // used as a set of service IDs
    CFRef<CFArrayRef> setIDs;
    CFRef<CFArrayRef> serviceIDs;
    OSStatus err = CFQDictionaryCreateMutable(referenced.addressForFill());
    if (err == noErr) err = MoreSCCopySetIDs(setIDs.addressForFill(), NULL);
    CFIndex setCount = err == noErr ? CFArrayGetCount(setIDs.get()) : 0;
    // A set whose links are damaged may link any service, so none can be
    // removed; it is no reason to fail the deletion that asked for the sweep.
    bool everyLinkKnown = true;
    for (CFIndex setIndex = 0; setIndex < setCount && err == noErr; setIndex++) {
        CFRef<CFArrayRef> resolvedIDs;
        err = MoreSCCopyServiceIDs((CFStringRef) CFArrayGetValueAtIndex(setIDs.get(), setIndex), NULL,
                                   resolvedIDs.addressForFill());
        if (err == kCFQUnusableDataErr) {
            everyLinkKnown = false;
            err = noErr;
        }
        CFIndex count = err == noErr && resolvedIDs ? CFArrayGetCount(resolvedIDs.get()) : 0;
        for (CFIndex index = 0; index < count; index++) {
            CFDictionarySetValue(referenced.get(), CFArrayGetValueAtIndex(resolvedIDs.get(), index), kCFBooleanTrue);
        }
    }
    if (!everyLinkKnown) return err;
    CFDictionaryRef allServicesDict = nullptr;
    if (err == noErr) {
        CFPropertyListRef stored = SCPreferencesGetValue(MoreSCGetSCPreferencesRef(), kSCPrefNetworkServices);
        // Preferences that hold no services at all have nothing to sweep; a
        // read that failed for any other reason fails the sweep.
        if (stored == nullptr && SCError() == kSCStatusNoKey) return noErr;
        err = GetStoredValue(stored, &allServicesDict);
    }
    if (err == noErr) err = CFQArrayCreateWithDictionaryKeys(allServicesDict, serviceIDs.addressForFill());
    CFIndex serviceCount = err == noErr ? CFArrayGetCount(serviceIDs.get()) : 0;
    for (CFIndex index = 0; index < serviceCount && err == noErr; index++) {
        CFStringRef serviceID = (CFStringRef) CFArrayGetValueAtIndex(serviceIDs.get(), index);
        // A key that cannot be one path component cannot be addressed, so it stays.
        if (CFDictionaryContainsKey(referenced.get(), serviceID) || CheckID(serviceID) != noErr) continue;
        CFRef<CFStringRef> servicePath;
        err = CreateServicePathWithServiceID(serviceID, servicePath.addressForFill());
        if (err == noErr) err = MoreSCErrorBoolean(SCPreferencesPathRemoveValue(MoreSCGetSCPreferencesRef(), servicePath.get()));
    }
    return err;
}

// Removes the set and sweeps; the result is the removal's status
// if it failed, else the sweep's.
OSStatus RemoveSetAndSweep(CFStringRef setID)
{
    AssertBracketOpen();
    CFRef<CFStringRef> setPath;
    OSStatus err = CreateSetPathWithSetID(setID, setPath.addressForFill());
    if (err == noErr) err = MoreSCErrorBoolean(SCPreferencesPathRemoveValue(MoreSCGetSCPreferencesRef(), setPath.get()));
    OSStatus sweepErr = DeleteUnreferencedServices();
    return err != noErr ? err : sweepErr;
}

extern "C" OSStatus MoreSCDeleteService(CFStringRef setID, CFStringRef serviceID)
{
    MoreAssert(serviceID != NULL);

    CFRef<CFMutableDictionaryRef> newServicesDict;
    CFRef<CFMutableArrayRef> newServiceOrder;
    OSStatus err = MoreSCOpen(false, false);
    bool opened = (err == noErr);
    if (err == noErr) err = CheckID(serviceID);
    if (err == noErr) {
        err = MoreSCCopyServicesDictMutable(setID, newServicesDict.addressForFill(), newServiceOrder.addressForFill());
    }
    if (err == noErr) {
        CFIndex serviceIndex = CFArrayGetFirstIndexOfValue(
            newServiceOrder.get(), CFRangeMake(0, CFArrayGetCount(newServiceOrder.get())), serviceID);
        // Naming a service the set does not hold is the caller's mistake; the
        // two lists disagreeing about it is damage in the file.
        MoreAssert(CFDictionaryContainsKey(newServicesDict.get(), serviceID) || (serviceIndex != kCFNotFound));
        err = CheckServiceListsAgree(newServicesDict.get(), newServiceOrder.get());
        if (err == noErr && serviceIndex == kCFNotFound) err = kCFQUnusableDataErr;
        if (err == noErr) {
            CFDictionaryRemoveValue(newServicesDict.get(), serviceID);
            CFArrayRemoveValueAtIndex(newServiceOrder.get(), serviceIndex);
            err = WriteServicesDict(setID, newServicesDict.get(), newServiceOrder.get());
        }
    }
    if (opened) {
        OSStatus sweepErr = DeleteUnreferencedServices();
        if (err == noErr) err = sweepErr;
    }
    MoreSCClose(&err, true);
    return err;
}

extern "C" OSStatus MoreSCDeleteSet(CFStringRef setID)
{
    MoreAssert(setID != NULL);

    CFRef<CFStringRef> currentSetID;
    OSStatus err = MoreSCOpen(false, false);
    bool opened = (err == noErr);
    if (err == noErr) err = MoreSCCopyCurrentSet(currentSetID.addressForFill());
    if (err == noErr && CFEqual(setID, currentSetID.get())) err = paramErr;
    if (err == noErr) {
        err = RemoveSetAndSweep(setID);
    } else if (opened) {
        (void) DeleteUnreferencedServices();
    }
    MoreSCClose(&err, true);
    return err;
}

// ---- Duplicating ----

extern "C" OSStatus MoreSCDuplicateSet(CFStringRef setID, CFStringRef newSetUserVisibleName, CFStringRef *newSetID)
{
    MoreAssert(setID != NULL);
    MoreAssert((newSetID == NULL) || (*newSetID == NULL));

    CFRef<CFStringRef> oldSetPath;
    CFDictionaryRef setDict = nullptr;
    CFRef<CFStringRef> copySetID;
    CFRef<CFStringRef> copySetPath;
    CFRef<CFPropertyListRef> setCopy;
    CFRef<CFArrayRef> resolvedIDs;
    CFRef<CFMutableDictionaryRef> newServicesDict;
    CFRef<CFMutableArrayRef> ipServiceOrder;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = CreateSetPathWithSetID(setID, oldSetPath.addressForFill());
    // The old set is read before anything is made, so that a missing one costs nothing.
    if (err == noErr) err = GetDictionaryAtPath(oldSetPath.get(), &setDict);
    CFRef<CFDictionaryRef> heldSetDict = CFRef<CFDictionaryRef>::retain(setDict);
    if (err == noErr) err = MoreSCCopyServiceIDs(setID, NULL, resolvedIDs.addressForFill());
    if (err == noErr) err = MakeNewSeAndCopyIDAndPath(kSCPrefSets, copySetID.addressForFill(), copySetPath.addressForFill());
    if (err == noErr) {
        setCopy.reset(CFPropertyListCreateDeepCopy(nullptr, setDict, kCFPropertyListMutableContainersAndLeaves));
        err = CFQError(setCopy.get());
    }
    if (err == noErr) {
        err = MoreSCErrorBoolean(SCPreferencesPathSetValue(MoreSCGetSCPreferencesRef(), copySetPath.get(), (CFDictionaryRef) setCopy.get()));
    }
    if (err == noErr) err = CFQDictionaryCreateMutable(newServicesDict.addressForFill());
    if (err == noErr) err = CFQArrayCreateMutable(ipServiceOrder.addressForFill());
    if (err == noErr) {
        CFIndex serviceCount = CFArrayGetCount(resolvedIDs.get());
        for (CFIndex index = 0; index < serviceCount && err == noErr; index++) {
            CFRef<CFStringRef> newServiceID;
            err = DuplicateService((CFStringRef) CFArrayGetValueAtIndex(resolvedIDs.get(), index),
                                   newServiceID.addressForFill());
            if (err == noErr) err = AddServiceLinkToDict(newServiceID.get(), newServicesDict.get());
            if (err == noErr) CFArrayAppendValue(ipServiceOrder.get(), newServiceID.get());
        }
        if (err == noErr) {
            MoreAssert(CFDictionaryGetCount(newServicesDict.get()) == serviceCount);
            MoreAssert(CFArrayGetCount(ipServiceOrder.get()) == serviceCount);
        }
    }
    if (err == noErr) err = WriteServicesDict(copySetID.get(), newServicesDict.get(), ipServiceOrder.get());
    if (err == noErr && newSetUserVisibleName != NULL) err = WriteSetName(copySetID.get(), newSetUserVisibleName);
    // The copy was never current, so it goes without asking; its sweep takes the service copies.
    if (err != noErr && copySetID) (void) RemoveSetAndSweep(copySetID.get());
    MoreSCClose(&err, true);
    if (err == noErr && newSetID != NULL) *newSetID = copySetID.release();

    MoreAssert((newSetID == NULL) || ((err == noErr) == (*newSetID != NULL)));
    return err;
}

extern "C" OSStatus MoreSCDuplicateService(CFStringRef setID, CFStringRef serviceID,
                                           CFStringRef newServiceUserVisibleName, CFStringRef *newServiceID)
{
    MoreAssert(serviceID != NULL);
    MoreAssert((newServiceID == NULL) || (*newServiceID == NULL));

    CFRef<CFStringRef> copyID;
    OSStatus err = MoreSCOpen(false, false);
    bool opened = (err == noErr);
    if (err == noErr) err = DuplicateService(serviceID, copyID.addressForFill());
    if (err == noErr) err = AddServiceToSet(setID, copyID.get());
    if (err == noErr && newServiceUserVisibleName != NULL) {
        err = WriteServiceName(setID, copyID.get(), newServiceUserVisibleName);
    }
    // Takes the copy again unless it was linked before the failure.
    if (err != noErr && opened) (void) DeleteUnreferencedServices();
    MoreSCClose(&err, true);
    if (err == noErr && newServiceID != NULL) *newServiceID = copyID.release();

    MoreAssert((newServiceID == NULL) || ((err == noErr) == (*newServiceID != NULL)));
    return err;
}
