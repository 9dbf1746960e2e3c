// Apply against the real NetworkManager, each test in a private network of
// its own: veth pairs whose far ends NetworkManager leaves alone and
// networkd's DHCP server serves, the engine picked by itself (auto), checked
// with ip -j and NetworkManager's own view (nmcli).
#include "../cli/CliRun.h"
#include "NetworkManagerTest.h"
#include "NetworkPrefs.h"

using namespace netprefs;
using namespace netprefs::test;

namespace {


// Applies preferences through a live NetworkManager while networkd runs beside it, as DHCP server
// for the far ends and as the other engine a test can choose. Each test calls start() first, then
// writes preferences or profiles under root_, applies with apply() in this process or with cli()
// in a child, and waits for the addresses and routes that should follow. Having both daemons in
// one namespace also lets the tests check which engine is picked, that a device held by another
// manager is refused, and that a change of engine hands the device over.
class WithNetworkManager : public NetworkManagerTest {
protected:
    // Pairs vN/vNs; DHCP from 10.9.N.1/24 on vNs for each of served; then
    // networkd (the server) and NetworkManager, which leaves every vNs alone,
    // and the devices of unmanaged.
    void start(const std::vector<int> &pairs, const std::vector<int> &served, std::vector<std::string> unmanaged = {}) {
        // Collects what NetworkManager must leave alone: start({1, 2, 3}, {}, {"v2"}) ends with
        // v2, v1s, v2s and v3s.
        std::vector<std::string> far = std::move(unmanaged);
        for (int n : pairs) {
            // built by appending: g++ 12 at -O3 warns wrongly (-Wrestrict) about "text" + std::string
            const std::string device = std::string("v").append(std::to_string(n));
            ASSERT_TRUE(net_->addVethPair(device, device + "s"));
            far.push_back(device + "s");
            // a far end up, served or not, so that the near end has a carrier
            ASSERT_EQ(RunCaptured({kIp, "link", "set", device + "s", "up"}).status, 0);
        }
        // Each number here must also be in pairs, as the server runs on that pair's far end. A
        // pair that is not served has a carrier but gets no lease, which suits the tests with
        // manual addresses.
        for (int n : served)
            net_->serveDhcp("v" + std::to_string(n) + "s", "10.9." + std::to_string(n) + ".1/24",
                            "10.9." + std::to_string(n) + ".53");
        // networkd comes first so that the DHCP servers are there when NetworkManager starts.
        // NetworkManager is given the list of devices to leave at its start, so it does not take
        // the far ends away from networkd.
        ASSERT_TRUE(net_->startNetworkd());
        ASSERT_TRUE(net_->startNetworkManager(root_ / netprefs::layout::kNetworkManagerRunFolder, far))
            << net_->log("NetworkManager.log");
    }
    // NetworkManager's profiles by name, one a line (nmcli -t writes ':' as "\:").
    std::string profileNames() const { return net_->nmcli({"-f", "NAME", "connection", "show"}); }
    CliRun cli(const std::vector<std::string> &args) { return RunCli(root_, args); }
};

TEST_F(WithNetworkManager, ALocationSwitchFromDhcpToManualAndBackLeavesExactlyTheExpectedAddresses) {
    // An ASSERT that fails inside start() only returns from start(); the macro ends the test as
    // well, which would otherwise run on without its daemons.
    ASSERT_NO_FATAL_FAILURE(start({1}, {1}));
    const std::string manual = IPv4Manual("10.9.1.50", "255.255.255.0", "10.9.1.1");
    // clang-format off
    root_.write(kPrefs, PrefsWithLocations({{"Home", "Home", {{"H", EthernetService("Wired", "v1", kIPv4Dhcp)}}},
                                            {"Office", "Office", {{"O", EthernetService("Wired", "v1", manual)}}}},
                                           "Home"));
    ASSERT_TRUE(apply()) << lastMessage_;
    EXPECT_STREQ(SCPreferencesGetEngineName(), "NetworkManager") << "auto picks the NetworkManager on the bus";
    EXPECT_EQ(SCPreferencesGetEngineStatus(), kSCStatusOK);
    // clang-format on
    ASSERT_TRUE(LeaseIn("10.9.1.")(net_->waitForAddresses("v1", LeaseIn("10.9.1.")))) << "no lease from the test's server";
    EXPECT_EQ(net_->waitForDefaultRoutes({{"v1", 100}}), (std::vector<std::pair<std::string, int>>{{"v1", 100}}));
    // The profile's name joins the location and the service, Home and Wired. The newline in the
    // search ties the match to the end of a line, so a longer name would not pass.
    EXPECT_NE(profileNames().find("netprefs Home\\: Wired\n"), std::string::npos) << profileNames();

    CliRun switched = cli({"location", "switch", "Office"});
    ASSERT_EQ(switched.status, 0) << switched.err;
    EXPECT_EQ(net_->waitForAddresses("v1", Exactly({"10.9.1.50/24"})), std::vector<std::string>{"10.9.1.50/24"});
    EXPECT_EQ(net_->waitForDefaultRoutes({{"v1", 100}}), (std::vector<std::pair<std::string, int>>{{"v1", 100}}));
    // Taken once, after the address and the route have settled, so both checks below judge the
    // same list.
    const std::string names = profileNames();
    EXPECT_NE(names.find("netprefs Office\\: Wired\n"), std::string::npos) << names;
    // Searched without the service's name, so a leftover profile of Home for whatever service
    // would be found.
    EXPECT_EQ(names.find("netprefs Home"), std::string::npos) << "the profile that no longer holds is gone: " << names;

    CliRun back = cli({"location", "switch", "Home"});
    ASSERT_EQ(back.status, 0) << back.err;
    const std::vector<std::string> leased = net_->waitForAddresses("v1", [](const std::vector<std::string> &seen) {
        return seen.size() == 1 && seen[0] != "10.9.1.50/24" && seen[0].starts_with("10.9.1.");
    });
    // Also guards leased[0] below: after a wait that ran out the list may be empty.
    ASSERT_EQ(leased.size(), 1u);
    EXPECT_NE(leased[0], "10.9.1.50/24");
}

TEST_F(WithNetworkManager, TwoServicesRouteByOrderAndADisabledOneLosesItsProfileWhileAnothersStays) {
    ASSERT_NO_FATAL_FAILURE(start({1, 2, 3}, {1, 2}));
    // a profile of another's, on a device of its own
    root_.write(kProfiles + "/theirs.nmconnection",
                "[connection]\nid=theirs\nuuid=5f0c1d7e-3a52-4c53-8f53-0d5c1b4a9e01\ntype=ethernet\ninterface-name=v3\n\n"
                "[ipv4]\nmethod=manual\naddress1=10.9.3.5/24\n\n[ipv6]\nmethod=disabled\n");
    ::chmod((root_.path() / kProfiles / "theirs.nmconnection").c_str(), 0600);
    // NetworkManager does not take a keyfile that others can read, so the mode is set to 0600
    // before the load. The file written under root_ is named here by the path at which
    // NetworkManager sees it.
    ASSERT_EQ(RunCaptured({"/usr/bin/nmcli", "connection", "load", "/run/NetworkManager/system-connections/theirs.nmconnection"}).status, 0);
    // Their address has to be on v3 before the apply; otherwise finding it there at the end would
    // not show that the apply left it alone.
    ASSERT_EQ(net_->waitForAddresses("v3", Exactly({"10.9.3.5/24"})), std::vector<std::string>{"10.9.3.5/24"});

    // v3 is not named in the preferences, so neither the apply nor the disable below has a reason
    // to touch its profile.
    root_.write(kPrefs, PrefsOf({{"A", EthernetService("First", "v1", kIPv4Dhcp)},
                                 {"B", EthernetService("Second", "v2", kIPv4Dhcp)}}));
    ASSERT_TRUE(apply()) << lastMessage_;
    // The same metrics as with networkd: 100 for the first service and 200 for the second.
    EXPECT_EQ(net_->waitForDefaultRoutes({{"v1", 100}, {"v2", 200}}),
              (std::vector<std::pair<std::string, int>>{{"v1", 100}, {"v2", 200}}));

    CliRun disabled = cli({"service", "disable", "Second"});
    ASSERT_EQ(disabled.status, 0) << disabled.err;
    EXPECT_EQ(net_->waitForAddresses("v2", Exactly({})), std::vector<std::string>{});
    // Our profile files are named after the device, so disabling Second removes the file for v2.
    // The next check asks NetworkManager itself, which could still hold a profile whose file is
    // gone.
    EXPECT_FALSE(root_.exists(kProfiles + "/netprefs-v2.nmconnection"));
    EXPECT_EQ(profileNames().find("netprefs Automatic\\: Second"), std::string::npos) << profileNames();
    EXPECT_EQ(net_->waitForDefaultRoutes({{"v1", 100}}), (std::vector<std::pair<std::string, int>>{{"v1", 100}}));
    // never touched
    EXPECT_NE(profileNames().find("theirs\n"), std::string::npos) << profileNames();
    EXPECT_TRUE(root_.exists(kProfiles + "/theirs.nmconnection"));
    // Read without a wait: the address was there before the apply and must still be there.
    EXPECT_EQ(net_->addresses("v3"), std::vector<std::string>{"10.9.3.5/24"});
}

TEST_F(WithNetworkManager, StateKeysAndStatusComeFromNetworkManager) {
    ASSERT_NO_FATAL_FAILURE(start({1}, {1}));
    // One service with a leased IPv4 address, a manual IPv6 address and manual DNS, so that a
    // single status covers both families and shows whose DNS server wins.
    root_.write(kPrefs, PrefsOf({{"A", EthernetService("Wired", "v1",
                                                       kIPv4Dhcp + "<key>DNS</key><dict><key>ServerAddresses</key>"
                                                                   "<array><string>192.0.2.53</string></array>"
                                                                   "<key>SearchDomains</key><array><string>"
                                                                   "office.example</string></array></dict>"
                                                                   "<key>IPv6</key><dict><key>ConfigMethod</key>"
                                                                   "<string>Manual</string><key>Addresses</key><array>"
                                                                   "<string>2001:db8:9::50</string></array>"
                                                                   "<key>PrefixLength</key><array><integer>64"
                                                                   "</integer></array></dict>")}}));
    ASSERT_TRUE(apply()) << lastMessage_;
    // Expects two addresses, the IPv4 lease first and the manual IPv6 address second. The size is
    // tested before the elements are read.
    const auto leaseAndManual6 = [](const std::vector<std::string> &seen) {
        return seen.size() == 2 && LeaseIn("10.9.1.")({seen[0]}) && seen[1] == "2001:db8:9::50/64";
    };
    const std::vector<std::string> leased = net_->waitForAddresses("v1", leaseAndManual6);
    ASSERT_TRUE(leaseAndManual6(leased)) << testing::PrintToString(leased);
    nlohmann::json status;
    // The lease can be on the device before NetworkManager reports the router, the primary
    // connection or the IPv6 address, so the command is run again until the status has them all. A
    // parse that fails gives a discarded value, which is_object() turns away before it is indexed;
    // a key missing from an object reads as null and only makes the condition false.
    WaitUntil([&] {
        CliRun run = cli({"--json", "status"});
        status = nlohmann::json::parse(run.out, nullptr, false);
        return run.status == 0 && status.is_object() && status["services"].is_array() && !status["services"].empty() &&
               status["services"][0]["live"]["ipv4"]["router"].is_string() && status["primary"].is_object() &&
               !status["services"][0]["live"]["ipv6"]["addresses"].empty();
    },
              std::chrono::seconds(60));
    // Reached after a wait that ran out as well, so this ends the test if the last output was not
    // a JSON object.
    ASSERT_TRUE(status.is_object()) << status;
    EXPECT_EQ(status.value("engine", nlohmann::json()), "running");
    EXPECT_EQ(status.value("engineName", nlohmann::json()), "NetworkManager");
    const nlohmann::json live = status["services"][0]["live"];
    EXPECT_EQ(live["interface"], "v1") << live;
    // NetworkManager's own word for the device's state; with networkd as the engine the store
    // holds networkd's word, such as routable.
    EXPECT_EQ(live["operationalState"], "activated") << live;
    EXPECT_EQ(live["ipv4"]["addresses"], nlohmann::json::array({leased[0].substr(0, leased[0].find('/'))})) << live;
    EXPECT_EQ(live["ipv4"]["subnetMasks"], nlohmann::json::array({"255.255.255.0"})) << live;
    EXPECT_EQ(live["ipv4"]["router"], "10.9.1.1") << live;
    // the link-local address NetworkManager also lists is left out, as with networkd
    EXPECT_EQ(live["ipv6"]["addresses"], nlohmann::json::array({"2001:db8:9::50"})) << live;
    // IPv6 keeps its prefix length as a number, 64, where IPv4 has a mask.
    EXPECT_EQ(live["ipv6"]["prefixLengths"], nlohmann::json::array({64})) << live;
    EXPECT_EQ(status["primary"]["service"], "A") << status["primary"];
    // No update is asked for in this process, so the Engine key has to be in the store already
    // from the apply and the status commands above.
    CFRef<SCDynamicStoreRef> store(SCDynamicStoreCreate(nullptr, CFSTR("tests"), nullptr, nullptr));
    CFRef<CFPropertyListRef> engine(SCDynamicStoreCopyValue(store.get(), CFSTR("State:/Network/Global/Engine")));
    EXPECT_EQ(WrittenXml(engine.get()), WrittenXml(Plist("<dict><key>Name</key><string>NetworkManager</string></dict>").get()));
    EXPECT_EQ(status["primary"]["interface"], "v1") << status["primary"];
    // DNS reaches NetworkManager's IPv4 configuration: the manual server, not the lease's
    const std::string dns = net_->nmcli({"-f", "IP4.DNS,IP4.SEARCHES", "device", "show", "v1"});
    EXPECT_NE(dns.find("192.0.2.53"), std::string::npos) << dns;
    EXPECT_EQ(dns.find("10.9.1.53"), std::string::npos) << dns;
    EXPECT_NE(dns.find("office.example"), std::string::npos) << dns;
}

TEST_F(WithNetworkManager, ApplyPutsTheLocationBackOnADeviceSomethingElseChanged) {
    // No DHCP server, so an address on v1 can only come from one of the two manual profiles.
    ASSERT_NO_FATAL_FAILURE(start({1}, {}));
    root_.write(kProfiles + "/theirs.nmconnection",
                "[connection]\nid=theirs\nuuid=5f0c1d7e-3a52-4c53-8f53-0d5c1b4a9e02\ntype=ethernet\ninterface-name=v1\n"
                "autoconnect=false\n\n[ipv4]\nmethod=manual\naddress1=10.9.1.5/24\n\n[ipv6]\nmethod=disabled\n");
    ::chmod((root_.path() / kProfiles / "theirs.nmconnection").c_str(), 0600);
    // Loading makes the profile known; with autoconnect=false it stays down until nmcli brings it
    // up in the first case.
    ASSERT_EQ(RunCaptured({"/usr/bin/nmcli", "connection", "load", "/run/NetworkManager/system-connections/theirs.nmconnection"}).status, 0);
    root_.write(kPrefs, PrefsOf({{"A", EthernetService("Wired", "v1", IPv4Manual("10.9.1.50", "255.255.255.0", "10.9.1.1"))}}));
    // Each case is a change made behind our back: what to tell nmcli, and the addresses that prove
    // the change took hold.
    const struct {
        const char *description;
        std::vector<std::string> change; // nmcli's words
        std::vector<std::string> seen;   // the device's addresses after it
    } cases[] = {
        {"another's profile brought up on the device", {"connection", "up", "theirs"}, {"10.9.1.5/24"}},
        {"the device taken down", {"device", "disconnect", "v1"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        // Each round starts from the applied location. The second relies on the first having ended
        // with our profile active again, and checks it anew.
        ASSERT_TRUE(apply()) << lastMessage_;
        ASSERT_EQ(net_->waitForAddresses("v1", Exactly({"10.9.1.50/24"})), std::vector<std::string>{"10.9.1.50/24"});
        std::vector<std::string> change = {"/usr/bin/nmcli"};
        change.insert(change.end(), c.change.begin(), c.change.end());
        ASSERT_EQ(RunCaptured(change).status, 0);
        // Without this check the round could pass although nmcli had changed nothing, as the
        // address expected at the end is the one it began with. For the disconnect the list is
        // empty.
        ASSERT_EQ(net_->waitForAddresses("v1", Exactly(c.seen)), c.seen);
        // the keyfile is unchanged: apply still brings the location's profile back
        CliRun applied = cli({"apply"});
        ASSERT_EQ(applied.status, 0) << applied.err;
        // After nmcli's disconnect NetworkManager does not reconnect the device by itself, so the
        // address returns only if apply activates the profile.
        EXPECT_EQ(net_->waitForAddresses("v1", Exactly({"10.9.1.50/24"})), std::vector<std::string>{"10.9.1.50/24"});
    }
}

TEST_F(WithNetworkManager, ARefusedValueLeavesTheProfileAndAddressesAsTheyWere) {
    ASSERT_NO_FATAL_FAILURE(start({1}, {}));
    root_.write(kPrefs, PrefsOf({{"A", EthernetService("Wired", "v1", IPv4Manual("10.9.1.50", "255.255.255.0", "10.9.1.1"))}}));
    ASSERT_TRUE(apply()) << lastMessage_;
    ASSERT_EQ(net_->waitForAddresses("v1", Exactly({"10.9.1.50/24"})), std::vector<std::string>{"10.9.1.50/24"});
    // Kept to compare the whole file afterwards, so that even a partial rewrite would show.
    const std::string profile = root_.read(kProfiles + "/netprefs-v1.nmconnection");

    root_.write(kPrefs, PrefsOf({{"A", EthernetService("Wired", "v1",
                                                       IPv4Manual("10.9.1.60", "255.255.255.0", "10.9.1.1") +
                                                           "<key>IPv6</key><dict><key>ConfigMethod</key><string>6to4"
                                                           "</string></dict>")}}));
    EXPECT_FALSE(apply());
    // Read before another library call is made, while it still holds the error of the refused
    // apply.
    EXPECT_EQ(SCError(), kSCStatusInvalidArgument);
    EXPECT_EQ(lastMessage_, "service \"Wired\" (A): IPv6 ConfigMethod: \"6to4\" is not a method; ConfigMethod takes "
                            "Automatic, Manual, LinkLocal");
    EXPECT_EQ(root_.read(kProfiles + "/netprefs-v1.nmconnection"), profile);
    EXPECT_EQ(net_->addresses("v1"), std::vector<std::string>{"10.9.1.50/24"});
}

TEST_F(WithNetworkManager, TheEngineSetOverridesAutoAndAutoPicksNetworkManagerOnlyWhileItRuns) {
    ASSERT_NO_FATAL_FAILURE(start({1}, {}));
    CliRun shown = cli({"--json", "engine", "show"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The setting and the engine it leads to are reported apart: auto stays the setting while
    // NetworkManager is what it picks. Comparing whole documents rules out further keys.
    EXPECT_EQ(nlohmann::json::parse(shown.out, nullptr, false), (nlohmann::json{{"setting", "auto"}, {"engine", "NetworkManager"}}));

    // NetworkManager is still running here, so the result shows that an explicit setting wins over
    // what auto would pick.
    CliRun set = cli({"--json", "engine", "set", "networkd"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(nlohmann::json::parse(set.out, nullptr, false), (nlohmann::json{{"setting", "networkd"}, {"engine", "networkd"}}));
    root_.write(kPrefs, PrefsOf({{"A", EthernetService("Wired", "v1", IPv4Manual("10.9.1.50", "255.255.255.0", "10.9.1.1"))}}));
    CliRun applied = cli({"--json", "apply"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(nlohmann::json::parse(applied.out, nullptr, false).value("engineName", nlohmann::json()), "networkd")
        << applied.out;
    EXPECT_TRUE(root_.exists(std::string(netprefs::layout::kNetworkdUnitFolder) + "/10-netprefs-v1.network"));
    // With networkd as the engine the service becomes a unit only; a profile as well would leave
    // two managers configuring v1.
    EXPECT_FALSE(root_.exists(kProfiles + "/netprefs-v1.nmconnection"));

    // Back to auto before NetworkManager is stopped, so the next answer comes from looking at what
    // runs and not from the networkd setting.
    ASSERT_EQ(cli({"engine", "set", "auto"}).status, 0);
    net_->stopNetworkManager();
    CliRun alone = cli({"--json", "engine", "show"});
    EXPECT_EQ(nlohmann::json::parse(alone.out, nullptr, false).value("engine", ""), "networkd") << alone.out;
    // A name that is no engine is refused with exit status 2, where a try that is not confirmed
    // ends with 1.
    CliRun bad = cli({"engine", "set", "wicked"});
    EXPECT_EQ(bad.status, 2) << bad.err;
}

TEST_F(WithNetworkManager, ProfilesWrittenWhileItIsStoppedAreTakenWhenItStarts) {
    ASSERT_NO_FATAL_FAILURE(start({1}, {}));
    net_->stopNetworkManager();
    // Set by name, since auto would pick networkd while NetworkManager is stopped and no profile
    // would be written.
    ASSERT_EQ(cli({"engine", "set", "NetworkManager"}).status, 0);
    root_.write(kPrefs, PrefsOf({{"A", EthernetService("Wired", "v1", IPv4Manual("10.9.1.50", "255.255.255.0", "10.9.1.1"))}}));
    ASSERT_TRUE(apply()) << lastMessage_;
    // The apply has succeeded because the profile is written; the status tells apart that
    // NetworkManager was not there to take it.
    EXPECT_EQ(SCPreferencesGetEngineStatus(), kSCStatusNoStoreServer);
    // Nothing has configured v1 yet, so the address found after the start must come from the
    // profile written beforehand.
    EXPECT_EQ(net_->addresses("v1"), std::vector<std::string>{});
    // The list of devices to leave alone is given at each start, so the far end is named again. No
    // second apply follows: NetworkManager reads the profile as it starts.
    ASSERT_TRUE(net_->startNetworkManager(root_ / netprefs::layout::kNetworkManagerRunFolder, {"v1s"}));
    EXPECT_EQ(net_->waitForAddresses("v1", Exactly({"10.9.1.50/24"})), std::vector<std::string>{"10.9.1.50/24"});
}

} // namespace

namespace {

// The engine-neutral try: the lease comes back from NetworkManager when the
// manual location is not confirmed.
TEST_F(WithNetworkManager, ATryNotConfirmedBringsTheLeaseBack) {
    ASSERT_NO_FATAL_FAILURE(start({1}, {1}));
    root_.write(kPrefs, PrefsWithLocations({{"Home", "Home", {{"H", EthernetService("Wired", "v1", kIPv4Dhcp)}}},
                                            {"Office", "Office", {{"O", EthernetService("Wired", "v1", IPv4Manual("10.9.1.50", "255.255.255.0", "10.9.1.1"))}}}},
                                           "Home"));
    ASSERT_TRUE(apply()) << lastMessage_;
    // The lease has to be there first, so that the end of the test shows it coming back and not
    // arriving for the first time.
    ASSERT_TRUE(LeaseIn("10.9.1.")(net_->waitForAddresses("v1", LeaseIn("10.9.1."))));
    // The command returns only after the two seconds have passed and Home is current again.
    // Nothing confirms the switch meanwhile, as the test is waiting for the command.
    CliRun tried = cli({"location", "switch", "Office", "--try", "2"});
    EXPECT_EQ(tried.status, 1) << tried.err;
    EXPECT_NE(tried.err.find("not confirmed within 2 s: Home is the current location again"), std::string::npos)
        << tried.err;
    // As in the switch there and back, the manual address shares the lease's prefix and is ruled
    // out by name, so the wait cannot end on Office's address.
    const std::vector<std::string> back = net_->waitForAddresses("v1", [](const std::vector<std::string> &seen) {
        return seen.size() == 1 && seen[0] != "10.9.1.50/24" && seen[0].starts_with("10.9.1.");
    });
    EXPECT_EQ(back.size(), 1u) << "addresses on v1: " << nlohmann::json(back);
    EXPECT_NE(profileNames().find("netprefs Home\\: Wired\n"), std::string::npos) << profileNames();
}

} // namespace

namespace {

// Each manager that already has a device refuses the apply before anything
// is written, naming the device, the manager and how to hand it over.
TEST_F(WithNetworkManager, ADeviceAnotherManagerHasIsRefusedNamingItAndHowToHandItOver) {
    // networkd configures v2 from a unit of another's (NetworkManager told to leave it alone, as a machine
    // that hands it to networkd does)
    ASSERT_NO_FATAL_FAILURE(start({1, 2, 3}, {}, {"v2"}));
    // Written to the real path and not under root_, and after start() has already started
    // networkd, hence the reload that follows.
    WriteFile("/etc/systemd/network/60-theirs-v2.network",
              "[Match]\nName=v2\n\n[Network]\nAddress=10.9.2.9/24\nLinkLocalAddressing=no\nIPv6AcceptRA=no\n");
    ASSERT_TRUE(net_->reloadUnits());
    std::string state;
    // Polls until networkd has finished with v2: the refusal expected below rests on networkd
    // really configuring the device, not just on the unit being there. The state is kept outside
    // the lambda for the failure message.
    ASSERT_TRUE(WaitUntil([&] {
        state = net_->describeLink("v2").value("AdministrativeState", "");
        return state == "configured";
    },
                          std::chrono::seconds(60)))
        << "networkd's state of v2: " << state;
    // ifupdown declares v3 in a file its main file sources
    root_.write("etc/network/interfaces", "auto lo\niface lo inet loopback\n\nsource interfaces.d/*\n");
    // Only this sourced file names v3; the main file reaches it through its pattern, so the v3
    // case passes only if source lines are followed.
    root_.write("etc/network/interfaces.d/v3", "allow-hotplug v3\niface v3 inet dhcp\n");
    // NetworkManager runs v1 with a profile of another's
    root_.write(kProfiles + "/theirs.nmconnection",
                "[connection]\nid=theirs\nuuid=5f0c1d7e-3a52-4c53-8f53-0d5c1b4a9e02\ntype=ethernet\ninterface-name=v1\n\n"
                "[ipv4]\nmethod=manual\naddress1=10.9.1.5/24\n\n[ipv6]\nmethod=disabled\n");
    ::chmod((root_.path() / kProfiles / "theirs.nmconnection").c_str(), 0600);
    ASSERT_EQ(RunCaptured({"/usr/bin/nmcli", "connection", "load", "/run/NetworkManager/system-connections/theirs.nmconnection"}).status, 0);
    // The profile must be active on v1 before the cases run, as the last one expects a refusal
    // because NetworkManager runs a connection of its own there.
    ASSERT_EQ(net_->waitForAddresses("v1", Exactly({"10.9.1.5/24"})), std::vector<std::string>{"10.9.1.5/24"});

    // engine is the word given to engine set. With auto the choice falls on NetworkManager, which
    // is running, so the first two cases are handovers to it and the third is one to networkd.
    struct Case {
        const char *description;
        const char *engine;
        std::string device;
        std::string message;
    };
    const Case cases[] = {
        {"to NetworkManager, a device networkd configures", "auto", "v2",
         "device v2: systemd-networkd configures it (/etc/systemd/network/60-theirs-v2.network); remove or unmatch that "
         "unit and run networkctl reload to hand it to NetworkManager"},
        {"to NetworkManager, a device ifupdown declares in a sourced file", "auto", "v3",
         "device v3: ifupdown configures it (/etc/network/interfaces or a file it sources); remove its stanza there, "
         "and ifdown it, to hand it to NetworkManager"},
        {"to networkd, a device NetworkManager runs a connection of its own on", "networkd", "v1",
         "device v1: NetworkManager manages it; run nmcli device set v1 managed no to hand it to systemd-networkd"},
    };
    // The cases need no cleaning up between them: a refused apply writes nothing, so only the
    // engine setting and the preferences change from one to the next, and both are set anew.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        ASSERT_EQ(cli({"engine", "set", c.engine}).status, 0);
        // 10.9.7.x is a subnet that nothing else in this test uses, so an address from it on a
        // device could only come from an apply that should have been refused.
        root_.write(kPrefs, PrefsOf({{"A", EthernetService("Wired", c.device, IPv4Manual("10.9.7.50", "255.255.255.0", "10.9.7.1"))}}));
        EXPECT_FALSE(apply());
        EXPECT_EQ(lastMessage_, c.message);
        EXPECT_FALSE(root_.exists(kProfiles + "/netprefs-" + c.device + ".nmconnection"));
        // Both engines' files are looked for in each case, whichever engine was set, as a refusal
        // must come before either is written.
        EXPECT_FALSE(root_.exists(std::string(netprefs::layout::kNetworkdUnitFolder) + "/10-netprefs-" + c.device + ".network"));
    }
    // what the others configured is as it was
    EXPECT_EQ(net_->addresses("v1"), std::vector<std::string>{"10.9.1.5/24"});
    EXPECT_EQ(net_->addresses("v2"), std::vector<std::string>{"10.9.2.9/24"});
}

} // namespace

namespace {

// Setting the other engine hands the device over: the files of ours the
// engine before read are withdrawn, and the link ends with exactly the new
// engine's address, either way.
TEST_F(WithNetworkManager, ChangingTheEngineWithdrawsTheFilesOfTheOneBefore) {
    // No DHCP server, so the address on v1 tells which apply, and so which engine, put it there.
    ASSERT_NO_FATAL_FAILURE(start({1}, {}));
    const std::string unit = std::string(netprefs::layout::kNetworkdUnitFolder) + "/10-netprefs-v1.network";
    const std::string profile = kProfiles + "/netprefs-v1.nmconnection";
    ASSERT_EQ(cli({"engine", "set", "networkd"}).status, 0);
    root_.write(kPrefs, PrefsOf({{"A", EthernetService("Wired", "v1", IPv4Manual("10.9.1.50", "255.255.255.0", "10.9.1.1"))}}));
    ASSERT_TRUE(apply()) << lastMessage_;
    // The address must be in place through networkd before the engine changes, so that there is
    // something for the next engine to replace.
    ASSERT_EQ(net_->waitForAddresses("v1", Exactly({"10.9.1.50/24"})), std::vector<std::string>{"10.9.1.50/24"});
    EXPECT_TRUE(root_.exists(unit));

    ASSERT_EQ(cli({"engine", "set", "NetworkManager"}).status, 0);
    // Each round has its own address, 50, then 60, then 70. With the same one throughout, the wait
    // could be satisfied by what the engine before had left on the link.
    root_.write(kPrefs, PrefsOf({{"A", EthernetService("Wired", "v1", IPv4Manual("10.9.1.60", "255.255.255.0", "10.9.1.1"))}}));
    ASSERT_TRUE(apply()) << lastMessage_;
    // Left in place, the unit would have networkd go on configuring v1 beside NetworkManager.
    EXPECT_FALSE(root_.exists(unit));
    EXPECT_TRUE(root_.exists(profile));
    EXPECT_EQ(net_->waitForAddresses("v1", Exactly({"10.9.1.60/24"})), std::vector<std::string>{"10.9.1.60/24"});

    ASSERT_EQ(cli({"engine", "set", "networkd"}).status, 0);
    root_.write(kPrefs, PrefsOf({{"A", EthernetService("Wired", "v1", IPv4Manual("10.9.1.70", "255.255.255.0", "10.9.1.1"))}}));
    ASSERT_TRUE(apply()) << lastMessage_ << " (our own profile on v1 is no other manager's)";
    // The way back is checked too, as the withdrawal works on another kind of file and has to make
    // another daemon let go of the link.
    EXPECT_FALSE(root_.exists(profile));
    EXPECT_TRUE(root_.exists(unit));
    EXPECT_EQ(net_->waitForAddresses("v1", Exactly({"10.9.1.70/24"})), std::vector<std::string>{"10.9.1.70/24"});
}

} // namespace
