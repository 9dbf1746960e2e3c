// The passphrase of a Wi-Fi network is in no file, argument list or
// environment an ordinary user can read.
#include "WpaNetwork.h"

#include <SystemConfiguration/SystemConfiguration.h>

using namespace netprefs;
using namespace netprefs::test;
using namespace netprefs::sc;

namespace {

// Applies one WPA2 and one WPA3 network, then searches as an unprivileged user for the passphrase
// in any form it could take. The search runs in a callback under that user's rights and returns a
// count of hits, which must be zero. Before it, the test proves that the configuration does hold
// the secret, and after it that root finds none in the process's arguments or environment. It
// needs root, because it has to give up privileges for the search.
TEST_F(WpaSupplicant, AnOrdinaryUserFindsThePassphraseInNoFileArgumentOrEnvironment) {
    std::optional<UnprivilegedUser> user = Unprivileged();
    if (!user) GTEST_SKIP() << kNeedsRoot;
    const WifiSettings wpa2{"Home", WifiSecurity::WPAPersonal, false, "only-in-the-file"};
    for (const WifiSettings &wifi : {wpa2, kWPA3}) {
        SCOPED_TRACE(wifi.ssid);
        ASSERT_FALSE(applyLocation(WifiLocation(wifi)).failure);
        // Read afresh for each network, since the second apply changes the configuration and the
        // process with it.
        std::optional<wpa::ProcessRecord> record = wpa::readProcessRecord(root(), "v1");
        ASSERT_TRUE(record);
        // every form the secret could take
        const std::vector<std::string> secrets = {wifi.passphrase, HexOf(wifi.passphrase),
                                                  wpa::derivedPSK(wifi.ssid, wifi.passphrase)};
        // WPA2 is stored as the derived key and WPA3 as the hex of the passphrase. Without this
        // check a search for the wrong strings would find nothing and pass.
        ASSERT_TRUE(Contains(root_.read(layout::wpaConfigurationFile("v1")),
                             wifi.security == WifiSecurity::WPAPersonal ? secrets[2] : secrets[1]))
            << "the secret the file must hold for wpa_supplicant";
        OpenFolderToAll(root_.path());
        // what the user can read, file by file, below the root and of the process
        const int found = RunAsUnprivileged(*user, [&] {
            std::vector<std::string> readable = {layout::processFile(record->pid, "cmdline"),
                                                 layout::processFile(record->pid, "environ")};
            // Errors end or skip the walk instead of throwing, as folders closed to this user are
            // expected here.
            std::error_code ignored;
            for (auto it = fs::recursive_directory_iterator(root_.path(), fs::directory_options::skip_permission_denied, ignored);
                 it != fs::recursive_directory_iterator(); it.increment(ignored))
                if (it->is_regular_file(ignored)) readable.push_back(it->path().string());
            int hits = 0;
            for (const std::string &file : readable) {
                // A file the user can't open yields no bytes and therefore no hit, so unreadable
                // files may stay in the list.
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
            EXPECT_FALSE(bytes.empty()) << name;
            for (const std::string &secret : secrets) EXPECT_FALSE(Contains(bytes, secret)) << name;
        }
        // The callback returns 1 when opening fails, which is the result wanted here.
        EXPECT_EQ(RunAsUnprivileged(*user, [&] { return std::ifstream(path(layout::wpaConfigurationFile("v1"))) ? 0 : 1; }), 1)
            << "the configuration is root's alone";
    }
}

} // namespace
