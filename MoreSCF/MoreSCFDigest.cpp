// Entity digests: the entity builders, one per protocol, and the dispatch by
// protocol name.
#include "MoreSCFDigest.h"
#include "MoreCFQ.h"
#include "MoreSCF.h"
#include "MoreSCFInternal.h"

#include <SystemConfiguration/SystemConfiguration.h>

#include <span>

using netprefs::CFRef;

namespace {

// Compares by content, not by pointer. Null gives false, so an assertion on this function also
// rejects a missing member.
bool IsOneOf(CFTypeRef value, std::span<const CFStringRef *const> choices)
{
    if (value == nullptr) return false;
    for (const CFStringRef *choice : choices)
        if (CFEqual(value, *choice)) return true;
    return false;
}

// Writes the keys of one entity in order. Once a step fails the later steps
// do nothing and the first failure is kept.
class EntityWriter {
public:
    // The dictionary is borrowed and must outlive the writer; BuildEntity owns it.
    explicit EntityWriter(CFMutableDictionaryRef dict) : dict_(dict) {}

    OSStatus status() const { return err_; }
    CFMutableDictionaryRef dict() const { return dict_; }

    // A borrowed reference; null is an absent member and writes nothing.
    void add(CFStringRef key, CFTypeRef value)
    {
        // CFDictionaryAddValue leaves an existing key alone, so the first value added under a key
        // stays. Skipping null lets callers pass optional members without a test, but a required
        // member has to be asserted first, or its key would silently be missing.
        if (err_ == noErr && value != nullptr) CFDictionaryAddValue(dict_, key, value);
    }
    void number(CFStringRef key, SInt32 value)
    {
        if (err_ == noErr) err_ = CFQDictionarySetNumber(dict_, key, value);
    }
    // A value made here; a value that could not be made ends the build.
    template <typename Ref, typename Make>
    void addMade(CFStringRef key, Make make)
    {
        if (err_ != noErr) return;
        Ref made = nullptr;
        err_ = make(&made);
        // Takes over the new reference before the status is looked at, so it is released on both
        // paths once the dictionary has had its chance to keep the value.
        CFRef<Ref> held(made);
        if (err_ == noErr) CFDictionaryAddValue(dict_, key, made);
    }
    template <typename Step>
    void run(Step step)
    {
        // For steps that write to the dictionary themselves: their status joins the same chain, so
        // a failure stops what follows.
        if (err_ == noErr) err_ = step();
    }

private:
    CFMutableDictionaryRef dict_;
    OSStatus err_ = noErr;
};

void CheckBuilderArguments(const void *digest, CFDictionaryRef *entity)
{
    MoreAssert(digest != NULL);
    MoreAssert(entity != NULL);
    // The output must start as null because BuildEntity's closing assertion reads a non-null value
    // as success.
    MoreAssert(*entity == NULL);
}

// The builder pattern: a new dictionary, the keys written by writeKeys, and
// the entity handed out only when every step succeeded.
template <typename WriteKeys>
OSStatus BuildEntity(CFDictionaryRef *entity, WriteKeys writeKeys)
{
    CFMutableDictionaryRef made = nullptr;
    OSStatus err = CFQDictionaryCreateMutable(&made);
    // Owns the dictionary from here on, so a build that fails halfway releases it with whatever
    // keys it already holds.
    CFRef<CFMutableDictionaryRef> dict(made);
    if (err == noErr) {
        EntityWriter writer(dict.get());
        writeKeys(writer);
        err = writer.status();
    }
    // release() passes ownership to the caller; after a failure *entity stays null.
    if (err == noErr) *entity = dict.release();
    MoreAssert((err == noErr) == (*entity != NULL));
    return err;
}

// The tables hold addresses of the framework's constants and read the strings through them at the
// time of comparison.
const CFStringRef *const kInterfaceHardwareKinds[] = {&kSCEntNetAirPort, &kSCEntNetEthernet, &kSCEntNetModem,
                                                      &kSCEntNetFireWire};
const CFStringRef *const kInterfaceTypes[] = {&kSCValNetInterfaceTypeEthernet, &kSCValNetInterfaceTypePPP,
                                              &kSCValNetInterfaceTypeFireWire};
const CFStringRef *const kInterfacePPPSubTypes[] = {&kSCValNetInterfaceSubTypePPPSerial,
                                                    &kSCValNetInterfaceSubTypePPPoE};

// The parameter type admits exactly four characters plus the terminator, so a code of another
// length does not compile. The first character lands in the top byte: "dhcp" gives 0x64686370. The
// casts to UInt8 stop a negative char from spreading its sign into the higher bytes.
constexpr OSType FourCharCode(const char (&code)[5])
{
    return (OSType(UInt8(code[0])) << 24) | (OSType(UInt8(code[1])) << 16) | (OSType(UInt8(code[2])) << 8) |
           OSType(UInt8(code[3]));
}

// Stands for a method name that is not in kIPv4Methods, so no row of that table may use this code.
constexpr OSType kMethodBad = FourCharCode("bad!");
constexpr OSType kMethodDHCP = FourCharCode("dhcp");

struct IPv4Method {
    const CFStringRef *name;
    OSType code;
};
// Method names accepted while checking is on. The "ppp " code carries a trailing space to fill its
// four characters.
const IPv4Method kIPv4Methods[] = {
    {&kSCValNetIPv4ConfigMethodBOOTP, FourCharCode("boot")},
    {&kSCValNetIPv4ConfigMethodDHCP, kMethodDHCP},
    {&kSCValNetIPv4ConfigMethodINFORM, FourCharCode("info")},
    {&kSCValNetIPv4ConfigMethodManual, FourCharCode("manu")},
    {&kSCValNetIPv4ConfigMethodPPP, FourCharCode("ppp ")},
};

// configMethod must not be null, since CFEqual does not accept null; MoreSCCreateIPv4Entity
// asserts this before calling.
OSType ClassifyIPv4Method(CFStringRef configMethod)
{
    for (const IPv4Method &known : kIPv4Methods)
        if (CFEqual(configMethod, *known.name)) return known.code;
    return kMethodBad;
}

// One address in a one-element array, as the Addresses and SubnetMasks keys
// hold it.
auto InetAddressArray(const UInt32 &address)
{
    // The lambda keeps a reference, not a copy, so the address must still exist when it runs.
    // Callers pass digest members, and addMade runs the lambda at once.
    return [&address](CFArrayRef *result) { return MoreSCFCreateArrayWithInetAddresses(1, &address, result); };
}

// Writes one proxy's enable flag, host and port.
OSStatus AddProxy(CFMutableDictionaryRef dict, CFStringRef enableKey, CFStringRef proxyKey, CFStringRef portKey,
                  Boolean enable, CFStringRef proxy, UInt16 port)
{
    MoreAssert(dict != NULL);
    MoreAssert(enableKey != NULL);

    // From 10.3 on a proxy that is not in use at all leaves no trace.
    bool inUse = enable || proxy != nullptr || port != 0;
    // Up to 10.2 an unused proxy still gets its enable flag, written as 0. A proxy that is
    // switched off but has a host or a port counts as in use, so its settings survive: off with
    // port 8080 writes flag 0 and port 8080.
    if (MoreSCGetSystemVersion() > kLastTenTwo && !inUse) return noErr;

    OSStatus err = CFQDictionarySetNumber(dict, enableKey, enable);
    // A null host and port 0 mean "not given" and leave their keys out, even when the proxy is
    // enabled.
    if (err == noErr && proxy != nullptr) CFDictionaryAddValue(dict, proxyKey, proxy);
    if (err == noErr && port != 0) err = CFQDictionarySetNumber(dict, portKey, port);
    return err;
}

// Ties the three dictionary keys of a proxy to the three digest members that supply them, so one
// loop in MoreSCCreateProxiesEntity can write them all.
struct ProxyKind {
    const CFStringRef *enableKey;
    const CFStringRef *proxyKey;
    const CFStringRef *portKey;
    Boolean MoreSCProxiesDigest::*enable;
    CFStringRef MoreSCProxiesDigest::*proxy;
    UInt16 MoreSCProxiesDigest::*port;
};

// Each row must name keys and members of the same protocol. The member types are alike across
// rows, so a mixed-up row would still compile.
const ProxyKind kProxyKinds[] = {
    {&kSCPropNetProxiesFTPEnable, &kSCPropNetProxiesFTPProxy, &kSCPropNetProxiesFTPPort,
     &MoreSCProxiesDigest::ftpEnable, &MoreSCProxiesDigest::ftpProxy, &MoreSCProxiesDigest::ftpPort},
    {&kSCPropNetProxiesGopherEnable, &kSCPropNetProxiesGopherProxy, &kSCPropNetProxiesGopherPort,
     &MoreSCProxiesDigest::gopherEnable, &MoreSCProxiesDigest::gopherProxy, &MoreSCProxiesDigest::gopherPort},
    {&kSCPropNetProxiesHTTPEnable, &kSCPropNetProxiesHTTPProxy, &kSCPropNetProxiesHTTPPort,
     &MoreSCProxiesDigest::httpEnable, &MoreSCProxiesDigest::httpProxy, &MoreSCProxiesDigest::httpPort},
    {&kSCPropNetProxiesHTTPSEnable, &kSCPropNetProxiesHTTPSProxy, &kSCPropNetProxiesHTTPSPort,
     &MoreSCProxiesDigest::httpsEnable, &MoreSCProxiesDigest::httpsProxy, &MoreSCProxiesDigest::httpsPort},
    {&kSCPropNetProxiesRTSPEnable, &kSCPropNetProxiesRTSPProxy, &kSCPropNetProxiesRTSPPort,
     &MoreSCProxiesDigest::rtspEnable, &MoreSCProxiesDigest::rtspProxy, &MoreSCProxiesDigest::rtspPort},
    {&kSCPropNetProxiesSOCKSEnable, &kSCPropNetProxiesSOCKSProxy, &kSCPropNetProxiesSOCKSPort,
     &MoreSCProxiesDigest::socksEnable, &MoreSCProxiesDigest::socksProxy, &MoreSCProxiesDigest::socksPort},
};

// The releases a PPP entity's keys and defaults depend on.
struct PPPReleases {
    bool tenTwoOrLater;
    bool tenThreeOrLater;
    bool tenThreeFiveOrLater;
    bool tenFourOrLater;
};

PPPReleases PPPReleasesOf(UInt32 version)
{
    // Filled by position, so the order must match the fields of PPPReleases. Each test asks
    // whether the version lies beyond the last release of the older line: 10.2.0, read as 0x1020,
    // sets tenTwoOrLater and leaves the other three false.
    return {version > kLastTenOne, version > kLastTenTwo, version > kLastBeforeTenThreeFive, version > kLastTenThree};
}

// The text of a MAC address, as the MACAddress keys hold it.
auto MacAddressText(const UInt8 (&macAddress)[6])
{
    // Takes the array by reference with its length, so only a six-byte address compiles. As with
    // InetAddressArray, the bytes must outlive the lambda.
    return [&macAddress](CFStringRef *result) { return MoreSCFCreateStringWithMacAddress(macAddress, result); };
}

using AnyDigestBuilder = OSStatus (*)(const void *digest, CFDictionaryRef *entity);

// Gives builders with different digest types one common signature, so they fit in one table. The
// cast is unchecked: the protocol name alone says what digest points to.
template <typename Digest, OSStatus (*Build)(const Digest *, CFDictionaryRef *)>
OSStatus BuildFromAnyDigest(const void *digest, CFDictionaryRef *entity)
{
    return Build(static_cast<const Digest *>(digest), entity);
}

struct EntityKind {
    const CFStringRef *protocol;
    AnyDigestBuilder build;
};

// A new service entity needs a row here to be reachable through MoreSCCreateEntity; the row's
// digest type is a promise that callers must keep.
const EntityKind kServiceEntityKinds[] = {
    {&kSCEntNetInterface, BuildFromAnyDigest<MoreSCInterfaceDigest, MoreSCCreateInterfaceEntity>},
    {&kSCEntNetProxies, BuildFromAnyDigest<MoreSCProxiesDigest, MoreSCCreateProxiesEntity>},
    {&kSCEntNetAppleTalk, BuildFromAnyDigest<MoreSCAppleTalkDigest, MoreSCCreateAppleTalkEntity>},
    {&kSCEntNetDNS, BuildFromAnyDigest<MoreSCDNSDigest, MoreSCCreateDNSEntity>},
    {&kSCEntNetIPv4, BuildFromAnyDigest<MoreSCIPv4Digest, MoreSCCreateIPv4Entity>},
    {&kSCEntNetPPP, BuildFromAnyDigest<MoreSCPPPDigest, MoreSCCreatePPPEntity>},
    {&kSCEntNetAirPort, BuildFromAnyDigest<MoreSCAirPortDigest, MoreSCCreateAirPortEntity>},
    {&kSCEntNetEthernet, BuildFromAnyDigest<MoreSCEthernetDigest, MoreSCCreateEthernetEntity>},
    {&kSCEntNetModem, BuildFromAnyDigest<MoreSCModemDigest, MoreSCCreateModemEntity>},
};

// Kept apart from the service table because IPv4 occurs in both with different digests: here it
// means MoreSCIPv4GlobalDigest, there MoreSCIPv4Digest.
const EntityKind kGlobalEntityKinds[] = {
    {&kSCEntNetIPv4, BuildFromAnyDigest<MoreSCIPv4GlobalDigest, MoreSCCreateIPv4GlobalEntity>},
    {&kSCEntNetNetInfo, BuildFromAnyDigest<MoreSCNetInfoGlobalDigest, MoreSCCreateNetInfoGlobalEntity>},
};

// Builds the entity with the builder that kinds names for protocol; asserts
// that there is one.
OSStatus Dispatch(std::span<const EntityKind> kinds, CFStringRef protocol, const void *digest, CFDictionaryRef *entity)
{
    MoreAssert(protocol != NULL);
    for (const EntityKind &kind : kinds)
        if (CFEqual(protocol, *kind.protocol)) return kind.build(digest, entity);
    // An unlisted protocol is a caller's mistake. Should execution continue past the assertion,
    // paramErr is returned and *entity is not touched.
    MoreAssert(false);
    return paramErr;
}

} // namespace

