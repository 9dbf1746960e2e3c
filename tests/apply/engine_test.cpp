// Apply against the real systemd-networkd, each test in a private network of
// its own: veth pairs whose far ends are served by networkd's DHCP server,
// checked with ip -j and networkd's own description of its links.
#include "CFText.h"
#include "PlistText.h"
#include "../cli/CliRun.h"
#include "NetworkNamespace.h"
#include "NetworkPrefs.h"
#include "TempRoot.h"

#include <CoreFoundation/CFRefPrivate.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <gtest/gtest.h>

#include <memory>
#include <net/if.h>

using namespace netprefs;
using namespace netprefs::test;

namespace {

// Applies preferences through a live systemd-networkd and reads the outcome back from the kernel's
// addresses and routes, networkd's link description and the dynamic store. A test makes its veth
// pairs and DHCP servers, writes a preferences file under root_, starts networkd (or at first just
// the bus) and then applies, either in this process with apply() or in a child process with cli().
// networkd goes on working after an apply returns, so a check that follows a change waits for the
// expected state first, and a check that nothing changed reads it at once.
constexpr std::string_view kPrefs = netprefs::layout::kPreferencesFile;
// Relative to root_. The name carries the device and neither the service nor the location, so
// whichever service is applied on v1 ends up in this one file.
const std::string kUnit = std::string(netprefs::layout::kNetworkdUnitFolder) + "/10-netprefs-v1.network";

// gtest builds a new fixture object for each test, so units, leases, the namespace and
// lastMessage_ do not carry over from one test to the next.
class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        // networkd is given the unit folder under root_, yet it reports a unit read from there by
        // its usual path in /run/systemd/network, as the location switch test expects.
        net_ = std::make_unique<NetworkNamespace>(root_ / netprefs::layout::kNetworkdUnitFolder, root_ / "logs");
        if (!net_->skipReason().empty()) GTEST_SKIP() << net_->skipReason();
    }
    void TearDown() override {
        // gtest calls TearDown after a skipped SetUp too, hence the look at skipReason(). The log
        // has to be read here, while net_ still exists.
        if (HasFailure() && net_ && net_->skipReason().empty())
            std::cerr << "networkd's log:\n"
                      << net_->log("networkd.log");
    }

    // A veth pair devN/devNs with DHCP served on devNs from 10.9.N.1/24.
    void servedPair(int n) {
        const std::string device = "v" + std::to_string(n);
        ASSERT_TRUE(net_->addVethPair(device, device + "s"));
        net_->serveDhcp(device + "s", "10.9." + std::to_string(n) + ".1/24", "10.9." + std::to_string(n) + ".53");
    }
    bool apply() {
        // A new session for each call, so the apply works from the preferences file as the test
        // last wrote it. It runs in this process, which is what lets a test read SCError and
        // SCPreferencesGetEngineStatus afterwards; after cli() those values would belong to the
        // child.
        CFRef<SCPreferencesRef> prefs(SCPreferencesCreate(nullptr, CFSTR("tests"), nullptr));
        const bool applied = SCPreferencesApplyChanges(prefs.get());
        if (!applied) {
            // Fetched right after the failure, before another call can replace the last error. A
            // successful apply leaves lastMessage_ as it was, so its text means something only
            // after apply() returned false.
            CFRef<CFStringRef> message(SCCopyLastErrorMessage());
            lastMessage_ = message ? Text(message.get()) : "";
        }
        return applied;
    }
    CliRun cli(const std::vector<std::string> &args) { return RunCli(root_, args); }
    // Services "First" (A) on v1 and "Second" (B) on v2, both by DHCP,
    // applied with networkd running.
    void applyTwoLeasedServices() {
        servedPair(1);
        servedPair(2);
        // The order of the list is the service order: A comes first and gets route metric 100, B
        // comes second and gets 200.
        root_.write(kPrefs, PrefsOf({{"A", EthernetService("First", "v1", kIPv4Dhcp)},
                                     {"B", EthernetService("Second", "v2", kIPv4Dhcp)}}));
        ASSERT_TRUE(net_->startNetworkd());
        ASSERT_TRUE(apply()) << lastMessage_;
    }

    // Declared before net_, so it is destroyed after it: the namespace's daemons use folders under
    // this root until net_ goes.
    TempRoot root_;
    std::unique_ptr<NetworkNamespace> net_;
    std::string lastMessage_;
};

