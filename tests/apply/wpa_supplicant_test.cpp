// The real wpa_supplicant on a veth device, each test in a private network
// of its own: it takes every configuration we render (its wired driver
// needs no radio) and refuses a bad one at once, and the one netprefs runs
// for a Wi-Fi service comes and goes with the service, never signals a
// process it did not start, and keeps the passphrase from other users.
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

using namespace netprefs;
using namespace netprefs::test;
using namespace netprefs::sc;

namespace {

namespace fs = std::filesystem;

// Runs the real wpa_supplicant inside a private network namespace, first by hand and then through
// the engine's apply and withdraw. Tests that start it by hand own it as a Child, which ends it
// when the scope is left. Tests that apply a location get a process that is no Child of theirs, so
// they follow it through its record, and the fixture's TearDown withdraws whatever is still there.
// Questions to either kind go over the control socket of the device, after a wait until it answers
// a PING.
const std::string kProgram{layout::kWpaSupplicantProgram};

// Works on strings with NUL bytes inside as well, which matters for a process's cmdline, where
// NULs part the arguments.
bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Two lowercase digits for each byte, so "Lab" becomes 4c6162. The loop variable is unsigned
// because a plain char of 0xff could be negative and would index before the table.
std::string HexOf(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) hex.append(1, digits[c >> 4]).append(1, digits[c & 15]);
    return hex;
}

