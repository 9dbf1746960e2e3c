// The wpa_supplicant netprefs runs for a Wi-Fi service: it comes and goes
// with the service and its device, and a stale record never gets another
// process signalled.
#include "../cli/CliRun.h"
#include "NetworkPrefs.h"
#include "WpaNetwork.h"

#include <nlohmann/json.hpp>

#include <SystemConfiguration/SystemConfiguration.h>

using namespace netprefs;
using namespace netprefs::test;
using namespace netprefs::sc;

namespace {

// Applies locations to a temporary root and judges the outcome by process records, pid files and
// the daemon's own answers. The first test is one chain: the same network again, another SSID,
// another device, then no service at all, and each link compares with the record kept from an
// earlier one, so its steps can't be reordered. The later tests cover a root that gets files but
// no process, the withdrawal of everything, and planted records that name a harmless sleep. An
// apply returns its failure as a value, so it is asserted before anything that depends on it.
TEST_F(WpaSupplicant, ApplyRunsItForTheDeviceAndALocationWithoutTheServiceOrItsDeviceStopsIt) {
    EngineApplied applied = applyLocation(WifiLocation(kWPA3));
    ASSERT_FALSE(applied.failure) << applied.failure.message;
    // Held as a copy, because later applies replace or remove the file it was read from, and the
    // checks below still need the old pid and start time.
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
    // The store has to be refreshed before the AirPort key is copied, since the value is put there
    // by this call and not by the apply.
    SCDynamicStoreUpdateNetworkState(store.get()); // networkd does not run: its own keys are gone
    CFRef<CFPropertyListRef> airport(SCDynamicStoreCopyValue(store.get(), CFSTR("State:/Network/Interface/v1/AirPort")));
    ASSERT_TRUE(airport);
    std::optional<std::string> status = ask("v1", "STATUS");
    ASSERT_TRUE(status);
    // The expected state is whatever the daemon reports at this moment, not a fixed word, as the
    // test cares that the two agree and not how far the connection got.
    EXPECT_EQ(Text(CFDictionaryGetValue(static_cast<CFDictionaryRef>(airport.get()), CFSTR("State"))),
              wpa::statusFields(*status).at("wpa_state"));
    // and status shows it for the service on the device
    root_.write(std::string(layout::kPreferencesFile),
                PrefsOf({{"W", EthernetService("Wi-Fi", "v1",
                                               kIPv4Dhcp + "<key>AirPort</key><dict><key>PreferredNetwork</key>"
                                                           "<string>Lab</string></dict>")}}));
    // The command reads the service from the preferences just written under the same root, where W
    // is the sole service and so is found at index 0.
    CliRun shown = RunCli(root_, {"-j", "status"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const nlohmann::json live = nlohmann::json::parse(shown.out, nullptr, false)["services"][0]["live"];
    EXPECT_EQ(live["wifi"]["state"], wpa::statusFields(*status).at("wpa_state")) << live;

    // an unchanged apply leaves it running; a changed network restarts it
    ASSERT_FALSE(applyLocation(WifiLocation(kWPA3)).failure);
    // The same pid means the same process: a restart would have written a record with a new one.
    EXPECT_EQ(wpa::readProcessRecord(root(), "v1")->pid, record->pid);
    WifiSettings other = kWPA3;
    other.ssid = "Other";
    // Only the SSID differs from the running configuration, which is enough to replace the
    // process.
    ASSERT_FALSE(applyLocation(WifiLocation(other)).failure);
    std::optional<wpa::ProcessRecord> restarted = wpa::readProcessRecord(root(), "v1");
    ASSERT_TRUE(restarted);
    EXPECT_NE(restarted->pid, record->pid);
    EXPECT_FALSE(wpa::isOurDaemon(*record));
    // A fresh process needs time to open its control socket, so the query for the SSID waits for a
    // PONG first.
    ASSERT_TRUE(answers("v1"));
    EXPECT_EQ(ask("v1", "GET_NETWORK 0 ssid"), "\"Other\"");

    // the service moved to another device: the first one's is stopped
    ASSERT_FALSE(applyLocation(WifiLocation(other, "v2")).failure);
    // Here restarted still holds the v1 process; it is read again for v2 two steps on, and the
    // checks after the empty location then concern v2.
    EXPECT_FALSE(wpa::isOurDaemon(*restarted));
    EXPECT_FALSE(root_.exists(layout::wpaConfigurationFile("v1")));
    restarted = wpa::readProcessRecord(root(), "v2");
    ASSERT_TRUE(restarted);
    EXPECT_TRUE(wpa::isOurDaemon(*restarted));

    // a location without the service: stopped, its files gone, its key too
    ASSERT_FALSE(applyLocation(LocationModel{}).failure);
    EXPECT_FALSE(wpa::isOurDaemon(*restarted));
    for (const std::string &file : {layout::wpaConfigurationFile("v2"), layout::wpaPidFile("v2"), layout::wpaProcessFile("v2")})
        EXPECT_FALSE(root_.exists(file)) << file;
    // Without a second refresh the store could still hold what the earlier update left, and the
    // missing key would prove nothing about the stopped service.
    SCDynamicStoreUpdateNetworkState(store.get());
    EXPECT_EQ(CFRef<CFPropertyListRef>(SCDynamicStoreCopyValue(store.get(), CFSTR("State:/Network/Interface/v2/AirPort"))).get(),
              nullptr);
}

TEST_F(WpaSupplicant, ARootOfItsOwnGetsTheFilesAndNoDeviceOfTheMachineIsJoined) {
    TempRoot own; // its unit folder is not the one networkd reads
    const std::string ownRoot = own.path().string();
    // The list holds one flag for each service, so a location with one service takes a single
    // false.
    EngineApplied applied = networkdEngine().apply(ownRoot, WifiLocation(kWPA3), {false}, true);
    ASSERT_FALSE(applied.failure) << applied.failure.message;
    EXPECT_TRUE(own.exists(layout::wpaConfigurationFile("v1")));
    // Neither a pid file nor a record may appear, though the same call succeeded and wrote the
    // configuration.
    EXPECT_FALSE(own.exists(layout::wpaPidFile("v1")));
    EXPECT_FALSE(wpa::readProcessRecord(ownRoot, "v1"));
}

TEST_F(WpaSupplicant, WithdrawStopsItAndRemovesOurFiles) {
    ASSERT_FALSE(applyLocation(WifiLocation(kWPA3)).failure);
    std::optional<wpa::ProcessRecord> record = wpa::readProcessRecord(root(), "v1");
    ASSERT_TRUE(record && wpa::isOurDaemon(*record));
    // The record was read before this call because withdrawing deletes the folder; the copy lets
    // the process be checked afterwards.
    networkdEngine().withdraw(root(), true);
    EXPECT_FALSE(wpa::isOurDaemon(*record));
    EXPECT_FALSE(root_.exists(layout::kWpaFolder));
}

TEST_F(WpaSupplicant, AStaleRecordNamingAnotherProcessIsNeverSignalled) {
    Child other({"/bin/sleep", "60"}, root_ / "logs/sleep.log");
    // The start time goes into the planted records, so the test waits until it can be read before
    // it dereferences the value.
    ASSERT_TRUE(WaitUntil([&] { return layout::processStartTime(other.pid()).has_value(); }));
    const std::string pid = std::to_string(other.pid()), started = *layout::processStartTime(other.pid());
    // A boot id is a UUID of 36 characters; the cut drops the newline that ends the file.
    const std::string boot = ReadFile(std::string(layout::kBootIDFile)).substr(0, 36);
    struct {
        const char *description;
        // The fields are pid, start time and boot id, parted by spaces. The first two cases spoil
        // one field each, and the third has all of them right, so that the program's identity
        // alone has to tell it apart.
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
            // Made again in every round, as the withdrawal that ends the round may have removed
            // it.
            makeOurFolder();
            root_.write(layout::wpaPidFile("v1"), pid + "\n");
            if (!c.record.empty()) root_.write(layout::wpaProcessFile("v1"), c.record + "\n");
            root_.write(layout::wpaConfigurationFile("v1"), "# an earlier one\n");
            EngineApplied applied = applyLocation(withService ? WifiLocation(kWPA3) : LocationModel{});
            ASSERT_FALSE(applied.failure) << applied.failure.message;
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
            // Withdrawing must spare the sleep as well, and it also stops the daemon of this round
            // before the next round plants its files.
            wpa::withdrawNetworks(root(), true);
            EXPECT_TRUE(other.running());
        }
    }
}

} // namespace