// ==== Interface ====

extern "C" OSStatus MoreSCCreateInterfaceEntity(const MoreSCInterfaceDigest *digest, CFDictionaryRef *entity)
{
    CheckBuilderArguments(digest, entity);
    return BuildEntity(entity, [digest](EntityWriter &w) {
        // Both names are required and asserted here because add would pass over a null without a
        // failure.
        MoreAssert(digest->deviceName != NULL);
        MoreAssert(digest->userDefinedName != NULL);
        w.add(kSCPropNetInterfaceDeviceName, digest->deviceName);
        w.add(kSCPropUserDefinedName, digest->userDefinedName);

        MoreAssert(IsOneOf(digest->hardware, kInterfaceHardwareKinds));
        w.add(kSCPropNetInterfaceHardware, digest->hardware);
        // The key is written as 1 or left out, never written as 0; for other hardware the digest's
        // flag is ignored.
        if (CFEqual(digest->hardware, kSCEntNetModem) && digest->supportsModemOnHold)
            w.number(kSCPropNetInterfaceSupportsModemOnHold, 1);

        MoreAssert(IsOneOf(digest->type, kInterfaceTypes));
        w.add(kSCPropNetInterfaceType, digest->type);

        if (digest->subType != nullptr) {
            // A subtype is accepted only with the PPP type. PPP without a subtype passes, and the
            // key is then left out.
            MoreAssert(CFEqual(digest->type, kSCValNetInterfaceTypePPP));
            MoreAssert(IsOneOf(digest->subType, kInterfacePPPSubTypes));
            w.add(kSCPropNetInterfaceSubType, digest->subType);
        }
        if (digest->hardwareVariant != nullptr) {
            // Only a modem may carry a variant; giving one with other hardware is a contract
            // violation, not an ignored value.
            MoreAssert(CFEqual(digest->hardware, kSCEntNetModem));
            w.add(CFSTR("HardwareVariant"), digest->hardwareVariant);
        }
    });
}

