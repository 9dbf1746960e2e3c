// Recipes built from the library's operations.
#include "MoreSCFHelpers.h"
#include "MoreCFQ.h"
#include "MoreSCF.h"
#include "MoreSCFInternal.h"
#include "MoreSCFHelpersPrivate.h"
#include "MoreSCFPortScanner.h"

#include <CoreServices/CoreServices.h>
#include <SystemConfiguration/SystemConfiguration.h>

using netprefs::CFRef;
using netprefs::AllocatedBlock;
using netprefs::DictionaryEntries;

namespace {

// The status of an IPv4 setup entity that names no configuration method.
const OSStatus kNoConfigMethodErr = -2;

// The dynamic store is written by other processes: anything of the wrong
// shape there is refused with a status, never trusted.
OSStatus AppendIfDHCP(SCDynamicStoreRef store, CFTypeRef key, CFMutableArrayRef result)
{
    static const CFStringRef kPrefix = CFSTR("Setup:/Network/Service/");
    static const CFStringRef kSuffix = CFSTR("/IPv4");
    enum {
        kKeyComponentCount = 5,
        kServiceIDComponent = 3
    };

    OSStatus err = CFQError(key);
    if (err == noErr && !(isString(key) && CFStringHasPrefix((CFStringRef) key, kPrefix) &&
                          CFStringHasSuffix((CFStringRef) key, kSuffix))) {
        err = kCFQUnusableDataErr;
    }
    CFRef<CFPropertyListRef> value;
    if (err == noErr) {
        value.reset(SCDynamicStoreCopyValue(store, (CFStringRef) key));
        err = MoreSCError(value.get());
    }
    if (err == noErr && !isDictionary(value.get())) err = kCFQUnusableDataErr;
    CFTypeRef method = nullptr;
    if (err == noErr) {
        method = CFDictionaryGetValue((CFDictionaryRef) value.get(), kSCPropNetIPv4ConfigMethod);
        if (method == nullptr) err = kNoConfigMethodErr;
    }
    if (err == noErr && !isString(method)) err = kCFQUnusableDataErr;
    if (err != noErr || !CFEqual(method, kSCValNetIPv4ConfigMethodDHCP)) return err;

    CFRef<CFArrayRef> components(CFStringCreateArrayBySeparatingStrings(nullptr, (CFStringRef) key, CFSTR("/")));
    err = CFQError(components.get());
    if (err == noErr && CFArrayGetCount(components.get()) != kKeyComponentCount) err = kCFQUnusableDataErr;
    CFTypeRef serviceID = err == noErr ? CFArrayGetValueAtIndex(components.get(), kServiceIDComponent) : nullptr;
    if (err == noErr && !netprefs::isPathComponentString(serviceID)) err = kCFQUnusableDataErr;
    if (err == noErr) CFArrayAppendValue(result, serviceID);
    return err;
}

// The modem's ports other than its PPP one, switched off by the recipes.
const CFStringRef kModemSidePorts[] = {CFSTR("ZALTORMobile-Diag"), CFSTR("ZALTORMobile-Pcui")};

// Builds the entity of protocol from digest (null: a digest of all zeros) and
// adds it to settings under protocol; an entry already there stays.
OSStatus SetupEntity(CFMutableDictionaryRef settings, CFStringRef protocol, const void *digest)
{
    MoreAssert(settings != NULL);
    MoreAssert(protocol != NULL);

    // Large enough, and aligned, for every digest record the builder takes.
    union {
        MoreSCInterfaceDigest interface;
        MoreSCProxiesDigest proxies;
        MoreSCAppleTalkDigest appleTalk;
        MoreSCDNSDigest dns;
        MoreSCIPv4Digest ipv4;
        MoreSCPPPDigest ppp;
        MoreSCModemDigest modem;
        MoreSCAirPortDigest airPort;
        MoreSCEthernetDigest ethernet;
    } zeroDigest;
    // Clears the whole union, so whichever record the builder reads through the pointer is all
    // zeros.
    BlockZero(&zeroDigest, sizeof zeroDigest);

    CFRef<CFDictionaryRef> entity;
    OSStatus err = MoreSCCreateEntity(protocol, digest != nullptr ? digest : &zeroDigest, entity.addressForFill());
    if (err == noErr) CFDictionaryAddValue(settings, protocol, entity.get());
    return err;
}

// Applies the settings to one service that runs on the recipe's port.
OSStatus ConfigureService(CFStringRef setID, CFStringRef serviceID, const DictionaryEntries<AllocatedBlock> &settings)
{
    (void) MoreSCSetServiceActive(setID, serviceID, true);
    // err starts afresh: whether the service could be switched on has no bearing on its settings.
    OSStatus err = noErr;
    // The first failure ends the loop; entities already set are not taken back here.
    for (CFIndex index = 0; index < settings.count() && err == noErr; index++) {
        CFStringRef protocol = (CFStringRef) settings.key(index);
        CFTypeRef entity = settings.value(index);
        if (!isDictionary(entity)) {
            err = paramErr;
        } else if (CFEqual(protocol, kSCEntNetInterface)) {
            // The stored Interface entity says which device the service runs on, so the given keys
            // are merged into it and the rest survive. Other entities are replaced whole.
            CFRef<CFMutableDictionaryRef> interface;
            err = MoreSCCopyEntityMutable(setID, serviceID, kSCEntNetInterface, interface.addressForFill());
            if (err == noErr) err = CFQDictionaryMerge(interface.get(), (CFDictionaryRef) entity);
            if (err == noErr) err = MoreSCSetEntity(setID, serviceID, kSCEntNetInterface, interface.get());
        } else {
            err = MoreSCSetEntity(setID, serviceID, protocol, (CFDictionaryRef) entity);
        }
    }
    return err;
}

} // namespace

