// Making a new service from a port, and a new set with one service per port.
#include "MoreSCF.h"
#include "MoreCFQ.h"
#include "MoreSCFCCLScanner.h"
#include "MoreSCFDigest.h"
#include "MoreSCFInternal.h"
#include "MoreSCFPortScanner.h"

#include <CoreServices/CoreServices.h>

using netprefs::CFRef;

namespace {

// Builds services from port dictionaries, and whole sets by making a service for each port it
// takes from the scanner. A new service goes from a port dictionary, read once into a struct of
// borrowed references, to a stored and linked service, which then gets its name and its entities
// one by one. A new set gets its empty skeleton and global entities first, then its services
// through the same public call, inside the bracket already open, and its name last. Each level
// undoes its own work on failure and puts the change mark back, so a failed call adds nothing to
// commit.
const CFStringRef kHardwareVariantKey = CFSTR("HardwareVariant");

// The null test has to come first, because CFGetTypeID may not be given null; a key missing from a
// port dictionary thus simply counts as no string.
bool IsString(CFTypeRef value)
{
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID();
}

// The value must not be null, since CFEqual does not accept it. ReadPort keeps to this by
// asserting hardware and type as strings first and by testing subType for null before asking.
bool IsOneOf(CFTypeRef value, std::initializer_list<CFStringRef> choices)
{
    for (CFStringRef choice : choices) {
        if (CFEqual(value, choice)) return true;
    }
    return false;
}

// The kind follows the port's hardware, not its interface type: a port of type PPP and subtype
// PPPoE on Ethernet hardware is kEthernet. It decides which link entity the service gets, and
// kModem also changes the AppleTalk, IPv4 and PPP steps.
enum class PortKind {
    kEthernet,
    kAirPort,
    kFireWire,
    kModem
};

// What a port dictionary says about the service to make; every reference is
// lent by the dictionary.
struct Port {
    CFStringRef userDefinedName;
    CFStringRef hardware;
    // Null unless type is PPP; ReadPort asserts that the two go together.
    CFStringRef type;
    CFStringRef subType;
    CFStringRef deviceName;
    // Left untyped because ReadPort asserts only whether it is present, not that it is text;
    // ParseMacAddress checks that before use. Null exactly for a modem.
    CFTypeRef macAddress;
    CFTypeRef hardwareVariant;
    PortKind kind;
    bool supportsModemOnHold;
};

// Reads the port and asserts what a port of the scanner always holds.
Port ReadPort(CFDictionaryRef portDict)
{
    MoreAssert(portDict != NULL);
    // The braces zero the struct, so supportsModemOnHold stays false for a port that is no modem.
    Port port{};
    port.userDefinedName = (CFStringRef) CFDictionaryGetValue(portDict, kSCPropUserDefinedName);
    port.hardware = (CFStringRef) CFDictionaryGetValue(portDict, kSCPropNetInterfaceHardware);
    port.type = (CFStringRef) CFDictionaryGetValue(portDict, kSCPropNetInterfaceType);
    port.subType = (CFStringRef) CFDictionaryGetValue(portDict, kSCPropNetInterfaceSubType);
    port.deviceName = (CFStringRef) CFDictionaryGetValue(portDict, kSCPropNetInterfaceDeviceName);
    port.macAddress = CFDictionaryGetValue(portDict, kSCPropMACAddress);
    port.hardwareVariant = CFDictionaryGetValue(portDict, kHardwareVariantKey);
    MoreAssert(IsString(port.userDefinedName) && IsString(port.hardware) && IsString(port.type) &&
               IsString(port.deviceName));

    CFStringRef hardware = port.hardware;
    CFStringRef type = port.type;
    CFStringRef subType = port.subType;
    CFTypeRef mac = port.macAddress;
    CFTypeRef variant = port.hardwareVariant;
    MoreAssert(IsOneOf(hardware, {kSCEntNetEthernet, kSCEntNetAirPort, kSCEntNetModem, kSCEntNetFireWire}));
    MoreAssert(IsOneOf(type, {kSCValNetInterfaceTypeEthernet, kSCValNetInterfaceTypePPP, kSCValNetInterfaceTypeFireWire}));
    // Subtype and PPP come together or not at all: type Ethernet with a subtype stops here, and so
    // does type PPP without one.
    MoreAssert(CFEqual(type, kSCValNetInterfaceTypePPP) == (subType != NULL));
    MoreAssert((subType == NULL) || IsOneOf(subType, {kSCValNetInterfaceSubTypePPPSerial, kSCValNetInterfaceSubTypePPPoE}));
    // A modem has no MAC address and other hardware must have one. The choice of kind below relies
    // on this when it takes a missing address to mean a modem.
    MoreAssert(CFEqual(hardware, kSCEntNetModem) == (mac == NULL));
    MoreAssert((variant == NULL) || CFEqual(hardware, kSCEntNetModem));

    if (mac == nullptr) {
        port.kind = PortKind::kModem;
        CFTypeRef onHold = CFDictionaryGetValue(portDict, kSCPropNetInterfaceSupportsModemOnHold);
        SInt32 value = 0;
        // A missing value, one that is no number, or zero all read as no support, so an odd entry
        // here does not stop the service from being made.
        port.supportsModemOnHold = onHold != nullptr && CFGetTypeID(onHold) == CFNumberGetTypeID() &&
                                   CFNumberGetValue((CFNumberRef) onHold, kCFNumberLongType, &value) && value != 0;
    } else if (CFEqual(hardware, kSCEntNetAirPort)) {
        port.kind = PortKind::kAirPort;
    } else if (CFEqual(hardware, kSCEntNetFireWire)) {
        port.kind = PortKind::kFireWire;
    } else {
        port.kind = PortKind::kEthernet;
    }
    return port;
}

// Builds the entity of protocol from digest and adds it to the service.
OSStatus AddEntityToService(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, const void *digest)
{
    // The holder releases the entity on return, whether or not MoreSCNewEntity succeeded.
    CFRef<CFDictionaryRef> entity;
    OSStatus err = MoreSCCreateEntity(protocol, digest, entity.addressForFill());
    if (err == noErr) err = MoreSCNewEntity(setID, serviceID, protocol, entity.get());
    return err;
}

// Copy: the default modem script's name, or an empty name when no script is
// installed.
OSStatus CopyModemScript(CFStringRef *script)
{
    CFMutableArrayRef scripts = nullptr;
    CFIndex defaultIndex = 0;
    OSStatus err = MoreSCCreateCCLArray(&scripts, &defaultIndex);
    // The array was created for this function, so it is held at once and released on each way out;
    // after a failure the holder may simply hold null.
    CFRef<CFMutableArrayRef> heldScripts(scripts);
    CFRef<CFStringRef> chosen;
    if (err == noErr) {
        if (CFArrayGetCount(scripts) > 0) {
            // The array only lends its element and is released on return, so the chosen name needs
            // a reference of its own to outlive it.
            chosen = CFRef<CFStringRef>::retain((CFStringRef) CFArrayGetValueAtIndex(scripts, defaultIndex));
        } else {
            chosen.reset(CFStringCreateWithCString(nullptr, "", kCFStringEncodingASCII));
            err = CFQError(chosen.get());
        }
    }
    if (err == noErr) *script = chosen.release();
    return err;
}

// The link entity's MAC address: the parser's status when the text does not
// parse, and likewise when the port's value is no text at all.
OSStatus ParseMacAddress(CFTypeRef macAddress, UInt8 *bytes)
{
    return IsString(macAddress) ? MoreSCFStringToMacAddress((CFStringRef) macAddress, bytes) : -1;
}

// Adds the entities of the port's kind to the new service, in their order.
OSStatus AddPortEntities(CFStringRef setID, CFStringRef serviceID, const Port &port, bool tenThreeOrLater)
{
    // The first failing step skips the rest, and MakeNewService then removes the service. On 10.3
    // a modem gets Interface, Proxies, DNS, IPv4, IPv6, PPP and Modem; an Ethernet port also gets
    // AppleTalk after Proxies and ends with Ethernet instead of Modem.
    const bool isModem = port.kind == PortKind::kModem;

    MoreSCInterfaceDigest interface;
    // Each digest is zeroed before it is filled, so a field not set below reads as null, zero or
    // false rather than as leftover stack contents.
    BlockZero(&interface, sizeof interface);
    interface.deviceName = port.deviceName;
    interface.userDefinedName = port.userDefinedName;
    interface.hardware = port.hardware;
    interface.type = port.type;
    if (isModem) interface.subType = port.subType;
    interface.hardwareVariant = port.hardwareVariant;
    interface.supportsModemOnHold = port.supportsModemOnHold;
    OSStatus err = AddEntityToService(setID, serviceID, kSCEntNetInterface, &interface);

    if (err == noErr) {
        MoreSCProxiesDigest proxies;
        BlockZero(&proxies, sizeof proxies);
        // True from 10.2 on: 10.2.0 reads 0x1020 and passes, 10.1.5 reads 0x1015 and does not.
        proxies.ftpPassive = MoreSCGetSystemVersion() >= kFirstTenTwo;
        err = AddEntityToService(setID, serviceID, kSCEntNetProxies, &proxies);
    }
    if (err == noErr && !isModem) {
        MoreSCAppleTalkDigest appleTalk;
        BlockZero(&appleTalk, sizeof appleTalk);
        appleTalk.configMethod = kSCValNetAppleTalkConfigMethodNode;
        err = AddEntityToService(setID, serviceID, kSCEntNetAppleTalk, &appleTalk);
    }
    if (err == noErr) {
        MoreSCDNSDigest dns;
        BlockZero(&dns, sizeof dns);
        err = AddEntityToService(setID, serviceID, kSCEntNetDNS, &dns);
    }
    if (err == noErr) {
        MoreSCIPv4Digest ipv4;
        BlockZero(&ipv4, sizeof ipv4);
        ipv4.configMethod = isModem ? kSCValNetIPv4ConfigMethodPPP : kSCValNetIPv4ConfigMethodDHCP;
        // The builder's checks are off for this one call only, whatever it returns.
        gMoreSCCreateIPv4EntityDontCheck = true;
        err = AddEntityToService(setID, serviceID, kSCEntNetIPv4, &ipv4);
        gMoreSCCreateIPv4EntityDontCheck = false;
    }
    if (err == noErr && tenThreeOrLater) {
        // This entity is put together directly as a dictionary with a single key, the automatic
        // configuration method, instead of going through a digest and a builder.
        const void *keys[] = {kSCPropNetIPv6ConfigMethod};
        const void *values[] = {kSCValNetIPv6ConfigMethodAutomatic};
        CFRef<CFDictionaryRef> ipv6(CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks));
        err = CFQError(ipv6.get());
        if (err == noErr) err = MoreSCNewEntity(setID, serviceID, kSCEntNetIPv6, ipv6.get());
    }
    if (err == noErr) {
        // A copy of the defaults, so that changing the echo option below affects this service
        // alone. It must live until the entity is built, because the digest only points to it.
        MoreSCPPPOptions options = *MoreSCGetDefaultPPPOptions(!isModem);
        // Echo is decided by device name or hardware: an Ethernet port on en0 has it on, one on
        // en1 has it off, and an AirPort has it on under whatever device name.
        options.lcpEchoEnabled = CFEqual(port.deviceName, CFSTR("en0")) || CFEqual(port.deviceName, CFSTR("modem")) ||
                                 CFEqual(port.hardware, kSCEntNetAirPort);
        MoreSCPPPDigest ppp;
        BlockZero(&ppp, sizeof ppp);
        // The PPP entity is built for each kind of port, but only a modem's digest is flagged
        // active.
        ppp.active = isModem;
        ppp.options = &options;
        CFRef<CFDictionaryRef> entity;
        err = MoreSCCreatePPPEntity(&ppp, entity.addressForFill());
        if (err == noErr) err = MoreSCNewEntity(setID, serviceID, kSCEntNetPPP, entity.get());
    }

