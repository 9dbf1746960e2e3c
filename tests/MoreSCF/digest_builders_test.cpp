// Entity builders: the keys each digest gives, in order, on each system
// version, and the two dispatchers.
#include <MoreSCF/MoreSCFDigest.h>
#include <MoreSCF/MoreSCF.h>
#include <MoreSCF/MoreSCFInternal.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include "CFText.h"
#include "inet.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using netprefs::CFRef;
using netprefs::test::Inet;
namespace layout = netprefs::layout;

namespace {

// ---- Expected entities -----------------------------------------------------

CFRef<CFTypeRef> Num(SInt32 value)
{
    return CFRef<CFTypeRef>(CFNumberCreate(nullptr, kCFNumberLongType, &value));
}

// Builds the array in input order. Each string is a temporary released at the end of its
// statement; the array keeps it alive through its own retain. The returned CFRef takes over the
// reference from the create call. An empty list gives an empty array, not null.
CFRef<CFTypeRef> Strs(std::vector<const char *> texts)
{
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const char *text : texts) CFArrayAppendValue(array, Str(text).get());
    return CFRef<CFTypeRef>(array);
}

// CFDataCreate copies the bytes, so the result does not depend on the vector, which ends with the
// call.
CFRef<CFTypeRef> Bytes(std::vector<UInt8> bytes)
{
    return CFRef<CFTypeRef>(CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size())));
}

// One expected key and value. The tables can mix strings, numbers, arrays and data because the
// value is held as a plain CFTypeRef.
struct Entry {
    // Takes a CFRef of any kind and moves its reference into the member: release() gives up
    // ownership without dropping the reference, so the count stays balanced. Inside the
    // parentheses, value is the parameter and not the member of the same name.
    template <typename Ref>
    Entry(CFStringRef key, CFRef<Ref> value) : key(key), value(value.release()) {}
    // Borrowed, not retained. The tables pass framework constants and CFSTR literals, which
    // outlive every test; a key created at run time would have to be kept alive by the caller.
    CFStringRef key;
    CFRef<CFTypeRef> value;
};
using Entity = std::vector<Entry>;

// A value written so that its type shows: "text", 12, [..], <hex>.
std::string Show(CFTypeRef value)
{
    // The type ID decides the form, so that the string "1" and the number 1 give different text
    // and a builder that writes the wrong type fails the comparison.
    CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) return "\"" + Text(value) + "\"";
    if (type == CFNumberGetTypeID()) {
        SInt32 number = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongType, &number);
        return std::to_string(number);
    }
    if (type == CFArrayGetTypeID()) {
        std::string shown = "[";
        for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(value)); i++)
            shown += (i ? ", " : "") + Show(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(value), i));
        return shown + "]";
    }
    if (type == CFDataGetTypeID()) {
        std::string shown = "<";
        const UInt8 *bytes = CFDataGetBytePtr(static_cast<CFDataRef>(value));
        for (CFIndex i = 0; i < CFDataGetLength(static_cast<CFDataRef>(value)); i++) {
            // Room for two hex digits and the closing zero byte. The bytes 'a', 0 read <61 00>.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
            shown += (i ? " " : "") + std::string(hex);
        }
        return shown + ">";
    }
    // Covers types the expected tables do not build. The question mark keeps such a value from
    // matching by chance: a CFBoolean written in place of the number 1 ends up here and fails.
    return "?" + Description(value);
}

// The entity's entries in the order they were written.
std::vector<std::string> Listing(CFDictionaryRef dict)
{
    // Keys and values are fetched as two parallel arrays, so index i pairs a key with its value.
    // An empty dictionary gives an empty listing.
    CFIndex count = CFDictionaryGetCount(dict);
    std::vector<const void *> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
    std::vector<std::string> listing;
    for (CFIndex i = 0; i < count; i++)
        listing.push_back(Text(keys[i]) + " = " + Show(values[i]));
    return listing;
}

// Gives expected entries the same text form as the overload for dictionaries, so the two vectors
// compare directly and a mismatch prints both in readable form.
std::vector<std::string> Listing(const Entity &entity)
{
    std::vector<std::string> listing;
    for (const Entry &entry : entity) listing.push_back(Text(entry.key) + " = " + Show(entry.value.get()));
    return listing;
}

// Builds with the builder and compares keys, values and their order.
template <typename Digest>
void ExpectBuilds(OSStatus (*build)(const Digest *, CFDictionaryRef *), const Digest &digest, const Entity &expected)
{
    // The digest type is deduced from the builder and from the digest, so passing a digest to the
    // wrong builder does not compile. A failed ASSERT leaves this helper alone; the caller's loop
    // goes on with its next case, which is why the callers set a trace.
    CFDictionaryRef entity = nullptr;
    ASSERT_EQ(build(&digest, &entity), noErr);
    ASSERT_NE(entity, nullptr);
    // The builder hands over a reference the test must release. Holding it at once covers the way
    // out after a failed comparison too.
    CFRef<CFDictionaryRef> held(entity);
    EXPECT_EQ(Listing(entity), Listing(expected));
}

// ---- System versions -------------------------------------------------------

// Each test runs on a system version of its own choosing, kept in a
// temporary root; the cached version is dropped on the way in and out.
class Digests : public ::testing::Test {
protected:
    // The library remembers the system version once it has read it. Without this call a test could
    // run on the version an earlier test had chosen.
    void SetUp() override { MoreSCForgetSystemVersion(); }
    // Runs before root_ is destroyed, so the version read from the temporary file is not left in
    // the cache for later tests.
    void TearDown() override { MoreSCForgetSystemVersion(); }

