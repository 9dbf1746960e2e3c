// Our wpa_supplicant configurations under the root and the wpa_supplicant
// run on each: by systemd's wpa_supplicant@DEVICE unit, pointed at our file
// by a runtime drop-in, where systemd runs the root (it keeps the process
// and its logs, and the distribution's unit is the one a user knows); else
// by netprefs itself, as it runs pppd. What each reports is read back from
// its control socket.
#include "SCWpaInternal.h"

#include "SystemConfiguration/SCEngineBusInternal.h"

#include <algorithm>
#include <cerrno>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

namespace netprefs::sc::wpa {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr std::string_view kUnitPrefix = "wpa_supplicant@";
constexpr std::string_view kUnitSuffix = ".service";
constexpr uint64_t kSystemdExchangeMicroseconds = 5'000'000;

// A file of ours in our folder whose name ends in suffix (its device before it).
template <const std::string_view &suffix>
bool isNameWith(std::string_view name) {
    return name.size() > suffix.size() && name.ends_with(suffix) && name.front() != '.';
}
bool isDropInFolderName(std::string_view name) {
    return name.starts_with(kUnitPrefix) && name.ends_with(std::string(kUnitSuffix) + ".d");
}

// The devices of our files whose names end in suffix.
template <const std::string_view &suffix>
std::vector<std::string> devicesWith(const std::string &root) {
    std::vector<std::string> devices;
    for (const std::string &name : namesInFolder(underRoot(root, layout::kWpaFolder), isNameWith<suffix>))
        devices.push_back(name.substr(0, name.size() - suffix.size()));
    return devices;
}
std::vector<std::string> configuredDevices(const std::string &root) {
    return devicesWith<layout::kWpaConfigurationSuffix>(root);
}
// The devices with a record or a pid file: a start cut off between the two
// leaves a pid file alone, which is cleared (never signalled) all the same.
std::vector<std::string> recordedDevices(const std::string &root) {
    std::vector<std::string> devices = devicesWith<layout::kWpaProcessSuffix>(root);
    for (std::string &device : devicesWith<layout::kWpaPidSuffix>(root))
        if (std::find(devices.begin(), devices.end(), device) == devices.end()) devices.push_back(std::move(device));
    return devices;
}

bool holds(const std::vector<Network> &networks, const std::string &device) {
    return std::any_of(networks.begin(), networks.end(), [&](const Network &network) { return network.device == device; });
}

// Our folder, root's alone: made, or checked to be a folder of this user's
// and not a link, then given its mode.
Failure makeOurFolder(const std::string &root) {
    const std::string folder = underRoot(root, layout::kWpaFolder);
    if (!makeFolders(root, underRoot(root, layout::kRunFolder))) return failureOfFileCall(folder, "cannot be made");
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) return failureOfFileCall(folder, "cannot be made");
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return failureOfFileCall(folder, "cannot be made");
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return {kSCStatusFailed, folder + ": not a folder of netprefs's own; left as it is"};
    if (::chmod(folder.c_str(), kFolderMode) != 0) return failureOfFileCall(folder, "cannot be given its mode");
    return {};
}

// Writes text to path unless it holds it already; whether it was written.
std::optional<bool> writeWhenChanged(const std::string &path, const std::string &text, Failure &failure) {
    std::optional<FileContents> present = readFile(path);
    if (!present) {
        failure = failureOfFileCall(path, "cannot be read");
        return std::nullopt;
    }
    if (present->identity.exists && present->bytes.view() == text) return false;
    if (!writeFileAtomically(path, text, present->identity, kFileMode)) {
        failure = failureOfFileCall(path, "cannot be written");
        return std::nullopt;
    }
    return true;
}

// ---- systemd's unit ----

class SystemdBus : public EngineBus {
public:
    SystemdBus() : EngineBus("systemd", kSystemdExchangeMicroseconds) {}
    Failure reload() { return call(kService, kPath, kManager, "Reload", nullptr); }
    Failure unitCall(const char *method, const std::string &unit) {
        return call(kService, kPath, kManager, method, "ss", unit.c_str(), "replace");
    }

private:
    static constexpr const char *kService = "org.freedesktop.systemd1";
    static constexpr const char *kPath = "/org/freedesktop/systemd1";
    static constexpr const char *kManager = "org.freedesktop.systemd1.Manager";
};

std::string unitOf(std::string_view instance) {
    return std::string(kUnitPrefix).append(instance).append(kUnitSuffix);
}