    if (err == noErr) {
        switch (port.kind) {
        case PortKind::kEthernet: {
            MoreSCEthernetDigest ethernet;
            BlockZero(&ethernet, sizeof ethernet);
            err = ParseMacAddress(port.macAddress, ethernet.macAddress);
            if (err == noErr) err = AddEntityToService(setID, serviceID, kSCEntNetEthernet, &ethernet);
            break;
        }
        case PortKind::kAirPort: {
            MoreSCAirPortDigest airPort;
            BlockZero(&airPort, sizeof airPort);
            err = ParseMacAddress(port.macAddress, airPort.macAddress);
            if (err == noErr) err = AddEntityToService(setID, serviceID, kSCEntNetAirPort, &airPort);
            break;
        }
        case PortKind::kModem: {
            CFRef<CFStringRef> script;
            err = CopyModemScript(script.addressForFill());
            // Starts from a copy of the default digest instead of zeros, so settings not named
            // below keep their defaults.
            MoreSCModemDigest modem = kMoreSCModemDigestDefault;
            modem.dataCompression = true;
            modem.speaker = true;
            modem.waitForDialTone = true;
            modem.supportsHold = port.supportsModemOnHold;
            // The digest borrows the name, which script keeps alive to the end of this case. After
            // a failed lookup it is null, and the status test below keeps such a digest from being
            // used.
            modem.connectionScript = script.get();
            if (err == noErr) err = AddEntityToService(setID, serviceID, kSCEntNetModem, &modem);
            break;
        }
        // FireWire has no link entity of its own here; its service is complete with the common
        // entities above.
        case PortKind::kFireWire:
            break;
        }
    }
    return err;
}

