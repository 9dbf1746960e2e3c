// The network configuration library core.
#include "MoreSCF.h"
#include "MoreCFQ.h"
#include "MoreSCFInternal.h"

#include <CoreServices/CoreServices.h>

using netprefs::CFRef;

// ==== Bracket, client name, statuses, system version ====

// Process-wide and unguarded: the library is used from one thread at a time.
static SCPreferencesRef gPrefsRef = nullptr;   // the shared reference; null outside any bracket
static SInt32 gPrefsOpenCount = 0;             // opens minus closes
static Boolean gPrefsLocked = false;           // gPrefsRef holds the store lock
static Boolean gPrefsDirty = false;            // a bracket closed since the outermost open marked a change
static CFStringRef gClientName = nullptr;      // owned; null means "MoreSCF"
static UInt32 sMoreSCSystemVersion = 0;        // 0 means not yet asked

static void AssertNoBracketInvariants()
{
    MoreAssert(gPrefsOpenCount >= 0);
    MoreAssert((gPrefsOpenCount == 0) == (gPrefsRef == NULL));
    MoreAssert(!gPrefsDirty || (gPrefsOpenCount != 0));
    MoreAssert(!gPrefsLocked || (gPrefsOpenCount != 0));
}

// The reference may be missing only inside an outermost bracket whose open failed.
static void AssertOpenBracketInvariants(OSStatus err)
{
    MoreAssert(gPrefsOpenCount > 0);
    MoreAssert(((gPrefsOpenCount == 1) && (err != noErr) && (gPrefsRef == NULL)) || (gPrefsRef != NULL));
    MoreAssert(!gPrefsDirty || (gPrefsRef != NULL));
    MoreAssert(!gPrefsLocked || (gPrefsRef != NULL));
}

extern "C" OSStatus MoreSCToOSStatus(int scStatus)
{
    return (OSStatus) scStatus;
}

extern "C" OSStatus MoreSCErrorBoolean(Boolean success)
{
    if (success) return noErr;
    // A store call that failed without saying why still has to read as a failure.
    int status = SCError();
    return status != kSCStatusOK ? MoreSCToOSStatus(status) : (OSStatus) kSCStatusFailed;
}

extern "C" OSStatus MoreSCError(const void *value)
{
    return MoreSCErrorBoolean(value != nullptr);
}

extern "C" OSStatus MoreSCOpen(Boolean lockThePrefs, Boolean waitForLock)
{
    MoreAssert(!waitForLock || lockThePrefs);
    AssertNoBracketInvariants();

    OSStatus err = noErr;
    if (gPrefsOpenCount == 0) {
        CFStringRef client = gClientName != nullptr ? gClientName : CFSTR("MoreSCF");
        gPrefsRef = SCPreferencesCreate(nullptr, client, nullptr);
        err = MoreSCError(gPrefsRef);
    }
    // The first open that asks for the lock holds it until the outermost close.
    if (err == noErr && lockThePrefs && !gPrefsLocked) {
        err = MoreSCErrorBoolean(SCPreferencesLock(gPrefsRef, waitForLock));
        gPrefsLocked = (err == noErr);
    }
    gPrefsOpenCount += 1;

    AssertOpenBracketInvariants(err);
    return err;
}

extern "C" void MoreSCClose(OSStatus *err, Boolean commit)
{
    MoreAssert(err != NULL);
    MoreAssert(gPrefsOpenCount > 0);
    MoreAssert(((gPrefsOpenCount == 1) && (*err != noErr) && (gPrefsRef == NULL)) || (gPrefsRef != NULL));
    MoreAssert(!gPrefsDirty || (gPrefsRef != NULL));
    MoreAssert(!gPrefsLocked || (gPrefsRef != NULL));

    // A bracket that failed marks nothing, and no bracket clears a mark.
    if (commit && *err == noErr) gPrefsDirty = true;
    gPrefsOpenCount -= 1;

    if (gPrefsOpenCount == 0) {
        if (gPrefsDirty) {
            OSStatus result = MoreSCErrorBoolean(SCPreferencesCommitChanges(gPrefsRef));
            if (result == noErr) result = MoreSCErrorBoolean(SCPreferencesApplyChanges(gPrefsRef));
            if (*err == noErr) *err = result;
            gPrefsDirty = false;
        }
        if (gPrefsLocked) {
            Boolean junkBool = SCPreferencesUnlock(gPrefsRef);
            MoreAssert(junkBool);
            gPrefsLocked = false;
        }
        CFQRelease(gPrefsRef);
        gPrefsRef = nullptr;
    }

    AssertNoBracketInvariants();
}

extern "C" OSStatus MoreSCSetClient(CFStringRef client)
{
    // Retain before release, so that setting the name already set is harmless.
    CFStringRef previous = gClientName;
    gClientName = (CFStringRef) CFQRetain(client);
    CFQRelease(previous);
    return noErr;
}

extern "C" CFStringRef MoreSCGetClient(void)
{
    return gClientName;
}

extern "C" SCPreferencesRef MoreSCGetSCPreferencesRef(void)
{
    MoreAssert(gPrefsOpenCount >= 0);
    MoreAssert(gPrefsRef != NULL);
    return gPrefsRef;
}

extern "C" UInt32 MoreSCGetSystemVersion(void)
{
    if (sMoreSCSystemVersion == 0) {
        SInt32 response = 0;
        OSErr junk = Gestalt(gestaltSystemVersion, &response);
        MoreAssert(junk == noErr);
        sMoreSCSystemVersion = (UInt32) response;
    }
    return sMoreSCSystemVersion;
}

extern "C" void MoreSCForgetSystemVersion(void)
{
    sMoreSCSystemVersion = 0;
}

Boolean MoreSCChangeMarked(void)
{
    return gPrefsDirty;
}

void MoreSCRestoreChangeMark(Boolean marked)
{
    MoreAssert(gPrefsOpenCount > 0);
    gPrefsDirty = marked;
}

// ==== Store paths and service lookup ====

static bool HasType(CFTypeRef value, CFTypeID typeID)
{
    return value != nullptr && CFGetTypeID(value) == typeID;
}

// An ID becomes one component of a path: empty, or holding "/", it would
// address another node of the tree.
static OSStatus CheckID(CFStringRef id)
{
    if (!HasType(id, CFStringGetTypeID()) || CFStringGetLength(id) == 0) return paramErr;
    return CFStringFind(id, CFSTR("/"), 0).location == kCFNotFound ? noErr : paramErr;
}

