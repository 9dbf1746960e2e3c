// From the start of `netprefs location switch` to the new address being on
// the device, beside the floor: networkd's own Reload + ReconfigureLink of
// the same unit change, made directly over the bus. Both run in one private
// network namespace with the real systemd-networkd (root only), their
// repetitions interleaved. Target: switch <= 1.5x the floor.
#include "NetworkPrefs.h"
#include "SwitchSupport.h"

#include <net/if.h>
#include <systemd/sd-bus.h>

using namespace netprefs::test;
namespace fs = std::filesystem;

namespace {

const std::string kNetprefs = (fs::path(MODEM_TRAFFIC_PATH).parent_path() / "netprefs").string();
const std::string kDevice = "v1";
const std::string kUnit = std::string(layout::kNetworkdUnitFolder) + "/10-netprefs-v1.network";
// The two locations' addresses; each run switches to the one not on the device.
const char *const kAddresses[2] = {"10.9.1.50", "10.9.1.60"};

struct Setup {
    fs::path root;
    std::unique_ptr<NetworkNamespace> net;
    std::string units[2]; // what apply writes for each location
    std::string error;
};
Setup *gSetup = nullptr;

bool hasAddress(const char *wanted) { return netprefs::bench::hasAddress(kDevice, wanted); }
bool waitForAddress(const char *wanted) { return netprefs::bench::waitForAddress(kDevice, wanted); }

int next() { return hasAddress(kAddresses[0]) ? 1 : 0; }

int runNetprefs(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{kNetprefs, "--root", gSetup->root.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCaptured(argv).status;
}

pid_t startNetprefs(const std::vector<std::string> &args)
{
    std::vector<std::string> words{kNetprefs, "--root", gSetup->root.string()};
    words.insert(words.end(), args.begin(), args.end());
    return netprefs::bench::startProcess(std::move(words));
}

void LocationSwitch(benchmark::State &state)
{
    if (!gSetup->error.empty()) {
        state.SkipWithError(gSetup->error.c_str());
        return;
    }
    for (auto _ : state) {
        const int to = next();
        // Timed from the start of the command to the address on the device,
        // polled while the command runs on (it then reads the live state back).
        const pid_t pid = startNetprefs({"location", "switch", to == 0 ? "First" : "Second"});
        const bool configured = pid > 0 && waitForAddress(kAddresses[to]);
        state.PauseTiming();
        const bool ended = netprefs::bench::endedWell(pid);
        state.ResumeTiming();
        if (!configured || !ended) {
            state.SkipWithError("the switch did not configure the address");
            break;
        }
    }
}

void ReloadAndReconfigureOverTheBus(benchmark::State &state)
{
    if (!gSetup->error.empty()) {
        state.SkipWithError(gSetup->error.c_str());
        return;
    }
    sd_bus *bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        state.SkipWithError("no system bus");
        return;
    }
    // The unit change to a location's address, then networkd told directly.
    const auto change = [&](int to) {
        WriteFile(gSetup->root / kUnit, gSetup->units[to]);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_call_method(bus, "org.freedesktop.network1", "/org/freedesktop/network1",
                                   "org.freedesktop.network1.Manager", "Reload", &error, nullptr, "");
        if (r >= 0)
            r = sd_bus_call_method(bus, "org.freedesktop.network1", "/org/freedesktop/network1",
                                   "org.freedesktop.network1.Manager", "ReconfigureLink", &error, nullptr, "i",
                                   int32_t(::if_nametoindex(kDevice.c_str())));
        sd_bus_error_free(&error);
        return r >= 0 && waitForAddress(kAddresses[to]);
    };
    for (auto _ : state) {
        const int to = next();
        if (!change(to)) {
            state.SkipWithError("networkd did not configure the address");
            break;
        }
        // Back to the preferences' current location, untimed, for the next switch.
        state.PauseTiming();
        const bool back = change(1 - to);
        state.ResumeTiming();
        if (!back) {
            state.SkipWithError("networkd did not configure the address");
            break;
        }
    }
    sd_bus_flush_close_unref(bus);
}

BENCHMARK(LocationSwitch)->Apply(netprefs::bench::fifteenSingleRuns);
BENCHMARK(ReloadAndReconfigureOverTheBus)->Apply(netprefs::bench::fifteenSingleRuns);

// Two locations with the device at a manual address each; networkd running;
// the unit texts apply writes for each, kept for the floor.
void prepare(Setup &setup)
{
    setup.root = netprefs::bench::makeTemporaryFolder();
    if (setup.root.empty()) {
        setup.error = "cannot make a temporary root";
        return;
    }
    setup.net = std::make_unique<NetworkNamespace>(setup.root / layout::kNetworkdUnitFolder, setup.root / "logs");
    if (!setup.net->skipReason().empty()) {
        setup.error = setup.net->skipReason();
        return;
    }
    // the far end is networkd's too (the router's address), so the device has a carrier
    if (!setup.net->addVethPair(kDevice, kDevice + "s")) {
        setup.error = "cannot make a veth pair";
        return;
    }
    setup.net->serveDhcp(kDevice + "s", "10.9.1.1/24", "10.9.1.53");
    if (!setup.net->startNetworkd()) {
        setup.error = "cannot start networkd on a veth pair";
        return;
    }
    const auto location = [](const char *id, const char *address) {
        return PrefsLocation{id, id, {{std::string("S") + id, EthernetService("Wired", kDevice, IPv4Manual(address, "255.255.255.0", "10.9.1.1"))}}};
    };
    WriteFile(setup.root / layout::kPreferencesFile,
              PrefsWithLocations({location("First", kAddresses[0]), location("Second", kAddresses[1])}, "First"));
    for (int i : {1, 0}) {
        if (runNetprefs({"location", "switch", i == 0 ? "First" : "Second"}) != 0 || !waitForAddress(kAddresses[i])) {
            setup.error = "the first switches did not configure the device";
            return;
        }
        setup.units[i] = ReadFile(setup.root / kUnit);
    }
}

} // namespace

int main(int argc, char **argv)
{
    Setup setup;
    gSetup = &setup;
    prepare(setup);
    if (!setup.error.empty()) std::fprintf(stderr, "apply_bench: %s\n", setup.error.c_str());
    netprefs::bench::runThenReport(argc, argv, {"min", "median"}, [](const netprefs::bench::StatisticTimes &time) {
        const double sw = time("LocationSwitch");
        const double floor = time("ReloadAndReconfigureOverTheBus");
        if (sw > 0 && floor > 0)
            std::printf("%-6s switch %.1f ms, Reload + ReconfigureLink %.1f ms: %.2fx (target <= 1.5)\n",
                        time.statistic(), sw, floor, sw / floor);
    });
    setup.net.reset();
    std::error_code ignored;
    if (!setup.root.empty()) fs::remove_all(setup.root, ignored);
    return 0;
}
