// netprefs connect, status and disconnect with a stand-in for pppd, and
// modem-traffic reading the link they bring up.
#include "CliRun.h"
#include "PppService.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace netprefs::test;

namespace {

// Run searches the output of each command for this text.
const std::string kPassword = "s3cr3t-pw";

// The modem port modem-traffic looks for, linked without a modem script.
PppServiceEntities MobileModem()
{
    // Returned by value, so a test can change its own copy. Only the interface and modem parts are
    // replaced; the ppp part keeps its defaults, which the on-demand test appends to.
    PppServiceEntities e;
    e.interface = "<key>DeviceName</key><string>ZALTORMobile-Modem</string><key>Hardware</key><string>Modem</string>"
                  "<key>Type</key><string>PPP</string><key>SubType</key><string>PPPSerial</string>";
    e.modem.clear();
    return e;
}

class ConnectionCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.write(kPrefsFile, PppPreferences(MobileModem()));
        root.write("etc/chatscripts/Fake Modem", kDialScript);
    }
    // Runs while root and the two variables still exist, so the command sees the same setting as
    // the test did. It uses RunCli and ignores the status, because disconnect exits with 1 when
    // there is no link.
    void TearDown() override { RunCli(root, {"disconnect"}); }
    // Both streams are searched, so a password that slips into an error message or a note fails
    // the test as well.
    CliRun Run(const std::vector<std::string> &args)
    {
        CliRun run = RunCli(root, args);
        EXPECT_EQ((run.out + run.err).find(kPassword), std::string::npos) << "the password was shown";
        return run;
    }

    // Declared before userFolder, whose initial value is a path inside it; members are built in
    // the order of declaration and destroyed in reverse.
    TempRoot root;
    ScopedEnv userFolder{"XDG_CONFIG_HOME", (root / "home").c_str()};
    ScopedEnv daemon{layout::kPppDaemonVariable, FAKE_PPPD_PATH};
};

