// The real wpa_supplicant reads every configuration we render as we meant
// it (asked back over its control socket), and refuses a bad one at once.
#include "WpaNetwork.h"

#include <SystemConfiguration/SystemConfiguration.h>

using namespace netprefs;
using namespace netprefs::test;
using namespace netprefs::sc;

namespace {

// Starts wpa_supplicant on configuration files and checks how it reads them. For each case the
// settings are rendered and written, a process is started on them, and its answers are compared
// with the settings. The second test writes a faulty file by hand and expects the process to exit.
// All runs use the interface v1 and the same file path, so one process has to be stopped before
// the next case begins.
TEST_F(WpaSupplicant, TakesEveryConfigurationWeRenderAndAnswersOnItsControlSocket) {
    // The cases made to break out hold quotes, braces, # signs or a newline, which could end a
    // value or open a second network if written raw. The non-text SSID needs its explicit length
    // because it starts with a zero byte.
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
    makeOurFolder();
    const std::string file = path(layout::wpaConfigurationFile("v1"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        std::optional<std::string> text = wpa::renderConfiguration(root(), {"v1", c.wifi});
        ASSERT_TRUE(text);
        WriteFile(file, *text);
        // The wired driver lets the parser and control socket run without a radio.
        Child supplicant({kWpaSupplicant, "-D", "wired", "-i", "v1", "-c", file}, root_ / "logs/wpa.log");
        ASSERT_TRUE(answers("v1"));
        EXPECT_TRUE(supplicant.running());
        std::optional<std::string> status = ask("v1", "STATUS");
        ASSERT_TRUE(status);
        EXPECT_TRUE(wpa::statusFields(*status).count("wpa_state")) << *status;
        // what its parser made of the file: one network, our SSID, our key management
        std::optional<std::string> networks = ask("v1", "LIST_NETWORKS");
        ASSERT_TRUE(networks);
        // Each network adds one line below the header, so a value that had broken out into a
        // second network would give 3.
        EXPECT_EQ(std::count(networks->begin(), networks->end(), '\n'), 2) << *networks; // the header and one
        // An SSID is answered in quotes when all its bytes are 32 to 126, and as hex otherwise;
        // the one with a newline (10) therefore comes back as hex.
        bool printable = true;
        for (unsigned char byte : c.wifi.ssid) printable = printable && byte >= 32 && byte < 127;
        EXPECT_EQ(ask("v1", "GET_NETWORK 0 ssid"), printable ? "\"" + c.wifi.ssid + "\"" : HexOf(c.wifi.ssid));
        EXPECT_EQ(ask("v1", "GET_NETWORK 0 key_mgmt"), c.keyManagement);
        EXPECT_EQ(ask("v1", "GET_NETWORK 0 scan_ssid"), c.wifi.hidden ? "1" : "0");
        supplicant.stop();
    }
}

TEST_F(WpaSupplicant, RefusesABadFileAtOnceNamingItsLine) {
    makeOurFolder();
    const std::string file = path(layout::wpaConfigurationFile("v1"));
    // The psk is the fifth line, after ctrl_interface, network, ssid and key_mgmt. Without quotes
    // it would have to be 64 hex digits, so short is refused.
    WriteFile(file, "ctrl_interface=" + path(layout::kWpaControlFolder) +
                        "\nnetwork={\n\tssid=4c6162\n\tkey_mgmt=WPA-PSK\n\tpsk=short\n}\n");
    Child supplicant({kWpaSupplicant, "-D", "wired", "-i", "v1", "-c", file}, root_ / "logs/bad.log");
    // An exit status keeps only its low 8 bits, so -1 arrives as 255.
    EXPECT_EQ(supplicant.waitForEnd(std::chrono::seconds(5)), 255);
    EXPECT_TRUE(Contains(ReadFile(root_ / "logs/bad.log"), "Line 5:")) << ReadFile(root_ / "logs/bad.log");
}

} // namespace
