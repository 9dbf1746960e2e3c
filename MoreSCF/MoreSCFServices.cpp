// Services of a set: the services dictionary and service order, service IDs,
// names, the active flag and the device.
#include "MoreSCF.h"
#include "MoreCFQ.h"
#include "MoreSCFInternal.h"

using netprefs::CFRef;

// The order must name each service of the services dictionary exactly once.
OSStatus CheckServiceListsAgree(CFDictionaryRef servicesDict, CFArrayRef serviceOrder)
{
    CFIndex count = CFArrayGetCount(serviceOrder);
    // Equal counts come first because the loop below only looks from the order towards the
    // dictionary. With services {A, B, C} and order [A, B] each entry would be found, and C would
    // go unnoticed; here 3 against 2 refuses it at once.
    if (CFDictionaryGetCount(servicesDict) != count) return kCFQUnusableDataErr;
    CFRef<CFMutableDictionaryRef> seen;
    // Used as a set of the IDs already met. If it cannot be created, err keeps the loop from
    // running, so the null reference is not touched.
    OSStatus err = CFQDictionaryCreateMutable(seen.addressForFill());
    for (CFIndex index = 0; index < count && err == noErr; index++) {
        const void *serviceID = CFArrayGetValueAtIndex(serviceOrder, index);
        // Two ways to fail: with services {A, B}, the order [A, C] stops at C, which the
        // dictionary lacks, and [A, A] stops at the second A, which is already in seen. Equal
        // counts, no stranger and no repeat together mean that each service is named exactly once.
        if (!CFDictionaryContainsKey(servicesDict, serviceID) || CFDictionaryContainsKey(seen.get(), serviceID)) {
            err = kCFQUnusableDataErr;
        }
        CFDictionarySetValue(seen.get(), serviceID, kCFBooleanTrue);
    }
    return err;
}

// Adds a link to the service under its own ID; an entry already there stays.
OSStatus AddServiceLinkToDict(CFStringRef serviceID, CFMutableDictionaryRef servicesDict)
{
    MoreAssert(serviceID != NULL);
    MoreAssert(servicesDict != NULL);

    CFRef<CFStringRef> servicePath;
    CFRef<CFDictionaryRef> link;
    OSStatus err = CreateServicePathWithServiceID(serviceID, servicePath.addressForFill());
    if (err == noErr) {
        // A link is a dictionary with one entry: the key kSCResvLink, and as its value the path of
        // the service in the preferences.
        const void *keys[] = {kSCResvLink};
        const void *values[] = {servicePath.get()};
        link.reset(CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                      &kCFTypeDictionaryValueCallBacks));
        // CFDictionaryCreate reports failure only by returning null, which has to become a status
        // before the link is stored.
        err = CFQError(link.get());
    }
    if (err == noErr) CFDictionaryAddValue(servicesDict, serviceID, link.get());
    return err;
}

// Writes either or both halves of a set's service data: the dictionary of links and the order
// array. A null argument leaves that half as it is stored. The caller must have a bracket open and
// closes it with the change mark itself, as MoreSCSetServicesDict does.
OSStatus WriteServicesDict(CFStringRef setID, CFDictionaryRef servicesDict, CFArrayRef serviceOrder)
{
    AssertBracketOpen();
    if ((servicesDict != NULL) && (serviceOrder != NULL)) {
        // With both halves given, their counts have to match, since MoreSCCopyServicesDict refuses
        // a set whose counts differ when it reads both back.
        MoreAssert(CFDictionaryGetCount(servicesDict) == CFArrayGetCount(serviceOrder));
    }

    CFRef<CFStringRef> setPath;
    CFRef<CFStringRef> setServicesPath;
    CFRef<CFStringRef> serviceOrderPath;
    CFDictionaryRef setDict = nullptr;
    CFDictionaryRef globalIPv4 = nullptr;
    OSStatus err = CopySetPath(setID, setPath.addressForFill());
    // The dictionary is not used afterwards; the lookup is made for its status, so that nothing is
    // written under a set that cannot be read.
    if (err == noErr) err = GetDictionaryAtPath(setPath.get(), &setDict);
    // Both destinations are checked first, so that a refused order leaves the
    // services dictionary unwritten too.
    if (err == noErr && serviceOrder != NULL) {
        err = CreatePath(serviceOrderPath.addressForFill(), CFSTR("%@/%@/%@/%@"), setPath.get(), kSCCompNetwork,
                         kSCCompGlobal, kSCEntNetIPv4);
        // As with the set above, only the status matters: the order is stored as a property of
        // this dictionary, so it has to be readable before anything is written.
        if (err == noErr) err = GetDictionaryAtPath(serviceOrderPath.get(), &globalIPv4);
    }
    if (err == noErr && servicesDict != NULL) {
        err = CreatePath(setServicesPath.addressForFill(), CFSTR("%@/%@/%@"), setPath.get(), kSCCompNetwork,
                         kSCCompService);
        // Replaces the whole services dictionary at this path, so servicesDict must hold the links
        // that are to stay as well as the new ones. The call answers with a Boolean, which is
        // turned into a status here.
        if (err == noErr) err = MoreSCErrorBoolean(SCPreferencesPathSetValue(MoreSCGetSCPreferencesRef(), setServicesPath.get(), servicesDict));
    }
    if (err == noErr && serviceOrder != NULL) {
        err = PreferencesPathSetProperty(serviceOrderPath.get(), kSCPropNetServiceOrder, serviceOrder);
    }
    return err;
}

