// The networkd units rendered from the location model, compared whole, and
// the values apply refuses. No networkd runs here: the root is not the one a
// networkd serves, so apply writes the units and reports that none reloaded.
#include "sc_test_support.h"
#include "NetworkPrefs.h"

#include <SystemConfiguration/Engines/Networkd/SCNetworkdInternal.h>

#include <filesystem>
#include <map>
#include <vector>

using namespace netprefs;
using namespace netprefs::test;

namespace {

// Relative to the root, with no leading slash: the message about a foreign unit spells the folder
// run/systemd/network. It is held as a std::string so that the tests can append "/" and a file
// name to it.
const std::string kUnitFolder{layout::kNetworkdUnitFolder};
// The first line of each expected unit, and the sign by which apply knows its own files. A unit
// under our kind of name that carries it may be replaced or removed; one without it makes the
// whole apply fail and stays as it is. The wording is spelled out here instead of being taken from
// the renderer, so changing it there fails these tests until both agree.
const std::string kMarker = "# Written by netprefs from the network preferences; replaced at each apply.\n";

using Service = PrefsService;

// Services built here share the name "Office", so their refusal messages differ only in the ID,
// the key and the value. The text in more is one or more whole entities (IPv4, IPv6, DNS,
// Ethernet), which end up beside the Interface entity in the service's dictionary.
std::string Ethernet(const std::string &device, const std::string &more) { return EthernetService("Office", device, more); }

// The unit files in the root's unit folder: name -> text.
std::map<std::string, std::string> Units(const TempRoot &root) {
    std::map<std::string, std::string> units;
    // directory_iterator throws on a missing path, and a root in which no unit was ever written
    // may lack the folder. Returning an empty map lets such a root compare equal to "no units".
    if (!std::filesystem::exists(root / kUnitFolder)) return units;
    // Nothing is filtered by name or marker: units of others and stray files land in the map too.
    // A test that compares the whole map therefore also checks that apply left nothing extra
    // behind.
    for (const auto &entry : std::filesystem::directory_iterator(root / kUnitFolder))
        units[entry.path().filename().string()] = ReadFile(entry.path());
    return units;
}

// Each call opens its own session, so a second Apply in a test works from the preferences file as
// last written and not from values an earlier session had loaded. The session is gone when this
// returns; the tests still ask for SCError, the message and the engine status afterwards, so those
// must not depend on it.
bool Apply() {
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    return SCPreferencesApplyChanges(prefs.get());
}

std::string LastMessage() {
    CFRef<CFStringRef> message(SCCopyLastErrorMessage());
    return message ? Text(message.get()) : "<none>";
}

// One row: the services of a location and the complete set of units they must give. Since the maps
// are compared whole, a service that must give no unit is tested by leaving its file out of units.
struct RenderCase {
    const char *description;
    // The order of the vector is the service order, and it decides the numbers. In the fourth case
    // P, Q and Off give no unit and use up no order number, so B gets order 0 and A order 1. B
    // still counts although its IPv4 entity is inactive: it gets a unit with DHCP and link-local
    // addressing off and no metric.
    std::vector<Service> services;
    // Keyed by file name, so the order in which units are rendered is not checked here; it shows
    // in the "# Order:" line and in the metric of each text.
    std::map<std::string, std::string> units;
};

// A complete IPv4 entity, so a case can add a DNS or Ethernet entity beside it with + and stay
// well formed.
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
    {"values at the edge of what networkd takes: a /31, a link-local router, a resolver on this host, "
     "hyphens and underscores, a final dot, a 63-character label, a 253-character name",
     {{"A", Ethernet("eth0",
                     "<key>IPv4</key><dict><key>ConfigMethod</key><string>Manual</string>"
                     "<key>Addresses</key><array><string>10.0.0.0</string></array>"
                     "<key>SubnetMasks</key><array><string>255.255.255.254</string></array>"
                     "<key>Router</key><string>10.0.0.1</string></dict>"
                     "<key>IPv6</key><dict><key>ConfigMethod</key><string>Manual</string>"
                     "<key>Addresses</key><array><string>2001:db8::5</string></array>"
                     "<key>PrefixLength</key><array><integer>128</integer></array>"
                     "<key>Router</key><string>fe80::1</string></dict>"
                     "<key>DNS</key><dict><key>ServerAddresses</key><array><string>127.0.0.53</string></array>"
                     "<key>DomainName</key><string>-lead.example.</string><key>SearchDomains</key><array><string>" +
                         std::string(63, 'a') + ".example</string><string>under_score-.example</string><string>" +
                         std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd') + "." +
                         std::string(61, 'e') + "</string></array></dict>")}},
     {{"10-netprefs-eth0.network",
       kMarker + "# Service: A\n# Order: 0\n\n[Match]\nName=eth0\n\n[Network]\nDHCP=no\nLinkLocalAddressing=ipv6\n"
                 "IPv6AcceptRA=no\nAddress=10.0.0.0/31\nAddress=2001:db8::5/128\nDNS=127.0.0.53\nDomains=-lead.example. " +
           std::string(63, 'a') + ".example under_score-.example " + std::string(63, 'b') + "." +
           std::string(63, 'c') + "." + std::string(63, 'd') + "." + std::string(61, 'e') +
           "\n\n[Route]\nGateway=10.0.0.1\nMetric=100\n\n[Route]\nGateway=fe80::1\nMetric=100\n"}}},
};

