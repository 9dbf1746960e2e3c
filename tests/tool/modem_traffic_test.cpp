// modem-traffic run as a user runs it, against a root of its own.
#include "PlistText.h"
#include "ScopedEnv.h"
#include "TempRoot.h"
#include "Unprivileged.h"

#include <CoreFoundation/CFRefPrivate.h>
#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

using netprefs::CFRef;
using netprefs::test::TempRoot;
using netprefs::test::UnprivilegedUser;
using netprefs::test::CounterFile;
using netprefs::test::PppLinkFile;
namespace layout = netprefs::layout;

namespace {

// Runs the modem-traffic binary through the shell against a prepared root folder and compares its
// standard output, standard error and exit status. Prefs builds the preferences XML, Install
// writes it together with the link and counter files, and RunTool starts the binary and collects
// the streams. One table of cases is run twice, as the current user and as an unprivileged one.
// The remaining tests check that the preferences stay unchanged, that the example root gives its
// known counters, and that preferences saved through SCPreferences work for an ordinary user.
struct Service {
    std::string localID;                   // as the set's service order lists it
    std::string serviceID;                 // where its link points
    std::optional<std::string> deviceName; // none: its Interface entity has no device name
};

// A preferences file whose current set "0" lists the services in this order.
std::string Prefs(const std::vector<Service> &services)
{
    // Three fragments grow in one pass. The order and links use the local ID while the stored
    // services use the service ID, so {"L", "S"} lists L, links it to /NetworkServices/S and
    // stores the device under S.
    std::string order, links, stored;
    for (const auto &s : services) {
        order += "<string>" + s.localID + "</string>";
        links += "<key>" + s.localID + "</key><dict><key>__LINK__</key><string>/NetworkServices/" + s.serviceID +
                 "</string></dict>";
        // Without a device name the Interface entity still exists and holds only its Type.
        std::string device = s.deviceName ? "<key>DeviceName</key><string>" + *s.deviceName + "</string>" : "";
        stored += "<key>" + s.serviceID + "</key><dict><key>Interface</key><dict>" + device +
                  "<key>Type</key><string>PPP</string></dict></dict>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CurrentSet</key><string>/Sets/0</string>"
           "<key>NetworkServices</key><dict>" +
           stored + "</dict>"
                    "<key>Sets</key><dict><key>0</key><dict><key>Network</key><dict>"
                    "<key>Global</key><dict><key>IPv4</key><dict><key>ServiceOrder</key><array>" +
           order +
           "</array></dict></dict><key>Service</key><dict>" + links + "</dict></dict></dict></dict>"
                                                                      "</dict></plist>\n";
}

// The match is exact: the table has a lower-case spelling that must not be found.
const char kModem[] = "ZALTORMobile-Modem";

// The PPP daemon's link for a service and its interface's kernel counters.
struct Link {
    // Holds the ID the link file is named after. Where local and service ID differ, this is the
    // local one, as the case with L and S shows.
    std::string serviceID;
    std::string interface;
    // Kept as text so that cases can write counters larger than 32 bits without conversion.
    std::string rxBytes;
    std::string txBytes;
};

struct ToolRun {
    std::string out;
    std::string err;
    // The exit code, or 128 plus the signal number if the command was killed.
    int status;
};

// Runs the tool as this process's user, or as the unprivileged one given.
ToolRun RunTool(const TempRoot &root, const std::optional<UnprivilegedUser> &user = std::nullopt)
{
    // The single quotes protect spaces in the path, but a path that itself contains a single quote
    // would break the command.
    std::string tool = std::string("'") + MODEM_TRAFFIC_PATH + "'";
    if (user) tool = netprefs::test::CommandAsUnprivileged(*user, tool);
    // The redirections are added after the change of user, so the unprivileged user needs no write
    // access to the root.
    std::string command = tool + " >'" + (root / "stdout").string() + "' 2>'" + (root / "stderr").string() + "'";
    int raw = std::system(command.c_str());
    int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return {root.read("stdout"), root.read("stderr"), status};
}

void Install(const TempRoot &root, const std::optional<std::string> &prefs, const std::vector<Link> &links)
{
    // Without a value nothing is written, which serves both the case with no file and the test
    // whose preferences are already in place.
    if (prefs) root.write(layout::kPreferencesFile, *prefs);
    for (const auto &link : links) {
        // The interface name goes on the second line of the link file, and the same name selects
        // the counter files below.
        root.write(PppLinkFile(link.serviceID), "4242\n" + link.interface + "\n");
        root.write(CounterFile(link.interface, "rx_bytes"), link.rxBytes + "\n");
        root.write(CounterFile(link.interface, "tx_bytes"), link.txBytes + "\n");
    }
}

struct TrafficCase {
    const char *desc;
    std::optional<std::string> prefs;
    std::vector<Link> links;
    const char *out;
};

// Where no counters are found, only "0,0" is expected, without an error line. With two modem
// services the first in the order decides, even if only the second is connected. In the case with
// both connected, B comes before A in the order but after it in the links, so neither alphabetical
// order nor link order could give the expected 5 and 6.
std::vector<TrafficCase> TrafficCases()
{
    // The modem comes second, so simply taking the first service would miss it.
    const std::vector<Service> modemSecond = {{"E", "E", "en0"}, {"M", "M", kModem}};
    // The detail lines show the low 32 bits as signed, the summary as unsigned: 3000000000 -
    // 4294967296 = -1294967296, yet the summary keeps 3000000000. Larger counters lose whole
    // multiples of 2^32: 4294968296 becomes 1000 and 8589934594 becomes 2.
    return {
        // clang-format off
        {"both counters read", Prefs(modemSecond), {{"M", "ppp0", "1000", "20"}},
         "The traffic is 1000.\nThe traffic is 20.\n1000,20\n"},
        {"no service has the modem's device name", Prefs({{"E", "E", "en0"}}), {{"E", "ppp0", "1000", "20"}},
         "0,0\n"},
        {"a device name that differs in letter case", Prefs({{"M", "M", "zaltormobile-modem"}}),
         {{"M", "ppp0", "1000", "20"}}, "0,0\n"},
        {"two modem services: the first in the order is used, though only the later is connected",
         Prefs({{"A", "A", kModem}, {"B", "B", kModem}}), {{"B", "ppp1", "5", "6"}}, "0,0\n"},
        {"two modem services, both connected", Prefs({{"B", "B", kModem}, {"A", "A", kModem}}),
         {{"A", "ppp0", "1", "2"}, {"B", "ppp1", "5", "6"}}, "The traffic is 5.\nThe traffic is 6.\n5,6\n"},
        {"a service without a device name is skipped", Prefs({{"N", "N", std::nullopt}, {"M", "M", kModem}}),
         {{"N", "ppp1", "9", "9"}, {"M", "ppp0", "3", "4"}}, "The traffic is 3.\nThe traffic is 4.\n3,4\n"},
        {"the link is found by the local ID of the service order", Prefs({{"L", "S", kModem}}),
         {{"L", "ppp0", "11", "12"}}, "The traffic is 11.\nThe traffic is 12.\n11,12\n"},
        {"the modem is not connected", Prefs(modemSecond), {}, "0,0\n"},
        {"counters above 2^31 print signed, then unsigned in the summary", Prefs(modemSecond),
         {{"M", "ppp0", "3000000000", "2147483648"}},
         "The traffic is -1294967296.\nThe traffic is -2147483648.\n3000000000,2147483648\n"},
        {"counters above 2^32 are kept modulo 2^32", Prefs(modemSecond),
         {{"M", "ppp0", "4294968296", "8589934594"}}, "The traffic is 1000.\nThe traffic is 2.\n1000,2\n"},
        {"no preferences file", std::nullopt, {{"M", "ppp0", "1000", "20"}}, "0,0\n"},
        {"a corrupt preferences file", std::string("<plist version=\"1.0\"><dict><key>CurrentSet</key>"),
         {{"M", "ppp0", "1000", "20"}}, "0,0\n"},
        {"a current set that names no set",
         std::string("<plist version=\"1.0\"><dict><key>CurrentSet</key><string>/Sets/9</string></dict></plist>"),
         {{"M", "ppp0", "1000", "20"}}, "0,0\n"},
        {"a damaged service order",
         std::string("<plist version=\"1.0\"><dict><key>CurrentSet</key><string>/Sets/0</string><key>Sets</key>"
                     "<dict><key>0</key><dict><key>Network</key><dict><key>Global</key><dict><key>IPv4</key><dict>"
                     "<key>ServiceOrder</key><string>M</string></dict></dict></dict></dict></dict></dict></plist>"),
         {{"M", "ppp0", "1000", "20"}}, "0,0\n"},
        // clang-format on
    };
}

// Runs the tool over every case, as this process's user or the unprivileged one.
void ExpectEveryCase(const std::optional<UnprivilegedUser> &user)
{
    for (const auto &c : TrafficCases()) {
        SCOPED_TRACE(c.desc);
        // A new root for each case keeps links and counters of one case out of the next.
        TempRoot root;
        Install(root, c.prefs, c.links);
        // Has to follow Install, so that the files just written are covered too.
        if (user) netprefs::test::MakeReadableByAll(root.path());
        ToolRun run = RunTool(root, user);
        EXPECT_EQ(run.out, c.out);
        // Holds for the corrupt and missing preferences as well: the tool stays silent and exits
        // with 0.
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
}

} // namespace

TEST(ModemTraffic, PrintsTheModemLinksCountersAndAlwaysTheSummary)
{
    ExpectEveryCase(std::nullopt);
}

TEST(ModemTraffic, PrintsTheSameForAnOrdinaryUser)
{
    std::optional<UnprivilegedUser> user = netprefs::test::Unprivileged();
    if (!user) GTEST_SKIP() << netprefs::test::kNeedsRoot;
    ExpectEveryCase(user);
}

TEST(ModemTraffic, LeavesThePreferencesFileAsItWas)
{
    TempRoot root;
    std::string prefs = Prefs({{"M", "M", kModem}});
    Install(root, prefs, {{"M", "ppp0", "1", "2"}});
    // Checked first, so that an unchanged file cannot merely mean that the tool failed to run.
    ASSERT_EQ(RunTool(root).status, 0);
    EXPECT_EQ(root.read(layout::kPreferencesFile), prefs);
}

TEST(ModemTraffic, ReportsTheCountersOfTheExampleRoot)
{
    // NETPREFS_FIXTURES is SOURCE/tests/tool/fixtures.
    auto source = std::filesystem::path(NETPREFS_FIXTURES).parent_path().parent_path().parent_path();
    // The three parent steps drop fixtures, tool and tests, which leaves the source folder.
    std::filesystem::path example = source / "examples" / "root";
    // Without this check a missing example would only show up as an unexpected "0,0".
    ASSERT_TRUE(std::filesystem::exists(example / layout::kPreferencesFile));
    TempRoot output; // for the captured streams
    // The tool reads the example tree while its output goes to the temporary root, so the captured
    // streams do not end up among the sources.
    netprefs::test::ScopedEnv exampleRoot(layout::kRootVariable, example.c_str());
    ToolRun run = RunTool(output);
    EXPECT_EQ(run.out, "The traffic is 1048576.\nThe traffic is 65536.\n1048576,65536\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

TEST(ModemTraffic, AnOrdinaryUserReadsTheCountersOnPreferencesRootSaved)
{
    std::optional<UnprivilegedUser> user = netprefs::test::Unprivileged();
    if (!user) GTEST_SKIP() << netprefs::test::kNeedsRoot;
    TempRoot root;
    // Opens the root folder before anything is saved; the saved preferences get no such help
    // later, because their own permissions are under test.
    netprefs::test::OpenFolderToAll(root.path());
    {
        // saved through the store, with a dial-up password kept in the secrets file
        std::string xml = Prefs({{"E", "E", "en0"}, {"M", "M", kModem}});
        // The XML is parsed and handed over key by key, so the file on disk is written by the
        // commit and not by the test.
        CFRef<CFDictionaryRef> tree = netprefs::test::ParseDict(xml);
        ASSERT_TRUE(tree);
        CFRef<SCPreferencesRef> prefs(SCPreferencesCreate(nullptr, CFSTR("tests"), nullptr));
        ASSERT_TRUE(prefs);
        for (CFStringRef key : {CFSTR("CurrentSet"), CFSTR("NetworkServices"), CFSTR("Sets")})
            ASSERT_TRUE(SCPreferencesSetValue(prefs.get(), key, CFDictionaryGetValue(tree.get(), key)));
        // The letters "pw" in two-byte units, low byte first. The zero bytes are why the length
        // comes from sizeof.
        const UInt8 password[] = {'p', 0, 'w', 0};
        CFRef<CFDataRef> encoded(CFDataCreate(nullptr, password, sizeof password));
        const void *keys[] = {CFSTR("AuthPassword")};
        const void *values[] = {encoded.get()};
        CFRef<CFDictionaryRef> ppp(
            CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        // Adds a PPP entity beside the Interface entity of service M.
        ASSERT_TRUE(SCPreferencesPathSetValue(prefs.get(), CFSTR("/NetworkServices/M/PPP"), ppp.get()));
        ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
    }
    // Proves that the password file was created; otherwise the run below would not cover
    // preferences saved along with a secret.
    ASSERT_TRUE(root.exists(layout::kPasswordFile));
    // Passes no preferences, since writing them here would replace the file the commit saved,
    // along with its mode.
    Install(root, std::nullopt, {{"M", "ppp0", "1000", "20"}});
    // Only the link and counter folders are opened up. Including the preferences folder would hide
    // a saved mode that keeps ordinary users out.
    netprefs::test::MakeReadableByAll(root / "run");
    netprefs::test::MakeReadableByAll(root / "sys");

    ToolRun run = RunTool(root, user);
    EXPECT_EQ(run.out, "The traffic is 1000.\nThe traffic is 20.\n1000,20\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}
