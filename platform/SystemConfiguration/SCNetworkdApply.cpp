// Writing the rendered units under the root and asking networkd to take them,
// and keeping the tree applied, so that an edit tried since can be taken back.
#include "SCNetworkdInternal.h"
#include "SCPasswordFileInternal.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <map>
#include <unistd.h>

namespace netprefs::sc {

namespace {

// Held per thread: setEngineStatus writes it and SCPreferencesGetEngineStatus reads it, so a
// caller has to ask on the thread that did the work. A thread that has set nothing reads
// kSCStatusOK.
thread_local int tEngineStatus = kSCStatusOK;
constexpr mode_t kUnitMode = 0644;

struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

// The names of the files in folder that carry our unit names.
std::vector<std::string> unitNamesIn(const std::string &folder) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    // A folder that cannot be opened gives the same empty list as a folder without units, which
    // lets a first apply go on and make the folder.
    if (!dir) return names;
    while (const dirent *entry = ::readdir(dir.get()))
        if (isNetworkdUnitName(entry->d_name)) names.emplace_back(entry->d_name);
    // readdir promises no order; sorting makes each run visit the units, and so report the first
    // failure, in the same order.
    std::sort(names.begin(), names.end());
    return names;
}

// The value of a "# Key: value" line or a "Key=value" line of a unit.
std::optional<std::string> lineValue(std::string_view text, std::string_view prefix) {
    // The prefix has to stand at the very start of a line, and the first such line wins: in
    // "[Match]\nName=eth0\n" the prefix "Name=" gives "eth0". The rest of the line is returned
    // untrimmed, and a last line without a newline still counts.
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
    // The marker has to be the whole first line. The size test comes before the index, so a text
    // that ends right after the marker is not read past its end, and a first line that merely
    // begins with the marker does not count as ours.
    return text.starts_with(kNetworkdUnitMarker) && text.size() > kNetworkdUnitMarker.size() &&
           text[kNetworkdUnitMarker.size()] == '\n';
}

} // namespace

void setEngineStatus(int status) { tEngineStatus = status; }

bool networkdServesRoot(const std::string &root) {
    // Compares device and inode rather than path text, so a root that reaches the running system's
    // unit folder by another path is still recognized. If either folder is missing the answer is
    // false, and the two structures are not looked at.
    struct stat ours, served;
    return ::stat(underRoot(root, kNetworkdUnitFolder).c_str(), &ours) == 0 &&
           ::stat(underRoot("/", kNetworkdUnitFolder).c_str(), &served) == 0 && ours.st_dev == served.st_dev && ours.st_ino == served.st_ino;
}

std::vector<WrittenUnit> readWrittenUnits(const std::string &root) {
    std::vector<WrittenUnit> units;
    const std::string folder = underRoot(root, kNetworkdUnitFolder);
    for (const std::string &name : unitNamesIn(folder)) {
        std::optional<FileContents> contents = readFile(folder + "/" + name);
        // A unit can vanish between the listing and the read, hence the test of exists. Here a
        // file of another's is passed over, whereas applyNetworkdPlan stops at one.
        if (!contents || !contents->identity.exists || !isOurs(contents->bytes.view())) continue;
        std::optional<std::string> service = lineValue(contents->bytes.view(), "# Service: ");
        std::optional<std::string> order = lineValue(contents->bytes.view(), "# Order: ");
        std::optional<std::string> device = lineValue(contents->bytes.view(), "Name=");
        if (!service || !order || !device) continue;
        units.push_back({*service, *device, std::atoi(order->c_str())});
    }
    // Sorted by the number in the "# Order: " line, not by file name. Units with equal numbers may
    // come out in either order.
    std::sort(units.begin(), units.end(), [](const WrittenUnit &a, const WrittenUnit &b) { return a.order < b.order; });
    return units;
}