    // version as read back: 0x1034 is 10.3.4.
    void UseSystemVersion(UInt32 version)
    {
        // The version keeps minor and patch in one hex digit each and the major number above them.
        // For 0x1034 the shifts give 0x10, 3 and 4, and printing in hex turns them into "10.3.4".
        // Minor and patch must stay between 0 and 9, because 0xA would be printed as a letter.
        char dotted[32];
        std::snprintf(dotted, sizeof dotted, "%x.%x.%x", version >> 8, (version >> 4) & 0xF, version & 0xF);
        root_.write(layout::kSystemVersionFile, dotted);
        // The cache must be dropped after the write, or the next query would still give the
        // previous version when a test goes through several.
        MoreSCForgetSystemVersion();
        // Reading the version back shows that the file was found and parsed. A failure here
        // returns from this helper but does not stop the test that called it.
        ASSERT_EQ(MoreSCGetSystemVersion(), version) << "system version file " << dotted;
    }

private:
    netprefs::test::TempRoot root_;
};

// Sets the IPv4 check switch for one scope.
class IPv4ChecksOff {
public:
    // The switch is a global, so it has to be reset however the test ends. The destructor sets it
    // to false and does not restore an earlier value; with two guards nested, the end of the inner
    // one would turn the checks back on.
    IPv4ChecksOff() { gMoreSCCreateIPv4EntityDontCheck = true; }
    ~IPv4ChecksOff() { gMoreSCCreateIPv4EntityDontCheck = false; }
};

} // namespace

// ---- Interface ---------------------------------------------------------------

TEST_F(Digests, InterfaceEntityHoldsFourToSevenKeysByHardwareAndType)
{
    // The digest stores the bare pointer, so this reference has to live until the last case has
    // run. The digest tests share this rule: what a digest points to must outlive it.
    CFRef<CFStringRef> variant = Str("V92");
    MoreSCInterfaceDigest modem = {};
    modem.deviceName = CFSTR("modem");
    modem.hardware = kSCEntNetModem;
    modem.hardwareVariant = variant.get();
    modem.type = kSCValNetInterfaceTypePPP;
    modem.subType = kSCValNetInterfaceSubTypePPPSerial;
    modem.userDefinedName = CFSTR("Internal Modem");
    modem.supportsModemOnHold = true;

    // Differs from the modem in one flag. The expected entity lacks the hold key altogether; a key
    // with the value 0 would fail.
    MoreSCInterfaceDigest modemWithoutHold = modem;
    modemWithoutHold.supportsModemOnHold = false;

    MoreSCInterfaceDigest ethernet = {};
    ethernet.deviceName = CFSTR("en0");
    ethernet.hardware = kSCEntNetEthernet;
    ethernet.type = kSCValNetInterfaceTypeEthernet;
    ethernet.userDefinedName = CFSTR("Built-in Ethernet");
    // Set on purpose although the hardware is Ethernet: the hold key is expected for the modem
    // alone, so the flag must have no effect here.
    ethernet.supportsModemOnHold = true;

    // Copies the Ethernet digest with its hold flag. Type PPP over Ethernet hardware still gets no
    // hold key, so the type alone does not bring it in. The subtype adds the fifth key.
    MoreSCInterfaceDigest pppoe = ethernet;
    pppoe.type = kSCValNetInterfaceTypePPP;
    pppoe.subType = kSCValNetInterfaceSubTypePPPoE;

    // The builder is expected to write hardware and type as given, without checking that they fit
    // each other.
    MoreSCInterfaceDigest mismatched = {};
    mismatched.deviceName = CFSTR("en1");
    mismatched.hardware = kSCEntNetAirPort;
    mismatched.type = kSCValNetInterfaceTypeFireWire;
    mismatched.userDefinedName = CFSTR("AirPort");

    // The rows refer to the digests above and do not copy them, so a digest changed after this
    // table would change its case too. Four keys are in every row; hold, subtype and variant bring
    // the count up to seven.
    struct {
        const char *desc;
        const MoreSCInterfaceDigest &digest;
        Entity expected;
    } cases[] = {
        // clang-format off
        {"modem with hold, subtype and variant", modem,
         {{kSCPropNetInterfaceDeviceName, Str("modem")},
          {kSCPropUserDefinedName, Str("Internal Modem")},
          {kSCPropNetInterfaceHardware, Str("Modem")},
          {kSCPropNetInterfaceSupportsModemOnHold, Num(1)},
          {kSCPropNetInterfaceType, Str("PPP")},
          {kSCPropNetInterfaceSubType, Str("PPPSerial")},
          {CFSTR("HardwareVariant"), Str("V92")}}},
        {"modem without hold leaves the hold key out", modemWithoutHold,
         {{kSCPropNetInterfaceDeviceName, Str("modem")},
          {kSCPropUserDefinedName, Str("Internal Modem")},
          {kSCPropNetInterfaceHardware, Str("Modem")},
          {kSCPropNetInterfaceType, Str("PPP")},
          {kSCPropNetInterfaceSubType, Str("PPPSerial")},
          {CFSTR("HardwareVariant"), Str("V92")}}},
        {"ethernet ignores the hold flag", ethernet,
         {{kSCPropNetInterfaceDeviceName, Str("en0")},
          {kSCPropUserDefinedName, Str("Built-in Ethernet")},
          {kSCPropNetInterfaceHardware, Str("Ethernet")},
          {kSCPropNetInterfaceType, Str("Ethernet")}}},
        {"PPPoE over ethernet", pppoe,
         {{kSCPropNetInterfaceDeviceName, Str("en0")},
          {kSCPropUserDefinedName, Str("Built-in Ethernet")},
          {kSCPropNetInterfaceHardware, Str("Ethernet")},
          {kSCPropNetInterfaceType, Str("PPP")},
          {kSCPropNetInterfaceSubType, Str("PPPoE")}}},
        {"hardware and type that disagree", mismatched,
         {{kSCPropNetInterfaceDeviceName, Str("en1")},
          {kSCPropUserDefinedName, Str("AirPort")},
          {kSCPropNetInterfaceHardware, Str("AirPort")},
          {kSCPropNetInterfaceType, Str("FireWire")}}},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        ExpectBuilds(MoreSCCreateInterfaceEntity, c.digest, c.expected);
    }
}