// The instances whose drop-in of ours is under the root.
std::vector<std::string> droppedInInstances(const std::string &root) {
    std::vector<std::string> instances;
    for (const std::string &name : namesInFolder(underRoot(root, layout::kSystemdUnitFolder), isDropInFolderName)) {
        const std::string instance = name.substr(kUnitPrefix.size(), name.size() - kUnitPrefix.size() - kUnitSuffix.size() - 2);
        std::optional<FileContents> dropIn = readFile(underRoot(root, layout::wpaDropInFile(instance)));
        if (dropIn && dropIn->identity.exists && dropIn->bytes.view().starts_with(kConfigurationMarker))
            instances.push_back(instance);
    }
    return instances;
}

void removeDropIn(const std::string &root, const std::string &instance) {
    const std::string path = underRoot(root, layout::wpaDropInFile(instance));
    ::unlink(path.c_str());
    ::rmdir(path.substr(0, path.rfind('/')).c_str()); // only when nothing else is dropped in
    // our boot link, never another's (a link to the template is what enable makes too)
    const std::string link = underRoot(root, layout::wpaBootLink(instance));
    char target[256] = {};
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
    if (size > 0 && std::string_view(target, size_t(size)) == layout::kWpaSupplicantUnitTemplate) ::unlink(link.c_str());
}

// The link that starts instance's unit at boot, as systemctl enable makes it;
// one of another's is left as it is.
Failure linkAtBoot(const std::string &root, const std::string &instance) {
    const std::string link = underRoot(root, layout::wpaBootLink(instance));
    if (!makeFolders(root, link.substr(0, link.rfind('/')))) return failureOfFileCall(link, "cannot be made");
    const std::string target(layout::kWpaSupplicantUnitTemplate);
    if (::symlink(target.c_str(), link.c_str()) != 0 && errno != EEXIST) return failureOfFileCall(link, "cannot be made");
    return {};
}

// Points systemd's units at the configurations, stops those of devices no
// longer configured, and (re)starts the others.
Failure runWithSystemd(const std::string &root, const std::vector<Network> &networks,
                       const std::vector<std::string> &changed, bool start) {
    std::optional<std::string> dropIn = renderDropIn(underRoot(root, layout::kWpaFolder));
    if (!dropIn && !networks.empty())
        return {kSCStatusInvalidArgument, underRoot(root, layout::kWpaFolder) + ": not a path systemd's unit can be given"};
    std::vector<std::string> restart;
    bool dropInsChanged = false;
    for (const Network &network : networks) {
        const std::string instance = unitInstance(network.device);
        const std::string path = underRoot(root, layout::wpaDropInFile(instance));
        if (!makeFolders(root, path.substr(0, path.rfind('/')))) return failureOfFileCall(path, "cannot be made");
        Failure failure;
        std::optional<bool> written = writeWhenChanged(path, *dropIn, failure);
        if (!written) return failure;
        dropInsChanged = dropInsChanged || *written;
        if (Failure failure = linkAtBoot(root, instance)) return failure;
        if (*written || std::find(changed.begin(), changed.end(), network.device) != changed.end())
            restart.push_back(unitOf(instance));
    }
    std::vector<std::string> gone; // instances whose drop-in goes, once their unit is stopped
    for (const std::string &instance : droppedInInstances(root)) {
        const bool held = std::any_of(networks.begin(), networks.end(),
                                      [&](const Network &network) { return unitInstance(network.device) == instance; });
        if (!held) gone.push_back(instance);
    }
    // without start the drop-ins of units still running stay, so that a later apply stops them
    if (!start || (networks.empty() && gone.empty())) return {};
    SystemdBus bus;
    for (const std::string &instance : gone) {
        // a unit systemd no longer has loaded is stopped already
        if (Failure failure = bus.unitCall("StopUnit", unitOf(instance));
            failure && (failure.status == kSCStatusNotAnswering || failure.status == kSCStatusNoStoreServer))
            return failure;
        removeDropIn(root, instance);
    }
    // systemd reads a drop-in only when told to
    if (dropInsChanged || !gone.empty())
        if (Failure failure = bus.reload()) return failure;
    for (const Network &network : networks) {
        const std::string unit = unitOf(unitInstance(network.device));
        const bool changedUnit = std::find(restart.begin(), restart.end(), unit) != restart.end();
        // a unit already running on an unchanged file is left alone
        if (Failure failure = bus.unitCall(changedUnit ? "RestartUnit" : "StartUnit", unit)) return failure;
    }
    return {};
}

// ---- our own process ----