// The units of the services' model, by file name, no file touched.
std::map<std::string, std::string> RenderedUnits(const std::vector<Service> &services) {
    // release() gives up the first holder's reference and the CFRef takes it over, so the tree is
    // freed once. The cast is unchecked and relies on PrefsOf writing a dictionary at the top
    // level.
    CFRef<CFDictionaryRef> tree(static_cast<CFDictionaryRef>(ParsePlist(PrefsOf(services)).release()));
    // The same tree serves twice: as the preferences to parse and as the place where the lookup
    // resolves what they refer to. No session and no root are involved, which keeps the rendering
    // tests off the disk.
    const sc::LocationModel model = sc::parseLocation(tree.get(), sc::lookupIn(tree.get()));
    std::vector<bool> refused;
    // One flag per service, pushed in the model's order, because the renderer gets the flags
    // beside the model and matches them by index. Skipping a service here would shift the flags of
    // those after it. Either source is enough to refuse: the model's own check, or a value
    // networkd has no way to express. Only the yes or no is kept; the wording is tested through
    // apply.
    for (const sc::ServiceModel &service : model.services)
        refused.push_back(service.refusal || sc::networkdCannotExpress(service));
    std::map<std::string, std::string> units;
    // services is a data member of the returned plan, so the temporary plan lives until the loop
    // ends. The reference is not const because the text is moved out of it, which is fine as
    // nobody else sees the plan.
    for (sc::RenderedService &unit : sc::renderNetworkdPlan(model, refused).services)
        units[unit.fileName] = std::move(unit.text);
    return units;
}

TEST(NetworkdUnits, RenderTheCurrentSetAsOneUnitPerDevice) {
    for (const RenderCase &c : kRenderCases) {
        // The loop has one EXPECT for all rows; the trace puts the row's description into the
        // failure output, without which the failing row could not be told.
        SCOPED_TRACE(c.description);
        EXPECT_EQ(RenderedUnits(c.services), c.units);
    }
}

// Takes the row with the most sections ([Link], [Network], [Route], [IPv6AcceptRA]) through a real
// apply, to show that what reaches the disk is the rendered text unchanged.
TEST(NetworkdUnits, ApplyWritesTheRenderedUnits) {
    const RenderCase &c = kRenderCases[1];
    TempRoot root;
    root.write(kPrefsFile, PrefsOf(c.services));
    ASSERT_TRUE(Apply()) << LastMessage();
    // Apply returned true and yet reports this status: true means that the units were written,
    // while the engine status tells separately that no networkd was there to reload them.
    EXPECT_EQ(SCPreferencesGetEngineStatus(), kSCStatusNoStoreServer);
    // The whole folder is compared, so a temporary file left behind by the writing would fail here
    // too.
    EXPECT_EQ(Units(root), c.units);
}

