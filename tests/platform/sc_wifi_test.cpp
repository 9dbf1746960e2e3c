// A Wi-Fi service as the location model reads it and as NetworkManager is
// handed it: the keyfiles compared whole, the values refused naming service
// and key, and the passphrase kept in the root-only files alone.
#include "sc_test_support.h"
#include "NetworkPrefs.h"

#include <SystemConfiguration/Engines/NetworkManager/SCNetworkManagerInternal.h>
#include <SystemConfiguration/SCEngineStateInternal.h>

#include <filesystem>
#include <sys/stat.h>

using namespace netprefs;
using namespace netprefs::test;

namespace {

// Each case starts as preferences XML put together from small fragments, is parsed into a location
// model, checked against the NetworkManager engine, and then compared as rendered keyfile text or
// as refusal messages. WifiSections strips the part of a keyfile common to the cases, so a table
// states just the wifi sections. The later tests work on files and stores under a temporary root:
// one publishes state entries, the others save an AirPort entity through the SCPreferences calls
// and read back what reached the disk.
const std::string kFolder{layout::kNetworkManagerProfileFolder};
// Compared byte for byte, newline included, as the start of the profile, so a change of wording in
// the renderer has to be made here as well.
const std::string kMarker = "# Written by netprefs from the network preferences; replaced at each apply.\n";

// Packs three bytes at a time into a 24-bit group and cuts that into four 6-bit indexes. A short
// last group is filled with zero bits and its unused places become '='. "A" (0x41) gives the group
// 0x410000, indexes 16 and 16, hence "QQ==". Empty input gives an empty string.
std::string Base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        // The cast to unsigned char matters where char is signed: a byte such as 0xff would
        // otherwise be sign-extended and overwrite the bytes already shifted into the group.
        for (size_t k = 0; k < 3; ++k) group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // n input bytes need n + 1 characters, which is why the test is k <= n and not k < n; a
        // full group of three never reaches the '='.
        for (size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// A Wi-Fi service as the port scanner makes one (Hardware AirPort) on wlan0,
// its AirPort entity's entries given, getting its address by DHCP.
std::string WifiService(const std::string &name, const std::string &airport) {
    // The airport text goes in verbatim between the AirPort dict's tags. A case may therefore
    // close that dict and open another one, which the closing tag here then ends; the MTU case
    // adds its Ethernet entity that way.
    return "<key>UserDefinedName</key><string>" + name +
           "</string><key>Interface</key><dict><key>DeviceName</key><string>wlan0</string><key>Hardware</key>"
           "<string>AirPort</string><key>Type</key><string>Ethernet</string></dict><key>AirPort</key><dict>" +
           airport + "</dict>" + kIPv4Dhcp;
}
// Nothing is escaped for XML, so a case writes a tab as &#9; itself, and a bare '<' or '&' would
// break the document.
std::string Ssid(const std::string &text) { return "<key>PreferredNetwork</key><string>" + text + "</string>"; }
// The data form carries bytes that an XML string cannot hold, such as NUL or 0xff.
std::string SsidData(std::string_view bytes) { return "<key>PreferredNetwork</key><data>" + Base64(bytes) + "</data>"; }
std::string Passphrase(const std::string &text) { return "<key>AuthPassword</key><string>" + text + "</string>"; }
// The word is passed on unchecked, so that misspelt and unknown ones can reach the check.
std::string Security(const std::string &word) { return "<key>Security</key><string>" + word + "</string>"; }
const std::string kHidden = "<key>HiddenNetwork</key><integer>1</integer>";

// The cast is unchecked, so the text must have a dictionary at its top level. The tree is released
// when this returns; the model must not depend on it afterwards.
sc::LocationModel ModelOf(const std::string &text) {
    CFRef<CFDictionaryRef> tree(static_cast<CFDictionaryRef>(ParsePlist(text).release()));
    return sc::parseLocation(tree.get(), sc::lookupIn(tree.get()));
}

// Refusals come back as data in the result. The model is shared with the check, and callers go on
// reading it through checked.model.
sc::CheckedLocation Checked(const std::string &prefs) {
    return sc::checkLocation(sc::networkManagerEngine(), std::make_shared<const sc::LocationModel>(ModelOf(prefs)));
}

// The one keyfile of a location of one Wi-Fi service named "Air", from [wifi] on.
std::string WifiSections(const std::string &airport) {
    // Problems are returned as text because gtest's ASSERT macros cannot be used in a function
    // that returns a value. The caller's comparison then fails and prints the reason in place of
    // the sections.
    const sc::CheckedLocation checked = Checked(PrefsOf({{"W", WifiService("Air", airport)}}));
    if (!checked.refusals.empty()) return "refused: " + checked.refusals.front();
    std::vector<sc::RenderedProfile> profiles = sc::renderNetworkManagerProfiles(*checked.model, checked.refused);
    if (profiles.size() != 1) return "profiles: " + std::to_string(profiles.size());
    // The frame is fixed by the inputs: service W is the only one and so has order 0, the UUID is
    // derived from its identifier and not its name, and the device is wlan0.
    const std::string head = kMarker + "# Service: W\n# Order: 0\n\n[connection]\nid=netprefs Automatic: Air\nuuid=" +
                             sc::profileUUID("W") +
                             "\ntype=wifi\ninterface-name=wlan0\nautoconnect=true\nautoconnect-priority=100\n";
    // This follows from the DHCP settings WifiService appends; a change to kIPv4Dhcp would show up
    // here.
    const std::string tail = "\n[ipv4]\nmethod=auto\nroute-metric=100\n\n[ipv6]\nmethod=disabled\n";
    const std::string &text = profiles[0].text;
    // Both ends must match before anything is cut, or the lengths subtracted below would not
    // describe this text.
    if (!text.starts_with(head) || !text.ends_with(tail)) return "unexpected frame:\n" + text;
    // What is left starts with the blank line before [wifi], which is why the expected sections
    // begin with a newline.
    return text.substr(head.size(), text.size() - head.size() - tail.size());
}

// An SSID stays text only where the keyfile would be read back to the same bytes. Otherwise it
// becomes decimal byte values, each ended by ';': "a;b" is written 97;59;98; and "1234" is written
// 49;50;51;52;. A passphrase stays text, with spaces at its ends as \s and a backslash doubled.
// The UTF-16 case passes its length, 26 bytes for 13 characters, since the first NUL would
// otherwise end the string.
TEST(WifiProfiles, EachNetworkRendersAsAWifiProfileNetworkManagerReadsBack) {
    const struct {
        const char *description;
        // XML entries for the AirPort dict, as WifiService takes them.
        std::string airport;
        // The expected text between the common head and tail, from the blank line before [wifi]
        // on.
        std::string sections;
    } cases[] = {
        {"open: no security section", Ssid("Cafe"),
         "\n[wifi]\nmode=infrastructure\nssid=Cafe\nhidden=false\n"},
        {"a passphrase without Security: WPA2 personal", Ssid("Home") + Passphrase("correct horse"),
         "\n[wifi]\nmode=infrastructure\nssid=Home\nhidden=false\n\n[wifi-security]\nkey-mgmt=wpa-psk\npsk=correct horse\n"},
        {"a passphrase in the UTF-16 form entity set --password-stdin stores",
         Ssid("Home") + "<key>AuthPassword</key><data>" + Base64(std::string("c\0o\0r\0r\0e\0c\0t\0 \0h\0o\0r\0s\0e\0", 26)) +
             "</data>",
         "\n[wifi]\nmode=infrastructure\nssid=Home\nhidden=false\n\n[wifi-security]\nkey-mgmt=wpa-psk\npsk=correct horse\n"},
        {"WPA3 personal: SAE", Ssid("Home") + Security("WPA3Personal") + Passphrase("correct horse"),
         "\n[wifi]\nmode=infrastructure\nssid=Home\nhidden=false\n\n[wifi-security]\nkey-mgmt=sae\npsk=correct horse\n"},
        {"a hidden network, a raw key of 64 hex digits", Ssid("Attic") + kHidden + Security("WPA2Personal") + Passphrase(std::string(32, 'a') + std::string(32, '0')),
         "\n[wifi]\nmode=infrastructure\nssid=Attic\nhidden=true\n\n[wifi-security]\nkey-mgmt=wpa-psk\npsk=" +
             std::string(32, 'a') + std::string(32, '0') + "\n"},
        {"an SSID of bytes that are not text, stored as data: its bytes", SsidData(std::string("\xff\x00"
                                                                                               "A",
                                                                                               3)),
         "\n[wifi]\nmode=infrastructure\nssid=255;0;65;\nhidden=false\n"},
        {"UTF-8 beyond ASCII: its bytes, as NetworkManager writes it", Ssid("Caf\xc3\xa9"),
         "\n[wifi]\nmode=infrastructure\nssid=67;97;102;195;169;\nhidden=false\n"},
        {"a control character, which an SSID may hold: bytes", Ssid("Home&#9;Net"),
         "\n[wifi]\nmode=infrastructure\nssid=72;111;109;101;9;78;101;116;\nhidden=false\n"},
        {"'=' stays text", Ssid("a=b"), "\n[wifi]\nmode=infrastructure\nssid=a=b\nhidden=false\n"},
        {"';' would end a list item: bytes", Ssid("a;b"), "\n[wifi]\nmode=infrastructure\nssid=97;59;98;\nhidden=false\n"},
        {"'\\' would be read as an escape: bytes", Ssid("a\\b"),
         "\n[wifi]\nmode=infrastructure\nssid=97;92;98;\nhidden=false\n"},
        {"digits alone would be read as a list of bytes: bytes", Ssid("1234"),
         "\n[wifi]\nmode=infrastructure\nssid=49;50;51;52;\nhidden=false\n"},
        {"a space at an end would be trimmed: bytes", Ssid(" x"), "\n[wifi]\nmode=infrastructure\nssid=32;120;\nhidden=false\n"},
        {"a passphrase's spaces at its ends and its backslash escaped", Ssid("Home") + Passphrase(" pass\\word "),
         "\n[wifi]\nmode=infrastructure\nssid=Home\nhidden=false\n\n[wifi-security]\nkey-mgmt=wpa-psk\npsk=\\spass\\\\word\\s\n"},
        {"an MTU goes to the wifi section", Ssid("Cafe") + "</dict><key>Ethernet</key><dict><key>MTU</key><integer>1400</integer>",
         "\n[wifi]\nmode=infrastructure\nssid=Cafe\nhidden=false\nmtu=1400\n"},
    };
    for (const auto &c : cases) {
        // Names the case in a failure, as the table shares one comparison.
        SCOPED_TRACE(c.description);
        EXPECT_EQ(WifiSections(c.airport), c.sections);
    }
}

// WPA2Personal without a passphrase is refused once a network is named, as the refusal table below
// shows. With no PreferredNetwork there is nothing to join, so the service passes the check and
// just yields no profile.
TEST(WifiProfiles, AWifiServiceNamingNoNetworkGetsNoProfileAndAnEthernetOneStaysEthernet) {
    const sc::CheckedLocation checked =
        Checked(PrefsOf({{"W", WifiService("Air", "<key>Security</key><string>WPA2Personal</string>")},
                         {"E", EthernetService("Wired", "eth0", kIPv4Dhcp)}}));
    // Comparing with an empty list, instead of asking for empty(), prints the refusals when this
    // fails.
    ASSERT_EQ(checked.refusals, std::vector<std::string>{});
    EXPECT_TRUE(checked.model->services[0].wireless);
    EXPECT_FALSE(checked.model->services[1].wireless);
    std::vector<sc::RenderedProfile> profiles = sc::renderNetworkManagerProfiles(*checked.model, checked.refused);
    // Fatal on a mismatch, because profiles[0] is read next.
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].device, "eth0");
    EXPECT_NE(profiles[0].text.find("\ntype=ethernet\n"), std::string::npos);
    // The bracket is left open so that [wifi-security] is caught as well as [wifi].
    EXPECT_EQ(profiles[0].text.find("[wifi"), std::string::npos);
}