// Makes the service in the caller's bracket; on failure removes what it made
// and leaves the bracket's change mark as it found it.
OSStatus MakeNewService(CFStringRef setID, const Port &port, bool tenThreeOrLater, CFStringRef *newServiceID)
{
    // Read before anything is written, so that a failure can restore the caller's own mark instead
    // of merely clearing it: changes made earlier in the same bracket must still count.
    const Boolean markedBefore = MoreSCChangeMarked();
    CFRef<CFStringRef> serviceID;
    CFRef<CFStringRef> servicePath;
    bool linked = false;
    OSStatus err = MakeNewSeAndCopyIDAndPath(kSCPrefNetworkServices, serviceID.addressForFill(), servicePath.addressForFill());
    const bool made = (err == noErr);
    if (err == noErr) {
        // The link comes before the name and the entities, because paths such as CopyEntityPath's
        // are found by following the set's link for this ID.
        err = AddServiceToSet(setID, serviceID.get());
        linked = (err == noErr);
    }
    if (err == noErr) err = MoreSCRenameService(setID, serviceID.get(), port.userDefinedName);
    if (err == noErr) err = AddPortEntities(setID, serviceID.get(), port, tenThreeOrLater);

    if (err != noErr && made) {
        // The undo depends on how far the work got. A linked service is deleted through its set;
        // one that was stored but never linked cannot be reached that way, so the sweep of
        // unreferenced services takes it.
        if (linked) {
            (void) MoreSCDeleteService(setID, serviceID.get());
        } else {
            (void) DeleteUnreferencedServices();
        }
        // Restored after the undo, so that a mark set by the removal itself does not remain
        // either.
        MoreSCRestoreChangeMark(markedBefore);
    }
    if (err == noErr) *newServiceID = serviceID.release();
    return err;
}