// Three kinds of file meet in one folder: a foreign one, a marked one whose device is in no
// service, and the one the current set asks for. Both conditions matter for removal: the stale
// unit has our kind of name and the marker line.
TEST(NetworkdUnits, ApplyReplacesOursRemovesTheStaleAndLeavesOtherFilesAlone) {
    TempRoot root;
    // It matches the same device as our unit, so this also shows that a foreign unit for eth0 is
    // neither removed nor taken as a reason to refuse.
    root.write(kUnitFolder + "/50-site.network", "[Match]\nName=eth0\n");
    root.write(kUnitFolder + "/10-netprefs-old0.network", kMarker + "# Service: Z\n# Order: 0\n\n[Match]\nName=old0\n");
    root.write(kPrefsFile, PrefsOf({{"A", Ethernet("eth0", kDhcp)}}));
    ASSERT_TRUE(Apply()) << LastMessage();
    // Not const, because operator[] is used below. A missing file would be inserted there as an
    // empty text, which then fails the comparison.
    std::map<std::string, std::string> units = Units(root);
    EXPECT_EQ(units.count("10-netprefs-old0.network"), 0u);
    EXPECT_EQ(units["50-site.network"], "[Match]\nName=eth0\n");
    EXPECT_EQ(units.count("10-netprefs-eth0.network"), 1u);

    // With no services left, apply must still run its cleanup: the unit it wrote a moment ago
    // goes, and only the foreign file remains.
    root.write(kPrefsFile, PrefsOf({}));
    ASSERT_TRUE(Apply()) << LastMessage();
    // The outer parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas inside the initializer would split it into several macro arguments.
    EXPECT_EQ(Units(root), (std::map<std::string, std::string>{{"50-site.network", "[Match]\nName=eth0\n"}}));
}

// The same root gives kSCStatusNoStoreServer after a plain apply. With the option no reload is
// attempted, so there is no missing server to report and the status is OK, while the unit is
// written all the same.
TEST(NetworkdUnits, NoReloadWritesTheUnitsAndReportsNothingAsked) {
    TempRoot root;
    root.write(kPrefsFile, PrefsOf({{"A", Ethernet("eth0", kDhcp)}}));
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    ASSERT_TRUE(SCPreferencesApplyChangesWithOptions(prefs.get(), kSCPreferencesApplyNoReload));
    EXPECT_EQ(SCPreferencesGetEngineStatus(), kSCStatusOK);
    EXPECT_EQ(Units(root).count("10-netprefs-eth0.network"), 1u);
}

// Only eth0 collides; the name for eth1 is free. That no eth1 unit appears is what proves the
// ownership check covers the full plan before the first write, instead of stopping halfway
// through.
TEST(NetworkdUnits, AFileOfAnothersUnderOurNameStopsTheApplyBeforeAnyWrite) {
    TempRoot root;
    root.write(kUnitFolder + "/10-netprefs-eth0.network", "[Match]\nName=eth0\n");
    root.write(kPrefsFile, PrefsOf({{"A", Ethernet("eth0", kDhcp)}, {"B", Ethernet("eth1", kDhcp)}}));
    EXPECT_FALSE(Apply());
    // kSCStatusFailed and not kSCStatusInvalidArgument: the preferences are fine here, and it is
    // the state of the folder that stops the apply. Refused values give the other code.
    EXPECT_EQ(SCError(), kSCStatusFailed);
    EXPECT_EQ(LastMessage(), "run/systemd/network/10-netprefs-eth0.network: not written by netprefs; left as it is");
    EXPECT_EQ(Units(root),
              (std::map<std::string, std::string>{{"10-netprefs-eth0.network", "[Match]\nName=eth0\n"}}));
}

struct RefusedCase {
    const char *description;
    std::string service; // the body of service "R", named "Office"
    // Compared in full: service name, ID in parentheses, entity, key, then the offending value in
    // quotes and the reason. The ID is R because the test files the service under that key.
    std::string message;
};

