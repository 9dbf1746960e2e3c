// A networkd, or a system bus, that is there but does not answer (held
// stopped): the exchange with it is bounded, the switch or apply is kept as
// far as the machine's files go, and "did not answer" is told apart from "not
// running" by the library's statuses and by what netprefs says.
#include "CFText.h"
#include "../cli/CliRun.h"
#include "NetworkNamespace.h"
#include "NetworkPrefs.h"

#include <CoreFoundation/CFRefPrivate.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <iostream>
#include <memory>
#include <regex>

using namespace netprefs;
using namespace netprefs::test;
using Json = nlohmann::json;

namespace {

const std::string kUnit = std::string(layout::kNetworkdUnitFolder) + "/10-netprefs-v1.network";
const std::string kOfficeAddress = "Address=10.9.1.50/24";
// A bound against a hang, not a speed target: a command that hangs fails the case.
const std::string kHangGuard = "timeout -s KILL 60 ";
// The engine's deadline with room for a loaded machine and the sanitizers; far below a bus call's 25 s.
constexpr auto kExchangeBound = std::chrono::seconds(15);

// What is made not to answer, or not to be there, while the command runs.
enum class Fault {
    NetworkdStopped,
    BusStopped,
    NetworkdGone
};

// A root served by the namespace's networkd, with locations Home (v1 by
// DHCP, current and applied with networkd answering) and Office (v1 by
// hand), and the fault made.
class FaultyEngine {
public:
    explicit FaultyEngine(Fault fault) {
        net_ = std::make_unique<NetworkNamespace>(root / layout::kNetworkdUnitFolder, root / "logs");
        if (!net_->skipReason().empty()) return;
        // clang-format off
        root.write(layout::kPreferencesFile,
                   PrefsWithLocations({{"HOME", "Home", {{"H", EthernetService("Wired", "v1", kIPv4Dhcp)}}},
                                       {"OFFICE", "Office",
                                        {{"O", EthernetService("Wired", "v1",
                                                               IPv4Manual("10.9.1.50", "255.255.255.0", "10.9.1.1"))}}}},
                                      "HOME"));
        // clang-format on
        if (!net_->startNetworkd()) {
            setUpFailure = "networkd did not start: " + net_->log("networkd.log");
            return;
        }
        const CliRun applied = RunCli(root, {"-j", "apply"});
        if (applied.status != 0 || Json::parse(applied.out, nullptr, false).value("networkd", "") != "running") {
            setUpFailure = "the first apply: " + applied.out + applied.err;
            return;
        }
        switch (fault) {
        case Fault::NetworkdStopped: held_ = std::make_unique<HeldStopped>(net_->networkdPid()); break;
        case Fault::BusStopped: held_ = std::make_unique<HeldStopped>(net_->busPid()); break;
        case Fault::NetworkdGone: net_->stopNetworkd(); break;
        }
        if (held_ && !held_->held()) setUpFailure = "the daemon could not be stopped";
    }
    ~FaultyEngine() {
        held_.reset(); // going on again before the namespace stops it
        net_.reset();
    }
    std::string skipReason() const { return net_->skipReason(); }
    CliRun run(const std::vector<std::string> &args) const {
        return RunProgram(NETPREFS_CLI_PATH, root, args, "", "", kHangGuard);
    }
    std::string networkdLog() const { return net_->log("networkd.log"); }