namespace {

// Asks networkd to take the units written: a reload, then a reconfiguration
// of each present device whose unit changed, then the State: keys, all in one
// exchange under one deadline. Returns 0 with engineStatus, or a status and
// its message for a call networkd refused.
int askNetworkd(const std::string &root, const std::vector<std::string> &changedDevices, int &engineStatus,
                std::string &message) {
    if (!networkdServesRoot(root)) {
        engineStatus = kSCStatusNoStoreServer;
        return kSCStatusOK;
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
    const auto refused = [&](int status) {
        message = bus.error();
        return status;
    };
    if (int status = bus.reach()) return unreached(status) ? kSCStatusOK : refused(status);
    // Reload even when no file changed: units written without a reload
    // (kSCPreferencesApplyNoReload, or while networkd was stopped) are taken now.
    if (int status = bus.reload()) return unreached(status) ? kSCStatusOK : refused(status);
    for (const std::string &device : changedDevices) {
        std::optional<int> index = bus.linkIndex(device);
        if (!index) {
            if (unreached(bus.status())) return kSCStatusOK;
            continue;   // not present: networkd applies the unit when it appears
        }
        if (int status = bus.reconfigureLink(*index)) return unreached(status) ? kSCStatusOK : refused(status);
    }
    const int stateStatus = updateNetworkState(root, &bus);
    engineStatus = stateStatus == kSCStatusNotAnswering || stateStatus == kSCStatusNoStoreServer ? stateStatus
                                                                                                 : kSCStatusOK;
    return kSCStatusOK;
}

} // namespace

NetworkdApplied applyNetworkdPlan(const std::string &root, const NetworkdPlan &plan, bool reload) {
    NetworkdApplied applied;
    const std::string folder = underRoot(root, kNetworkdUnitFolder);
    const auto failure = [&applied](int status, const std::string &name, std::string_view what) {
        applied.message = std::string(kNetworkdUnitFolder) + (name.empty() ? "" : "/" + name) + ": " + std::string(what);
        applied.status = status;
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
    applied.unitsWritten = true;

    applied.engineStatus = kSCStatusOK;
    if (!reload) return applied;
    applied.status = askNetworkd(root, changedDevices, applied.engineStatus, applied.message);
    return applied;
}

// ---- the tree last applied ----

namespace {

constexpr mode_t kAppliedTreeMode = 0644;   // the shared form: what the preferences file shows everyone
constexpr std::string_view kSetsPrefix = "/Sets/";
constexpr std::string_view kServicesPrefix = "/NetworkServices/";

// Null for a null dictionary, a missing key or a value of another type, so calls can be nested
// along a path and tested once at the end.
CFDictionaryRef dictionaryIn(CFDictionaryRef dict, CFStringRef key) {
    CFTypeRef value = dict ? CFDictionaryGetValue(dict, key) : nullptr;
    return isDictionary(value) ? static_cast<CFDictionaryRef>(value) : nullptr;
}

// The copy is shallow: nested dictionaries are still those of the source. That is why
// treeWithAppliedSet copies Sets and NetworkServices on their own before changing them. A null
// source gives an empty dictionary that can be filled.
CFRef<CFMutableDictionaryRef> mutableCopyOf(CFDictionaryRef dict) {
    return CFRef<CFMutableDictionaryRef>(
        dict ? CFDictionaryCreateMutableCopy(nullptr, 0, dict)
             : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

// The ID after prefix in a path such as "/Sets/ID"; nullopt when the path is
// not one such, or the ID would address another node.
CFRef<CFStringRef> idAfter(CFTypeRef path, std::string_view prefix) {
    std::optional<std::string> text = utf8String(path);
    if (!text || !text->starts_with(prefix)) return {};
    CFRef<CFStringRef> id = makeString(std::string_view(*text).substr(prefix.size()));
    // "/Sets/ABC" gives "ABC"; what follows the prefix has to be a single path component.
    return isPathComponentString(id.get()) ? std::move(id) : CFRef<CFStringRef>();
}

// The services a set links to, by ID.
std::vector<CFRef<CFStringRef>> linkedServices(CFDictionaryRef set) {
    std::vector<CFRef<CFStringRef>> linked;
    CFDictionaryRef services = dictionaryIn(dictionaryIn(set, kSCCompNetwork), kSCCompService);
    if (!services) return linked;
    DictionaryEntries<> entries;
    entries.fetch(services);
    for (CFIndex i = 0; i < entries.count(); ++i) {
        if (!isDictionary(entries.value(i))) continue;
        // Only entries that link into "/NetworkServices/" are counted; one without a link, or with
        // a link elsewhere, is passed over.
        CFTypeRef link = CFDictionaryGetValue(static_cast<CFDictionaryRef>(entries.value(i)), kSCResvLink);
        if (CFRef<CFStringRef> id = idAfter(link, kServicesPrefix)) linked.push_back(std::move(id));
    }
    return linked;
}

// Create: passwords (service ID -> entity -> values, as the password file
// keeps them) without those whose entity in current names another account
// than the same entity in applied: a password put back must be the account's
// own. An entity current no longer has cannot tell, and keeps its password.
CFRef<CFDictionaryRef> ofSameAccounts(CFDictionaryRef passwords, CFDictionaryRef applied, CFDictionaryRef current) {
    CFRef<CFMutableDictionaryRef> kept = mutableCopyOf(nullptr);
    CFDictionaryRef appliedServices = dictionaryIn(applied, kSCPrefNetworkServices);
    CFDictionaryRef currentServices = dictionaryIn(current, kSCPrefNetworkServices);
    DictionaryEntries<> services;
    services.fetch(passwords);
    for (CFIndex i = 0; i < services.count(); ++i) {
        auto serviceID = static_cast<CFStringRef>(services.key(i));
        if (!isString(serviceID) || !isDictionary(services.value(i))) continue;
        CFRef<CFMutableDictionaryRef> entities = mutableCopyOf(static_cast<CFDictionaryRef>(services.value(i)));
        DictionaryEntries<> byEntity;
        byEntity.fetch(static_cast<CFDictionaryRef>(services.value(i)));
        for (CFIndex j = 0; j < byEntity.count(); ++j) {
            auto entityName = static_cast<CFStringRef>(byEntity.key(j));
            if (!isString(entityName)) continue;
            CFDictionaryRef now = dictionaryIn(dictionaryIn(currentServices, serviceID), entityName);
            CFDictionaryRef then = dictionaryIn(dictionaryIn(appliedServices, serviceID), entityName);
            CFTypeRef accountNow = now ? CFDictionaryGetValue(now, kSCPropNetPPPAuthName) : nullptr;
            CFTypeRef accountThen = then ? CFDictionaryGetValue(then, kSCPropNetPPPAuthName) : nullptr;
            const bool sameAccount = accountNow && accountThen ? CFEqual(accountNow, accountThen) : accountNow == accountThen;
            if (now && !sameAccount) CFDictionaryRemoveValue(entities.get(), entityName);
        }
        if (CFDictionaryGetCount(entities.get()) > 0) CFDictionarySetValue(kept.get(), serviceID, entities.get());
    }
    return CFRef<CFDictionaryRef>(kept.release());
}

} // namespace

void keepAppliedTree(const std::string &root, CFDictionaryRef tree) {
    const std::string path = underRoot(root, kAppliedTreeFile);
    CFRef<CFDataRef> xml = xmlOfPropertyList(tree);
    std::optional<FileIdentity> before = identityOfPath(path);
    const bool kept = xml && before && makeFolders(root, path.substr(0, path.rfind('/'))) &&
                      writeFileAtomically(path, bytesOf(xml.get()), *before, kAppliedTreeMode);
    // If any step failed, the older file is removed as well. Otherwise readAppliedTree would hand
    // out an outdated tree as the one last applied; now it reports kSCStatusNoConfigFile.
    if (!kept) ::unlink(path.c_str());
}

CFRef<CFDictionaryRef> readAppliedTree(const std::string &root, int &status) {
    std::optional<FileContents> contents = readFile(underRoot(root, kAppliedTreeFile));
    if (!contents) {
        status = statusForErrno(errno);
        return {};
    }
    if (!contents->identity.exists) {
        status = kSCStatusNoConfigFile;
        return {};
    }
    CFRef<CFPropertyListRef> tree = parsePropertyList(std::move(contents->bytes));
    if (!isDictionary(tree.get())) {
        status = kSCStatusFailed;
        return {};
    }
    status = kSCStatusOK;
    // release() passes on the one reference that the parser returned, so nothing is retained twice
    // or leaked.
    return CFRef<CFDictionaryRef>(static_cast<CFDictionaryRef>(tree.release()));
}

CFRef<CFDictionaryRef> treeWithAppliedSet(CFDictionaryRef current, CFDictionaryRef applied, CFDictionaryRef stored,
                                          int &status) {
    status = kSCStatusInvalidArgument;
    CFTypeRef setPath = isDictionary(applied) ? CFDictionaryGetValue(applied, kSCPrefCurrentSet) : nullptr;
    CFRef<CFStringRef> setID = idAfter(setPath, kSetsPrefix);
    // Passwords by service and entity in place of applied's references:
    // current's, then those stored for an entity current no longer has.
    CFRef<CFDictionaryRef> restored;
    if (setID) {
        restored = restoreStoredPasswords(
            applied, ofSameAccounts(splitStoredPasswords(current).passwords.get(), applied, current).get());
        if (stored) restored = restoreStoredPasswords(restored.get(), ofSameAccounts(stored, applied, current).get());
        restored = withoutPasswordReferences(restored.get());
    }
    CFDictionaryRef set = setID ? dictionaryIn(dictionaryIn(restored.get(), kSCPrefSets), setID.get()) : nullptr;
    if (!set) return {};

    CFRef<CFMutableDictionaryRef> sets = mutableCopyOf(dictionaryIn(current, kSCPrefSets));
    CFDictionarySetValue(sets.get(), setID.get(), set);
    CFDictionaryRef appliedServices = dictionaryIn(restored.get(), kSCPrefNetworkServices);
    CFRef<CFMutableDictionaryRef> services = mutableCopyOf(dictionaryIn(current, kSCPrefNetworkServices));
    for (const CFRef<CFStringRef> &id : linkedServices(set)) {
        if (CFDictionaryRef service = dictionaryIn(appliedServices, id.get()))
            CFDictionarySetValue(services.get(), id.get(), service);
    }
    // Services added since the apply that no set links to any more.
    std::vector<CFRef<CFStringRef>> linked;
    DictionaryEntries<> setEntries;
    setEntries.fetch(sets.get());
    for (CFIndex i = 0; i < setEntries.count(); ++i) {
        if (!isDictionary(setEntries.value(i))) continue;
        for (CFRef<CFStringRef> &id : linkedServices(static_cast<CFDictionaryRef>(setEntries.value(i))))
            linked.push_back(std::move(id));
    }
    DictionaryEntries<> serviceEntries;
    serviceEntries.fetch(services.get());
    std::vector<CFRef<CFTypeRef>> orphans;
    for (CFIndex i = 0; i < serviceEntries.count(); ++i) {
        CFTypeRef id = serviceEntries.key(i);
        const bool isLinked = std::any_of(linked.begin(), linked.end(),
                                          [id](const CFRef<CFStringRef> &link) { return CFEqual(link.get(), id); });
        if (!isLinked && !(appliedServices && CFDictionaryContainsKey(appliedServices, id)))
            orphans.push_back(CFRef<CFTypeRef>::retain(id));
    }
    for (const CFRef<CFTypeRef> &id : orphans) CFDictionaryRemoveValue(services.get(), id.get());

    CFRef<CFMutableDictionaryRef> tree = mutableCopyOf(current);
    CFDictionarySetValue(tree.get(), kSCPrefCurrentSet, setPath);
    CFDictionarySetValue(tree.get(), kSCPrefSets, sets.get());
    CFDictionarySetValue(tree.get(), kSCPrefNetworkServices, services.get());
    status = kSCStatusOK;
    return CFRef<CFDictionaryRef>(tree.release());
}

} // namespace netprefs::sc

using namespace netprefs::sc;

extern "C" int SCPreferencesGetEngineStatus(void) { return tEngineStatus; }