// Valid UTF-8 passes unchanged, while control characters and stray bytes become \x and two hex
// digits. A backslash is doubled, so a real one cannot be taken for the start of an escape.
TEST(WifiModel, AnSSIDIsShownAsTextWithItsOtherBytesEscaped) {
    EXPECT_EQ(sc::ssidText("Caf\xc3\xa9"), "Caf\xc3\xa9");
    // The literal is split before the A because a hex escape takes every hex digit that follows,
    // and \x00A would be one character. The length of 6 keeps the NUL; the last byte, 0xc3, opens
    // a two-byte sequence that never ends, so it is escaped.
    EXPECT_EQ(sc::ssidText(std::string("\xff\x00"
                                       "A\\\x1b\xc3",
                                       6)),
              "\\xff\\x00A\\\\\\x1b\\xc3");
    // an overlong form and a surrogate are no UTF-8
    EXPECT_EQ(sc::ssidText("\xc0\xaf\xed\xa0\x80"), "\\xc0\\xaf\\xed\\xa0\\x80");
}

// ---- refusals ----

TEST(WifiModel, ValuesNoNetworkCanBeJoinedWithAreRefusedNamingServiceAndKey) {
    // The name and the identifier both appear, so that services sharing a name can be told apart.
    const std::string where = "service \"Air\" (W): AirPort ";
    // Ends the messages about length, hex digits and non-ASCII characters; the one about a control
    // character goes without it.
    const std::string takes = " (a passphrase is 8 to 63 printable ASCII characters, or 64 hex digits)";
    const struct {
        const char *description;
        std::string airport;
        std::string message;
    } cases[] = {
        {"an empty SSID", Ssid(""), where + "PreferredNetwork: is empty: an SSID is 1 to 32 bytes"},
        {"a 33-byte SSID", Ssid(std::string(33, 'n')),
         where + "PreferredNetwork: \"" + std::string(33, 'n') + "\" is 33 bytes: an SSID is 1 to 32 bytes"},
        {"a 33-byte SSID stored as data", SsidData(std::string(33, '\x01')),
         where + "PreferredNetwork: \"" + [] {
             // Each byte 0x01 is shown as four characters, so the quoted text is 132 characters
             // long while the message still counts 33 bytes.
             std::string shown;
             for (int i = 0; i < 33; ++i) shown += "\\x01";
             return shown;
         }() +
             "\" is 33 bytes: an SSID is 1 to 32 bytes"},
        {"an SSID neither text nor data", "<key>PreferredNetwork</key><integer>7</integer>", where + "PreferredNetwork: is neither a string nor data"},
        {"a 5-character passphrase", Ssid("Home") + Passphrase("s3cr3"), where + "AuthPassword: is shorter than 8 characters" + takes},
        {"a 64-character passphrase that is not hex", Ssid("Home") + Passphrase(std::string(63, 'a') + "g"), where + "AuthPassword: is 64 characters but not 64 hex digits" + takes},
        {"a 65-character passphrase", Ssid("Home") + Passphrase(std::string(65, 'a')), where + "AuthPassword: is longer than 63 characters" + takes},
        {"a control character in the passphrase", Ssid("Home") + Passphrase("secret&#10;secret"), where + "AuthPassword: holds a control character"},
        {"a passphrase beyond ASCII", Ssid("Home") + Passphrase("geheimnis\xc3\xa4"), where + "AuthPassword: holds a character that is not printable ASCII" + takes},
        {"WPA without a passphrase", Ssid("Home") + Security("WPA2Personal"), where + "AuthPassword: is missing: WPA2Personal needs a passphrase"},
        {"WPA3 without a passphrase", Ssid("Home") + Security("WPA3Personal"), where + "AuthPassword: is missing: WPA3Personal needs a passphrase"},
        {"an open network with a passphrase", Ssid("Home") + Security("Open") + Passphrase("correct horse"), where + "AuthPassword: a passphrase is stored, yet Security is Open"},
        {"an unknown security, the word meant named", Ssid("Home") + Security("WPA2personal") + Passphrase("correct horse"), where + "Security: \"WPA2personal\" is not a security; Security takes Open, WPA2Personal, WPA3Personal; "
                                                                                                                                     "did you mean WPA2Personal?"},
        {"a security nothing is near", Ssid("Home") + Security("WEP") + Passphrase("correct horse"), where + "Security: \"WEP\" is not a security; Security takes Open, WPA2Personal, WPA3Personal"},
        {"a hidden flag that is no flag", Ssid("Home") + "<key>HiddenNetwork</key><integer>2</integer>", where + "HiddenNetwork: 2 is not 0 or 1"},
    };
    // The cases sit just outside the limits: 33 bytes against 32 for an SSID, 65 characters and a
    // non-hex 64 for a passphrase. SSIDs and security words are quoted in the messages,
    // passphrases never.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        const sc::CheckedLocation checked = Checked(PrefsOf({{"W", WifiService("Air", c.airport)}}));
        // Exactly one refusal is wanted: a single bad value must not set off further complaints
        // about the same service.
        ASSERT_EQ(checked.refusals.size(), 1u);
        EXPECT_EQ(checked.refusals[0], c.message);
        // The model still contains the service, so it is the refused set that has to keep it out
        // of the rendering.
        EXPECT_TRUE(sc::renderNetworkManagerProfiles(*checked.model, checked.refused).empty());
    }
}

