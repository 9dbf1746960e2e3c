// netprefs run against the real systemd-networkd in a private network of the
// test's own: a root whose unit folder networkd reads, veth pairs whose far
// ends networkd serves by DHCP, and preferences of Ethernet services on them
// (NetworkPrefs.h).
#ifndef NETPREFS_TESTS_APPLY_CLINETWORK_H
#define NETPREFS_TESTS_APPLY_CLINETWORK_H

#include "../cli/CliRun.h"
#include "NetworkNamespace.h"
#include "NetworkPrefs.h"

#include <fcntl.h>
#include <iostream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

namespace netprefs::test {

// Whether any address on the device is in the DHCP pool of 10.9.N.0/24 (.100 to .149).
inline bool HasLease(const std::vector<std::string> &addresses, const std::string &net) {
    for (const std::string &address : addresses)
        if (address.starts_with(net + ".1") && address.ends_with("/24") && address.size() == net.size() + 7) return true;
    return false;
}

// A test in a private network: SetUp skips (with the reason) where one
// cannot be made.
class CliNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        net = std::make_unique<NetworkNamespace>(root / layout::kNetworkdUnitFolder, root / "logs");
        if (!net->skipReason().empty()) GTEST_SKIP() << net->skipReason();
    }
    void TearDown() override {
        if (waiting > 0) {
            kill(waiting, SIGKILL);
            waitpid(waiting, nullptr, 0);
        }
        if (HasFailure() && net && net->skipReason().empty()) std::cerr << "networkd's log:\n"
                                                                        << net->log("networkd.log");
        net.reset();
    }

    // A veth pair name/name-peer, DHCP served on the far end from 10.9.N.1.
    void servedPair(const std::string &name, const std::string &n) {
        ASSERT_TRUE(net->addVethPair(name, name + "-peer"));
        net->serveDhcp(name + "-peer", "10.9." + n + ".1/24", "10.9." + n + ".53");
    }
    void startNetworkd() { ASSERT_TRUE(net->startNetworkd()) << net->log("networkd.log"); }

    CliRun run(const std::vector<std::string> &args) { return RunCli(root, args); }
    std::string current() { return nlohmann::json::parse(run({"-j", "location", "current"}).out).value("id", ""); }

    // Waits (within a bound against a hang) until the device's global addresses satisfy done.
    bool addressesBecome(const std::string &device, const std::function<bool(const std::vector<std::string> &)> &done) {
        return WaitUntil([&] { return done(net->addresses(device)); }, std::chrono::seconds(60));
    }

    // Starts netprefs in the background; returns once it waits for a confirmation.
    void startTry(const std::vector<std::string> &args) { ASSERT_EQ(StartTry(root, args, waiting), ""); }
    int finish() { return WaitForExit(waiting); }

    TempRoot root;
    std::unique_ptr<NetworkNamespace> net;
    pid_t waiting = 0;
};

} // namespace netprefs::test

#endif
