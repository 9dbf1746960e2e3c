// A private network of the test's own: the process enters a new network and
// mount namespace, sees a fresh read-only sysfs, a tmpfs on /run (with
// /run/systemd/container present, so networkd does not wait for udev) and on
// /etc/systemd/network, and the root's run/systemd/network bound on
// /run/systemd/network, where networkd reads its runtime units. It runs a
// private system bus and the real systemd-networkd as children, makes veth
// pairs, and serves DHCP on a pair's far end with networkd's own server.
// For NetworkManager it binds private folders over /etc/NetworkManager and
// /var/lib/NetworkManager, a private file over /etc/resolv.conf and the
// root's run/NetworkManager on /run/NetworkManager, and runs the real
// NetworkManager with the far ends of the pairs left unmanaged.
// Everything it started is stopped by pid when it ends, and the process goes
// back to the namespaces it came from; the machine's own network, processes
// and /etc are never touched.
#ifndef NETPREFS_TESTS_NETWORKNAMESPACE_H
#define NETPREFS_TESTS_NETWORKNAMESPACE_H

#include "Files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace netprefs::test {

inline const char *kNetworkd = "/lib/systemd/systemd-networkd";
inline const char *kDbusDaemon = "/usr/bin/dbus-daemon";
inline const char *kIp = "/usr/sbin/ip";
inline const char *kNetworkManager = "/usr/sbin/NetworkManager";

// Output and exit status of a program run to its end.
struct ProgramRun {
    std::string out;
    int status = -1;
};

// Runs argv[0] (a full path) with its arguments, no shell; standard output
// captured, standard error to errPath (or discarded).
inline ProgramRun RunCaptured(const std::vector<std::string> &argv, const std::string &errPath = "/dev/null") {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (err >= 0) ::dup2(err, 2);
        std::vector<char *> args;
        for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ProgramRun run;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        run.out.append(buffer, size_t(n));
    }
    ::close(pipeFds[0]);
    int raw = 0;
    if (pid > 0 && ::waitpid(pid, &raw, 0) == pid) run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return run;
}

// Polls until done() holds or the time is up; whether it held.
inline bool WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(30),
                      std::chrono::microseconds step = std::chrono::milliseconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(step);
    }
}

// What a device's addresses ("ADDRESS/PREFIX") are waited for to be.
using AddressesCheck = std::function<bool(const std::vector<std::string> &)>;
// One address, a /24 lease whose text starts with subnet ("10.9.1.").
inline AddressesCheck LeaseIn(const std::string &subnet) {
    return [subnet](const std::vector<std::string> &seen) {
        return seen.size() == 1 && seen[0].starts_with(subnet) && seen[0].ends_with("/24");
    };
}
// Exactly the addresses wanted, in that order.
inline AddressesCheck Exactly(std::vector<std::string> wanted) {
    return [wanted](const std::vector<std::string> &seen) { return seen == wanted; };
}

// A daemon held stopped (SIGSTOP) while the object lives: its sockets stay
// open and nothing answers on them, as with a hung daemon. It goes on
// (SIGCONT) at the end, so that it can be stopped by the namespace.
class HeldStopped {
public:
    explicit HeldStopped(pid_t pid) : pid_(pid > 0 && ::kill(pid, SIGSTOP) == 0 ? pid : -1) {}
    ~HeldStopped() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
    }
    HeldStopped(const HeldStopped &) = delete;
    HeldStopped &operator=(const HeldStopped &) = delete;
    bool held() const { return pid_ > 0; }

private:
    pid_t pid_;
};

class NetworkNamespace {
public:
    // unitFolder: the root's run/systemd/network (made when missing); logFolder
    // gets the bus's and networkd's output. Check skipReason() before use.
    NetworkNamespace(const std::filesystem::path &unitFolder, const std::filesystem::path &logFolder)
        : logFolder_(logFolder) {
        skipReason_ = enter(unitFolder);
    }
    ~NetworkNamespace() {
        stopNetworkManager();
        stopNetworkd();
        stopChild(busPid_);
        endGuard();
        for (const std::string &name : veths_) RunCaptured({kIp, "link", "del", name});
        if (savedMount_ >= 0) {
            ::setns(savedMount_, CLONE_NEWNS);
            ::close(savedMount_);
        }
        if (savedNet_ >= 0) {
            ::setns(savedNet_, CLONE_NEWNET);
            ::close(savedNet_);
        }
    }
    NetworkNamespace(const NetworkNamespace &) = delete;
    NetworkNamespace &operator=(const NetworkNamespace &) = delete;