// ---- live state ----

TEST(WifiState, TheJoinedNetworkIsAnOwnedStateKeyReplacedAtEachPublish) {
    TempRoot root;
    {
        // Plants what an earlier publish could have left, an AirPort key for wlan0, beside a key
        // under the same interface that the publisher does not own.
        CFRef<SCDynamicStoreRef> store(SCDynamicStoreCreate(nullptr, CFSTR("tests"), nullptr, nullptr));
        ASSERT_TRUE(SCDynamicStoreSetValue(store.get(), CFSTR("State:/Network/Interface/wlan0/AirPort"),
                                           Dict({{"SSID", CFSTR("Gone")}}).get()));
        ASSERT_TRUE(SCDynamicStoreSetValue(store.get(), CFSTR("State:/Network/Interface/wlan0/Theirs"), CFSTR("kept")));
    }
    // Only wlan1 is published now. The AirPort key of wlan0 has to go although no entry mentions
    // it.
    sc::StateEntries entries;
    entries.emplace_back("State:/Network/Interface/wlan1/AirPort", sc::Values().string(CFSTR("SSID"), "Attic").make());
    ASSERT_EQ(sc::publishState(root.path().string(), nullptr, entries), 0);
    CFRef<SCDynamicStoreRef> store(SCDynamicStoreCreate(nullptr, CFSTR("tests"), nullptr, nullptr));
    CFRef<CFArrayRef> keys(SCDynamicStoreCopyKeyList(store.get(), CFSTR("State:/Network/Interface/.*")));
    // Comparing the whole list shows both halves at once: the stale key is removed and the foreign
    // one survives.
    EXPECT_EQ(Texts(keys.get()), (std::vector<std::string>{"State:/Network/Interface/wlan0/Theirs",
                                                           "State:/Network/Interface/wlan1/AirPort"}));
    CFRef<CFPropertyListRef> joined(SCDynamicStoreCopyValue(store.get(), CFSTR("State:/Network/Interface/wlan1/AirPort")));
    EXPECT_EQ(TextAt(joined.get(), "SSID"), "Attic");
}