// The entries land inside the IPv4 dictionary, next to ConfigMethod, so only keys of that entity
// belong here; rows that need DNS or IPv6 call Ethernet themselves. The device is eth1, which no
// other service of the refusal test uses, so a clash over a device cannot be the cause.
std::string Manual(const std::string &entries) {
    return Ethernet("eth1", "<key>IPv4</key><dict><key>ConfigMethod</key><string>Manual</string>" + entries + "</dict>");
}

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
    {"a method no engine has",
     Ethernet("eth1", "<key>IPv4</key><dict><key>ConfigMethod</key><string>Carrier pigeon</string></dict>"),
     "service \"Office\" (R): IPv4 ConfigMethod: \"Carrier pigeon\" is not a method; ConfigMethod takes DHCP, BOOTP, "
     "Manual, INFORM, LinkLocal"},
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
    // Values that parse, which networkd would take for something else or drop with a log line.
    {"the unspecified IPv4 address (networkd would pick addresses from its pool)",
     Manual("<key>Addresses</key><array><string>0.0.0.0</string></array>"),
     "service \"Office\" (R): IPv4 Addresses: \"0.0.0.0\" is the unspecified address"},
    {"the unspecified IPv6 address (networkd would pick random prefixes)",
     Ethernet("eth1", "<key>IPv6</key><dict><key>ConfigMethod</key><string>Manual</string>"
                      "<key>Addresses</key><array><string>::</string></array></dict>"),
     "service \"Office\" (R): IPv6 Addresses: \"::\" is the unspecified address"},
    {"a multicast IPv4 address as a host's",
     Manual("<key>Addresses</key><array><string>224.0.0.5</string></array>"),
     "service \"Office\" (R): IPv4 Addresses: \"224.0.0.5\" is a multicast address"},
    {"a multicast IPv6 address as a host's (networkd fails the whole link)",
     Ethernet("eth1", "<key>IPv6</key><dict><key>ConfigMethod</key><string>Manual</string>"
                      "<key>Addresses</key><array><string>ff02::5</string></array></dict>"),
     "service \"Office\" (R): IPv6 Addresses: \"ff02::5\" is a multicast address"},
    {"the broadcast address as a host's",
     Manual("<key>Addresses</key><array><string>255.255.255.255</string></array>"),
     "service \"Office\" (R): IPv4 Addresses: \"255.255.255.255\" is the broadcast address"},
    {"a loopback address on a device",
     Manual("<key>Addresses</key><array><string>127.0.0.7</string></array>"),
     "service \"Office\" (R): IPv4 Addresses: \"127.0.0.7\" is a loopback address"},
    {"the subnet's broadcast address as a host's",
     Manual("<key>Addresses</key><array><string>10.9.4.255</string></array>"
            "<key>SubnetMasks</key><array><string>255.255.255.0</string></array>"),
     "service \"Office\" (R): IPv4 Addresses: \"10.9.4.255\" is the broadcast address of 10.9.4.0/24"},
    {"the network's own address as a host's (its class's mask)",
     Manual("<key>Addresses</key><array><string>10.0.0.0</string></array>"),
     "service \"Office\" (R): IPv4 Addresses: \"10.0.0.0\" is the address of the network 10.0.0.0/8, not of a host"},
    {"the mask 0.0.0.0 (the kernel would make the address a default route)",
     Manual("<key>Addresses</key><array><string>10.0.0.3</string></array>"
            "<key>SubnetMasks</key><array><string>0.0.0.0</string></array>"),
     "service \"Office\" (R): IPv4 SubnetMasks: \"0.0.0.0\" leaves no network part"},
    {"an IPv6 prefix of 0",
     Ethernet("eth1", "<key>IPv6</key><dict><key>ConfigMethod</key><string>Manual</string>"
                      "<key>Addresses</key><array><string>2001:db8::1</string></array>"
                      "<key>PrefixLength</key><array><integer>0</integer></array></dict>"),
     "service \"Office\" (R): IPv6 PrefixLength: 0 is not a prefix length"},
    {"the unspecified router (networkd would make the default route on-link)",
     Manual("<key>Addresses</key><array><string>10.0.0.3</string></array><key>Router</key><string>0.0.0.0</string>"),
     "service \"Office\" (R): IPv4 Router: \"0.0.0.0\" is the unspecified address"},
    {"a multicast router",
     Manual("<key>Addresses</key><array><string>10.0.0.3</string></array><key>Router</key><string>224.0.0.9</string>"),
     "service \"Office\" (R): IPv4 Router: \"224.0.0.9\" is a multicast address"},
    {"the unspecified IPv6 router",
     Ethernet("eth1", "<key>IPv6</key><dict><key>ConfigMethod</key><string>Manual</string>"
                      "<key>Addresses</key><array><string>2001:db8::5</string></array>"
                      "<key>Router</key><string>::</string></dict>"),
     "service \"Office\" (R): IPv6 Router: \"::\" is the unspecified address"},
    {"the unspecified DNS server",
     Ethernet("eth1", kDhcp + "<key>DNS</key><dict><key>ServerAddresses</key><array><string>10.0.0.53</string>"
                              "<string>::</string></array></dict>"),
     "service \"Office\" (R): DNS ServerAddresses: \"::\" is the unspecified address"},
    {"a multicast DNS server",
     Ethernet("eth1", kDhcp + "<key>DNS</key><dict><key>ServerAddresses</key><array><string>224.0.0.251</string>"
                              "</array></dict>"),
     "service \"Office\" (R): DNS ServerAddresses: \"224.0.0.251\" is a multicast address"},
    {"a domain name with an empty label",
     Ethernet("eth1", kDhcp + "<key>DNS</key><dict><key>DomainName</key><string>a..b</string></dict>"),
     "service \"Office\" (R): DNS DomainName: \"a..b\" is not a domain name: it has an empty label"},
    {"a search domain beginning with a dot",
     Ethernet("eth1", kDhcp + "<key>DNS</key><dict><key>SearchDomains</key><array><string>.example</string>"
                              "</array></dict>"),
     "service \"Office\" (R): DNS SearchDomains: \".example\" is not a domain name: it has an empty label"},
    {"the root alone as a search domain",
     Ethernet("eth1", kDhcp + "<key>DNS</key><dict><key>SearchDomains</key><array><string>.</string>"
                              "</array></dict>"),
     "service \"Office\" (R): DNS SearchDomains: \".\" is not a domain name: it has an empty label"},
    {"a label of 64 characters",
     Ethernet("eth1", kDhcp + "<key>DNS</key><dict><key>DomainName</key><string>" + std::string(64, 'a') +
                          ".example</string></dict>"),
     "service \"Office\" (R): DNS DomainName: \"" + std::string(64, 'a') +
         ".example\" is not a domain name: a label is longer than 63 characters"},
    {"a name of 254 characters",
     Ethernet("eth1", kDhcp + "<key>DNS</key><dict><key>SearchDomains</key><array><string>" +
                          std::string(62, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                          std::string(63, 'd') + "</string></array></dict>"),
     "service \"Office\" (R): DNS SearchDomains: \"" + std::string(62, 'a') + "." + std::string(63, 'b') + "." +
         std::string(63, 'c') + "." + std::string(63, 'd') +
         "\" is not a domain name: it is longer than 253 characters"},
    {"a domain with a character networkd would escape",
     Ethernet("eth1", kDhcp + "<key>DNS</key><dict><key>SearchDomains</key><array><string>x*y.example</string>"
                              "</array></dict>"),
     "service \"Office\" (R): DNS SearchDomains: \"x*y.example\" is not a domain name"},
};