// ==== Protocols ====

Boolean gMoreSCCreateIPv4EntityDontCheck = false;

extern "C" OSStatus MoreSCCreateIPv4Entity(const MoreSCIPv4Digest *digest, CFDictionaryRef *entity)
{
    MoreAssert(digest != NULL);
    // Required even when the checks below are switched off, since a null method would otherwise
    // vanish from the entity without an error.
    MoreAssert(digest->configMethod != NULL);
    MoreAssert(entity != NULL);
    MoreAssert(*entity == NULL);

    return BuildEntity(entity, [digest](EntityWriter &w) {
        // The switch turns off only the two checks on method and client ID; the keys written are
        // the same either way.
        if (!gMoreSCCreateIPv4EntityDontCheck) {
            OSType method = ClassifyIPv4Method(digest->configMethod);
            // Printed in four-character-code notation, which the compiler would warn about.
            MoreAssertText(method != kMethodBad, "method != 'bad!'");
            // A client ID goes with DHCP alone: combined with the manual or BOOTP method it stops
            // here.
            MoreAssertText((digest->clientID == NULL) || (method == kMethodDHCP),
                           "(digest->clientID == NULL) || (method == 'dhcp')");
        }
        w.add(kSCPropNetIPv4ConfigMethod, digest->configMethod);
        w.add(kSCPropNetIPv4DHCPClientID, digest->clientID);
        if (digest->address != 0) w.addMade<CFArrayRef>(kSCPropNetIPv4Addresses, InetAddressArray(digest->address));
        if (digest->subnetMask != 0)
            w.addMade<CFArrayRef>(kSCPropNetIPv4SubnetMasks, InetAddressArray(digest->subnetMask));
        if (digest->router != 0) {
            // Unlike the address and mask, which are stored as one-element arrays, the router is
            // stored as a plain string.
            w.addMade<CFStringRef>(kSCPropNetIPv4Router, [digest](CFStringRef *result) {
                return MoreSCFCreateStringWithInetAddress(digest->router, result);
            });
        }
    });
}

