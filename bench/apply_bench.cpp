// From the start of `netprefs location switch` to the new address being on
// the device, beside the floor: networkd's own Reload + ReconfigureLink of
// the same unit change, made directly over the bus. Both run in one private
// network namespace with the real systemd-networkd (root only), their
// repetitions interleaved. Target: switch <= 1.5x the floor.
#include "SwitchSupport.h"

#include <net/if.h>
#include <systemd/sd-bus.h>

using namespace netprefs::bench;
namespace layout = netprefs::layout;

namespace {

const std::string kUnit = std::string(layout::kNetworkdUnitFolder) + "/10-netprefs-v1.network";
SwitchWorld *gWorld = nullptr;

void LocationSwitch(benchmark::State &state) { timeLocationSwitch(state, *gWorld); }

void ReloadAndReconfigureOverTheBus(benchmark::State &state)
{
    sd_bus *bus = nullptr;
    if (gWorld->error.empty() && sd_bus_open_system(&bus) < 0) return state.SkipWithError("no system bus");
    // The unit change to a location's address, then networkd told directly.
    const auto change = [&](int to) {
        netprefs::test::WriteFile(gWorld->root / kUnit, gWorld->files[to]);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_call_method(bus, "org.freedesktop.network1", "/org/freedesktop/network1",
                                   "org.freedesktop.network1.Manager", "Reload", &error, nullptr, "");
        if (r >= 0)
            r = sd_bus_call_method(bus, "org.freedesktop.network1", "/org/freedesktop/network1",
                                   "org.freedesktop.network1.Manager", "ReconfigureLink", &error, nullptr, "i",
                                   int32_t(::if_nametoindex(kSwitchDevice.c_str())));
        sd_bus_error_free(&error);
        return r >= 0 && SwitchWorld::waitForAddress(to);
    };
    timeEachChange(state, *gWorld, change, change, "networkd did not configure the address");
    sd_bus_flush_close_unref(bus);
}

BENCHMARK(LocationSwitch)->Apply(fifteenSingleRuns);
BENCHMARK(ReloadAndReconfigureOverTheBus)->Apply(fifteenSingleRuns);

// networkd running, serving DHCP on the far end (the router's address); the
// unit texts apply writes for each location, kept for the floor.
void prepare(SwitchWorld &world)
{
    if (!world.makeRootAndPair()) return;
    world.net->serveDhcp(kSwitchDevice + "s", "10.9.1.1/24", "10.9.1.53");
    if (!world.net->startNetworkd()) return (void) world.failed("cannot start networkd on a veth pair");
    world.switchToEachAndKeep(kUnit);
}

} // namespace

int main(int argc, char **argv)
{
    SwitchWorld world;
    gWorld = &world;
    prepare(world);
    if (!world.error.empty()) std::fprintf(stderr, "apply_bench: %s\n", world.error.c_str());
    runThenReport(argc, argv, {"min", "median"}, [](const StatisticTimes &time) {
        const double sw = time("LocationSwitch");
        const double floor = time("ReloadAndReconfigureOverTheBus");
        if (sw > 0 && floor > 0)
            std::printf("%-6s switch %.1f ms, Reload + ReconfigureLink %.1f ms: %.2fx (target <= 1.5)\n",
                        time.statistic(), sw, floor, sw / floor);
    });
    return 0;
}