// A process of the test's own, ended with it.
class Child {
public:
    // Forks and runs argv with both outputs going to log. There is no PATH search, so argv[0] has
    // to be a full path. When the program can't be run the child leaves with 127, through _exit,
    // so that it neither unwinds into the test nor flushes buffers copied from the parent.
    Child(const std::vector<std::string> &argv, const fs::path &log) {
        pid_ = ::fork();
        if (pid_ == 0) {
            // Opened for appending, so the runs of several cases collect in one log instead of
            // overwriting each other.
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (out >= 0) ::dup2(out, 1), ::dup2(out, 2);
            std::vector<char *> args;
            for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
            // execv finds the end of the argument list by this null pointer.
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Child() { stop(); }
    // Two copies would both stop and reap the same pid.
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    pid_t pid() const { return pid_; }
    // Asks without blocking and reaps the process once it has ended. The call that sees the end
    // stores the status and sets pid_ to -1, so no later call waits for or signals a number the
    // system may have given away. An exit keeps its code; a death by signal becomes 128 plus its
    // number, so SIGTERM, 15, gives 143.
    bool running() {
        if (pid_ <= 0) return false;
        int raw = 0;
        if (::waitpid(pid_, &raw, WNOHANG) != pid_) return true;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        pid_ = -1;
        return false;
    }
    // Waits for it to end by itself; its exit status, or -1 after the limit.
    int waitForEnd(std::chrono::seconds limit) {
        // The result of the wait is not needed: the running() below tells a process that ended
        // from one that outlasted the limit.
        WaitUntil([&] { return !running(); }, limit);
        return running() ? -1 : status_;
    }
    // Asks with SIGTERM, allows five seconds, then kills and reaps. The early return also protects
    // the kill below: with pid_ at -1 it would signal every process the test may signal.
    void stop() {
        if (!running()) return;
        ::kill(pid_, SIGTERM);
        if (waitForEnd(std::chrono::seconds(5)) < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

class WpaSupplicant : public ::testing::Test {
protected:
    // Skips when the program or the namespace can't be had, so net_ may be null or unusable by the
    // time TearDown runs. Otherwise it leaves v1, one end of a veth pair, up for the daemon to run
    // on.
    void SetUp() override {
        if (::access(kProgram.c_str(), X_OK) != 0) GTEST_SKIP() << "needs " << kProgram << " (wpasupplicant)";
        net_ = std::make_unique<NetworkNamespace>(root_ / layout::kNetworkdUnitFolder, root_ / "logs");
        if (!net_->skipReason().empty()) GTEST_SKIP() << net_->skipReason();
        ASSERT_TRUE(net_->addVethPair("v1", "v1s"));
        ASSERT_EQ(RunCaptured({kIp, "link", "set", "v1", "up"}).status, 0);
    }
    // Runs after a skip too, hence the test of net_ before its reason is asked for. Withdrawing
    // here also stops a daemon whose test left early on a failed ASSERT.
    void TearDown() override {
        if (net_ && net_->skipReason().empty()) {
            wpa::withdrawNetworks(root_.path().string(), true);
            if (HasFailure()) std::cerr << "wpa_supplicant's output:\n"
                                        << ReadFile(root_ / "logs/wpa.log");
        }
    }

    std::string root() const { return root_.path().string(); }
    std::string path(std::string_view relative) const { return (root_ / relative).string(); }
    // Our folder as apply makes it, for a file run by hand.
    void makeOurFolder() {
        // Nothing happens when the folder exists already, and the mode is then set to 0700 in
        // either case, whatever the umask.
        fs::create_directories(root_ / layout::kWpaFolder);
        fs::permissions(root_ / layout::kWpaFolder, fs::perms::owner_all);
    }
    std::optional<std::string> ask(const std::string &device, const std::string &command) {
        return wpa::controlRequest(path(layout::wpaControlSocket(device)), command);
    }
    // Waits for the device's wpa_supplicant to answer on its control socket.
    bool answers(const std::string &device) {
        // While there is no reply, ask() gives no value, which compares unequal to the expected
        // text, so the wait simply goes on. PONG comes with a newline, unlike the GET_NETWORK
        // replies compared below.
        return WaitUntil([&] { return ask(device, "PING") == "PONG\n"; }, std::chrono::seconds(10));
    }

    // One location with a single service on v1. The ids and names stay fixed, so two locations
    // made here differ in nothing but their Wi-Fi settings.
    static LocationModel WifiLocation(const WifiSettings &wifi) {
        LocationModel location;
        location.name = "Office";
        ServiceModel service;
        service.id = "W";
        service.name = "Wi-Fi";
        service.device = "v1";
        service.wifi = wifi;
        location.services.push_back(service);
        return location;
    }
    // Passes one false for each service, so the list's length follows the location: one entry for
    // WifiLocation, none for an empty LocationModel.
    EngineApplied applyLocation(const LocationModel &location) {
        return networkdEngine().apply(root(), location, std::vector<bool>(location.services.size(), false), true);
    }

    // Declared before net_, which is built from its paths and is destroyed first.
    TempRoot root_;
    std::unique_ptr<NetworkNamespace> net_;
};

const WifiSettings kWPA3{"Lab", WifiSecurity::WPA3Personal, false, "correct horse battery"};

// Renders each case, starts the program on the file and reads back what its parser understood.
// Comparing the parsed values, not the text of the file, is what shows that quotes, newlines or
// braces in an SSID or a passphrase did not end a string or open a second network block.
TEST_F(WpaSupplicant, TakesEveryConfigurationWeRenderAndAnswersOnItsControlSocket) {
    struct {
        const char *description;
        WifiSettings wifi;
        const char *keyManagement;
    } cases[] = {
        {"open", {"Cafe", WifiSecurity::Open, false, ""}, "NONE"},
        {"WPA2 personal", {"Home", WifiSecurity::WPAPersonal, false, "a passphrase"}, "WPA-PSK"},
        {"WPA3 personal", kWPA3, "SAE"},
        {"hidden", {"Dark", WifiSecurity::Open, true, ""}, "NONE"},
        {"an SSID of non-text bytes", {std::string("\0\xff\n}", 4), WifiSecurity::Open, false, ""}, "NONE"},
        {"an SSID and a passphrase made to break out",
         {"x\"\nnetwork={", WifiSecurity::WPAPersonal, false, "a\"#b\\c}network={"},
         "WPA-PSK"},
        {"a WPA3 password made to break out", {"y", WifiSecurity::WPA3Personal, false, "\"#\"}\\\" x"}, "SAE"},
    };
    // No apply runs in this test, so the folder that holds the configuration has to be made by
    // hand.
    makeOurFolder();
    const std::string file = path(layout::wpaConfigurationFile("v1"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        // The device and the settings go in; no value back means there is nothing to write, which
        // ends the test here.
        std::optional<std::string> text = wpa::renderConfiguration(root(), {"v1", c.wifi});
        ASSERT_TRUE(text);
        WriteFile(file, *text);
        // Started without the option to go into the background, so the pid Child holds stays that
        // of the daemon itself.
        Child supplicant({kProgram, "-D", "wired", "-i", "v1", "-c", file}, root_ / "logs/wpa.log");
        ASSERT_TRUE(answers("v1"));
        // An answer alone could come from another process on the same socket; this ties it to the
        // one just started.
        EXPECT_TRUE(supplicant.running());
        std::optional<std::string> status = ask("v1", "STATUS");
        ASSERT_TRUE(status);
        EXPECT_TRUE(wpa::statusFields(*status).count("wpa_state")) << *status;
        // what its parser made of the file: one network, our SSID, our key management
        std::optional<std::string> networks = ask("v1", "LIST_NETWORKS");
        ASSERT_TRUE(networks);
        // Each row ends with a newline, so an SSID that managed to open another network block
        // would make it three.
        EXPECT_EQ(std::count(networks->begin(), networks->end(), '\n'), 2) << *networks; // the header and one
        bool printable = true;
        // Bytes from 32 to 126 count as printable. A quote does, a newline (10) does not, so the
        // SSID made to break out is expected in hex, from 78220a onwards for its x, quote and
        // newline.
        for (unsigned char byte : c.wifi.ssid) printable = printable && byte >= 32 && byte < 127;
        // The daemon gives a printable SSID back in quotes and others as bare hex digits; the four
        // non-text bytes come back as 00ff0a7d.
        EXPECT_EQ(ask("v1", "GET_NETWORK 0 ssid"), printable ? "\"" + c.wifi.ssid + "\"" : HexOf(c.wifi.ssid));
        EXPECT_EQ(ask("v1", "GET_NETWORK 0 key_mgmt"), c.keyManagement);
        EXPECT_EQ(ask("v1", "GET_NETWORK 0 scan_ssid"), c.wifi.hidden ? "1" : "0");
        // Ended before the next round, which uses the same device, file and socket; otherwise the
        // old process could answer for the new configuration.
        supplicant.stop();
    }
}

TEST_F(WpaSupplicant, RefusesABadFileAtOnceNamingItsLine) {
    makeOurFolder();
    const std::string file = path(layout::wpaConfigurationFile("v1"));
    // The faulty value is on the fifth line: ctrl_interface, network, ssid and key_mgmt come
    // first. Unquoted, a psk has to be 64 hex digits, and "short" is not.
    WriteFile(file, "ctrl_interface=" + path(layout::kWpaControlFolder) +
                        "\nnetwork={\n\tssid=4c6162\n\tkey_mgmt=WPA-PSK\n\tpsk=short\n}\n");
    Child supplicant({kProgram, "-D", "wired", "-i", "v1", "-c", file}, root_ / "logs/bad.log");
    // 255 is the daemon's own failure. A program that could not be run would give 127, and one
    // still running after five seconds -1.
    EXPECT_EQ(supplicant.waitForEnd(std::chrono::seconds(5)), 255);
    EXPECT_TRUE(Contains(ReadFile(root_ / "logs/bad.log"), "Line 5:")) << ReadFile(root_ / "logs/bad.log");
}

TEST_F(WpaSupplicant, ApplyRunsItForTheDeviceAndALocationWithoutTheServiceStopsIt) {
    EngineApplied applied = applyLocation(WifiLocation(kWPA3));
    ASSERT_FALSE(applied.failure) << applied.failure.message;
    // This copy outlives the file, so the first process can still be checked after it has been
    // replaced.
    std::optional<wpa::ProcessRecord> record = wpa::readProcessRecord(root(), "v1");
    ASSERT_TRUE(record);
    EXPECT_TRUE(wpa::isOurDaemon(*record));
    EXPECT_EQ(std::atoi(ReadFile(root_ / layout::wpaPidFile("v1")).c_str()), record->pid);
    const std::string cmdline = ReadFile(layout::processFile(record->pid, "cmdline"));
    EXPECT_TRUE(Contains(cmdline, path(layout::wpaConfigurationFile("v1")))) << cmdline;
    EXPECT_EQ(fs::status(root_ / layout::kWpaFolder).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(root_ / layout::wpaConfigurationFile("v1")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(answers("v1"));
    EXPECT_EQ(ask("v1", "GET_NETWORK 0 key_mgmt"), "SAE");

    // its state comes into State:
    CFRef<SCDynamicStoreRef> store(SCDynamicStoreCreate(nullptr, CFSTR("tests"), nullptr, nullptr));
    // Fills the AirPort key that is copied next; the apply alone does not put it into this store.
    SCDynamicStoreUpdateNetworkState(store.get()); // networkd does not run: its own keys are gone
    CFRef<CFPropertyListRef> airport(SCDynamicStoreCopyValue(store.get(), CFSTR("State:/Network/Interface/v1/AirPort")));
    ASSERT_TRUE(airport);
    std::optional<std::string> status = ask("v1", "STATUS");
    ASSERT_TRUE(status);
    EXPECT_EQ(Text(CFDictionaryGetValue(static_cast<CFDictionaryRef>(airport.get()), CFSTR("State"))),
              wpa::statusFields(*status).at("wpa_state"));

    // an unchanged apply leaves it running; a changed network restarts it
    ASSERT_FALSE(applyLocation(WifiLocation(kWPA3)).failure);
    // An equal pid shows that the process was left alone, which a restart with the same
    // configuration would not.
    EXPECT_EQ(wpa::readProcessRecord(root(), "v1")->pid, record->pid);
    WifiSettings other = kWPA3;
    other.ssid = "Other";
    ASSERT_FALSE(applyLocation(WifiLocation(other)).failure);
    std::optional<wpa::ProcessRecord> restarted = wpa::readProcessRecord(root(), "v1");
    ASSERT_TRUE(restarted);
    EXPECT_NE(restarted->pid, record->pid);
    // The old record must no longer match a process, so the first daemon is gone and not merely
    // forgotten.
    EXPECT_FALSE(wpa::isOurDaemon(*record));
    ASSERT_TRUE(answers("v1"));
    EXPECT_EQ(ask("v1", "GET_NETWORK 0 ssid"), "\"Other\"");

    // a location without the service: stopped, its files gone, its key too
    ASSERT_FALSE(applyLocation(LocationModel{}).failure);
    EXPECT_FALSE(wpa::isOurDaemon(*restarted));
    for (const std::string &file : {layout::wpaConfigurationFile("v1"), layout::wpaPidFile("v1"), layout::wpaProcessFile("v1")})
        EXPECT_FALSE(root_.exists(file)) << file;
    // The key disappears with a refresh, so the store is updated again before its absence is
    // checked.
    SCDynamicStoreUpdateNetworkState(store.get());
    EXPECT_EQ(CFRef<CFPropertyListRef>(SCDynamicStoreCopyValue(store.get(), CFSTR("State:/Network/Interface/v1/AirPort"))).get(),
              nullptr);
}

TEST_F(WpaSupplicant, WithdrawStopsItAndRemovesOurFiles) {
    ASSERT_FALSE(applyLocation(WifiLocation(kWPA3)).failure);
    std::optional<wpa::ProcessRecord> record = wpa::readProcessRecord(root(), "v1");
    ASSERT_TRUE(record && wpa::isOurDaemon(*record));
    networkdEngine().withdraw(root(), true);
    EXPECT_FALSE(wpa::isOurDaemon(*record));
    EXPECT_FALSE(root_.exists(layout::kWpaFolder));
}

// Plants files that name a sleep owned by the test, then applies and withdraws around it. Four
// cases, with and without the service, make eight rounds, all of which have to fit into the 60
// seconds the sleep lasts.
TEST_F(WpaSupplicant, AStaleRecordNamingAnotherProcessIsNeverSignalled) {
    Child other({"/bin/sleep", "60"}, root_ / "logs/sleep.log");
    ASSERT_TRUE(WaitUntil([&] { return wpa::startTimeOf(other.pid()).has_value(); }));
    // Both are taken from the live process, so a planted record can be right in every field but
    // the one its case spoils.
    const std::string pid = std::to_string(other.pid()), started = *wpa::startTimeOf(other.pid());
    const std::string boot = ReadFile(std::string(layout::kBootIDFile)).substr(0, 36);
    struct {
        const char *description;
        std::string record; // empty: a pid file alone
    } cases[] = {
        {"the pid was reused: another start time", pid + " 1 " + boot},
        {"a record of another boot", pid + " " + started + " 00000000-0000-0000-0000-000000000000"},
        {"the very process, but it is no wpa_supplicant", pid + " " + started + " " + boot},
        {"a pid file and no record", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        for (const bool withService : {false, true}) {
            makeOurFolder();
            root_.write(layout::wpaPidFile("v1"), pid + "\n");
            if (!c.record.empty()) root_.write(layout::wpaProcessFile("v1"), c.record + "\n");
            root_.write(layout::wpaConfigurationFile("v1"), "# an earlier one\n");
            EngineApplied applied = applyLocation(withService ? WifiLocation(kWPA3) : LocationModel{});
            ASSERT_FALSE(applied.failure) << applied.failure.message;
            // The test is the parent, so a sleep that had been killed would be reaped here and
            // reported as ended, not mistaken for a live process.
            EXPECT_TRUE(other.running());
            std::optional<wpa::ProcessRecord> record = wpa::readProcessRecord(root(), "v1");
            if (withService) {
                ASSERT_TRUE(record); // one of its own started in its place
                EXPECT_NE(record->pid, other.pid());
                EXPECT_TRUE(wpa::isOurDaemon(*record));
            } else {
                EXPECT_FALSE(record);
                EXPECT_FALSE(root_.exists(layout::wpaPidFile("v1")));
            }
            // Leaves no daemon or record for the next round to stumble on, and is itself one more
            // chance to signal the wrong process.
            wpa::withdrawNetworks(root(), true);
            EXPECT_TRUE(other.running());
        }
    }
}

TEST_F(WpaSupplicant, AnOrdinaryUserFindsThePassphraseInNoFileArgumentOrEnvironment) {
    std::optional<UnprivilegedUser> user = Unprivileged();
    if (!user) GTEST_SKIP() << kNeedsRoot;
    const WifiSettings wpa2{"Home", WifiSecurity::WPAPersonal, false, "only-in-the-file"};
    for (const WifiSettings &wifi : {wpa2, kWPA3}) {
        SCOPED_TRACE(wifi.ssid);
        ASSERT_FALSE(applyLocation(WifiLocation(wifi)).failure);
        std::optional<wpa::ProcessRecord> record = wpa::readProcessRecord(root(), "v1");
        ASSERT_TRUE(record);
        // every form the secret could take
        const std::vector<std::string> secrets = {wifi.passphrase, HexOf(wifi.passphrase),
                                                  wpa::derivedPSK(wifi.ssid, wifi.passphrase)};
        // Proves that the search below looks for the right strings: the derived key for WPA2, the
        // hex form for WPA3.
        ASSERT_TRUE(Contains(root_.read(layout::wpaConfigurationFile("v1")),
                             wifi.security == WifiSecurity::WPAPersonal ? secrets[2] : secrets[1]))
            << "the secret the file must hold for wpa_supplicant";
        // Lets the user into the temporary root, so that the modes of the folders and files inside
        // it are what the search meets.
        OpenFolderToAll(root_.path());
        // what the user can read, file by file, below the root and of the process
        const int found = RunAsUnprivileged(*user, [&] {
            std::vector<std::string> readable = {layout::processFile(record->pid, "cmdline"),
                                                 layout::processFile(record->pid, "environ")};
            std::error_code ignored;
            for (auto it = fs::recursive_directory_iterator(root_.path(), fs::directory_options::skip_permission_denied, ignored);
                 it != fs::recursive_directory_iterator(); it.increment(ignored))
                if (it->is_regular_file(ignored)) readable.push_back(it->path().string());
            int hits = 0;
            for (const std::string &file : readable) {
                std::ifstream in(file, std::ios::binary);
                const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                for (const std::string &secret : secrets) hits += Contains(bytes, secret);
            }
            return hits;
        });
        EXPECT_EQ(found, 0);
        // and root, who reads the process's environment, finds it there neither
        for (const char *name : {"cmdline", "environ"}) {
            const std::string bytes = ReadFile(layout::processFile(record->pid, name));
            // An empty read would pass the search below without having looked at anything.
            EXPECT_FALSE(bytes.empty()) << name;
            for (const std::string &secret : secrets) EXPECT_FALSE(Contains(bytes, secret)) << name;
        }
        EXPECT_EQ(RunAsUnprivileged(*user, [&] { return std::ifstream(path(layout::wpaConfigurationFile("v1"))) ? 0 : 1; }), 1)
            << "the configuration is root's alone";
    }
}

} // namespace