// ---- the passphrase on disk ----

// Every regular file under folder whose bytes hold needle, by path below folder.
std::vector<std::string> FilesHolding(const std::filesystem::path &folder, const std::string &needle) {
    // Paths are given relative to the folder so that they compare directly with the layout
    // constants.
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && ReadFile(entry.path()).find(needle) != std::string::npos)
            found.push_back(std::filesystem::relative(entry.path(), folder).string());
    // Directory iteration has no defined order, so the list is sorted; an expected list must be
    // written in sorted order too.
    std::sort(found.begin(), found.end());
    return found;
}

// Starts each test from a root set to the NetworkManager engine, with service W naming a network
// but holding no passphrase. A passphrase found later on disk can therefore only have come through
// SaveAndApply.
class WifiSecrets : public ::testing::Test {
protected:
    void SetUp() override {
        root_.write(std::string(layout::kEngineSettingFile), "NetworkManager\n");
        root_.write(kPrefsFile, PrefsOf({{"W", WifiService("Air", Ssid("Home"))}}));
    }
    // Saves the AirPort entity given (its passphrase goes to the password file) and applies it.
    bool SaveAndApply(CFDictionaryRef airport) {
        // A new session for each call, so that a second save starts from what the first one
        // committed.
        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        // The order is fixed: the value is set under the lock, committed to the files, and only
        // then applied. The first step that fails stops the chain, and its error is left for
        // SCError and SCCopyLastErrorMessage. With false as the wait argument a lock held
        // elsewhere fails at once instead of blocking.
        return SCPreferencesLock(prefs.get(), false) &&
               SCPreferencesPathSetValue(prefs.get(), CFSTR("/NetworkServices/W/AirPort"), airport) &&
               SCPreferencesCommitChanges(prefs.get()) && SCPreferencesApplyChanges(prefs.get());
    }
    TempRoot root_;
    // Named after the device, not the service, and relative to the root.
    const std::string profile_ = kFolder + "/netprefs-wlan0.nmconnection";
};

