// Writing the rendered keyfiles under the root and asking NetworkManager to
// load and activate them. Keyfiles rather than in-memory profiles: they are
// read when NetworkManager starts, so an apply at boot, before it runs,
// configures the machine all the same, and they survive its restart.
#include "SCNetworkManagerInternal.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace netprefs::sc {

namespace {

// Brings the profile folder in line with a list of rendered profiles, then has NetworkManager act
// on the difference. applyProfiles first reads the present files and stops at one it did not
// write, then writes the changed ones, removes those no longer wanted, and sorts the outcome into
// paths to load, profiles to activate and profiles kept. askNetworkManager works through those
// lists over one bus connection: loading comes before activation, as a new profile has no
// connection to look up until its file is loaded. NetworkManagerEngine offers this through the
// Engine interface, where withdraw is an apply of no profiles.
constexpr mode_t kProfileMode = 0600; // NetworkManager ignores a keyfile others may read
constexpr const char *kService = "org.freedesktop.NetworkManager";
constexpr const char *kPath = "/org/freedesktop/NetworkManager";
constexpr const char *kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char *kSettings = "org.freedesktop.NetworkManager.Settings";
constexpr uint64_t kDetectionMicroseconds = 1'000'000;

// An object path a call answered with, or nullopt.
std::optional<std::string> pathAnswer(EngineBus &bus) {
    const char *path = nullptr;
    // The string belongs to the reply message, so it is copied out before another call can replace
    // that reply.
    if (sd_bus_message_read(bus.reply(), "o", &path) < 0 || !path) return std::nullopt;
    return std::string(path);
}

// Whether device (a device's object path) runs the profile of uuid, or is
// on its way to: its active connection is that profile's.
bool runsProfile(EngineBus &bus, const std::string &device, const std::string &uuid) {
    std::optional<std::string> active =
        networkManagerText(bus, device, "org.freedesktop.NetworkManager.Device", "ActiveConnection", 'o');
    if (!active || *active == "/") return false;
    return networkManagerText(bus, *active, "org.freedesktop.NetworkManager.Connection.Active", "Uuid") == uuid;
}

// Loads the files changed or removed (a removed one's profile goes), then
// activates each changed profile whose device is present, and each unchanged
// one its device no longer runs (another connection was brought up on it, or
// it was taken down: apply puts the location back), then the State: keys, in
// one exchange under one deadline.
Failure askNetworkManager(const std::string &root, const std::vector<std::string> &loaded,
                          const std::vector<RenderedProfile *> &activated, const std::vector<RenderedProfile *> &kept,
                          int &engineStatus) {
    // Without a NetworkManager that reads this root the files stay written and no failure is
    // returned; only engineStatus tells the caller that nothing was asked.
    if (!networkManagerServesRoot(root)) {
        engineStatus = kSCStatusNoStoreServer;
        return {};
    }
    EngineBus bus("NetworkManager", kNetworkManagerExchangeMicroseconds);
    // Sorts out the statuses that mean NetworkManager is absent or silent: they go into
    // engineStatus and the apply still counts as done, since the keyfiles are in place. Another
    // failure passes through ended as the apply's own.
    const auto unreached = [&](int status) {
        if (status != kSCStatusNoStoreServer && status != kSCStatusNotAnswering) return false;
        engineStatus = status;
        if (status == kSCStatusNoStoreServer) updateNetworkManagerState(root, &bus);
        return true;
    };
    const auto ended = [&](const Failure &failure) { return unreached(failure.status) ? Failure{} : failure; };
    if (Failure failure = bus.nameOwned(kService)) return ended(failure);
    if (!loaded.empty()) {
        Failure failure = bus.callWith(kService, kSettingsPath, kSettings, "LoadConnections", [&](sd_bus_message *m) {
            std::vector<const char *> names;
            for (const std::string &name : loaded) names.push_back(name.c_str());
            // sd-bus finds the end of a string array by its null pointer. The other pointers lead
            // into loaded, which outlives the call.
            names.push_back(nullptr);
            return sd_bus_message_append_strv(m, const_cast<char **>(names.data()));
        });
        if (failure) return ended(failure);
    }
    std::vector<const RenderedProfile *> toActivate(activated.begin(), activated.end());
    toActivate.insert(toActivate.end(), kept.begin(), kept.end());
    for (const RenderedProfile *profile : toActivate) {
        // A failed call here has two meanings: the exchange itself is over, which ends the loop,
        // or the device is not known, which skips only this profile.
        if (bus.call(kService, kPath, kService, "GetDeviceByIpIface", "s", profile->device.c_str())) {
            if (unreached(bus.status())) return {};
            continue; // not present: NetworkManager activates the profile when it appears
        }
        std::optional<std::string> device = pathAnswer(bus);
        const bool isKept = std::find(kept.begin(), kept.end(), profile) != kept.end();
        // Only an unchanged profile may be skipped. A changed one keeps the UUID of its service,
        // so a device already on that UUID may still run the old text and is activated again.
        if (isKept && device && runsProfile(bus, *device, profile->uuid)) continue;
        // runsProfile also answers false when the bus fails midway, so the status is looked at
        // before that false is taken as a reason to activate.
        if (unreached(bus.status())) return {};
        if (Failure failure = bus.call(kService, kSettingsPath, kSettings, "GetConnectionByUuid", "s", profile->uuid.c_str()))
            return ended(failure);
        std::optional<std::string> connection = pathAnswer(bus);
        if (!device || !connection) return {kSCStatusFailed, "NetworkManager: an answer that does not read"};
        // The last argument names a specific object, such as an access point; "/" leaves the
        // choice to NetworkManager.
        if (Failure failure = bus.call(kService, kPath, kService, "ActivateConnection", "ooo", connection->c_str(),
                                       device->c_str(), "/"))
            return ended(failure);
    }
    // State is published over the same connection. Its status reaches engineStatus only for an
    // absent or silent NetworkManager; another publishing error leaves engineStatus at
    // kSCStatusOK.
    const int stateStatus = updateNetworkManagerState(root, &bus);
    engineStatus = stateStatus == kSCStatusNotAnswering || stateStatus == kSCStatusNoStoreServer ? stateStatus
                                                                                                 : kSCStatusOK;
    return {};
}

EngineApplied applyProfiles(const std::string &root, std::vector<RenderedProfile> profiles, bool reload) {
    EngineApplied applied;
    const std::string folder = underRoot(root, kNetworkManagerProfileFolder);
    const auto failure = [&applied](int status, const std::string &name, std::string_view what) {
        applied.failure = {status, std::string(kNetworkManagerProfileFolder) + (name.empty() ? "" : "/" + name) + ": " +
                                       std::string(what)};
        return applied;
    };
    constexpr std::string_view kNotOurs = "not written by netprefs; left as it is";
    constexpr std::string_view kNotRegular = "not a regular file, so not written by netprefs; left as it is";
    std::map<std::string, FileContents> present;
    // Every present file is checked before the first write, so a refused one leaves the folder as
    // it was.
    for (const std::string &name : profileNamesIn(folder)) {
        struct stat info {};
        if (::lstat((folder + "/" + name).c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            return failure(kSCStatusFailed, name, kNotRegular);
        std::optional<FileContents> contents = readFile(layout::joinPath(folder, name));
        if (!contents) {
            if (errno == EINVAL || errno == EISDIR) return failure(kSCStatusFailed, name, kNotRegular);
            return failure(statusForErrno(errno), name, "cannot be read");
        }
        if (!contents->identity.exists) continue;
        if (!isOurProfile(contents->bytes.view())) return failure(kSCStatusFailed, name, kNotOurs);
        present.emplace(name, std::move(*contents));
    }
    if (!makeFolders(root, folder)) return failure(statusForErrno(errno), "", "cannot be made");
    // NetworkManager is handed the paths it reads, this mount namespace's
    const std::string servedFolder = underRoot("/", kNetworkManagerProfileFolder);
    std::vector<std::string> loaded;
    // These pointers lead into profiles, which must not be resized from here on; it lives until
    // askNetworkManager has returned.
    std::vector<RenderedProfile *> activated, kept;
    for (RenderedProfile &profile : profiles) {
        auto found = present.find(profile.fileName);
        FileIdentity replacing;
        if (found != present.end()) {
            replacing = found->second.identity;
            if (found->second.bytes.view() == profile.text) {
                kept.push_back(&profile);
                continue;
            }
        }
        if (!writeFileAtomically(folder + "/" + profile.fileName, profile.text, replacing, kProfileMode))
            return failure(statusForErrno(errno), profile.fileName, "cannot be written");
        loaded.push_back(servedFolder + "/" + profile.fileName);
        activated.push_back(&profile);
    }
    // Removal comes after the writes. With files A and B present and profiles B (changed) and C,
    // loaded becomes B, C, A and activated becomes B, C.
    for (const auto &[name, contents] : present) {
        const bool held = std::any_of(profiles.begin(), profiles.end(),
                                      [&name = name](const RenderedProfile &profile) { return profile.fileName == name; });
        if (held) continue;
        // A file already gone counts as removed, and its path is still handed over for loading.
        if (::unlink((folder + "/" + name).c_str()) != 0 && errno != ENOENT)
            return failure(statusForErrno(errno), name, "cannot be removed");
        loaded.push_back(servedFolder + "/" + name);
    }
    applied.written = true;
    applied.engineStatus = kSCStatusOK;
    if (!reload) return applied;
    applied.failure = askNetworkManager(root, loaded, activated, kept, applied.engineStatus);
    return applied;
}

class NetworkManagerEngine final : public Engine {
public:
    std::optional<std::string> cannotExpress(const ServiceModel &service) const override {
        return networkManagerCannotExpress(service);
    }
    EngineApplied apply(const std::string &root, const LocationModel &location, const std::vector<bool> &refused,
                        bool reload) const override {
        return applyProfiles(root, renderNetworkManagerProfiles(location, refused), reload);
    }
    int readState(const std::string &root) const override { return updateNetworkManagerState(root); }
    const char *name() const override { return "NetworkManager"; }
    void withdraw(const std::string &root, bool reload) const override {
        // Without this return, withdrawing nothing would still make the folder and, with reload,
        // ask NetworkManager.
        if (profileNamesIn(underRoot(root, kNetworkManagerProfileFolder)).empty()) return;
        applyProfiles(root, {}, reload);
    }
};

} // namespace

bool networkManagerOnBus() {
    EngineBus bus("NetworkManager", kDetectionMicroseconds);
    // nameOwned returns a failure, which tests false when the name is owned.
    return !bus.nameOwned(kService);
}

const Engine &networkManagerEngine() {
    static const NetworkManagerEngine engine;
    return engine;
}

} // namespace netprefs::sc
