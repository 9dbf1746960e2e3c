// Wi-Fi profiles handed to the real NetworkManager in a private namespace:
// it loads each one, and its own view over the bus (GetSettings, and as
// root GetSecrets) holds the network, security and passphrase we stored.
// No radio exists here, so no network is joined: what is checked is that
// NetworkManager takes the profiles as meant.
#include "NetworkManagerTest.h"
#include "NetworkPrefs.h"

using namespace netprefs;
using namespace netprefs::test;

namespace {


// Feeds preferences through apply while NetworkManager runs, then compares what it reports with
// the values that went in. WifiService wraps a test's AirPort fragment, pasted in as it is and so
// already valid plist XML, in a service on the given device. The profile written for that device
// carries a uuid, which askProfile reads from the file and uses to find the same profile over the
// bus. Its calls go through busctl, and valueIn picks single values out of the answer. A lookup
// that fails becomes JSON null, so a check that expects null needs another one to show that the
// answer was there.
std::string WifiService(const std::string &name, const std::string &device, const std::string &airport) {
    return "<key>UserDefinedName</key><string>" + name + "</string><key>Interface</key><dict><key>DeviceName</key><string>" +
           device + "</string><key>Hardware</key><string>AirPort</string><key>Type</key><string>Ethernet</string></dict>"
                    "<key>AirPort</key><dict>" +
           airport + "</dict>" + kIPv4Dhcp;
}

class WifiWithNetworkManager : public NetworkManagerTest {
protected:
    void SetUp() override {
        NetworkManagerTest::SetUp();
        // A skip in the base SetUp returns from that function alone; without this check
        // NetworkManager would be started in an environment that was not set up.
        if (IsSkipped()) return;
        // A fatal failure in SetUp keeps the test body from running, so the tests can count on a
        // started NetworkManager.
        ASSERT_TRUE(net_->startNetworkManager(root_ / netprefs::layout::kNetworkManagerRunFolder, {}))
            << net_->log("NetworkManager.log");
    }
    // What a method of the profile written for device answers, as busctl's JSON "data"; null when it fails.
    nlohmann::json askProfile(const std::string &device, const std::vector<std::string> &method) const {
        const std::string text = root_.read(kProfiles + "/netprefs-" + device + ".nmconnection");
        // The leading newline ties the match to the start of a line, so a longer key that ends in
        // uuid= is not taken by mistake.
        const size_t at = text.find("\nuuid=");
        if (at == std::string::npos) return {};
        // The match starts at the newline and "\nuuid=" is 6 characters long, so the value begins
        // at at + 6; a UUID in text form has 36 characters.
        const std::string uuid = text.substr(at + 6, 36);
        // The "s" is the D-Bus signature busctl wants before the arguments: one string. The answer
        // is the object path of the loaded profile, which the second call is sent to.
        nlohmann::json found = busctl({"/org/freedesktop/NetworkManager/Settings", "org.freedesktop.NetworkManager.Settings",
                                       "GetConnectionByUuid", "s", uuid});
        if (!found.is_array() || found.empty() || !found[0].is_string()) return {};
        std::vector<std::string> call = {found[0].get<std::string>(), "org.freedesktop.NetworkManager.Settings.Connection"};
        call.insert(call.end(), method.begin(), method.end());
        nlohmann::json answer = busctl(call);
        // The reply's "data" is an array with one entry per returned value, so the dictionary that
        // GetSettings or GetSecrets returns is entry 0.
        return answer.is_array() && !answer.empty() ? answer[0] : nlohmann::json();
    }
    static nlohmann::json busctl(const std::vector<std::string> &call) {
        std::vector<std::string> argv = {"/usr/bin/busctl", "--json=short", "call", "org.freedesktop.NetworkManager"};
        argv.insert(argv.end(), call.begin(), call.end());
        ProgramRun run = RunCaptured(argv);
        // With exceptions turned off, output that is not JSON, such as nothing at all after a
        // failed call, parses to a discarded value. That is not an object, so the next line turns
        // it into null.
        nlohmann::json reply = nlohmann::json::parse(run.out, nullptr, false);
        return run.status == 0 && reply.is_object() ? reply.value("data", nlohmann::json()) : nlohmann::json();
    }
    // A setting's value (its variant's data) in a GetSettings or GetSecrets answer.
    static nlohmann::json valueIn(const nlohmann::json &settings, const char *setting, const char *key) {
        // The keys are checked first because operator[] on a const json object must not be given a
        // key that is missing.
        if (!settings.is_object() || !settings.contains(setting) || !settings[setting].contains(key)) return {};
        // An entry looks like {"type":"s","data":"infrastructure"}; the type is dropped and the
        // data returned.
        return settings[setting][key].value("data", nlohmann::json());
    }
};

// NetworkManager reports an SSID as a byte array, which busctl prints as numbers: "Cafe" becomes
// [67,97,102,101]. The unsigned char matters, since a signed one would turn the byte ff into -1
// instead of 255.
nlohmann::json BytesOf(std::string_view text) {
    nlohmann::json bytes = nlohmann::json::array();
    for (unsigned char c : text) bytes.push_back(int(c));
    return bytes;
}

TEST_F(WifiWithNetworkManager, EachProfileIsLoadedWithItsNetworkSecurityAndPassphrase) {
    // No AuthPassword and no Security means an open network, a password alone means wpa-psk, and
    // WPA3Personal means sae. The values hold characters a key file could mangle: outer spaces,
    // backslashes, semicolons. The byte SSID is given its length because it contains a zero, and
    // its literal is split so that A is not read as one more hex digit.
    const struct {
        const char *description;
        std::string device, airport, ssid;
        const char *keyManagement; // null: open
        std::string psk;
        bool hidden;
    } cases[] = {
        {"open", "wlan0", "<key>PreferredNetwork</key><string>Cafe</string>", "Cafe", nullptr, "", false},
        {"WPA2 personal, hidden", "wlan1",
         "<key>PreferredNetwork</key><string>Home</string><key>HiddenNetwork</key><integer>1</integer>"
         "<key>AuthPassword</key><string> pass\\word; </string>",
         "Home", "wpa-psk", " pass\\word; ", true},
        {"WPA3 personal, an SSID with ';', '=' and '\\'", "wlan2",
         "<key>PreferredNetwork</key><string>a;b=c\\d</string><key>Security</key><string>WPA3Personal</string>"
         "<key>AuthPassword</key><string>correct horse battery</string>",
         "a;b=c\\d", "sae", "correct horse battery", false},
        {"an SSID of bytes that are not text", "wlan3",
         "<key>PreferredNetwork</key><data>/wBB</data><key>AuthPassword</key><string>" + std::string(64, 'f') + "</string>",
         std::string("\xff\x00"
                     "A",
                     3),
         "wpa-psk", std::string(64, 'f'), false},
    };
    // All cases share one preferences file and one apply, so each needs a device of its own: the
    // device is in the profile's file name, by which askProfile finds it.
    std::vector<PrefsService> services;
    for (const auto &c : cases) services.push_back({c.device, WifiService(c.description, c.device, c.airport)});
    root_.write(kPrefs, PrefsOf(services));
    ASSERT_TRUE(apply()) << lastMessage_;
    EXPECT_STREQ(SCPreferencesGetEngineName(), "NetworkManager");
    EXPECT_EQ(SCPreferencesGetEngineStatus(), kSCStatusOK) << "LoadConnections took every profile";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        const nlohmann::json settings = askProfile(c.device, {"GetSettings"});
        ASSERT_TRUE(settings.is_object()) << "NetworkManager has no profile for " << c.device;
        EXPECT_EQ(valueIn(settings, "connection", "type"), "802-11-wireless");
        EXPECT_EQ(valueIn(settings, "802-11-wireless", "ssid"), BytesOf(c.ssid));
        EXPECT_EQ(valueIn(settings, "802-11-wireless", "mode"), "infrastructure");
        // When the property is absent valueIn gives null, which counts as not hidden; is_boolean
        // stops the && before get, which would throw on null.
        EXPECT_EQ(valueIn(settings, "802-11-wireless", "hidden").is_boolean() &&
                      valueIn(settings, "802-11-wireless", "hidden").get<bool>(),
                  c.hidden);
        // An open network must have no security section at all, so there is no key management or
        // secret left to ask for.
        if (!c.keyManagement) {
            EXPECT_FALSE(settings.contains("802-11-wireless-security")) << settings;
            continue;
        }
        EXPECT_EQ(valueIn(settings, "802-11-wireless-security", "key-mgmt"), c.keyManagement);
        // GetSettings never carries the secret; GetSecrets, asked as root, does
        EXPECT_TRUE(valueIn(settings, "802-11-wireless-security", "psk").is_null()) << settings;
        // GetSecrets takes the name of the setting whose secrets are wanted, hence the signature
        // and one argument.
        const nlohmann::json secrets = askProfile(c.device, {"GetSecrets", "s", "802-11-wireless-security"});
        EXPECT_EQ(valueIn(secrets, "802-11-wireless-security", "psk"), c.psk);
    }
}