// Create: a path formatted from format and its arguments.
static OSStatus CreatePath(CFStringRef *path, CFStringRef format, ...)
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
static OSStatus GetDictionaryAtPath(CFStringRef path, CFDictionaryRef *dict)
{
    CFDictionaryRef value = SCPreferencesPathGetValue(gPrefsRef, path);
    OSStatus err = MoreSCError(value);
    if (err == noErr && !HasType(value, CFDictionaryGetTypeID())) err = kCFQUnusableDataErr;
    if (err == noErr) *dict = value;
    return err;
}

static OSStatus CreateSetPathWithSetID(CFStringRef setID, CFStringRef *setPath)
{
    MoreAssert(setID != NULL);
    MoreAssert(setPath != NULL);
    MoreAssert(*setPath == NULL);

    OSStatus err = CheckID(setID);
    if (err == noErr) err = CreatePath(setPath, CFSTR("/%@/%@"), kSCPrefSets, setID);

    MoreAssert((err == noErr) == (*setPath != NULL));
    return err;
}

// Copy: the ID that a set or service path names, its third component.
// A path read from the store must be "/KEY/ID" with the top-level key its
// use expects (kSCPrefSets for the current set, kSCPrefNetworkServices for a
// link): anything else names no such set or service, and a path built on it
// would address another node of the tree.
static bool IsSePathShape(CFArrayRef sePathComponents, CFStringRef topKey)
{
    if (CFArrayGetCount(sePathComponents) != 3) return false;
    auto component = [&](CFIndex index) { return (CFStringRef) CFArrayGetValueAtIndex(sePathComponents, index); };
    return CFStringGetLength(component(0)) == 0 && CFEqual(component(1), topKey) &&
           CFStringGetLength(component(2)) > 0;
}

static OSStatus CheckStoredSePath(CFStringRef sePath, CFStringRef topKey)
{
    CFRef<CFArrayRef> sePathComponents(CFStringCreateArrayBySeparatingStrings(nullptr, sePath, CFSTR("/")));
    OSStatus err = CFQError(sePathComponents.get());
    if (err == noErr && !IsSePathShape(sePathComponents.get(), topKey)) err = kCFQUnusableDataErr;
    return err;
}

static OSStatus CopySeIDFromSePath(CFStringRef sePath, CFStringRef topKey, CFStringRef *seID)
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
static OSStatus CopySetPath(CFStringRef setID, CFStringRef *setPath)
{
    MoreAssert(gPrefsOpenCount > 0 && gPrefsRef != NULL);
    MoreAssert(setPath != NULL);
    MoreAssert(*setPath == NULL);

    OSStatus err;
    if (setID != NULL) {
        err = CreateSetPathWithSetID(setID, setPath);
    } else {
        CFPropertyListRef currentSet = SCPreferencesGetValue(gPrefsRef, kSCPrefCurrentSet);
        err = MoreSCError(currentSet);
        if (err == noErr && !HasType(currentSet, CFStringGetTypeID())) err = kCFQUnusableDataErr;
        if (err == noErr) err = CheckStoredSePath((CFStringRef) currentSet, kSCPrefSets);
        if (err == noErr) *setPath = (CFStringRef) CFQRetain(currentSet);
    }

    MoreAssert((err == noErr) == (*setPath != NULL));
    return err;
}

static OSStatus CopySetComponentPath(CFStringRef setID, CFStringRef component, CFStringRef *path)
{
    MoreAssert(path != NULL);
    MoreAssert(*path == NULL);

    CFRef<CFStringRef> setPath;
    OSStatus err = CopySetPath(setID, setPath.addressForFill());
    if (err == noErr) err = CreatePath(path, CFSTR("%@/%@/%@"), setPath.get(), kSCCompNetwork, component);

    MoreAssert((err == noErr) == (*path != NULL));
    return err;
}

OSStatus CopySetServicesPath(CFStringRef setID, CFStringRef *setServicesPath)
{
    MoreAssert(gPrefsOpenCount > 0 && gPrefsRef != NULL);
    return CopySetComponentPath(setID, kSCCompService, setServicesPath);
}

OSStatus CopySetGlobalsPath(CFStringRef setID, CFStringRef *setGlobalsPath)
{
    return CopySetComponentPath(setID, kSCCompGlobal, setGlobalsPath);
}

// Copy: the target of the link filed under serviceID in a set's services
// dictionary; the caller checks that it is a service path.
static OSStatus CopyLinkTarget(CFStringRef setServicesPath, CFStringRef serviceID, CFStringRef *servicePath)
{
    CFRef<CFStringRef> linkPath;
    OSStatus err = CreatePath(linkPath.addressForFill(), CFSTR("%@/%@"), setServicesPath, serviceID);
    CFStringRef target = nullptr;
    if (err == noErr) {
        target = SCPreferencesPathGetLink(gPrefsRef, linkPath.get());
        err = MoreSCError(target);
    }
    if (err == noErr && !HasType(target, CFStringGetTypeID())) err = kCFQUnusableDataErr;
    if (err == noErr) *servicePath = (CFStringRef) CFQRetain(target);
    return err;
}

