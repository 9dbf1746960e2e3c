// Writing the rendered units under the root and asking networkd to take them.
#include "SCNetworkdInternal.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <unistd.h>

namespace netprefs::sc {

namespace {

constexpr mode_t kUnitMode = 0644;

// Asks networkd to take the units written: a reload, then a reconfiguration
// of each present device whose unit changed, then the State: keys, all in one
// exchange under one deadline. Sets engineStatus, or returns the failure of
// a call networkd refused.
Failure askNetworkd(const std::string &root, const std::vector<std::string> &changedDevices, int &engineStatus) {
    if (!networkdServesRoot(root)) {
        engineStatus = kSCStatusNoStoreServer;
        return {};
    }
    NetworkdBus bus;
    // Nobody there, or nobody answering: the units are written, which is
    // what apply owes the machine's files; the engine status tells the rest.
    const auto unreached = [&](int status) {
        if (status != kSCStatusNoStoreServer && status != kSCStatusNotAnswering) return false;
        engineStatus = status;
        // no State: keys of a networkd gone; those of one that does not answer stay as they were
        if (status == kSCStatusNoStoreServer) updateNetworkState(root, &bus);
        return true;
    };
    // a failure other than those is a call networkd refused, and ends the apply
    const auto ended = [&](const Failure &failure) { return unreached(failure.status) ? Failure{} : failure; };
    if (Failure failure = bus.reach()) return ended(failure);
    // Reload even when no file changed: units written without a reload
    // (kSCPreferencesApplyNoReload, or while networkd was stopped) are taken now.
    if (Failure failure = bus.reload()) return ended(failure);
    for (const std::string &device : changedDevices) {
        std::optional<int> index = bus.linkIndex(device);
        if (!index) {
            if (unreached(bus.status())) return {};
            continue; // not present: networkd applies the unit when it appears
        }
        if (Failure failure = bus.reconfigureLink(*index)) return ended(failure);
    }
    const int stateStatus = updateNetworkState(root, &bus);
    engineStatus = stateStatus == kSCStatusNotAnswering || stateStatus == kSCStatusNoStoreServer ? stateStatus
                                                                                                 : kSCStatusOK;
    return {};
}

} // namespace

EngineApplied applyNetworkdPlan(const std::string &root, const NetworkdPlan &plan, bool reload) {
    EngineApplied applied;
    const std::string folder = underRoot(root, kNetworkdUnitFolder);
    const auto failure = [&applied](int status, const std::string &name, std::string_view what) {
        applied.failure = {status, std::string(kNetworkdUnitFolder) + (name.empty() ? "" : "/" + name) + ": " + std::string(what)};
        return applied;
    };
    constexpr std::string_view kNotOurs = "not written by netprefs; left as it is";
    constexpr std::string_view kNotRegular = "not a regular file, so not written by netprefs; left as it is";
    // What is there now: ours by name and contents; a file of another's that
    // carries one of our names stops the apply before anything is written.
    // Only a regular file is ever opened: a FIFO would hold the read forever.
    std::map<std::string, FileContents> present;
    for (const std::string &name : unitNamesIn(folder)) {
        struct stat info {};
        if (::lstat((layout::joinPath(folder, name)).c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            return failure(kSCStatusFailed, name, kNotRegular);
        std::optional<FileContents> contents = readFile(layout::joinPath(folder, name));
        if (!contents) {
            if (errno == EINVAL || errno == EISDIR) return failure(kSCStatusFailed, name, kNotRegular);
            return failure(statusForErrno(errno), name, "cannot be read");
        }
        if (!contents->identity.exists) continue; // gone since the folder was listed
        if (!isOurUnit(contents->bytes.view())) return failure(kSCStatusFailed, name, kNotOurs);
        present.emplace(name, std::move(*contents));
    }
    for (const RenderedService &service : plan.services) {
        if (!present.count(service.fileName) && ::access((layout::joinPath(folder, service.fileName)).c_str(), F_OK) == 0)
            return failure(kSCStatusFailed, service.fileName, kNotOurs);
    }
    if (!makeFolders(root, folder)) return failure(statusForErrno(errno), "", "cannot be made");

    std::vector<std::string> changedDevices;
    for (const RenderedService &service : plan.services) {
        auto found = present.find(service.fileName);
        FileIdentity replacing;
        if (found != present.end()) {
            replacing = found->second.identity;
            if (found->second.bytes.view() == service.text) continue;
        }
        if (!writeFileAtomically(layout::joinPath(folder, service.fileName), service.text, replacing, kUnitMode))
            return failure(statusForErrno(errno), service.fileName, "cannot be written");
        changedDevices.push_back(service.device);
    }
    for (const auto &[name, contents] : present) {
        const bool held = std::any_of(plan.services.begin(), plan.services.end(),
                                      [&name = name](const RenderedService &service) { return service.fileName == name; });
        if (held) continue;
        if (::unlink((layout::joinPath(folder, name)).c_str()) != 0 && errno != ENOENT)
            return failure(statusForErrno(errno), name, "cannot be removed");
        if (std::optional<std::string> device = unitLineValue(contents.bytes.view(), "Name="))
            changedDevices.push_back(*device);
    }
    applied.written = true;
    // The Wi-Fi networks before networkd is asked, so that the State: keys
    // it publishes then hold theirs; joined only where networkd serves the
    // root: a root of its own never has a device of the machine's joined.
    std::vector<wpa::Network> networks;
    for (const RenderedService &service : plan.services)
        if (service.wifi) networks.push_back({service.device, *service.wifi});
    if (Failure failure = wpa::applyNetworks(root, networks, reload && networkdServesRoot(root))) {
        applied.failure = std::move(failure);
        return applied;
    }

    applied.engineStatus = kSCStatusOK;
    if (!reload) return applied;
    applied.failure = askNetworkd(root, changedDevices, applied.engineStatus);
    return applied;
}

namespace {

class NetworkdEngine final : public Engine {
public:
    std::optional<std::string> cannotExpress(const ServiceModel &service) const override {
        return networkdCannotExpress(service);
    }
    EngineApplied apply(const std::string &root, const LocationModel &location, const std::vector<bool> &refused,
                        bool reload) const override {
        return applyNetworkdPlan(root, renderNetworkdPlan(location, refused), reload);
    }
    int readState(const std::string &root) const override { return updateNetworkState(root); }
    const char *name() const override { return "networkd"; }
    void withdraw(const std::string &root, bool reload) const override {
        wpa::withdrawNetworks(root, reload);
        if (unitNamesIn(underRoot(root, kNetworkdUnitFolder)).empty()) return;
        applyNetworkdPlan(root, NetworkdPlan{}, reload);
    }
};

} // namespace

const Engine &networkdEngine() {
    static const NetworkdEngine engine;
    return engine;
}

} // namespace netprefs::sc