// ==== AppleTalk and DHCP ====

extern "C" OSStatus MoreSCIsAppleTalkActive(CFStringRef setID, Boolean *active)
{
    MoreAssert(active != NULL);

    // Becomes true at the first service that is active itself and has an active AppleTalk entity,
    // and the loop ends there. With no services the answer is false.
    Boolean found = false;
    CFRef<CFArrayRef> serviceIDs;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCCopyServiceIDs(setID, serviceIDs.addressForFill(), NULL);
    CFIndex count = err == noErr ? CFArrayGetCount(serviceIDs.get()) : 0;
    for (CFIndex index = 0; index < count && err == noErr && !found; index++) {
        CFStringRef serviceID = (CFStringRef) CFArrayGetValueAtIndex(serviceIDs.get(), index);
        Boolean serviceActive = false;
        // A failure to read the service's own state does end the search, unlike one on its
        // AppleTalk entity.
        err = MoreSCIsServiceActive(setID, serviceID, &serviceActive);
        Boolean appleTalkActive = false;
        // A service without an AppleTalk entity is no failure of ours.
        if (err == noErr && serviceActive &&
            MoreSCIsEntityActive(setID, serviceID, kSCEntNetAppleTalk, &appleTalkActive) == noErr) {
            found = appleTalkActive;
        }
    }
    MoreSCClose(&err, false);
    if (err == noErr) *active = found;
    return err;
}

// Brings the AppleTalk entity of each service in the set to the wanted state, whether or not the
// service itself is active. Services whose AppleTalk entity cannot be read are passed over.
extern "C" OSStatus MoreSCSetAppleTalkActive(CFStringRef setID, Boolean active)
{
    Boolean changed = false;
    CFRef<CFArrayRef> serviceIDs;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCCopyServiceIDs(setID, serviceIDs.addressForFill(), NULL);
    CFIndex count = err == noErr ? CFArrayGetCount(serviceIDs.get()) : 0;
    for (CFIndex index = 0; index < count && err == noErr; index++) {
        CFStringRef serviceID = (CFStringRef) CFArrayGetValueAtIndex(serviceIDs.get(), index);
        Boolean current = false;
        if (MoreSCIsEntityActive(setID, serviceID, kSCEntNetAppleTalk, &current) != noErr) continue;
        // Both sides are reduced to true or false, since two Booleans can differ as bytes and mean
        // the same. Take three services, one without AppleTalk, one with it off and one with it
        // on: switching off writes the last one only.
        if ((current != 0) == (active != 0)) continue;
        err = MoreSCSetEntityActive(setID, serviceID, kSCEntNetAppleTalk, active);
        if (err == noErr) changed = true;
    }
    // changed is set after a successful write, so a call that finds nothing to do closes as a read
    // would.
    MoreSCClose(&err, changed);
    return err;
}

