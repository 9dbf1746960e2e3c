// Entities: one entity of a service or of the set's globals, and the whole
// entities dictionary of a service.
#include "MoreSCF.h"
#include "MoreCFQ.h"
#include "MoreSCFInternal.h"

using netprefs::CFRef;
using netprefs::AllocatedBlock;
using netprefs::DictionaryEntries;

namespace {

// The test looks at the value, not at its key. The inactive marker, stored as a number, fails it
// and so survives when entities are listed or replaced.
bool IsEntity(const void *value)
{
    return isDictionary(value);
}

// The keys of an entities dictionary that are never entities.
bool IsNonEntityKey(const void *key)
{
    // MoreSCSetEntities asks this when a protocol's name is still taken after the old entities are
    // gone: under either of these keys the leftover is no damage.
    return CFEqual(key, kSCPropUserDefinedName) || CFEqual(key, kSCResvInactive);
}

// Stores one entity at its own path and leaves the service's other entities alone. With a null
// serviceID the entity belongs to the globals of the set, so the set is checked first. The caller
// must hold a bracket open.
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

} // namespace

// Only the presence of the marker counts. Its value is not read, so a marker holding 0 also means
// inactive.
bool IsDictionaryActive(CFDictionaryRef dict)
{
    return !CFDictionaryContainsKey(dict, kSCResvInactive);
}

// Sets *changed (never clears it) when the dictionary had to change.
OSStatus SetDictionaryActive(CFMutableDictionaryRef dict, Boolean active, Boolean *changed)
{
    MoreAssert(dict != NULL);

    // active is compared with 0 because a Boolean is a byte: 2 counts as true here. A dictionary
    // already in the wanted state is left alone.
    if (IsDictionaryActive(dict) == (active != 0)) return noErr;
    OSStatus err = noErr;
    if (active) {
        CFDictionaryRemoveValue(dict, kSCResvInactive);
    } else {
        err = CFQDictionarySetNumber(dict, kSCResvInactive, 1);
    }
    if (err == noErr && changed != NULL) *changed = true;
    return err;
}

// Replaces a service's entire entities dictionary, so whatever is left out of entitiesDict is
// gone, the name and the inactive marker included. MoreSCSetEntities, MoreSCNewEntity and
// MoreSCDeleteEntity therefore edit a copy of the stored dictionary and pass that.
OSStatus WriteEntitiesDict(CFStringRef setID, CFStringRef serviceID, CFDictionaryRef entitiesDict)
{
    AssertBracketOpen();
    CFRef<CFStringRef> servicePath;
    OSStatus err = serviceID == NULL ? RequireSet(setID) : noErr;
    if (err == noErr) err = CopyResolvedServicePath(setID, serviceID, servicePath.addressForFill());
    if (err == noErr) err = MoreSCErrorBoolean(SCPreferencesPathSetValue(MoreSCGetSCPreferencesRef(), servicePath.get(), entitiesDict));
    return err;
}

// Finds the entity by its path and gives the caller a reference to release. A missing entity comes
// back as a failure status, not as a null with noErr.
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
    // dict is only lent, so a reference is taken while the bracket is still open; after the close
    // it might not stay valid.
    if (err == noErr) result = CFRef<CFDictionaryRef>::retain(dict);
    // Nothing was written, hence false. The writing calls below pass true or their changed flag.
    MoreSCClose(&err, false);
    if (err == noErr) *entity = result.release();

    MoreAssert((err == noErr) == (*entity != NULL));
    return err;
}

// The dictionary returned is the caller's own to edit. Edits do not reach the preferences until it
// is stored again, for example with MoreSCSetEntity.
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

// Replaces the whole entity: keys missing from the new dictionary are not kept from the old one.
// To change a single key, start from MoreSCCopyEntityMutable.
extern "C" OSStatus MoreSCSetEntity(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, CFDictionaryRef entity)
{
    MoreAssert(protocol != NULL);
    MoreAssert(entity != NULL);

    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = WriteEntity(setID, serviceID, protocol, entity);
    MoreSCClose(&err, true);
    return err;
}

extern "C" OSStatus MoreSCIsEntityActive(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, Boolean *active)
{
    MoreAssert(protocol != NULL);
    MoreAssert(active != NULL);

    CFRef<CFDictionaryRef> entity;
    OSStatus err = MoreSCOpen(false, false);
    // Brackets nest: this one encloses the one that MoreSCCopyEntity opens for itself.
    if (err == noErr) err = MoreSCCopyEntity(setID, serviceID, protocol, entity.addressForFill());
    MoreSCClose(&err, false);
    // entity holds its own reference and can still be read after the close. On failure *active is
    // not written.
    if (err == noErr) *active = IsDictionaryActive(entity.get());
    return err;
}

extern "C" OSStatus MoreSCSetEntityActive(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, Boolean active)
{
    MoreAssert(protocol != NULL);

    // Decides both whether the entity is written back and what the close is told. Asking for the
    // state the entity already has thus writes nothing.
    Boolean changed = false;
    CFRef<CFMutableDictionaryRef> entity;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCCopyEntityMutable(setID, serviceID, protocol, entity.addressForFill());
    if (err == noErr) err = SetDictionaryActive(entity.get(), active, &changed);
    if (err == noErr && changed) err = WriteEntity(setID, serviceID, protocol, entity.get());
    MoreSCClose(&err, changed);
    return err;
}

// The result can hold more than entities, such as the service's name and inactive marker.
// MoreSCCopyEntities gives the entities alone.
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

// The starting point for the edits below, which copy, change and then store through
// WriteEntitiesDict. They do all three within one bracket of their own, which encloses the one
// used for this copy.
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
            // the store's own keys (__INACTIVE__) are no entities, whatever they hold
            if (!IsEntity(entries.value(index)) || netprefs::isStoreKeyNameString(entries.key(index))) continue;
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
            if (!IsEntity(entries.value(index)) || netprefs::isStoreKeyNameString(entries.key(index))) continue;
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

// Adds an entity that must not exist yet; MoreSCSetEntity is the call that replaces one. A
// protocol already present gives paramErr, whatever its value is, and nothing is written.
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

// The entity must be present: CFDictionaryRemoveValue ignores a missing key, while the assertion
// on the count expects exactly one entry fewer.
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
