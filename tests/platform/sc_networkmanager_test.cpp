// The NetworkManager keyfiles rendered from the location model, compared
// whole, the values NetworkManager would refuse, the machine's engine
// setting, and apply's keyfiles under a root no NetworkManager serves.
#include "sc_test_support.h"
#include "NetworkPrefs.h"

#include <SystemConfiguration/Engines/NetworkManager/SCNetworkManagerInternal.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>

using namespace netprefs;
using namespace netprefs::test;

namespace {

// Relative to the root, and passed to root.read and root.exists in that form; the messages of
// apply name files by the same relative path.
const std::string kFolder{layout::kNetworkManagerProfileFolder};
// The same line as in the networkd units. As there, it marks a file as ours, so a keyfile under
// one of our names without it counts as someone else's.
const std::string kMarker = "# Written by netprefs from the network preferences; replaced at each apply.\n";

// The tree is released on return while the model goes on being used, so the model must hold its
// own copies of what it read and no pointers into the tree.
sc::LocationModel ModelOf(const std::string &text) {
    CFRef<CFDictionaryRef> tree(static_cast<CFDictionaryRef>(ParsePlist(text).release()));
    return sc::parseLocation(tree.get(), sc::lookupIn(tree.get()));
}

// The profiles of a location, as renderNetworkManagerProfiles makes them of
// what the back end does not refuse.
std::vector<sc::RenderedProfile> Render(const std::string &prefs) {
    auto model = std::make_shared<const sc::LocationModel>(ModelOf(prefs));
    // Runs the checks of the model and of this engine without asking a running NetworkManager. The
    // result carries both the model and what was refused in it, and the renderer needs the two
    // together to leave out the right services.
    const sc::CheckedLocation checked = sc::checkLocation(sc::networkManagerEngine(), model);
    return sc::renderNetworkManagerProfiles(*checked.model, checked.refused);
}

// The part that every expected keyfile has in common. The UUID comes from the function under test,
// so a change of how it is derived would go unnoticed here; its form and uniqueness have their own
// test. name is written as it must stand in the file, already escaped.
std::string Head(const std::string &service, int order, const std::string &name, const std::string &device, int priority) {
    return kMarker + "# Service: " + service + "\n# Order: " + std::to_string(order) + "\n\n[connection]\nid=" + name +
           "\nuuid=" + sc::profileUUID(service) + "\ntype=ethernet\ninterface-name=" + device +
           "\nautoconnect=true\nautoconnect-priority=" + std::to_string(priority) + "\n";
}

struct RenderCase {
    const char *description;
    // Whole preferences and not just services, because the profile's id also names the location:
    // "netprefs Home: Wired" with a named one, "netprefs Automatic: ..." with the one PrefsOf
    // makes.
    std::string prefs;
    // A vector and not a map, so the order of the profiles is compared along with their texts.
    std::vector<std::pair<std::string, std::string>> profiles; // file name, text
};

const std::string kManual6 = "<key>IPv6</key><dict><key>ConfigMethod</key><string>Manual</string>"
                             "<key>Addresses</key><array><string>2001:db8::5</string></array>"
                             "<key>PrefixLength</key><array><integer>48</integer></array>"
                             "<key>Router</key><string>2001:db8::1</string></dict>";

// Metric and priority run in opposite directions, as a lower metric wins but a higher priority
// does: order 0 gives 100 and 100, order 1 gives 200 and 99. DNS servers are sorted by family into
// [ipv4] and [ipv6], each with ignore-auto-dns, while the search domains go to [ipv4] alone. In
// the last row the location is a space, A, one backslash, B: the backslash is doubled in the file,
// but the space follows "netprefs " and so does not lead the value, and stays plain.
const RenderCase kRenderCases[] = {
    {"DHCP: method auto, the first metric and priority, IPv6 disabled without its entity",
     PrefsWithLocations({{"HOME", "Home", {{"A", EthernetService("Wired", "eth0", kIPv4Dhcp)}}}}, "HOME"),
     {{"netprefs-eth0.nmconnection", Head("A", 0, "netprefs Home: Wired", "eth0", 100) +
                                         "\n[ipv4]\nmethod=auto\nroute-metric=100\n\n[ipv6]\nmethod=disabled\n"}}},
    {"BOOTP is DHCP's method too",
     PrefsOf({{"A", EthernetService("Wired", "eth0",
                                    "<key>IPv4</key><dict><key>ConfigMethod</key><string>BOOTP</string></dict>")}}),
     {{"netprefs-eth0.nmconnection", Head("A", 0, "netprefs Automatic: Wired", "eth0", 100) +
                                         "\n[ipv4]\nmethod=auto\nroute-metric=100\n\n[ipv6]\nmethod=disabled\n"}}},
    {"manual with router, DNS of both families ignoring the server's, domains, IPv6 automatic, an MTU",
     PrefsOf({{"A", EthernetService("Office", "eth1",
                                    IPv4Manual("10.0.0.5", "255.255.255.0", "10.0.0.1") +
                                        "<key>IPv6</key><dict><key>ConfigMethod</key><string>Automatic</string></dict>"
                                        "<key>DNS</key><dict><key>ServerAddresses</key><array><string>10.0.0.53</string>"
                                        "<string>2001:db8::53</string></array><key>DomainName</key><string>office.example"
                                        "</string><key>SearchDomains</key><array><string>example.com</string></array></dict>"
                                        "<key>Ethernet</key><dict><key>MTU</key><integer>1400</integer></dict>")}}),
     {{"netprefs-eth1.nmconnection",
       Head("A", 0, "netprefs Automatic: Office", "eth1", 100) +
           "\n[ethernet]\nmtu=1400\n\n[ipv4]\nmethod=manual\naddress1=10.0.0.5/24\ngateway=10.0.0.1\ndns=10.0.0.53;\n"
           "ignore-auto-dns=true\ndns-search=office.example;example.com;\nroute-metric=100\n\n[ipv6]\nmethod=auto\n"
           "dns=2001:db8::53;\nignore-auto-dns=true\nroute-metric=100\n"}}},
    {"INFORM is manual; IPv6 manual with its prefix and router",
     PrefsOf({{"A", EthernetService("Lab", "eth2",
                                    "<key>IPv4</key><dict><key>ConfigMethod</key><string>INFORM</string>"
                                    "<key>Addresses</key><array><string>10.1.0.5</string></array>"
                                    "<key>SubnetMasks</key><array><string>255.255.0.0</string></array></dict>" +
                                        kManual6)}}),
     {{"netprefs-eth2.nmconnection",
       Head("A", 0, "netprefs Automatic: Lab", "eth2", 100) +
           "\n[ipv4]\nmethod=manual\naddress1=10.1.0.5/16\nroute-metric=100\n\n[ipv6]\nmethod=manual\n"
           "address1=2001:db8::5/48\ngateway=2001:db8::1\nroute-metric=100\n"}}},
    {"link-local of both families",
     PrefsOf({{"A", EthernetService("Ad hoc", "eth3",
                                    "<key>IPv4</key><dict><key>ConfigMethod</key><string>LinkLocal</string></dict>"
                                    "<key>IPv6</key><dict><key>ConfigMethod</key><string>LinkLocal</string></dict>")}}),
     {{"netprefs-eth3.nmconnection", Head("A", 0, "netprefs Automatic: Ad hoc", "eth3", 100) +
                                         "\n[ipv4]\nmethod=link-local\nroute-metric=100\n\n[ipv6]\nmethod=link-local\n"
                                         "route-metric=100\n"}}},
    {"two services: metrics and priorities by order; a second service of a device and a PPP one get none; an "
     "inactive service none",
     PrefsOf({{"A", EthernetService("First", "eth0", kIPv4Dhcp)},
              {"P", "<key>UserDefinedName</key><string>Modem</string><key>Interface</key><dict><key>DeviceName</key>"
                    "<string>ttyS0</string><key>Type</key><string>PPP</string></dict>"},
              {"X", "<key>__INACTIVE__</key><integer>1</integer>" + EthernetService("Off", "eth5", kIPv4Dhcp)},
              {"B", EthernetService("Second", "eth1", kIPv4Dhcp)},
              {"C", EthernetService("Again", "eth0", kIPv4Dhcp)}}),
     {{"netprefs-eth0.nmconnection", Head("A", 0, "netprefs Automatic: First", "eth0", 100) +
                                         "\n[ipv4]\nmethod=auto\nroute-metric=100\n\n[ipv6]\nmethod=disabled\n"},
      {"netprefs-eth1.nmconnection", Head("B", 1, "netprefs Automatic: Second", "eth1", 99) +
                                         "\n[ipv4]\nmethod=auto\nroute-metric=200\n\n[ipv6]\nmethod=disabled\n"}}},
    {"names that keyfiles escape: a leading space and a backslash; no service name: its ID",
     PrefsWithLocations({{"L", " A\\B", {{"A", "<key>Interface</key><dict><key>DeviceName</key><string>eth0</string>"
                                               "<key>Type</key><string>Ethernet</string></dict>" +
                                                   kIPv4Dhcp}}}},
                        "L"),
     {{"netprefs-eth0.nmconnection", Head("A", 0, "netprefs  A\\\\B: A", "eth0", 100) +
                                         "\n[ipv4]\nmethod=auto\nroute-metric=100\n\n[ipv6]\nmethod=disabled\n"}}},
};

TEST(NetworkManagerProfiles, EveryMappedValueRendersAsNetworkManagerReadsIt) {
    for (const RenderCase &c : kRenderCases) {
        SCOPED_TRACE(c.description);
        std::vector<std::pair<std::string, std::string>> rendered;
        // Only the file name and the text are compared.
        for (const sc::RenderedProfile &profile : Render(c.prefs)) rendered.emplace_back(profile.fileName, profile.text);
        EXPECT_EQ(rendered, c.profiles);
    }
}

// NetworkManager knows a profile by its UUID, so the same service ID must give the same one at
// each apply, and two services must never share one.
TEST(NetworkManagerProfiles, AServicesUUIDIsStableAndItsOwn) {
    EXPECT_EQ(sc::profileUUID("A"), sc::profileUUID("A"));
    std::set<std::string> seen;
    // The IDs are chosen to be easily confused: A and B against their joined forms, the same
    // letters in another order, and two long IDs that differ in the last digit only.
    for (const char *id : {"A", "B", "AB", "BA", "0F3C8A2E-1D2B-4E8F-9A6B-000000000001", "0F3C8A2E-1D2B-4E8F-9A6B-000000000002"}) {
        const std::string uuid = sc::profileUUID(id);
        EXPECT_TRUE(seen.insert(uuid).second) << id;
        // the textual form NetworkManager takes, version 8, RFC variant
        ASSERT_EQ(uuid.size(), 36u) << uuid;
        // The text is grouped 8-4-4-4-12 with hyphens, so index 14 (8+1+4+1) is the first digit of
        // the third group, which holds the version. The size is asserted first because these lines
        // index into the string.
        EXPECT_EQ(uuid[14], '8') << uuid;
        // Index 19 is the first digit of the fourth group. The variant's top two bits are 10,
        // which leaves the digits 8, 9, a and b.
        EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
    }
}

struct RefusalCase {
    const char *description;
    std::string service;
    std::string message;
};

// Both rows are caught by the model's check, so they show that its refusals come through
// checkLocation for this engine with their wording intact.
const RefusalCase kRefusalCases[] = {
    {"manual without an address (the model's own check, before NetworkManager would say it)",
     EthernetService("Bare", "eth0", "<key>IPv4</key><dict><key>ConfigMethod</key><string>Manual</string></dict>"),
     "service \"Bare\" (A): IPv4 Addresses: a Manual method needs an address"},
    {"a method no engine has (the model refuses it first, naming the ones it takes)",
     EthernetService("Odd", "eth0", "<key>IPv6</key><dict><key>ConfigMethod</key><string>6to4</string></dict>"),
     "service \"Odd\" (A): IPv6 ConfigMethod: \"6to4\" is not a method; ConfigMethod takes Automatic, Manual, LinkLocal"},
};

TEST(NetworkManagerProfiles, ValuesNetworkManagerWouldRefuseAreRefusedNamingServiceAndKey) {
    for (const RefusalCase &c : kRefusalCases) {
        SCOPED_TRACE(c.description);
        auto model = std::make_shared<const sc::LocationModel>(ModelOf(PrefsOf({{"A", c.service}})));
        const sc::CheckedLocation checked = sc::checkLocation(sc::networkManagerEngine(), model);
        // Asserted, since the next line reads the first element; it also fixes that one bad value
        // gives one message.
        ASSERT_EQ(checked.refusals.size(), 1u);
        EXPECT_EQ(checked.refusals[0], c.message);
    }
}

// ---- the engine setting, and apply with NetworkManager set ----

std::string Copied(CFStringRef (*copy)(SCPreferencesRef), SCPreferencesRef prefs) {
    // Takes either of the two copy functions by pointer, as they share a signature. The CFRef
    // releases the copy, and "<null>" keeps a null result apart from an empty string.
    CFRef<CFStringRef> text(copy(prefs));
    return text ? Text(text.get()) : "<null>";
}

// Two questions are kept apart: the setting is the word stored for this root, the engine name is
// what apply would use because of it. With "auto" they differ.
TEST(EngineSetting, IsAutoUntilSetAndTakesOnlyTheEnginesWords) {
    TempRoot root;
    root.write(kPrefsFile, PrefsOf({{"A", EthernetService("Wired", "eth0", kIPv4Dhcp)}}));
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    EXPECT_EQ(Copied(SCPreferencesCopyEngineSetting, prefs.get()), "auto");
    // auto on a root no NetworkManager serves: networkd, without asking the bus
    EXPECT_EQ(Copied(SCPreferencesCopyEngineName, prefs.get()), "networkd");
    // The word is matched with its case, and a refused word must not leave a setting file behind,
    // which the check two lines down confirms.
    EXPECT_FALSE(SCPreferencesSetEngineSetting(prefs.get(), CFSTR("networkmanager")));
    EXPECT_EQ(SCError(), kSCStatusInvalidArgument);
    EXPECT_FALSE(root.exists(std::string(layout::kEngineSettingFile)));
    ASSERT_TRUE(SCPreferencesSetEngineSetting(prefs.get(), CFSTR("NetworkManager")));
    EXPECT_EQ(root.read(std::string(layout::kEngineSettingFile)), "NetworkManager\n");
    EXPECT_EQ(Copied(SCPreferencesCopyEngineSetting, prefs.get()), "NetworkManager");
    EXPECT_EQ(Copied(SCPreferencesCopyEngineName, prefs.get()), "NetworkManager");
    ASSERT_TRUE(SCPreferencesSetEngineSetting(prefs.get(), CFSTR("networkd")));
    EXPECT_EQ(Copied(SCPreferencesCopyEngineName, prefs.get()), "networkd");
    // a word of another's: said, and apply goes as with auto
    root.write(std::string(layout::kEngineSettingFile), "wicked\n");
    // The session was opened before the file was changed by hand and still notices it, so the
    // setting is read at each call and not remembered.
    EXPECT_EQ(Copied(SCPreferencesCopyEngineSetting, prefs.get()), "<null>");
    EXPECT_EQ(SCError(), kSCStatusFailed);
    // An unknown word makes reading the setting fail but not the choice of an engine, so a bad
    // file cannot keep apply from working.
    EXPECT_EQ(Copied(SCPreferencesCopyEngineName, prefs.get()), "networkd");
}

// No setting file is written, so the choice is "auto". NetworkManager is taken only when it is
// enabled alone; with none or both enabled the answer stays networkd.
TEST(EngineSetting, AutoWithNeitherEngineRunningTakesTheOneSystemdIsToStartAtBoot) {
    struct Case {
        const char *description;
        std::vector<std::string> enabled;
        const char *engine;
    };
    const Case cases[] = {
        {"no engine enabled: networkd, as before", {}, "networkd"},
        {"NetworkManager enabled alone", {"NetworkManager.service"}, "NetworkManager"},
        {"networkd enabled alone", {"systemd-networkd.service"}, "networkd"},
        {"both enabled: networkd, as before", {"NetworkManager.service", "systemd-networkd.service"}, "networkd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        TempRoot root;
        root.write(kPrefsFile, PrefsOf({{"A", EthernetService("Wired", "eth0", kIPv4Dhcp)}}));
        const std::filesystem::path wants = root.path() / layout::kBootUnitsFolder;
        // Made for every row, also the one with no links, so that row tests an empty folder.
        std::filesystem::create_directories(wants);
        // links as systemctl enable makes them; their targets are not under the root
        for (const std::string &unit : c.enabled)
            std::filesystem::create_symlink("/lib/systemd/system/" + unit, wants / unit);
        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        EXPECT_EQ(Copied(SCPreferencesCopyEngineName, prefs.get()), c.engine);
    }
}

TEST(EngineSetting, NetworkManagerSetWritesOurKeyfilesOnlyAndRemovesThoseNoLongerHeld) {
    TempRoot root;
    // Written directly instead of through SCPreferencesSetEngineSetting, in the form that function
    // stores: the word and a newline.
    root.write(std::string(layout::kEngineSettingFile), "NetworkManager\n");
    root.write(kFolder + "/other.nmconnection", "[connection]\nid=theirs\n");
    root.write(kPrefsFile, PrefsOf({{"A", EthernetService("Wired", "eth0", kIPv4Dhcp)},
                                    {"B", EthernetService("Spare", "eth1", kIPv4Dhcp)}}));
    {
        // The inner block ends the session before the preferences file is rewritten below.
        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        ASSERT_TRUE(SCPreferencesApplyChanges(prefs.get()));
        EXPECT_STREQ(SCPreferencesGetEngineName(), "NetworkManager");
        // no NetworkManager reads this root
        EXPECT_EQ(SCPreferencesGetEngineStatus(), kSCStatusNoStoreServer);
    }
    struct stat info {};
    ASSERT_EQ(::stat((root.path() / kFolder / "netprefs-eth0.nmconnection").c_str(), &info), 0);
    // 07777 drops the file type and keeps the permission bits. NetworkManager ignores keyfiles
    // that others can read, so anything wider than 0600 would make the profile have no effect.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(root.exists(kFolder + "/netprefs-eth1.nmconnection"));
    // With NetworkManager set, no networkd unit may appear as well, or two engines would claim
    // eth0.
    EXPECT_FALSE(root.exists(std::string(layout::kNetworkdUnitFolder) + "/10-netprefs-eth0.network"));

    root.write(kPrefsFile, PrefsOf({{"A", EthernetService("Wired", "eth0", kIPv4Dhcp)}}));
    {
        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        ASSERT_TRUE(SCPreferencesApplyChanges(prefs.get()));
    }
    EXPECT_TRUE(root.exists(kFolder + "/netprefs-eth0.nmconnection"));
    // B is no longer in the set, and its keyfile carries the marker, so it is removed; the foreign
    // other.nmconnection checked next is not.
    EXPECT_FALSE(root.exists(kFolder + "/netprefs-eth1.nmconnection"));
    EXPECT_EQ(root.read(kFolder + "/other.nmconnection"), "[connection]\nid=theirs\n");

    // a file of another's under one of our names stops the apply before anything is written
    root.write(kFolder + "/netprefs-eth1.nmconnection", "[connection]\nid=theirs too\n");
    // A changes from DHCP to a manual address, so a rewritten eth0 keyfile would differ from
    // before. No service uses eth1 any more: a foreign file stops the apply by having one of our
    // names, even if this set would not write it.
    root.write(kPrefsFile, PrefsOf({{"A", EthernetService("Wired", "eth0", IPv4Manual("10.0.0.5", "255.255.255.0", "10.0.0.1"))}}));
    const std::string before = root.read(kFolder + "/netprefs-eth0.nmconnection");
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    EXPECT_FALSE(SCPreferencesApplyChanges(prefs.get()));
    CFRef<CFStringRef> message(SCCopyLastErrorMessage());
    EXPECT_EQ(message ? Text(message.get()) : "",
              kFolder + "/netprefs-eth1.nmconnection: not written by netprefs; left as it is");
    // The old DHCP text is still there, so the check for foreign files ran ahead of the writing.
    EXPECT_EQ(root.read(kFolder + "/netprefs-eth0.nmconnection"), before);
}

} // namespace