// Copy: the path of the service that the set's link for serviceID points to,
// or with no service ID the set's globals path.
static OSStatus CopyResolvedServicePath(CFStringRef setID, CFStringRef serviceID, CFStringRef *servicePath)
{
    MoreAssert(gPrefsOpenCount > 0 && gPrefsRef != NULL);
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

static OSStatus CopyEntityPath(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, CFStringRef *entityPath)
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
static OSStatus PreferencesPathSetProperty(CFStringRef dictPath, CFStringRef dictKey, CFTypeRef newValue)
{
    MoreAssert(dictPath != NULL);
    MoreAssert(dictKey != NULL);
    MoreAssert(newValue != NULL);
    MoreAssert(gPrefsOpenCount > 0 && gPrefsRef != NULL);

    CFDictionaryRef dict = nullptr;
    CFRef<CFMutableDictionaryRef> newDict;
    OSStatus err = GetDictionaryAtPath(dictPath, &dict);
    if (err == noErr) {
        newDict.reset(CFDictionaryCreateMutableCopy(nullptr, 0, dict));
        err = CFQError(newDict.get());
    }
    if (err == noErr) {
        CFDictionarySetValue(newDict.get(), dictKey, newValue);
        err = MoreSCErrorBoolean(SCPreferencesPathSetValue(gPrefsRef, dictPath, newDict.get()));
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
        CFTypeRef value = nullptr;
        if (err == noErr) {
            value = CFDictionaryGetValue(globalIPv4, kSCPropNetServiceOrder);
            err = CFQError(value);
        }
        if (err == noErr && !HasType(value, CFArrayGetTypeID())) err = kCFQUnusableDataErr;
        if (err == noErr) order = CFRef<CFArrayRef>::retain((CFArrayRef) value);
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
            if (err == noErr && !HasType(localID, CFStringGetTypeID())) err = kCFQUnusableDataErr;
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
    CFTypeRef deviceName = nullptr;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCCopyEntity(setID, serviceID, kSCEntNetInterface, interface.addressForFill());
    if (err == noErr) {
        deviceName = CFDictionaryGetValue(interface.get(), kSCPropNetInterfaceDeviceName);
        err = CFQError(deviceName);
    }
    // Handed out as a string, so it has to be one.
    if (err == noErr && !HasType(deviceName, CFStringGetTypeID())) err = kCFQUnusableDataErr;
    CFRef<CFStringRef> result;
    if (err == noErr) result = CFRef<CFStringRef>::retain((CFStringRef) deviceName);
    MoreSCClose(&err, false);
    if (err == noErr) *bsdName = result.release();

    MoreAssert((err == noErr) == (*bsdName != NULL));
    return err;
}

// ==== Sets, service lists, entities, identifiers, deleting, duplicating ====

#include <cerrno>
#include <cstdint>
#include <cstdlib>

// Writing operations are a bracket around a worker that writes without a
// bracket of its own. Operations built from others call the workers, so that
// only the outermost operation marks a change, and only when it succeeds: a
// failed duplicate that undid its work leaves nothing for a commit.

// Built with true, new children are always numbered by counting.
static const Boolean kForceUseOfWorkAround = false;

namespace edit {

static void AssertBracketOpen()
{
    MoreAssert(gPrefsOpenCount > 0 && gPrefsRef != NULL);
}

// The set must exist before anything is written below it: the store would
// otherwise make the missing dictionaries, and with them a set that has no name.
static OSStatus RequireSet(CFStringRef setID)
{
    CFRef<CFStringRef> setPath;
    CFDictionaryRef setDict = nullptr;
    OSStatus err = CopySetPath(setID, setPath.addressForFill());
    if (err == noErr) err = GetDictionaryAtPath(setPath.get(), &setDict);
    return err;
}

using netprefs::DictionaryEntries;

static bool IsEntity(const void *value)
{
    return HasType(value, CFDictionaryGetTypeID());
}

static bool IsActive(CFDictionaryRef dict)
{
    return !CFDictionaryContainsKey(dict, kSCResvInactive);
}

// The order must name each service of the services dictionary exactly once.
static OSStatus CheckServiceListsAgree(CFDictionaryRef servicesDict, CFArrayRef serviceOrder)
{
    CFIndex count = CFArrayGetCount(serviceOrder);
    if (CFDictionaryGetCount(servicesDict) != count) return kCFQUnusableDataErr;
    CFRef<CFMutableDictionaryRef> seen;
    OSStatus err = CFQDictionaryCreateMutable(seen.addressForFill());
    for (CFIndex index = 0; index < count && err == noErr; index++) {
        const void *serviceID = CFArrayGetValueAtIndex(serviceOrder, index);
        if (!CFDictionaryContainsKey(servicesDict, serviceID) || CFDictionaryContainsKey(seen.get(), serviceID)) {
            err = kCFQUnusableDataErr;
        }
        CFDictionarySetValue(seen.get(), serviceID, kCFBooleanTrue);
    }
    return err;
}

} // namespace edit

// ---- Service lists and entities: private pieces ----

// Create: "/NetworkServices/ID".
static OSStatus CreateServicePathWithServiceID(CFStringRef serviceID, CFStringRef *servicePath)
{
    MoreAssert(serviceID != NULL);
    MoreAssert(servicePath != NULL);
    MoreAssert(*servicePath == NULL);

    OSStatus err = CheckID(serviceID);
    if (err == noErr) err = CreatePath(servicePath, CFSTR("/%@/%@"), kSCPrefNetworkServices, serviceID);

    MoreAssert((err == noErr) == (*servicePath != NULL));
    return err;
}

// Adds a link to the service under its own ID; an entry already there stays.
static OSStatus AddServiceLinkToDict(CFStringRef serviceID, CFMutableDictionaryRef servicesDict)
{
    MoreAssert(serviceID != NULL);
    MoreAssert(servicesDict != NULL);

    CFRef<CFStringRef> servicePath;
    CFRef<CFDictionaryRef> link;
    OSStatus err = CreateServicePathWithServiceID(serviceID, servicePath.addressForFill());
    if (err == noErr) {
        const void *keys[] = {kSCResvLink};
        const void *values[] = {servicePath.get()};
        link.reset(CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                      &kCFTypeDictionaryValueCallBacks));
        err = CFQError(link.get());
    }
    if (err == noErr) CFDictionaryAddValue(servicesDict, serviceID, link.get());
    return err;
}

// Sets *changed (never clears it) when the dictionary had to change.
static OSStatus SetDictionaryActive(CFMutableDictionaryRef dict, Boolean active, Boolean *changed)
{
    MoreAssert(dict != NULL);

    if (edit::IsActive(dict) == (active != 0)) return noErr;
    OSStatus err = noErr;
    if (active) {
        CFDictionaryRemoveValue(dict, kSCResvInactive);
    } else {
        err = CFQDictionarySetNumber(dict, kSCResvInactive, 1);
    }
    if (err == noErr && changed != NULL) *changed = true;
    return err;
}

namespace edit {

static OSStatus WriteServicesDict(CFStringRef setID, CFDictionaryRef servicesDict, CFArrayRef serviceOrder)
{
    AssertBracketOpen();
    if ((servicesDict != NULL) && (serviceOrder != NULL)) {
        MoreAssert(CFDictionaryGetCount(servicesDict) == CFArrayGetCount(serviceOrder));
    }

    CFRef<CFStringRef> setPath;
    CFRef<CFStringRef> setServicesPath;
    CFRef<CFStringRef> serviceOrderPath;
    CFDictionaryRef setDict = nullptr;
    CFDictionaryRef globalIPv4 = nullptr;
    OSStatus err = CopySetPath(setID, setPath.addressForFill());
    if (err == noErr) err = GetDictionaryAtPath(setPath.get(), &setDict);
    // Both destinations are checked first, so that a refused order leaves the
    // services dictionary unwritten too.
    if (err == noErr && serviceOrder != NULL) {
        err = CreatePath(serviceOrderPath.addressForFill(), CFSTR("%@/%@/%@/%@"), setPath.get(), kSCCompNetwork,
                         kSCCompGlobal, kSCEntNetIPv4);
        if (err == noErr) err = GetDictionaryAtPath(serviceOrderPath.get(), &globalIPv4);
    }
    if (err == noErr && servicesDict != NULL) {
        err = CreatePath(setServicesPath.addressForFill(), CFSTR("%@/%@/%@"), setPath.get(), kSCCompNetwork,
                         kSCCompService);
        if (err == noErr) err = MoreSCErrorBoolean(SCPreferencesPathSetValue(gPrefsRef, setServicesPath.get(), servicesDict));
    }
    if (err == noErr && serviceOrder != NULL) {
        err = PreferencesPathSetProperty(serviceOrderPath.get(), kSCPropNetServiceOrder, serviceOrder);
    }
    return err;
}

static OSStatus WriteEntity(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, CFDictionaryRef entity)
{
    AssertBracketOpen();
    CFRef<CFStringRef> entityPath;
    // The protocol is a path component too.
    OSStatus err = CheckID(protocol);
    if (err == noErr && serviceID == NULL) err = RequireSet(setID);
    if (err == noErr) err = CopyEntityPath(setID, serviceID, protocol, entityPath.addressForFill());
    if (err == noErr) err = MoreSCErrorBoolean(SCPreferencesPathSetValue(gPrefsRef, entityPath.get(), entity));
    return err;
}

static OSStatus WriteEntitiesDict(CFStringRef setID, CFStringRef serviceID, CFDictionaryRef entitiesDict)
{
    AssertBracketOpen();
    CFRef<CFStringRef> servicePath;
    OSStatus err = serviceID == NULL ? RequireSet(setID) : noErr;
    if (err == noErr) err = CopyResolvedServicePath(setID, serviceID, servicePath.addressForFill());
    if (err == noErr) err = MoreSCErrorBoolean(SCPreferencesPathSetValue(gPrefsRef, servicePath.get(), entitiesDict));
    return err;
}

static OSStatus WriteSetName(CFStringRef setID, CFStringRef newSetUserVisibleName)
{
    AssertBracketOpen();
    CFRef<CFStringRef> setPath;
    OSStatus err = CopySetPath(setID, setPath.addressForFill());
    if (err == noErr) err = PreferencesPathSetProperty(setPath.get(), kSCPropUserDefinedName, newSetUserVisibleName);
    return err;
}

static OSStatus WriteServiceName(CFStringRef setID, CFStringRef serviceID, CFStringRef newServiceUserVisibleName)
{
    CFRef<CFMutableDictionaryRef> entitiesDict;
    OSStatus err = MoreSCCopyEntitiesDictMutable(setID, serviceID, entitiesDict.addressForFill());
    if (err == noErr) {
        CFDictionarySetValue(entitiesDict.get(), kSCPropUserDefinedName, newServiceUserVisibleName);
        err = WriteEntitiesDict(setID, serviceID, entitiesDict.get());
    }
    return err;
}

} // namespace edit

// Links the service into the set, last in its service order. Runs in the
// caller's bracket, so that the read and the write back happen in one.
OSStatus AddServiceToSet(CFStringRef setID, CFStringRef serviceID)
{
    MoreAssert(serviceID != NULL);
    edit::AssertBracketOpen();

    CFRef<CFMutableDictionaryRef> servicesDict;
    CFRef<CFMutableArrayRef> serviceOrder;
    OSStatus err = MoreSCCopyServicesDictMutable(setID, servicesDict.addressForFill(), serviceOrder.addressForFill());
    if (err == noErr) err = edit::CheckServiceListsAgree(servicesDict.get(), serviceOrder.get());
    // A local ID may differ from the ID of the service it links, so a new
    // service's ID can already be taken in the set; the lists agree, so the
    // dictionary alone tells.
    if (err == noErr && CFDictionaryContainsKey(servicesDict.get(), serviceID)) err = paramErr;
    if (err == noErr) err = AddServiceLinkToDict(serviceID, servicesDict.get());
    if (err == noErr) {
        CFArrayAppendValue(serviceOrder.get(), serviceID);
        err = edit::WriteServicesDict(setID, servicesDict.get(), serviceOrder.get());
    }
    return err;
}

// ---- Sets ----

extern "C" OSStatus MoreSCCopySetsDict(CFDictionaryRef *setsDict)
{
    MoreAssert(setsDict != NULL);
    MoreAssert(*setsDict == NULL);

    CFRef<CFDictionaryRef> result;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) {
        CFPropertyListRef value = SCPreferencesGetValue(gPrefsRef, kSCPrefSets);
        err = MoreSCError(value);
        if (err == noErr && !HasType(value, CFDictionaryGetTypeID())) err = kCFQUnusableDataErr;
        if (err == noErr) result = CFRef<CFDictionaryRef>::retain((CFDictionaryRef) value);
    }
    MoreSCClose(&err, false);
    if (err == noErr) *setsDict = result.release();

    MoreAssert((err == noErr) == (*setsDict != NULL));
    return err;
}

