// From configuration to report: the dial-up recipe sets the current location
// up for the mobile modem, and modem-traffic then reports that link's counters.
#include "CFText.h"
#include "TempRoot.h"

#include <MoreSCF/MoreSCF.h>
#include <MoreSCF/MoreSCFHelpers.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

using netprefs::test::TempRoot;
using netprefs::test::CounterFile;
using netprefs::test::PppLinkFile;
namespace layout = netprefs::layout;

namespace {

// The current set lists the modem's diagnostic port, an Ethernet port and the
// modem (switched off), each a service with an Interface entity.
const char kPrefs[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CurrentSet</key><string>/Sets/0</string>
<key>NetworkServices</key><dict>
 <key>D</key><dict><key>Interface</key><dict><key>DeviceName</key><string>ZALTORMobile-Diag</string>
  <key>Type</key><string>PPP</string></dict></dict>
 <key>E</key><dict><key>Interface</key><dict><key>DeviceName</key><string>en0</string>
  <key>Type</key><string>Ethernet</string></dict></dict>
 <key>M</key><dict><key>Interface</key><dict><key>DeviceName</key><string>ZALTORMobile-Modem</string>
  <key>Hardware</key><string>Modem</string><key>Type</key><string>PPP</string>
  <key>SubType</key><string>PPPSerial</string></dict>
  <key>__INACTIVE__</key><integer>1</integer></dict>
</dict>
<key>Sets</key><dict><key>0</key><dict>
 <key>Network</key><dict>
  <key>Global</key><dict><key>IPv4</key><dict><key>ServiceOrder</key>
   <array><string>D</string><string>E</string><string>M</string></array></dict></dict>
  <key>Service</key><dict>
   <key>D</key><dict><key>__LINK__</key><string>/NetworkServices/D</string></dict>
   <key>E</key><dict><key>__LINK__</key><string>/NetworkServices/E</string></dict>
   <key>M</key><dict><key>__LINK__</key><string>/NetworkServices/M</string></dict>
  </dict>
 </dict>
 <key>UserDefinedName</key><string>Home</string>
</dict></dict>
</dict></plist>
)";

// Outcome of one run of the tool: both streams in full, and the exit code, or 128 plus the signal
// number if a signal ended the command.
struct ToolRun {
    std::string out;
    std::string err;
    int status;
};

// Goes through the shell, with each stream sent to a file under root and read back once the
// command has ended. The single quotes keep spaces in the paths intact, so no path here may itself
// contain a single quote.
ToolRun RunTool(const TempRoot &root)
{
    std::string command = std::string("'") + MODEM_TRAFFIC_PATH + "' >'" + (root / "stdout").string() + "' 2>'" +
                          (root / "stderr").string() + "'";
    int raw = std::system(command.c_str());
    // std::system returns a wait status, not an exit code: an exit with 3 gives 3 here, an end by
    // signal 9 gives 137.
    int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return {root.read("stdout"), root.read("stderr"), status};
}

// A failed lookup marks the test as failed but doesn't stop it.
bool IsServiceActive(const char *serviceID)
{
    Boolean active = false;
    OSStatus err = MoreSCIsServiceActive(nullptr, Str(serviceID).get(), &active);
    EXPECT_EQ(noErr, err);
    return active;
}

} // namespace

TEST(RecipeTraffic, ADialupLocationMadeByTheRecipeIsTheOneTheToolReports)
{
    TempRoot root;
    root.write(layout::kPreferencesFile, kPrefs);

    MoreSCModemDigest modem = kMoreSCModemDigestDefault;
    modem.connectionScript = CFSTR("ZALTOR Mobile");
    // Zeroed, so that every field not set below is null or 0.
    MoreSCPPPDigest ppp = {};
    ppp.active = true;
    ppp.authName = CFSTR("mobile");
    ppp.authPassword = CFSTR("mobile-secret");
    ppp.commRemoteAddress = CFSTR("*99#");
    CFStringRef setID = nullptr;
    // Has to be an ASSERT: the CFEqual and CFRelease that follow would crash on a null setID.
    ASSERT_EQ(noErr, MoreSCMakeNewDialupSet(CFSTR("ZALTORMobile-Modem"), CFSTR("Mobile"), &modem, &ppp, nullptr,
                                            nullptr, &setID));
    // "0" is the set already in kPrefs, so the recipe reused the current set instead of adding
    // one.
    EXPECT_TRUE(CFEqual(setID, CFSTR("0")));
    CFRelease(setID);
    // M starts with __INACTIVE__ set to 1, so this holds only if the recipe switched it on.
    EXPECT_TRUE(IsServiceActive("M"));
    // D is a PPP service too and comes first in the order; only its device name sets it apart from
    // M.
    EXPECT_FALSE(IsServiceActive("D"));
    EXPECT_TRUE(IsServiceActive("E"));

    // pppd started for the modem's service, and its interface's counters
    root.write(PppLinkFile("M"), "4242\nppp0\n");
    // The two counts differ, so swapped directions would show in the output.
    root.write(CounterFile("ppp0", "rx_bytes"), "1048576\n");
    root.write(CounterFile("ppp0", "tx_bytes"), "65536\n");
    // Taken after the recipe and before the tool runs, so that a write by the tool would show as a
    // difference.
    std::string configured = root.read(layout::kPreferencesFile);

    ToolRun run = RunTool(root);
    // A link that wasn't found would give just "0,0", with status 0 as well, so this check, not
    // the status, proves the counters were read.
    EXPECT_EQ("The traffic is 1048576.\nThe traffic is 65536.\n1048576,65536\n", run.out);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(configured, root.read(layout::kPreferencesFile));
    // The password must not appear in the preferences as plain text.
    EXPECT_EQ(std::string::npos, configured.find("mobile-secret"));
}
