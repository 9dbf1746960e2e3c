// From the start of `netprefs location switch` to the new address on the
// device, with NetworkManager as the engine, beside the same change made
// directly over the bus (the keyfile written, Settings.LoadConnections,
// ActivateConnection) and beside `nmcli connection up` of an equivalent
// profile. All run in one private network namespace with the real
// NetworkManager (root only), their repetitions interleaved. Target: switch
// <= 1.5x the bus floor.
#include "SwitchSupport.h"

#include <systemd/sd-bus.h>

using namespace netprefs::bench;
namespace layout = netprefs::layout;

namespace {

const std::string kProfileName = "netprefs-v1.nmconnection";
const std::string kProfile = std::string(layout::kNetworkManagerProfileFolder) + "/" + kProfileName;
// The root's profile folder as NetworkManager sees it (bound over its own).
const std::string kSeenFolder = "/run/NetworkManager/system-connections";
const char *const kNmcliProfiles[2] = {"bench-First", "bench-Second"};
const char *const kNmcliUUIDs[2] = {"6d7c5a2e-0b1f-4c3a-9e8d-1f2a3b4c5d60", "6d7c5a2e-0b1f-4c3a-9e8d-1f2a3b4c5d61"};
SwitchWorld *gWorld = nullptr;

// The value of a keyfile's line "key=value" of key.
std::string valueOf(const std::string &keyfile, const std::string &key)
{
    const size_t at = keyfile.find("\n" + key + "=");
    if (at == std::string::npos) return "";
    const size_t start = at + key.size() + 2;
    return keyfile.substr(start, keyfile.find('\n', start) - start);
}

// An object path a call answers, or "".
std::string pathOf(sd_bus *bus, const char *path, const char *interface, const char *method, const std::string &argument)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    const char *found = nullptr;
    std::string result;
    if (sd_bus_call_method(bus, "org.freedesktop.NetworkManager", path, interface, method, &error, &reply, "s",
                           argument.c_str()) >= 0 &&
        sd_bus_message_read(reply, "o", &found) >= 0 && found)
        result = found;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return result;
}

// Location to's keyfile written and handed to NetworkManager as netprefs
// hands it: LoadConnections, then ActivateConnection on the device.
bool loadAndActivate(sd_bus *bus, int to)
{
    const fs::path file = gWorld->root / kProfile;
    netprefs::test::WriteFile(file, gWorld->files[to]);
    ::chmod(file.c_str(), 0600);
    const std::string seen = kSeenFolder + "/" + kProfileName;
    const char *files[] = {seen.c_str(), nullptr};
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *call = nullptr;
    int r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.NetworkManager",
                                           "/org/freedesktop/NetworkManager/Settings",
                                           "org.freedesktop.NetworkManager.Settings", "LoadConnections");
    if (r >= 0) r = sd_bus_message_append_strv(call, const_cast<char **>(files));
    if (r >= 0) r = sd_bus_call(bus, call, 0, &error, nullptr);
    sd_bus_message_unref(call);
    const std::string connection =
        r < 0 ? "" : pathOf(bus, "/org/freedesktop/NetworkManager/Settings", "org.freedesktop.NetworkManager.Settings", "GetConnectionByUuid", valueOf(gWorld->files[to], "uuid"));
    const std::string device = connection.empty() ? ""
                                                  : pathOf(bus, "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager",
                                                           "GetDeviceByIpIface", kSwitchDevice);
    if (!device.empty())
        r = sd_bus_call_method(bus, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                               "org.freedesktop.NetworkManager", "ActivateConnection", &error, nullptr, "ooo",
                               connection.c_str(), device.c_str(), "/");
    sd_bus_error_free(&error);
    return r >= 0 && !device.empty() && SwitchWorld::waitForAddress(to);
}

void LocationSwitch(benchmark::State &state) { timeLocationSwitch(state, *gWorld); }