extern "C" OSStatus MoreSCSetSetsDict(CFDictionaryRef setsDict)
{
    MoreAssert(setsDict != NULL);

    OSStatus err = HasType(setsDict, CFDictionaryGetTypeID()) ? noErr : paramErr;
    if (err != noErr) return err;
    err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCErrorBoolean(SCPreferencesSetValue(gPrefsRef, kSCPrefSets, setsDict));
    MoreSCClose(&err, true);
    return err;
}

extern "C" OSStatus MoreSCCopyCurrentSet(CFStringRef *setID)
{
    MoreAssert(setID != NULL);
    MoreAssert(*setID == NULL);

    CFRef<CFStringRef> result;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) {
        CFPropertyListRef currentSet = SCPreferencesGetValue(gPrefsRef, kSCPrefCurrentSet);
        err = MoreSCError(currentSet);
        if (err == noErr && !HasType(currentSet, CFStringGetTypeID())) err = kCFQUnusableDataErr;
        if (err == noErr) err = CopySeIDFromSePath((CFStringRef) currentSet, kSCPrefSets, result.addressForFill());
    }
    MoreSCClose(&err, false);
    if (err == noErr) *setID = result.release();

    MoreAssert((err == noErr) == (*setID != NULL));
    return err;
}

extern "C" OSStatus MoreSCSetCurrentSet(CFStringRef setID)
{
    MoreAssert(setID != NULL);

    CFRef<CFStringRef> setPath;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = CreateSetPathWithSetID(setID, setPath.addressForFill());
    if (err == noErr) err = MoreSCErrorBoolean(SCPreferencesSetValue(gPrefsRef, kSCPrefCurrentSet, setPath.get()));
    MoreSCClose(&err, true);
    return err;
}

