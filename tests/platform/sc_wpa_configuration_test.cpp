// wpa_supplicant's configuration of a Wi-Fi network and systemd's drop-in,
// compared whole. Only text: nothing runs here (tests/apply runs the real
// wpa_supplicant on these files).
#include "sc_test_support.h"

#include <SystemConfiguration/Engines/Networkd/Wpa/SCWpaInternal.h>

using namespace netprefs;
using namespace netprefs::test;
using namespace netprefs::sc;

namespace {

const std::string kMarker = "# Written by netprefs from the network preferences; replaced at each apply.\n";
const std::string kRoot = "/srv/np";
// Contains kRoot spelled out, so the two must be changed together.
const std::string kControl = "ctrl_interface=/srv/np/run/netprefs/wpa_supplicant/control\n";

// The settings take hidden before the passphrase, the reverse of the parameters here, which put
// the more often given one first.
wpa::Network NetworkOf(std::string ssid, WifiSecurity security, std::string passphrase = "", bool hidden = false) {
    return {"wlan0", WifiSettings{std::move(ssid), security, hidden, std::move(passphrase)}};
}

// A count of zero or less gives an empty string.
std::string Repeated(const std::string &text, int times) {
    std::string out;
    while (times-- > 0) out += text;
    return out;
}

// The SSID is written as hex, so no byte of it needs quoting: "Cafe" becomes 43616665. A WPA2
// passphrase is hashed with the SSID into a 64-digit key, unless it already is 64 hex digits,
// which are only lowered in case. For SAE the password itself is needed, so it is written byte by
// byte as hex and not hashed.
TEST(WpaConfiguration, EachSecurityIsRenderedWithItsKeysAndEveryValueUnquoted) {
    struct {
        const char *description;
        wpa::Network network;
        std::string expected;
    } cases[] = {
        {"an open network: no key",
         NetworkOf("Cafe", WifiSecurity::Open),
         kMarker + kControl + "network={\n\tssid=43616665\n\tkey_mgmt=NONE\n}\n"},
        {"WPA2 personal: the PSK derived from the passphrase and the SSID (IEEE 802.11's own example)",
         NetworkOf("IEEE", WifiSecurity::WPAPersonal, "password"),
         kMarker + kControl +
             "network={\n\tssid=49454545\n\tkey_mgmt=WPA-PSK\n"
             "\tpsk=f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e\n}\n"},
        {"WPA2 personal given 64 hex digits: they are the key itself, lower case",
         NetworkOf("Home", WifiSecurity::WPAPersonal, "F42C6FC52DF0EBEF9EBB4B90B38A5F902E83FE1B135A70E23AED762E9710A12E"),
         kMarker + kControl +
             "network={\n\tssid=486f6d65\n\tkey_mgmt=WPA-PSK\n"
             "\tpsk=f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e\n}\n"},
        {"WPA3 personal: SAE with protected management frames, the password as hex",
         NetworkOf("Lab", WifiSecurity::WPA3Personal, "secret pass"),
         kMarker + kControl +
             "network={\n\tssid=4c6162\n\tkey_mgmt=SAE\n\tieee80211w=2\n\tsae_password=7365637265742070617373\n}\n"},
        {"a hidden network is scanned for by name",
         NetworkOf("Dark", WifiSecurity::Open, "", true),
         kMarker + kControl + "network={\n\tssid=4461726b\n\tscan_ssid=1\n\tkey_mgmt=NONE\n}\n"},
        {"an SSID of bytes that are no text: NUL, 0xff, a newline",
         NetworkOf(std::string("a\0\xff\n", 4), WifiSecurity::Open),
         kMarker + kControl + "network={\n\tssid=6100ff0a\n\tkey_mgmt=NONE\n}\n"},
        {"the longest SSID, 32 bytes",
         NetworkOf(std::string(32, 'x'), WifiSecurity::Open),
         kMarker + kControl + "network={\n\tssid=" + Repeated("78", 32) + "\n\tkey_mgmt=NONE\n}\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        std::optional<std::string> text = wpa::renderConfiguration(kRoot, c.network);
        // Rendering can refuse and return nothing, so this must hold before the text is
        // dereferenced.
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.expected);
    }
}

// The root is written into the ctrl_interface line as it is, without any quoting, so a path that
// could change how the line is read gets no configuration at all.
TEST(WpaConfiguration, ARootWhosePathCouldEndALineOrStartACommentIsRefused) {
    // One plain network serves all the cases, which leaves the root as the only reason for a
    // refusal.
    const wpa::Network network = NetworkOf("Cafe", WifiSecurity::Open);
    struct {
        const char *description;
        std::string root;
        bool rendered;
    } cases[] = {
        {"a plain root", "/var/tmp/np-1.2_x+y", true},
        {"a newline would start a key of its own", "/srv/np\nnetwork={", false},
        {"a # would end the path as a comment", "/srv/np#x", false},
        {"a space would be read as the GROUP= part", "/srv/np GROUP=x", false},
        {"a quote", "/srv/\"np", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wpa::renderConfiguration(c.root, network).has_value(), c.rendered) << c.description;
}

// The empty ExecStart= clears the command the unit already has; without it systemd would see two
// commands, which it accepts only for oneshot services. The condition makes systemd skip the start
// while the device has no configuration file, and After= orders it behind the unit that writes
// one.
TEST(WpaConfiguration, TheDropInPointsSystemdsUnitAtOurFileForItsOwnInstanceOnceTheBootUnitWroteIt) {
    EXPECT_EQ(wpa::renderDropIn("/run/netprefs/wpa_supplicant"),
              kMarker +
                  "[Unit]\nAfter=netprefs-apply.service\nConditionPathExists=/run/netprefs/wpa_supplicant/%I.conf\n\n"
                  "[Service]\nExecStart=\nExecStart=/sbin/wpa_supplicant -c/run/netprefs/wpa_supplicant/%I.conf -i%I "
                  "-Dnl80211,wext\n");
    // systemd would expand % and $ and split at a space
    for (const char *folder : {"/run/net%prefs", "/run/net prefs", "/run/$HOME", "run/relative"})
        EXPECT_FALSE(wpa::renderDropIn(folder)) << folder;
}

TEST(WpaConfiguration, ADeviceBecomesTheUnitInstanceSystemdEscapesItTo) {
    struct {
        const char *device, *instance;
    } cases[] = {
        {"wlan0", "wlan0"},
        {"wlp2s0", "wlp2s0"},
        {"wl-a", "wl\\x2da"}, // "-" would read as "/"
        {".wl", "\\x2ewl"},   // a leading dot is escaped, a later one is not
        {"w.l_1", "w.l_1"},
        {"w%l", "w\\x25l"}, // a specifier's sign
        {"w$l", "w\\x24l"},
    };
    for (const auto &c : cases) EXPECT_EQ(wpa::unitInstance(c.device), c.instance) << c.device;
}


TEST(WpaStatus, TheSSIDPrintedIsReadBackToItsBytesAndShownAsNetworkManagersIs) {
    const struct {
        const char *description;
        std::string printed; // as STATUS prints it
        std::string bytes;   // the SSID's bytes
        std::string shown;   // as the State: key and status show it
    } cases[] = {
        {"plain text", "Home", "Home", "Home"},
        {"a quote and a backslash", "say \\\"hi\\\" \\\\o/", "say \"hi\" \\o/", "say \"hi\" \\\\o/"},
        {"control characters by name", "a\\tb\\nc\\e", "a\tb\nc\033", "a\\x09b\\x0ac\\x1b"},
        {"bytes that are not text", "\\xff\\x00z", std::string("\xff\0z", 3), "\\xff\\x00z"},
        {"a lone or unknown escape stays", "a\\qb\\", "a\\qb\\", "a\\\\qb\\\\"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(wpa::ssidOfStatus(c.printed), c.bytes);
        // Takes the expected bytes and not the result above, so a fault in one function does not
        // also fail the check of the other.
        EXPECT_EQ(ssidText(c.bytes), c.shown);
    }
}

} // namespace