extern "C" OSStatus MoreSCCreateDNSEntity(const MoreSCDNSDigest *digest, CFDictionaryRef *entity)
{
    CheckBuilderArguments(digest, entity);
    return BuildEntity(entity, [digest](EntityWriter &w) {
        // With a count of 0 the key is left out instead of holding an empty array, and the pointer
        // may then be null. Search domains follow the same rule.
        if (digest->serverAddressCount != 0) {
            MoreAssert(digest->serverAddresses != NULL);
            w.addMade<CFArrayRef>(kSCPropNetDNSServerAddresses, [digest](CFArrayRef *result) {
                return MoreSCFCreateArrayWithInetAddresses(digest->serverAddressCount, digest->serverAddresses, result);
            });
        }
        if (digest->searchDomainCount != 0) {
            MoreAssert(digest->searchDomains != NULL);
            w.addMade<CFMutableArrayRef>(kSCPropNetDNSSearchDomains, [digest](CFMutableArrayRef *result) {
                CFMutableArrayRef domains = nullptr;
                OSStatus err = CFQArrayCreateMutable(&domains);
                for (UInt32 index = 0; err == noErr && index < digest->searchDomainCount; index++) {
                    MoreAssert(digest->searchDomains[index] != NULL);
                    CFArrayAppendValue(domains, digest->searchDomains[index]);
                }
                // Once the array exists, nothing in the loop changes err, so the array always
                // reaches *result and from there addMade, which releases its own reference.
                if (err == noErr) *result = domains;
                return err;
            });
        }
    });
}