extern "C" OSStatus MoreSCCopySetIDs(CFArrayRef *setIDs, CFIndex *currentSetIndex)
{
    MoreAssert(setIDs != NULL);
    MoreAssert(*setIDs == NULL);

    CFRef<CFDictionaryRef> setsDict;
    CFRef<CFArrayRef> result;
    CFRef<CFStringRef> currentSetID;
    CFIndex currentIndex = kCFNotFound;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCCopySetsDict(setsDict.addressForFill());
    if (err == noErr) err = CFQArrayCreateWithDictionaryKeys(setsDict.get(), result.addressForFill());
    if (err == noErr && currentSetIndex != NULL) {
        err = MoreSCCopyCurrentSet(currentSetID.addressForFill());
        CFIndex count = err == noErr ? CFArrayGetCount(result.get()) : 0;
        for (CFIndex index = 0; index < count; index++) {
            if (CFEqual(CFArrayGetValueAtIndex(result.get(), index), currentSetID.get())) currentIndex = index;
        }
    }
    MoreSCClose(&err, false);
    if (err == noErr) {
        *setIDs = result.release();
        if (currentSetIndex != NULL && currentIndex != kCFNotFound) *currentSetIndex = currentIndex;
    }

    MoreAssert((err == noErr) == (*setIDs != NULL));
    return err;
}

extern "C" OSStatus MoreSCRenameSet(CFStringRef setID, CFStringRef newSetUserVisibleName)
{
    MoreAssert(setID != NULL);
    MoreAssert(newSetUserVisibleName != NULL);

    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = edit::WriteSetName(setID, newSetUserVisibleName);
    MoreSCClose(&err, true);
    return err;
}

extern "C" OSStatus MoreSCCopyUserVisibleNameOfSet(CFStringRef setID, CFStringRef *userVisibleName)
{
    MoreAssert(setID != NULL);
    MoreAssert(userVisibleName != NULL);
    MoreAssert(*userVisibleName == NULL);

    CFRef<CFStringRef> setPath;
    CFDictionaryRef setDict = nullptr;
    CFTypeRef name = nullptr;
    CFRef<CFStringRef> result;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = CopySetPath(setID, setPath.addressForFill());
    if (err == noErr) err = GetDictionaryAtPath(setPath.get(), &setDict);
    if (err == noErr) {
        name = CFDictionaryGetValue(setDict, kSCPropUserDefinedName);
        err = CFQError(name);
    }
    if (err == noErr && !HasType(name, CFStringGetTypeID())) err = kCFQUnusableDataErr;
    if (err == noErr) result = CFRef<CFStringRef>::retain((CFStringRef) name);
    MoreSCClose(&err, false);
    if (err == noErr) *userVisibleName = result.release();

    MoreAssert((err == noErr) == (*userVisibleName != NULL));
    return err;
}

// ---- Service lists and entities ----

extern "C" OSStatus MoreSCSetServicesDict(CFStringRef setID, CFDictionaryRef servicesDict, CFArrayRef serviceOrder)
{
    MoreAssert((servicesDict != NULL) || (serviceOrder != NULL));
    if ((servicesDict != NULL) && (serviceOrder != NULL)) {
        MoreAssert(CFDictionaryGetCount(servicesDict) == CFArrayGetCount(serviceOrder));
    }

    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = edit::WriteServicesDict(setID, servicesDict, serviceOrder);
    MoreSCClose(&err, true);
    return err;
}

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
    if (err == noErr && servicesDict != NULL) {
        servicesCopy.reset(CFDictionaryCreateMutableCopy(nullptr, 0, services.get()));
        err = CFQError(servicesCopy.get());
    }
    if (err == noErr && serviceOrder != NULL) {
        orderCopy.reset(CFArrayCreateMutableCopy(nullptr, 0, order.get()));
        err = CFQError(orderCopy.get());
    }
    if (err == noErr) {
        if (servicesDict != NULL) *servicesDict = servicesCopy.release();
        if (serviceOrder != NULL) *serviceOrder = orderCopy.release();
    }

    MoreAssert((servicesDict == NULL) || ((err == noErr) == (*servicesDict != NULL)));
    MoreAssert((serviceOrder == NULL) || ((err == noErr) == (*serviceOrder != NULL)));
    return err;
}

extern "C" OSStatus MoreSCSetEntity(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, CFDictionaryRef entity)
{
    MoreAssert(protocol != NULL);
    MoreAssert(entity != NULL);

    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = edit::WriteEntity(setID, serviceID, protocol, entity);
    MoreSCClose(&err, true);
    return err;
}

extern "C" OSStatus MoreSCCopyEntityMutable(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol,
                                            CFMutableDictionaryRef *entity)
{
    MoreAssert(protocol != NULL);
    MoreAssert(entity != NULL);
    MoreAssert(*entity == NULL);

    CFRef<CFDictionaryRef> stored;
    CFRef<CFMutableDictionaryRef> result;
    OSStatus err = MoreSCCopyEntity(setID, serviceID, protocol, stored.addressForFill());
    if (err == noErr) {
        result.reset(CFDictionaryCreateMutableCopy(nullptr, 0, stored.get()));
        err = CFQError(result.get());
    }
    if (err == noErr) *entity = result.release();

    MoreAssert((err == noErr) == (*entity != NULL));
    return err;
}

extern "C" OSStatus MoreSCSetEntityActive(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, Boolean active)
{
    MoreAssert(protocol != NULL);

    Boolean changed = false;
    CFRef<CFMutableDictionaryRef> entity;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCCopyEntityMutable(setID, serviceID, protocol, entity.addressForFill());
    if (err == noErr) err = SetDictionaryActive(entity.get(), active, &changed);
    if (err == noErr && changed) err = edit::WriteEntity(setID, serviceID, protocol, entity.get());
    MoreSCClose(&err, changed);
    return err;
}

