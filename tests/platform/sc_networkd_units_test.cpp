// The networkd units apply writes for the current set, compared whole, and
// the values it refuses. No networkd runs here: the root is not the one a
// networkd serves, so apply writes the units and reports that none reloaded.
#include "sc_test_support.h"
#include "NetworkPrefs.h"

#include <filesystem>
#include <map>
#include <vector>

using namespace netprefs;
using namespace netprefs::test;

namespace {

// Checks the network unit files that applying the preferences writes, by comparing their complete
// text, names included. A test builds a preferences file from service bodies, calls Apply, and
// then looks at the files with Units and at the failure text with LastMessage. Apply opens the
// preferences anew each time, so the file must be written before it is called. The tables hold the
// accepted and the refused inputs; the remaining tests cover stale units, files of other origin
// and the option that skips the reload.
const std::string kUnitFolder{layout::kNetworkdUnitFolder};
// First line of each unit in the expected texts, and the way to tell these units from others. A
// stale file that carries it is removed by the next apply; a file without it that has one of the
// unit names stops the apply.
const std::string kMarker = "# Written by netprefs from the network preferences; replaced at each apply.\n";

using Service = PrefsService;

// Fixes the service name to "Office", which is why that name appears in the refusal messages.
// `more` holds the entities that follow the interface.
std::string Ethernet(const std::string &device, const std::string &more) { return EthernetService("Office", device, more); }

// The unit files in the root's unit folder: name -> text.
std::map<std::string, std::string> Units(const TempRoot &root) {
    std::map<std::string, std::string> units;
    // The folder may not exist before the first successful apply, and directory_iterator would
    // throw on a missing one. No folder counts as no units.
    if (!std::filesystem::exists(root / kUnitFolder)) return units;
    for (const auto &entry : std::filesystem::directory_iterator(root / kUnitFolder))
        units[entry.path().filename().string()] = ReadFile(entry.path());
    return units;
}

// Uses a new reference on each call, so it picks up whatever the test has just written to the
// preferences file.
bool Apply() {
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    return SCPreferencesApplyChanges(prefs.get());
}

std::string LastMessage() {
    CFRef<CFStringRef> message(SCCopyLastErrorMessage());
    return message ? Text(message.get()) : "<none>";
}

struct RenderCase {
    const char *description;
    // The order in this vector is the service order, from which the Order line and the route
    // metrics follow.
    std::vector<Service> services;
    // Holds all the units expected, not a selection, so an extra file fails the case as much as a
    // missing one.
    std::map<std::string, std::string> units;
};

const std::string kDhcp = kIPv4Dhcp;

const RenderCase kRenderCases[] = {
    {"a DHCP service: DHCP with release, the first metric",
     {{"A", Ethernet("eth0", kDhcp)}},
     {{"10-netprefs-eth0.network", kMarker + "# Service: A\n# Order: 0\n\n[Match]\nName=eth0\n\n[Network]\nDHCP=ipv4\n"
                                            "LinkLocalAddressing=no\nIPv6AcceptRA=no\n\n[DHCPv4]\nSendRelease=yes\n"
                                            "RouteMetric=100\n"}}},
    {"a manual service with a mask, router, DNS, IPv6 automatic and an MTU",
     {{"A", Ethernet("eth1",
                     "<key>IPv4</key><dict><key>ConfigMethod</key><string>Manual</string>"
                     "<key>Addresses</key><array><string>10.0.0.5</string></array>"
                     "<key>SubnetMasks</key><array><string>255.255.255.0</string></array>"
                     "<key>Router</key><string>10.0.0.1</string></dict>"
                     "<key>IPv6</key><dict><key>ConfigMethod</key><string>Automatic</string></dict>"
                     "<key>DNS</key><dict><key>ServerAddresses</key><array><string>10.0.0.53</string>"
                     "<string>2001:db8::53</string></array><key>DomainName</key><string>office.example</string>"
                     "<key>SearchDomains</key><array><string>example.com</string><string>office.example</string>"
                     "</array></dict>"
                     "<key>Ethernet</key><dict><key>MTU</key><integer>1400</integer></dict>")}},
     {{"10-netprefs-eth1.network",
       kMarker + "# Service: A\n# Order: 0\n\n[Match]\nName=eth1\n\n[Link]\nMTUBytes=1400\n\n[Network]\nDHCP=no\n"
                 "LinkLocalAddressing=ipv6\nIPv6AcceptRA=yes\nAddress=10.0.0.5/24\nDNS=10.0.0.53\nDNS=2001:db8::53\n"
                 "Domains=office.example example.com\n\n[Route]\nGateway=10.0.0.1\nMetric=100\n\n[IPv6AcceptRA]\n"
                 "RouteMetric=100\nUseDNS=no\n"}}},
    {"IPv6 manual with its prefix and router; IPv4 link-local",
     {{"A", Ethernet("eth2",
                     "<key>IPv4</key><dict><key>ConfigMethod</key><string>LinkLocal</string></dict>"
                     "<key>IPv6</key><dict><key>ConfigMethod</key><string>Manual</string>"
                     "<key>Addresses</key><array><string>2001:db8::5</string></array>"
                     "<key>PrefixLength</key><array><integer>48</integer></array>"
                     "<key>Router</key><string>2001:db8::1</string></dict>")}},
     {{"10-netprefs-eth2.network",
       kMarker + "# Service: A\n# Order: 0\n\n[Match]\nName=eth2\n\n[Network]\nDHCP=no\nLinkLocalAddressing=yes\n"
                 "IPv6AcceptRA=no\nAddress=2001:db8::5/48\n\n[Route]\nGateway=2001:db8::1\nMetric=100\n"}}},
    {"service order becomes metrics; inactive services, inactive entities and PPP services are left out",
     {{"P", "<key>Interface</key><dict><key>DeviceName</key><string>ttyUSB0</string><key>Type</key>"
            "<string>PPP</string></dict><key>IPv4</key><dict><key>ConfigMethod</key><string>PPP</string></dict>"},
      {"Q", "<key>Interface</key><dict><key>DeviceName</key><string>ZALTORMobile-Modem</string></dict>"
            "<key>IPv4</key><dict><key>ConfigMethod</key><string>PPP</string></dict>"},
      {"Off", "<key>__INACTIVE__</key><integer>1</integer>" + Ethernet("eth9", kDhcp)},
      {"B", Ethernet("eth1", "<key>IPv4</key><dict><key>__INACTIVE__</key><integer>1</integer>"
                             "<key>ConfigMethod</key><string>DHCP</string></dict>")},
      {"A", Ethernet("eth0", "<key>IPv4</key><dict><key>ConfigMethod</key><string>BOOTP</string></dict>")}},
     {{"10-netprefs-eth1.network", kMarker + "# Service: B\n# Order: 0\n\n[Match]\nName=eth1\n\n[Network]\nDHCP=no\n"
                                             "LinkLocalAddressing=no\nIPv6AcceptRA=no\n"},
      {"10-netprefs-eth0.network", kMarker + "# Service: A\n# Order: 1\n\n[Match]\nName=eth0\n\n[Network]\n"
                                             "DHCP=ipv4\nLinkLocalAddressing=no\nIPv6AcceptRA=no\n\n[DHCPv4]\n"
                                             "SendRelease=yes\nRouteMetric=200\n"}}},
    {"two services on one device: the first of the order has it",
     {{"A", Ethernet("eth0", kDhcp)},
      {"B", Ethernet("eth0", "<key>IPv4</key><dict><key>ConfigMethod</key><string>INFORM</string>"
                             "<key>Addresses</key><array><string>10.1.0.5</string></array></dict>")}},
     {{"10-netprefs-eth0.network", kMarker + "# Service: A\n# Order: 0\n\n[Match]\nName=eth0\n\n[Network]\n"
                                             "DHCP=ipv4\nLinkLocalAddressing=no\nIPv6AcceptRA=no\n\n[DHCPv4]\n"
                                             "SendRelease=yes\nRouteMetric=100\n"}}},
    {"an address without a mask takes its class's",
     {{"A", Ethernet("eth0", "<key>IPv4</key><dict><key>ConfigMethod</key><string>INFORM</string>"
                             "<key>Addresses</key><array><string>172.16.4.2</string></array></dict>")}},
     {{"10-netprefs-eth0.network", kMarker + "# Service: A\n# Order: 0\n\n[Match]\nName=eth0\n\n[Network]\nDHCP=no\n"
                                             "LinkLocalAddressing=no\nIPv6AcceptRA=no\nAddress=172.16.4.2/16\n"}}},
};

TEST(NetworkdUnits, RenderTheCurrentSetAsOneUnitPerDevice) {
    for (const RenderCase &c : kRenderCases) {
        SCOPED_TRACE(c.description);
        TempRoot root;
        root.write(kPrefsFile, PrefsOf(c.services));
        ASSERT_TRUE(Apply()) << LastMessage();
        // Apply has succeeded, since the units are written; that no networkd could be told about
        // them is reported separately through the engine status.
        EXPECT_EQ(SCPreferencesGetEngineStatus(), kSCStatusNoStoreServer);
        EXPECT_EQ(Units(root), c.units);
    }
}

// Three kinds of file meet here: one with a foreign name, a marked one whose device is no longer
// in the preferences, and the one for the current service. Only the first may come through
// unchanged.
TEST(NetworkdUnits, ApplyReplacesOursRemovesTheStaleAndLeavesOtherFilesAlone) {
    TempRoot root;
    root.write(kUnitFolder + "/50-site.network", "[Match]\nName=eth0\n");
    root.write(kUnitFolder + "/10-netprefs-old0.network", kMarker + "# Service: Z\n# Order: 0\n\n[Match]\nName=old0\n");
    root.write(kPrefsFile, PrefsOf({{"A", Ethernet("eth0", kDhcp)}}));
    ASSERT_TRUE(Apply()) << LastMessage();
    std::map<std::string, std::string> units = Units(root);
    EXPECT_EQ(units.count("10-netprefs-old0.network"), 0u);
    EXPECT_EQ(units["50-site.network"], "[Match]\nName=eth0\n");
    EXPECT_EQ(units.count("10-netprefs-eth0.network"), 1u);

    // With no services left, the units of netprefs all go, including the one written just before,
    // and the foreign file stays.
    root.write(kPrefsFile, PrefsOf({}));
    ASSERT_TRUE(Apply()) << LastMessage();
    EXPECT_EQ(Units(root), (std::map<std::string, std::string>{{"50-site.network", "[Match]\nName=eth0\n"}}));
}

// The units are the same as in a normal apply. Only the engine status differs: OK, because no
// reload was asked for, where a plain apply under this root reports kSCStatusNoStoreServer.
TEST(NetworkdUnits, NoReloadWritesTheUnitsAndReportsNothingAsked) {
    TempRoot root;
    root.write(kPrefsFile, PrefsOf({{"A", Ethernet("eth0", kDhcp)}}));
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    ASSERT_TRUE(SCPreferencesApplyChangesWithOptions(prefs.get(), kSCPreferencesApplyNoReload));
    EXPECT_EQ(SCPreferencesGetEngineStatus(), kSCStatusOK);
    EXPECT_EQ(Units(root).count("10-netprefs-eth0.network"), 1u);
}

// Nothing blocks the unit for eth1, yet it must not appear either. All the target files are
// therefore checked before the first one is written, so a conflict can't leave half of a new
// configuration behind.
TEST(NetworkdUnits, AFileOfAnothersUnderOurNameStopsTheApplyBeforeAnyWrite) {
    TempRoot root;
    root.write(kUnitFolder + "/10-netprefs-eth0.network", "[Match]\nName=eth0\n");
    root.write(kPrefsFile, PrefsOf({{"A", Ethernet("eth0", kDhcp)}, {"B", Ethernet("eth1", kDhcp)}}));
    EXPECT_FALSE(Apply());
    EXPECT_EQ(SCError(), kSCStatusFailed);
    // The path in this message is relative to the root, unlike in the messages for damaged
    // preferences files, which start with the root's own path.
    EXPECT_EQ(LastMessage(), "run/systemd/network/10-netprefs-eth0.network: not written by netprefs; left as it is");
    EXPECT_EQ(Units(root),
              (std::map<std::string, std::string>{{"10-netprefs-eth0.network", "[Match]\nName=eth0\n"}}));
}

struct RefusedCase {
    const char *description;
    std::string service;   // the body of service "R", named "Office"
    // The complete text. It names the service by name and ID, then the entity and key, then the
    // value where there is one to quote.
    std::string message;
};

// Puts `entries` inside the IPv4 dictionary next to the method, so a case only spells out the keys
// it is about. Empty entries give a Manual method with no address.
std::string Manual(const std::string &entries) {
    return Ethernet("eth1", "<key>IPv4</key><dict><key>ConfigMethod</key><string>Manual</string>" + entries + "</dict>");
}

// Values are checked for meaning, not just type. A mask must be ones followed by zeros, and 253 is
// 11111101 in binary, with a zero before the last one. A newline inside the router would start a
// new line in the unit, which networkd would read as a DNS setting of its own. "eth*" would match
// several devices in a Name= line. "averyveryverylong0" has 18 characters, and Linux allows 15 in
// an interface name. An IPv6 prefix ends at 128, so 129 is the first value out of range.
const RefusedCase kRefusedCases[] = {
    {"an IPv4 address that does not parse",
     Manual("<key>Addresses</key><array><string>10.0.0.300</string></array>"),
     "service \"Office\" (R): IPv4 Addresses: \"10.0.0.300\" is not an IPv4 address"},
    {"a mask that is not contiguous",
     Manual("<key>Addresses</key><array><string>10.0.0.3</string></array>"
            "<key>SubnetMasks</key><array><string>255.0.255.0</string></array>"),
     "service \"Office\" (R): IPv4 SubnetMasks: \"255.0.255.0\" is not a subnet mask"},
    {"a mask with a hole at the end",
     Manual("<key>Addresses</key><array><string>10.0.0.3</string></array>"
            "<key>SubnetMasks</key><array><string>255.255.255.253</string></array>"),
     "service \"Office\" (R): IPv4 SubnetMasks: \"255.255.255.253\" is not a subnet mask"},
    {"a router with a newline",
     Manual("<key>Addresses</key><array><string>10.0.0.3</string></array>"
            "<key>Router</key><string>10.0.0.1\nDNS=6.6.6.6</string>"),
     "service \"Office\" (R): IPv4 Router: \"10.0.0.1\nDNS=6.6.6.6\" holds a control character"},
    {"a manual method without an address", Manual(""),
     "service \"Office\" (R): IPv4 Addresses: a Manual method needs an address"},
    {"a method networkd has none of",
     Ethernet("eth1", "<key>IPv4</key><dict><key>ConfigMethod</key><string>Carrier pigeon</string></dict>"),
     "service \"Office\" (R): IPv4 ConfigMethod: \"Carrier pigeon\" is not a method networkd can configure"},
    {"a device name that is a pattern", Ethernet("eth*", kDhcp),
     "service \"Office\" (R): Interface DeviceName: \"eth*\" is not an interface name"},
    {"a device name that is a path", Ethernet("../etc", kDhcp),
     "service \"Office\" (R): Interface DeviceName: \"../etc\" is not an interface name"},
    {"a device name longer than the kernel's", Ethernet("averyveryverylong0", kDhcp),
     "service \"Office\" (R): Interface DeviceName: \"averyveryverylong0\" is not an interface name"},
    {"a DNS server that is no address",
     Ethernet("eth1", kDhcp + "<key>DNS</key><dict><key>ServerAddresses</key><array><string>dns.example</string>"
                              "</array></dict>"),
     "service \"Office\" (R): DNS ServerAddresses: \"dns.example\" is not an IP address"},
    {"a search domain with a space",
     Ethernet("eth1", kDhcp + "<key>DNS</key><dict><key>SearchDomains</key><array><string>a.example b</string>"
                              "</array></dict>"),
     "service \"Office\" (R): DNS SearchDomains: \"a.example b\" is not a domain name"},
    {"an IPv6 prefix out of range",
     Ethernet("eth1", "<key>IPv6</key><dict><key>ConfigMethod</key><string>Manual</string>"
                      "<key>Addresses</key><array><string>2001:db8::1</string></array>"
                      "<key>PrefixLength</key><array><integer>129</integer></array></dict>"),
     "service \"Office\" (R): IPv6 PrefixLength: 129 is not a prefix length"},
    {"an MTU too small", Ethernet("eth1", kDhcp + "<key>Ethernet</key><dict><key>MTU</key><integer>10</integer></dict>"),
     "service \"Office\" (R): Ethernet MTU: 10 is not an MTU (68 to 65535)"},
    {"addresses that are not an array",
     Manual("<key>Addresses</key><string>10.0.0.3</string>"),
     "service \"Office\" (R): IPv4 Addresses: is not an array of strings"},
};

// Starts from a good apply, so there is an earlier state to lose, and then applies one good and
// one refused service together.
TEST(NetworkdUnits, ARefusedValueNamesServiceAndKeyAndLeavesThePreviousUnits) {
    for (const RefusedCase &c : kRefusedCases) {
        SCOPED_TRACE(c.description);
        TempRoot root;
        root.write(kPrefsFile, PrefsOf({{"A", Ethernet("eth0", kDhcp)}}));
        ASSERT_TRUE(Apply()) << LastMessage();
        const std::map<std::string, std::string> before = Units(root);
        // The store is compared as well as the units, because one apply writes both and they have
        // to keep describing the same configuration.
        const std::string storeBefore = root.read(kStoreFile);

        // B comes before the refused service and is valid by itself. If units were written while
        // the services were being checked, its eth2 unit would already be there when R is refused.
        root.write(kPrefsFile, PrefsOf({{"B", Ethernet("eth2", kDhcp)}, {"R", c.service}}));
        EXPECT_FALSE(Apply());
        // A refused value gives the invalid argument status, while a conflict with a foreign file
        // gives kSCStatusFailed, so a caller can tell bad preferences from a blocked folder.
        EXPECT_EQ(SCError(), kSCStatusInvalidArgument);
        EXPECT_EQ(LastMessage(), c.message);
        EXPECT_EQ(Units(root), before);
        EXPECT_EQ(root.read(kStoreFile), storeBefore);
    }
}

// The same service is applied twice with only the device name corrected in between, so the message
// goes away because of the successful apply.
TEST(NetworkdUnits, ASuccessClearsTheLastMessage) {
    TempRoot root;
    root.write(kPrefsFile, PrefsOf({{"R", Ethernet("eth*", kDhcp)}}));
    ASSERT_FALSE(Apply());
    // The failed apply must have left a message; without this check the final comparison could
    // pass with nothing ever set.
    ASSERT_NE(LastMessage(), "<none>");
    root.write(kPrefsFile, PrefsOf({{"R", Ethernet("eth0", kDhcp)}}));
    ASSERT_TRUE(Apply());
    EXPECT_EQ(LastMessage(), "<none>");
}

} // namespace