// A good profile is applied first so that the refusal has something to damage. The second
// passphrase, s3cr3, has 5 characters where 8 are needed; afterwards both the file and
// NetworkManager's own copy must still be those of the first apply.
TEST_F(WifiWithNetworkManager, AShortPassphraseIsRefusedBeforeNetworkManagerSeesIt) {
    const std::string good = "<key>PreferredNetwork</key><string>Home</string><key>AuthPassword</key><string>"
                             "correct horse</string>";
    root_.write(kPrefs, PrefsOf({{"W", WifiService("Air", "wlan0", good)}}));
    ASSERT_TRUE(apply()) << lastMessage_;
    const std::string profile = root_.read(kProfiles + "/netprefs-wlan0.nmconnection");

    root_.write(kPrefs, PrefsOf({{"W", WifiService("Air", "wlan0",
                                                   "<key>PreferredNetwork</key><string>Home</string>"
                                                   "<key>AuthPassword</key><string>s3cr3</string>")}}));
    EXPECT_FALSE(apply());
    EXPECT_EQ(SCError(), kSCStatusInvalidArgument);
    // Comparing the whole message also proves that it does not repeat the refused passphrase.
    EXPECT_EQ(lastMessage_, "service \"Air\" (W): AirPort AuthPassword: is shorter than 8 characters (a passphrase is 8 "
                            "to 63 printable ASCII characters, or 64 hex digits)");
    EXPECT_EQ(root_.read(kProfiles + "/netprefs-wlan0.nmconnection"), profile);
    const nlohmann::json secrets = askProfile("wlan0", {"GetSecrets", "s", "802-11-wireless-security"});
    EXPECT_EQ(valueIn(secrets, "802-11-wireless-security", "psk"), "correct horse") << "NetworkManager keeps the profile before";
}

} // namespace