extern "C" OSStatus MoreSCIsEntityActive(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, Boolean *active)
{
    MoreAssert(protocol != NULL);
    MoreAssert(active != NULL);

    CFRef<CFDictionaryRef> entity;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCCopyEntity(setID, serviceID, protocol, entity.addressForFill());
    MoreSCClose(&err, false);
    if (err == noErr) *active = edit::IsActive(entity.get());
    return err;
}

// ---- The entities of a service ----

extern "C" OSStatus MoreSCCopyEntitiesDict(CFStringRef setID, CFStringRef serviceID, CFDictionaryRef *entitiesDict)
{
    MoreAssert(entitiesDict != NULL);
    MoreAssert(*entitiesDict == NULL);

    CFRef<CFStringRef> servicePath;
    CFDictionaryRef stored = nullptr;
    CFRef<CFDictionaryRef> result;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = CopyResolvedServicePath(setID, serviceID, servicePath.addressForFill());
    if (err == noErr) err = GetDictionaryAtPath(servicePath.get(), &stored);
    if (err == noErr) result = CFRef<CFDictionaryRef>::retain(stored);
    MoreSCClose(&err, false);
    if (err == noErr) *entitiesDict = result.release();

    MoreAssert((err == noErr) == (*entitiesDict != NULL));
    return err;
}

extern "C" OSStatus MoreSCCopyEntitiesDictMutable(CFStringRef setID, CFStringRef serviceID,
                                                  CFMutableDictionaryRef *entitiesDict)
{
    MoreAssert(entitiesDict != NULL);
    MoreAssert(*entitiesDict == NULL);

    CFRef<CFDictionaryRef> stored;
    CFRef<CFMutableDictionaryRef> result;
    OSStatus err = MoreSCCopyEntitiesDict(setID, serviceID, stored.addressForFill());
    if (err == noErr) {
        result.reset(CFDictionaryCreateMutableCopy(nullptr, 0, stored.get()));
        err = CFQError(result.get());
    }
    if (err == noErr) *entitiesDict = result.release();

    MoreAssert((err == noErr) == (*entitiesDict != NULL));
    return err;
}

extern "C" OSStatus MoreSCSetEntitiesDict(CFStringRef setID, CFStringRef serviceID, CFDictionaryRef entitiesDict)
{
    MoreAssert(entitiesDict != NULL);

    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = edit::WriteEntitiesDict(setID, serviceID, entitiesDict);
    MoreSCClose(&err, true);
    return err;
}

extern "C" OSStatus MoreSCCopyEntities(CFStringRef setID, CFStringRef serviceID, CFArrayRef *entityProtocols,
                                       CFArrayRef *entityValues)
{
    MoreAssert((entityProtocols != NULL) || (entityValues != NULL));
    MoreAssert((entityProtocols == NULL) || (*entityProtocols == NULL));
    MoreAssert((entityValues == NULL) || (*entityValues == NULL));

    CFRef<CFDictionaryRef> entitiesDict;
    CFRef<CFMutableArrayRef> protocols;
    CFRef<CFMutableArrayRef> values;
    edit::DictionaryEntries entries;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCCopyEntitiesDict(setID, serviceID, entitiesDict.addressForFill());
    if (err == noErr && entityProtocols != NULL) err = CFQArrayCreateMutable(protocols.addressForFill());
    if (err == noErr && entityValues != NULL) err = CFQArrayCreateMutable(values.addressForFill());
    if (err == noErr) err = entries.fetch(entitiesDict.get());
    if (err == noErr) {
        for (CFIndex index = 0; index < entries.count(); index++) {
            if (!edit::IsEntity(entries.value(index))) continue;
            if (protocols) CFArrayAppendValue(protocols.get(), entries.key(index));
            if (values) CFArrayAppendValue(values.get(), entries.value(index));
        }
    }
    MoreSCClose(&err, false);
    if (err == noErr) {
        if (entityProtocols != NULL) *entityProtocols = protocols.release();
        if (entityValues != NULL) *entityValues = values.release();
    }

    MoreAssert((entityProtocols == NULL) || ((err == noErr) == (*entityProtocols != NULL)));
    MoreAssert((entityValues == NULL) || ((err == noErr) == (*entityValues != NULL)));
    MoreAssert((err != noErr) || (entityProtocols == NULL) || (entityValues == NULL) ||
               (CFArrayGetCount(*entityProtocols) == CFArrayGetCount(*entityValues)));
    return err;
}

// The keys of an entities dictionary that are never entities.
static bool IsNonEntityKey(const void *key)
{
    return CFEqual(key, kSCPropUserDefinedName) || CFEqual(key, kSCResvInactive);
}

extern "C" OSStatus MoreSCSetEntities(CFStringRef setID, CFStringRef serviceID, CFArrayRef entityProtocols,
                                      CFArrayRef entityValues)
{
    MoreAssert(entityProtocols != NULL);
    MoreAssert(entityValues != NULL);
    MoreAssert(CFArrayGetCount(entityProtocols) == CFArrayGetCount(entityValues));

    CFRef<CFMutableDictionaryRef> entitiesDict;
    edit::DictionaryEntries entries;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCCopyEntitiesDictMutable(setID, serviceID, entitiesDict.addressForFill());
    if (err == noErr) err = entries.fetch(entitiesDict.get());
    if (err == noErr) {
        CFIndex startCount = entries.count();
        CFIndex deletedCount = 0;
        for (CFIndex index = 0; index < startCount; index++) {
            if (!edit::IsEntity(entries.value(index))) continue;
            CFDictionaryRemoveValue(entitiesDict.get(), entries.key(index));
            deletedCount += 1;
        }
        CFIndex arrayCount = CFArrayGetCount(entityProtocols);
        // A remaining entry under a protocol's name is a stored entity that
        // is not a dictionary: damage. The name and the inactive marker are
        // the caller's to keep clear of.
        for (CFIndex index = 0; index < arrayCount && err == noErr; index++) {
            const void *protocol = CFArrayGetValueAtIndex(entityProtocols, index);
            if (CFDictionaryContainsKey(entitiesDict.get(), protocol) && !IsNonEntityKey(protocol)) {
                err = kCFQUnusableDataErr;
            }
        }
        for (CFIndex index = 0; index < arrayCount && err == noErr; index++) {
            CFDictionaryAddValue(entitiesDict.get(), CFArrayGetValueAtIndex(entityProtocols, index),
                                 CFArrayGetValueAtIndex(entityValues, index));
        }
        // The protocols must be distinct and clash with no remaining entry.
        if (err == noErr) {
            MoreAssert(CFDictionaryGetCount(entitiesDict.get()) == (startCount - deletedCount) + arrayCount);
            err = edit::WriteEntitiesDict(setID, serviceID, entitiesDict.get());
        }
    }
    MoreSCClose(&err, true);
    return err;
}