TEST(NetworkdUnits, ARefusedValueNamesServiceAndKeyAndLeavesThePreviousUnits) {
    for (const RefusedCase &c : kRefusedCases) {
        SCOPED_TRACE(c.description);
        // A new root for each row, so no unit or store file of one row can satisfy the checks of
        // the next.
        TempRoot root;
        // First a sound apply for eth0, to have something to lose. Without it, "nothing changed"
        // would hold trivially on an empty folder.
        root.write(kPrefsFile, PrefsOf({{"A", Ethernet("eth0", kDhcp)}}));
        ASSERT_TRUE(Apply()) << LastMessage();
        const std::map<std::string, std::string> before = Units(root);
        const std::string storeBefore = root.read(kStoreFile);

        // A has left the set and a sound B on eth2 has joined it beside the refused R. An apply
        // that did any part of its work would remove the eth0 unit or write one for eth2, and
        // either would show in the comparison with before.
        root.write(kPrefsFile, PrefsOf({{"B", Ethernet("eth2", kDhcp)}, {"R", c.service}}));
        EXPECT_FALSE(Apply());
        EXPECT_EQ(SCError(), kSCStatusInvalidArgument);
        EXPECT_EQ(LastMessage(), c.message);
        EXPECT_EQ(Units(root), before);
        // Apply has a second output besides the units, the store file. A refusal has to come
        // before that one is touched as well, or the store would describe a configuration that was
        // not applied.
        EXPECT_EQ(root.read(kStoreFile), storeBefore);
    }
}

struct SkipCase {
    const char *description;
    std::vector<Service> services;
    // A map without a row for a device says that no unit may exist for it. A unit with no metric
    // at all would be recorded as -1 and match nothing in the table.
    std::map<std::string, int> units; // file name -> its route metric
    std::string message;              // empty: the apply succeeds
};

