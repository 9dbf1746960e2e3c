// A location switch on trial on a real link: the DHCP location's lease comes
// back unless the manual location is confirmed.
#include "CliNetwork.h"

#include <csignal>
#include <regex>

using namespace netprefs::test;

namespace {

// Runs the command line against the link np0 and judges the result by exit status, messages,
// current location and the addresses on the link. SetUp applies the Leased location and waits for
// its lease, so a test starts from a state that can be told apart from the manual one. startTry
// leaves a command waiting while the test looks at the link and then confirms or sends a signal;
// finish collects its exit status, 0 after a confirmation and 1 after a signal. Addresses change
// some time after a command, so most checks on them poll.
const std::string kManualAddress = "10.9.1.7/24";

class TryOnALink : public CliNetwork {
protected:
    void SetUp() override {
        CliNetwork::SetUp();
        if (IsSkipped()) return;
        servedPair("np0", "1");
        // clang-format off
        root.write(kPrefsFile,
                   PrefsWithLocations({{"LEASED", "Leased", {{"S-DHCP", EthernetService("Wired", "np0", kIPv4Dhcp)}}},
                                       {"FIXED", "Fixed",
                                        {{"S-MANUAL", EthernetService("Wired", "np0",
                                                                      IPv4Manual("10.9.1.7", "255.255.255.0", "10.9.1.1"))}}}},
                                      "LEASED"));
        // clang-format on
        startNetworkd();
        auto apply = run({"apply"});
        ASSERT_EQ(apply.status, 0) << apply.err;
        // Without this wait a test could switch away before any lease existed, and its return
        // would prove nothing.
        ASSERT_TRUE(addressesBecome("np0", [](const auto &a) { return HasLease(a, "10.9.1"); })) << net->log("networkd.log");
    }

    // Both halves are needed: the lease may be there while the manual address has not yet gone,
    // and polling goes on until it has.
    bool leaseIsBack() {
        return addressesBecome("np0", [](const auto &a) {
            return HasLease(a, "10.9.1") && std::find(a.begin(), a.end(), kManualAddress) == a.end();
        });
    }
    bool manualIsOn() {
        // Comparing the whole list means that a lease left beside the manual address fails too.
        return addressesBecome("np0", [](const auto &a) { return a == std::vector<std::string>{kManualAddress}; });
    }
};

TEST_F(TryOnALink, WithoutConfirmationTheLeaseComesBack) {
    // No startTry here: run returns when the 2 seconds are over, so the location has already been
    // put back when it is checked.
    auto tried = run({"location", "switch", "Fixed", "--try", "2"});
    EXPECT_EQ(tried.status, 1);
    EXPECT_TRUE(std::regex_search(tried.err, std::regex("not confirmed within 2 s: Leased \\(LEASED\\) is the current location again")))
        << tried.err;
    EXPECT_EQ(current(), "LEASED");
    EXPECT_TRUE(leaseIsBack()) << "addresses on np0: " << nlohmann::json(net->addresses("np0"));
}

TEST_F(TryOnALink, ConfirmedInTimeTheManualAddressStays) {
    // 300 seconds is far more than the test needs, so it is the confirmation that ends the try,
    // not the timeout.
    startTry({"location", "switch", "Fixed", "--try", "300"});
    EXPECT_TRUE(manualIsOn()) << "the tried location is applied while the try waits";
    auto confirm = run({"confirm"});
    EXPECT_EQ(confirm.status, 0) << confirm.err;
    EXPECT_EQ(finish(), 0) << root.read("io/try-err");
    EXPECT_EQ(current(), "FIXED");
    EXPECT_EQ(net->addresses("np0"), std::vector<std::string>{kManualAddress});
}

TEST_F(TryOnALink, HangingUpTheTerminalPutsTheLeaseBack) {
    startTry({"location", "switch", "Fixed", "--try", "300"});
    ASSERT_TRUE(manualIsOn());
    // The manual address must be on the link before the signal; otherwise the lease would be found
    // without ever having been replaced.
    ASSERT_TRUE(SignalProcess(waiting, SIGHUP));
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(std::regex_search(root.read("io/try-err"), std::regex("ended by SIGHUP"))) << root.read("io/try-err");
    EXPECT_EQ(current(), "LEASED");
    EXPECT_TRUE(leaseIsBack()) << "addresses on np0: " << nlohmann::json(net->addresses("np0"));
}

// apply --try after another program edited the current location's address:
// the edited address is on the link while the try waits, and the one applied
// before comes back when the try ends unconfirmed.
TEST_F(TryOnALink, AnAddressEditedByHandComesBackWhenTheTryEnds) {
    auto switched = run({"location", "switch", "Fixed"});
    ASSERT_EQ(switched.status, 0) << switched.err;
    ASSERT_TRUE(manualIsOn());
    std::string prefs = root.read(kPrefsFile);
    ASSERT_NE(prefs.find("10.9.1.7"), std::string::npos);
    root.write(kPrefsFile, prefs.replace(prefs.find("10.9.1.7"), 8, "10.9.1.8"));

    startTry({"apply", "--try", "300"});
    EXPECT_TRUE(addressesBecome("np0", [](const auto &a) { return a == std::vector<std::string>{"10.9.1.8/24"}; }))
        << "addresses on np0: " << nlohmann::json(net->addresses("np0"));
    ASSERT_TRUE(SignalProcess(waiting, SIGTERM));
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(std::regex_search(root.read("io/try-err"),
                                  std::regex("ended by SIGTERM: Fixed \\(FIXED\\) is the current location again, as "
                                             "netprefs applied it before")))
        << root.read("io/try-err");
    EXPECT_TRUE(manualIsOn()) << "addresses on np0: " << nlohmann::json(net->addresses("np0"));
    // The preferences file is put back along with the link, so the edited address must be gone
    // from it.
    EXPECT_EQ(root.read(kPrefsFile).find("10.9.1.8"), std::string::npos) << "the edit stays in the preferences";
}

} // namespace