    TempRoot root;
    std::string setUpFailure;

private:
    std::unique_ptr<NetworkNamespace> net_;
    std::unique_ptr<HeldStopped> held_;
};

const std::string kSwitchNotAnswering =
    "netprefs: note: systemd-networkd did not answer: the switch is saved and its units are written, but whether it "
    "took them is not known; run netprefs apply once it answers\n";
const std::string kApplyNotAnswering =
    "netprefs: note: systemd-networkd did not answer: its units are written, but whether it took them is not known; "
    "run netprefs apply once it answers\n";
const std::string kApplyNotRunning =
    "netprefs: note: systemd-networkd is not running: its units are written, and it configures the links once it runs "
    "(systemctl enable --now systemd-networkd)\n";
const std::string kStatusNotAnswering =
    "netprefs: status: systemd-networkd did not answer: the live state shown is the one it last reported\n";

struct CommandCase {
    const char *desc;
    Fault fault;
    std::vector<std::string> args;
    std::optional<Json> json; // the whole document, when the command prints one
    std::string err;
    std::string current; // the current location afterwards, as saved and as kept applied
};

TEST(EngineFaults, ACommandAgainstAnEngineThatDoesNotAnswerIsKeptAndSaysSo) {
    const auto appliedHome = [](const char *networkd) {
        return Json{{"location", "HOME"}, {"name", "Home"}, {"reloaded", false}, {"engine", networkd}, {"engineName", "networkd"}, {"networkd", networkd}, {"notApplied", Json::array()}};
    };
    const CommandCase cases[] = {
        {"networkd stopped: a location switch is saved, its unit written and its tree kept",
         Fault::NetworkdStopped,
         {"-j", "location", "switch", "Office"},
         Json{{"id", "OFFICE"}, {"engine", "not answering"}, {"engineName", "networkd"}, {"networkd", "not answering"}, {"notApplied", Json::array()}},
         kSwitchNotAnswering,
         "OFFICE"},
        {"the bus stopped: the same, without waiting on the connection",
         Fault::BusStopped,
         {"-j", "location", "switch", "Office"},
         Json{{"id", "OFFICE"}, {"engine", "not answering"}, {"engineName", "networkd"}, {"networkd", "not answering"}, {"notApplied", Json::array()}},
         kSwitchNotAnswering,
         "OFFICE"},
        {"networkd stopped: apply writes the units and says networkd did not answer",
         Fault::NetworkdStopped,
         {"-j", "apply"},
         appliedHome("not answering"),
         kApplyNotAnswering,
         "HOME"},
        {"the bus stopped: apply says networkd did not answer, not that it is not running",
         Fault::BusStopped,
         {"-j", "apply"},
         appliedHome("not answering"),
         kApplyNotAnswering,
         "HOME"},
        {"networkd gone: apply says it is not running",
         Fault::NetworkdGone,
         {"-j", "apply"},
         appliedHome("not running"),
         kApplyNotRunning,
         "HOME"},
        {"networkd stopped: status shows what networkd last reported and says it did not answer",
         Fault::NetworkdStopped,
         {"status"},
         std::nullopt,
         kStatusNotAnswering,
         "HOME"},
        {"the bus stopped: status says the same",
         Fault::BusStopped,
         {"status"},
         std::nullopt,
         kStatusNotAnswering,
         "HOME"},
    };
    for (const CommandCase &c : cases) {
        SCOPED_TRACE(c.desc);
        FaultyEngine engine(c.fault);
        if (!engine.skipReason().empty()) GTEST_SKIP() << engine.skipReason();
        ASSERT_EQ(engine.setUpFailure, "");
        const auto started = std::chrono::steady_clock::now();
        const CliRun run = engine.run(c.args);
        // one deadline of 5 s bounds the whole exchange; a bus call's own default (25 s) would pass the hang guard
        EXPECT_LT(std::chrono::steady_clock::now() - started, kExchangeBound) << "the exchange with networkd is not bounded";
        EXPECT_EQ(run.status, 0) << run.err;
        if (c.json) { EXPECT_EQ(Json::parse(run.out, nullptr, false), *c.json) << run.out; }
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(Json::parse(engine.run({"-j", "location", "current"}).out, nullptr, false).value("id", ""),
                  c.current);
        const std::string applied = engine.root.read(layout::kAppliedTreeFile);
        EXPECT_TRUE(std::regex_search(applied, std::regex("<key>CurrentSet</key>\\s*<string>/Sets/" + c.current + "<")))
            << "the applied tree:\n"
            << applied;
        EXPECT_EQ(engine.root.read(kUnit).find(kOfficeAddress) != std::string::npos, c.current == "OFFICE")
            << engine.root.read(kUnit);
        if (HasFailure()) std::cerr << "networkd's log:\n"
                                    << engine.networkdLog();
    }
}

struct LibraryCase {
    const char *desc;
    Fault fault;
    int engineStatus; // after SCPreferencesApplyChanges
    int updateStatus; // SCError after SCDynamicStoreUpdateNetworkState
};

TEST(EngineFaults, TheLibraryTellsNotAnsweringFromNotRunning) {
    const LibraryCase cases[] = {
        {"networkd stopped", Fault::NetworkdStopped, kSCStatusNotAnswering, kSCStatusNotAnswering},
        {"the bus stopped", Fault::BusStopped, kSCStatusNotAnswering, kSCStatusNotAnswering},
        {"networkd gone", Fault::NetworkdGone, kSCStatusNoStoreServer, kSCStatusNoStoreServer},
    };
    for (const LibraryCase &c : cases) {
        SCOPED_TRACE(c.desc);
        FaultyEngine engine(c.fault);
        if (!engine.skipReason().empty()) GTEST_SKIP() << engine.skipReason();
        ASSERT_EQ(engine.setUpFailure, "");
        CFRef<SCPreferencesRef> prefs(SCPreferencesCreate(nullptr, CFSTR("tests"), nullptr));
        ASSERT_TRUE(prefs);
        EXPECT_TRUE(SCPreferencesApplyChanges(prefs.get()));
        EXPECT_EQ(SCPreferencesGetEngineStatus(), c.engineStatus);
        CFRef<SCDynamicStoreRef> store(SCDynamicStoreCreate(nullptr, CFSTR("tests"), nullptr, nullptr));
        ASSERT_TRUE(store);
        EXPECT_FALSE(SCDynamicStoreUpdateNetworkState(store.get()));
        EXPECT_EQ(SCError(), c.updateStatus);
    }
}

} // namespace
