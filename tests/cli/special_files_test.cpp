// A FIFO (or a folder) where netprefs keeps one of its files: it is refused
// as no regular file, naming it where the command can, and never opened for
// a read that waits for a writer.
#include "CliRun.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

using namespace netprefs;
using namespace netprefs::test;

namespace {

// A bound against a hang, not a speed target: a command that hangs fails the case.
const std::string kHangGuard = "timeout -s KILL 30 ";
// Kept as a std::string because the rows below build their paths by appending to it with +.
const std::string kUnitFolder(layout::kNetworkdUnitFolder);

// One run of the command in a root of its own. The paths in fifo and files are relative to that
// root, and err is a regular expression, so literal parentheses in it are escaped.
struct Case {
    const char *desc;
    std::string fifo;               // made a FIFO under the root
    std::vector<std::string> files; // made empty first
    std::vector<std::string> args;
    int status;
    // An empty pattern matches only empty output, so such a row also demands silence on standard
    // error.
    std::string err; // a pattern standard error must match whole
};

TEST(SpecialFiles, AFifoWhereAFileOfOursBelongsIsRefusedAndNeverWaitedOn)
{
    // Stands in the patterns for the temporary root, whose path is not known beforehand; it stops
    // at a space. Inside the loop the same name means the TempRoot.
    const std::string root = "[^ ]*";
    // In these patterns a dot does not match a line break, so each expected line is written out
    // with its own \n, and a group with + allows one or more lines of a kind.
    const Case cases[] = {
        {"a FIFO under a unit's name: apply fails naming it",
         kUnitFolder + "/10-netprefs-en0.network",
         {},
         {"apply"},
         1,
         "netprefs: apply: run/systemd/network/10-netprefs-en0.network: not a regular file, so not written by "
         "netprefs; left as it is \\(status 1001\\)\n"},
        {"a FIFO under the name of a unit no longer applied: the same",
         kUnitFolder + "/10-netprefs-old0.network",
         {},
         {"apply"},
         1,
         "netprefs: apply: run/systemd/network/10-netprefs-old0.network: not a regular file, so not written by "
         "netprefs; left as it is \\(status 1001\\)\n"},
        {"a FIFO under a unit's name: a location switch fails",
         kUnitFolder + "/10-netprefs-en0.network",
         {},
         {"location", "switch", "Office"},
         1,
         "netprefs: location switch: applying the preferences: run/systemd/network/10-netprefs-en0.network: not a "
         "regular file, so not written by netprefs; left as it is \\(status 1001\\)\n"},
        {"a FIFO for the pending try: a try fails naming it",
         std::string(layout::kPendingTryFile),
         {},
         {"location", "switch", "Office", "--try", "5"},
         1,
         "netprefs: note: the try " + root + "/var/lib/netprefs/pending-try.plist was left unconfirmed and could not "
                                             "be put back: " +
             root + "/var/lib/netprefs/pending-try.plist: not a regular file; run netprefs apply as root\n"
                    "netprefs: location switch: " +
             root + "/var/lib/netprefs/pending-try.plist: not a regular file\n"},
        {"a FIFO for a try left behind: a saving command says it cannot be put back, and goes on",
         std::string(layout::kPendingTryFile),
         {std::string(layout::kPendingTryLockFile)},
         {"location", "switch", "Office"},
         0,
         "netprefs: note: the try " + root + "/var/lib/netprefs/pending-try.plist was left unconfirmed and could not "
                                             "be put back: " +
             root + "/var/lib/netprefs/pending-try.plist: not a regular file; run netprefs apply as root\n"
                    "netprefs: note: systemd-networkd was not asked: .*\n"
                    "(netprefs: location switch: note: not applied: .*\n)+"},
        {"a FIFO for the applied tree: apply --try fails",
         std::string(layout::kAppliedTreeFile),
         {},
         {"apply", "--try", "5"},
         1,
         "netprefs: apply: reading what netprefs applied last: .*\\(status 1001\\)\n"},
        {"a FIFO for the dynamic store: apply fails",
         std::string(layout::kDynamicStoreFile),
         {},
         {"apply"},
         1,
         "netprefs: apply: .*\\(status 1001\\)\n"},
        {"a FIFO for the preferences: a read fails naming them",
         std::string(layout::kPreferencesFile),
         {},
         {"location", "list"},
         5,
         "netprefs: location list: .*etc/netprefs/preferences.plist.*\\(status 1001\\)\n"},
        {"a FIFO for the machine's port description: the ports cannot be read",
         std::string(layout::kRegistryFile),
         {},
         {"port", "list"},
         1,
         "netprefs: port list: .*\n"},
        {"a FIFO for the system version: the default version is taken",
         std::string(layout::kSystemVersionFile),
         {},
         {"location", "list", "-t"},
         0,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        // A fresh root for each row, so that the FIFO of one row cannot disturb the next.
        TempRoot root;
        CopyFixture(root, "realistic");
        for (const std::string &file : c.files) root.write(file, "");
        // mkfifo neither makes missing folders nor replaces an existing name, so the path is first
        // written as a plain file and then removed.
        root.write(c.fifo, "");
        std::filesystem::remove(root / c.fifo);
        ASSERT_EQ(mkfifo((root / c.fifo).c_str(), 0644), 0);
        // Opening a FIFO to read normally blocks until a writer comes, and no writer ever does
        // here. The guard then kills the command after 30 s, which gives none of the statuses in
        // the table.
        const CliRun run = RunProgram(NETPREFS_CLI_PATH, root, c.args, "", "", kHangGuard);
        EXPECT_EQ(run.status, c.status);
        // regex_match must cover the whole text, so an extra line the row does not foresee fails
        // it too.
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
        // lstat looks at the name itself and follows no link. The check also holds for the rows
        // that exit with 0: a command that goes on must not have replaced or removed the FIFO.
        struct stat info {};
        EXPECT_TRUE(::lstat((root / c.fifo).c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) << "the FIFO stays";
    }
}

} // namespace