// Reads the dynamic store, not the preferences, so it opens no bracket. One key that fails in
// AppendIfDHCP fails the whole call; an empty key list gives an empty array.
extern "C" OSStatus MoreSCCreateActiveDHCPServicesArray(CFArrayRef *activeDHCP)
{
    MoreAssert(activeDHCP != NULL);
    MoreAssert(*activeDHCP == NULL);

    // The store session needs a name, so a fixed one stands in when no client is set.
    CFStringRef client = MoreSCGetClient();
    CFRef<SCDynamicStoreRef> store(
        SCDynamicStoreCreate(nullptr, client != nullptr ? client : CFSTR("MoreSCF"), nullptr, nullptr));
    OSStatus err = MoreSCError(store.get());
    CFRef<CFStringRef> pattern;
    if (err == noErr) {
        // The service part of this key is a pattern that matches any ID, so the list covers the
        // IPv4 setup entities of all services in the store.
        pattern.reset(SCDynamicStoreKeyCreateNetworkServiceEntity(nullptr, kSCDynamicStoreDomainSetup,
                                                                  kSCCompAnyRegex, kSCEntNetIPv4));
        err = MoreSCError(pattern.get());
    }
    CFRef<CFArrayRef> keys;
    if (err == noErr) {
        keys.reset(SCDynamicStoreCopyKeyList(store.get(), pattern.get()));
        err = MoreSCError(keys.get());
    }
    CFRef<CFMutableArrayRef> result;
    if (err == noErr) {
        // AppendIfDHCP adds at most one ID for each key, so the key count is room enough.
        result.reset(CFArrayCreateMutable(nullptr, CFArrayGetCount(keys.get()), &kCFTypeArrayCallBacks));
        err = CFQError(result.get());
    }
    CFIndex count = err == noErr ? CFArrayGetCount(keys.get()) : 0;
    for (CFIndex index = 0; index < count && err == noErr; index++) {
        err = AppendIfDHCP(store.get(), CFArrayGetValueAtIndex(keys.get(), index), result.get());
    }
    if (err == noErr) *activeDHCP = result.release();

    MoreAssert((err == noErr) == (*activeDHCP != NULL));
    return err;
}

// Makes no release call of its own: it marks the IPv4 entity inactive, then active again, and
// leaves the rest to the system. If the first change fails, the second is not tried.
extern "C" OSStatus MoreSCDHCPRelease(CFStringRef serviceID)
{
    MoreAssert(serviceID != NULL);

    // Two brackets, so that outside any other each change is committed and
    // applied by itself: the off state must reach the system before the on.
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCSetEntityActive(NULL, serviceID, kSCEntNetIPv4, false);
    MoreSCClose(&err, true);
    if (err != noErr) return err;

    err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCSetEntityActive(NULL, serviceID, kSCEntNetIPv4, true);
    MoreSCClose(&err, true);
    return err;
}

// ==== Finding sets and the default port ====

extern "C" OSStatus MoreSCFindSetByUserVisibleNameAndCopyID(CFStringRef userVisibleName, CFStringRef *setID)
{
    MoreAssert(userVisibleName != NULL);
    MoreAssert(setID != NULL);
    MoreAssert(*setID == NULL);

    // No match is not an error: the status is noErr and *setID stays null, so the caller must test
    // both. Of several sets with the same name the first one listed wins, and the comparison is
    // exact, letter case included.
    CFRef<CFArrayRef> setIDs;
    CFRef<CFStringRef> match;
    OSStatus err = MoreSCCopySetIDs(setIDs.addressForFill(), NULL);
    CFIndex count = err == noErr ? CFArrayGetCount(setIDs.get()) : 0;
    for (CFIndex index = 0; index < count && err == noErr && !match; index++) {
        CFStringRef candidate = (CFStringRef) CFArrayGetValueAtIndex(setIDs.get(), index);
        CFRef<CFStringRef> name;
        err = MoreSCCopyUserVisibleNameOfSet(candidate, name.addressForFill());
        // candidate belongs to setIDs, which is released on return, so the match takes a reference
        // of its own.
        if (err == noErr && CFEqual(name.get(), userVisibleName)) match = CFRef<CFStringRef>::retain(candidate);
    }
    if (err == noErr) *setID = match.release();
    return err;
}