void LoadAndActivateOverTheBus(benchmark::State &state)
{
    sd_bus *bus = nullptr;
    if (gWorld->error.empty() && sd_bus_open_system(&bus) < 0) return state.SkipWithError("no system bus");
    const auto change = [&](int to) { return loadAndActivate(bus, to); };
    timeEachChange(state, *gWorld, change, change, "NetworkManager did not configure the address");
    sd_bus_flush_close_unref(bus);
}

// nmcli's way: two profiles of its own with our settings under other names
// and UUIDs (loaded in prepare), brought up in turn; nmcli waits for the
// activation. Then our profile of the preferences' location again, untimed.
void NmcliConnectionUp(benchmark::State &state)
{
    sd_bus *bus = nullptr;
    if (gWorld->error.empty() && sd_bus_open_system(&bus) < 0) return state.SkipWithError("no system bus");
    const auto up = [](int to) {
        return netprefs::test::RunCaptured({"/usr/bin/nmcli", "connection", "up", kNmcliProfiles[to]}).status == 0 &&
               SwitchWorld::waitForAddress(to);
    };
    timeEachChange(
        state, *gWorld, up, [&](int to) { return loadAndActivate(bus, to); }, "nmcli did not configure the address");
    sd_bus_flush_close_unref(bus);
}

BENCHMARK(LocationSwitch)->Apply(fifteenSingleRuns);
BENCHMARK(LoadAndActivateOverTheBus)->Apply(fifteenSingleRuns);
BENCHMARK(NmcliConnectionUp)->Apply(fifteenSingleRuns);

// NetworkManager running and picked by netprefs itself (auto); the keyfile
// texts netprefs writes for each location, and nmcli's two profiles.
void prepare(SwitchWorld &world)
{
    if (!world.makeRootAndPair()) return;
    if (!world.net->startNetworkManager(world.root / layout::kNetworkManagerRunFolder, {kSwitchDevice + "s"}))
        return (void) world.failed("cannot start NetworkManager");
    if (!world.switchToEachAndKeep(kProfile)) return;
    if (netprefs::test::RunCaptured(world.netprefs({"engine", "show"})).out.find("NetworkManager") == std::string::npos)
        return (void) world.failed("netprefs did not pick NetworkManager");
    for (int i : {0, 1}) {
        std::string text = world.files[i];
        text.replace(text.find("\nid=") + 4, valueOf(text, "id").size(), std::string(kNmcliProfiles[i]) + "\nautoconnect=false");
        text.replace(text.find("\nuuid=") + 6, valueOf(text, "uuid").size(), kNmcliUUIDs[i]);
        const std::string name = std::string(kNmcliProfiles[i]) + ".nmconnection";
        const fs::path file = world.root / layout::kNetworkManagerProfileFolder / name;
        netprefs::test::WriteFile(file, text);
        ::chmod(file.c_str(), 0600);
        if (netprefs::test::RunCaptured({"/usr/bin/nmcli", "connection", "load", kSeenFolder + "/" + name}).status != 0)
            return (void) world.failed("nmcli did not load its profiles");
    }
}

} // namespace

int main(int argc, char **argv)
{
    SwitchWorld world;
    gWorld = &world;
    prepare(world);
    if (!world.error.empty()) std::fprintf(stderr, "networkmanager_bench: %s\n", world.error.c_str());
    runThenReport(argc, argv, {"min", "median"}, [](const StatisticTimes &time) {
        const double sw = time("LocationSwitch");
        const double floor = time("LoadAndActivateOverTheBus");
        const double nmcli = time("NmcliConnectionUp");
        if (sw > 0 && floor > 0)
            std::printf("%-6s switch %.1f ms, LoadConnections + ActivateConnection %.1f ms: %.2fx (target <= 1.5)\n",
                        time.statistic(), sw, floor, sw / floor);
        if (sw > 0 && nmcli > 0)
            std::printf("%-6s switch %.1f ms, nmcli connection up %.1f ms: %.2fx\n", time.statistic(), sw, nmcli, sw / nmcli);
    });
    return 0;
}