TEST_F(WifiSecrets, ThePassphraseIsOnlyInThePasswordFileAndTheKeyfileBothRootsAlone) {
    // Distinctive enough not to turn up in a file by chance, and within the 8 to 63 characters
    // allowed.
    const std::string passphrase = "unique-passphrase-4711";
    ASSERT_TRUE(SaveAndApply(Dict({{"PreferredNetwork", CFSTR("Home")}, {"AuthPassword", Str(passphrase).get()}}).get()))
        << Text(CFRef<CFStringRef>(SCCopyLastErrorMessage()).get());
    const std::string secrets{layout::kPasswordFile};
    // The full list is compared, so a copy left in the shared preferences or in a leftover
    // temporary file would fail here.
    EXPECT_EQ(FilesHolding(root_.path(), passphrase), (std::vector<std::string>{secrets, profile_}));
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so the mode
    // must be exactly read and write for the owner.
    EXPECT_EQ(StatOf(root_ / secrets).st_mode & 07777, 0600u);
    EXPECT_EQ(StatOf(root_ / profile_).st_mode & 07777, 0600u);
    // the shared file holds the reference; the keyfile the passphrase itself
    EXPECT_NE(root_.read(kPrefsFile).find("<key>AuthPasswordEncryption</key>"), std::string::npos);
    // The newlines on both sides make this match a complete line, not just part of a longer value.
    EXPECT_NE(root_.read(profile_).find("\npsk=" + passphrase + "\n"), std::string::npos);
}