// Renames by reading the service's entities into a mutable copy, replacing the user-defined name
// and writing the whole dictionary back; the other entities go back as they were read. It opens no
// bracket of its own: MoreSCRenameService holds one around the read and the write, so that both
// see the same state.
OSStatus WriteServiceName(CFStringRef setID, CFStringRef serviceID, CFStringRef newServiceUserVisibleName)
{
    CFRef<CFMutableDictionaryRef> entitiesDict;
    OSStatus err = MoreSCCopyEntitiesDictMutable(setID, serviceID, entitiesDict.addressForFill());
    if (err == noErr) {
        CFDictionarySetValue(entitiesDict.get(), kSCPropUserDefinedName, newServiceUserVisibleName);
        err = WriteEntitiesDict(setID, serviceID, entitiesDict.get());
    }
    return err;
}

// Links the service into the set, last in its service order. Runs in the
// caller's bracket, so that the read and the write back happen in one.
OSStatus AddServiceToSet(CFStringRef setID, CFStringRef serviceID)
{
    MoreAssert(serviceID != NULL);
    AssertBracketOpen();

    CFRef<CFMutableDictionaryRef> servicesDict;
    CFRef<CFMutableArrayRef> serviceOrder;
    OSStatus err = MoreSCCopyServicesDictMutable(setID, servicesDict.addressForFill(), serviceOrder.addressForFill());
    // MoreSCCopyServicesDictMutable has compared only the counts. The full comparison is needed
    // here because the test for a taken ID below looks at the dictionary alone.
    if (err == noErr) err = CheckServiceListsAgree(servicesDict.get(), serviceOrder.get());
    // A local ID may differ from the ID of the service it links, so a new
    // service's ID can already be taken in the set; the lists agree, so the
    // dictionary alone tells.
    if (err == noErr && CFDictionaryContainsKey(servicesDict.get(), serviceID)) err = paramErr;
    // The link is added only if the key is free, which the test above has made sure of. Were the
    // ID already present, the dictionary would keep its size while the order grew, for example 3
    // links against 4 places.
    if (err == noErr) err = AddServiceLinkToDict(serviceID, servicesDict.get());
    if (err == noErr) {
        // Both lists grow by one, say from 2 and 2 to 3 and 3, and are written in one call, so the
        // count assertion in WriteServicesDict holds.
        CFArrayAppendValue(serviceOrder.get(), serviceID);
        err = WriteServicesDict(setID, servicesDict.get(), serviceOrder.get());
    }
    return err;
}

