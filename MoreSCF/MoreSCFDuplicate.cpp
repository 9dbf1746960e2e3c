// Duplicating a set (with copies of its services) or a service.
#include "MoreSCF.h"
#include "MoreCFQ.h"
#include "MoreSCFInternal.h"

using netprefs::CFRef;

namespace {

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
    // Makes the new child and yields both its ID and its path; the copy is then stored over it. A
    // failure after this point leaves the child for the callers to sweep, since nothing in this
    // function removes it.
    if (err == noErr) err = MakeNewSeAndCopyIDAndPath(kSCPrefNetworkServices, copyID.addressForFill(), copyPath.addressForFill());
    if (err == noErr) {
        // Containers and leaves are both copied, so a later edit of one service cannot show up in
        // the other.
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

// Copies the set's dictionary whole, then replaces its services and their order with fresh copies,
// so that the two sets share no service. newSetID may be null when the caller has no use for the
// ID; otherwise it receives a string to release, on success alone.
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
    // The IDs are gathered while only the old set exists, so a failure here leaves nothing to
    // remove.
    if (err == noErr) err = MoreSCCopyServiceIDs(setID, NULL, resolvedIDs.addressForFill());
    // Once copySetID is filled there is something to undo, and the clean-up near the end tests for
    // just that.
    if (err == noErr) err = MakeNewSeAndCopyIDAndPath(kSCPrefSets, copySetID.addressForFill(), copySetPath.addressForFill());
    if (err == noErr) {
        setCopy.reset(CFPropertyListCreateDeepCopy(nullptr, setDict, kCFPropertyListMutableContainersAndLeaves));
        err = CFQError(setCopy.get());
    }
    if (err == noErr) {
        // The stored copy still carries whatever service links the old set had. WriteServicesDict
        // below puts the new ones in their place, so both steps belong in one bracket.
        err = MoreSCErrorBoolean(SCPreferencesPathSetValue(MoreSCGetSCPreferencesRef(), copySetPath.get(), (CFDictionaryRef) setCopy.get()));
    }
    if (err == noErr) err = CFQDictionaryCreateMutable(newServicesDict.addressForFill());
    if (err == noErr) err = CFQArrayCreateMutable(ipServiceOrder.addressForFill());
    if (err == noErr) {
        CFIndex serviceCount = CFArrayGetCount(resolvedIDs.get());
        for (CFIndex index = 0; index < serviceCount && err == noErr; index++) {
            CFRef<CFStringRef> newServiceID;
            // The services are copied one by one in the order of resolvedIDs. For two services the
            // copy of the first is linked and listed first, so ipServiceOrder repeats the old
            // order with new IDs.
            err = DuplicateService((CFStringRef) CFArrayGetValueAtIndex(resolvedIDs.get(), index),
                                   newServiceID.addressForFill());
            if (err == noErr) err = AddServiceLinkToDict(newServiceID.get(), newServicesDict.get());
            if (err == noErr) CFArrayAppendValue(ipServiceOrder.get(), newServiceID.get());
        }
        if (err == noErr) {
            // Each copy has an ID of its own, so no link replaces another and both counts match
            // the number of services.
            MoreAssert(CFDictionaryGetCount(newServicesDict.get()) == serviceCount);
            MoreAssert(CFArrayGetCount(ipServiceOrder.get()) == serviceCount);
        }
    }
    if (err == noErr) err = WriteServicesDict(copySetID.get(), newServicesDict.get(), ipServiceOrder.get());
    if (err == noErr && newSetUserVisibleName != NULL) err = WriteSetName(copySetID.get(), newSetUserVisibleName);
    // The copy was never current, so it goes without asking; its sweep takes the service copies.
    if (err != noErr && copySetID) (void) RemoveSetAndSweep(copySetID.get());
    MoreSCClose(&err, true);
    // The ID is given out only after the close, which takes err as well. On failure copySetID
    // keeps the string and releases it.
    if (err == noErr && newSetID != NULL) *newSetID = copySetID.release();

    MoreAssert((newSetID == NULL) || ((err == noErr) == (*newSetID != NULL)));
    return err;
}

// Copies one service and links the copy into setID. Between those two steps no set refers to the
// copy. With a null name it keeps the name it was copied with, if it has one.
extern "C" OSStatus MoreSCDuplicateService(CFStringRef setID, CFStringRef serviceID,
                                           CFStringRef newServiceUserVisibleName, CFStringRef *newServiceID)
{
    MoreAssert(serviceID != NULL);
    MoreAssert((newServiceID == NULL) || (*newServiceID == NULL));

    CFRef<CFStringRef> copyID;
    OSStatus err = MoreSCOpen(false, false);
    // err alone cannot tell a failed open from a later failure, and the sweep must run only inside
    // a bracket that did open.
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
