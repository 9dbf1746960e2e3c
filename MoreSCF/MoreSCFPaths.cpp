// Store paths and lookups: where a set, a service and an entity live in the
// preferences, and reading them.
#include "MoreSCF.h"
#include "MoreCFQ.h"
#include "MoreSCFInternal.h"

using netprefs::CFRef;

namespace {

// A path read from the store must be "/KEY/ID" with the top-level key its
// use expects (kSCPrefSets for the current set, kSCPrefNetworkServices for a
// link): anything else names no such set or service, and a path built on it
// would address another node of the tree.
bool IsSePathShape(CFArrayRef sePathComponents, CFStringRef topKey)
{
    if (CFArrayGetCount(sePathComponents) != 3) return false;
    auto component = [&](CFIndex index) { return (CFStringRef) CFArrayGetValueAtIndex(sePathComponents, index); };
    return CFStringGetLength(component(0)) == 0 && CFEqual(component(1), topKey) &&
           CFStringGetLength(component(2)) > 0;
}

OSStatus CheckStoredSePath(CFStringRef sePath, CFStringRef topKey)
{
    CFRef<CFArrayRef> sePathComponents(CFStringCreateArrayBySeparatingStrings(nullptr, sePath, CFSTR("/")));
    OSStatus err = CFQError(sePathComponents.get());
    if (err == noErr && !IsSePathShape(sePathComponents.get(), topKey)) err = kCFQUnusableDataErr;
    return err;
}

OSStatus CopySetComponentPath(CFStringRef setID, CFStringRef component, CFStringRef *path)
{
    MoreAssert(path != NULL);
    MoreAssert(*path == NULL);

    CFRef<CFStringRef> setPath;
    OSStatus err = CopySetPath(setID, setPath.addressForFill());
    if (err == noErr) err = CreatePath(path, CFSTR("%@/%@/%@"), setPath.get(), kSCCompNetwork, component);

    MoreAssert((err == noErr) == (*path != NULL));
    return err;
}

// Copy: the target of the link filed under serviceID in a set's services
// dictionary; the caller checks that it is a service path.
OSStatus CopyLinkTarget(CFStringRef setServicesPath, CFStringRef serviceID, CFStringRef *servicePath)
{
    CFRef<CFStringRef> linkPath;
    OSStatus err = CreatePath(linkPath.addressForFill(), CFSTR("%@/%@"), setServicesPath, serviceID);
    CFStringRef target = nullptr;
    if (err == noErr) err = GetStoredValue(SCPreferencesPathGetLink(MoreSCGetSCPreferencesRef(), linkPath.get()), &target);
    if (err == noErr) *servicePath = (CFStringRef) CFQRetain(target);
    return err;
}

} // namespace

// An ID becomes one component of a path: empty, or holding "/", it would
// address another node of the tree.
OSStatus CheckID(CFStringRef id)
{
    return netprefs::isPathComponentString(id) ? noErr : paramErr;
}

// Create: a path formatted from format and its arguments.
OSStatus CreatePath(CFStringRef *path, CFStringRef format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    CFStringRef result = CFStringCreateWithFormatAndArguments(nullptr, nullptr, format, arguments);
    va_end(arguments);

    OSStatus err = CFQError(result);
    if (err == noErr) *path = result;
    return err;
}

// Lends the dictionary stored at path.
OSStatus GetDictionaryAtPath(CFStringRef path, CFDictionaryRef *dict)
{
    return GetStoredValue(SCPreferencesPathGetValue(MoreSCGetSCPreferencesRef(), path), dict);
}

OSStatus CreateSetPathWithSetID(CFStringRef setID, CFStringRef *setPath)
{
    MoreAssert(setID != NULL);
    MoreAssert(setPath != NULL);
    MoreAssert(*setPath == NULL);

    OSStatus err = CheckID(setID);
    if (err == noErr) err = CreatePath(setPath, CFSTR("/%@/%@"), kSCPrefSets, setID);

    MoreAssert((err == noErr) == (*setPath != NULL));
    return err;
}

// Create: "/NetworkServices/ID".
OSStatus CreateServicePathWithServiceID(CFStringRef serviceID, CFStringRef *servicePath)
{
    MoreAssert(serviceID != NULL);
    MoreAssert(servicePath != NULL);
    MoreAssert(*servicePath == NULL);

    OSStatus err = CheckID(serviceID);
    if (err == noErr) err = CreatePath(servicePath, CFSTR("/%@/%@"), kSCPrefNetworkServices, serviceID);

    MoreAssert((err == noErr) == (*servicePath != NULL));
    return err;
}