// Takes the first port listed by MoreSCCreatePortArray that has the given hardware. Having no such
// port means noErr with *bsdName still null, which MoreSCMakeNewPPPoESet turns into paramErr.
extern "C" OSStatus MoreSCFCopyDefaultPortBSDName(CFStringRef hardware, CFStringRef *bsdName)
{
    MoreAssert(bsdName != NULL);
    MoreAssert(*bsdName == NULL);

    CFRef<CFArrayRef> ports;
    CFRef<CFStringRef> match;
    OSStatus err = MoreSCCreatePortArray(ports.addressForFill());
    CFIndex count = err == noErr ? CFArrayGetCount(ports.get()) : 0;
    for (CFIndex index = 0; index < count && !match; index++) {
        CFDictionaryRef port = (CFDictionaryRef) CFArrayGetValueAtIndex(ports.get(), index);
        if (CFEqual(CFDictionaryGetValue(port, kSCPropNetInterfaceHardware), hardware)) {
            // The name is lent by the port's dictionary, and ports is released on return, so a
            // reference is taken.
            match = CFRef<CFStringRef>::retain((CFStringRef) CFDictionaryGetValue(port, kSCPropNetInterfaceDeviceName));
        }
    }
    if (err == noErr) *bsdName = match.release();
    return err;
}

// ==== Single-service sets ====