const std::string kNoAddress = "service \"Office\" (R): IPv4 Addresses: \"0.0.0.0\" is the unspecified address";

// Orders are given after the refused services are taken out: eth2 is third in the set but gets
// 200, not 300. A refused service still holds its device, so with R refused on eth1 the later B on
// eth1 gets no unit either. A refused device name holds nothing, and A on eth0 goes on as the
// first. Several refusals are joined by newlines in service order.
const SkipCase kSkipCases[] = {
    {"refused services among sound ones: the others get their units, in their order; each refused one is named",
     {{"A", Ethernet("eth0", kDhcp)},
      {"R", Manual("<key>Addresses</key><array><string>0.0.0.0</string></array>")},
      {"B", Ethernet("eth2", kDhcp)},
      {"Q", Ethernet("eth3", kDhcp + "<key>DNS</key><dict><key>DomainName</key><string>a..b</string></dict>")}},
     {{"10-netprefs-eth0.network", 100}, {"10-netprefs-eth2.network", 200}},
     kNoAddress + "\nservice \"Office\" (Q): DNS DomainName: \"a..b\" is not a domain name: it has an empty label"},
    {"the device of a refused service is left alone, not given to a later service of the order",
     {{"R", Manual("<key>Addresses</key><array><string>0.0.0.0</string></array>")}, {"B", Ethernet("eth1", kDhcp)}},
     {},
     kNoAddress},
    {"a refused device name leaves out its own service alone",
     {{"R", Ethernet("eth*", kDhcp)}, {"A", Ethernet("eth0", kDhcp)}},
     {{"10-netprefs-eth0.network", 100}},
     "service \"Office\" (R): Interface DeviceName: \"eth*\" is not an interface name"},
    {"nothing refused: a success, as without the option",
     {{"A", Ethernet("eth0", kDhcp)}},
     {{"10-netprefs-eth0.network", 100}},
     ""},
};

// Unlike a plain apply, where one refused value stops everything, this option writes what it can
// and still returns false when a service was left out. A caller must therefore not read false as
// "nothing was written", but look at the message.
TEST(NetworkdUnits, SkippingRefusedServicesAppliesEveryOtherAndNamesEachLeftOut) {
    for (const SkipCase &c : kSkipCases) {
        SCOPED_TRACE(c.description);
        TempRoot root;
        root.write(kPrefsFile, PrefsOf(c.services));
        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        const bool applied = SCPreferencesApplyChangesWithOptions(
            prefs.get(), kSCPreferencesApplyNoReload | kSCPreferencesApplySkipRefused);
        EXPECT_EQ(applied, c.message.empty());
        EXPECT_EQ(SCError(), c.message.empty() ? kSCStatusOK : kSCStatusInvalidArgument);
        EXPECT_EQ(LastMessage(), c.message.empty() ? "<none>" : c.message);
        // OK even when services were refused: the engine status speaks of the reload, which
        // kSCPreferencesApplyNoReload leaves out, and not of the values.
        EXPECT_EQ(SCPreferencesGetEngineStatus(), kSCStatusOK);
        // the order counts the rendered services only: the second unit has the second metric
        std::map<std::string, int> metrics;
        for (const auto &[name, text] : Units(root)) {
            const size_t at = text.find("RouteMetric=");
            // 12 is the length of "RouteMetric=". stoi stops at the first character that is no
            // digit, so "RouteMetric=200" followed by a newline gives 200.
            metrics[name] = at == std::string::npos ? -1 : std::stoi(text.substr(at + 12));
        }
        EXPECT_EQ(metrics, c.units);
    }
}

TEST(NetworkdUnits, ASuccessClearsTheLastMessage) {
    TempRoot root;
    root.write(kPrefsFile, PrefsOf({{"R", Ethernet("eth*", kDhcp)}}));
    ASSERT_FALSE(Apply());
    // Makes sure that there is a message to clear; otherwise the last check would pass without
    // testing anything.
    ASSERT_NE(LastMessage(), "<none>");
    // The same service with a sound device name, so the corrected value alone turns the failure
    // into a success.
    root.write(kPrefsFile, PrefsOf({{"R", Ethernet("eth0", kDhcp)}}));
    ASSERT_TRUE(Apply());
    EXPECT_EQ(LastMessage(), "<none>");
}

} // namespace