TEST_F(Engine, ALocationSwitchFromDhcpToManualLeavesExactlyTheManualAddressAndRoute) {
    servedPair(1);
    // clang-format off
    root_.write(kPrefs, PrefsWithLocations({{"Home", "Home", {{"H", EthernetService("Wired", "v1", kIPv4Dhcp)}}},
                                            {"Office", "Office",
                                             {{"O", EthernetService("Wired", "v1",
                                                                    IPv4Manual("10.9.1.50", "255.255.255.0",
                                                                               "10.9.1.1"))}}}},
                                           "Home"));
    // clang-format on
    ASSERT_TRUE(net_->startNetworkd());
    ASSERT_TRUE(apply()) << lastMessage_;
    // OK says that networkd answered. A true result from apply() does not say that by itself,
    // because an apply with networkd absent succeeds too.
    EXPECT_EQ(SCPreferencesGetEngineStatus(), kSCStatusOK);
    // networkd names a lease file after the interface index, so the index is looked up once
    // servedPair has made v1.
    const std::string lease = "/run/systemd/netif/leases/" + std::to_string(::if_nametoindex("v1"));
    // The wait returns the addresses it last saw, not a verdict, so the same predicate is put to
    // its result.
    ASSERT_TRUE(LeaseIn("10.9.1.1")(net_->waitForAddresses("v1", LeaseIn("10.9.1.1")))) << "no lease from the test's server";
    EXPECT_TRUE(std::filesystem::exists(lease));

    CliRun switched = cli({"location", "switch", "Office"});
    ASSERT_EQ(switched.status, 0) << switched.err;
    // Exactly allows no second address, so a DHCP address left beside the manual one would fail
    // here.
    EXPECT_EQ(net_->waitForAddresses("v1", Exactly({"10.9.1.50/24"})), std::vector<std::string>{"10.9.1.50/24"});
    EXPECT_EQ(net_->waitForDefaultRoutes({{"v1", 100}}), (std::vector<std::pair<std::string, int>>{{"v1", 100}}));
    const auto routes = net_->ipJson({"-4", "route", "show", "default"});
    // Ends the test unless there is exactly one default route, which also makes routes[0] valid
    // below.
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].value("gateway", ""), "10.9.1.1");
    EXPECT_FALSE(std::filesystem::exists(lease));
    EXPECT_EQ(net_->describeLink("v1").value("NetworkFile", ""), "/run/systemd/network/10-netprefs-v1.network");
}

TEST_F(Engine, TwoServicesRouteByServiceOrderAndADisabledOneLosesItsAddresses) {
    ASSERT_NO_FATAL_FAILURE(applyTwoLeasedServices());
    // The metric is 100 times the place in the service order: First on v1 gets 100, Second on v2
    // gets 200.
    EXPECT_EQ(net_->waitForDefaultRoutes({{"v1", 100}, {"v2", 200}}),
              (std::vector<std::pair<std::string, int>>{{"v1", 100}, {"v2", 200}}));

    // Only Second is named; it moves to the front and First follows it, so the two metrics swap.
    CliRun reordered = cli({"service", "order", "Second"});
    ASSERT_EQ(reordered.status, 0) << reordered.err;
    EXPECT_EQ(net_->waitForDefaultRoutes({{"v1", 200}, {"v2", 100}}),
              (std::vector<std::pair<std::string, int>>{{"v1", 200}, {"v2", 100}}));

    CliRun disabled = cli({"service", "disable", "Second"});
    ASSERT_EQ(disabled.status, 0) << disabled.err;
    EXPECT_EQ(net_->waitForAddresses("v2", Exactly({})), std::vector<std::string>{});
    EXPECT_TRUE(LeaseIn("10.9.1.1")(net_->waitForAddresses("v1", LeaseIn("10.9.1.1"))));
    // Places count enabled services only: with Second disabled, First moves up from place two to
    // one and v1's metric falls from 200 to 100.
    EXPECT_EQ(net_->waitForDefaultRoutes({{"v1", 100}}), (std::vector<std::pair<std::string, int>>{{"v1", 100}}));
}

TEST_F(Engine, DnsServersAndSearchDomainsReachNetworkdsLinkState) {
    servedPair(1);
    root_.write(kPrefs, PrefsOf({{"A", EthernetService("Wired", "v1",
                                                       kIPv4Dhcp + "<key>DNS</key><dict><key>ServerAddresses</key>"
                                                                   "<array><string>192.0.2.53</string></array>"
                                                                   "<key>SearchDomains</key><array><string>"
                                                                   "office.example</string></array></dict>")}}));
    ASSERT_TRUE(net_->startNetworkd());
    ASSERT_TRUE(apply()) << lastMessage_;
    nlohmann::json link;
    // The DNS fields can appear later than the apply returns, so the description is fetched until
    // both are there. The outcome of the wait is not used; the assertions below look at the last
    // description fetched.
    WaitUntil([&] {
        link = net_->describeLink("v1");
        return link.contains("DNS") && link.contains("SearchDomains");
    });
    ASSERT_TRUE(link.contains("DNS")) << link.dump();
    ASSERT_EQ(link["DNS"].size(), 1u) << "the manual server replaces the DHCP server's: " << link["DNS"].dump();
    EXPECT_EQ(link["DNS"][0].value("Address", nlohmann::json()), nlohmann::json({192, 0, 2, 53}));
    ASSERT_EQ(link["SearchDomains"].size(), 1u);
    EXPECT_EQ(link["SearchDomains"][0].value("Domain", ""), "office.example");
}