// ---- Protocols -----------------------------------------------------------------

TEST_F(Digests, IPv4EntityWritesOnlyTheAddressesThatAreSet)
{
    // Fields that are not named stay zero or null, and the builder takes that as not set: this
    // entity has no address, mask or router key.
    MoreSCIPv4Digest dhcp = {};
    dhcp.configMethod = kSCValNetIPv4ConfigMethodDHCP;
    dhcp.clientID = CFSTR("client-7");

    MoreSCIPv4Digest manual = {};
    manual.configMethod = kSCValNetIPv4ConfigMethodManual;
    manual.address = Inet(10, 0, 0, 2);
    manual.subnetMask = Inet(255, 255, 255, 0);
    manual.router = Inet(10, 0, 0, 1);

    // Shows that each address is decided by itself. With a router and no address, the entity must
    // not gain empty address or mask arrays.
    MoreSCIPv4Digest routerOnly = {};
    routerOnly.configMethod = kSCValNetIPv4ConfigMethodINFORM;
    routerOnly.router = Inet(192, 168, 0, 254);

    MoreSCIPv4Digest ppp = {};
    ppp.configMethod = kSCValNetIPv4ConfigMethodPPP;

    struct {
        const char *desc;
        const MoreSCIPv4Digest &digest;
        Entity expected;
    } cases[] = {
        // clang-format off
        {"DHCP with a client ID", dhcp,
         {{kSCPropNetIPv4ConfigMethod, Str("DHCP")}, {kSCPropNetIPv4DHCPClientID, Str("client-7")}}},
        {"manual addresses: arrays of one, the router a plain string", manual,
         {{kSCPropNetIPv4ConfigMethod, Str("Manual")},
          {kSCPropNetIPv4Addresses, Strs({"10.0.0.2"})},
          {kSCPropNetIPv4SubnetMasks, Strs({"255.255.255.0"})},
          {kSCPropNetIPv4Router, Str("10.0.0.1")}}},
        {"a router alone", routerOnly,
         {{kSCPropNetIPv4ConfigMethod, Str("INFORM")}, {kSCPropNetIPv4Router, Str("192.168.0.254")}}},
        {"PPP", ppp, {{kSCPropNetIPv4ConfigMethod, Str("PPP")}}},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        ExpectBuilds(MoreSCCreateIPv4Entity, c.digest, c.expected);
    }
}

