// netprefs apply and location switch where no networkd serves the root: the
// units are written, the user is told networkd was not asked (the root is not
// the machine's, whether or not networkd runs), and a value the machine cannot
// take is refused with the service and key named.
#include "CliRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <regex>

using namespace netprefs::test;
using Json = nlohmann::json;

namespace {

// Serves as a regular expression in some checks and as exact text in others. That works because it
// holds no character with a special meaning in a pattern; a bracket or full stop added here would
// have to be escaped for regex_match and would then no longer equal the real output.
const std::string kNotAsked =
    "netprefs: note: systemd-networkd was not asked: the root is not the machine's, so its units are written under "
    "the root and no link of the machine changed\n";
// Given as an argument and also joined unescaped into expected patterns. Hex digits and hyphens
// stand for themselves there, so no escaping is needed.
const std::string kOfficeEthernet = "6F1C2D3E-0004-4A5B-8C9D-0E1F2A3B4C04";

// Another program stores an address in Office that the machine cannot take
// (the command line refuses it in any location).
void StoreRefusedAddressInOffice(const TempRoot &root)
{
    // Edits the stored file as text, because a set command would refuse the value before it
    // reached the file. The function returns void since a fatal gtest assertion needs that.
    std::string prefs = root.read(kPrefsFile);
    const std::string address = "<string>192.0.2.10</string>";
    // If the address were not found, find would give npos and the replace below would throw
    // out_of_range. The assertion turns a changed fixture into a clear failure instead.
    ASSERT_NE(prefs.find(address), std::string::npos);
    // The last octet, 300, is above 255, so the text cannot be parsed as an IPv4 address while the
    // property list around it stays well formed. replace edits the copy in place and returns it,
    // and the one call writes it back.
    root.write(kPrefsFile, prefs.replace(prefs.find(address), address.size(), "<string>10.0.0.300</string>"));
}

// One run in a root of its own. The two flags prepare the file in the order they are declared,
// then args runs once. Rows are aggregate initialised, so a new member in the middle shifts the
// values of every row.
struct Case {
    const char *desc;
    bool refusedInOffice; // Office holds a refused address first
    bool editedByHand;    // then another program makes Office current in the file
    std::vector<std::string> args;
    int status;
    // Left as {} the output is not compared; an empty string is a real expectation and demands
    // that nothing is printed. The refused rows rely on that difference.
    std::optional<std::string> out;
    // Compared as parsed data, so spacing and key order do not matter, but an additional or
    // missing key fails the row.
    std::optional<Json> json;
    std::string err;     // a pattern standard error must match whole
    std::string current; // the current location afterwards
};

// Covers apply and location switch side by side, since they treat a refused value differently. The
// hand edit that made Office current stays after a failed apply, so OFFICE is expected; a refused
// switch saves nothing, so HOME is.
TEST(Apply, ExitCodesAndMessagesWithoutNetworkd)
{
    // A raw string, so each regex escape is written once. The escaped dots match real dots, where
    // a bare dot would accept any character in the address.
    const std::string refused = R"(IPv4 Addresses: "10\.0\.0\.300" is not an IPv4 address)";
    // The brackets around the ID and the status are escaped because they are literal text in the
    // message. Both the plain switch and the switch with --try must give this same line, which
    // shows that the value is checked before a try begins.
    const std::string refusedSwitch = "netprefs: location switch: the location cannot be applied, so nothing was changed: "
                                      "service \"Office Ethernet\" \\(" +
                                      kOfficeEthernet + "\\): " + refused + " \\(status 1002\\)\n";
    // clang-format off
    const Json homeNotApplied = Json::array(
        {Json{{"service", nullptr}, {"entity", "DNS"}, {"key", nullptr},
              {"why", "apply gives each service its own DNS entity, not the location's"}}});
    // Names a service and an entity, while the Home note has a null service because global DNS
    // belongs to the location. In both, key is null, as the whole entity is left out and not a
    // single key of it.
    const Json officeNotApplied = Json::array(
        {Json{{"service", "Office Ethernet"}, {"entity", "Proxies"}, {"key", nullptr},
              {"why", "no engine here applies proxy settings; programs that read them take them from the preferences"}}});
    // In the first row the group ending in + stands for one or more note lines: a dot does not
    // match a newline, so each repeat covers one line. The -j rows expect no such lines, because
    // there the same notes are in notApplied. An empty err pattern matches nothing but empty
    // output.
    const Case cases[] = {
        {"apply in a root of one's own says networkd was not asked, not that it is not running",
         false, false, {"apply"}, 0, "location: HOME\nname: Home\nreloaded: no\nengine: not asked\nnetworkd: not asked\nengineName: networkd\n", {},
         kNotAsked + "(netprefs: apply: note: not applied: .*\n)+", "HOME"},
        {"apply --no-reload asks networkd nothing and says nothing of it",
         false, false, {"-j", "apply", "--no-reload"}, 0, {},
         Json{{"location", "HOME"}, {"name", "Home"}, {"reloaded", false}, {"engine", "not asked"}, {"engineName", "networkd"}, {"networkd", "not asked"},
              {"notApplied", homeNotApplied}}, "", "HOME"},
        {"so does a location switch",
         false, false, {"-j", "location", "switch", "Office"}, 0, {}, Json{{"id", "OFFICE"}, {"engine", "not asked"}, {"engineName", "networkd"}, {"networkd", "not asked"},
              {"notApplied", officeNotApplied}}, kNotAsked, "OFFICE"},
        {"a refused value fails apply, naming the service and key",
         true, true,
         {"apply"}, 1, "", {}, "netprefs: apply: .*Office Ethernet.*" + refused + ".*\n", "OFFICE"},
        {"a refused value fails apply --try before a try is recorded; the edit stays",
         true, true,
         {"apply", "--try", "300"}, 1, "", {}, "netprefs: apply: .*Office Ethernet.*" + refused + ".*\n", "OFFICE"},
        {"a switch to a location with a refused value is refused before anything is saved",
         true, false,
         {"location", "switch", "Office"}, 1, "", {}, refusedSwitch, "HOME"},
        {"so is a try of it, and no try is recorded",
         true, false,
         {"location", "switch", "Office", "--try", "300"}, 1, "", {}, refusedSwitch, "HOME"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        CopyFixture(root, "realistic");
        if (c.refusedInOffice) StoreRefusedAddressInOffice(root);
        if (c.editedByHand) {
            // MakeCurrentByHand holds an ASSERT, which returns from that helper alone. The wrapper
            // ends the test as well, so a row cannot go on with Home still current and then pass
            // or fail for the wrong reason.
            ASSERT_NO_FATAL_FAILURE(MakeCurrentByHand(root, "OFFICE"));
        }
        auto run = RunCli(root, c.args);
        EXPECT_EQ(run.status, c.status);
        if (c.out) { EXPECT_EQ(run.out, *c.out); }
        if (c.json) { EXPECT_EQ(Json::parse(run.out), *c.json) << run.out; }
        // regex_match must consume the whole of standard error, so a further warning before or
        // after the expected text fails the row. regex_search would let it through.
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
        // Asked of a second process, which has to read the file afresh. This checks what was
        // stored and not what the first command claimed.
        EXPECT_EQ(Json::parse(RunCli(root, {"-j", "location", "current"}).out)["id"], c.current) << "the current location";
        // Holds for every row, but it matters most for the two with --try: a record left behind by
        // a refused try would later be taken for one that awaits an answer.
        EXPECT_FALSE(root.exists(layout::kPendingTryFile));
    }
}

// A change the machine cannot take is not saved; an edit that leaves a
// refusal as it was is, so that the location can still be mended.
TEST(Apply, ACommandWhoseChangeCannotBeAppliedSavesNothing)
{
    // The := form passes JSON, here a list with one address whose last octet is over 255. Key and
    // list are well formed, so it is the value that gets refused.
    const std::string badAddress = "Addresses:=[\"10.0.0.300\"]";
    // The expected status tells where the bad value came from. Typed in the command itself it is a
    // usage error, 2; already stored and merely brought into effect by an enable it is 1. In the
    // enable rows the same set succeeds beforehand, because the service or entity is disabled at
    // that point and its value would not be applied.
    const struct {
        const char *desc;
        std::vector<std::vector<std::string>> before; // run first, each expected to succeed
        std::vector<std::string> args;
        int status;
        std::string err; // a pattern standard error must match whole
        bool saved;
    } cases[] = {
        {"a refused value set in the current location: a usage error",
         {{"location", "switch", "Office"}},
         {"entity", "set", kOfficeEthernet, "IPv4", badAddress},
         2,
         "netprefs: entity set: the change cannot be applied, so nothing was saved: service \"Office Ethernet\" \\(" +
             kOfficeEthernet + "\\): IPv4 Addresses: \"10\\.0\\.0\\.300\" is not an IPv4 address \\(status 1002\\)\n",
         false},
        {"a refused value set in another location, which a switch would apply",
         {{"location", "switch", "Home"}},
         {"entity", "set", kOfficeEthernet, "IPv4", badAddress, "-l", "Office"},
         2,
         "netprefs: entity set: the change cannot be applied, so nothing was saved: service \"Office Ethernet\" \\(" +
             kOfficeEthernet + "\\): IPv4 Addresses: \"10\\.0\\.0\\.300\" is not an IPv4 address \\(status 1002\\)\n",
         false},
        // other commands that change what the current location applies: the same check
        {"a service of the current location made active again while it holds a refused value",
         {{"location", "switch", "Office"}, {"service", "disable", kOfficeEthernet}, {"entity", "set", kOfficeEthernet, "IPv4", badAddress}},
         {"service", "enable", kOfficeEthernet},
         1,
         "netprefs: service enable: the change cannot be applied, so nothing was saved: service \"Office Ethernet\" "
         "\\(" +
             kOfficeEthernet + "\\): IPv4 Addresses: .*\\(status 1002\\)\n",
         false},
        {"an entity of the current location made active again while it holds a refused value",
         {{"location", "switch", "Office"}, {"entity", "disable", kOfficeEthernet, "IPv4"}, {"entity", "set", kOfficeEthernet, "IPv4", badAddress}},
         {"entity", "enable", kOfficeEthernet, "IPv4"},
         1,
         "netprefs: entity enable: the change cannot be applied, so nothing was saved: service \"Office Ethernet\" "
         "\\(" +
             kOfficeEthernet + "\\): IPv4 Addresses: .*\\(status 1002\\)\n",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        CopyFixture(root, "realistic");
        for (const auto &command : c.before) {
            auto step = RunCli(root, command);
            // Fatal, because the row makes sense only from the state these steps build. If the
            // disable failed, for instance, the set after it would be refused and the enable would
            // prove nothing.
            ASSERT_EQ(step.status, 0) << step.err;
        }
        // Taken after the preparing steps, which change the file on purpose. Read any earlier, it
        // would make those changes look like a save by the command under test.
        const std::string before = root.read(kPrefsFile);
        auto run = RunCli(root, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
        // Compares the whole text of the file, so a partial save counts as a change too.
        EXPECT_EQ(root.read(kPrefsFile) != before, c.saved);
    }

    // Office holds a refused value (written by another program), then becomes current by hand
    const struct {
        // Three edits made while the current location already holds a refused value: one that
        // leaves the refusal alone, one that removes it and one that adds another. The third shows
        // that refusals are told apart by more than the service, since the IPv4 one was there
        // before and the DNS one is new.
        const char *desc;
        std::vector<std::string> args;
        int status;
        std::string err; // a pattern standard error must match whole
        bool saved;
        // clang-format off
        std::string shownAddress;  // what Office's Ethernet then holds
    } whileRefused[] = {
        {"an edit elsewhere is saved, and says the location is not applied for the value refused before",
         {"location", "rename", "Home", "Home 2"}, 0,
         "netprefs: note: saved; the current location is not applied while it holds a value the machine cannot take: "
         "service \"Office Ethernet\" \\(" + kOfficeEthernet + "\\): IPv4 Addresses: .*\n",
         true, "10.0.0.300"},
        {"the edit that mends the value is saved", {"entity", "set", kOfficeEthernet, "IPv4", "Addresses:=[\"10.0.0.30\"]"},
         0, "", true, "10.0.0.30"},
        {"a second refused value in the same service is refused, though the service's first refusal stays the same",
         {"entity", "set", kOfficeEthernet, "DNS", "ServerAddresses:=[\"0.0.0.0\"]"}, 2,
         "netprefs: entity set: the change cannot be applied, so nothing was saved: service \"Office Ethernet\" \\(" +
             kOfficeEthernet + "\\): DNS ServerAddresses: \"0\\.0\\.0\\.0\" is the unspecified address \\(status 1002\\)\n",
         false, "10.0.0.300"},
    };
    // clang-format on
    for (const auto &c : whileRefused) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        CopyFixture(root, "realistic");
        StoreRefusedAddressInOffice(root);
        ASSERT_NO_FATAL_FAILURE(MakeCurrentByHand(root, "OFFICE"));
        // Read after both hand edits, so that the comparison below sees the command's own save and
        // nothing else.
        const std::string before = root.read(kPrefsFile);
        auto run = RunCli(root, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
        EXPECT_EQ(root.read(kPrefsFile) != before, c.saved);
        // Has no -l, so it looks in the current location, which the hand edit made Office. In the
        // refused row it shows that the earlier address is still stored as it was.
        auto shown = RunCli(root, {"-j", "entity", "show", kOfficeEthernet, "IPv4"});
        EXPECT_NE(shown.out.find(c.shownAddress), std::string::npos) << shown.out << shown.err;
    }

    // the same while Office is not current: it is checked as if it were
    const struct {
        // The accepted edit expects an empty standard error here, unlike the rename above: the
        // note about a location that is not applied concerns the current one, and that is still
        // Home.
        const char *desc;
        std::vector<std::string> args;
        int status;
        std::string err; // a pattern standard error must match whole
        bool saved;
    } notCurrent[] = {
        {"an edit of another value of a location not current is saved though it holds a refused one",
         {"entity", "set", kOfficeEthernet, "DNS", "ServerAddresses=192.0.2.9", "-l", "Office"},
         0,
         "",
         true},
        {"a second refused value there is refused",
         {"entity", "set", kOfficeEthernet, "DNS", "ServerAddresses=0.0.0.0", "-l", "Office"},
         2,
         "netprefs: entity set: the change cannot be applied, so nothing was saved: service \"Office Ethernet\" \\(" +
             kOfficeEthernet + "\\): DNS ServerAddresses: \"0\\.0\\.0\\.0\" is the unspecified address \\(status 1002\\)\n",
         false},
    };
    for (const auto &c : notCurrent) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        CopyFixture(root, "realistic");
        StoreRefusedAddressInOffice(root);
        const std::string before = root.read(kPrefsFile);
        auto run = RunCli(root, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
        EXPECT_EQ(root.read(kPrefsFile) != before, c.saved);
    }
}

// What is stored but no engine here applies is named where it is given, at a
// switch and at apply: on standard error, and in --json's "notApplied".
TEST(Apply, SettingsNoEngineAppliesAreNamedWhenGivenSwitchedToAndApplied)
{
    // WHAT holds the place of the command name, so one text serves entity set, location switch and
    // apply alike.
    const std::string proxies = "netprefs: WHAT: note: not applied: service \"Office Ethernet\" Proxies: no engine here "
                                "applies proxy settings; programs that read them take them from the preferences\n";
    const std::string globalDNS = "netprefs: WHAT: note: not applied: the location's global DNS: apply gives each service "
                                  "its own DNS entity, not the location's\n";
    const std::string appleTalk = "netprefs: WHAT: note: not applied: service \"AirPort\" AppleTalk: no engine here "
                                  "speaks AppleTalk\n";
    // Replaces each WHAT until find gives npos, so as(proxies, "entity set") begins with
    // "netprefs: entity set: note:". The text put in must not contain WHAT itself, or the loop
    // would find it again and not end. lines is taken by value, which leaves the shared constant
    // as it was.
    auto as = [](std::string lines, const std::string &what) {
        for (size_t at; (at = lines.find("WHAT")) != std::string::npos;) lines.replace(at, 4, what);
        return lines;
    };
    const struct {
        const char *desc;
        std::vector<std::string> args;
        // clang-format off
        std::string err;  // standard error, whole
        std::optional<Json> notApplied;  // with -j: the field (null: none)
    } cases[] = {
        {"a proxy set in a location not current",
         {"entity", "set", "Office Ethernet", "Proxies", "HTTPEnable=1", "HTTPProxy=proxy.example", "-l", "Office"},
         as(proxies, "entity set"), {}},
        {"proxy settings with no proxy switched on or named draw no note, as a new service's own",
         {"entity", "set", "AirPort", "Proxies", "HTTPPort=8080", "HTTPEnable=0"}, "", {}},
        {"the location's own DNS", {"entity", "set", "global", "DNS", "ServerAddresses=192.0.2.9"}, as(globalDNS, "entity set"), {}},
        {"a Wi-Fi network, which either engine joins, draws no note", {"entity", "set", "AirPort", "AirPort", "PreferredNetwork=Cafe"}, "", {}},
        {"AppleTalk", {"entity", "set", "AirPort", "AppleTalk", "ConfigMethod=Node"}, as(appleTalk, "entity set"), {}},
        {"a setting the engine applies draws no note", {"entity", "set", "AirPort", "DNS", "ServerAddresses=192.0.2.9"}, "", {}},
        {"a switch names what the location holds that is not applied", {"location", "switch", "Office"},
         kNotAsked + as(proxies, "location switch"), {}},
        {"apply names it too", {"apply"}, kNotAsked + as(globalDNS, "apply"), {}},
        {"--json carries it", {"-j", "location", "switch", "Office"}, kNotAsked,
         Json::parse(R"json([{"service":"Office Ethernet","entity":"Proxies","key":null,
                          "why":"no engine here applies proxy settings; programs that read them take them from the preferences"}])json")},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        CopyFixture(root, "realistic");
        auto run = RunCli(root, c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        // An exact comparison, not a pattern, so the expected texts above carry no escapes and
        // must be complete.
        EXPECT_EQ(run.err, c.err);
        if (c.notApplied) { EXPECT_EQ(Json::parse(run.out, nullptr, false)["notApplied"], *c.notApplied) << run.out; }
    }
    // nor with NetworkManager as the engine
    TempRoot root;
    CopyFixture(root, "realistic");
    // The engine is stored per root, hence a root apart from the table's. If this step failed, the
    // check below would run with the default engine and repeat a row already covered.
    ASSERT_EQ(RunCli(root, {"engine", "set", "NetworkManager"}).status, 0);
    auto run = RunCli(root, {"entity", "set", "AirPort", "AirPort", "PreferredNetwork=Cafe"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

// At boot one refused service must not leave the machine's other devices
// unconfigured: apply --no-reload writes every unit it can and names the rest.
TEST(Apply, AtBootEveryServiceThatCanBeConfiguredIs)
{
    const struct {
        const char *desc;
        bool rebooted; // run/ emptied, as at a real boot: no unit of the last apply is left
    } cases[] = {
        {"the units of the last apply still there", false},
        {"after a reboot, with run/ empty", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        CopyFixture(root, "realistic");
        StoreRefusedAddressInOffice(root);
        // Must come before the hand edit. It runs while Home is current and leaves units for both
        // devices, and so gives the second apply an old en0 unit to deal with.
        ASSERT_EQ(RunCli(root, {"apply", "--no-reload"}).status, 0); // Home: en0 and wlan0
        ASSERT_NO_FATAL_FAILURE(MakeCurrentByHand(root, "OFFICE"));
        if (c.rebooted) std::filesystem::remove_all(root / "run");

        auto boot = RunCli(root, {"apply", "--no-reload"});
        EXPECT_EQ(boot.status, 1);
        // The dot stops at a newline, so the pattern admits one line for one refused service. A
        // second service in the list would make the match fail.
        EXPECT_TRUE(std::regex_match(boot.err, std::regex("netprefs: apply: every other service's unit is written; these "
                                                          "services are refused and left out:\n"
                                                          "service \"Office Ethernet\" \\(" +
                                                          kOfficeEthernet +
                                                          "\\): IPv4 Addresses: .*\n")))
            << boot.err;
        const std::string units(layout::kNetworkdUnitFolder);
        EXPECT_TRUE(root.exists(units + "/10-netprefs-wlan0.network")) << "Office's Wi-Fi is configured";
        // In the row without a reboot this proves that the old unit is removed; with run/ emptied
        // it proves that no new one is written. Left in place, Home's settings would stay on a
        // device that Office describes otherwise.
        EXPECT_FALSE(root.exists(units + "/10-netprefs-en0.network")) << "Home's unit for the refused device is gone";
    }
}

} // namespace