extern "C" OSStatus MoreSCNewEntity(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, CFDictionaryRef entity)
{
    MoreAssert(protocol != NULL);
    MoreAssert(entity != NULL);

    CFRef<CFMutableDictionaryRef> entitiesDict;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCCopyEntitiesDictMutable(setID, serviceID, entitiesDict.addressForFill());
    if (err == noErr && CFDictionaryContainsKey(entitiesDict.get(), protocol)) err = paramErr;
    if (err == noErr) {
        CFDictionaryAddValue(entitiesDict.get(), protocol, entity);
        err = edit::WriteEntitiesDict(setID, serviceID, entitiesDict.get());
    }
    MoreSCClose(&err, true);
    return err;
}

extern "C" OSStatus MoreSCDeleteEntity(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol)
{
    MoreAssert(protocol != NULL);

    CFRef<CFMutableDictionaryRef> entitiesDict;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCCopyEntitiesDictMutable(setID, serviceID, entitiesDict.addressForFill());
    if (err == noErr) {
        CFIndex startCount = CFDictionaryGetCount(entitiesDict.get());
        CFDictionaryRemoveValue(entitiesDict.get(), protocol);
        MoreAssert(CFDictionaryGetCount(entitiesDict.get()) == startCount - 1);
        err = edit::WriteEntitiesDict(setID, serviceID, entitiesDict.get());
    }
    MoreSCClose(&err, true);
    return err;
}

extern "C" OSStatus MoreSCIsServiceActive(CFStringRef setID, CFStringRef serviceID, Boolean *active)
{
    MoreAssert(serviceID != NULL);
    MoreAssert(active != NULL);

    CFRef<CFDictionaryRef> entitiesDict;
    OSStatus err = MoreSCCopyEntitiesDict(setID, serviceID, entitiesDict.addressForFill());
    if (err == noErr) *active = edit::IsActive(entitiesDict.get());
    return err;
}

extern "C" OSStatus MoreSCSetServiceActive(CFStringRef setID, CFStringRef serviceID, Boolean active)
{
    MoreAssert(serviceID != NULL);

    Boolean changed = false;
    CFRef<CFMutableDictionaryRef> entitiesDict;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCCopyEntitiesDictMutable(setID, serviceID, entitiesDict.addressForFill());
    if (err == noErr) err = SetDictionaryActive(entitiesDict.get(), active, &changed);
    if (err == noErr && changed) err = edit::WriteEntitiesDict(setID, serviceID, entitiesDict.get());
    MoreSCClose(&err, changed);
    return err;
}

extern "C" OSStatus MoreSCCopyUserVisibleNameOfService(CFStringRef setID, CFStringRef serviceID,
                                                       CFStringRef *userVisibleName)
{
    MoreAssert(serviceID != NULL);
    MoreAssert(userVisibleName != NULL);
    MoreAssert(*userVisibleName == NULL);

    CFRef<CFDictionaryRef> entitiesDict;
    CFTypeRef name = nullptr;
    OSStatus err = MoreSCCopyEntitiesDict(setID, serviceID, entitiesDict.addressForFill());
    if (err == noErr) {
        name = CFDictionaryGetValue(entitiesDict.get(), kSCPropUserDefinedName);
        err = CFQError(name);
    }
    if (err == noErr && !HasType(name, CFStringGetTypeID())) err = kCFQUnusableDataErr;
    if (err == noErr) *userVisibleName = (CFStringRef) CFQRetain(name);

    MoreAssert((err == noErr) == (*userVisibleName != NULL));
    return err;
}

extern "C" OSStatus MoreSCRenameService(CFStringRef setID, CFStringRef serviceID, CFStringRef newServiceUserVisibleName)
{
    MoreAssert(serviceID != NULL);
    MoreAssert(newServiceUserVisibleName != NULL);

    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = edit::WriteServiceName(setID, serviceID, newServiceUserVisibleName);
    MoreSCClose(&err, true);
    return err;
}

// ---- New identifiers and service copies ----

// A dictionary applier: raises *context (an SInt32) to the key's number when
// the key is all decimal digits and fits a signed 32-bit value.
static void LargestNumericKey(const void *key, const void *value, void *context)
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

