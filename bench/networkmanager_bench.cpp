// From the start of `netprefs location switch` to the new address on the
// device, with NetworkManager as the engine, beside the same change made
// directly over the bus (the keyfile written, Settings.LoadConnections,
// ActivateConnection) and beside `nmcli connection up` of an equivalent
// profile. All run in one private network namespace with the real
// NetworkManager (root only). Target: switch <= 1.5x the bus floor.
#include "NetworkPrefs.h"
#include "SwitchSupport.h"

#include <systemd/sd-bus.h>

using namespace netprefs::test;
namespace fs = std::filesystem;

namespace {

const std::string kNetprefs = (fs::path(MODEM_TRAFFIC_PATH).parent_path() / "netprefs").string();
const std::string kDevice = "v1";
const std::string kProfileName = "netprefs-v1.nmconnection";
// As NetworkManager sees the root's profile folder (bound over its own).
const std::string kSeenFolder = "/run/NetworkManager/system-connections";
const char *const kAddresses[2] = {"10.9.1.50", "10.9.1.60"};
const char *const kLocations[2] = {"First", "Second"};

struct Setup {
    fs::path root;
    std::unique_ptr<NetworkNamespace> net;
    std::string profiles[2]; // the keyfile netprefs writes for each location
    std::string uuids[2];
    std::string error;
};
Setup *gSetup = nullptr;

fs::path profileFolder() { return gSetup->root / layout::kNetworkManagerProfileFolder; }
bool waitForAddress(int to) { return netprefs::bench::waitForAddress(kDevice, kAddresses[to]); }
int next() { return netprefs::bench::hasAddress(kDevice, kAddresses[0]) ? 1 : 0; }

std::string uuidOf(const std::string &keyfile)
{
    const size_t at = keyfile.find("\nuuid=");
    if (at == std::string::npos) return "";
    const size_t start = at + 6;
    return keyfile.substr(start, keyfile.find('\n', start) - start);
}

void LocationSwitch(benchmark::State &state)
{
    if (!gSetup->error.empty()) {
        state.SkipWithError(gSetup->error.c_str());
        return;
    }
    for (auto _ : state) {
        const int to = next();
        const pid_t pid =
            netprefs::bench::startProcess({kNetprefs, "--root", gSetup->root.string(), "location", "switch", kLocations[to]});
        const bool configured = pid > 0 && waitForAddress(to);
        state.PauseTiming();
        const bool ended = netprefs::bench::endedWell(pid);
        state.ResumeTiming();
        if (!configured || !ended) {
            state.SkipWithError("the switch did not configure the address");
            break;
        }
    }
}

// The keyfile of location to written and handed to NetworkManager as
// netprefs hands it: LoadConnections, then ActivateConnection on the device.
bool loadAndActivate(sd_bus *bus, int to)
{
    WriteFile(profileFolder() / kProfileName, gSetup->profiles[to]);
    ::chmod((profileFolder() / kProfileName).c_str(), 0600);
    const std::string seen = kSeenFolder + "/" + kProfileName;
    const char *files[] = {seen.c_str(), nullptr};
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    sd_bus_message *call = nullptr;
    int r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.NetworkManager",
                                           "/org/freedesktop/NetworkManager/Settings",
                                           "org.freedesktop.NetworkManager.Settings", "LoadConnections");
    if (r >= 0) r = sd_bus_message_append_strv(call, const_cast<char **>(files));
    if (r >= 0) r = sd_bus_call(bus, call, 0, &error, &reply);
    sd_bus_message_unref(call);
    reply = sd_bus_message_unref(reply);
    const char *connection = nullptr, *device = nullptr;
    if (r >= 0)
        r = sd_bus_call_method(bus, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager/Settings",
                               "org.freedesktop.NetworkManager.Settings", "GetConnectionByUuid", &error, &reply, "s",
                               gSetup->uuids[to].c_str());
    std::string connectionPath;
    if (r >= 0) r = sd_bus_message_read(reply, "o", &connection);
    if (r >= 0) connectionPath = connection;
    reply = sd_bus_message_unref(reply);
    if (r >= 0)
        r = sd_bus_call_method(bus, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                               "org.freedesktop.NetworkManager", "GetDeviceByIpIface", &error, &reply, "s",
                               kDevice.c_str());
    std::string devicePath;
    if (r >= 0) r = sd_bus_message_read(reply, "o", &device);
    if (r >= 0) devicePath = device;
    reply = sd_bus_message_unref(reply);
    if (r >= 0)
        r = sd_bus_call_method(bus, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                               "org.freedesktop.NetworkManager", "ActivateConnection", &error, nullptr, "ooo",
                               connectionPath.c_str(), devicePath.c_str(), "/");
    sd_bus_error_free(&error);
    return r >= 0 && waitForAddress(to);
}

void LoadAndActivateOverTheBus(benchmark::State &state)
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
    for (auto _ : state) {
        const int to = next();
        if (!loadAndActivate(bus, to)) {
            state.SkipWithError("NetworkManager did not configure the address");
            break;
        }
        // Back to the preferences' current location, untimed, for the next switch.
        state.PauseTiming();
        const bool back = loadAndActivate(bus, 1 - to);
        state.ResumeTiming();
        if (!back) {
            state.SkipWithError("NetworkManager did not configure the address");
            break;
        }
    }
    sd_bus_flush_close_unref(bus);
}