// Builds the global entity of protocol from digest and adds it to the set.
OSStatus AddGlobalEntityToSet(CFStringRef setID, CFStringRef protocol, const void *digest)
{
    CFRef<CFDictionaryRef> entity;
    OSStatus err = MoreSCCreateGlobalEntity(protocol, digest, entity.addressForFill());
    if (err == noErr) err = MoreSCNewEntity(setID, nullptr, protocol, entity.get());
    return err;
}

// Stores an empty services dictionary and an empty globals dictionary in the
// new set.
OSStatus WriteEmptySetSkeleton(CFStringRef setID)
{
    CFRef<CFDictionaryRef> empty(CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks));
    CFRef<CFStringRef> servicesPath;
    CFRef<CFStringRef> globalsPath;
    OSStatus err = CFQError(empty.get());
    if (err == noErr) err = CopySetServicesPath(setID, servicesPath.addressForFill());
    if (err == noErr) err = CopySetGlobalsPath(setID, globalsPath.addressForFill());
    SCPreferencesRef prefs = MoreSCGetSCPreferencesRef();
    // For a set with ID 3 the two paths are /Sets/3/Network/Service and /Sets/3/Network/Global;
    // the same empty dictionary is stored at both.
    if (err == noErr) err = MoreSCErrorBoolean(SCPreferencesPathSetValue(prefs, servicesPath.get(), empty.get()));
    if (err == noErr) err = MoreSCErrorBoolean(SCPreferencesPathSetValue(prefs, globalsPath.get(), empty.get()));
    return err;
}