extern "C" OSStatus MoreSCCreateProxiesEntity(const MoreSCProxiesDigest *digest, CFDictionaryRef *entity)
{
    CheckBuilderArguments(digest, entity);
    return BuildEntity(entity, [digest](EntityWriter &w) {
        w.add(kSCPropNetProxiesExceptionsList, digest->exceptionsList);
        // Written whether or not an FTP proxy is in use.
        w.number(kSCPropNetProxiesFTPPassive, digest->ftpPassive);
        for (const ProxyKind &kind : kProxyKinds) {
            // Going through run makes the first proxy that fails stop the rest and fail the whole
            // entity.
            w.run([&] {
                return AddProxy(w.dict(), *kind.enableKey, *kind.proxyKey, *kind.portKey, digest->*kind.enable,
                                digest->*kind.proxy, digest->*kind.port);
            });
        }
        // Written on 10.4 and later even when both are off, unlike the proxies above, which can
        // leave no keys.
        if (MoreSCGetSystemVersion() > kLastTenThree) {
            w.number(CFSTR("ExcludeSimpleHostnames"), digest->excludeSimpleHostnames);
            w.number(CFSTR("ProxyAutoDiscoveryEnable"), digest->proxyAutoDiscoveryEnable);
        }
    });
}

extern "C" OSStatus MoreSCCreateAppleTalkEntity(const MoreSCAppleTalkDigest *digest, CFDictionaryRef *entity)
{
    CheckBuilderArguments(digest, entity);
    return BuildEntity(entity, [digest](EntityWriter &w) {
        // Checked apart first so that a missing method stops on an assertion
        // rather than inside the comparison.
        MoreAssert(digest->configMethod != NULL);
        // Node is the only method accepted; a different one is a contract violation.
        MoreAssert(CFEqual(digest->configMethod, kSCValNetAppleTalkConfigMethodNode));
        w.add(kSCPropNetAppleTalkConfigMethod, digest->configMethod);
        w.add(kSCPropNetAppleTalkDefaultZone, digest->defaultZone);
        // The separate flag lets an ID of 0 be told apart from no IDs at all; both are written or
        // neither is.
        if (digest->nodeIDsValid) {
            w.number(kSCPropNetAppleTalkNetworkID, digest->networkID);
            w.number(kSCPropNetAppleTalkNodeID, digest->nodeID);
        }
        // The presence of this marker makes the entity inactive. An active one has no such key, so
        // writing 0 for it would not mean active.
        if (!digest->active) w.number(kSCResvInactive, 1);
    });
}