// Reads the set's links, its service order, or both, as the out-parameters ask. Each requested
// pointer must be null on entry and is set exactly on noErr; the caller then owns the reference.
// The results wait in local references until the bracket is closed and the counts are compared, so
// that a failure in either half hands out neither.
extern "C" OSStatus MoreSCCopyServicesDict(CFStringRef setID, CFDictionaryRef *servicesDict, CFArrayRef *serviceOrder)
{
    MoreAssert((servicesDict != NULL) || (serviceOrder != NULL));
    MoreAssert((servicesDict == NULL) || (*servicesDict == NULL));
    MoreAssert((serviceOrder == NULL) || (*serviceOrder == NULL));

    CFRef<CFDictionaryRef> services;
    CFRef<CFArrayRef> order;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr && servicesDict != NULL) {
        CFRef<CFStringRef> setServicesPath;
        CFDictionaryRef dict = nullptr;
        err = CopySetServicesPath(setID, setServicesPath.addressForFill());
        if (err == noErr) err = GetDictionaryAtPath(setServicesPath.get(), &dict);
        // The lookup only lends the dictionary, so a reference of our own is taken while the
        // bracket is still open. The order below is treated in the same way.
        if (err == noErr) services = CFRef<CFDictionaryRef>::retain(dict);
    }
    if (err == noErr && serviceOrder != NULL) {
        CFRef<CFStringRef> setPath;
        CFRef<CFStringRef> serviceOrderPath;
        CFDictionaryRef globalIPv4 = nullptr;
        err = CopySetPath(setID, setPath.addressForFill());
        if (err == noErr) {
            err = CreatePath(serviceOrderPath.addressForFill(), CFSTR("%@/%@/%@/%@"), setPath.get(), kSCCompNetwork,
                             kSCCompGlobal, kSCEntNetIPv4);
        }
        if (err == noErr) err = GetDictionaryAtPath(serviceOrderPath.get(), &globalIPv4);
        CFArrayRef value = nullptr;
        // An order that is absent or unusable ends in an error here and is not taken for an empty
        // one.
        if (err == noErr) err = GetDictionaryValue(globalIPv4, kSCPropNetServiceOrder, &value);
        if (err == noErr) order = CFRef<CFArrayRef>::retain(value);
    }
    // The close gets the address of err and may change it, so the results are handed out only
    // after looking at err again.
    MoreSCClose(&err, false);

    // Every service the set links must have its place in the order, and no other.
    if (err == noErr && services && order &&
        CFDictionaryGetCount(services.get()) != CFArrayGetCount(order.get())) {
        // Reached only when both lists were asked for; a caller that wants one of them gets it
        // without this comparison.
        err = kCFQUnusableDataErr;
    }
    if (err == noErr) {
        if (servicesDict != NULL) *servicesDict = services.release();
        if (serviceOrder != NULL) *serviceOrder = order.release();
    }

    MoreAssert((servicesDict == NULL) || ((err == noErr) == (*servicesDict != NULL)));
    MoreAssert((serviceOrder == NULL) || ((err == noErr) == (*serviceOrder != NULL)));
    return err;
}

// Same contract as MoreSCCopyServicesDict, but the results are mutable copies for a caller that
// edits them and writes them back. Since both lists are read even when one is wanted, the
// comparison of their counts takes place too.
extern "C" OSStatus MoreSCCopyServicesDictMutable(CFStringRef setID, CFMutableDictionaryRef *servicesDict,
                                                  CFMutableArrayRef *serviceOrder)
{
    MoreAssert((servicesDict != NULL) || (serviceOrder != NULL));
    MoreAssert((servicesDict == NULL) || (*servicesDict == NULL));
    MoreAssert((serviceOrder == NULL) || (*serviceOrder == NULL));

    CFRef<CFDictionaryRef> services;
    CFRef<CFArrayRef> order;
    CFRef<CFMutableDictionaryRef> servicesCopy;
    CFRef<CFMutableArrayRef> orderCopy;
    // Both are read whatever was asked for: a set missing either is unusable.
    OSStatus err = MoreSCCopyServicesDict(setID, services.addressForFill(), order.addressForFill());
    if (err == noErr && servicesDict != NULL) err = CreateMutableCopy(services.get(), servicesCopy.addressForFill());
    if (err == noErr && serviceOrder != NULL) err = CreateMutableCopy(order.get(), orderCopy.addressForFill());
    // Both copies exist before either pointer is set. If the second copy fails, the first is
    // released by its local reference and the caller's pointers stay null.
    if (err == noErr) {
        if (servicesDict != NULL) *servicesDict = servicesCopy.release();
        if (serviceOrder != NULL) *serviceOrder = orderCopy.release();
    }

    MoreAssert((servicesDict == NULL) || ((err == noErr) == (*servicesDict != NULL)));
    MoreAssert((serviceOrder == NULL) || ((err == noErr) == (*serviceOrder != NULL)));
    return err;
}

