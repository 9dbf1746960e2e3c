// Dialling a PPP service through the PPP daemon: the rendering of its
// entities into options, the secrets files, the refusals, and the link's
// life with a stand-in daemon (the real chat dials a fake modem on a
// pseudo-terminal).
#include "sc_test_support.h"

#include "Files.h"
#include "PppService.h"
#include "ScopedEnv.h"

#include <SystemConfiguration/SCNetworkConnectionInternal.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace netprefs::test;
using netprefs::CFRef;
namespace fs = std::filesystem;
namespace ppp = netprefs::sc::ppp;

namespace {

// The password of the default account. Tests expect it in the secrets files and search everything
// else for it, so it has to be a text that could not occur by chance in an option or a path.
const std::string kPassword = "s3cr3t-pw";

// A root holding a one-service preferences file and the "Fake Modem" script,
// with the stand-in daemon in place of pppd and no user modem scripts.
class PppRoot {
public:
    // The members are built before this body runs: the root exists and both environment variables
    // are set by the time the files are written. Passing other entities changes the service but
    // keeps the script and the daemon.
    explicit PppRoot(const PppServiceEntities &entities = {}) {
        root.write(kPrefsFile, PppPreferences(entities));
        root.write("etc/chatscripts/Fake Modem", kDialScript);
    }
    ~PppRoot() {
        // a link a failed test left up
        auto link = netprefs::sc::readLinkFile(root.path(), kPppServiceID);
        // The check on the process ID matters: one test writes this program's own ID into the link
        // file, and without it the clean-up would end the test run. The body runs before the
        // members are destroyed, so the link file can still be read.
        if (link && link->pid != getpid()) kill(link->pid, SIGTERM);
    }
    std::string path(const std::string &relative) const { return (root / relative).string(); }
    CFRef<SCNetworkConnectionRef> connection() const {
        return CFRef<SCNetworkConnectionRef>(
            SCNetworkConnectionCreateWithServiceID(nullptr, Str(kPppServiceID).get(), nullptr, nullptr));
    }
    // Every file below the root and its contents.
    std::map<std::string, std::string> files() const {
        // Maps each relative path to its contents. Comparing two such maps reveals a file that was
        // added, removed or changed, but not an empty folder that was left behind.
        std::map<std::string, std::string> all;
        for (const auto &entry : fs::recursive_directory_iterator(root.path()))
            if (entry.is_regular_file()) {
                std::string relative = fs::relative(entry.path(), root.path()).string();
                all[relative] = root.read(relative);
            }
        return all;
    }