TEST_F(Digests, IPv4EntityTakesAnyMethodAndClientIDWhileTheChecksAreOff)
{
    // Must stay in scope until the loop has finished, because the builder looks at the switch
    // during each call. The two digests are ones the checks concern: a method unknown to the
    // library, and a client ID together with PPP.
    IPv4ChecksOff checksOff;
    MoreSCIPv4Digest unknown = {};
    unknown.configMethod = CFSTR("Carrier Pigeon");
    MoreSCIPv4Digest pppWithClient = {};
    pppWithClient.configMethod = kSCValNetIPv4ConfigMethodPPP;
    pppWithClient.clientID = CFSTR("client-7");

    struct {
        const char *desc;
        const MoreSCIPv4Digest &digest;
        Entity expected;
    } cases[] = {
        {"a method outside the five", unknown, {{kSCPropNetIPv4ConfigMethod, Str("Carrier Pigeon")}}},
        {"a client ID with PPP", pppWithClient, {{kSCPropNetIPv4ConfigMethod, Str("PPP")}, {kSCPropNetIPv4DHCPClientID, Str("client-7")}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        ExpectBuilds(MoreSCCreateIPv4Entity, c.digest, c.expected);
    }
}

TEST_F(Digests, DNSEntityListsServersThenDomainsInInputOrder)
{
    const UInt32 servers[] = {Inet(10, 0, 0, 1), Inet(192, 168, 1, 254)};
    // Out of alphabetical order, so that a builder that sorted the domains would fail.
    const CFStringRef domains[] = {CFSTR("b.example"), CFSTR("a.example")};

    // With nothing set the builder must still succeed and hand over a dictionary, since
    // ExpectBuilds refuses null; the dictionary merely has no keys.
    MoreSCDNSDigest empty = {};
    MoreSCDNSDigest serversOnly = {};
    serversOnly.serverAddressCount = 2;
    serversOnly.serverAddresses = servers;
    MoreSCDNSDigest both = serversOnly;
    both.searchDomainCount = 2;
    both.searchDomains = domains;
    MoreSCDNSDigest domainsOnly = {};
    // The count is 1 although the array holds two domains. The builder has to go by the count, so
    // a.example must not appear.
    domainsOnly.searchDomainCount = 1;
    domainsOnly.searchDomains = domains;

    struct {
        const char *desc;
        const MoreSCDNSDigest &digest;
        Entity expected;
    } cases[] = {
        // clang-format off
        {"nothing set", empty, {}},
        {"two servers", serversOnly, {{kSCPropNetDNSServerAddresses, Strs({"10.0.0.1", "192.168.1.254"})}}},
        {"servers and domains", both,
         {{kSCPropNetDNSServerAddresses, Strs({"10.0.0.1", "192.168.1.254"})},
          {kSCPropNetDNSSearchDomains, Strs({"b.example", "a.example"})}}},
        {"one domain", domainsOnly, {{kSCPropNetDNSSearchDomains, Strs({"b.example"})}}},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        ExpectBuilds(MoreSCCreateDNSEntity, c.digest, c.expected);
    }
}

TEST_F(Digests, ProxiesEntityWritesUnusedProxiesOnlyBefore10_3AndTheNewKeysFrom10_4)
{
    // Keeps the list alive for the digest, which is given the pointer alone. The cast below is
    // needed because Strs returns a general CFTypeRef.
    CFRef<CFTypeRef> exceptions = Strs({"*.local"});
    MoreSCProxiesDigest zero = {};
    // Host and port without the enable flag. The settings of a switched-off proxy must be kept, so
    // its enable key is written as 0 beside them, even on 10.4, where a proxy with nothing set is
    // left out.
    MoreSCProxiesDigest httpOff = {};
    httpOff.httpProxy = CFSTR("proxy.example");
    httpOff.httpPort = 80;
    MoreSCProxiesDigest full = {};
    full.exceptionsList = static_cast<CFArrayRef>(exceptions.get());
    full.ftpPassive = true;
    full.socksEnable = true;
    // The largest port there is; read as a signed 16-bit number it would come out as -1. No SOCKS
    // host is set, so the port is expected without a host key.
    full.socksPort = 65535;
    full.excludeSimpleHostnames = true;
    full.proxyAutoDiscoveryEnable = true;

    // The versions lie on both sides of two changes. 10.2.9 still writes an enable key of 0 for
    // each of the six unused proxies, and 10.3 drops them, leaving passive FTP alone. From 10.4
    // the last two keys are added, and they are written even when 0.
    struct {
        const char *desc;
        UInt32 version;
        const MoreSCProxiesDigest &digest;
        Entity expected;
    } cases[] = {
        // clang-format off
        {"all zero on 10.4", 0x1040, zero,
         {{kSCPropNetProxiesFTPPassive, Num(0)},
          {CFSTR("ExcludeSimpleHostnames"), Num(0)},
          {CFSTR("ProxyAutoDiscoveryEnable"), Num(0)}}},
        {"all zero on 10.2.9", 0x1029, zero,
         {{kSCPropNetProxiesFTPPassive, Num(0)},
          {kSCPropNetProxiesFTPEnable, Num(0)},
          {kSCPropNetProxiesGopherEnable, Num(0)},
          {kSCPropNetProxiesHTTPEnable, Num(0)},
          {kSCPropNetProxiesHTTPSEnable, Num(0)},
          {kSCPropNetProxiesRTSPEnable, Num(0)},
          {kSCPropNetProxiesSOCKSEnable, Num(0)}}},
        {"all zero on 10.3", 0x1030, zero, {{kSCPropNetProxiesFTPPassive, Num(0)}}},
        {"a disabled HTTP proxy with host and port on 10.4", 0x1040, httpOff,
         {{kSCPropNetProxiesFTPPassive, Num(0)},
          {kSCPropNetProxiesHTTPEnable, Num(0)},
          {kSCPropNetProxiesHTTPProxy, Str("proxy.example")},
          {kSCPropNetProxiesHTTPPort, Num(80)},
          {CFSTR("ExcludeSimpleHostnames"), Num(0)},
          {CFSTR("ProxyAutoDiscoveryEnable"), Num(0)}}},
        {"a disabled HTTP proxy with host and port on 10.2", 0x1020, httpOff,
         {{kSCPropNetProxiesFTPPassive, Num(0)},
          {kSCPropNetProxiesFTPEnable, Num(0)},
          {kSCPropNetProxiesGopherEnable, Num(0)},
          {kSCPropNetProxiesHTTPEnable, Num(0)},
          {kSCPropNetProxiesHTTPProxy, Str("proxy.example")},
          {kSCPropNetProxiesHTTPPort, Num(80)},
          {kSCPropNetProxiesHTTPSEnable, Num(0)},
          {kSCPropNetProxiesRTSPEnable, Num(0)},
          {kSCPropNetProxiesSOCKSEnable, Num(0)}}},
        {"exceptions, passive FTP and a SOCKS port without host on 10.4.9", 0x1049, full,
         {{kSCPropNetProxiesExceptionsList, Strs({"*.local"})},
          {kSCPropNetProxiesFTPPassive, Num(1)},
          {kSCPropNetProxiesSOCKSEnable, Num(1)},
          {kSCPropNetProxiesSOCKSPort, Num(65535)},
          {CFSTR("ExcludeSimpleHostnames"), Num(1)},
          {CFSTR("ProxyAutoDiscoveryEnable"), Num(1)}}},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        // Has to come before the build, because the builder chooses its keys by the version in
        // force at the time of the call.
        UseSystemVersion(c.version);
        ExpectBuilds(MoreSCCreateProxiesEntity, c.digest, c.expected);
    }
}

TEST_F(Digests, AppleTalkEntityWritesNodeIDsOnlyWhenValidAndMarksInactive)
{
    // Neither active nor nodeIDsValid is set. Inactivity is shown by an extra key with the value
    // 1, while an active entity has no such key. The network and node numbers are left out because
    // of the flag, not because they are 0.
    MoreSCAppleTalkDigest inactive = {};
    inactive.configMethod = kSCValNetAppleTalkConfigMethodNode;
    MoreSCAppleTalkDigest active = {};
    active.active = true;
    active.configMethod = kSCValNetAppleTalkConfigMethodNode;
    active.nodeIDsValid = true;
    // This and the node ID below are the largest values of 16 and 8 bits. A builder that widened
    // them with a sign would write -1.
    active.networkID = 65535;
    active.nodeID = 255;
    active.defaultZone = CFSTR("Zone A");

    struct {
        const char *desc;
        const MoreSCAppleTalkDigest &digest;
        Entity expected;
    } cases[] = {
        // clang-format off
        {"inactive without node IDs", inactive,
         {{kSCPropNetAppleTalkConfigMethod, Str("Node")}, {kSCResvInactive, Num(1)}}},
        {"active with zone and the largest node IDs", active,
         {{kSCPropNetAppleTalkConfigMethod, Str("Node")},
          {kSCPropNetAppleTalkDefaultZone, Str("Zone A")},
          {kSCPropNetAppleTalkNetworkID, Num(65535)},
          {kSCPropNetAppleTalkNodeID, Num(255)}}},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        ExpectBuilds(MoreSCCreateAppleTalkEntity, c.digest, c.expected);
    }
}

// ---- Links ---------------------------------------------------------------------

TEST_F(Digests, DefaultPPPOptionsAreThe10_1RecordBefore10_2AndByLinkKindAfter)
{
    // The cases lie around 10.2: on 10.1.5 both kinds of link share one record, and from 10.2 on
    // each kind has its own.
    struct {
        const char *desc;
        UInt32 version;
        Boolean isPPPoE;
        const MoreSCPPPOptions *expected;
    } cases[] = {
        {"dial-up on 10.1.5", 0x1015, false, &kMoreSCPPPOptionsDefaultTenOne},
        {"PPPoE on 10.1.5", 0x1015, true, &kMoreSCPPPOptionsDefaultTenOne},
        {"dial-up on 10.2", 0x1020, false, &kMoreSCPPPOptionsDefaultTenTwoAndLater},
        {"PPPoE on 10.2", 0x1020, true, &kMoreSCPPPoEOptionsDefaultTenTwoAndLater},
        {"PPPoE on 10.5", 0x1050, true, &kMoreSCPPPoEOptionsDefaultTenTwoAndLater},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        UseSystemVersion(c.version);
        // Compares addresses, not contents, so the function must return the shared constant record
        // itself. Returning an equal copy would fail.
        EXPECT_EQ(MoreSCGetDefaultPPPOptions(c.isPPPoE), c.expected);
    }
    // The PPPoE record switches the idle disconnect off but still carries a timer value. The next
    // test expects both to be written, 0 and 1800.
    EXPECT_EQ(kMoreSCPPPoEOptionsDefaultTenTwoAndLater.disconnectOnIdle, 0);
    EXPECT_EQ(kMoreSCPPPoEOptionsDefaultTenTwoAndLater.disconnectOnIdleTimer, 1800u);
}

TEST_F(Digests, PPPEntityFollowsTheSystemVersionAndTheDigest)
{
    // With null options the builder must supply defaults of its own, and these depend on the
    // version: the idle timer is 600 on 10.4 and 900 on 10.1.5. Both differ from the 1800 of the
    // PPPoE record, which therefore has to be passed explicitly.
    MoreSCPPPDigest activeOnly = {};
    activeOnly.active = true;

    // Sets some timers and counts without their switches. The idle timer of 300 is expected next
    // to a disconnect switch of 0, and 3 redials next to a redial switch of 0. The echo failure
    // and interval values, 4 and 10, are expected although nothing here sets them.
    MoreSCPPPOptions options = {};
    options.dialOnDemand = true;
    options.idleReminder = true;
    options.idleReminderTimer = 120;
    options.disconnectOnIdleTimer = 300;
    options.commRedialCount = 3;
    options.commRedialInterval = 20;
    options.commDisplayTerminalWindow = true;

    MoreSCPPPDigest pppoeDefaults = activeOnly;
    pppoeDefaults.options = &kMoreSCPPPoEOptionsDefaultTenTwoAndLater;

    // Left inactive, so this case also expects the inactive marker. The password must be written
    // as data with two bytes for each character, low byte first: 'a' becomes 61 00.
    MoreSCPPPDigest full = {};
    full.userDefinedName = CFSTR("Mobile");
    full.authName = CFSTR("user");
    full.authPassword = CFSTR("abc");
    full.commRemoteAddress = CFSTR("*99#");
    full.commAlternateRemoteAddress = CFSTR("*98#");
    full.options = &options;

    // The number of keys grows with the version. 10.1.5 has sixteen; 10.2.8 adds the terminal
    // script and the disconnect on sleep, which makes eighteen; 10.4 also has ACSP and the
    // disconnect on fast user switching, twenty in all. The 10.3.9 case already has ACSP but not
    // the last one, and gains six more keys from its names, password, addresses and inactive
    // marker.
    struct {
        const char *desc;
        UInt32 version;
        const MoreSCPPPDigest &digest;
        Entity expected;
    } cases[] = {
        // clang-format off
        {"only active on 10.4: twenty keys", 0x1040, activeOnly,
         {{kSCPropNetPPPDialOnDemand, Num(0)},
          {kSCPropNetPPPDisconnectOnIdle, Num(1)},
          {kSCPropNetPPPDisconnectOnIdleTimer, Num(600)},
          {kSCPropNetPPPDisconnectOnLogout, Num(1)},
          {kSCPropNetPPPIdleReminder, Num(0)},
          {kSCPropNetPPPIdleReminderTimer, Num(1800)},
          {kSCPropNetPPPLogfile, Str("/var/log/ppp.log")},
          {kSCPropNetPPPVerboseLogging, Num(1)},
          {kSCPropNetPPPCommDisplayTerminalWindow, Num(0)},
          {kSCPropNetPPPCommRedialCount, Num(1)},
          {kSCPropNetPPPCommRedialEnabled, Num(1)},
          {kSCPropNetPPPCommRedialInterval, Num(5)},
          {kSCPropNetPPPCommUseTerminalScript, Num(0)},
          {kSCPropNetPPPIPCPCompressionVJ, Num(1)},
          {kSCPropNetPPPLCPEchoEnabled, Num(1)},
          {kSCPropNetPPPLCPEchoFailure, Num(4)},
          {kSCPropNetPPPLCPEchoInterval, Num(10)},
          {kSCPropNetPPPACSPEnabled, Num(0)},
          {kSCPropNetPPPDisconnectOnSleep, Num(1)},
          {CFSTR("DisconnectOnFastUserSwitch"), Num(1)}}},
        {"only active on 10.1: sixteen keys", 0x1015, activeOnly,
         {{kSCPropNetPPPDialOnDemand, Num(0)},
          {kSCPropNetPPPDisconnectOnIdle, Num(1)},
          {kSCPropNetPPPDisconnectOnIdleTimer, Num(900)},
          {kSCPropNetPPPDisconnectOnLogout, Num(1)},
          {kSCPropNetPPPIdleReminder, Num(0)},
          {kSCPropNetPPPIdleReminderTimer, Num(1800)},
          {kSCPropNetPPPLogfile, Str("/tmp/ppp.log")},
          {kSCPropNetPPPVerboseLogging, Num(0)},
          {kSCPropNetPPPCommDisplayTerminalWindow, Num(0)},
          {kSCPropNetPPPCommRedialCount, Num(1)},
          {kSCPropNetPPPCommRedialEnabled, Num(1)},
          {kSCPropNetPPPCommRedialInterval, Num(30)},
          {kSCPropNetPPPIPCPCompressionVJ, Num(1)},
          {kSCPropNetPPPLCPEchoEnabled, Num(1)},
          {kSCPropNetPPPLCPEchoFailure, Num(3)},
          {kSCPropNetPPPLCPEchoInterval, Num(10)}}},
        {"the PPPoE defaults on 10.2.8: eighteen keys, no ACSP yet", 0x1028, pppoeDefaults,
         {{kSCPropNetPPPDialOnDemand, Num(0)},
          {kSCPropNetPPPDisconnectOnIdle, Num(0)},
          {kSCPropNetPPPDisconnectOnIdleTimer, Num(1800)},
          {kSCPropNetPPPDisconnectOnLogout, Num(1)},
          {kSCPropNetPPPIdleReminder, Num(0)},
          {kSCPropNetPPPIdleReminderTimer, Num(1800)},
          {kSCPropNetPPPLogfile, Str("/tmp/ppp.log")},
          {kSCPropNetPPPVerboseLogging, Num(0)},
          {kSCPropNetPPPCommDisplayTerminalWindow, Num(0)},
          {kSCPropNetPPPCommRedialCount, Num(1)},
          {kSCPropNetPPPCommRedialEnabled, Num(1)},
          {kSCPropNetPPPCommRedialInterval, Num(5)},
          {kSCPropNetPPPCommUseTerminalScript, Num(0)},
          {kSCPropNetPPPIPCPCompressionVJ, Num(1)},
          {kSCPropNetPPPLCPEchoEnabled, Num(1)},
          {kSCPropNetPPPLCPEchoFailure, Num(4)},
          {kSCPropNetPPPLCPEchoInterval, Num(10)},
          {kSCPropNetPPPDisconnectOnSleep, Num(1)}}},
        {"inactive with names, password and own options on 10.3.9", 0x1039, full,
         {{kSCPropUserDefinedName, Str("Mobile")},
          {kSCResvInactive, Num(1)},
          {kSCPropNetPPPDialOnDemand, Num(1)},
          {kSCPropNetPPPDisconnectOnIdle, Num(0)},
          {kSCPropNetPPPDisconnectOnIdleTimer, Num(300)},
          {kSCPropNetPPPDisconnectOnLogout, Num(0)},
          {kSCPropNetPPPIdleReminder, Num(1)},
          {kSCPropNetPPPIdleReminderTimer, Num(120)},
          {kSCPropNetPPPLogfile, Str("/var/log/ppp.log")},
          {kSCPropNetPPPVerboseLogging, Num(0)},
          {kSCPropNetPPPAuthName, Str("user")},
          {kSCPropNetPPPAuthPassword, Bytes({'a', 0, 'b', 0, 'c', 0})},
          {kSCPropNetPPPCommAlternateRemoteAddress, Str("*98#")},
          {kSCPropNetPPPCommDisplayTerminalWindow, Num(1)},
          {kSCPropNetPPPCommRedialCount, Num(3)},
          {kSCPropNetPPPCommRedialEnabled, Num(0)},
          {kSCPropNetPPPCommRedialInterval, Num(20)},
          {kSCPropNetPPPCommRemoteAddress, Str("*99#")},
          {kSCPropNetPPPCommUseTerminalScript, Num(0)},
          {kSCPropNetPPPIPCPCompressionVJ, Num(0)},
          {kSCPropNetPPPLCPEchoEnabled, Num(0)},
          {kSCPropNetPPPLCPEchoFailure, Num(4)},
          {kSCPropNetPPPLCPEchoInterval, Num(10)},
          {kSCPropNetPPPACSPEnabled, Num(0)},
          {kSCPropNetPPPDisconnectOnSleep, Num(1)}}},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        UseSystemVersion(c.version);
        ExpectBuilds(MoreSCCreatePPPEntity, c.digest, c.expected);
    }
}

TEST_F(Digests, PPPLogFileMovesToVarLogAfter10_3_4)
{
    // Two neighbouring versions, so that a change decided by major and minor number alone would
    // fail one of them.
    struct {
        const char *desc;
        UInt32 version;
        const char *logfile;
    } cases[] = {
        {"10.3.4", 0x1034, "/tmp/ppp.log"},
        {"10.3.5", 0x1035, "/var/log/ppp.log"},
    };
    MoreSCPPPDigest digest = {};
    digest.active = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        UseSystemVersion(c.version);
        CFDictionaryRef entity = nullptr;
        ASSERT_EQ(MoreSCCreatePPPEntity(&digest, &entity), noErr);
        CFRef<CFDictionaryRef> held(entity);
        // A borrowed reference, valid as long as held keeps the entity.
        CFTypeRef logfile = CFDictionaryGetValue(entity, kSCPropNetPPPLogfile);
        // Must stop the case here, as Show asks the value for its type and cannot take null.
        ASSERT_NE(logfile, nullptr);
        // Show puts quotes around strings, so the expected text gets them as well, and a value of
        // another type would not match.
        EXPECT_EQ(Show(logfile), "\"" + std::string(c.logfile) + "\"");
    }
}

TEST_F(Digests, ModemEntityWritesCompressionTwiceAndHoldSettingsOnlyWithHold)
{
    // A copy of the library's default record, so the expected numbers below also pin the defaults:
    // a change to that record shows up here.
    MoreSCModemDigest plain = kMoreSCModemDigestDefault;
    plain.connectionScript = CFSTR("Generic.ccl");
    // Changes nothing but the support flag. The five hold keys then appear with the defaults:
    // alert and reminder on, the other two switches off, and a reminder time of 10. In the plain
    // case the same settings are in the digest but must not be written.
    MoreSCModemDigest withHold = plain;
    withHold.supportsHold = true;
    MoreSCModemDigest everythingFlipped = plain;
    // One flag drives two keys: data compression and error correction both go to 0. In the same
    // way, waitForDialTone does not become a number but chooses between the dial mode texts
    // WaitForDialTone and IgnoreDialTone.
    everythingFlipped.dataCompression = false;
    everythingFlipped.speaker = false;
    everythingFlipped.pulseDial = true;
    everythingFlipped.waitForDialTone = false;

    struct {
        const char *desc;
        const MoreSCModemDigest &digest;
        Entity expected;
    } cases[] = {
        // clang-format off
        {"the default record", plain,
         {{kSCPropNetModemConnectionScript, Str("Generic.ccl")},
          {kSCPropNetModemDataCompression, Num(1)},
          {kSCPropNetModemDialMode, Str("WaitForDialTone")},
          {kSCPropNetModemErrorCorrection, Num(1)},
          {kSCPropNetModemPulseDial, Num(0)},
          {kSCPropNetModemSpeaker, Num(1)}}},
        {"with hold", withHold,
         {{kSCPropNetModemConnectionScript, Str("Generic.ccl")},
          {kSCPropNetModemDataCompression, Num(1)},
          {kSCPropNetModemDialMode, Str("WaitForDialTone")},
          {kSCPropNetModemErrorCorrection, Num(1)},
          {kSCPropNetModemPulseDial, Num(0)},
          {kSCPropNetModemSpeaker, Num(1)},
          {kSCPropNetModemHoldCallWaitingAudibleAlert, Num(1)},
          {kSCPropNetModemHoldDisconnectOnAnswer, Num(0)},
          {kSCPropNetModemHoldEnabled, Num(0)},
          {kSCPropNetModemHoldReminder, Num(1)},
          {kSCPropNetModemHoldReminderTime, Num(10)}}},
        {"no compression, pulse dialling without waiting, speaker off", everythingFlipped,
         {{kSCPropNetModemConnectionScript, Str("Generic.ccl")},
          {kSCPropNetModemDataCompression, Num(0)},
          {kSCPropNetModemDialMode, Str("IgnoreDialTone")},
          {kSCPropNetModemErrorCorrection, Num(0)},
          {kSCPropNetModemPulseDial, Num(1)},
          {kSCPropNetModemSpeaker, Num(0)}}},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        ExpectBuilds(MoreSCCreateModemEntity, c.digest, c.expected);
    }
}

TEST_F(Digests, AirPortEntityCarriesTheMACAddressOnlyBefore10_4)
{
    // The MAC address comes first and the preferred network second. A null network must leave its
    // key out, so on 10.4, where the address is no longer written either, the entity is empty.
    MoreSCAirPortDigest bare = {{0x00, 0x0a, 0x95, 0x01, 0x02, 0x03}, nullptr};
    MoreSCAirPortDigest withNetwork = bare;
    withNetwork.preferredNetwork = CFSTR("Home");

    struct {
        const char *desc;
        UInt32 version;
        const MoreSCAirPortDigest &digest;
        Entity expected;
    } cases[] = {
        // clang-format off
        {"no network on 10.4", 0x1040, bare, {}},
        {"no network on 10.3.9", 0x1039, bare, {{kSCPropMACAddress, Str("00:0a:95:01:02:03")}}},
        {"a network on 10.3.9", 0x1039, withNetwork,
         {{kSCPropMACAddress, Str("00:0a:95:01:02:03")}, {kSCPropNetAirPortPreferredNetwork, Str("Home")}}},
        {"a network on 10.5", 0x1050, withNetwork, {{kSCPropNetAirPortPreferredNetwork, Str("Home")}}},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        // 10.3.9 and 10.4 are the two sides of the change. The network key must not depend on the
        // version, which the two cases with a network show.
        UseSystemVersion(c.version);
        ExpectBuilds(MoreSCCreateAirPortEntity, c.digest, c.expected);
    }
}

TEST_F(Digests, EthernetEntityIsTheMACAddressText)
{
    // Bytes below 0x10 check the padding: 0x0a has to be written as "0a" and 0x00 as "00", in
    // lower case with colons between.
    MoreSCEthernetDigest digest = {{0x00, 0x0a, 0x95, 0x01, 0x02, 0x03}};
    ExpectBuilds(MoreSCCreateEthernetEntity, digest, {{kSCPropMACAddress, Str("00:0a:95:01:02:03")}});
}

// ---- Global entities and dispatch ---------------------------------------------------

TEST_F(Digests, GlobalIPv4EntityDropsOverridePrimaryAfter10_4)
{
    // An all-zero digest must still give a service order, written as an empty array and not left
    // out. The override key is expected as 0 up to 10.4.9 and is gone from 10.5 on.
    MoreSCIPv4GlobalDigest digest = {};
    struct {
        const char *desc;
        UInt32 version;
        Entity expected;
    } cases[] = {
        {"10.4.9", 0x1049, {{kSCPropNetPPPOverridePrimary, Num(0)}, {kSCPropNetServiceOrder, Strs({})}}},
        {"10.5", 0x1050, {{kSCPropNetServiceOrder, Strs({})}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        UseSystemVersion(c.version);
        CFDictionaryRef entity = nullptr;
        // The entity key chooses the builder, so key and digest have to belong together. The call
        // takes the key as an extra argument and does not fit ExpectBuilds, which is why the steps
        // of that helper are repeated here.
        ASSERT_EQ(MoreSCCreateGlobalEntity(kSCEntNetIPv4, &digest, &entity), noErr);
        CFRef<CFDictionaryRef> held(entity);
        EXPECT_EQ(Listing(entity), Listing(c.expected));
    }
}

TEST_F(Digests, GlobalNetInfoEntityIsEmptyWhateverTheDigestHolds)
{
    // Every bit is set, so that any use of the digest would have something to write. The
    // dictionary must still be created, just without keys.
    MoreSCNetInfoGlobalDigest digest = {0xFFFFFFFF};
    CFDictionaryRef entity = nullptr;
    ASSERT_EQ(MoreSCCreateGlobalEntity(kSCEntNetNetInfo, &digest, &entity), noErr);
    CFRef<CFDictionaryRef> held(entity);
    EXPECT_EQ(CFDictionaryGetCount(entity), 0);
}

TEST_F(Digests, DispatcherReachesTheBuilderOfAKeyEqualInValue)
{
    // Fixes the version for both builds of each case. On 10.3.9 the AirPort entity has its MAC
    // address as well as its network.
    UseSystemVersion(0x1039);
    MoreSCInterfaceDigest interface = {};
    interface.deviceName = CFSTR("en0");
    interface.hardware = kSCEntNetEthernet;
    interface.type = kSCValNetInterfaceTypeEthernet;
    interface.userDefinedName = CFSTR("Ethernet");
    MoreSCProxiesDigest proxies = {};
    proxies.ftpPassive = true;
    MoreSCAppleTalkDigest appleTalk = {};
    appleTalk.configMethod = kSCValNetAppleTalkConfigMethodNode;
    const UInt32 server = Inet(10, 0, 0, 1);
    // In order: server count, servers, domain count, domains. Null is allowed for the domains
    // because their count is 0.
    MoreSCDNSDigest dns = {1, &server, 0, nullptr};
    MoreSCIPv4Digest ipv4 = {};
    ipv4.configMethod = kSCValNetIPv4ConfigMethodBOOTP;
    MoreSCPPPDigest ppp = {};
    MoreSCAirPortDigest airPort = {{1, 2, 3, 4, 5, 6}, CFSTR("Home")};
    MoreSCEthernetDigest ethernet = {{6, 5, 4, 3, 2, 1}};
    MoreSCModemDigest modem = kMoreSCModemDigestDefault;
    modem.connectionScript = CFSTR("Generic.ccl");

    using Build = std::function<OSStatus(CFDictionaryRef *)>;
    // The digest is passed as an untyped pointer, so the compiler cannot tell whether it fits the
    // key; a row with the wrong pair would make a builder read the wrong structure. The direct
    // calls capture the local digests by reference, so they need std::function and must not
    // outlive this test.
    struct {
        const char *key;
        const void *digest;
        Build direct;
    } cases[] = {
        {"Interface", &interface, [&](CFDictionaryRef *e) { return MoreSCCreateInterfaceEntity(&interface, e); }},
        {"Proxies", &proxies, [&](CFDictionaryRef *e) { return MoreSCCreateProxiesEntity(&proxies, e); }},
        {"AppleTalk", &appleTalk, [&](CFDictionaryRef *e) { return MoreSCCreateAppleTalkEntity(&appleTalk, e); }},
        {"DNS", &dns, [&](CFDictionaryRef *e) { return MoreSCCreateDNSEntity(&dns, e); }},
        {"IPv4", &ipv4, [&](CFDictionaryRef *e) { return MoreSCCreateIPv4Entity(&ipv4, e); }},
        {"PPP", &ppp, [&](CFDictionaryRef *e) { return MoreSCCreatePPPEntity(&ppp, e); }},
        {"AirPort", &airPort, [&](CFDictionaryRef *e) { return MoreSCCreateAirPortEntity(&airPort, e); }},
        {"Ethernet", &ethernet, [&](CFDictionaryRef *e) { return MoreSCCreateEthernetEntity(&ethernet, e); }},
        {"Modem", &modem, [&](CFDictionaryRef *e) { return MoreSCCreateModemEntity(&modem, e); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        // A string made at run time, not the framework's constant. A dispatcher that compared
        // pointers instead of contents would not find its builder.
        CFRef<CFStringRef> freshKey = Str(c.key);
        CFDictionaryRef dispatched = nullptr, direct = nullptr;
        ASSERT_EQ(MoreSCCreateEntity(freshKey.get(), c.digest, &dispatched), noErr);
        // Held before the second build, so that a failed ASSERT there does not leak the first
        // entity.
        CFRef<CFDictionaryRef> heldDispatched(dispatched);
        ASSERT_EQ(c.direct(&direct), noErr);
        CFRef<CFDictionaryRef> heldDirect(direct);
        // Two empty entities would be equal too, and would not show that the right builder was
        // reached.
        EXPECT_GT(CFDictionaryGetCount(direct), 0);
        EXPECT_EQ(Listing(dispatched), Listing(direct));
    }
}