// ==== Links ====

extern "C" {

// Differs from the later dial-up defaults in three values: the idle disconnect timer is 900
// instead of 600, the redial interval 30 instead of 5, and verbose logging is off.
const MoreSCPPPOptions kMoreSCPPPOptionsDefaultTenOne = {
    .dialOnDemand = 0,
    .idleReminder = 0,
    .idleReminderTimer = 1800,
    .disconnectOnIdle = 1,
    .disconnectOnIdleTimer = 900,
    .disconnectOnLogout = 1,
    .commRedialEnabled = 1,
    .commRedialCount = 1,
    .commRedialInterval = 30,
    .lcpEchoEnabled = 1,
    .ipcpCompressionVJ = 1,
    .commDisplayTerminalWindow = 0,
    .verboseLogging = 0,
};

// Dial-up defaults from 10.2 on. MoreSCCreatePPPEntity also falls back to them there when the
// digest brings no options.
const MoreSCPPPOptions kMoreSCPPPOptionsDefaultTenTwoAndLater = {
    .dialOnDemand = 0,
    .idleReminder = 0,
    .idleReminderTimer = 1800,
    .disconnectOnIdle = 1,
    .disconnectOnIdleTimer = 600,
    .disconnectOnLogout = 1,
    .commRedialEnabled = 1,
    .commRedialCount = 1,
    .commRedialInterval = 5,
    .lcpEchoEnabled = 1,
    .ipcpCompressionVJ = 1,
    .commDisplayTerminalWindow = 0,
    .verboseLogging = 1,
};

// Unlike the dial-up set, this one does not disconnect when idle, though a timer of 1800 is still
// stored, and it keeps verbose logging off.
const MoreSCPPPOptions kMoreSCPPPoEOptionsDefaultTenTwoAndLater = {
    .dialOnDemand = 0,
    .idleReminder = 0,
    .idleReminderTimer = 1800,
    .disconnectOnIdle = 0,
    .disconnectOnIdleTimer = 1800,
    .disconnectOnLogout = 1,
    .commRedialEnabled = 1,
    .commRedialCount = 1,
    .commRedialInterval = 5,
    .lcpEchoEnabled = 1,
    .ipcpCompressionVJ = 1,
    .commDisplayTerminalWindow = 0,
    .verboseLogging = 0,
};

// Not usable as it stands: connectionScript is null, and MoreSCCreateModemEntity asserts that it
// is set. Copy the structure and fill in the script first.
const MoreSCModemDigest kMoreSCModemDigestDefault = {
    .connectionScript = nullptr,
    .dataCompression = 1,
    .speaker = 1,
    .pulseDial = 0,
    .waitForDialTone = 1,
    .supportsHold = 0,
};

} // extern "C"

// Before 10.2 there is a single set of defaults and isPPPoE has no effect. The result points at a
// constant structure, which the caller must neither change nor free.
extern "C" const MoreSCPPPOptions *MoreSCGetDefaultPPPOptions(Boolean isPPPoE)
{
    if (!PPPReleasesOf(MoreSCGetSystemVersion()).tenTwoOrLater) return &kMoreSCPPPOptionsDefaultTenOne;
    return isPPPoE ? &kMoreSCPPPoEOptionsDefaultTenTwoAndLater : &kMoreSCPPPOptionsDefaultTenTwoAndLater;
}

