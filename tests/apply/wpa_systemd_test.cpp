// Where systemd runs the root, wpa_supplicant is its wpa_supplicant@DEVICE
// unit: our drop-in points the unit at our file, and systemd is asked over
// the bus to reload, restart, start and stop. systemd cannot run as this
// test's PID 1, so a stand-in owns its name on the namespace's private bus
// and records each call; the drop-ins are the real files systemd would read.
#include "WpaNetwork.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace netprefs;
using namespace netprefs::test;
using namespace netprefs::sc;

namespace {

// org.freedesktop.systemd1's manager as far as we call it, on the system bus.
class StandInSystemd {
public:
    // Starts the bus thread and waits until it owns the name or has given up, at most ten seconds.
    // A failure sets ended_ without ready_, so the test's check of ready() reports it without
    // sitting out the limit. The bus has to run already, which the fixture's SetUp sees to.
    StandInSystemd() : thread_([this] { run(); }) {
        WaitUntil([this] { return ready_ || ended_; }, std::chrono::seconds(10));
    }
    // The thread looks at stop_ between waits of at most 50 milliseconds, so the join is short. It
    // must come before the members go, as the thread still uses them.
    ~StandInSystemd() {
        stop_ = true;
        thread_.join();
    }
    StandInSystemd(const StandInSystemd &) = delete;
    StandInSystemd &operator=(const StandInSystemd &) = delete;
    bool ready() const { return ready_; }
    // The calls since the last take: "Method unit mode", or "Reload".
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Empties the list as it hands it over, so each take covers just the calls made since the
        // one before.
        return std::exchange(calls_, {});
    }

private:
    // Serves all four methods and tells them apart by the member name of the message. data is the
    // pointer given when the object was registered.
    static int handle(sd_bus_message *message, void *data, sd_bus_error *) {
        auto *self = static_cast<StandInSystemd *>(data);
        std::string call = sd_bus_message_get_member(message);
        if (call == "Reload") {
            self->record(call);
            return sd_bus_reply_method_return(message, "");
        }
        const char *unit = nullptr, *mode = nullptr;
        // Both strings belong to the message and are copied into the record before it goes away.
        // The negative return makes sd-bus answer the caller with an error.
        if (sd_bus_message_read(message, "ss", &unit, &mode) < 0) return -EINVAL;
        self->record(call + " " + unit + " " + mode);
        return sd_bus_reply_method_return(message, "o", "/org/freedesktop/systemd1/job/1");
    }
    void record(std::string call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // The connection is opened, served and closed on this one thread, because an sd_bus object
    // must not be shared between threads without locking.
    void run() {
        // Static because sd-bus keeps a pointer to the table for as long as the object is
        // registered.
        static const sd_bus_vtable kVtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Reload", "", "", handle, 0),
            SD_BUS_METHOD("StartUnit", "ss", "o", handle, 0),
            SD_BUS_METHOD("RestartUnit", "ss", "o", handle, 0),
            SD_BUS_METHOD("StopUnit", "ss", "o", handle, 0),
            SD_BUS_VTABLE_END,
        };
        sd_bus *bus = nullptr;
        // The name is requested last: whoever sees it on the bus finds the object already
        // answering. With no flags the request fails, instead of queueing, when another owner has
        // the name.
        if (sd_bus_open_system(&bus) >= 0 &&
            sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                                     kVtable, this) >= 0 &&
            sd_bus_request_name(bus, "org.freedesktop.systemd1", 0) >= 0) {
            ready_ = true;
            // A result of 0 means nothing was pending, and only then does the loop wait; several
            // queued calls are handled one after another without a pause.
            while (!stop_)
                if (sd_bus_process(bus, nullptr) == 0) sd_bus_wait(bus, 50'000);
        }
        // Sends replies still queued before closing. It accepts null, which is what bus holds when
        // opening failed.
        sd_bus_flush_close_unref(bus);
        ended_ = true;
    }

    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::atomic<bool> ready_{false}, ended_{false}, stop_{false};
    // Has to stay the last member: members are initialised in this order, and the thread starts
    // using the ones above at once.
    std::thread thread_;
};

