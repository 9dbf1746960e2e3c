// What the location-switch benchmarks share: a temporary root and a private
// network namespace with one veth pair, two locations that put the device
// at an address each, the address seen over netlink, and the timed loops.
#ifndef NETPREFS_BENCH_SWITCHSUPPORT_H
#define NETPREFS_BENCH_SWITCHSUPPORT_H

#include "BenchSupport.h"
#include "NetworkNamespace.h"
#include "NetworkPrefs.h"

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace netprefs::bench {

inline const std::string kSwitchDevice = "v1";
// The two locations and the device's address in each; each run switches to
// the one whose address is not on the device.
inline const char *const kSwitchLocations[2] = {"First", "Second"};
inline const char *const kSwitchAddresses[2] = {"10.9.1.50", "10.9.1.60"};

class SwitchWorld {
public:
    ~SwitchWorld()
    {
        net.reset();
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }

    // Whether the device holds location's address.
    static bool hasAddress(int location)
    {
        ifaddrs *list = nullptr;
        if (::getifaddrs(&list) != 0) return false;
        bool found = false;
        for (ifaddrs *entry = list; entry && !found; entry = entry->ifa_next) {
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || kSwitchDevice != entry->ifa_name) continue;
            char text[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(entry->ifa_addr)->sin_addr, text, sizeof text);
            found = std::string(text) == kSwitchAddresses[location];
        }
        ::freeifaddrs(list);
        return found;
    }
    // Polls netlink (getifaddrs) until the device holds location's address.
    static bool waitForAddress(int location)
    {
        return test::WaitUntil([&] { return hasAddress(location); }, std::chrono::seconds(20),
                               std::chrono::microseconds(200));
    }
    // The location a run switches to.
    static int next() { return hasAddress(0) ? 1 : 0; }

    std::vector<std::string> netprefs(const std::vector<std::string> &args) const
    {
        std::vector<std::string> words{(fs::path(MODEM_TRAFFIC_PATH).parent_path() / "netprefs").string(), "--root",
                                       root.string()};
        words.insert(words.end(), args.begin(), args.end());
        return words;
    }

    // The temporary root, the namespace and the pair kSwitchDevice and its
    // far end (up, so that the device has a carrier); false with error set.
    bool makeRootAndPair()
    {
        root = makeTemporaryFolder();
        if (root.empty()) return failed("cannot make a temporary root");
        net = std::make_unique<test::NetworkNamespace>(root / layout::kNetworkdUnitFolder, root / "logs");
        if (!net->skipReason().empty()) return failed(net->skipReason());
        if (!net->addVethPair(kSwitchDevice, kSwitchDevice + "s") ||
            test::RunCaptured({test::kIp, "link", "set", kSwitchDevice + "s", "up"}).status != 0)
            return failed("cannot make a veth pair");
        return true;
    }
    // Writes the two locations, has netprefs switch to each in turn and keeps
    // the engine's file (under the root) it wrote for each; false with error set.
    bool switchToEachAndKeep(const std::string &file)
    {
        const auto location = [](int i) {
            return test::PrefsLocation{kSwitchLocations[i], kSwitchLocations[i], {{std::string("S") + kSwitchLocations[i], test::EthernetService("Wired", kSwitchDevice, test::IPv4Manual(kSwitchAddresses[i], "255.255.255.0", "10.9.1.1"))}}};
        };
        test::WriteFile(root / layout::kPreferencesFile, test::PrefsWithLocations({location(0), location(1)}, kSwitchLocations[0]));
        for (int i : {1, 0}) {
            if (test::RunCaptured(netprefs({"location", "switch", kSwitchLocations[i]})).status != 0 || !waitForAddress(i))
                return failed("the first switches did not configure the device");
            files[i] = test::ReadFile(root / file);
        }
        return true;
    }
    bool failed(std::string why)
    {
        error = std::move(why);
        return false;
    }

    fs::path root;
    std::unique_ptr<test::NetworkNamespace> net;
    std::string files[2]; // the engine's file netprefs wrote for each location
    std::string error;
};

// Starts words as a process, its output to /dev/null; its pid, or -1.
inline pid_t startProcess(std::vector<std::string> words)
{
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// `netprefs location switch`, timed from its start to the new address on the
// device, polled while the command runs on (it then reads the live state back).
inline void timeLocationSwitch(benchmark::State &state, const SwitchWorld &world)
{
    if (!world.error.empty()) return state.SkipWithError(world.error.c_str());
    for (auto _ : state) {
        const int to = SwitchWorld::next();
        const pid_t pid = startProcess(world.netprefs({"location", "switch", kSwitchLocations[to]}));
        const bool configured = pid > 0 && SwitchWorld::waitForAddress(to);
        state.PauseTiming();
        int status = -1;
        const bool ended = pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        state.ResumeTiming();
        if (!configured || !ended) return state.SkipWithError("the switch did not configure the address");
    }
}

// Times change to the location not on the device, then, untimed, puts the
// preferences' current location back with back, for the next run of either
// benchmark. Each returns whether the device then holds the address.
inline void timeEachChange(benchmark::State &state, const SwitchWorld &world, const std::function<bool(int)> &change,
                           const std::function<bool(int)> &back, const char *failure)
{
    if (!world.error.empty()) return state.SkipWithError(world.error.c_str());
    for (auto _ : state) {
        const int to = SwitchWorld::next();
        if (!change(to)) return state.SkipWithError(failure);
        state.PauseTiming();
        const bool restored = back(1 - to);
        state.ResumeTiming();
        if (!restored) return state.SkipWithError(failure);
    }
}

inline void fifteenSingleRuns(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(15)->ComputeStatistics("min", minimum);
}

} // namespace netprefs::bench

#endif