OSStatus CopySeIDFromSePath(CFStringRef sePath, CFStringRef topKey, CFStringRef *seID)
{
    MoreAssert(sePath != NULL);
    MoreAssert(seID != NULL);
    MoreAssert(*seID == NULL);

    CFRef<CFArrayRef> sePathComponents(CFStringCreateArrayBySeparatingStrings(nullptr, sePath, CFSTR("/")));
    OSStatus err = CFQError(sePathComponents.get());
    if (err == noErr && !IsSePathShape(sePathComponents.get(), topKey)) err = kCFQUnusableDataErr;
    if (err == noErr) *seID = (CFStringRef) CFQRetain(CFArrayGetValueAtIndex(sePathComponents.get(), 2));

    MoreAssert((err == noErr) == (*seID != NULL));
    return err;
}

// Copy: the path of the set, or with no set ID the current set's path as stored.
OSStatus CopySetPath(CFStringRef setID, CFStringRef *setPath)
{
    AssertBracketOpen();
    MoreAssert(setPath != NULL);
    MoreAssert(*setPath == NULL);

    OSStatus err;
    if (setID != NULL) {
        err = CreateSetPathWithSetID(setID, setPath);
    } else {
        CFStringRef currentSet = nullptr;
        err = GetStoredValue(SCPreferencesGetValue(MoreSCGetSCPreferencesRef(), kSCPrefCurrentSet), &currentSet);
        if (err == noErr) err = CheckStoredSePath(currentSet, kSCPrefSets);
        if (err == noErr) *setPath = (CFStringRef) CFQRetain(currentSet);
    }

    MoreAssert((err == noErr) == (*setPath != NULL));
    return err;
}

OSStatus CopySetServicesPath(CFStringRef setID, CFStringRef *setServicesPath)
{
    AssertBracketOpen();
    return CopySetComponentPath(setID, kSCCompService, setServicesPath);
}

OSStatus CopySetGlobalsPath(CFStringRef setID, CFStringRef *setGlobalsPath)
{
    return CopySetComponentPath(setID, kSCCompGlobal, setGlobalsPath);
}

// Copy: the path of the service that the set's link for serviceID points to,
// or with no service ID the set's globals path.
OSStatus CopyResolvedServicePath(CFStringRef setID, CFStringRef serviceID, CFStringRef *servicePath)
{
    AssertBracketOpen();
    MoreAssert(servicePath != NULL);
    MoreAssert(*servicePath == NULL);

    OSStatus err;
    if (serviceID != NULL) {
        CFRef<CFStringRef> setServicesPath;
        err = CheckID(serviceID);
        if (err == noErr) err = CopySetServicesPath(setID, setServicesPath.addressForFill());
        CFRef<CFStringRef> target;
        if (err == noErr) err = CopyLinkTarget(setServicesPath.get(), serviceID, target.addressForFill());
        if (err == noErr) err = CheckStoredSePath(target.get(), kSCPrefNetworkServices);
        if (err == noErr) *servicePath = target.release();
    } else {
        err = CopySetGlobalsPath(setID, servicePath);
    }

    MoreAssert((err == noErr) == (*servicePath != NULL));
    return err;
}

OSStatus CopyEntityPath(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, CFStringRef *entityPath)
{
    MoreAssert(protocol != NULL);
    MoreAssert(entityPath != NULL);
    MoreAssert(*entityPath == NULL);

    CFRef<CFStringRef> servicePath;
    OSStatus err = CopyResolvedServicePath(setID, serviceID, servicePath.addressForFill());
    if (err == noErr) err = CreatePath(entityPath, CFSTR("%@/%@"), servicePath.get(), protocol);

    MoreAssert((err == noErr) == (*entityPath != NULL));
    return err;
}

// Sets one key of the dictionary stored at dictPath, keeping its other keys.
// Marks no change: the caller's close does.
OSStatus PreferencesPathSetProperty(CFStringRef dictPath, CFStringRef dictKey, CFTypeRef newValue)
{
    MoreAssert(dictPath != NULL);
    MoreAssert(dictKey != NULL);
    MoreAssert(newValue != NULL);
    AssertBracketOpen();

    CFDictionaryRef dict = nullptr;
    CFRef<CFMutableDictionaryRef> newDict;
    OSStatus err = GetDictionaryAtPath(dictPath, &dict);
    if (err == noErr) err = CreateMutableCopy(dict, newDict.addressForFill());
    if (err == noErr) {
        CFDictionarySetValue(newDict.get(), dictKey, newValue);
        err = MoreSCErrorBoolean(SCPreferencesPathSetValue(MoreSCGetSCPreferencesRef(), dictPath, newDict.get()));
    }
    return err;
}