TEST_F(Engine, DhcpReleaseGivesTheLeaseBackAndTakesANewOne) {
    servedPair(1);
    root_.write(kPrefs, PrefsOf({{"A", EthernetService("Wired", "v1", kIPv4Dhcp)}}));
    // The RELEASE and ACK lines counted below are debug messages, so networkd has to log at that
    // level from the start.
    ASSERT_TRUE(net_->startNetworkd(/*debug=*/true));
    ASSERT_TRUE(apply()) << lastMessage_;
    ASSERT_TRUE(LeaseIn("10.9.1.1")(net_->waitForAddresses("v1", LeaseIn("10.9.1.1"))));
    // Reads the log anew at each call, so it can be polled. Client and server lines share one log
    // because one networkd runs both ends of the pair.
    const auto count = [&](const std::string &what) {
        const std::string log = net_->log("networkd.log");
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    ASSERT_EQ(count("v1: DHCPv4 client: RELEASE"), 0u);
    // The first lease has already been acknowledged, so a new one shows only as a count above this
    // one.
    const size_t acks = count("DHCPv4 server: ACK");

    CliRun released = cli({"dhcp", "release", "Wired"});
    ASSERT_EQ(released.status, 0) << released.err;
    // Reload itself reconfigures a link whose unit changed, and ReconfigureLink
    // does it again: a lease taken between the two is given back as well.
    EXPECT_GE(count("v1: DHCPv4 client: RELEASE"), 1u) << "the client gave its lease back";
    EXPECT_TRUE(WaitUntil([&] { return count("DHCPv4 server: ACK") > acks; })) << "no new lease was granted";
    EXPECT_TRUE(LeaseIn("10.9.1.1")(net_->waitForAddresses("v1", LeaseIn("10.9.1.1"))));
}

TEST_F(Engine, ARefusedValueLeavesThePreviousUnitsAndAddresses) {
    servedPair(1);
    root_.write(kPrefs, PrefsOf({{"A", EthernetService("Wired", "v1", IPv4Manual("10.9.1.50", "255.255.255.0", "10.9.1.1"))}}));
    ASSERT_TRUE(net_->startNetworkd());
    ASSERT_TRUE(apply()) << lastMessage_;
    ASSERT_EQ(net_->waitForAddresses("v1", Exactly({"10.9.1.50/24"})), std::vector<std::string>{"10.9.1.50/24"});
    const std::string unit = root_.read(kUnit);

    // 300 does not fit in an address byte, so the value is refused while the units are being
    // worked out; the rest of the service is as before.
    root_.write(kPrefs, PrefsOf({{"A", EthernetService("Wired", "v1", IPv4Manual("10.9.1.300", "255.255.255.0", "10.9.1.1"))}}));
    EXPECT_FALSE(apply());
    EXPECT_EQ(SCError(), kSCStatusInvalidArgument);
    EXPECT_EQ(lastMessage_, "service \"Wired\" (A): IPv4 Addresses: \"10.9.1.300\" is not an IPv4 address");
    EXPECT_EQ(root_.read(kUnit), unit);
    // Read without waiting, since a refused apply must leave nothing for networkd to do.
    EXPECT_EQ(net_->addresses("v1"), std::vector<std::string>{"10.9.1.50/24"});
}

TEST_F(Engine, ApplyWithNetworkdStoppedWritesTheUnitsWhichItTakesWhenStarted) {
    servedPair(1);
    root_.write(kPrefs, PrefsOf({{"A", EthernetService("Wired", "v1", kIPv4Dhcp)}}));
    // A bus without networkd on it: the bus answers that the name has no owner, which gives the
    // "not running" status and not "not answering".
    ASSERT_TRUE(net_->startBus());
    CFRef<SCDynamicStoreRef> store(SCDynamicStoreCreate(nullptr, CFSTR("tests"), nullptr, nullptr));
    ASSERT_TRUE(apply()) << lastMessage_;
    EXPECT_EQ(SCPreferencesGetEngineStatus(), kSCStatusNoStoreServer);
    EXPECT_TRUE(root_.exists(kUnit));
    // Planted so that their removal can be seen: without them the keys might be absent anyway and
    // the check below would prove nothing.
    ASSERT_TRUE(SCDynamicStoreSetValue(store.get(), CFSTR("State:/Network/Global/IPv4"), CFSTR("stale")));
    ASSERT_TRUE(SCDynamicStoreSetValue(store.get(), CFSTR("State:/Network/Global/Engine"), CFSTR("stale")));
    EXPECT_FALSE(SCDynamicStoreUpdateNetworkState(store.get()));
    EXPECT_EQ(SCError(), kSCStatusNoStoreServer);
    for (CFStringRef key : {CFSTR("State:/Network/Global/IPv4"), CFSTR("State:/Network/Global/Engine")})
        EXPECT_EQ(CFRef<CFPropertyListRef>(SCDynamicStoreCopyValue(store.get(), key)).get(), nullptr)
            << Text(key) << ": nothing networkd reported holds while it does not run, nor that it answered";

    ASSERT_TRUE(net_->startNetworkd());
    EXPECT_TRUE(LeaseIn("10.9.1.1")(net_->waitForAddresses("v1", LeaseIn("10.9.1.1"))));
    ASSERT_TRUE(apply()) << lastMessage_;
    EXPECT_EQ(SCPreferencesGetEngineStatus(), kSCStatusOK);
}

TEST_F(Engine, StateKeysHoldTheLiveAddressesAndThePrimaryService) {
    ASSERT_NO_FATAL_FAILURE(applyTwoLeasedServices());
    // at(0) throws on an empty list, so a missing lease ends the test here. The strings carry the
    // prefix length, which is cut off at the slash before they are compared with the store.
    const std::string first = net_->waitForAddresses("v1", LeaseIn("10.9.1.1")).at(0);
    const std::string second = net_->waitForAddresses("v2", LeaseIn("10.9.2.1")).at(0);
    // Used only as a barrier: the router and the primary service come from the default routes, so
    // the store is updated once both are in place.
    net_->waitForDefaultRoutes({{"v1", 100}, {"v2", 200}});

    CFRef<SCDynamicStoreRef> store(SCDynamicStoreCreate(nullptr, CFSTR("tests"), nullptr, nullptr));
    ASSERT_TRUE(SCDynamicStoreUpdateNetworkState(store.get()));
    const auto value = [&](const char *key) {
        return CFRef<CFPropertyListRef>(SCDynamicStoreCopyValue(store.get(), Str(key).get()));
    };
    // Comparing the written XML covers the whole dictionary, so an extra or missing key fails too.
    // The lease's /24 appears as the mask 255.255.255.0.
    EXPECT_EQ(WrittenXml(value("State:/Network/Service/A/IPv4").get()),
              WrittenXml(Plist("<dict><key>Addresses</key><array><string>" + first.substr(0, first.find('/')) +
                               "</string></array><key>SubnetMasks</key><array><string>255.255.255.0</string>"
                               "</array><key>Router</key><string>10.9.1.1</string><key>InterfaceName</key>"
                               "<string>v1</string></dict>")
                             .get()));
    EXPECT_NE(WrittenXml(value("State:/Network/Service/B/IPv4").get()).find(second.substr(0, second.find('/'))),
              std::string::npos);
    EXPECT_EQ(WrittenXml(value("State:/Network/Global/IPv4").get()),
              WrittenXml(Plist("<dict><key>PrimaryService</key><string>A</string><key>PrimaryInterface</key>"
                               "<string>v1</string><key>Router</key><string>10.9.1.1</string></dict>")
                             .get()));
    EXPECT_EQ(WrittenXml(value("State:/Network/Interface/v1/Link").get()),
              WrittenXml(Plist("<dict><key>OperationalState</key><string>routable</string></dict>").get()));
    EXPECT_EQ(WrittenXml(value("State:/Network/Global/Engine").get()),
              WrittenXml(Plist("<dict><key>Name</key><string>networkd</string></dict>").get()));

    CliRun disabled = cli({"service", "disable", "First"});
    ASSERT_EQ(disabled.status, 0) << disabled.err;
    net_->waitForAddresses("v1", Exactly({}));
    // v2 is reconfigured too (it is first now, metric 100): its default route is gone for a moment
    net_->waitForDefaultRoutes({{"v2", 100}});
    // The store holds what the last update put there, so it still names A until it is updated
    // again; then A's keys go and B becomes primary.
    ASSERT_TRUE(SCDynamicStoreUpdateNetworkState(store.get()));
    EXPECT_EQ(value("State:/Network/Service/A/IPv4").get(), nullptr);
    EXPECT_EQ(value("State:/Network/Interface/v1/Link").get(), nullptr);
    EXPECT_EQ(WrittenXml(value("State:/Network/Global/IPv4").get()),
              WrittenXml(Plist("<dict><key>PrimaryService</key><string>B</string><key>PrimaryInterface</key>"
                               "<string>v2</string><key>Router</key><string>10.9.2.1</string></dict>")
                             .get()));
}

} // namespace