// nmcli's way: two profiles of its own, the same settings as ours under
// other names and UUIDs, brought up in turn (nmcli waits for the activation).
void NmcliConnectionUp(benchmark::State &state)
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
    static bool loaded = false;
    for (int i = 0; i < 2 && !loaded; ++i) {
        std::string text = gSetup->profiles[i];
        const std::string name = std::string("bench-").append(kLocations[i]);
        const size_t id = text.find("\nid=");
        text.replace(id + 4, text.find('\n', id + 1) - id - 4, name + "\nautoconnect=false");
        const size_t uuid = text.find("\nuuid=");
        text.replace(uuid + 6, 36, i == 0 ? "6d7c5a2e-0b1f-4c3a-9e8d-1f2a3b4c5d60" : "6d7c5a2e-0b1f-4c3a-9e8d-1f2a3b4c5d61");
        const fs::path file = profileFolder() / (name + ".nmconnection");
        WriteFile(file, text);
        ::chmod(file.c_str(), 0600);
        if (RunCaptured({"/usr/bin/nmcli", "connection", "load", kSeenFolder + "/" + name + ".nmconnection"}).status != 0) {
            state.SkipWithError("nmcli did not load the profile");
            sd_bus_flush_close_unref(bus);
            return;
        }
        loaded = i == 1;
    }
    for (auto _ : state) {
        const int to = next();
        const bool up = RunCaptured({"/usr/bin/nmcli", "connection", "up", std::string("bench-").append(kLocations[to])})
                            .status == 0;
        if (!up || !waitForAddress(to)) {
            state.SkipWithError("nmcli did not configure the address");
            break;
        }
        // Our profile of the preferences' current location active again, untimed.
        state.PauseTiming();
        const bool back = loadAndActivate(bus, 1 - to);
        state.ResumeTiming();
        if (!back) {
            state.SkipWithError("NetworkManager did not configure the address");
            break;
        }
    }
    sd_bus_flush_close_unref(bus);
}

BENCHMARK(LocationSwitch)->Apply(netprefs::bench::fifteenSingleRuns);
BENCHMARK(LoadAndActivateOverTheBus)->Apply(netprefs::bench::fifteenSingleRuns);
BENCHMARK(NmcliConnectionUp)->Apply(netprefs::bench::fifteenSingleRuns);

// Two locations with the device at a manual address each; NetworkManager
// running and picked by netprefs itself; the keyfile texts it writes for each.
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
    if (!setup.net->addVethPair(kDevice, kDevice + "s") ||
        RunCaptured({kIp, "link", "set", kDevice + "s", "up"}).status != 0) {
        setup.error = "cannot make a veth pair";
        return;
    }
    if (!setup.net->startNetworkManager(setup.root / layout::kNetworkManagerRunFolder, {kDevice + "s"})) {
        setup.error = "cannot start NetworkManager";
        return;
    }
    const auto location = [](const char *id, const char *address) {
        return PrefsLocation{id, id, {{std::string("S") + id, EthernetService("Wired", kDevice, IPv4Manual(address, "255.255.255.0", "10.9.1.1"))}}};
    };
    WriteFile(setup.root / layout::kPreferencesFile,
              PrefsWithLocations({location(kLocations[0], kAddresses[0]), location(kLocations[1], kAddresses[1])}, "First"));
    for (int i : {1, 0}) {
        if (RunCaptured({kNetprefs, "--root", setup.root.string(), "location", "switch", kLocations[i]}).status != 0 ||
            !netprefs::bench::waitForAddress(kDevice, kAddresses[i])) {
            setup.error = "the first switches did not configure the device";
            return;
        }
        setup.profiles[i] = ReadFile(setup.root / layout::kNetworkManagerProfileFolder / kProfileName);
        setup.uuids[i] = uuidOf(setup.profiles[i]);
    }
    if (RunCaptured({kNetprefs, "--root", setup.root.string(), "engine", "show"}).out.find("NetworkManager") ==
        std::string::npos)
        setup.error = "netprefs did not pick NetworkManager";
}

} // namespace

int main(int argc, char **argv)
{
    Setup setup;
    gSetup = &setup;
    prepare(setup);
    if (!setup.error.empty()) std::fprintf(stderr, "networkmanager_bench: %s\n", setup.error.c_str());
    netprefs::bench::runThenReport(argc, argv, {"min", "median"}, [](const netprefs::bench::StatisticTimes &time) {
        const double sw = time("LocationSwitch");
        const double floor = time("LoadAndActivateOverTheBus");
        const double nmcli = time("NmcliConnectionUp");
        if (sw > 0 && floor > 0)
            std::printf("%-6s switch %.1f ms, LoadConnections + ActivateConnection %.1f ms: %.2fx (target <= 1.5)\n",
                        time.statistic(), sw, floor, sw / floor);
        if (sw > 0 && nmcli > 0)
            std::printf("%-6s switch %.1f ms, nmcli connection up %.1f ms: %.2fx\n", time.statistic(), sw, nmcli, sw / nmcli);
    });
    setup.net.reset();
    std::error_code ignored;
    if (!setup.root.empty()) fs::remove_all(setup.root, ignored);
    return 0;
}