namespace {

// MoreSCMakeNewSingleServiceSet on the set setID, or with null on the current one.
OSStatus ConfigureSingleService(CFStringRef givenSetID, CFStringRef bsdName, CFDictionaryRef serviceSettings,
                                CFStringRef *newSetID)
{
    DictionaryEntries<AllocatedBlock> settings;
    CFRef<CFStringRef> setID = CFRef<CFStringRef>::retain(givenSetID);
    CFRef<CFArrayRef> serviceIDs;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = settings.fetch(serviceSettings);
    if (err == noErr && !setID) err = MoreSCCopyCurrentSet(setID.addressForFill());
    if (err == noErr) err = MoreSCCopyServiceIDs(setID.get(), serviceIDs.addressForFill(), NULL);
    CFIndex count = err == noErr ? CFArrayGetCount(serviceIDs.get()) : 0;
    for (CFIndex index = 0; index < count && err == noErr; index++) {
        CFStringRef serviceID = (CFStringRef) CFArrayGetValueAtIndex(serviceIDs.get(), index);
        CFRef<CFStringRef> deviceName;
        err = MoreSCCopyBSDNameOfService(setID.get(), serviceID, deviceName.addressForFill());
        if (err != noErr) break;
        if (CFEqual(deviceName.get(), bsdName)) {
            err = ConfigureService(setID.get(), serviceID, settings);
        } else {
            for (CFStringRef sidePort : kModemSidePorts) {
                if (CFEqual(deviceName.get(), sidePort)) (void) MoreSCSetServiceActive(setID.get(), serviceID, false);
            }
        }
    }
    MoreSCClose(&err, true);
    if (err == noErr && newSetID != NULL) *newSetID = setID.release();
    return err;
}

OSStatus MakeDialup(CFStringRef setID, CFStringRef bsdName, const MoreSCModemDigest *modemSettings,
                    const MoreSCPPPDigest *pppSettings, const MoreSCIPv4Digest *ipv4Settings,
                    const MoreSCDNSDigest *dnsSettings, CFStringRef *newSetID)
{
    MoreAssert(pppSettings != NULL);
    MoreAssert(pppSettings->active);

    if (bsdName == NULL) return paramErr;

    CFRef<CFMutableDictionaryRef> settings;
    OSStatus err = CFQDictionaryCreateMutable(settings.addressForFill());
    if (err == noErr) err = SetupEntity(settings.get(), kSCEntNetPPP, pppSettings);
    if (err == noErr && modemSettings != NULL) err = SetupEntity(settings.get(), kSCEntNetModem, modemSettings);
    if (err == noErr && ipv4Settings != NULL) err = SetupEntity(settings.get(), kSCEntNetIPv4, ipv4Settings);
    if (err == noErr && dnsSettings != NULL) err = SetupEntity(settings.get(), kSCEntNetDNS, dnsSettings);
    if (err == noErr) err = ConfigureSingleService(setID, bsdName, settings.get(), newSetID);
    return err;
}

OSStatus MakePPPoE(CFStringRef setID, CFStringRef bsdName, const MoreSCPPPDigest *pppSettings,
                   const MoreSCIPv4Digest *ipv4Settings, const MoreSCDNSDigest *dnsSettings, CFStringRef *newSetID)
{
    MoreAssert(pppSettings != NULL);
    MoreAssert(pppSettings->active);

    CFRef<CFStringRef> port = CFRef<CFStringRef>::retain(bsdName);
    OSStatus err = noErr;
    if (!port) {
        err = MoreSCFCopyDefaultPortBSDName(kSCEntNetEthernet, port.addressForFill());
        // a machine without an Ethernet port has nothing to configure
        if (err == noErr && !port) err = paramErr;
    }

    MoreSCIPv4Digest overPPP;
    BlockZero(&overPPP, sizeof overPPP);
    overPPP.configMethod = kSCValNetIPv4ConfigMethodPPP;

    CFRef<CFMutableDictionaryRef> settings;
    if (err == noErr) err = CFQDictionaryCreateMutable(settings.addressForFill());
    if (err == noErr) err = SetupEntity(settings.get(), kSCEntNetPPP, pppSettings);
    if (err == noErr) err = SetupEntity(settings.get(), kSCEntNetIPv4, ipv4Settings != NULL ? ipv4Settings : &overPPP);
    if (err == noErr && dnsSettings != NULL) err = SetupEntity(settings.get(), kSCEntNetDNS, dnsSettings);
    if (err == noErr) {
        // merged into the Ethernet service's Interface entity, which keeps its device, hardware and name
        const void *keys[] = {kSCPropNetInterfaceType, kSCPropNetInterfaceSubType};
        const void *values[] = {kSCValNetInterfaceTypePPP, kSCValNetInterfaceSubTypePPPoE};
        CFRef<CFDictionaryRef> interface(
            CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        err = CFQError(interface.get());
        if (err == noErr) CFDictionaryAddValue(settings.get(), kSCEntNetInterface, interface.get());
    }
    if (err == noErr) err = ConfigureSingleService(setID, port.get(), settings.get(), newSetID);
    return err;
}

} // namespace

extern "C" OSStatus MoreSCMakeNewSingleServiceSet(CFStringRef bsdName, CFStringRef userVisibleName,
                                                  CFDictionaryRef serviceSettings, CFStringRef *newSetID)
{
    MoreAssert(bsdName != NULL);
    MoreAssert(userVisibleName != NULL);
    MoreAssert(serviceSettings != NULL);
    MoreAssert((newSetID == NULL) || (*newSetID == NULL));

    OSStatus err = ConfigureSingleService(NULL, bsdName, serviceSettings, newSetID);

    MoreAssert((err == noErr) == ((newSetID == NULL) || (*newSetID != NULL)));
    return err;
}

extern "C" OSStatus MoreSCMakeDialupInSet(CFStringRef setID, CFStringRef bsdName, const MoreSCModemDigest *modemSettings,
                                          const MoreSCPPPDigest *pppSettings, const MoreSCIPv4Digest *ipv4Settings,
                                          const MoreSCDNSDigest *dnsSettings)
{
    MoreAssert(setID != NULL);
    return MakeDialup(setID, bsdName, modemSettings, pppSettings, ipv4Settings, dnsSettings, NULL);
}

extern "C" OSStatus MoreSCMakePPPoEInSet(CFStringRef setID, CFStringRef bsdName, const MoreSCPPPDigest *pppSettings,
                                         const MoreSCIPv4Digest *ipv4Settings, const MoreSCDNSDigest *dnsSettings)
{
    MoreAssert(setID != NULL);
    return MakePPPoE(setID, bsdName, pppSettings, ipv4Settings, dnsSettings, NULL);
}

extern "C" OSStatus MoreSCMakeNewDialupSet(CFStringRef bsdName, CFStringRef userVisibleName,
                                           const MoreSCModemDigest *modemSettings, const MoreSCPPPDigest *pppSettings,
                                           const MoreSCIPv4Digest *ipv4Settings, const MoreSCDNSDigest *dnsSettings,
                                           CFStringRef *newSetID)
{
    MoreAssert(userVisibleName != NULL);
    MoreAssert((newSetID == NULL) || (*newSetID == NULL));

    OSStatus err = MakeDialup(NULL, bsdName, modemSettings, pppSettings, ipv4Settings, dnsSettings, newSetID);

    MoreAssert((err == noErr) == ((newSetID == NULL) || (*newSetID != NULL)));
    return err;
}

extern "C" OSStatus MoreSCMakeNewPPPoESet(CFStringRef bsdName, CFStringRef userVisibleName,
                                          const MoreSCPPPDigest *pppSettings, const MoreSCIPv4Digest *ipv4Settings,
                                          const MoreSCDNSDigest *dnsSettings, CFStringRef *newSetID)
{
    MoreAssert(userVisibleName != NULL);
    MoreAssert((newSetID == NULL) || (*newSetID == NULL));

    OSStatus err = MakePPPoE(NULL, bsdName, pppSettings, ipv4Settings, dnsSettings, newSetID);

    MoreAssert((err == noErr) == ((newSetID == NULL) || (*newSetID != NULL)));
    return err;
}