// Makes one service per port of the machine in the set, in the scanner's
// order; FireWire ports only from 10.4 on.
OSStatus AddServicesForPorts(CFStringRef setID)
{
    CFRef<CFArrayRef> ports;
    OSStatus err = MoreSCCreatePortArray(ports.addressForFill());
    // 10.4.0 reads 0x1040, above 0x103F, and takes FireWire ports; 10.3.9 reads 0x1039 and skips
    // them.
    const bool takeFireWire = MoreSCGetSystemVersion() > kLastTenThree;
    // The count stays zero when the scan failed, so the null array is never asked for its size and
    // the scan's status is returned.
    CFIndex count = err == noErr ? CFArrayGetCount(ports.get()) : 0;
    for (CFIndex index = 0; index < count && err == noErr; index++) {
        CFDictionaryRef port = (CFDictionaryRef) CFArrayGetValueAtIndex(ports.get(), index);
        CFTypeRef hardware = CFDictionaryGetValue(port, kSCPropNetInterfaceHardware);
        if (!takeFireWire && hardware != nullptr && CFEqual(hardware, kSCEntNetFireWire)) continue;
        // The registry may describe a network port without a hardware address,
        // which no service can be made for: a status, where the new service
        // would stop on its precondition.
        const bool isModem = hardware != nullptr && CFEqual(hardware, kSCEntNetModem);
        CFTypeRef mac = CFDictionaryGetValue(port, kSCPropMACAddress);
        if (!isModem && (mac == nullptr || CFGetTypeID(mac) != CFStringGetTypeID())) err = -1;
        // No ID is asked for, as the set already links the service. One failing port ends the
        // loop, and MoreSCNewSet then removes the whole set, including services made for earlier
        // ports.
        if (err == noErr) err = MoreSCNewService(setID, port, nullptr);
    }
    return err;
}

} // namespace

// Makes a complete set or none: the set is created, filled and named in one bracket, and a failure
// after its creation removes it again. The caller owns the ID handed back, may pass null when it
// is not wanted, and otherwise must pass a variable that holds null.
extern "C" OSStatus MoreSCNewSet(CFStringRef userVisibleName, CFStringRef *newSetID)
{
    MoreAssert(userVisibleName != NULL);
    MoreAssert((newSetID == NULL) || (*newSetID == NULL));

    CFRef<CFStringRef> setID;
    CFRef<CFStringRef> setPath;
    OSStatus err = MoreSCOpen(false, false);
    // The mark is read only inside an open bracket; when the open failed, made stays false as
    // well, so the placeholder is never restored.
    const Boolean markedBefore = err == noErr ? MoreSCChangeMarked() : false;
    if (err == noErr) err = MakeNewSeAndCopyIDAndPath(kSCPrefSets, setID.addressForFill(), setPath.addressForFill());
    const bool made = (err == noErr);
    if (err == noErr) err = WriteEmptySetSkeleton(setID.get());
    MoreSCIPv4GlobalDigest globalDigest;
    BlockZero(&globalDigest, sizeof globalDigest);
    if (err == noErr) err = AddGlobalEntityToSet(setID.get(), kSCEntNetIPv4, &globalDigest);
    // 10.4 is the last release to get a NetInfo entity: 10.5.0 reads 0x1050, above 0x104F.
    if (err == noErr && MoreSCGetSystemVersion() <= kLastTenFour) {
        err = AddGlobalEntityToSet(setID.get(), kSCEntNetNetInfo, &globalDigest);
    }
    if (err == noErr) err = AddServicesForPorts(setID.get());
    if (err == noErr) err = MoreSCRenameSet(setID.get(), userVisibleName);
    // The new set was never current, so it goes without asking; the sweep
    // takes the services made for it.
    if (err != noErr && made) {
        (void) RemoveSetAndSweep(setID.get());
        MoreSCRestoreChangeMark(markedBefore);
    }
    // The close receives the status by address and may change it, so the ID is handed out only
    // after it, once the final result is known.
    MoreSCClose(&err, true);
    if (err == noErr && newSetID != NULL) *newSetID = setID.release();

    MoreAssert((newSetID == NULL) || ((err == noErr) == (*newSetID != NULL)));
    return err;
}

// Works alone or inside a bracket the caller already holds, as when MoreSCNewSet calls it for each
// port. The port dictionary must outlive the call, because the port read from it only borrows its
// values.
extern "C" OSStatus MoreSCNewService(CFStringRef setID, CFDictionaryRef portDict, CFStringRef *newServiceID)
{
    MoreAssert((newServiceID == NULL) || (*newServiceID == NULL));
    // Read before the bracket opens, so a port that breaks a precondition stops here with nothing
    // written.
    const Port port = ReadPort(portDict);
    const bool tenThreeOrLater = MoreSCGetSystemVersion() > kLastTenTwo;

    CFRef<CFStringRef> serviceID;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MakeNewService(setID, port, tenThreeOrLater, serviceID.addressForFill());
    MoreSCClose(&err, true);
    if (err == noErr && newServiceID != NULL) *newServiceID = serviceID.release();

    MoreAssert((newServiceID == NULL) || ((err == noErr) == (*newServiceID != NULL)));
    return err;
}
