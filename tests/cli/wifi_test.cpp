// wifi join, show and leave: the network a Wi-Fi service joins saved as
// every saving command saves (checked as apply would check it), the
// passphrase taken from standard input alone and never shown, and kept in the
// root-only files alone.
#include "CliRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sys/stat.h>

using netprefs::test::CliRun;
using netprefs::test::CopyFixture;
using netprefs::test::kPrefsFile;
using netprefs::test::RunCli;
using netprefs::test::TempRoot;
using Json = nlohmann::json;

namespace {

// Runs the wifi commands on a copy of a fixture and checks their answers, the stored AirPort
// entity and the places where the passphrase lies on disk. FilesHolding gives those places as an
// exact list, so a copy in an unexpected file fails a test just as a lost one does. The first
// three tests cover what is saved or refused; the last two follow a join into the files written
// for NetworkManager and wpa_supplicant, and see them removed after leaving.
const std::string kPassphrase = "unique passphrase 4711";
const std::string kSecrets = "etc/netprefs/secrets.plist";
const std::string kAirPortID = "6F1C2D3E-0002-4A5B-8C9D-0E1F2A3B4C02";

// The files under the root that hold text, but the one the runs take their standard input from.
std::vector<std::string> FilesHolding(const TempRoot &root, const std::string &text)
{
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root.path())) {
        // Relative paths let the result be compared with fixed lists, as the root's own path is
        // temporary.
        const std::string relative = std::filesystem::relative(entry.path(), root.path()).string();
        if (entry.is_regular_file() && !relative.starts_with("io/") && root.read(relative).find(text) != std::string::npos)
            found.push_back(relative);
    }
    // A directory is walked in no fixed order; sorted, "etc/..." comes before "run/...", the order
    // the tests expect.
    std::sort(found.begin(), found.end());
    return found;
}

// Output that is not JSON gives a discarded value instead of an exception here. It equals no
// expected object, but calling value() on it throws, so tests check the exit status first where
// they can.
Json Parsed(const CliRun &run) { return Json::parse(run.out, nullptr, false); }

// GoogleTest builds a new object for each test, so each starts from its own copy of the fixture
// and nothing saved by one is seen by another.
class Wifi : public ::testing::Test {
protected:
    void SetUp() override { CopyFixture(root_, "realistic"); }
    // The AirPort entity as stored, passwords shown.
    Json airport() const { return Parsed(RunCli(root_, {"-s", "-j", "entity", "show", "AirPort", "AirPort"})); }
    TempRoot root_;
};

TEST_F(Wifi, JoinSavesTheNetworkWholeWithThePassphraseFromStandardInput)
{
    // The security is given in lower case and must come back as "WPA3Personal". The line break
    // ends the passphrase on standard input and is not part of it, as the stored value shows.
    CliRun joined = RunCli(root_, {"-j", "wifi", "join", "AirPort", "Attic", "--password-stdin", "--hidden", "--security", "wpa3personal"},
                           kPassphrase + "\n");
    ASSERT_EQ(joined.status, 0) << joined.err;
    // Compared whole, so the answer may hold no further key, and the passphrase appears as
    // asterisks.
    EXPECT_EQ(Parsed(joined), (Json{{"id", kAirPortID}, {"name", "AirPort"}, {"device", "wlan0"}, {"ssid", "Attic"}, {"security", "WPA3Personal"}, {"hidden", true}, {"passphrase", "********"}}));
    const Json stored = airport();
    // With null as the default, a missing key fails the comparison instead of throwing.
    EXPECT_EQ(stored.value("PreferredNetwork", Json()), "Attic") << stored;
    EXPECT_EQ(stored.value("Security", Json()), "WPA3Personal") << stored;
    // Stored as the number 1, although the answer to the join says true.
    EXPECT_EQ(stored.value("HiddenNetwork", Json()), 1) << stored;
    EXPECT_EQ(stored.value("AuthPassword", Json()), kPassphrase) << stored;
    // The list names the secrets file alone, so the preferences must not hold the passphrase.
    EXPECT_EQ(FilesHolding(root_, kPassphrase), std::vector<std::string>{kSecrets});
    struct stat info {};
    ASSERT_EQ(::stat((root_ / kSecrets).c_str(), &info), 0);
    // The mask 07777 keeps the set-ID and sticky bits as well, so they must be clear too; 0600
    // lets the owner alone read and write.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // joined again, the network is replaced whole: no passphrase, no hidden flag, no security of the one before
    CliRun open = RunCli(root_, {"-j", "wifi", "join", "AirPort", "Cafe"});
    ASSERT_EQ(open.status, 0) << open.err;
    // "Open" is reported for a network that has no Security key stored, as the loop below
    // confirms.
    EXPECT_EQ(Parsed(open).value("security", Json()), "Open");
    const Json replaced = airport();
    EXPECT_EQ(replaced.value("PreferredNetwork", Json()), "Cafe");
    for (const char *gone : {"Security", "HiddenNetwork", "AuthPassword"}) EXPECT_FALSE(replaced.contains(gone)) << gone;
    // The old passphrase must leave the secrets file too, not stay there with no network using it.
    EXPECT_EQ(FilesHolding(root_, kPassphrase), std::vector<std::string>{});
}