// The public form of WriteServicesDict, in a bracket of its own. Either argument may be null, but
// not both. A half given alone is not compared with the stored other half, so the caller has to
// keep the two in agreement: adding a third link while the stored order names two services makes
// the next read of both return kCFQUnusableDataErr.
extern "C" OSStatus MoreSCSetServicesDict(CFStringRef setID, CFDictionaryRef servicesDict, CFArrayRef serviceOrder)
{
    MoreAssert((servicesDict != NULL) || (serviceOrder != NULL));
    if ((servicesDict != NULL) && (serviceOrder != NULL)) {
        MoreAssert(CFDictionaryGetCount(servicesDict) == CFArrayGetCount(serviceOrder));
    }

    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = WriteServicesDict(setID, servicesDict, serviceOrder);
    // Closing with true marks a change; when this bracket is nested in another, the commit is left
    // to the outermost close.
    MoreSCClose(&err, true);
    return err;
}

// Lists a set's services in service order, as the IDs used inside the set (local), as the IDs of
// the services their links point to (resolved), or both. The two arrays run in parallel: entry i
// of one belongs to entry i of the other. A single bad entry fails the whole call, so no shortened
// list is handed out.
extern "C" OSStatus MoreSCCopyServiceIDs(CFStringRef setID, CFArrayRef *localServiceIDs, CFArrayRef *resolvedServiceIDs)
{
    MoreAssert((localServiceIDs != NULL) || (resolvedServiceIDs != NULL));
    MoreAssert((localServiceIDs == NULL) || (*localServiceIDs == NULL));
    MoreAssert((resolvedServiceIDs == NULL) || (*resolvedServiceIDs == NULL));

    CFRef<CFArrayRef> serviceOrder;
    CFRef<CFMutableArrayRef> localIDs;
    CFRef<CFMutableArrayRef> resolvedIDs;
    OSStatus err = MoreSCOpen(false, false);
    // Opens and closes a bracket nested in this one, so the order and the links followed below are
    // read within the same outer bracket.
    if (err == noErr) err = MoreSCCopyServicesDict(setID, NULL, serviceOrder.addressForFill());
    if (err == noErr && localServiceIDs != NULL) err = CFQArrayCreateMutable(localIDs.addressForFill());
    if (err == noErr && resolvedServiceIDs != NULL) err = CFQArrayCreateMutable(resolvedIDs.addressForFill());
    // formed once: a sweep resolves every link of every set
    CFRef<CFStringRef> setServicesPath;
    // The resolved array exists only when the caller asked for it, and so serves as the flag here
    // and in the loop.
    if (err == noErr && resolvedIDs) err = CopySetServicesPath(setID, setServicesPath.addressForFill());
    if (err == noErr) {
        CFIndex count = CFArrayGetCount(serviceOrder.get());
        for (CFIndex index = 0; index < count && err == noErr; index++) {
            CFStringRef localID = (CFStringRef) CFArrayGetValueAtIndex(serviceOrder.get(), index);
            err = CFQError(localID);
            // The order comes from a property list, whose arrays can hold other types than
            // strings, and the ID is about to be used as one.
            if (err == noErr && !isString(localID)) err = kCFQUnusableDataErr;
            if (err == noErr && localIDs) CFArrayAppendValue(localIDs.get(), localID);
            if (err == noErr && resolvedIDs) {
                CFRef<CFStringRef> servicePath;
                CFRef<CFStringRef> resolvedID;
                // Read from the store, not given by the caller: an ID that
                // cannot be a path component is damage in the file (one of
                // the store's form is still read, so that it can be mended).
                if (!netprefs::isPathComponentString(localID)) err = kCFQUnusableDataErr;
                if (err == noErr) err = CopyLinkTarget(setServicesPath.get(), localID, servicePath.addressForFill());
                // checks that the target is a service path as it takes the ID out
                if (err == noErr) err = CopySeIDFromSePath(servicePath.get(), kSCPrefNetworkServices, resolvedID.addressForFill());
                // No duplicates are removed: if local IDs L1 and L2 both link to service S, the
                // resolved list is [S, S]. This keeps the positions in step with the local list.
                if (err == noErr) CFArrayAppendValue(resolvedIDs.get(), resolvedID.get());
            }
        }
    }
    MoreSCClose(&err, false);

    if (err == noErr) {
        if (localServiceIDs != NULL) *localServiceIDs = localIDs.release();
        if (resolvedServiceIDs != NULL) *resolvedServiceIDs = resolvedIDs.release();
    }

    MoreAssert((localServiceIDs == NULL) || ((err == noErr) == (*localServiceIDs != NULL)));
    MoreAssert((resolvedServiceIDs == NULL) || ((err == noErr) == (*resolvedServiceIDs != NULL)));
    return err;
}

