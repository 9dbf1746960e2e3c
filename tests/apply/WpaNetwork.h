// The real wpa_supplicant in a private network of the test's own: a veth
// device v1 it runs on (its wired driver needs no radio), the root's files,
// and the location models apply is handed, built directly.
#ifndef NETPREFS_TESTS_APPLY_WPANETWORK_H
#define NETPREFS_TESTS_APPLY_WPANETWORK_H

#include "CFText.h"
#include "NetworkNamespace.h"
#include "PlistText.h"
#include "TempRoot.h"
#include "Unprivileged.h"

#include <CoreFoundation/CFRefPrivate.h>
#include <SystemConfiguration/Engines/Networkd/SCNetworkdInternal.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace netprefs::test {

namespace fs = std::filesystem;

// Kept as a std::string because access needs its c_str() and argument lists are made of strings.
inline const std::string kWpaSupplicant{layout::kWpaSupplicantProgram};

inline bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

inline std::string HexOf(const std::string &bytes) {
    // Indexed by half a byte, 0 to 15. The loop reads unsigned chars, since a signed byte above
    // 127 would shift to a negative index. Byte 0xC3 gives 12 and 3, so "c3".
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) hex.append(1, digits[c >> 4]).append(1, digits[c & 15]);
    return hex;
}

// A process of the test's own, ended with it.
class Child {
public:
    // The parent returns at once with the pid; it does not learn here whether the program could be
    // started. That shows later as exit status 127.
    Child(const std::vector<std::string> &argv, const fs::path &log) {
        pid_ = ::fork();
        if (pid_ == 0) {
            // Opened for appending, so several processes, or one started again, can share a log.
            // If it cannot be opened the child keeps the test's own output.
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (out >= 0) ::dup2(out, 1), ::dup2(out, 2);
            // execv wants an array of pointers ended by a null. They point into argv's strings,
            // which stay alive in the child's copy of memory. The first is also the path to run,
            // and PATH is not searched.
            std::vector<char *> args;
            for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Child() { stop(); }
    // A copy would hold the same pid, and its destructor would stop a process the other object
    // still uses.
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    pid_t pid() const { return pid_; }
    // More than a query: the call that finds the process ended also reaps it and stores its
    // status.
    bool running() {
        if (pid_ <= 0) return false;
        int raw = 0;
        // With WNOHANG waitpid returns 0 while the child still runs; only its own pid means that
        // it has ended.
        if (::waitpid(pid_, &raw, WNOHANG) != pid_) return true;
        // Death by a signal is told as a shell does, 128 plus the number, so SIGTERM (15) gives
        // 143 and cannot be taken for the -1 of a timeout.
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        // Once reaped, the pid may be given to another process, so it is forgotten here and never
        // signalled again.
        pid_ = -1;
        return false;
    }
    // Waits for it to end by itself; its exit status, or -1 after the limit.
    int waitForEnd(std::chrono::seconds limit) {
        WaitUntil([&] { return !running(); }, limit);
        return running() ? -1 : status_;
    }
    void stop() {
        // Makes a second stop harmless, such as the destructor's after an explicit one.
        if (!running()) return;
        ::kill(pid_, SIGTERM);
        // A polite end gets five seconds and is reaped by waitForEnd. Only after that comes
        // SIGKILL, whose waitpid may block because the signal cannot be ignored.
        if (waitForEnd(std::chrono::seconds(5)) < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    // Also -1 when fork fails, which running takes as nothing to wait for.
    pid_t pid_ = -1;
    int status_ = -1;
};

class WpaSupplicant : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(kWpaSupplicant.c_str(), X_OK) != 0) GTEST_SKIP() << "needs " << kWpaSupplicant << " (wpasupplicant)";
        net_ = std::make_unique<NetworkNamespace>(root_ / layout::kNetworkdUnitFolder, root_ / "logs");
        if (!net_->skipReason().empty()) GTEST_SKIP() << net_->skipReason();
        // Each device gets a far end with an s added, v1s and v2s.
        for (const std::string device : {"v1", "v2"}) {
            ASSERT_TRUE(net_->addVethPair(device, device + "s"));
            ASSERT_EQ(RunCaptured({kIp, "link", "set", device, "up"}).status, 0);
        }
    }
    void TearDown() override {
        // TearDown runs after a skip too: net_ is null if wpa_supplicant was missing, and has a
        // skip reason if no namespace could be made.
        if (net_ && net_->skipReason().empty()) {
            // Comes while the namespace still exists and before the log is read, so the log covers
            // the withdrawal as well.
            sc::wpa::withdrawNetworks(root_.path().string(), true);
            if (HasFailure()) std::cerr << "wpa_supplicant's output:\n"
                                        << ReadFile(root_ / "logs/wpa.log");
        }
    }

    std::string root() const { return root_.path().string(); }
    std::string path(std::string_view relative) const { return (root_ / relative).string(); }
    // Our folder as apply makes it, for a file run by hand.
    void makeOurFolder() {
        fs::create_directories(root_ / layout::kWpaFolder);
        fs::permissions(root_ / layout::kWpaFolder, fs::perms::owner_all);
    }
    std::optional<std::string> ask(const std::string &device, const std::string &command) {
        return sc::wpa::controlRequest(path(layout::wpaControlSocket(device)), command);
    }
    // Waits for the device's wpa_supplicant to answer on its control socket.
    bool answers(const std::string &device) {
        return WaitUntil([&] { return ask(device, "PING") == "PONG\n"; }, std::chrono::seconds(10));
    }

    // One Wi-Fi service, W, on device.
    static sc::LocationModel WifiLocation(const sc::WifiSettings &wifi, const std::string &device = "v1") {
        sc::LocationModel location;
        location.name = "Office";
        sc::ServiceModel service;
        service.id = "W";
        service.name = "Wi-Fi";
        service.device = device;
        service.wifi = wifi;
        location.services.push_back(service);
        return location;
    }
    sc::EngineApplied applyLocation(const sc::LocationModel &location) {
        // The flags need one entry for each service, hence the sizing by the model; all are false.
        return sc::networkdEngine().apply(root(), location, std::vector<bool>(location.services.size(), false), true);
    }

    // Declared before net_, so it is destroyed after it: the folders and logs outlast the
    // namespace that uses them.
    TempRoot root_;
    std::unique_ptr<NetworkNamespace> net_;
};

inline const sc::WifiSettings kWPA3{"Lab", sc::WifiSecurity::WPA3Personal, false, "correct horse battery"};

} // namespace netprefs::test

#endif