TEST_F(Wifi, AnSSIDThatIsNotTextIsStoredAsItsBytesAndShownEscaped)
{
    // The byte E9 followed by 01 is not valid UTF-8, so this name cannot be stored as a string.
    CliRun joined = RunCli(root_, {"-j", "wifi", "join", "AirPort", std::string("caf\xe9\x01", 5)});
    ASSERT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(Parsed(joined).value("ssid", Json()), "caf\\xe9\\x01");
    // The five bytes 63 61 66 e9 01 in hex, in the JSON form for data.
    EXPECT_EQ(airport().value("PreferredNetwork", Json()), (Json{{"$data", "636166e901"}}));
    CliRun shown = RunCli(root_, {"wifi", "show"});
    // Column widths count the escaped form: "caf\xe9\x01" takes 11 characters, and two spaces
    // follow before the next column.
    EXPECT_EQ(shown.out, "NAME     DEVICE  SSID         SECURITY  HIDDEN\nAirPort  wlan0   caf\\xe9\\x01  Open      no\n");
}

TEST_F(Wifi, APassphraseIsTakenFromStandardInputAloneAndARefusedChangeSavesNothing)
{
    // Read once for the whole table: as no case may change the file, they can share one root.
    const std::string prefs = root_.read(kPrefsFile);
    // Part of a regular expression, hence the escaped brackets round the ID.
    const std::string where = "service \"AirPort\" \\(" + kAirPortID + "\\): AirPort ";
    const struct {
        const char *description;
        std::vector<std::string> args;
        std::string input;
        // In the 33-byte case "n{33}" is a repeat count: the message must show the letter 33
        // times, not the braces.
        std::string err; // a pattern of standard error, whole
        // The default fits the cases that leave it out; the service without a Wi-Fi port gives 1
        // instead.
        int status = 2;
    } cases[] = {
        {"as an argument", {"wifi", "join", "AirPort", "Home", "s3cret-passphrase"}, "", "netprefs: usage: unexpected words: 1 word, not shown: a password is taken from standard input alone \\(--password-stdin\\) \\(see netprefs --help\\)\n"},
        {"as an option", {"wifi", "join", "AirPort", "Home", "--password", "s3cret-passphrase"}, "", "netprefs: usage: unexpected words: 2 words, not shown: .*\n"},
        {"as the entity's key", {"entity", "set", "AirPort", "AirPort", "AuthPassword=s3cret-passphrase"}, "", "netprefs: entity set: passwords are not taken from the command line; use --password-stdin\n"},
        {"a 5-character passphrase", {"wifi", "join", "AirPort", "Home", "--password-stdin"}, "s3cr3\n", "netprefs: wifi join: the change cannot be applied, so nothing was saved: " + where + "AuthPassword: is shorter than 8 characters \\(a passphrase is 8 to 63 printable ASCII characters, or 64 "
                                                                                                                                                                                               "hex digits\\) \\(status 1002\\)\n"},
        {"64 characters that are not hex", {"wifi", "join", "AirPort", "Home", "--password-stdin"}, std::string(64, 'z') + "\n", "netprefs: wifi join: the change cannot be applied, so nothing was saved: " + where + "AuthPassword: is 64 characters but not 64 hex digits .*\n"},
        {"a 33-byte SSID", {"wifi", "join", "AirPort", std::string(33, 'n')}, "", "netprefs: wifi join: the change cannot be applied, so nothing was saved: " + where + "PreferredNetwork: \"n{33}\" is 33 bytes: an SSID is 1 to 32 bytes \\(status 1002\\)\n"},
        {"WPA without a passphrase", {"wifi", "join", "AirPort", "Home", "--security", "WPA2Personal"}, "", "netprefs: wifi join: the change cannot be applied, so nothing was saved: " + where + "AuthPassword: is missing: WPA2Personal needs a passphrase \\(status 1002\\)\n"},
        {"an unknown security", {"wifi", "join", "AirPort", "Home", "--security", "WEP"}, "", "netprefs: wifi join: --security: \"WEP\" is not a security: Open, WPA2Personal or WPA3Personal\n"},
        {"a service of no Wi-Fi port", {"wifi", "join", "Built-in Ethernet", "Home"}, "", "netprefs: wifi join: Built-in Ethernet is not a Wi-Fi service \\(no AirPort entity, Interface Hardware not "
                                                                                          "AirPort\\)\n",
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        CliRun run = RunCli(root_, c.args, c.input);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
        EXPECT_EQ(root_.read(kPrefsFile), prefs);
        // The fixture has no secrets file, so finding one would mean that a refused join had
        // stored its passphrase before the check.
        EXPECT_FALSE(root_.exists(kSecrets));
        EXPECT_EQ(run.err.find("s3cret-passphrase"), std::string::npos) << "a password given on the command line is not repeated";
        // nor a passphrase read
        if (!c.input.empty()) {
            // The final line break is cut off first; with it, a passphrase quoted in the middle of
            // a message would not be found.
            EXPECT_EQ(run.err.find(c.input.substr(0, c.input.size() - 1)), std::string::npos) << run.err;
        }
    }
}

TEST_F(Wifi, ThePassphraseIsShownNowhereAndLeaveTakesItAway)
{
    ASSERT_EQ(RunCli(root_, {"wifi", "join", "AirPort", "Home", "--password-stdin"}, kPassphrase + "\n").status, 0);
    ASSERT_EQ(RunCli(root_, {"engine", "set", "NetworkManager"}).status, 0);
    ASSERT_EQ(RunCli(root_, {"apply"}).status, 0);
    const std::string keyfile = "run/NetworkManager/system-connections/netprefs-wlan0.nmconnection";
    // After the apply exactly two files hold the passphrase: the secrets file and the profile
    // NetworkManager reads it from.
    EXPECT_EQ(FilesHolding(root_, kPassphrase), (std::vector<std::string>{kSecrets, keyfile}));
    // None of these commands has -s, the option that shows passwords. Both streams are searched,
    // and the list ends with another apply because that handles the passphrase itself.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-j", "entity", "show", "AirPort", "AirPort"}, {"entity", "show", "AirPort", "AirPort"}, {"-j", "wifi", "show"}, {"-j", "service", "show", "AirPort"}, {"-j", "status"}, {"-j", "export"}, {"-j", "apply"}}) {
        SCOPED_TRACE(args[1]);
        CliRun run = RunCli(root_, args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.find(kPassphrase), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find(kPassphrase), std::string::npos) << run.err;
    }
    // The key must still be listed, masked; leaving it out would pass the searches above but hide
    // that a passphrase is set.
    EXPECT_EQ(Parsed(RunCli(root_, {"-j", "entity", "show", "AirPort", "AirPort"})).value("AuthPassword", Json()), "********");

    CliRun left = RunCli(root_, {"-j", "wifi", "leave", "AirPort"});
    ASSERT_EQ(left.status, 0) << left.err;
    // The default "?" tells a missing key from one that is null: the answer must contain ssid,
    // with the value null.
    EXPECT_EQ(Parsed(left).value("ssid", Json("?")), Json());
    // The profile was written by an apply, so its removal is judged after another one.
    ASSERT_EQ(RunCli(root_, {"apply"}).status, 0);
    EXPECT_EQ(FilesHolding(root_, kPassphrase), std::vector<std::string>{});
    EXPECT_FALSE(root_.exists(keyfile)) << "a Wi-Fi service that joins no network has no profile";
    // Leaving again fails, since the service no longer joins any network.
    EXPECT_EQ(RunCli(root_, {"wifi", "leave", "AirPort"}).status, 1);
}