class WpaSystemd : public ::testing::Test {
protected:
    void SetUp() override {
        net_ = std::make_unique<NetworkNamespace>(root_ / layout::kNetworkdUnitFolder, root_ / "logs");
        if (!net_->skipReason().empty()) GTEST_SKIP() << net_->skipReason();
        ASSERT_TRUE(net_->startBus());
    }
    std::string root() const { return root_.path().string(); }
    std::string dropIn(const std::string &instance) const { return root_.read(layout::wpaDropInFile(instance)); }
    // What the boot link of instance names, "" when there is none.
    std::string bootLink(const std::string &instance) const {
        // With an error code, a missing link gives an empty path instead of an exception.
        std::error_code none;
        return fs::read_symlink(root_ / layout::wpaBootLink(instance), none).string();
    }
    // Names the systemd runner outright, because the choice made for a temporary root would be the
    // other one, as the first test below shows.
    Failure apply(const std::vector<wpa::Network> &networks, bool start = true) {
        return wpa::applyNetworks(wpa::Runner::Systemd, root(), networks, start);
    }

    TempRoot root_;
    std::unique_ptr<NetworkNamespace> net_;
};

const std::string kV1 = "wpa_supplicant@v1.service";

TEST_F(WpaSystemd, APrivateRootIsNeverSystemds) {
    EXPECT_EQ(wpa::runnerFor(root()), wpa::Runner::Netprefs);
    EXPECT_FALSE(wpa::systemdServesRoot(root()));
}

// Follows one root through a series of applies and compares the exact calls, in order. A changed
// drop-in needs a Reload before the unit is restarted, and a changed configuration needs just the
// restart.
TEST_F(WpaSystemd, TheUnitIsPointedAtOurFileRestartedWhenItChangesAndStoppedWithTheService) {
    StandInSystemd systemd;
    ASSERT_TRUE(systemd.ready());
    ASSERT_FALSE(apply({{"v1", kWPA3}}));
    EXPECT_EQ(dropIn("v1"), *wpa::renderDropIn(root() + "/" + std::string(layout::kWpaFolder)));
    EXPECT_TRUE(root_.exists(layout::wpaConfigurationFile("v1")));
    EXPECT_EQ(bootLink("v1"), layout::kWpaSupplicantUnitTemplate) << "started at boot, as systemctl enable makes it";
    EXPECT_EQ(systemd.take(), (std::vector<std::string>{"Reload", "RestartUnit " + kV1 + " replace"}));

    // Every step starts from what the one before left behind, so neither their order nor their
    // number can be changed freely. In the move to wl-a a single Reload, between the stop and the
    // restart, serves both the removed and the new drop-in.
    struct {
        const char *description;
        std::vector<wpa::Network> networks;
        std::vector<std::string> calls;
    } steps[] = {
        {"unchanged: started, which leaves a running unit alone", {{"v1", kWPA3}}, {"StartUnit " + kV1 + " replace"}},
        {"another network: restarted, the drop-in unchanged",
         {{"v1", {"Other", WifiSecurity::Open, false, ""}}},
         {"RestartUnit " + kV1 + " replace"}},
        {"another device: the first unit stopped, the other's instance escaped",
         {{"wl-a", kWPA3}},
         {"StopUnit " + kV1 + " replace", "Reload", "RestartUnit wpa_supplicant@wl\\x2da.service replace"}},
        {"no Wi-Fi service: stopped", {}, {"StopUnit wpa_supplicant@wl\\x2da.service replace", "Reload"}},
        {"nothing of ours left: systemd is not asked", {}, {}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.description);
        ASSERT_FALSE(apply(step.networks));
        EXPECT_EQ(systemd.take(), step.calls);
    }
    // Instance names carry systemd's escape: the hyphen, 0x2d, becomes \x2d, so wl-a is wl\x2da.
    for (const char *instance : {"v1", "wl\\x2da"}) {
        const std::string file = layout::wpaDropInFile(instance);
        // Cuts the file name off to get the folder of the drop-in, which must not stay behind
        // empty.
        EXPECT_FALSE(root_.exists(file.substr(0, file.rfind('/')))) << instance;
        EXPECT_EQ(bootLink(instance), "") << instance;
    }
    // The configuration is named after the plain device, where the drop-in and the boot link use
    // the escaped instance.
    EXPECT_FALSE(root_.exists(layout::wpaConfigurationFile("wl-a")));
}

TEST_F(WpaSystemd, WithoutStartTheFilesAreWrittenAndAStoppedUnitsDropInWaitsForTheNextApply) {
    StandInSystemd systemd;
    ASSERT_TRUE(systemd.ready());
    ASSERT_FALSE(apply({{"v1", kWPA3}}, false));
    EXPECT_FALSE(dropIn("v1").empty());
    EXPECT_EQ(bootLink("v1"), layout::kWpaSupplicantUnitTemplate) << "at boot systemd starts it after the boot unit";
    EXPECT_EQ(systemd.take(), std::vector<std::string>{});
    // Without start the unit can't be stopped, so its drop-in is kept as the sign that there is
    // still something to stop.
    ASSERT_FALSE(apply({}, false));
    EXPECT_FALSE(dropIn("v1").empty()) << "its unit may run: the next apply stops it";
    ASSERT_FALSE(apply({}));
    // With start the leftover drop-in is enough to find the unit, although no network was passed
    // in either of the last two applies.
    EXPECT_EQ(systemd.take(), (std::vector<std::string>{"StopUnit " + kV1 + " replace", "Reload"}));
}

