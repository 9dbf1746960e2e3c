// The rendered options against the real pppd's option parser. pppd exits 2
// when it rejects an option; options it accepts get it further, and on a
// machine without kernel PPP support it stops there with another status (4,
// or 1 from the PPPoE plugin). So "exit status other than 2" is the check,
// and an option pppd does not know, added to the same file, shows that the
// check can fail. The PPPoE plugin stops such a machine's pppd as it loads,
// so its own lines come last and everything before them is checked.
#include "sc_test_support.h"

#include "PppService.h"
#include "ScopedEnv.h"

#include <SystemConfiguration/SCNetworkConnectionInternal.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace netprefs::test;
using netprefs::CFRef;
namespace fs = std::filesystem;
namespace ppp = netprefs::sc::ppp;

namespace {

constexpr const char *kPppd = "/usr/sbin/pppd";

CFRef<CFDictionaryRef> Dict(const std::string &body) {
    CFRef<CFPropertyListRef> plist = Plist("<dict>" + body + "</dict>");
    return CFRef<CFDictionaryRef>(static_cast<CFDictionaryRef>(plist.release()));
}

// pppd's exit status on the options file; its messages go to messages.
int RunPppd(const TempRoot &root, const std::string &options, std::string &messages) {
    const std::string optionsFile = std::string(layout::kRunFolder) + "/test.options";
    root.write(optionsFile, options);
    std::string command = std::string("timeout 30 ") + kPppd + " file '" + (root / optionsFile).string() +
                          "' updetach >'" + (root / "pppd.out").string() + "' 2>&1 </dev/null";
    int raw = std::system(command.c_str());
    messages = root.read("pppd.out");
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
}

TEST(RealPppd, AcceptsTheRenderedOptionsOfEveryKindOfService) {
    if (geteuid() != 0) GTEST_SKIP() << "pppd takes linkname and noauth only from root";
    ASSERT_TRUE(fs::exists(kPppd)) << "the ppp package is not installed";
    const std::string serial = PppServiceEntities().interface;
    const std::string account = PppServiceEntities().ppp;
    struct {
        const char *desc;
        std::string interface, ppp;
    } cases[] = {
        {"dial-up with an account", serial, account},
        {"dial-up without an account", serial, "<key>CommRemoteAddress</key><string>*99#</string>"},
        {"redial", serial,
         account + "<key>CommRedialEnabled</key><integer>1</integer><key>CommRedialCount</key><integer>2</integer>"
                   "<key>CommRedialInterval</key><integer>5</integer>"},
        {"idle", serial, account + "<key>DisconnectOnIdle</key><integer>1</integer><key>DisconnectOnIdleTimer</key><integer>300</integer>"},
        {"echo, no VJ", serial,
         account + "<key>LCPEchoEnabled</key><integer>1</integer><key>LCPEchoInterval</key><integer>10</integer>"
                   "<key>LCPEchoFailure</key><integer>4</integer><key>IPCPCompressionVJ</key><integer>0</integer>"},
        {"demand", serial, account + "<key>DialOnDemand</key><integer>1</integer>"},
        {"verbose with a log file", serial,
         account + "<key>VerboseLogging</key><integer>1</integer><key>Logfile</key><string>/var/log/ppp.log</string>"},
        {"PPPoE", "<key>DeviceName</key><string>eth0</string><key>Type</key><string>PPP</string>"
                  "<key>SubType</key><string>PPPoE</string>",
         account},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        ScopedEnv userFolder("XDG_CONFIG_HOME", (root / "home").c_str());
        root.write("etc/chatscripts/Fake Modem", kDialScript);
        root.write("var/log/.keep", "");
        fs::create_directories(root / "dev");
        fs::create_symlink("/dev/null", root / "dev/ttyMODEM");
        ppp::Rendering rendering;
        ASSERT_EQ(ppp::renderEntities(root.path(), kPppServiceID, Dict(c.interface).get(), Dict(c.ppp).get(),
                                      Dict(PppServiceEntities().modem).get(), rendering),
                  0);
        std::string messages;
        EXPECT_NE(RunPppd(root, rendering.options, messages), 2) << rendering.options << messages;
        // before the PPPoE plugin, which ends the run where it loads on such a machine
        std::string rejected = rendering.options;
        size_t plugin = rejected.find("plugin ");
        rejected.insert(plugin == std::string::npos ? rejected.size() : plugin, "no-such-option\n");
        EXPECT_EQ(RunPppd(root, rejected, messages), 2) << messages;
    }
}

} // namespace