    // Why the namespace could not be made (the test skips with it), or empty.
    const std::string &skipReason() const { return skipReason_; }

    // Starts the private system bus; whether its socket appeared.
    bool startBus() {
        if (!skipReason_.empty()) return false; // never outside a namespace of our own
        if (busPid_ > 0) return true;
        busPid_ = spawn({kDbusDaemon, "--system", "--nofork", "--nopidfile", "--nosyslog"}, "dbus.log");
        return busPid_ > 0 && WaitUntil([] { return std::filesystem::exists("/run/dbus/system_bus_socket"); },
                                        std::chrono::seconds(10));
    }
    // Starts networkd (and the bus, when not started); whether it came up.
    // With debug, it logs what its DHCP server receives (a client's RELEASE).
    bool startNetworkd(bool debug = false) {
        if (!skipReason_.empty()) return false;
        if (!startBus()) return false;
        if (networkdPid_ > 0) return true;
        networkdPid_ = spawn({kNetworkd}, "networkd.log", debug ? "SYSTEMD_LOG_LEVEL=debug" : nullptr);
        return networkdPid_ > 0 && WaitUntil([] { return std::filesystem::exists("/run/systemd/netif/state"); },
                                             std::chrono::seconds(10));
    }
    void stopNetworkd() { stopChild(networkdPid_); }

