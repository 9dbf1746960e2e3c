// No two managers on one link: before an apply writes anything, each device
// the location configures is looked up with the other daemon and in
// ifupdown's files. With both on one link each deletes the other's
// addresses, and both report it configured.
#include "NetworkManager/SCNetworkManagerInternal.h"
#include "Networkd/SCNetworkdInternal.h"

#include <glob.h>
#include <nlohmann/json.hpp>
#include <set>
#include <systemd/sd-bus.h>

namespace netprefs::sc {

namespace {

constexpr int kMostSourceDepth = 8;            // ifupdown's own files never go deeper; a loop stops here
constexpr uint32_t kActivationExternal = 0x80; // NM_ACTIVATION_STATE_FLAG_EXTERNAL

// The devices the location's apply would configure: as the back ends render.
std::vector<std::string> configuredDevices(const LocationModel &location, const std::vector<bool> &refused) {
    // The first service naming a device decides for it, because the device enters seen before
    // refused and dialled are looked at. If service 0 on eth0 is refused and service 1 on eth0 is
    // not, eth0 is still left out. refused runs parallel to location.services, so it must hold an
    // entry for each service.
    std::vector<std::string> devices;
    std::set<std::string> seen;
    for (size_t i = 0; i < location.services.size(); ++i) {
        const ServiceModel &service = location.services[i];
        if (!service.device || !seen.insert(*service.device).second) continue;
        if (!refused[i] && !service.dialled) devices.push_back(*service.device);
    }
    return devices;
}

std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> found;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        // Trailing blanks leave end equal to at, so no empty word is added: "auto  eth0 " gives
        // "auto" and "eth0". Callers can therefore take line[0] and line[1] as real words once
        // they have checked the size.
        if (end > at) found.emplace_back(line.substr(at, end - at));
        at = end;
    }
    return found;
}

// The paths under root a source line's pattern names (absolute, or
// relative to the file's folder, as ifupdown reads it).
std::vector<std::string> sourced(const std::string &root, const std::string &pattern, const std::string &folder) {
    const std::string machinePath = pattern.starts_with("/") ? pattern : folder + "/" + pattern;
    glob_t matched{};
    std::vector<std::string> paths;
    if (::glob(underRoot(root, machinePath.substr(1)).c_str(), 0, nullptr, &matched) == 0)
        for (size_t i = 0; i < matched.gl_pathc; ++i) paths.emplace_back(matched.gl_pathv[i]);
    ::globfree(&matched);
    return paths;
}

// Adds the interfaces ifupdown's file (a path under root) declares, and
// those of the files it sources.
void ifupdownDevices(const std::string &root, const std::string &path, const std::string &machineFolder, int depth,
                     std::set<std::string> &devices) {
    // The top file has depth 0, so depths 0 to 8 are read and depth 9 returns at once. A file that
    // sources itself is thus read nine times; the repeats add nothing, as devices is a set.
    if (depth > kMostSourceDepth) return;
    std::optional<FileContents> contents = readFile(path);
    // A file that is missing or cannot be read counts as declaring nothing, so it never blocks an
    // apply by itself.
    if (!contents || !contents->identity.exists) return;
    const std::string_view text = contents->bytes.view();
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // A last line without a newline ends at the text's end; at then becomes size + 1, which
        // ends the loop.
        if (end == std::string_view::npos) end = text.size();
        const std::vector<std::string> line = words(text.substr(at, end - at));
        at = end + 1;
        // words has already dropped leading blanks, so an indented comment is skipped too. The
        // size check is what makes line[1] valid in the branches below.
        if (line.size() < 2 || line[0].starts_with("#")) continue;
        if (line[0] == "iface" || line[0] == "auto" || line[0].starts_with("allow-")) {
            // An iface line names one interface, followed by its address family and method: "iface
            // eth0 inet static" adds only eth0. The auto and allow- lines list interfaces to their
            // end, so "auto lo eth0" adds both.
            for (size_t i = 1; i < (line[0] == "iface" ? 2 : line.size()); ++i) devices.insert(line[i]);
        } else if (line[0] == "source") {
            for (const std::string &file : sourced(root, line[1], machineFolder))
                ifupdownDevices(root, file, machineFolder, depth + 1, devices);
        } else if (line[0] == "source-directory") {
            for (const std::string &file : sourced(root, line[1] + "/*", machineFolder)) {
                // The name test looks at the last path component alone, since the full path holds
                // slashes. A file "eth0" is read, while "eth0.cfg" and "eth0~" are passed over.
                const std::string name = file.substr(file.rfind('/') + 1);
                // run-parts' names only, as ifupdown takes them
                if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") ==
                    std::string::npos)
                    ifupdownDevices(root, file, machineFolder, depth + 1, devices);
            }
        }
    }
}

Failure refusal(const std::string &device, const std::string &why) {
    return {kSCStatusFailed, "device " + device + ": " + why};
}

// networkd configures device from a unit not ours (its link description).
std::optional<std::string> networkdUnitOf(const nlohmann::json &description, const std::string &device) {
    for (const nlohmann::json &link : description.value("Interfaces", nlohmann::json::array())) {
        // Only a link networkd reports as "configured" counts; one in another state, such as
        // "unmanaged", is no conflict.
        if (link.value("Name", "") != device || link.value("AdministrativeState", "") != "configured") continue;
        const std::string unit = link.value("NetworkFile", "");
        // Our own units are told by folder and file name prefix together, so a unit left by an
        // earlier apply of ours does not refuse the next one.
        const std::string ours = underRoot("/", layout::kNetworkdUnitFolder) + "/" + std::string(layout::kNetworkdUnitPrefix);
        if (!unit.starts_with(ours)) return unit;
    }
    return std::nullopt;
}