extern "C" OSStatus MoreSCCopyServicesDict(CFStringRef setID, CFDictionaryRef *servicesDict, CFArrayRef *serviceOrder)
{
    MoreAssert((servicesDict != NULL) || ( serviceOrder != NULL));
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
        if (err == noErr) err = GetDictionaryValue(globalIPv4, kSCPropNetServiceOrder, &value);
        if (err == noErr) order = CFRef<CFArrayRef>::retain(value);
    }
    MoreSCClose(&err, false);

    // Every service the set links must have its place in the order, and no other.
    if (err == noErr && services && order &&
        CFDictionaryGetCount(services.get()) != CFArrayGetCount(order.get())) {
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

extern "C" OSStatus MoreSCCopyServiceIDs(CFStringRef setID, CFArrayRef *localServiceIDs, CFArrayRef *resolvedServiceIDs)
{
    MoreAssert((localServiceIDs != NULL) || (resolvedServiceIDs != NULL));
    MoreAssert((localServiceIDs == NULL) || (*localServiceIDs == NULL));
    MoreAssert((resolvedServiceIDs == NULL) || (*resolvedServiceIDs == NULL));

    CFRef<CFArrayRef> serviceOrder;
    CFRef<CFMutableArrayRef> localIDs;
    CFRef<CFMutableArrayRef> resolvedIDs;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCCopyServicesDict(setID, NULL, serviceOrder.addressForFill());
    if (err == noErr && localServiceIDs != NULL) err = CFQArrayCreateMutable(localIDs.addressForFill());
    if (err == noErr && resolvedServiceIDs != NULL) err = CFQArrayCreateMutable(resolvedIDs.addressForFill());
    // formed once: a sweep resolves every link of every set
    CFRef<CFStringRef> setServicesPath;
    if (err == noErr && resolvedIDs) err = CopySetServicesPath(setID, setServicesPath.addressForFill());
    if (err == noErr) {
        CFIndex count = CFArrayGetCount(serviceOrder.get());
        for (CFIndex index = 0; index < count && err == noErr; index++) {
            CFStringRef localID = (CFStringRef) CFArrayGetValueAtIndex(serviceOrder.get(), index);
            err = CFQError(localID);
            if (err == noErr && !isString(localID)) err = kCFQUnusableDataErr;
            if (err == noErr && localIDs) CFArrayAppendValue(localIDs.get(), localID);
            if (err == noErr && resolvedIDs) {
                CFRef<CFStringRef> servicePath;
                CFRef<CFStringRef> resolvedID;
                // Read from the store, not given by the caller: an ID that
                // cannot be a path component is damage in the file.
                if (CheckID(localID) != noErr) err = kCFQUnusableDataErr;
                if (err == noErr) err = CopyLinkTarget(setServicesPath.get(), localID, servicePath.addressForFill());
                // checks that the target is a service path as it takes the ID out
                if (err == noErr) err = CopySeIDFromSePath(servicePath.get(), kSCPrefNetworkServices, resolvedID.addressForFill());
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

extern "C" OSStatus MoreSCCopyEntity(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, CFDictionaryRef *entity)
{
    MoreAssert(protocol != NULL);
    MoreAssert(entity != NULL);
    MoreAssert(*entity == NULL);

    CFRef<CFStringRef> entityPath;
    CFDictionaryRef dict = nullptr;
    CFRef<CFDictionaryRef> result;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = CopyEntityPath(setID, serviceID, protocol, entityPath.addressForFill());
    if (err == noErr) err = GetDictionaryAtPath(entityPath.get(), &dict);
    if (err == noErr) result = CFRef<CFDictionaryRef>::retain(dict);
    MoreSCClose(&err, false);
    if (err == noErr) *entity = result.release();

    MoreAssert((err == noErr) == (*entity != NULL));
    return err;
}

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
    if (err == noErr) result = CFRef<CFStringRef>::retain(deviceName);
    MoreSCClose(&err, false);
    if (err == noErr) *bsdName = result.release();

    MoreAssert((err == noErr) == (*bsdName != NULL));
    return err;
}