namespace edit {

// Create: the path of a new empty dictionary under parentPath, numbered one
// above the largest numeric key there; null when none can be made.
static CFStringRef CreateChildPathByCounting(CFStringRef parentPath)
{
    CFDictionaryRef stored = SCPreferencesPathGetValue(gPrefsRef, parentPath);
    CFRef<CFMutableDictionaryRef> emptyParent;
    CFDictionaryRef parent = stored;
    if (stored == nullptr) {
        // SCError keeps the last failure of any call, so it is read only when this one failed.
        if (SCError() != kSCStatusNoKey) return nullptr;
        if (CFQDictionaryCreateMutable(emptyParent.addressForFill()) != noErr) return nullptr;
        parent = emptyParent.get();
    }
    if (!HasType(parent, CFDictionaryGetTypeID()) || CFDictionaryContainsKey(parent, kSCResvLink)) return nullptr;

    SInt32 largest = INT32_MIN;
    CFDictionaryApplyFunction(parent, LargestNumericKey, &largest);
    if (largest == INT32_MIN) largest = -1;
    if (largest == INT32_MAX) return nullptr;

    CFRef<CFStringRef> childPath(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@/%i"), parentPath, (int) (largest + 1)));
    CFRef<CFMutableDictionaryRef> emptyChild;
    if (!childPath || CFQDictionaryCreateMutable(emptyChild.addressForFill()) != noErr) return nullptr;
    if (!SCPreferencesPathSetValue(gPrefsRef, childPath.get(), emptyChild.get())) return nullptr;
    return childPath.release();
}

} // namespace edit

// Makes an empty dictionary under a new key of kSCPrefSets or
// kSCPrefNetworkServices and hands back (Copy) the new ID and its path.
OSStatus MakeNewSeAndCopyIDAndPath(CFStringRef parentKey, CFStringRef *newSeID, CFStringRef *newSePath)
{
    MoreAssert(parentKey != NULL);
    MoreAssert(newSeID != NULL);
    MoreAssert(*newSeID == NULL);
    MoreAssert(newSePath != NULL);
    MoreAssert(*newSePath == NULL);
    edit::AssertBracketOpen();

    CFRef<CFStringRef> parentPath;
    CFRef<CFStringRef> childPath;
    CFRef<CFStringRef> childID;
    OSStatus err = CreatePath(parentPath.addressForFill(), CFSTR("/%@"), parentKey);
    if (err == noErr) {
        // 10.2.x made unique children badly, so there they are numbered here.
        bool countChildren = (MoreSCGetSystemVersion() & ~0xFu) == 0x1020 || kForceUseOfWorkAround;
        childPath.reset(countChildren ? edit::CreateChildPathByCounting(parentPath.get())
                                      : SCPreferencesPathCreateUniqueChild(gPrefsRef, parentPath.get()));
        err = MoreSCError(childPath.get());
    }
    if (err == noErr && !HasType(childPath.get(), CFStringGetTypeID())) err = kCFQUnusableDataErr;
    if (err == noErr) err = CopySeIDFromSePath(childPath.get(), parentKey, childID.addressForFill());
    if (err == noErr) {
        *newSeID = childID.release();
        *newSePath = childPath.release();
    }

    MoreAssert((err == noErr) == ((*newSeID != NULL) && (*newSePath != NULL)));
    return err;
}

// Stores a deep copy of the service serviceID under a new ID (Copy), linked
// into no set.
static OSStatus DuplicateService(CFStringRef serviceID, CFStringRef *newServiceID)
{
    MoreAssert(serviceID != NULL);
    MoreAssert(newServiceID != NULL);
    MoreAssert(*newServiceID == NULL);
    MoreAssert(gPrefsOpenCount > 0 && gPrefsRef != NULL);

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
        err = MoreSCErrorBoolean(SCPreferencesPathSetValue(gPrefsRef, copyPath.get(), (CFDictionaryRef) copy.get()));
    }
    if (err == noErr) *newServiceID = copyID.release();

    MoreAssert((err == noErr) == (*newServiceID != NULL));
    return err;
}

// ---- Deleting ----

// Removes every stored service that no set links to.
OSStatus DeleteUnreferencedServices(void)
{
    MoreAssert(gPrefsOpenCount > 0 && gPrefsRef != NULL);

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
    CFPropertyListRef allServicesDict = nullptr;
    if (err == noErr) {
        allServicesDict = SCPreferencesGetValue(gPrefsRef, kSCPrefNetworkServices);
        // Preferences that hold no services at all have nothing to sweep; a
        // read that failed for any other reason fails the sweep.
        if (allServicesDict == nullptr && SCError() == kSCStatusNoKey) return noErr;
        err = MoreSCError(allServicesDict);
    }
    if (err == noErr && !HasType(allServicesDict, CFDictionaryGetTypeID())) err = kCFQUnusableDataErr;
    if (err == noErr) err = CFQArrayCreateWithDictionaryKeys((CFDictionaryRef) allServicesDict, serviceIDs.addressForFill());
    CFIndex serviceCount = err == noErr ? CFArrayGetCount(serviceIDs.get()) : 0;
    for (CFIndex index = 0; index < serviceCount && err == noErr; index++) {
        CFStringRef serviceID = (CFStringRef) CFArrayGetValueAtIndex(serviceIDs.get(), index);
        // A key that cannot be one path component cannot be addressed, so it stays.
        if (CFDictionaryContainsKey(referenced.get(), serviceID) || CheckID(serviceID) != noErr) continue;
        CFRef<CFStringRef> servicePath;
        err = CreateServicePathWithServiceID(serviceID, servicePath.addressForFill());
        if (err == noErr) err = MoreSCErrorBoolean(SCPreferencesPathRemoveValue(gPrefsRef, servicePath.get()));
    }
    return err;
}

namespace edit {

// Removes the set and sweeps; the result is the removal's status
// if it failed, else the sweep's.
OSStatus RemoveSetAndSweep(CFStringRef setID)
{
    AssertBracketOpen();
    CFRef<CFStringRef> setPath;
    OSStatus err = CreateSetPathWithSetID(setID, setPath.addressForFill());
    if (err == noErr) err = MoreSCErrorBoolean(SCPreferencesPathRemoveValue(gPrefsRef, setPath.get()));
    OSStatus sweepErr = DeleteUnreferencedServices();
    return err != noErr ? err : sweepErr;
}

} // namespace edit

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
        err = edit::CheckServiceListsAgree(newServicesDict.get(), newServiceOrder.get());
        if (err == noErr && serviceIndex == kCFNotFound) err = kCFQUnusableDataErr;
        if (err == noErr) {
            CFDictionaryRemoveValue(newServicesDict.get(), serviceID);
            CFArrayRemoveValueAtIndex(newServiceOrder.get(), serviceIndex);
            err = edit::WriteServicesDict(setID, newServicesDict.get(), newServiceOrder.get());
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
        err = edit::RemoveSetAndSweep(setID);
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
        err = MoreSCErrorBoolean(SCPreferencesPathSetValue(gPrefsRef, copySetPath.get(), (CFDictionaryRef) setCopy.get()));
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
    if (err == noErr) err = edit::WriteServicesDict(copySetID.get(), newServicesDict.get(), ipServiceOrder.get());
    if (err == noErr && newSetUserVisibleName != NULL) err = edit::WriteSetName(copySetID.get(), newSetUserVisibleName);
    // The copy was never current, so it goes without asking; its sweep takes the service copies.
    if (err != noErr && copySetID) (void) edit::RemoveSetAndSweep(copySetID.get());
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
        err = edit::WriteServiceName(setID, copyID.get(), newServiceUserVisibleName);
    }
    // Takes the copy again unless it was linked before the failure.
    if (err != noErr && opened) (void) DeleteUnreferencedServices();
    MoreSCClose(&err, true);
    if (err == noErr && newServiceID != NULL) *newServiceID = copyID.release();

    MoreAssert((newServiceID == NULL) || ((err == noErr) == (*newServiceID != NULL)));
    return err;
}

// ---- Test hook ----

extern "C" OSStatus MoreSCMakeNewChildForTesting(CFStringRef parentKey, CFStringRef *newSeID)
{
    CFRef<CFStringRef> newSePath;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MakeNewSeAndCopyIDAndPath(parentKey, newSeID, newSePath.addressForFill());
    MoreSCClose(&err, true);
    return err;
}