extern "C" OSStatus MoreSCCreatePPPEntity(const MoreSCPPPDigest *digest, CFDictionaryRef *entity)
{
    CheckBuilderArguments(digest, entity);

    const PPPReleases releases = PPPReleasesOf(MoreSCGetSystemVersion());
    // Absent options mean the dial-up defaults, since the digest is not asked which kind of link
    // it describes. A PPPoE caller has to pass MoreSCGetDefaultPPPOptions(true) itself; otherwise
    // on 10.2 and later it gets idle disconnect with a timer of 600.
    const MoreSCPPPOptions &options = digest->options != nullptr ? *digest->options : *MoreSCGetDefaultPPPOptions(false);

    return BuildEntity(entity, [digest, &options, releases](EntityWriter &w) {
        w.add(kSCPropUserDefinedName, digest->userDefinedName);
        if (!digest->active) w.number(kSCResvInactive, 1);
        w.number(kSCPropNetPPPDialOnDemand, options.dialOnDemand);
        w.number(kSCPropNetPPPDisconnectOnIdle, options.disconnectOnIdle);
        w.number(kSCPropNetPPPDisconnectOnIdleTimer, static_cast<SInt32>(options.disconnectOnIdleTimer));
        w.number(kSCPropNetPPPDisconnectOnLogout, options.disconnectOnLogout);
        w.number(kSCPropNetPPPIdleReminder, options.idleReminder);
        w.number(kSCPropNetPPPIdleReminderTimer, static_cast<SInt32>(options.idleReminderTimer));
        w.add(kSCPropNetPPPLogfile, releases.tenThreeFiveOrLater ? CFSTR("/var/log/ppp.log") : CFSTR("/tmp/ppp.log"));
        w.number(kSCPropNetPPPVerboseLogging, options.verboseLogging);
        w.add(kSCPropNetPPPAuthName, digest->authName);
        if (digest->authPassword != nullptr) {
            // The password is stored in the encoded form as data, not as a string, and a failure
            // to encode it fails the entity.
            w.addMade<CFDataRef>(kSCPropNetPPPAuthPassword, [digest](CFDataRef *result) {
                return MoreSCFCopyEncodedPPPPassword(digest->authPassword, result);
            });
        }
        w.add(kSCPropNetPPPCommAlternateRemoteAddress, digest->commAlternateRemoteAddress);
        w.number(kSCPropNetPPPCommDisplayTerminalWindow, options.commDisplayTerminalWindow);
        w.number(kSCPropNetPPPCommRedialCount, static_cast<SInt32>(options.commRedialCount));
        w.number(kSCPropNetPPPCommRedialEnabled, options.commRedialEnabled);
        w.number(kSCPropNetPPPCommRedialInterval, static_cast<SInt32>(options.commRedialInterval));
        w.add(kSCPropNetPPPCommRemoteAddress, digest->commRemoteAddress);
        // Some keys depend on the release: 10.2 gets this one and DisconnectOnSleep, 10.3 adds
        // ACSPEnabled, and 10.4 adds DisconnectOnFastUserSwitch. Their values are fixed here, not
        // taken from the options.
        if (releases.tenTwoOrLater) w.number(kSCPropNetPPPCommUseTerminalScript, 0);
        w.number(kSCPropNetPPPIPCPCompressionVJ, options.ipcpCompressionVJ);
        w.number(kSCPropNetPPPLCPEchoEnabled, options.lcpEchoEnabled);
        // The options decide only whether echo is enabled; the failure count and the interval are
        // set here, the count by release.
        w.number(kSCPropNetPPPLCPEchoFailure, releases.tenTwoOrLater ? 4 : 3);
        w.number(kSCPropNetPPPLCPEchoInterval, 10);
        if (releases.tenThreeOrLater) w.number(kSCPropNetPPPACSPEnabled, 0);
        if (releases.tenTwoOrLater) w.number(kSCPropNetPPPDisconnectOnSleep, 1);
        if (releases.tenFourOrLater) w.number(CFSTR("DisconnectOnFastUserSwitch"), 1);
    });
}