// Reads the flag from the service's entities dictionary. *active is written only on noErr, so a
// caller must look at the status before using it.
extern "C" OSStatus MoreSCIsServiceActive(CFStringRef setID, CFStringRef serviceID, Boolean *active)
{
    MoreAssert(serviceID != NULL);
    MoreAssert(active != NULL);

    CFRef<CFDictionaryRef> entitiesDict;
    OSStatus err = MoreSCCopyEntitiesDict(setID, serviceID, entitiesDict.addressForFill());
    if (err == noErr) *active = IsDictionaryActive(entitiesDict.get());
    return err;
}

// Changes the active flag by read, edit and write back within one bracket, and writes only if the
// flag really changes.
extern "C" OSStatus MoreSCSetServiceActive(CFStringRef setID, CFStringRef serviceID, Boolean active)
{
    MoreAssert(serviceID != NULL);

    Boolean changed = false;
    CFRef<CFMutableDictionaryRef> entitiesDict;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCCopyEntitiesDictMutable(setID, serviceID, entitiesDict.addressForFill());
    if (err == noErr) err = SetDictionaryActive(entitiesDict.get(), active, &changed);
    // A service already in the wanted state is not written, and the close below then marks no
    // change, so this call alone gives the outermost close nothing to commit.
    if (err == noErr && changed) err = WriteEntitiesDict(setID, serviceID, entitiesDict.get());
    MoreSCClose(&err, changed);
    return err;
}

// Gives the name stored in the service's entities dictionary; a service without one yields an
// error and leaves the pointer null.
extern "C" OSStatus MoreSCCopyUserVisibleNameOfService(CFStringRef setID, CFStringRef serviceID,
                                                       CFStringRef *userVisibleName)
{
    MoreAssert(serviceID != NULL);
    MoreAssert(userVisibleName != NULL);
    MoreAssert(*userVisibleName == NULL);

    CFRef<CFDictionaryRef> entitiesDict;
    CFStringRef name = nullptr;
    OSStatus err = MoreSCCopyEntitiesDict(setID, serviceID, entitiesDict.addressForFill());
    if (err == noErr) err = GetDictionaryValue(entitiesDict.get(), kSCPropUserDefinedName, &name);
    // The name belongs to entitiesDict, which is released on return, so the caller needs a
    // reference of its own.
    if (err == noErr) *userVisibleName = (CFStringRef) CFQRetain(name);

    MoreAssert((err == noErr) == (*userVisibleName != NULL));
    return err;
}

// Holds one bracket around the read and the write back in WriteServiceName and marks the change on
// closing. The new name is neither compared with the old one nor with the names of other services.
extern "C" OSStatus MoreSCRenameService(CFStringRef setID, CFStringRef serviceID, CFStringRef newServiceUserVisibleName)
{
    MoreAssert(serviceID != NULL);
    MoreAssert(newServiceUserVisibleName != NULL);

    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = WriteServiceName(setID, serviceID, newServiceUserVisibleName);
    MoreSCClose(&err, true);
    return err;
}

// Finds the device through the service's interface entity. An absent entity or device name is an
// error, so on noErr the caller has a string to release.
extern "C" OSStatus MoreSCCopyBSDNameOfService(CFStringRef setID, CFStringRef serviceID, CFStringRef *bsdName)
{
    MoreAssert(serviceID != NULL);
    MoreAssert(bsdName != NULL);
    MoreAssert(*bsdName == NULL);

    CFRef<CFDictionaryRef> interface;
    CFStringRef deviceName = nullptr;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCCopyEntity(setID, serviceID, kSCEntNetInterface, interface.addressForFill());
    // Handed out as a string, so it has to be one.
    if (err == noErr) err = GetDictionaryValue(interface.get(), kSCPropNetInterfaceDeviceName, &deviceName);
    CFRef<CFStringRef> result;
    // Held locally until the bracket is closed, because the close may still turn err into a
    // failure, and the caller's pointer must then stay null.
    if (err == noErr) result = CFRef<CFStringRef>::retain(deviceName);
    MoreSCClose(&err, false);
    if (err == noErr) *bsdName = result.release();

    MoreAssert((err == noErr) == (*bsdName != NULL));
    return err;
}