TEST_F(Wifi, WithNetworkdTheJoinWritesWpaSupplicantsFileAndLeaveRemovesIt)
{
    const std::string conf = "run/netprefs/wpa_supplicant/wlan0.conf";
    // No apply follows: the join itself has to write the file. No security is named either, and
    // with a passphrase given the file is expected to say WPA-PSK.
    ASSERT_EQ(RunCli(root_, {"wifi", "join", "AirPort", "Attic", "--password-stdin", "--hidden"}, kPassphrase + "\n").status, 0);
    ASSERT_TRUE(root_.exists(conf)) << "a root of its own: the file is written, no device joined";
    const std::string text = root_.read(conf);
    // 41 74 74 69 63 are the bytes of "Attic" in hex, and scan_ssid=1 comes from --hidden. The
    // line breaks and the tab in each pattern make it match a whole line.
    for (const char *line : {"\n\tssid=4174746963\n", "\n\tscan_ssid=1\n", "\n\tkey_mgmt=WPA-PSK\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n"
                                                      << text;
    // wpa_supplicant takes 64 hex digits without quotes as the 256-bit key itself, and a quoted
    // text as a passphrase.
    EXPECT_TRUE(std::regex_search(text, std::regex("\n\tpsk=[0-9a-f]{64}\n"))) << text;
    EXPECT_EQ(text.find(kPassphrase), std::string::npos) << "the key derived, never the passphrase";
    struct stat info {};
    ASSERT_EQ(::stat((root_ / conf).c_str(), &info), 0);
    // The derived key is enough to join the network, so this file is kept to its owner like the
    // secrets file.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    ASSERT_EQ(RunCli(root_, {"wifi", "leave", "AirPort"}).status, 0);
    // Gone straight after leaving, again without an apply.
    EXPECT_FALSE(root_.exists(conf));
}

} // namespace