extern "C" OSStatus MoreSCCreateModemEntity(const MoreSCModemDigest *digest, CFDictionaryRef *entity)
{
    CheckBuilderArguments(digest, entity);
    return BuildEntity(entity, [digest](EntityWriter &w) {
        // Only null is refused. An empty script name passes, which MoreSCNewService relies on when
        // no script is installed.
        MoreAssert(digest->connectionScript != NULL);
        w.add(kSCPropNetModemConnectionScript, digest->connectionScript);
        w.number(kSCPropNetModemDataCompression, digest->dataCompression);
        w.add(kSCPropNetModemDialMode, digest->waitForDialTone ? kSCValNetModemDialModeWaitForDialTone
                                                               : kSCValNetModemDialModeIgnoreDialTone);
        // Error correction follows the data compression setting: dataCompression 1 writes 1 under
        // both keys, 0 writes 0 under both.
        w.number(kSCPropNetModemErrorCorrection, digest->dataCompression);
        w.number(kSCPropNetModemPulseDial, digest->pulseDial);
        w.number(kSCPropNetModemSpeaker, digest->speaker);
        // Support for hold adds the whole group of settings but leaves the feature itself off, as
        // HoldEnabled is 0. Without support none of these keys appears.
        if (digest->supportsHold) {
            w.number(kSCPropNetModemHoldCallWaitingAudibleAlert, 1);
            w.number(kSCPropNetModemHoldDisconnectOnAnswer, 0);
            w.number(kSCPropNetModemHoldEnabled, 0);
            w.number(kSCPropNetModemHoldReminder, 1);
            w.number(kSCPropNetModemHoldReminderTime, 10);
        }
    });
}

extern "C" OSStatus MoreSCCreateAirPortEntity(const MoreSCAirPortDigest *digest, CFDictionaryRef *entity)
{
    CheckBuilderArguments(digest, entity);
    return BuildEntity(entity, [digest](EntityWriter &w) {
        // 10.4 and later keep no MAC address in the AirPort entity.
        if (MoreSCGetSystemVersion() <= kLastTenThree)
            w.addMade<CFStringRef>(kSCPropMACAddress, MacAddressText(digest->macAddress));
        // Optional. On 10.4 and later, with no preferred network, the result is an empty
        // dictionary, which still counts as success.
        w.add(kSCPropNetAirPortPreferredNetwork, digest->preferredNetwork);
    });
}

extern "C" OSStatus MoreSCCreateEthernetEntity(const MoreSCEthernetDigest *digest, CFDictionaryRef *entity)
{
    CheckBuilderArguments(digest, entity);
    return BuildEntity(entity, [digest](EntityWriter &w) {
        // Written on every release, in contrast to the AirPort entity.
        w.addMade<CFStringRef>(kSCPropMACAddress, MacAddressText(digest->macAddress));
    });
}

// ==== Global entities and dispatch ====

extern "C" OSStatus MoreSCCreateIPv4GlobalEntity(const MoreSCIPv4GlobalDigest *digest, CFDictionaryRef *entity)
{
    CheckBuilderArguments(digest, entity);
    // The digest only has to be non-null; none of its contents are read, so the lambda captures
    // nothing.
    return BuildEntity(entity, [](EntityWriter &w) {
        if (MoreSCGetSystemVersion() <= kLastTenFour) w.number(kSCPropNetPPPOverridePrimary, 0);
        // The order starts out as an empty array rather than a missing key. A lookup that requires
        // a stored order, such as MoreSCCopyServicesDictMutable, thus has something to find before
        // the first service is linked.
        w.addMade<CFArrayRef>(kSCPropNetServiceOrder, [](CFArrayRef *result) {
            CFArrayRef empty = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
            OSStatus err = CFQError(empty);
            if (err == noErr) *result = empty;
            return err;
        });
    });
}

extern "C" OSStatus MoreSCCreateNetInfoGlobalEntity(const MoreSCNetInfoGlobalDigest *digest, CFDictionaryRef *entity)
{
    CheckBuilderArguments(digest, entity);
    // Succeeds with an empty dictionary, so the entity can be stored although it has no keys.
    return BuildEntity(entity, [](EntityWriter &) {});
}

extern "C" OSStatus MoreSCCreateEntity(CFStringRef protocol, const void *digest, CFDictionaryRef *entity)
{
    // digest must point at the type belonging to protocol: for kSCEntNetDNS it is read as a
    // MoreSCDNSDigest, with no check that it is one.
    return Dispatch(kServiceEntityKinds, protocol, digest, entity);
}

extern "C" OSStatus MoreSCCreateGlobalEntity(CFStringRef protocol, const void *digest, CFDictionaryRef *entity)
{
    // Takes the digests of the global table, so a service's IPv4 digest must not be passed here
    // even though the protocol name is the same.
    return Dispatch(kGlobalEntityKinds, protocol, digest, entity);
}