// NetworkManager manages device with a connection of its own (not one that
// merely mirrors what another configured, nor one of ours: those are
// withdrawn before the apply).
bool networkManagerActivates(EngineBus &bus, const std::string &device, const std::set<std::string> &ours) {
    constexpr const char *kService = "org.freedesktop.NetworkManager";
    const auto property = [&](const char *path, const char *interface, const char *name, const char *type) {
        // A property arrives wrapped in a variant. Entering it here leaves the reply placed so
        // that the caller's next sd_bus_message_read yields the bare value, which is why type must
        // match what the caller reads.
        return !bus.call(kService, path, "org.freedesktop.DBus.Properties", "Get", "ss", interface, name) &&
               sd_bus_message_enter_container(bus.reply(), 'v', type) > 0;
    };
    if (bus.call(kService, "/org/freedesktop/NetworkManager", kService, "GetDeviceByIpIface", "s", device.c_str()))
        return false;
    const char *found = nullptr;
    if (sd_bus_message_read(bus.reply(), "o", &found) < 0 || !found) return false;
    // The string read points into the reply message, so it is copied before the next call on the
    // bus; activePath below is copied for the same reason.
    const std::string path = found;
    // sd-bus stores a "b" value in an int, so a bool here would be overrun.
    int managed = 0;
    if (!property(path.c_str(), "org.freedesktop.NetworkManager.Device", "Managed", "b") ||
        sd_bus_message_read(bus.reply(), "b", &managed) < 0 || !managed)
        return false;
    // An object path cannot be empty, so "/" stands for no active connection. A managed device
    // with nothing active on it is no conflict.
    const char *active = nullptr;
    if (!property(path.c_str(), "org.freedesktop.NetworkManager.Device", "ActiveConnection", "o") ||
        sd_bus_message_read(bus.reply(), "o", &active) < 0 || !active || std::string_view(active) == "/")
        return false;
    const std::string activePath = active;
    constexpr const char *kActive = "org.freedesktop.NetworkManager.Connection.Active";
    const char *uuid = nullptr;
    // A Uuid that cannot be read does not settle the matter: control goes on to the flags, which
    // then decide alone.
    if (property(activePath.c_str(), kActive, "Uuid", "s") && sd_bus_message_read(bus.reply(), "s", &uuid) >= 0 && uuid &&
        ours.count(uuid))
        return false;
    uint32_t flags = 0;
    if (!property(activePath.c_str(), kActive, "StateFlags", "u") || sd_bus_message_read(bus.reply(), "u", &flags) < 0)
        return false;
    // Other bits do not matter: flags 0x84 contain 0x80 and give false, flags 0x04 give true.
    return (flags & kActivationExternal) == 0;
}

} // namespace

Failure otherManagerConflict(const Engine &engine, const std::string &root, const LocationModel &location,
                             const std::vector<bool> &refused) {
    // Each check below stops at the first device in conflict, in the order of the location's
    // services, and an empty Failure means none was found.
    const std::vector<std::string> devices = configuredDevices(location, refused);
    if (devices.empty()) return {};
    const bool toNetworkManager = std::string_view(engine.name()) == "NetworkManager";
    // networkd's applies go as they always went beside ifupdown
    if (toNetworkManager) {
        std::set<std::string> declared;
        // The file is given under root, but the folder as the machine sees it, because sourced
        // adds root to each pattern itself.
        ifupdownDevices(root, underRoot(root, "etc/network/interfaces"), "/etc/network", 0, declared);
        for (const std::string &device : devices)
            if (declared.count(device))
                return refusal(device, "ifupdown configures it (/etc/network/interfaces or a file it sources); "
                                       "remove its stanza there, and ifdown it, to hand it to NetworkManager");
    }
    if (toNetworkManager && networkdServesRoot(root)) {
        NetworkdBus bus;
        if (bus.reach()) return {};
        std::optional<std::string> described = bus.describe();
        // Parsing with exceptions off turns malformed text into a discarded value, and a missing
        // description gives null. Neither is an object, so the next line ends the check without a
        // refusal.
        nlohmann::json description = described ? nlohmann::json::parse(*described, nullptr, false) : nlohmann::json();
        if (!description.is_object()) return {};
        for (const std::string &device : devices)
            if (std::optional<std::string> unit = networkdUnitOf(description, device))
                return refusal(device, "systemd-networkd configures it (" + *unit +
                                           "); remove or unmatch that unit and run networkctl reload to hand it to "
                                           "NetworkManager");
    }
    if (!toNetworkManager && networkManagerServesRoot(root)) {
        EngineBus bus("NetworkManager", kNetworkManagerExchangeMicroseconds);
        if (bus.nameOwned("org.freedesktop.NetworkManager")) return {};
        std::set<std::string> ours;
        // The UUIDs of our written profiles are gathered once, before the loop, so that a
        // connection still active from one of them is not taken for a foreign one.
        for (const WrittenProfile &profile : readWrittenProfiles(root)) ours.insert(profile.uuid);
        for (const std::string &device : devices)
            if (networkManagerActivates(bus, device, ours))
                return refusal(device, "NetworkManager manages it; run nmcli device set " + device +
                                           " managed no to hand it to systemd-networkd");
    }
    return {};
}

} // namespace netprefs::sc