    // Starts NetworkManager (and the bus, when not started) reading the
    // root's run/NetworkManager (runFolder, made when missing), unmanaged
    // listing the devices it must leave alone (the far ends); whether it
    // came up (owns its name on the bus). The private folders stay across a
    // restart, as a machine's do.
    bool startNetworkManager(const std::filesystem::path &runFolder, const std::vector<std::string> &unmanaged) {
        if (!skipReason_.empty() || !startBus()) return false;
        if (networkManagerPid_ > 0) return true;
        if (::access(kNetworkManager, X_OK) != 0) return false;
        if (!networkManagerMounted_) {
            std::error_code ignored;
            const std::filesystem::path etc = logFolder_ / "NetworkManager-etc", lib = logFolder_ / "NetworkManager-lib";
            const std::filesystem::path resolv = logFolder_ / "resolv.conf";
            for (const auto &folder : {etc, lib, runFolder}) std::filesystem::create_directories(folder, ignored);
            WriteFile(resolv, "");
            std::filesystem::create_directories("/run/NetworkManager", ignored);
            std::string devices;
            for (const std::string &device : unmanaged) devices += (devices.empty() ? "" : ";") + ("interface-name:" + device);
            WriteFile(etc / "NetworkManager.conf",
                      "[main]\nplugins=keyfile\ndns=none\nrc-manager=unmanaged\nhostname-mode=none\nauth-polkit=false\n"
                      "no-auto-default=*\n\n[keyfile]\nunmanaged-devices=" +
                          devices + "\n");
            const std::pair<std::filesystem::path, const char *> binds[] = {{etc, "/etc/NetworkManager"},
                                                                            {lib, "/var/lib/NetworkManager"},
                                                                            {resolv, "/etc/resolv.conf"},
                                                                            {runFolder, "/run/NetworkManager"}};
            for (const auto &[source, target] : binds)
                if (::mount(source.c_str(), target, nullptr, MS_BIND, nullptr) != 0) return false;
            networkManagerMounted_ = true;
        }
        networkManagerPid_ = spawn({kNetworkManager, "--debug"}, "NetworkManager.log");
        return networkManagerPid_ > 0 && WaitUntil([] { return NameOwned("org.freedesktop.NetworkManager"); },
                                                   std::chrono::seconds(30), std::chrono::milliseconds(50));
    }
    void stopNetworkManager() { stopChild(networkManagerPid_); }
    pid_t networkManagerPid() const { return networkManagerPid_; }
    // Whether name has an owner on the private bus.
    static bool NameOwned(const std::string &name) {
        return RunCaptured({"/usr/bin/busctl", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameHasOwner", "s", name})
            .out.starts_with("b true");
    }
    // What nmcli -t prints for args (NetworkManager's own view), or "".
    std::string nmcli(std::vector<std::string> args) const {
        args.insert(args.begin(), {"/usr/bin/nmcli", "-t"});
        return RunCaptured(args, errorLog()).out;
    }
    pid_t networkdPid() const { return networkdPid_; }
    pid_t busPid() const { return busPid_; }

    // A veth pair: name here, peer its far end; both are removed at the end.
    bool addVethPair(const std::string &name, const std::string &peer) {
        if (!skipReason_.empty()) return false;
        if (RunCaptured({kIp, "link", "add", name, "type", "veth", "peer", "name", peer}, errorLog()).status != 0)
            return false;
        veths_.push_back(name);
        return true;
    }
    // Serves DHCP on peer from networkd's own server: address serverAddress
    // (with its prefix, e.g. "10.9.1.1/24"), the pool from .100, the server
    // as router and dns as DNS server. Written before networkd starts, or
    // followed by reloadUnits().
    void serveDhcp(const std::string &peer, const std::string &serverAddress, const std::string &dns) {
        if (!skipReason_.empty()) return; // /etc/systemd/network is the namespace's own tmpfs only
        WriteFile(std::filesystem::path("/etc/systemd/network") / ("50-test-server-" + peer + ".network"),
                  "[Match]\nName=" + peer + "\n\n[Network]\nAddress=" + serverAddress +
                      "\nDHCPServer=yes\nIPv6AcceptRA=no\n\n[DHCPServer]\nPoolOffset=100\nPoolSize=50\n"
                      "EmitRouter=yes\nEmitDNS=yes\nDNS=" +
                      dns + "\n");
    }

    // What `ip -j ARGS` prints, parsed; an empty array when it fails.
    nlohmann::json ipJson(std::vector<std::string> args) const {
        args.insert(args.begin(), {kIp, "-j"});
        ProgramRun run = RunCaptured(args);
        nlohmann::json parsed = nlohmann::json::parse(run.out, nullptr, false);
        return run.status == 0 && parsed.is_array() ? parsed : nlohmann::json::array();
    }
    // The global IPv4 and IPv6 addresses on a device, "ADDRESS/PREFIX".
    std::vector<std::string> addresses(const std::string &device) const {
        std::vector<std::string> found;
        for (const auto &link : ipJson({"addr", "show", "dev", device}))
            for (const auto &info : link.value("addr_info", nlohmann::json::array()))
                if (info.value("scope", "") == "global")
                    found.push_back(info.value("local", "") + "/" + std::to_string(info.value("prefixlen", 0)));
        return found;
    }
    // Default IPv4 routes: device -> metric.
    std::vector<std::pair<std::string, int>> defaultRoutes() const {
        std::vector<std::pair<std::string, int>> routes;
        for (const auto &route : ipJson({"-4", "route", "show", "default"}))
            routes.emplace_back(route.value("dev", ""), route.value("metric", 0));
        return routes;
    }
    // Waits until a device's addresses (as addresses() gives them) satisfy
    // done, or the time is up; the addresses last seen.
    std::vector<std::string> waitForAddresses(const std::string &device, const AddressesCheck &done,
                                              std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        std::vector<std::string> seen;
        WaitUntil([&] {
            seen = addresses(device);
            return done(seen);
        },
                  limit);
        return seen;
    }
    // Waits until the default IPv4 routes are wanted (device, metric; sorted), or the time is up; those last seen.
    std::vector<std::pair<std::string, int>> waitForDefaultRoutes(const std::vector<std::pair<std::string, int>> &wanted,
                                                                  std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        std::vector<std::pair<std::string, int>> seen;
        WaitUntil([&] {
            seen = defaultRoutes();
            std::sort(seen.begin(), seen.end());
            return seen == wanted;
        },
                  limit);
        return seen;
    }
    // networkd's own description of a link (its Describe call over the bus).
    nlohmann::json describeLink(const std::string &device) const {
        ProgramRun run = RunCaptured({"/usr/bin/busctl", "--json=short", "call", "org.freedesktop.network1",
                                      "/org/freedesktop/network1", "org.freedesktop.network1.Manager", "Describe"});
        nlohmann::json reply = nlohmann::json::parse(run.out, nullptr, false);
        if (reply.is_discarded() || !reply.contains("data") || !reply["data"].is_array() || reply["data"].empty())
            return {};
        nlohmann::json described = nlohmann::json::parse(reply["data"][0].get<std::string>(), nullptr, false);
        for (const auto &link : described.value("Interfaces", nlohmann::json::array()))
            if (link.value("Name", "") == device) return link;
        return {};
    }
    // Asks networkd to read its units again (after serveDhcp on a running one).
    bool reloadUnits() const {
        return RunCaptured({"/usr/bin/busctl", "call", "org.freedesktop.network1", "/org/freedesktop/network1",
                            "org.freedesktop.network1.Manager", "Reload"})
                   .status == 0;
    }
    std::string log(const std::string &name) const { return ReadFile(logFolder_ / name); }

private:
    std::string errorLog() const { return (logFolder_ / "commands.log").string(); }

    // A process that outlives a test killed in mid-run (a crash, an abort)
    // and then stops what the test started: the daemons change their user
    // and so drop a parent-death signal. It is told each pid, and "done" at
    // a normal end.
    void startGuard() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[1]);
            std::string got;
            char buffer[64];
            for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) break;
                got.append(buffer, size_t(n));
            }
            if (got.find("done") == std::string::npos) {
                for (size_t at = 0; at < got.size();) {
                    size_t end = got.find('\n', at);
                    if (end == std::string::npos) break;
                    if (pid_t started = std::atoi(got.substr(at, end - at).c_str()); started > 0) ::kill(started, SIGKILL);
                    at = end + 1;
                }
            }
            ::_exit(0);
        }
        ::close(fds[0]);
        if (pid < 0) {
            ::close(fds[1]);
            return;
        }
        guardPid_ = pid;
        guardFd_ = fds[1];
    }
    void tellGuard(const std::string &line) const {
        if (guardFd_ < 0) return;
        const ssize_t written = ::write(guardFd_, line.data(), line.size());
        (void) written; // a guard gone changes nothing for the test
    }
    void endGuard() {
        if (guardPid_ <= 0) return;
        tellGuard("done\n");
        ::close(guardFd_);
        ::waitpid(guardPid_, nullptr, 0);
        guardPid_ = -1;
    }

    std::string enter(const std::filesystem::path &unitFolder) {
        if (::geteuid() != 0) return "needs root to make a private network namespace";
        for (const char *program : {kNetworkd, kDbusDaemon, kIp})
            if (::access(program, X_OK) != 0) return std::string("needs ") + program;
        std::error_code ignored;
        std::filesystem::create_directories(unitFolder, ignored);
        std::filesystem::create_directories(logFolder_, ignored);
        savedNet_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        savedMount_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (savedNet_ < 0 || savedMount_ < 0) return std::string("cannot open this process's namespaces: ") + std::strerror(errno);
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
            const int error = errno;
            ::close(savedNet_);
            ::close(savedMount_);
            savedNet_ = savedMount_ = -1;
            return std::string("cannot unshare the network and mount namespaces: ") + std::strerror(error);
        }
        // From here on every mount stays in this namespace.
        struct Mount {
            const char *source, *target, *type;
            unsigned long flags;
        };
        const std::string units = unitFolder.string();
        const Mount mounts[] = {
            {nullptr, "/", nullptr, MS_REC | MS_PRIVATE},
            {"sysfs", "/sys", "sysfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC},
            {"tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV},
            {"tmpfs", "/etc/systemd/network", "tmpfs", MS_NOSUID | MS_NODEV},
        };
        for (const Mount &m : mounts) {
            if (::mount(m.source, m.target, m.type, m.flags, nullptr) != 0)
                return std::string("cannot mount ") + m.target + " in the namespace: " + std::strerror(errno);
        }
        std::filesystem::create_directories("/run/systemd/network", ignored);
        std::filesystem::create_directories("/run/dbus", ignored);
        WriteFile("/run/systemd/container", "netprefs-test\n");
        if (::mount(units.c_str(), "/run/systemd/network", nullptr, MS_BIND, nullptr) != 0)
            return std::string("cannot bind the unit folder: ") + std::strerror(errno);
        if (RunCaptured({kIp, "link", "set", "lo", "up"}).status != 0) return "cannot bring up the namespace's loopback";
        startGuard();
        return {};
    }

    pid_t spawn(const std::vector<std::string> &argv, const std::string &logName, const char *setting = nullptr) const {
        const std::string logPath = (logFolder_ / logName).string();
        pid_t pid = ::fork();
        if (pid == 0) {
            int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            int null = ::open("/dev/null", O_RDONLY);
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            if (null >= 0) ::dup2(null, 0);
            if (setting) ::putenv(const_cast<char *>(setting));
            std::vector<char *> args;
            for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        if (pid > 0) tellGuard(std::to_string(pid) + "\n");
        return pid;
    }

    static void stopChild(pid_t &pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int raw;
        bool ended = WaitUntil([&] { return ::waitpid(pid, &raw, WNOHANG) == pid; }, std::chrono::seconds(10));
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
        }
        pid = -1;
    }

    std::filesystem::path logFolder_;
    std::string skipReason_;
    int savedNet_ = -1;
    int savedMount_ = -1;
    pid_t guardPid_ = -1;
    int guardFd_ = -1;
    pid_t busPid_ = -1;
    pid_t networkdPid_ = -1;
    pid_t networkManagerPid_ = -1;
    bool networkManagerMounted_ = false;
    std::vector<std::string> veths_;
};

} // namespace netprefs::test

#endif