TEST_F(WpaSystemd, WithdrawStopsOurUnitsAndLeavesADropInOfAnothersAlone) {
    // Another instance and another file name: withdrawing must neither delete this file nor stop
    // the unit x.
    root_.write(std::string(layout::kSystemdUnitFolder) + "/wpa_supplicant@x.service.d/override.conf",
                "[Service]\nRestart=always\n");
    // the administrator's own link to another unit file, under the name ours would have
    fs::create_directories(root_ / layout::kBootUnitsFolder);
    // The target need not exist, as the link's text is all that is read back.
    fs::create_symlink("/etc/systemd/system/wpa_supplicant@.service", root_ / layout::wpaBootLink("v1"));
    StandInSystemd systemd;
    ASSERT_TRUE(systemd.ready());
    ASSERT_FALSE(apply({{"v1", kWPA3}}));
    // Drops the calls of the apply, so that the next take holds those of the withdrawal alone.
    systemd.take();
    wpa::withdrawNetworks(wpa::Runner::Systemd, root(), true);
    EXPECT_EQ(systemd.take(), (std::vector<std::string>{"StopUnit " + kV1 + " replace", "Reload"}));
    EXPECT_FALSE(root_.exists(layout::kWpaFolder));
    EXPECT_EQ(root_.read(std::string(layout::kSystemdUnitFolder) + "/wpa_supplicant@x.service.d/override.conf"),
              "[Service]\nRestart=always\n");
    // The link had the name ours would take, yet both the apply and the withdrawal left its target
    // as it was.
    EXPECT_EQ(bootLink("v1"), "/etc/systemd/system/wpa_supplicant@.service");
}

// systemd's own reading of the unit with our drop-in: specifiers resolved,
// the command line taken, not a word of complaint.
TEST(WpaSystemdUnit, SystemdTakesTheDistributionsUnitWithOurDropIn) {
    const fs::path unit = "/lib/systemd/system/wpa_supplicant@.service";
    const char *analyze = "/usr/bin/systemd-analyze";
    if (!fs::exists(unit) || ::access(analyze, X_OK) != 0) GTEST_SKIP() << "needs " << unit << " and " << analyze;
    TempRoot folder;
    // The unit is copied next to the drop-ins, so the installed one is neither changed nor read
    // with any drop-in from the machine.
    fs::copy_file(unit, folder / "wpa_supplicant@.service");
    const std::string ours = *wpa::renderDropIn("/run/netprefs/wpa_supplicant");
    // Each case has a device of its own, and so a drop-in folder of its own. The last one carries
    // a bad specifier and has to be refused, which shows that the check can fail.
    struct {
        const char *device;
        std::string dropIn;
        bool taken;
    } cases[] = {
        {"wlan0", ours, true},
        {"wl-a", ours, true},
        {"wlan1", "[Service]\nExecStart=\nExecStart=/sbin/wpa_supplicant -c%Q\n", false}, // the check itself
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.device);
        const std::string instance = wpa::unitInstance(c.device);
        folder.write("wpa_supplicant@" + instance + ".service.d/10-netprefs.conf", c.dropIn);
        const std::string errors = (folder / "errors.txt").string();
        // Removed so that complaints about one device can't be counted against the next.
        fs::remove(errors);
        // The colon at the end makes systemd append its usual folders, so the copy is found first
        // and the units it refers to are still found.
        ScopedEnv path("SYSTEMD_UNIT_PATH", (folder.path().string() + ":").c_str());
        ProgramRun run = RunCaptured({analyze, "verify", "--man=no", "wpa_supplicant@" + instance + ".service"}, errors);
        // Both conditions are needed, because systemd-analyze can print a warning and still exit
        // with 0.
        EXPECT_EQ(run.status == 0 && ReadFile(errors).empty(), c.taken) << ReadFile(errors);
    }
}

// The fixture's bus runs but nobody owns systemd's name on it, so the apply must return a failure
// with this status and not pass over the missing manager.
TEST_F(WpaSystemd, ASystemdNotOnTheBusFailsTheApplyAsNotRunning) {
    Failure failure = apply({{"v1", kWPA3}});
    EXPECT_EQ(failure.status, kSCStatusNoStoreServer) << failure.message;
}

} // namespace
