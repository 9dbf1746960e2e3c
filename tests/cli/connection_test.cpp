// netprefs connect, status and disconnect with a stand-in for pppd, and
// modem-traffic reading the link they bring up.
#include "CliRun.h"
#include "PppService.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace netprefs::test;

namespace {

const std::string kPassword = "s3cr3t-pw";

// The modem port modem-traffic looks for, linked without a modem script.
PppServiceEntities MobileModem() {
    PppServiceEntities e;
    e.interface = "<key>DeviceName</key><string>ZALTORMobile-Modem</string><key>Hardware</key><string>Modem</string>"
                  "<key>Type</key><string>PPP</string><key>SubType</key><string>PPPSerial</string>";
    e.modem.clear();
    return e;
}

class ConnectionCli : public ::testing::Test {
protected:
    void SetUp() override {
        root.write(kPrefsFile, PppPreferences(MobileModem()));
        root.write("etc/chatscripts/Fake Modem", kDialScript);
    }
    void TearDown() override { RunCli(root, {"disconnect"}); }
    CliRun Run(const std::vector<std::string> &args) {
        CliRun run = RunCli(root, args);
        EXPECT_EQ((run.out + run.err).find(kPassword), std::string::npos) << "the password was shown";
        return run;
    }

    TempRoot root;
    ScopedEnv userFolder{"XDG_CONFIG_HOME", (root / "home").c_str()};
    ScopedEnv daemon{layout::kPppDaemonVariable, FAKE_PPPD_PATH};
};

TEST_F(ConnectionCli, ConnectsReportsTrafficAndDisconnects) {
    CliRun status = Run({"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    // the modem's link, then the live state of the location's services: nothing is up
    EXPECT_EQ(status.out, "service: " + kPppServiceID + "\nname: Mobile Modem\nstatus: disconnected\ninterface: -\n"
                          "location:\n  id: 0\n  name: Mobile\nprimary: -\nservices:\n"
                          "  - id: " + kPppServiceID + "\n    name: Mobile Modem\n    device: ZALTORMobile-Modem\n"
                          "    kind: Modem\n    active: yes\n    storedID: " + kPppServiceID + "\n"
                          "    live:\n      interface: -\n      operationalState: -\n      primary: no\n"
                          "      ipv4:\n        addresses: \n        subnetMasks: \n        router: -\n"
                          "      ipv6:\n        addresses: \n        prefixLengths: \n        router: -\n"
                          "      dns:\n        serverAddresses: \n        searchDomains: \n"
                          "engine: not running\n");

    CliRun connect = Run({"connect"});
    ASSERT_EQ(connect.status, 0) << connect.err;
    EXPECT_EQ(connect.out, "service: " + kPppServiceID + "\nname: Mobile Modem\nstatus: connected\ninterface: ppp0\n");

    // traffic reads the same link status says is up
    nlohmann::json traffic = nlohmann::json::parse(Run({"-j", "traffic"}).out);
    EXPECT_EQ(traffic["status"], "connected");
    EXPECT_TRUE(traffic["uptimeSeconds"].is_number_integer());

    CliRun json = Run({"status", "--json", "Mobile Modem"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(nlohmann::json::parse(json.out),
              (nlohmann::json{{"service", kPppServiceID}, {"name", "Mobile Modem"}, {"status", "connected"}, {"interface", "ppp0"}}));

    std::string command = std::string(MODEM_TRAFFIC_PATH) + " >" + ShellQuoted((root / "traffic").string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(root.read("traffic"), "The traffic is 4096.\nThe traffic is 512.\n4096,512\n");

    CliRun disconnect = Run({"disconnect"});
    EXPECT_EQ(disconnect.status, 0) << disconnect.err;
    EXPECT_NE(disconnect.out.find("status: disconnected"), std::string::npos);
    CliRun again = Run({"disconnect"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "netprefs: disconnect: the service " + kPppServiceID + " is not connected (status 3004)\n");
}

TEST_F(ConnectionCli, ADryRunNeitherDialsNorHangsUpNorWritesAnything) {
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
        const bool secretsBefore = root.exists(layout::kPppFolder), runBefore = root.exists("run");
        CliRun run = Run(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("status: " + c.status + "\n"), std::string::npos) << run.out;
        EXPECT_EQ(root.exists(layout::kPppFolder), secretsBefore);
        EXPECT_EQ(root.exists("run"), runBefore);
        EXPECT_NE(Run({"status"}).out.find("status: " + c.status + "\n"), std::string::npos);
    }
}

TEST_F(ConnectionCli, RefusalsExplainThemselvesAndLeaveNoTrace) {
    auto with = [](const std::string &interface, const std::string &modem) {
        PppServiceEntities e = MobileModem();
        if (!interface.empty()) e.interface = interface;
        e.modem = modem;
        return e;
    };
    auto withPpp = [](const std::string &ppp) {
        PppServiceEntities e = MobileModem();
        e.ppp = ppp;
        return e;
    };
    struct {
        const char *desc;
        PppServiceEntities entities;
        std::vector<std::string> args;
        int exit;
        std::string message;
    } cases[] = {
        {"device name with ..", with("<key>DeviceName</key><string>../sda</string><key>Type</key><string>PPP</string>", ""),
         {"connect", "Mobile Modem"}, 1, "its DeviceName cannot be handed to pppd safely"},
        {"a number over two lines", withPpp("<key>CommRemoteAddress</key><string>*99#&#10;debug</string>"), {"connect"}, 1,
         "its CommRemoteAddress cannot be handed to pppd safely"},
        {"a number stored as a number, which pppd would never dial",
         withPpp("<key>CommRemoteAddress</key><integer>800123456</integer>"), {"connect"}, 1,
         "its CommRemoteAddress cannot be handed to pppd safely"},
        {"missing modem script", with("", "<key>ConnectionScript</key><string>Gone</string>"), {"connect"}, 1,
         "its modem script is in no modem scripts folder"},
        {"service without PPP", with("<key>DeviceName</key><string>eth0</string><key>Hardware</key><string>Modem</string>"
                                     "<key>Type</key><string>Ethernet</string>", ""),
         {"connect", "Mobile Modem"}, 1, "is not an active PPP service of the current location"},
        {"no such service", MobileModem(), {"connect", "Nowhere"}, 10, "no such service"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        root.write(kPrefsFile, PppPreferences(c.entities));
        CliRun run = Run(c.args);
        EXPECT_EQ(run.status, c.exit);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(root.exists(layout::kPppFolder));
        EXPECT_FALSE(root.exists("run"));
    }
}

// Each cause of a start that brings no link up has its own words.
TEST_F(ConnectionCli, AFailedStartSaysWhyAndExitsOne) {
    root.write("not-executable", "#!/bin/sh\nexit 0\n");
    struct {
        const char *desc;
        std::string daemon;  // NETPREFS_PPPD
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
        EXPECT_EQ(Run({"-g", "status", "status"}).out, "disconnected\n");
    }
}

} // namespace