    // Has to be declared before the two variables below, since userFolder is built from its path.
    // Destruction runs the other way, so the environment is restored before the root is gone.
    TempRoot root;
    // Points the user's configuration folder into the root, so modem scripts of whoever runs the
    // tests cannot be picked up.
    ScopedEnv userFolder{"XDG_CONFIG_HOME", (root / "home").c_str()};
    ScopedEnv daemon{layout::kPppDaemonVariable, FAKE_PPPD_PATH};
};

CFRef<CFDictionaryRef> Dict(const std::string &body) {
    CFRef<CFPropertyListRef> plist = Plist("<dict>" + body + "</dict>");
    // The reference is released from one CFRef and taken by the other, so it is counted once. The
    // cast holds because the body was wrapped in a dict element.
    return CFRef<CFDictionaryRef>(static_cast<CFDictionaryRef>(plist.release()));
}

template <typename Done>
bool Eventually(Done done) {
    // Up to 500 tries with 10 ms between them, so about five seconds before giving up. The
    // condition is tried once more after the last pause.
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The default entities. Cases borrow its interface, PPP or modem part and replace only the one
// they are about.
const PppServiceEntities kDialup;

// Gone, or a zombie its new parent has not reaped yet.
bool HasEnded(pid_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The stat line reads "pid (name) state ...", and the name may itself contain a parenthesis,
    // so the last one is sought. For "12 (x) Z 1" the three characters from there are ") Z", a
    // zombie. Text without a parenthesis, as when the process is gone, counts as ended too.
    size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

// The last case follows one number through two layers of quoting. For the shell, each single quote
// in it becomes '\''; then the backslash is doubled, since the whole connect command stands in
// double quotes in the options file. The number thus stays a single argument to chat, and "reboot"
// is not a command.
TEST(PppRendering, MapsTheServiceEntitiesToTheDocumentedOptions) {
    PppRoot fixture;
    const std::string root = fixture.root.path().string();
    // The service ID appears in quotes wherever it is an option's argument.
    const std::string id = "\"" + kPppServiceID + "\"";
    const std::string serial = kDialup.interface;
    const std::string pppoe = "<key>DeviceName</key><string>eth0</string><key>Type</key><string>PPP</string>"
                              "<key>SubType</key><string>PPPoE</string>";
    struct {
        const char *desc;
        // The bodies of the interface and PPP dictionaries; the modem part is the default in every
        // case. A redial count of 3 is expected as "maxfail 4": the first attempt plus three more.
        std::string interface, ppp;
        // An entry of "lines" must equal a whole option line, while an entry of "absent" must not
        // begin any line. So "persist" in the second list rules out that option in every form, and
        // "\"" + root rules out a serial device path at the start of a line.
        std::vector<std::string> lines, absent;
    } cases[] = {
        // clang-format off
        {"dial-up with an account", serial, kDialup.ppp,
         {"\"" + root + "/dev/ttyMODEM\"",
          "connect \"/usr/sbin/chat -f '" + root + "/etc/chatscripts/Fake Modem' -T '*99#'\"", "linkname " + id,
          "ipparam " + id, "noauth", "user \"mobile\"", "remotename " + id, "lcp-echo-interval 0"},
         {"persist", "idle", "novj", "demand", "debug", "logfile", "plugin"}},
        {"dial-up without an account", serial, "<key>CommRemoteAddress</key><string>*99#</string>",
         {"linkname " + id, "ipparam " + id}, {"user", "remotename"}},
        {"redial", serial,
         "<key>CommRedialEnabled</key><integer>1</integer><key>CommRedialCount</key><integer>3</integer>"
         "<key>CommRedialInterval</key><integer>30</integer>",
         {"persist", "maxfail 4", "holdoff 30"}, {}},
        {"redial off", serial, "<key>CommRedialEnabled</key><integer>0</integer><key>CommRedialCount</key><integer>3</integer>",
         {}, {"persist", "maxfail"}},
        {"idle", serial,
         "<key>DisconnectOnIdle</key><integer>1</integer><key>DisconnectOnIdleTimer</key><integer>600</integer>",
         {"idle 600"}, {}},
        {"idle off", serial,
         "<key>DisconnectOnIdle</key><integer>0</integer><key>DisconnectOnIdleTimer</key><integer>600</integer>", {},
         {"idle"}},
        {"echo", serial,
         "<key>LCPEchoEnabled</key><integer>1</integer><key>LCPEchoInterval</key><integer>10</integer>"
         "<key>LCPEchoFailure</key><integer>4</integer>",
         {"lcp-echo-interval 10", "lcp-echo-failure 4"}, {"lcp-echo-interval 0"}},
        {"VJ compression off", serial, "<key>IPCPCompressionVJ</key><integer>0</integer>", {"novj"}, {}},
        {"VJ compression on", serial, "<key>IPCPCompressionVJ</key><integer>1</integer>", {}, {"novj"}},
        {"dial on demand", serial, "<key>DialOnDemand</key><integer>1</integer>", {"demand"}, {}},
        {"verbose with a log file", serial,
         "<key>VerboseLogging</key><integer>1</integer><key>Logfile</key><string>/var/log/ppp.log</string>",
         {"debug", "logfile \"" + root + "/var/log/ppp.log\""}, {}},
        {"PPPoE on an Ethernet device", pppoe, kDialup.ppp, {"plugin \"pppoe.so\"", "nic-eth0", "user \"mobile\""},
         {"connect", "\"" + root}},
        {"a number the shell would run", serial, "<key>CommRemoteAddress</key><string>1'; reboot; '</string>",
         {"connect \"/usr/sbin/chat -f '" + root + "/etc/chatscripts/Fake Modem' -T '1'\\\\''; reboot; '\\\\'''\""},
         {}},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        ppp::Rendering rendering;
        // The entities are passed in directly, so the preferences file plays no part here. The
        // fixture is still needed, because the modem script is looked up below its root.
        ASSERT_EQ(ppp::renderEntities(root, kPppServiceID, Dict(c.interface).get(), Dict(c.ppp).get(),
                                      Dict(kDialup.modem).get(), rendering),
                  0);
        std::vector<std::string> lines;
        std::istringstream in(rendering.options);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        for (const std::string &expected : c.lines)
            EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
                << "no line " << expected << " in\n"
                << rendering.options;
        for (const std::string &absent : c.absent)
            for (const std::string &line : lines) EXPECT_FALSE(line.starts_with(absent)) << line;
        // Holds for every case, including those with an account: the options may name the user,
        // but the password belongs in the secrets files.
        EXPECT_EQ(rendering.options.find(kPassword), std::string::npos);
    }
}

// The first folder holding the script wins, and the full path in the options shows which one it
// was. The last two cases use the same script in the same place; the mere presence of an empty
// etc/chatscripts turns success into kSCStatusNoConfigFile.
TEST(PppRendering, FindsTheModemScriptInTheScannersFolderOrder) {
    struct {
        const char *desc;
        std::vector<std::string> folders; // holding the script, under the root
        std::vector<std::string> empty;   // other folders there, without it
        std::string chosen;               // empty: no script to dial with
    } cases[] = {
        {"user before local", {"home/netprefs/modem-scripts", "etc/chatscripts"}, {}, "home/netprefs/modem-scripts"},
        {"local before system", {"etc/chatscripts", "usr/share/netprefs/modem-scripts"}, {}, "etc/chatscripts"},
        {"system alone", {"usr/share/netprefs/modem-scripts"}, {}, "usr/share/netprefs/modem-scripts"},
        {"system disk alone", {"usr/lib/netprefs/modem-scripts"}, {}, "usr/lib/netprefs/modem-scripts"},
        // the scanner lists no script of the system disk's here, so none is dialled with
        {"system disk unread beside a local folder", {"usr/lib/netprefs/modem-scripts"}, {"etc/chatscripts"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        PppRoot fixture;
        // Removes the script the fixture put there, so that only the folders named by the case can
        // supply one.
        fs::remove_all(fixture.root / "etc/chatscripts");
        for (const std::string &folder : c.folders) fixture.root.write(folder + "/Fake Modem", kDialScript);
        for (const std::string &folder : c.empty) fs::create_directories(fixture.root / folder);
        ppp::Rendering rendering;
        // Unlike renderEntities, this takes the service's entities from the preferences file under
        // the root, so the script name comes from the fixture's default modem part.
        const int status = ppp::renderService(fixture.root.path().string(), kPppServiceID, rendering);
        if (c.chosen.empty()) {
            EXPECT_EQ(status, kSCStatusNoConfigFile) << rendering.options;
            // A case with no script to find ends here; the check below needs options that were
            // rendered.
            continue;
        }
        ASSERT_EQ(status, 0);
        // The quotes are part of the search. They show that the script's path, which contains a
        // space, reaches chat as one argument.
        EXPECT_NE(rendering.options.find("-f '" + fixture.path(c.chosen) + "/Fake Modem'"), std::string::npos)
            << rendering.options;
    }
}

// Each refusal is checked for its status, for the key it blames, for the connection staying
// disconnected, and for a root whose files are exactly as before. The line-break cases matter
// because the options file holds one option a line: "*99#" followed by a break and "debug" would
// add an option of its own.
TEST(PppStart, RefusesWhatCannotBeDialledSafelyAndLeavesNoTrace) {
    const std::string ethernet = "<key>DeviceName</key><string>eth0</string><key>Type</key><string>Ethernet</string>";
    auto withDevice = [](const std::string &device) {
        PppServiceEntities e;
        e.interface = "<key>DeviceName</key><string>" + device + "</string><key>Type</key><string>PPP</string>";
        return e;
    };
    // An empty body leaves the service without usable PPP settings, which gives kSCStatusNoKey and
    // not an argument error.
    auto withPpp = [](const std::string &body) {
        PppServiceEntities e;
        e.ppp = body;
        return e;
    };
    auto withScript = [](const std::string &name) {
        PppServiceEntities e;
        // The name is placed in the XML as it stands. The case with the two-line APN relies on
        // that: its text closes this string, adds an AccessPointName key and opens another string,
        // which the closing tag here then ends.
        e.modem = "<key>ConnectionScript</key><string>" + name + "</string>";
        return e;
    };
    PppServiceEntities ethernetService;
    ethernetService.interface = ethernet;
    // Cleared because the default PPP part would otherwise remain, and the case is about a service
    // that has none.
    ethernetService.ppp.clear();
    struct {
        const char *desc;
        PppServiceEntities entities;
        int status;
        // Null when the refusal is not tied to one key, as with a script found in no folder. The
        // status dictionary must then lack the entry, which reads as "<null>".
        const char *refusedKey = nullptr; // the extended status's "RefusedKey"
    } cases[] = {
        {"device name with a slash", withDevice("../ttyS0"), kSCStatusInvalidArgument, "DeviceName"},
        {"device name into another folder", withDevice("serial/by-id"), kSCStatusInvalidArgument, "DeviceName"},
        {"device name ..", withDevice(".."), kSCStatusInvalidArgument, "DeviceName"},
        {"modem script in no folder", withScript("No Such Modem"), kSCStatusNoConfigFile},
        {"an empty modem script, as locations made before any script was installed hold", withScript(""),
         kSCStatusNoConfigFile, "ConnectionScript"},
        {"modem script name with a path", withScript("../../../etc/passwd"), kSCStatusInvalidArgument, "ConnectionScript"},
        {"APN over two lines", withScript("Fake Modem</string><key>AccessPointName</key><string>internet&#10;debug"),
         kSCStatusInvalidArgument, "AccessPointName"},
        {"service without PPP", withPpp(""), kSCStatusNoKey},
        {"Ethernet service", ethernetService, kSCStatusNoKey},
        {"number with a line break", withPpp("<key>CommRemoteAddress</key><string>*99#&#10;debug</string>"),
         kSCStatusInvalidArgument, "CommRemoteAddress"},
        {"account with a line break", withPpp("<key>AuthName</key><string>u&#10;debug</string>"), kSCStatusInvalidArgument,
         "AuthName"},
        {"number stored as a number", withPpp("<key>CommRemoteAddress</key><integer>800123456</integer>"),
         kSCStatusInvalidArgument, "CommRemoteAddress"},
        {"account stored as a number", withPpp("<key>AuthName</key><integer>12345</integer>"), kSCStatusInvalidArgument,
         "AuthName"},
        {"inactive PPP", withPpp("<key>__INACTIVE__</key><integer>1</integer>"), kSCStatusNoKey},
        {"password pppd would read as a file name",
         withPpp("<key>AuthName</key><string>u</string><key>AuthPassword</key><string>@/etc/shadow</string>"),
         kSCStatusInvalidArgument, "AuthPassword"},
        {"password the reader may not read",
         withPpp("<key>AuthName</key><string>u</string><key>AuthPassword</key><string>" + kPppServiceID +
                 "</string><key>AuthPasswordEncryption</key><string>Keychain</string>"),
         kSCStatusAccessError},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        PppRoot fixture(c.entities);
        // Taken after the fixture has written its own files and before the start, so any
        // difference later comes from the start alone.
        auto before = fixture.files();
        CFRef<SCNetworkConnectionRef> connection = fixture.connection();
        EXPECT_FALSE(SCNetworkConnectionStart(connection.get(), nullptr, false));
        // Read directly after the failed start, ahead of the status calls below, so that it is the
        // start's own error.
        EXPECT_EQ(SCError(), c.status);
        EXPECT_EQ(fixture.files(), before);
        EXPECT_EQ(SCNetworkConnectionGetStatus(connection.get()), kSCNetworkConnectionDisconnected);
        CFRef<CFDictionaryRef> extended(SCNetworkConnectionCopyExtendedStatus(connection.get()));
        ASSERT_TRUE(extended);
        // Borrowed from the extended status, so it is not released here and is valid only while
        // that dictionary lives.
        auto link = static_cast<CFDictionaryRef>(CFDictionaryGetValue(extended.get(), kSCEntNetPPP));
        EXPECT_EQ(Text(CFDictionaryGetValue(link, CFSTR("RefusedKey"))), c.refusedKey ? c.refusedKey : "<null>");
    }
}

// The ID is in no set of the preferences file. The start must fail with the same status as for a
// service without PPP.
TEST(PppStart, RefusesAServiceOutsideTheCurrentSet) {
    PppRoot fixture;
    CFRef<SCNetworkConnectionRef> other(SCNetworkConnectionCreateWithServiceID(nullptr, CFSTR("OTHER"), nullptr, nullptr));
    EXPECT_FALSE(SCNetworkConnectionStart(other.get(), nullptr, false));
    EXPECT_EQ(SCError(), kSCStatusNoKey);
}

// The link up without a modem script: the stand-in goes straight to its interface.
PppServiceEntities DirectLink(const std::string &ppp) {
    PppServiceEntities e;
    e.modem.clear();
    e.ppp = ppp;
    return e;
}

std::string PapLine(const std::string &user, const std::string &password) {
    // The fields are user, server and password. The server field holds the service ID, the same
    // value the options give as "remotename", which is how pppd finds this line and not another
    // one for the same user. The arguments are not escaped here, so callers pass them as they
    // should stand in the file.
    return "\"" + user + "\" \"" + kPppServiceID + "\" \"" + password + "\"\n";
}

// The daemon's start as the extended status tells it: "LastCause" the
// daemon's exit status, "DaemonError" the errno of a program that never ran.
TEST(PppStart, FailsWhenNoLinkComesUpAndTellsWhy) {
    // A daemon that exits with 0 has still failed if no link came up, so every case expects
    // kSCStatusFailed. The two numbers tell the cases apart: "DaemonError" exists only if the
    // program could not be run, and "LastCause" stays 0 then.
    struct {
        const char *desc;
        std::string program; // under the root when relative
        int32_t lastCause;
        int32_t daemonError;
    } cases[] = {
        {"a daemon that ends well without a link", "/bin/true", 0, 0},
        {"a daemon that gives up", "/bin/false", 1, 0},
        {"no such program", "no-such-pppd", 0, ENOENT},
        {"a program that is not executable", "not-executable", 0, EACCES},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        PppRoot fixture(DirectLink(kDialup.ppp));
        fixture.root.write("not-executable", "#!/bin/sh\nexit 0\n");
        // Without any execute bit, running the file fails with EACCES, even for the superuser.
        chmod(fixture.path("not-executable").c_str(), 0644);
        // /bin/true and /bin/false are taken from the system as they are; the other names are
        // placed below the root.
        const std::string program = c.program.starts_with("/") ? c.program : fixture.path(c.program);
        ScopedEnv daemon(layout::kPppDaemonVariable, program.c_str());
        CFRef<SCNetworkConnectionRef> connection = fixture.connection();
        EXPECT_FALSE(SCNetworkConnectionStart(connection.get(), nullptr, false));
        EXPECT_EQ(SCError(), kSCStatusFailed);
        EXPECT_EQ(SCNetworkConnectionGetStatus(connection.get()), kSCNetworkConnectionDisconnected);
        CFRef<CFDictionaryRef> extended(SCNetworkConnectionCopyExtendedStatus(connection.get()));
        ASSERT_TRUE(extended);
        auto link = static_cast<CFDictionaryRef>(CFDictionaryGetValue(extended.get(), kSCEntNetPPP));
        EXPECT_EQ(Text(CFDictionaryGetValue(link, CFSTR("LastCause"))), std::to_string(c.lastCause));
        EXPECT_EQ(Text(CFDictionaryGetValue(link, CFSTR("DaemonError"))),
                  c.daemonError ? std::to_string(c.daemonError) : std::string("<null>"));
    }
}

// One connection is started three times while the preferences change beneath it: with the default
// account, with another account, and with none. After each start the PAP file must hold the
// foreign lines in their old order, plus the service's one line if it has an account.
TEST(PppSecrets, HoldTheServicesOneLineAndKeepEveryOtherLine) {
    PppRoot fixture(DirectLink(kDialup.ppp));
    // The fourth line is the service's own, with an outdated password, and must go. The third has
    // the same user but another service and must stay. The last line lacks a newline, so one has
    // to be added before the new line, or the two would run together.
    const std::string others = "# Secrets for authentication using PAP\n"
                               "\"other\"\t*\t\"their password\"\n"
                               "mobile OLD-SERVICE x\n"
                               "\"mobile\" \"" +
                               kPppServiceID + "\" \"old password\"\n"
                                               "  # indented comment, last line without a newline";
    const std::string kept = "# Secrets for authentication using PAP\n"
                             "\"other\"\t*\t\"their password\"\n"
                             "mobile OLD-SERVICE x\n"
                             "  # indented comment, last line without a newline\n";
    // Only the PAP file exists beforehand. The CHAP file has to be created, and is later expected
    // to hold nothing but the service's line.
    fixture.root.write("etc/ppp/pap-secrets", others);
    CFRef<SCNetworkConnectionRef> connection = fixture.connection();
    ASSERT_TRUE(SCNetworkConnectionStart(connection.get(), nullptr, false)) << SCError();
    for (const char *file : {"etc/ppp/pap-secrets", "etc/ppp/chap-secrets"}) {
        SCOPED_TRACE(file);
        // The mask removes the file type and keeps the permission and set-ID bits, so the mode
        // must be exactly read and write for the owner, for the file that existed as for the new
        // one.
        EXPECT_EQ(StatOf(fixture.root / file).st_mode & 07777, 0600u);
    }
    EXPECT_EQ(fixture.root.read("etc/ppp/pap-secrets"), kept + PapLine("mobile", kPassword));
    EXPECT_EQ(fixture.root.read("etc/ppp/chap-secrets"), PapLine("mobile", kPassword));

    // The password is nowhere else: not in the daemon's arguments, its options or its link file.
    std::optional<netprefs::sc::LinkFile> link = netprefs::sc::readLinkFile(fixture.root.path(), kPppServiceID);
    // Both tests on the command line need the process ID, so the test ends here if there is no
    // link file.
    ASSERT_TRUE(link);
    std::string cmdline = ReadFile("/proc/" + std::to_string(link->pid) + "/cmdline");
    // Shows that the command line was really read. Without it, an empty text would pass the search
    // for the password below.
    EXPECT_NE(cmdline.find("updetach"), std::string::npos);
    for (const auto &[file, contents] : fixture.files()) {
        // The secrets files and the preferences are where the password is meant to be; every other
        // file under the root is searched.
        if (file.ends_with("-secrets") || file == kPrefsFile) continue;
        EXPECT_EQ(contents.find(kPassword), std::string::npos) << file;
    }
    EXPECT_EQ(cmdline.find(kPassword), std::string::npos);
    ASSERT_TRUE(SCNetworkConnectionStop(connection.get(), false));

    // A new password and an account with quotes replace the line, still one.
    fixture.root.write(kPrefsFile, PppPreferences(DirectLink(
                                       "<key>AuthName</key><string>we \"quote\"</string><key>AuthPassword</key><string>back\\slash</string>")));
    ASSERT_TRUE(SCNetworkConnectionStart(connection.get(), nullptr, false)) << SCError();
    // Quotes and backslashes are escaped on the way into the file: we "quote" becomes we
    // \"quote\", and back\slash gets a second backslash. The line written by the first start is
    // gone, although its user differs, so the line is recognised by the service and not by the
    // user.
    EXPECT_EQ(fixture.root.read("etc/ppp/pap-secrets"), kept + PapLine("we \\\"quote\\\"", "back\\\\slash"));
    ASSERT_TRUE(SCNetworkConnectionStop(connection.get(), false));

    // Without an account the service has no line.
    fixture.root.write(kPrefsFile, PppPreferences(DirectLink("<key>CommRemoteAddress</key><string>1</string>")));
    ASSERT_TRUE(SCNetworkConnectionStart(connection.get(), nullptr, false)) << SCError();
    // The line from the second start has to be removed again, which leaves the foreign lines
    // alone.
    EXPECT_EQ(fixture.root.read("etc/ppp/pap-secrets"), kept);
    ASSERT_TRUE(SCNetworkConnectionStop(connection.get(), false));
}

TEST(PppSecrets, PasswordStoredAsDataIsWrittenAsText) {
    // "pw" as UTF-16 units, low byte first
    PppRoot fixture(DirectLink("<key>AuthName</key><string>u</string><key>AuthPassword</key><data>cAB3AA==</data>"));
    CFRef<SCNetworkConnectionRef> connection = fixture.connection();
    ASSERT_TRUE(SCNetworkConnectionStart(connection.get(), nullptr, false)) << SCError();
    // Only the two letters may arrive. Copying the data byte for byte would put a zero byte after
    // each of them.
    EXPECT_EQ(fixture.root.read("etc/ppp/pap-secrets"), PapLine("u", "pw"));
    EXPECT_TRUE(SCNetworkConnectionStop(connection.get(), false));
}

// An apply hangs up the links netprefs dialled for services the current set
// does not hold, and leaves alone those of its services and any pppd it did
// not start (no options file of ours).
TEST(PppLink, AnApplyHangsUpOnlyOurLinksOfServicesTheCurrentSetDoesNotHold) {
    // Two conditions decide, and each case has a different pair: the link goes down only if the
    // applied set lacks the service and the link is ours.
    const struct {
        const char *desc;
        bool homeCurrent; // the applied set holds no service
        bool ours;
        bool upAfter;
    } cases[] = {
        {"the service's set still current", false, true, true},
        {"a set without the service", true, true, false},
        {"a link someone else started", true, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        PppRoot fixture(DirectLink(kDialup.ppp));
        CFRef<SCNetworkConnectionRef> connection = fixture.connection();
        ASSERT_TRUE(SCNetworkConnectionStart(connection.get(), nullptr, false)) << SCError();
        // The options file is what marks a link as dialled by netprefs. Removing it while the
        // daemon runs turns the link into someone else's, with everything else unchanged.
        if (!c.ours) fs::remove(ppp::optionsPath(fixture.root.path(), kPppServiceID));
        fixture.root.write(kPrefsFile, WithHomeLocation(PppPreferences(DirectLink(kDialup.ppp)), c.homeCurrent));
        // Opened after the file is rewritten, so that the apply works on the new sets and not on
        // those the link was dialled with.
        CFRef<SCPreferencesRef> prefs(SCPreferencesCreate(nullptr, CFSTR("apply"), nullptr));
        ASSERT_TRUE(prefs);
        EXPECT_TRUE(SCPreferencesApplyChanges(prefs.get())) << SCError();
        EXPECT_EQ(SCNetworkConnectionGetStatus(connection.get()) == kSCNetworkConnectionConnected, c.upAfter);
        // Ends the link in the cases that keep it. The result is not checked, because in the
        // second case the apply has already hung up.
        SCNetworkConnectionStop(connection.get(), false);
    }
}

TEST(PppLink, GoesFromConnectingToConnectedToDisconnected) {
    PppRoot fixture(DirectLink(kDialup.ppp));
    const std::string gate = fixture.path("gate");
    ScopedEnv gateEnv("FAKE_PPPD_GATE", gate.c_str());
    CFRef<SCNetworkConnectionRef> connection = fixture.connection();
    EXPECT_EQ(SCNetworkConnectionGetStatus(connection.get()), kSCNetworkConnectionDisconnected);

    // Set to -1 so that a start that never returned a result differs from one that returned false
    // or true.
    std::atomic<int> started{-1};
    // The start does not return until the link is up or has failed, so it needs a thread of its
    // own while this one watches the status.
    std::thread start([&] { started = SCNetworkConnectionStart(connection.get(), nullptr, false); });
    // An EXPECT, so that a failure still reaches the line that opens the gate and the join.
    // Leaving the test early would destroy a thread that can still be joined, which ends the
    // program.
    EXPECT_TRUE(Eventually([&] { return SCNetworkConnectionGetStatus(connection.get()) == kSCNetworkConnectionConnecting; }));
    EXPECT_FALSE(CFRef<CFDictionaryRef>(SCNetworkConnectionCopyStatistics(connection.get())));
    // Opens the gate. Until then there were no statistics to copy either, as the line above
    // checks.
    fixture.root.write("gate", "");
    // Must come before "started" is compared, since only then has the start returned.
    start.join();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(SCNetworkConnectionGetStatus(connection.get()), kSCNetworkConnectionConnected);
    CFRef<CFDictionaryRef> statistics(SCNetworkConnectionCopyStatistics(connection.get()));
    ASSERT_TRUE(statistics);
    auto link = static_cast<CFDictionaryRef>(CFDictionaryGetValue(statistics.get(), kSCEntNetPPP));
    int32_t bytesIn = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(link, CFSTR("BytesIn"))), kCFNumberSInt32Type, &bytesIn);
    EXPECT_EQ(bytesIn, 4096);

    // A second start leaves the running link alone.
    std::optional<netprefs::sc::LinkFile> before = netprefs::sc::readLinkFile(fixture.root.path(), kPppServiceID);
    ASSERT_TRUE(before);
    EXPECT_TRUE(SCNetworkConnectionStart(connection.get(), nullptr, false));
    // The same process ID before and after means that the second start succeeded without dialling
    // again or replacing the daemon.
    EXPECT_EQ(netprefs::sc::readLinkFile(fixture.root.path(), kPppServiceID)->pid, before->pid);

    EXPECT_TRUE(SCNetworkConnectionStop(connection.get(), false));
    EXPECT_EQ(SCNetworkConnectionGetStatus(connection.get()), kSCNetworkConnectionDisconnected);
    // A completed stop leaves neither the link file nor the process behind. The ID was saved
    // earlier, because the file it came from no longer exists.
    EXPECT_FALSE(fixture.root.exists(PppLinkFile(kPppServiceID)));
    EXPECT_TRUE(HasEnded(before->pid));
    // With the link gone there is nothing to hang up, and the call says so instead of reporting
    // success.
    EXPECT_FALSE(SCNetworkConnectionStop(connection.get(), false));
    EXPECT_EQ(SCError(), kSCStatusNoLink);
}

TEST(PppLink, NeverTrustsALinkFileNamingAnotherProgram) {
    PppRoot fixture;
    // A live process that is not the daemon: this test program.
    fixture.root.write(PppLinkFile(kPppServiceID), std::to_string(getpid()) + "\nppp0\n");
    fixture.root.write(CounterFile("ppp0", "rx_bytes"), "1\n");
    CFRef<SCNetworkConnectionRef> connection = fixture.connection();
    EXPECT_EQ(SCNetworkConnectionGetStatus(connection.get()), kSCNetworkConnectionDisconnected);
    // A stop that went by the process ID alone would send its signal to the test program itself.
    EXPECT_FALSE(SCNetworkConnectionStop(connection.get(), false)); // and this process is still here
    EXPECT_EQ(SCError(), kSCStatusNoLink);
    EXPECT_EQ(SCNetworkConnectionGetStatus(nullptr), kSCNetworkConnectionInvalid);
}

// A modem on a pseudo-terminal: "OK" to every AT command, the given answer to a dial.
class FakeModem {
public:
    // A pseudo-terminal must be granted and unlocked before its other end can be opened. Any
    // failure aborts, as an ASSERT cannot be used in a constructor.
    explicit FakeModem(std::string answer) : answer_(std::move(answer)) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) std::abort();
        path_ = ptsname(master_);
        // Held open in raw mode: no echo of what the modem answers.
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
        // Holding this end open has a second use: when chat closes the line, the terminal still
        // has a reader, so the master end does not report a hang-up to the loop below.
        termios raw{};
        tcgetattr(slave_, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave_, TCSANOW, &raw);
        // Started last, when both descriptors are open and the members the loop uses have been set
        // up.
        thread_ = std::thread([this] { run(); });
    }
    ~FakeModem() {
        // The order matters: the flag ends the loop, the join waits for it, and only then are the
        // descriptors closed, so the thread never polls one that is closed or used again for
        // something else.
        stop_ = true;
        thread_.join();
        close(slave_);
        close(master_);
    }
    const std::string &path() const { return path_; }
    std::string dialled() {
        // The modem's thread writes this text while the test may read it, so a copy is made under
        // the lock.
        std::lock_guard guard(mutex_);
        return dialled_;
    }
    // Every AT command it was sent, one a line.
    std::string commands() {
        std::lock_guard guard(mutex_);
        return commands_;
    }

private:
    void run() {
        // Lives outside the loop because a command may arrive in pieces over several reads.
        std::string line;
        while (!stop_) {
            pollfd fd{master_, POLLIN, 0};
            // Waits at most 20 ms at a time, so the stop flag is noticed soon even when nothing is
            // sent.
            if (poll(&fd, 1, 20) <= 0 || !(fd.revents & POLLIN)) continue;
            char buffer[256];
            ssize_t got = read(master_, buffer, sizeof buffer);
            // If the read fails, the count is -1 and the loop body is not entered.
            for (ssize_t i = 0; i < got; ++i) {
                // Either character ends a line. For a carriage return and line feed together, the
                // second ends an empty line, which matches neither test below and gets no answer.
                if (buffer[i] != '\r' && buffer[i] != '\n') {
                    line += buffer[i];
                    continue;
                }
                if (line.starts_with("AT")) {
                    std::lock_guard guard(mutex_);
                    commands_ += line + "\n";
                }
                // Comes before the general test, since a dial command begins with AT as well. For
                // "ATD*99#" the number kept is "*99#".
                if (line.starts_with("ATD")) {
                    std::lock_guard guard(mutex_);
                    dialled_ = line.substr(3);
                    // Sent after the number is stored, so whoever has seen the answer will also
                    // find the number.
                    reply(answer_);
                } else if (line.starts_with("AT")) {
                    reply("OK");
                }
                line.clear();
            }
        }
    }
    void reply(const std::string &text) {
        // Answers are framed by a carriage return and line feed on both sides, as a modem sends
        // them in its verbose form.
        std::string out = "\r\n" + text + "\r\n";
        if (write(master_, out.data(), out.size()) != ssize_t(out.size())) std::abort();
    }

    std::string answer_, path_, dialled_, commands_;
    int master_ = -1, slave_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::thread thread_;
};

// Here the real chat runs the fixture's script against the fake modem. The number is dialled in
// all three cases, so the answer alone decides between a link and a failed start.
TEST(PppDial, ChatDialsTheNumberAndOnlyAConnectBringsTheLinkUp) {
    struct {
        const char *desc;
        std::string answer;
        bool up;
    } cases[] = {
        {"CONNECT", "CONNECT 7200000", true},
        {"NO CARRIER", "NO CARRIER", false},
        {"BUSY", "BUSY", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        PppRoot fixture;
        // Declared after the fixture and so destroyed before it; the terminal has to exist before
        // the link to it is made.
        FakeModem modem(c.answer);
        fs::create_directories(fixture.root / "dev");
        // The service names its device ttyMODEM, which is looked up in dev below the root. The
        // link leads from there to the pseudo-terminal, whose name differs from run to run.
        fs::create_symlink(modem.path(), fixture.root / "dev/ttyMODEM");
        CFRef<SCNetworkConnectionRef> connection = fixture.connection();
        EXPECT_EQ(bool(SCNetworkConnectionStart(connection.get(), nullptr, false)), c.up);
        // Kept at once, since the status calls that follow could change the last error before it
        // is compared.
        const int error = SCError();
        EXPECT_EQ(modem.dialled(), "*99#");
        CFRef<CFDictionaryRef> status(SCNetworkConnectionCopyExtendedStatus(connection.get()));
        auto ppp = static_cast<CFDictionaryRef>(CFDictionaryGetValue(status.get(), kSCEntNetPPP));
        // Starts at -1 so that a number that could not be read does not pass for the 0 expected of
        // a link that came up.
        int32_t cause = -1;
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(ppp, CFSTR("LastCause"))), kCFNumberSInt32Type, &cause);
        if (c.up) {
            EXPECT_EQ(cause, 0);
            EXPECT_EQ(SCNetworkConnectionGetStatus(connection.get()), kSCNetworkConnectionConnected);
            EXPECT_TRUE(SCNetworkConnectionStop(connection.get(), false));
        } else {
            EXPECT_EQ(error, kSCStatusFailed);
            EXPECT_EQ(cause, 8); // the daemon's status for a failed connect script
            EXPECT_FALSE(fixture.root.exists(PppLinkFile(kPppServiceID)));
            EXPECT_EQ(SCNetworkConnectionGetStatus(connection.get()), kSCNetworkConnectionDisconnected);
        }
    }
}

// The APN goes where the modem script takes it: Debian's gprs script sets
// the packet context with \T and dials its own number, so the number never
// becomes the APN; a script with both takes the number as \T and the APN as \U.
TEST(PppDial, ChatIsGivenTheAccessPointNameWhereItsScriptTakesIt) {
    // The lines are pairs of a text to wait for and a text to send. This script has one place to
    // fill, the \T in the context command, and its dial line is fixed. In the C++ text each
    // backslash is doubled, so chat sees a single one.
    const std::string gprs = "ABORT BUSY\nABORT ERROR\n'' AT\nTIMEOUT 5\nOK ATH\nOK ATE1\n"
                             "OK AT+CGDCONT=1,\"IP\",\"\\T\",\"\",0,0\nOK ATD*99#\nCONNECT ''\n";
    // Has both places: \U in the context command and \T in the dial line, so the number and the
    // APN can each go to their own.
    const std::string both = "ABORT BUSY\nTIMEOUT 5\n'' AT\nOK AT+CGDCONT=1,\"IP\",\"\\U\"\nOK ATD\\T\nCONNECT ''\n";
    struct {
        const char *desc;
        std::string script;
        std::string apn; // empty: no AccessPointName
        std::string number;
        // Every command the modem was sent, in order. This shows both where the APN ended up and
        // that nothing extra was sent. In the gprs case without an APN the quotes in the context
        // command must be empty; the number there would mean it had been taken for the APN.
        std::string commands;
    } cases[] = {
        {"gprs: the APN as \\T, the script's own number", gprs, "internet", "*99#",
         "AT\nATH\nATE1\nAT+CGDCONT=1,\"IP\",\"internet\",\"\",0,0\nATD*99#\n"},
        {"gprs without an APN: an empty one, never the number", gprs, "", "*99#",
         "AT\nATH\nATE1\nAT+CGDCONT=1,\"IP\",\"\",\"\",0,0\nATD*99#\n"},
        {"a script taking both: the number as \\T, the APN as \\U", both, "web.provider", "*99***1#",
         "AT\nAT+CGDCONT=1,\"IP\",\"web.provider\"\nATD*99***1#\n"},
        {"a script with no context: the number as \\T, the APN unused", kDialScript, "internet", "*99#", "ATZ\nATD*99#\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        PppServiceEntities entities;
        // The key is left out when the case has no APN, so that case tests a missing key and not
        // an empty value.
        entities.modem = "<key>ConnectionScript</key><string>Mobile</string>" +
                         (c.apn.empty() ? "" : "<key>AccessPointName</key><string>" + c.apn + "</string>");
        entities.ppp = "<key>CommRemoteAddress</key><string>" + c.number + "</string>";
        PppRoot fixture(entities);
        // A script of its own name, beside the one the fixture always writes, so each case dials
        // with the script it lists.
        fixture.root.write("etc/chatscripts/Mobile", c.script);
        FakeModem modem("CONNECT");
        fs::create_directories(fixture.root / "dev");
        fs::create_symlink(modem.path(), fixture.root / "dev/ttyMODEM");
        CFRef<SCNetworkConnectionRef> connection = fixture.connection();
        EXPECT_TRUE(SCNetworkConnectionStart(connection.get(), nullptr, false)) << SCError();
        // Complete at this point: the link comes up only after the modem has answered the dial
        // command, which is the last one in each script.
        EXPECT_EQ(modem.commands(), c.commands);
        SCNetworkConnectionStop(connection.get(), false);
    }
}

} // namespace
