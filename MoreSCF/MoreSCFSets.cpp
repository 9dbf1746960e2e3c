// Sets, service lists and entities.
//
// Writing operations are a bracket around a worker that writes without a
// bracket of its own. Operations built from others call the workers, so that
// only the outermost operation marks a change, and only when it succeeds: a
// failed duplicate that undid its work leaves nothing for a commit.
#include "MoreSCF.h"
#include "MoreCFQ.h"
#include "MoreSCFInternal.h"

using netprefs::CFRef;
using netprefs::AllocatedBlock;
using netprefs::DictionaryEntries;

namespace {

// The set must exist before anything is written below it: the store would
// otherwise make the missing dictionaries, and with them a set that has no name.
OSStatus RequireSet(CFStringRef setID)
{
    CFRef<CFStringRef> setPath;
    CFDictionaryRef setDict = nullptr;
    OSStatus err = CopySetPath(setID, setPath.addressForFill());
    if (err == noErr) err = GetDictionaryAtPath(setPath.get(), &setDict);
    return err;
}

bool IsEntity(const void *value)
{
    return isDictionary(value);
}

bool IsActive(CFDictionaryRef dict)
{
    return !CFDictionaryContainsKey(dict, kSCResvInactive);
}

// Sets *changed (never clears it) when the dictionary had to change.
OSStatus SetDictionaryActive(CFMutableDictionaryRef dict, Boolean active, Boolean *changed)
{
    MoreAssert(dict != NULL);

    if (IsActive(dict) == (active != 0)) return noErr;
    OSStatus err = noErr;
    if (active) {
        CFDictionaryRemoveValue(dict, kSCResvInactive);
    } else {
        err = CFQDictionarySetNumber(dict, kSCResvInactive, 1);
    }
    if (err == noErr && changed != NULL) *changed = true;
    return err;
}

OSStatus WriteEntity(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, CFDictionaryRef entity)
{
    AssertBracketOpen();
    CFRef<CFStringRef> entityPath;
    // The protocol is a path component too.
    OSStatus err = CheckID(protocol);
    if (err == noErr && serviceID == NULL) err = RequireSet(setID);
    if (err == noErr) err = CopyEntityPath(setID, serviceID, protocol, entityPath.addressForFill());
    if (err == noErr) err = MoreSCErrorBoolean(SCPreferencesPathSetValue(MoreSCGetSCPreferencesRef(), entityPath.get(), entity));
    return err;
}

OSStatus WriteEntitiesDict(CFStringRef setID, CFStringRef serviceID, CFDictionaryRef entitiesDict)
{
    AssertBracketOpen();
    CFRef<CFStringRef> servicePath;
    OSStatus err = serviceID == NULL ? RequireSet(setID) : noErr;
    if (err == noErr) err = CopyResolvedServicePath(setID, serviceID, servicePath.addressForFill());
    if (err == noErr) err = MoreSCErrorBoolean(SCPreferencesPathSetValue(MoreSCGetSCPreferencesRef(), servicePath.get(), entitiesDict));
    return err;
}

// The keys of an entities dictionary that are never entities.
bool IsNonEntityKey(const void *key)
{
    return CFEqual(key, kSCPropUserDefinedName) || CFEqual(key, kSCResvInactive);
}

} // namespace

// The order must name each service of the services dictionary exactly once.
OSStatus CheckServiceListsAgree(CFDictionaryRef servicesDict, CFArrayRef serviceOrder)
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

// Adds a link to the service under its own ID; an entry already there stays.
OSStatus AddServiceLinkToDict(CFStringRef serviceID, CFMutableDictionaryRef servicesDict)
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

OSStatus WriteServicesDict(CFStringRef setID, CFDictionaryRef servicesDict, CFArrayRef serviceOrder)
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
        if (err == noErr) err = MoreSCErrorBoolean(SCPreferencesPathSetValue(MoreSCGetSCPreferencesRef(), setServicesPath.get(), servicesDict));
    }
    if (err == noErr && serviceOrder != NULL) {
        err = PreferencesPathSetProperty(serviceOrderPath.get(), kSCPropNetServiceOrder, serviceOrder);
    }
    return err;
}

OSStatus WriteSetName(CFStringRef setID, CFStringRef newSetUserVisibleName)
{
    AssertBracketOpen();
    CFRef<CFStringRef> setPath;
    OSStatus err = CopySetPath(setID, setPath.addressForFill());
    if (err == noErr) err = PreferencesPathSetProperty(setPath.get(), kSCPropUserDefinedName, newSetUserVisibleName);
    return err;
}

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
    if (err == noErr) err = CheckServiceListsAgree(servicesDict.get(), serviceOrder.get());
    // A local ID may differ from the ID of the service it links, so a new
    // service's ID can already be taken in the set; the lists agree, so the
    // dictionary alone tells.
    if (err == noErr && CFDictionaryContainsKey(servicesDict.get(), serviceID)) err = paramErr;
    if (err == noErr) err = AddServiceLinkToDict(serviceID, servicesDict.get());
    if (err == noErr) {
        CFArrayAppendValue(serviceOrder.get(), serviceID);
        err = WriteServicesDict(setID, servicesDict.get(), serviceOrder.get());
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
        CFDictionaryRef value = nullptr;
        err = GetStoredValue(SCPreferencesGetValue(MoreSCGetSCPreferencesRef(), kSCPrefSets), &value);
        if (err == noErr) result = CFRef<CFDictionaryRef>::retain(value);
    }
    MoreSCClose(&err, false);
    if (err == noErr) *setsDict = result.release();

    MoreAssert((err == noErr) == (*setsDict != NULL));
    return err;
}

