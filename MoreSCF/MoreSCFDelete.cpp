// Deleting a set or a service, and the sweep of the services no set links.
#include "MoreSCF.h"
#include "MoreCFQ.h"
#include "MoreSCFInternal.h"

using netprefs::CFRef;

// Removes every stored service that no set links to.
OSStatus DeleteUnreferencedServices(void)
{
    AssertBracketOpen();

    CFRef<CFMutableDictionaryRef> referenced; // used as a set of service IDs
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
