// The PPP daemons running links, found through their link files, and their
// stopping. Apart from the dialling so that applying a location may hang up
// the links it no longer holds without reaching back into the store.
#include "SCNetworkConnectionInternal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <thread>
#include <unistd.h>

namespace netprefs::sc {

namespace {

std::string canonicalPath(const std::string &path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// The process runs the PPP daemon: its program is the one we start, or is named pppd.
bool isDaemon(pid_t pid) {
    char target[PATH_MAX];
    ssize_t length = ::readlink(layout::processFile(pid, "exe").c_str(), target, sizeof target - 1);
    if (length <= 0) return false;
    std::string exe(target, size_t(length));
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
    if (exe == canonicalPath(layout::pppDaemonProgram())) return true;
    return exe.substr(exe.rfind('/') + 1) == "pppd";
}

} // namespace

// Alive: the process exists and is not a zombie waiting to be reaped.
bool isAlive(pid_t pid) {
    std::optional<FileContents> stat = readFile(layout::processFile(pid, "stat"));
    if (!stat || !stat->identity.exists) return false;
    std::string_view text = stat->bytes;
    size_t close = text.rfind(')');
    if (close == std::string_view::npos || close + 2 >= text.size()) return false;
    char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

bool isRunningDaemon(pid_t pid) { return isAlive(pid) && isDaemon(pid); }

void removeStaleLinkFile(const std::string &root, const std::string &serviceID) {
    std::optional<LinkFile> link = readLinkFile(root, serviceID);
    if (link && !isRunningDaemon(link->pid)) ::unlink(link->path.c_str());
}

bool stopDaemon(const std::string &root, const std::string &serviceID) {
    std::optional<LinkFile> link = readLinkFile(root, serviceID);
    if (!link || !isRunningDaemon(link->pid)) {
        removeStaleLinkFile(root, serviceID);
        errno = 0;
        return false;
    }
    if (::kill(link->pid, SIGTERM) != 0) return false;
    for (auto deadline = std::chrono::steady_clock::now() + kSettleTime;
         isAlive(link->pid) && std::chrono::steady_clock::now() <= deadline;)
        std::this_thread::sleep_for(kPollInterval);
    removeStaleLinkFile(root, serviceID);
    return true;
}

std::vector<std::string> liveLinkServiceIDs(const std::string &root) {
    const std::string prefix = "ppp-", suffix = ".pid";
    std::vector<std::string> found;
    for (std::string_view folder : layout::kPppLinkFileFolders) {
        DIR *dir = ::opendir(underRoot(root, folder).c_str());
        if (!dir) continue;
        while (const dirent *entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
                continue;
            std::string id(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
            if (std::find(found.begin(), found.end(), id) != found.end()) continue;
            // only the first file of a service counts, as readLinkFile reads it
            std::optional<LinkFile> link = readLinkFile(root, id);
            if (link && isRunningDaemon(link->pid)) found.push_back(std::move(id));
        }
        ::closedir(dir);
    }
    std::sort(found.begin(), found.end());
    return found;
}

void stopLinksOutside(const std::string &root, const std::vector<std::string> &held) {
    for (const std::string &id : liveLinkServiceIDs(root)) {
        if (std::find(held.begin(), held.end(), id) != held.end()) continue;
        // ours only: a link someone started with pppd's own linkname is theirs
        if (!identityOfPath(underRoot(root, layout::pppOptionsFile(id))).value_or(FileIdentity{}).exists) continue;
        stopDaemon(root, id);
    }
}

} // namespace netprefs::sc