Failure runOurselves(const std::string &root, const std::vector<Network> &networks,
                     const std::vector<std::string> &changed) {
    for (const std::string &device : recordedDevices(root))
        if (!holds(networks, device)) stopDaemon(root, device);
    for (const Network &network : networks) {
        std::optional<ProcessRecord> record = readProcessRecord(root, network.device);
        const bool running = record && isOurDaemon(*record);
        const bool changedFile = std::find(changed.begin(), changed.end(), network.device) != changed.end();
        if (running && !changedFile) continue;
        if (running) stopDaemon(root, network.device);
        // a device not present yet: the next apply once it is
        if (::if_nametoindex(network.device.c_str()) == 0) continue;
        if (Failure failure = startDaemon(root, network.device)) return failure;
    }
    return {};
}

} // namespace

bool systemdServesRoot(const std::string &root) {
    struct stat ours {
    }, served{};
    if (::stat(underRoot(root, layout::kSystemdRuntimeUnitFolder).c_str(), &ours) != 0 ||
        ::stat(underRoot("/", layout::kSystemdRuntimeUnitFolder).c_str(), &served) != 0 || ours.st_dev != served.st_dev ||
        ours.st_ino != served.st_ino)
        return false;
    char name[32] = {};
    FILE *comm = std::fopen(layout::processFile(1, "comm").c_str(), "re");
    if (!comm) return false;
    const bool read = std::fgets(name, sizeof name, comm) != nullptr;
    std::fclose(comm);
    return read && std::string_view(name) == "systemd\n";
}

Runner runnerFor(const std::string &root) { return systemdServesRoot(root) ? Runner::Systemd : Runner::Netprefs; }

Failure applyNetworks(const std::string &root, const std::vector<Network> &networks, bool start) {
    return applyNetworks(runnerFor(root), root, networks, start);
}

void withdrawNetworks(const std::string &root, bool stop) { withdrawNetworks(runnerFor(root), root, stop); }

Failure applyNetworks(Runner runner, const std::string &root, const std::vector<Network> &networks, bool start) {
    const std::string folder = underRoot(root, layout::kWpaFolder);
    const bool systemd = runner == Runner::Systemd;
    if (networks.empty() && !isDirectory(folder) && (!systemd || droppedInInstances(root).empty())) return {};
    // every value is checked before anything is written
    std::vector<std::string> texts;
    for (const Network &network : networks) {
        std::optional<std::string> text = renderConfiguration(root, network);
        if (!text)
            return {kSCStatusInvalidArgument,
                    folder + ": the root's path cannot be written in wpa_supplicant's configuration (a plain path is)"};
        texts.push_back(std::move(*text));
    }
    if (Failure failure = makeOurFolder(root)) return failure;
    std::vector<std::string> changed;
    for (size_t i = 0; i < networks.size(); ++i) {
        Failure failure;
        std::optional<bool> written =
            writeWhenChanged(underRoot(root, layout::wpaConfigurationFile(networks[i].device)), texts[i], failure);
        if (!written) return failure;
        if (*written) changed.push_back(networks[i].device);
    }
    for (const std::string &device : configuredDevices(root))
        if (!holds(networks, device)) ::unlink(underRoot(root, layout::wpaConfigurationFile(device)).c_str());
    if (systemd) return runWithSystemd(root, networks, changed, start);
    if (!start) return {};
    return runOurselves(root, networks, changed);
}

void withdrawNetworks(Runner runner, const std::string &root, bool stop) {
    if (runner == Runner::Systemd) runWithSystemd(root, {}, {}, stop);
    // ours are stopped whatever the engine is told: nothing else ever would
    for (const std::string &device : recordedDevices(root)) stopDaemon(root, device);
    const std::string folder = underRoot(root, layout::kWpaFolder);
    for (const std::string &device : configuredDevices(root))
        ::unlink(underRoot(root, layout::wpaConfigurationFile(device)).c_str());
    ::rmdir(underRoot(root, layout::kWpaControlFolder).c_str());
    ::rmdir(folder.c_str());
}

StateEntries airportState(const std::string &root) {
    StateEntries entries;
    for (const std::string &device : configuredDevices(root)) {
        std::optional<std::string> answer = controlRequest(underRoot(root, layout::wpaControlSocket(device)), "STATUS");
        if (!answer) continue;
        const std::map<std::string, std::string> fields = statusFields(*answer);
        const auto state = fields.find("wpa_state");
        if (state == fields.end()) continue;
        Values airport;
        if (const auto ssid = fields.find("ssid"); ssid != fields.end()) airport.string(CFSTR("SSID"), ssidText(ssidOfStatus(ssid->second)));
        entries.emplace_back("State:/Network/Interface/" + device + "/AirPort",
                             airport.string(CFSTR("State"), state->second).make());
    }
    return entries;
}

} // namespace netprefs::sc::wpa