TEST_F(ConnectionCli, ConnectsReportsTrafficAndDisconnects)
{
    // Each column is as wide as its longest entry plus two spaces, so the header shifts with the
    // data: DEVICE takes 20 places for ZALTORMobile-Modem here, and 8 once the link is up and the
    // device is ppp0.
    CliRun status = Run({"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    // one line a service: the modem's state is its link's
    EXPECT_EQ(status.out, "NAME          DEVICE              STATE         ADDRESS  PRIMARY\n"
                          "Mobile Modem  ZALTORMobile-Modem  disconnected  -        no\n");

    CliRun connect = Run({"connect"});
    // The checks that follow read the link, so the test ends here if there is none.
    ASSERT_EQ(connect.status, 0) << connect.err;
    EXPECT_EQ(connect.out, "service: " + kPppServiceID + "\nname: Mobile Modem\nstatus: connected\ninterface: ppp0\n");

    EXPECT_EQ(Run({"status"}).out, "NAME          DEVICE  STATE      ADDRESS  PRIMARY\n"
                                   "Mobile Modem  ppp0    connected  -        no\n");

    // traffic reads the same link status says is up
    nlohmann::json traffic = nlohmann::json::parse(Run({"-j", "traffic"}).out);
    EXPECT_EQ(traffic["status"], "connected");
    // Only the type is checked, since the value depends on how long the steps before it took.
    EXPECT_TRUE(traffic["uptimeSeconds"].is_number_integer());

    CliRun json = Run({"status", "--json", "Mobile Modem"});
    EXPECT_EQ(json.status, 0);
    // Compared as a parsed object: the order of the keys does not matter, but an extra or absent
    // key fails. The parentheses around the expected object keep the macro from taking the commas
    // inside its braces as separators of arguments.
    EXPECT_EQ(nlohmann::json::parse(json.out),
              (nlohmann::json{{"service", kPppServiceID}, {"name", "Mobile Modem"}, {"status", "connected"}, {"interface", "ppp0"}}));

    // A program of its own, started through the shell with its output caught in a file under the
    // root. The last line must repeat the two figures above it, joined by a comma.
    std::string command = std::string(MODEM_TRAFFIC_PATH) + " >" + ShellQuoted((root / "traffic").string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(root.read("traffic"), "The traffic is 4096.\nThe traffic is 512.\n4096,512\n");

    CliRun disconnect = Run({"disconnect"});
    EXPECT_EQ(disconnect.status, 0) << disconnect.err;
    EXPECT_NE(disconnect.out.find("status: disconnected"), std::string::npos);
    // A second disconnect shows that the first one really ended the link, and that hanging up
    // nothing is an error with status 1, not a silent success.
    CliRun again = Run({"disconnect"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "netprefs: disconnect: the service " + kPppServiceID + " is not connected (status 3004)\n");
}

// A link belongs to the current location: a switch away hangs it up, and
// until then it is found by its service from any location.
TEST_F(ConnectionCli, ALinkFollowsTheLocation)
{
    // This file stands for the link in the checks below: it must exist exactly while the link is
    // up.
    const std::string linkFile = "run/ppp-" + kPppServiceID + ".pid";
    const std::string notHere = "netprefs: status: no such service in the location: " + kPppServiceID + "\n";
    // Kept leaves the file as the step before left it, including any change a switch has made to
    // it.
    enum Current {
        Kept,
        Mobile,
        Home
    }; // the preferences file rewritten with that location current, as another program would
    // A sequence, not independent cases: each step starts with the link and the location its
    // forerunner left, so the order matters. The disconnect from Home, for example, is what makes
    // the next status fail with 10, and the second dial gives the switch a link to hang up.
    struct {
        const char *desc;
        Current before;
        std::vector<std::string> args;
        std::string out; // empty: not compared
        std::string err; // compared when it fails (a switch may add a note on the engine)
        int exit;
        bool linkAfter;
    } steps[] = {
        {"dialled in Mobile", Mobile, {"connect"}, "", "", 0, true},
        {"in Home the link is found by its service ID", Home, {"-g", "status", "status", kPppServiceID}, "connected\n", "", 0, true},
        {"and by its name", Kept, {"-g", "status", "status", "Mobile Modem"}, "connected\n", "", 0, true},
        {"traffic reads it", Kept, {"-g", "interface", "traffic", kPppServiceID}, "ppp0\n", "", 0, true},
        {"and it hangs up from Home", Kept, {"disconnect", kPppServiceID}, "", "", 0, false},
        {"a link down is not found outside its location", Kept, {"status", kPppServiceID}, "", notHere, 10, false},
        {"back in Mobile, dialled again", Mobile, {"connect"}, "", "", 0, true},
        {"a switch to Home, which does not hold the service, hangs up its link", Kept, {"location", "switch", "Home"}, "", "", 0, false},
        {"after which no location has it up", Kept, {"status", kPppServiceID}, "", notHere, 10, false},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.desc);
        // Changes the current location behind the program's back, so no command gets a chance to
        // hang up. That is why the link dialled in Mobile is still up in the second step, although
        // Home is current by then.
        if (step.before != Kept) root.write(kPrefsFile, WithHomeLocation(PppPreferences(MobileModem()), step.before == Home));
        CliRun run = Run(step.args);
        EXPECT_EQ(run.status, step.exit) << run.err;
        if (!step.out.empty()) { EXPECT_EQ(run.out, step.out); }
        if (step.exit != 0) { EXPECT_EQ(run.err, step.err); }
        EXPECT_EQ(root.exists(linkFile), step.linkAfter);
    }
}

TEST_F(ConnectionCli, AServiceThatDialsOnDemandDialsOnASwitchOrSaysWhyNot)
{
    PppServiceEntities onDemand = MobileModem();
    // Appended to the default PPP keys, so the service can still be dialled as in the other tests.
    onDemand.ppp += "<key>DialOnDemand</key><integer>1</integer>";
    const struct {
        const char *desc;
        std::string daemon; // NETPREFS_PPPD
        std::vector<std::string> args;
        std::string note; // in standard error; empty: none about dialling
        std::string status;
        // clang-format off
    } cases[] = {
        {"dialled", FAKE_PPPD_PATH, {"location", "switch", "Mobile"}, "", "connected"},
        {"no pppd", "/nonexistent/pppd", {"location", "switch", "Mobile"},
         "netprefs: note: Mobile Modem dials on demand but was not started: pppd was not found: /nonexistent/pppd\n",
         "disconnected"},
        {"a dry run dials nothing", FAKE_PPPD_PATH, {"-n", "location", "switch", "Mobile"}, "", "disconnected"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        // Starts each case with Home current, so that the switch to Mobile is a real change of
        // location.
        root.write(kPrefsFile, WithHomeLocation(PppPreferences(onDemand), true));
        // Holds for the rest of the pass, so status and disconnect below run with the same daemon
        // path as the switch.
        ScopedEnv daemonEnv(layout::kPppDaemonVariable, c.daemon.c_str());
        CliRun run = Run(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        // Standard error may hold other notes, so it is searched and not compared whole. The
        // phrase "dials on demand" is part of the expected note, and its absence shows that
        // nothing was said about dialling.
        if (c.note.empty()) {
            EXPECT_EQ(run.err.find("dials on demand"), std::string::npos) << run.err;
        } else {
            EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
        }
        // A dry run leaves Home current, where status would not list this service. Writing Mobile
        // as current gives all cases the same question to answer, and rewriting the file neither
        // dials nor hangs up.
        root.write(kPrefsFile, WithHomeLocation(PppPreferences(onDemand), false));
        EXPECT_EQ(Run({"-g", "status", "status"}).out, c.status + "\n");
        // The link of the first case must not last into the next, which expects "disconnected".
        // Where nothing was dialled the command fails, and its result is ignored.
        Run({"disconnect"});
    }
}

// The connect case comes first, while no earlier dial has made the folders, so a dry run that
// created one would show. The status expected is the state as it stands, not the one a real run
// would lead to.
TEST_F(ConnectionCli, ADryRunNeitherDialsNorHangsUpNorWritesAnything)
{
    const struct {
        const char *desc;
        bool connectedBefore;
        std::vector<std::string> args;
        std::string status;
    } cases[] = {
        {"connect", false, {"-n", "connect"}, "disconnected"},
        {"disconnect", true, {"-n", "disconnect", "Mobile Modem"}, "connected"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        if (c.connectedBefore) { ASSERT_EQ(Run({"connect"}).status, 0); }
        // Compared with the state before, not with absence, because the real connect of the second
        // case leaves files behind that a dry run must not remove.
        const bool secretsBefore = root.exists(layout::kPppFolder), runBefore = root.exists("run");
        CliRun run = Run(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("status: " + c.status + "\n"), std::string::npos) << run.out;
        EXPECT_EQ(root.exists(layout::kPppFolder), secretsBefore);
        EXPECT_EQ(root.exists("run"), runBefore);
        // Asks again without -n, so the link itself is checked and not just what the dry run
        // printed about it.
        EXPECT_EQ(Run({"-g", "status", "status"}).out, c.status + "\n");
    }
}

TEST_F(ConnectionCli, RefusalsExplainThemselvesAndLeaveNoTrace)
{
    // An empty interface keeps the one from MobileModem, while modem is set in either case, so ""
    // there means no modem keys.
    auto with = [](const std::string &interface, const std::string &modem) {
        PppServiceEntities e = MobileModem();
        if (!interface.empty()) e.interface = interface;
        e.modem = modem;
        return e;
    };
    // Replaces the PPP keys instead of adding to them, so the number under test is the only one in
    // that text.
    auto withPpp = [](const std::string &ppp) {
        PppServiceEntities e = MobileModem();
        e.ppp = ppp;
        return e;
    };
    // In the second case "&#10;" is the XML reference for a newline, so the value read is "*99#"
    // with "debug" on a line of its own. The third stores digits as an integer and is refused for
    // its type. An unknown service exits with 10, the other refusals with 1.
    struct {
        const char *desc;
        PppServiceEntities entities;
        std::vector<std::string> args;
        int exit;
        std::string message;
    } cases[] = {
        // clang-format off
        {"device name with ..", with("<key>DeviceName</key><string>../sda</string><key>Type</key><string>PPP</string>", ""),
         {"connect", "Mobile Modem"}, 1, "its DeviceName cannot be handed to pppd safely"},
        {"a number over two lines", withPpp("<key>CommRemoteAddress</key><string>*99#&#10;debug</string>"), {"connect"}, 1,
         "its CommRemoteAddress cannot be handed to pppd safely"},
        {"a number stored as a number, which pppd would never dial",
         withPpp("<key>CommRemoteAddress</key><integer>800123456</integer>"), {"connect"}, 1,
         "its CommRemoteAddress cannot be handed to pppd safely"},
        {"missing modem script", with("", "<key>ConnectionScript</key><string>Gone</string>"), {"connect"}, 1,
         "its modem script is in no modem scripts folder"},
        {"empty modem script", with("", "<key>ConnectionScript</key><string></string>"), {"connect"}, 1,
         "netprefs: connect: no modem script: install one or choose it with `modem-script`"},
        {"service without PPP", with("<key>DeviceName</key><string>eth0</string><key>Hardware</key><string>Modem</string>"
                                     "<key>Type</key><string>Ethernet</string>", ""),
         {"connect", "Mobile Modem"}, 1, "is not an active PPP service of the current location"},
        {"no such service", MobileModem(), {"connect", "Nowhere"}, 10, "no such service"},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        root.write(kPrefsFile, PppPreferences(c.entities));
        CliRun run = Run(c.args);
        EXPECT_EQ(run.status, c.exit);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // No case here gets as far as dialling, so plain absence can be checked: a refusal has to
        // come before the first file is written. The root is shared, so a folder left by one case
        // would fail the later ones too.
        EXPECT_FALSE(root.exists(layout::kPppFolder));
        EXPECT_FALSE(root.exists("run"));
    }
}

// Each cause of a start that brings no link up has its own words.
TEST_F(ConnectionCli, AFailedStartSaysWhyAndExitsOne)
{
    // Present but without permission to execute, which must be told apart from a path where there
    // is no file.
    root.write("not-executable", "#!/bin/sh\nexit 0\n");
    // /bin/true and /bin/false end at once with 0 and 1. An exit status of 0 is still a failed
    // start when no link came up, so connect exits with 1 in both cases.
    struct {
        const char *desc;
        std::string daemon; // NETPREFS_PPPD
        std::string message;
    } cases[] = {
        {"no pppd", "/nonexistent/pppd", "pppd was not found: /nonexistent/pppd"},
        {"a pppd that cannot be run", (root / "not-executable").string(),
         (root / "not-executable").string() + " is not an executable program"},
        {"a pppd that ends well without a link", "/bin/true", "pppd ended without bringing the link up (exit status 0)"},
        {"a pppd that gives up", "/bin/false", "the link did not come up: pppd exited with status 1: a fatal error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        ScopedEnv daemonEnv(layout::kPppDaemonVariable, c.daemon.c_str());
        CliRun run = Run({"connect"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // A failed start must leave nothing behind that status would take for a link, which also
        // gives the next case a fresh start.
        EXPECT_EQ(Run({"-g", "status", "status"}).out, "disconnected\n");
    }
}

} // namespace
