// netprefs apply and the live status on real links: what networkd made of
// the current location, as status tells it (--json, and its one line a service).
#include "CliNetwork.h"

using namespace netprefs::test;
using Json = nlohmann::json;

namespace {

// "10.9.1.123/24" -> "10.9.1.123"
std::string WithoutPrefix(const std::string &address) { return address.substr(0, address.find('/')); }

TEST_F(CliNetwork, StatusShowsTheLeasesAndThePrimaryServiceWhichFollowsTheOrder) {
    // The pairs and their DHCP settings are made before networkd starts. Both devices get a lease,
    // so the choice of primary can only come from the order of the services.
    servedPair("np0", "1");
    servedPair("np1", "2");
    // clang-format off
    root.write(kPrefsFile, PrefsWithLocations({{"BOTH", "Both",
                                                {{"S-A", EthernetService("First", "np0", kIPv4Dhcp)},
                                                 {"S-B", EthernetService("Second", "np1", kIPv4Dhcp)}}}},
                                              "BOTH"));
    // clang-format on
    startNetworkd();
    ASSERT_EQ(run({"apply"}).status, 0);
    ASSERT_TRUE(addressesBecome("np0", [](const auto &a) { return HasLease(a, "10.9.1"); })) << net->log("networkd.log");
    ASSERT_TRUE(addressesBecome("np1", [](const auto &a) { return HasLease(a, "10.9.2"); })) << net->log("networkd.log");

    // Declared outside the lambda, which refills it on each poll, so the checks below read the
    // very answer that satisfied the wait.
    Json status;
    auto statusSays = [&](const std::string &primary) {
        return WaitUntil([&] {
            auto shown = run({"-j", "status"});
            // Parsing without exceptions turns bad or empty output into a discarded value. That is
            // not an object, so the poll simply tries again.
            status = Json::parse(shown.out, nullptr, false);
            // The type checks come first on purpose: primary may be null while no route is up, and
            // looking up service in it is only sound once it is an object.
            return shown.status == 0 && status.is_object() && status["primary"].is_object() &&
                   status["primary"]["service"] == primary;
        },
                         std::chrono::seconds(60));
    };
    ASSERT_TRUE(statusSays("S-A")) << status.dump();
    EXPECT_EQ(status["location"], (Json{{"id", "BOTH"}, {"name", "Both"}}));
    EXPECT_EQ(status["engine"], "running");
    EXPECT_EQ(status["primary"]["interface"], "np0");
    EXPECT_EQ(status["primary"]["router"], "10.9.1.1");
    ASSERT_EQ(status["services"].size(), 2u);
    // A reference into status, valid only until statusSays assigns a new answer; its last use is
    // before the service is disabled.
    const Json &first = status["services"][0]["live"];
    EXPECT_EQ(first["interface"], "np0");
    EXPECT_EQ(first["primary"], true);
    // networkd's side lists the address with its prefix length, status without, so the /24 is cut
    // off before comparing.
    EXPECT_EQ(first["ipv4"]["addresses"], Json::array({WithoutPrefix(net->addresses("np0").at(0))}));
    EXPECT_EQ(first["ipv4"]["router"], "10.9.1.1");
    EXPECT_EQ(first["dns"]["serverAddresses"], Json::array({"10.9.1.53"}));
    EXPECT_EQ(status["services"][1]["live"]["primary"], false);
    EXPECT_EQ(status["services"][1]["live"]["ipv4"]["addresses"], Json::array({WithoutPrefix(net->addresses("np1").at(0))}));

    // text for people: one line a service, its lease and the primary one marked
    const std::string lease1 = WithoutPrefix(net->addresses("np0").at(0)), lease2 = WithoutPrefix(net->addresses("np1").at(0));
    const size_t width = std::max({std::string("ADDRESS").size(), lease1.size(), lease2.size()});
    const auto padded = [width](const std::string &text) { return text + std::string(width - text.size(), ' '); };
    const CliRun lines = run({"status"});
    // The table is compared as a whole, spacing included, so a change to a heading or a column gap
    // has to be made here too.
    EXPECT_EQ(lines.out, "NAME    DEVICE  STATE     " + padded("ADDRESS") + "  PRIMARY\n"
                                                                            "First   np0     routable  " +
                             padded(lease1) + "  yes\n"
                                              "Second  np1     routable  " +
                             padded(lease2) + "  no\n")
        << lines.err;
    // Asking for one service by name gives that service's object directly, with the same live part
    // as in the full list.
    EXPECT_EQ(Json::parse(run({"-j", "status", "Second"}).out)["live"], status["services"][1]["live"]);

    // the same live state in location show and service show
    Json shown = Json::parse(run({"-j", "location", "show"}).out);
    EXPECT_EQ(shown["primary"]["service"], "S-A");
    EXPECT_EQ(shown["services"][0]["live"]["ipv4"]["addresses"], first["ipv4"]["addresses"]);
    EXPECT_EQ(Json::parse(run({"-j", "service", "show", "Second"}).out)["live"]["interface"], "np1");

    // No apply follows: disabling the service must by itself reach networkd, or the primary would
    // stay S-A and the wait below would run out.
    ASSERT_EQ(run({"service", "disable", "First"}).status, 0);
    // Replaces status with a new answer, so the checks after it see the state with First disabled.
    ASSERT_TRUE(statusSays("S-B")) << status.dump();
    EXPECT_EQ(status["services"][1]["live"]["primary"], true);
    // The disabled service keeps its place in the list, with an empty array of addresses and not a
    // null.
    EXPECT_EQ(status["services"][0]["live"]["ipv4"]["addresses"], Json::array());
    const std::string after = run({"status"}).out;
    // The leading newline ties the match to the start of a row, and the row ends its check at the
    // state, since no address follows.
    EXPECT_NE(after.find("\nFirst   np0     inactive  "), std::string::npos) << after;
}

// A router outside the link's subnet is never installed: networkd leaves the
// link configuring, and the primary is the service whose default route is.
TEST_F(CliNetwork, ThePrimaryServiceIsTheOneWhoseDefaultRouteTheEngineInstalled) {
    servedPair("np0", "1");
    servedPair("np1", "2");
    root.write(kPrefsFile,
               PrefsWithLocations({{"BOTH", "Both", {{"S-A", EthernetService("First", "np0", IPv4Manual("10.9.1.50", "255.255.255.0", "10.77.0.1"))}, {"S-B", EthernetService("Second", "np1", kIPv4Dhcp)}}}},
                                  "BOTH"));
    startNetworkd();
    ASSERT_EQ(run({"apply"}).status, 0);
    // Second's lease brings the only usable default route, so there is no point in asking for the
    // primary before it is there.
    ASSERT_TRUE(addressesBecome("np1", [](const auto &a) { return HasLease(a, "10.9.2"); })) << net->log("networkd.log");
    Json status;
    // The result is kept and not asserted inside the wait, so that a failure can print the last
    // status together with networkd's log.
    const bool second = WaitUntil([&] {
        status = Json::parse(run({"-j", "status"}).out, nullptr, false);
        return status.is_object() && status["primary"].is_object() && status["primary"]["service"] == "S-B";
    },
                                  std::chrono::seconds(30));
    EXPECT_TRUE(second) << status.dump() << "\n"
                        << net->log("networkd.log");
    EXPECT_EQ(status["primary"]["interface"], "np1") << status.dump();
    EXPECT_EQ(status["primary"]["router"], "10.9.2.1") << status.dump();
    ASSERT_EQ(status["services"].size(), 2u);
    EXPECT_EQ(status["services"][0]["live"]["primary"], false);
    EXPECT_EQ(status["services"][0]["live"]["ipv4"]["router"], nullptr) << "no route through 10.77.0.1 is installed";
}

TEST_F(CliNetwork, ApplyConfiguresAnEditByAnotherProgramAndNoReloadOnlyWritesTheUnits) {
    servedPair("np0", "1");
    // clang-format off
    root.write(kPrefsFile,
               PrefsWithLocations({{"FIXED", "Fixed",
                                    {{"S-M", EthernetService("Wired", "np0", IPv4Manual("10.9.1.7", "255.255.255.0", "10.9.1.1"))}}}},
                                  "FIXED"));
    // clang-format on
    startNetworkd();
    // A fixed address and no DNS servers, so there is nothing to remark on and the error output
    // has to be empty.
    auto apply = run({"apply"});
    ASSERT_EQ(apply.status, 0) << apply.err;
    EXPECT_EQ(apply.err, "");
    EXPECT_EQ(apply.out, "location: FIXED\nname: Fixed\nreloaded: yes\nengine: running\nnetworkd: running\nengineName: networkd\n");
    ASSERT_TRUE(addressesBecome("np0", [](const auto &a) { return a == std::vector<std::string>{"10.9.1.7/24"}; }));

    // a root of one's own beside it: networkd runs, but is not asked, and that is what is said
    TempRoot own;
    // The same preferences byte for byte, so any difference in the output comes from the root
    // alone.
    own.write(kPrefsFile, root.read(kPrefsFile));
    auto aside = RunCli(own, {"apply"});
    // Not asking networkd is no failure: the exit status stays 0 and the explanation goes to the
    // error output, leaving the normal output fit for parsing.
    ASSERT_EQ(aside.status, 0) << aside.err;
    EXPECT_EQ(aside.out, "location: FIXED\nname: Fixed\nreloaded: no\nengine: not asked\nnetworkd: not asked\nengineName: networkd\n");
    EXPECT_EQ(aside.err, "netprefs: note: systemd-networkd was not asked: the root is not the machine's, so its units "
                         "are written under the root and no link of the machine changed\n");
    EXPECT_EQ(Json::parse(RunCli(own, {"-j", "status"}).out)["engine"], nullptr) << "status asked networkd of a root it does not serve";

    // DNS servers, and no systemd-resolved to carry them into /etc/resolv.conf: said, and what to do
    ASSERT_EQ(run({"entity", "set", "Wired", "DNS", "ServerAddresses=10.9.1.53"}).status, 0);
    // The same location as before plus one DNS server, which is what brings up the note; again it
    // is only a note, and the status stays 0.
    auto dns = run({"apply"});
    ASSERT_EQ(dns.status, 0) << dns.err;
    EXPECT_EQ(dns.err, "netprefs: note: systemd-resolved is not running: the location's DNS servers will not reach "
                       "/etc/resolv.conf (systemctl enable --now systemd-resolved)\n");

    // another program edits the file; the boot's apply only writes the units
    std::string prefs = root.read(kPrefsFile);
    prefs.replace(prefs.find("10.9.1.7"), 8, "10.9.1.8");
    root.write(kPrefsFile, prefs);
    auto written = run({"-j", "apply", "--no-reload"});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(Json::parse(written.out)["networkd"], "not asked");
    EXPECT_EQ(Json::parse(written.out)["engine"], "not asked");
    EXPECT_NE(root.read(std::string(layout::kNetworkdUnitFolder) + "/10-netprefs-np0.network").find("10.9.1.8"), std::string::npos);
    EXPECT_EQ(net->addresses("np0"), std::vector<std::string>{"10.9.1.7/24"}) << "networkd was asked to reload";

    // networkd reads them when it reloads
    ASSERT_TRUE(net->reloadUnits());
    // Equality with the one new address also requires that the old one has been taken off the
    // link.
    EXPECT_TRUE(addressesBecome("np0", [](const auto &a) { return a == std::vector<std::string>{"10.9.1.8/24"}; }))
        << Json(net->addresses("np0")).dump();
}

} // namespace
