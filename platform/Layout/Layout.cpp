// The root folder and the files named after a service or an interface.
#include "LayoutPrivate.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>
#include <cstdlib>
#include <unistd.h>

namespace netprefs::layout {

namespace {

// Each file path of the table lies in the folder it is said to be in.
static_assert(kPreferencesFile.starts_with(kPreferencesFolder));
// Checked when compiling: the table spells each path out whole, so changing a folder's name
// without the paths below it stops the build.
static_assert(kPreferencesFile.ends_with(kPreferencesFileName));
static_assert(kPasswordFile.starts_with(kPreferencesFolder));
static_assert(kPasswordFile.ends_with(kPasswordFileName));
static_assert(kPreferencesLockFile.starts_with(kPreferencesFile) && kPreferencesLockFile.ends_with(kLockSuffix));
static_assert(kDynamicStoreFile.starts_with(kRunFolder) && kPppSecretsLockFile.starts_with(kRunFolder));
static_assert(kAppliedTreeFile.starts_with(kRunFolder));
static_assert(kConsoleFolder.starts_with(kSerialPortsFolder));
static_assert(kWpaFolder.starts_with(kRunFolder) && kWpaControlFolder.starts_with(kWpaFolder));
static_assert(kPendingTryFile.starts_with(kStateFolder) && kPendingTryLockFile.starts_with(kStateFolder));

// The working folder, or nothing when it cannot be found (removed, too long).
std::string workingFolder() {
    std::string folder(256, '\0');
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        // Only ERANGE means the buffer was too small. It doubles from 256 bytes, and the last size
        // tried is 2 MiB.
        if (errno != ERANGE || folder.size() > (1u << 20)) return {};
        folder.resize(folder.size() * 2);
    }
    // Cuts the buffer at the terminator getcwd wrote; without this the root would carry the unused
    // zero bytes.
    folder.resize(folder.find('\0'));
    return folder;
}

} // namespace

// With the working folder /home/u, "test/root/" becomes "/home/u/test/root", and "///" becomes
// "/". The string is never empty, so front() and back() are valid.
std::string rootFrom(const char *setting) {
    std::string root = (setting != nullptr && *setting != '\0') ? setting : "/";
    // A relative root would move with the working folder, and the programs we
    // start (pppd) are handed paths below it.
    if (root.front() != '/') {
        std::string working = workingFolder();
        if (!working.empty()) root = underRoot(working, root);
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

std::string currentRoot() { return rootFrom(std::getenv(kRootVariable)); }

// Only the folder's end is looked at: "/" and "sys" give "/sys", while a name that itself starts
// with "/" keeps that slash. Names are therefore passed without one.
std::string joinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

// An empty root counts as "/"; joinPath alone would return the relative path unchanged, and it
// would then depend on the working folder.
std::string underRoot(std::string_view root, std::string_view relative) {
    return joinPath(root.empty() ? "/" : root, relative);
}

std::string underCurrentRoot(std::string_view relative) { return underRoot(currentRoot(), relative); }

// An empty variable counts as unset. The program is returned as named, not placed under the root.
std::string pppDaemonProgram() {
    const char *program = std::getenv(kPppDaemonVariable);
    return program != nullptr && *program != '\0' ? std::string(program) : std::string(kDefaultPppDaemon);
}

std::string pppLinkFileName(std::string_view serviceID) {
    return "ppp-" + std::string(serviceID) + ".pid";
}

// Relative like the other paths built from the table: a caller puts it under a root with underRoot
// or underCurrentRoot before opening it.
std::string pppOptionsFile(std::string_view serviceID) {
    return std::string(kRunFolder) + "/ppp-" + std::string(serviceID) + ".options";
}

std::string wpaConfigurationFile(std::string_view device) {
    return joinPath(kWpaFolder, std::string(device).append(kWpaConfigurationSuffix));
}

std::string wpaPidFile(std::string_view device) { return joinPath(kWpaFolder, std::string(device).append(kWpaPidSuffix)); }

std::string wpaProcessFile(std::string_view device) {
    return joinPath(kWpaFolder, std::string(device).append(kWpaProcessSuffix));
}

std::string wpaControlSocket(std::string_view device) { return joinPath(kWpaControlFolder, device); }

std::string wpaDropInFile(std::string_view instance) {
    return joinPath(kSystemdUnitFolder, "wpa_supplicant@" + std::string(instance) + ".service.d/10-netprefs.conf");
}

std::string wpaBootLink(std::string_view instance) {
    return joinPath(kBootUnitsFolder, "wpa_supplicant@" + std::string(instance) + ".service");
}

std::string processFile(long pid, std::string_view name) {
    // appended in steps: g++ 12 at -O3 warns wrongly (-Wrestrict) about "literal" + std::string
    std::string path = "/proc/";
    return path.append(std::to_string(pid)).append("/").append(name);
}

namespace {

// A file that cannot be opened and an empty first line both give "", which processStartTime and
// bootID pass on as "not there".
std::string firstLineOf(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

std::string bootID() { return firstLineOf(std::string(kBootIDFile)); }

// Takes the fields after the command's name and picks the start time by its place. A pid without a
// process reads as "", has no ")" and gives nullopt.
std::optional<std::string> processStartTime(long pid) {
    if (pid <= 0) return std::nullopt;
    const std::string stat = firstLineOf(processFile(pid, "stat"));
    // after the command's name, which may hold anything: "S ppid ..."; the
    // start time is the 20th field from the state
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string_view> fields;
    const std::string_view rest = std::string_view(stat).substr(close + 1);
    // The fields are views into stat and are copied out only at the return. For " S 1" the passes
    // give "S" and then "1"; the min ends the last field where no space follows.
    for (size_t at = 0; at < rest.size();) {
        const size_t start = rest.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        const size_t end = std::min(rest.find(' ', start), rest.size());
        fields.push_back(rest.substr(start, end - start));
        at = end;
    }
    constexpr size_t kState = 0, kStartTime = 19;
    // The state is field 3 of the file and index 0 here, so field 22 is index 19. A zombie still
    // has a full line with a start time, so the count alone would let it through.
    if (fields.size() <= kStartTime || fields[kState] == "Z" || fields[kState] == "X") return std::nullopt;
    return std::string(fields[kStartTime]);
}

std::string interfaceFolder(std::string_view interface) {
    return std::string(kInterfacesFolder) + "/" + std::string(interface);
}

std::string interfaceStatisticsFolder(std::string_view interface) { return interfaceFolder(interface) + "/statistics"; }

std::string serialPortFolder(std::string_view port) {
    return std::string(kSerialPortsFolder) + "/" + std::string(port);
}

std::string pciSlotAddressFile(std::string_view slot) {
    return std::string(kPciSlotsFolder) + "/" + std::string(slot) + "/address";
}

// An absolute path, so it is not to be joined to a root: with one set, the node is still the
// machine's own.
std::string deviceNode(std::string_view name) {
    std::string path = "/dev/";
    return path.append(name);
}

// The size test comes first so that the index stays in range. "sys/x" is below "sys"; "sys" itself
// and "system/x" are not. The folder is given without a trailing slash, or the last test looks one
// place too far.
bool isBelow(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::string networkdUnitName(std::string_view device) {
    return std::string(kNetworkdUnitPrefix).append(device).append(kNetworkdUnitSuffix);
}

// The file's name alone, without its folder; the device's name is put in unchanged.
std::string networkManagerProfileName(std::string_view device) {
    return std::string(kNetworkManagerProfilePrefix).append(device).append(kNetworkManagerProfileSuffix);
}

} // namespace netprefs::layout
