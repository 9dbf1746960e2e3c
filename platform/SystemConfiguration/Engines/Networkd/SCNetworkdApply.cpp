// Writing the rendered units under the root and asking networkd to take them.
#include "SCNetworkdInternal.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <map>
#include <unistd.h>

namespace netprefs::sc {

namespace {

constexpr mode_t kUnitMode = 0644;

struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

// The names of the files in folder that carry our unit names.
std::vector<std::string> unitNamesIn(const std::string &folder) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return names;
    while (const dirent *entry = ::readdir(dir.get()))
        if (isNetworkdUnitName(entry->d_name)) names.emplace_back(entry->d_name);
    std::sort(names.begin(), names.end());
    return names;
}

// The value of a "# Key: value" line or a "Key=value" line of a unit.
std::optional<std::string> lineValue(std::string_view text, std::string_view prefix) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
        at = end + 1;
    }
    return std::nullopt;
}

bool isOurs(std::string_view text) {
    return text.starts_with(kNetworkdUnitMarker) && text.size() > kNetworkdUnitMarker.size() &&
           text[kNetworkdUnitMarker.size()] == '\n';
}

} // namespace

bool networkdServesRoot(const std::string &root) {
    struct stat ours, served;
    return ::stat(underRoot(root, kNetworkdUnitFolder).c_str(), &ours) == 0 &&
           ::stat(underRoot("/", kNetworkdUnitFolder).c_str(), &served) == 0 && ours.st_dev == served.st_dev && ours.st_ino == served.st_ino;
}

std::vector<WrittenUnit> readWrittenUnits(const std::string &root) {
    std::vector<WrittenUnit> units;
    const std::string folder = underRoot(root, kNetworkdUnitFolder);
    for (const std::string &name : unitNamesIn(folder)) {
        std::optional<FileContents> contents = readFile(folder + "/" + name);
        if (!contents || !contents->identity.exists || !isOurs(contents->bytes.view())) continue;
        std::optional<std::string> service = lineValue(contents->bytes.view(), "# Service: ");
        std::optional<std::string> order = lineValue(contents->bytes.view(), "# Order: ");
        std::optional<std::string> device = lineValue(contents->bytes.view(), "Name=");
        if (!service || !order || !device) continue;
        units.push_back({*service, *device, std::atoi(order->c_str())});
    }
    std::sort(units.begin(), units.end(), [](const WrittenUnit &a, const WrittenUnit &b) { return a.order < b.order; });
    return units;
}

namespace {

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
            continue;   // not present: networkd applies the unit when it appears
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
        if (::lstat((folder + "/" + name).c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            return failure(kSCStatusFailed, name, kNotRegular);
        std::optional<FileContents> contents = readFile(folder + "/" + name);
        if (!contents) {
            if (errno == EINVAL || errno == EISDIR) return failure(kSCStatusFailed, name, kNotRegular);
            return failure(statusForErrno(errno), name, "cannot be read");
        }
        if (!contents->identity.exists) continue;   // gone since the folder was listed
        if (!isOurs(contents->bytes.view())) return failure(kSCStatusFailed, name, kNotOurs);
        present.emplace(name, std::move(*contents));
    }
    for (const RenderedService &service : plan.services) {
        if (!present.count(service.fileName) && ::access((folder + "/" + service.fileName).c_str(), F_OK) == 0)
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
        if (!writeFileAtomically(folder + "/" + service.fileName, service.text, replacing, kUnitMode))
            return failure(statusForErrno(errno), service.fileName, "cannot be written");
        changedDevices.push_back(service.device);
    }
    for (const auto &[name, contents] : present) {
        const bool held = std::any_of(plan.services.begin(), plan.services.end(),
                                      [&name = name](const RenderedService &service) { return service.fileName == name; });
        if (held) continue;
        if (::unlink((folder + "/" + name).c_str()) != 0 && errno != ENOENT)
            return failure(statusForErrno(errno), name, "cannot be removed");
        if (std::optional<std::string> device = lineValue(contents.bytes.view(), "Name="))
            changedDevices.push_back(*device);
    }
    applied.written = true;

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
};

} // namespace

const Engine &networkdEngine() {
    static const NetworkdEngine engine;
    return engine;
}

} // namespace netprefs::sc