TEST_F(WifiSecrets, ARefusedPassphraseWritesNoKeyfileAndIsNotInTheMessage) {
    // A valid passphrase goes first, so that there is a keyfile the refused one could damage.
    ASSERT_TRUE(SaveAndApply(Dict({{"PreferredNetwork", CFSTR("Home")}, {"AuthPassword", CFSTR("earlier-passphrase")}}).get()));
    const std::string before = root_.read(profile_);
    // Five characters, below the minimum of eight.
    EXPECT_FALSE(SaveAndApply(Dict({{"PreferredNetwork", CFSTR("Home")}, {"AuthPassword", CFSTR("s3cr3")}}).get()));
    EXPECT_EQ(SCError(), kSCStatusInvalidArgument);
    const std::string message = Text(CFRef<CFStringRef>(SCCopyLastErrorMessage()).get());
    // The message has to name the service and key without repeating the secret, since messages end
    // up on terminals and in logs.
    EXPECT_EQ(message.find("s3cr3"), std::string::npos) << message;
    EXPECT_NE(message.find("service \"Air\" (W): AirPort AuthPassword: is shorter than 8 characters"), std::string::npos)
        << message;
    // The refusal has to come before any writing: the earlier keyfile stays byte for byte.
    EXPECT_EQ(root_.read(profile_), before);
}

} // namespace