extern "C" OSStatus MoreSCSetSetsDict(CFDictionaryRef setsDict)
{
    MoreAssert(setsDict != NULL);

    OSStatus err = isDictionary(setsDict) ? noErr : paramErr;
    if (err != noErr) return err;
    err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCErrorBoolean(SCPreferencesSetValue(MoreSCGetSCPreferencesRef(), kSCPrefSets, setsDict));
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
        CFStringRef currentSet = nullptr;
        err = GetStoredValue(SCPreferencesGetValue(MoreSCGetSCPreferencesRef(), kSCPrefCurrentSet), &currentSet);
        if (err == noErr) err = CopySeIDFromSePath(currentSet, kSCPrefSets, result.addressForFill());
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
    if (err == noErr) err = MoreSCErrorBoolean(SCPreferencesSetValue(MoreSCGetSCPreferencesRef(), kSCPrefCurrentSet, setPath.get()));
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
    if (err == noErr) err = WriteSetName(setID, newSetUserVisibleName);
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
    CFStringRef name = nullptr;
    CFRef<CFStringRef> result;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = CopySetPath(setID, setPath.addressForFill());
    if (err == noErr) err = GetDictionaryAtPath(setPath.get(), &setDict);
    if (err == noErr) err = GetDictionaryValue(setDict, kSCPropUserDefinedName, &name);
    if (err == noErr) result = CFRef<CFStringRef>::retain(name);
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
    if (err == noErr) err = WriteServicesDict(setID, servicesDict, serviceOrder);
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
    if (err == noErr && servicesDict != NULL) err = CreateMutableCopy(services.get(), servicesCopy.addressForFill());
    if (err == noErr && serviceOrder != NULL) err = CreateMutableCopy(order.get(), orderCopy.addressForFill());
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
    if (err == noErr) err = WriteEntity(setID, serviceID, protocol, entity);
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
    if (err == noErr) err = CreateMutableCopy(stored.get(), result.addressForFill());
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
    if (err == noErr && changed) err = WriteEntity(setID, serviceID, protocol, entity.get());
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
    if (err == noErr) *active = IsActive(entity.get());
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
    if (err == noErr) err = CreateMutableCopy(stored.get(), result.addressForFill());
    if (err == noErr) *entitiesDict = result.release();

    MoreAssert((err == noErr) == (*entitiesDict != NULL));
    return err;
}

extern "C" OSStatus MoreSCSetEntitiesDict(CFStringRef setID, CFStringRef serviceID, CFDictionaryRef entitiesDict)
{
    MoreAssert(entitiesDict != NULL);

    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = WriteEntitiesDict(setID, serviceID, entitiesDict);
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
    DictionaryEntries<AllocatedBlock> entries;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCCopyEntitiesDict(setID, serviceID, entitiesDict.addressForFill());
    if (err == noErr && entityProtocols != NULL) err = CFQArrayCreateMutable(protocols.addressForFill());
    if (err == noErr && entityValues != NULL) err = CFQArrayCreateMutable(values.addressForFill());
    if (err == noErr) err = entries.fetch(entitiesDict.get());
    if (err == noErr) {
        for (CFIndex index = 0; index < entries.count(); index++) {
            if (!IsEntity(entries.value(index))) continue;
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

extern "C" OSStatus MoreSCSetEntities(CFStringRef setID, CFStringRef serviceID, CFArrayRef entityProtocols,
                                      CFArrayRef entityValues)
{
    MoreAssert(entityProtocols != NULL);
    MoreAssert(entityValues != NULL);
    MoreAssert(CFArrayGetCount(entityProtocols) == CFArrayGetCount(entityValues));

    CFRef<CFMutableDictionaryRef> entitiesDict;
    DictionaryEntries<AllocatedBlock> entries;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCCopyEntitiesDictMutable(setID, serviceID, entitiesDict.addressForFill());
    if (err == noErr) err = entries.fetch(entitiesDict.get());
    if (err == noErr) {
        CFIndex startCount = entries.count();
        CFIndex deletedCount = 0;
        for (CFIndex index = 0; index < startCount; index++) {
            if (!IsEntity(entries.value(index))) continue;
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
            err = WriteEntitiesDict(setID, serviceID, entitiesDict.get());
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
        err = WriteEntitiesDict(setID, serviceID, entitiesDict.get());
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
        err = WriteEntitiesDict(setID, serviceID, entitiesDict.get());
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
    if (err == noErr) *active = IsActive(entitiesDict.get());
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
    if (err == noErr && changed) err = WriteEntitiesDict(setID, serviceID, entitiesDict.get());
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
    CFStringRef name = nullptr;
    OSStatus err = MoreSCCopyEntitiesDict(setID, serviceID, entitiesDict.addressForFill());
    if (err == noErr) err = GetDictionaryValue(entitiesDict.get(), kSCPropUserDefinedName, &name);
    if (err == noErr) *userVisibleName = (CFStringRef) CFQRetain(name);

    MoreAssert((err == noErr) == (*userVisibleName != NULL));
    return err;
}

extern "C" OSStatus MoreSCRenameService(CFStringRef setID, CFStringRef serviceID, CFStringRef newServiceUserVisibleName)
{
    MoreAssert(serviceID != NULL);
    MoreAssert(newServiceUserVisibleName != NULL);

    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = WriteServiceName(setID, serviceID, newServiceUserVisibleName);
    MoreSCClose(&err, true);
    return err;
}
