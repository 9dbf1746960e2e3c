// What netprefs does when the store is in the way: a file changed by another
// program between the read and the save, damaged files, dry runs and the lock.
#include "CliRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using netprefs::test::CliRun;
using netprefs::test::CopyFixture;
using netprefs::test::kPrefsFile;
using netprefs::test::RunCli;
using netprefs::test::TempRoot;

// The pipe serves as a meeting point: opening it shows that the command has read the preferences,
// and closing it lets the command go on to save. The change by the other program has to fall
// between the two.
TEST(Store, AFileChangedBetweenReadAndSaveExitsThreeAndLosesNothing)
{
    TempRoot root;
    CopyFixture(root, "realistic");
    // The entity file is a pipe: netprefs opens it only after it has read the
    // preferences, so the test changes them exactly in between.
    const auto fifo = root / "entity.plist";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // RunCli returns only when the command has ended, so it runs on a second thread. Without
    // launch::async the call could be put off until get(), and the open below would wait forever.
    auto run = std::async(std::launch::async, [&] {
        return RunCli(root, {"entity", "set", "AirPort", "DNS", "--from", fifo.string()});
    });
    int pipe = open(fifo.c_str(), O_WRONLY); // waits for netprefs to open it
    ASSERT_GE(pipe, 0);
    std::string other = root.read(kPrefsFile);
    // 23 is the length of the text replaced: 8 for the opening tag, 6 for Office and 9 for the
    // closing tag.
    other.replace(other.find("<string>Office</string>"), 23, "<string>Workplace</string>");
    // Written under another name and renamed over the old file, so the preferences change in one
    // step and are never half written.
    root.write(std::string(kPrefsFile) + ".new", other);
    std::filesystem::rename(root / (std::string(kPrefsFile) + ".new"), root / kPrefsFile);
    const std::string entity = "<plist version=\"1.0\"><dict><key>ServerAddresses</key><array><string>192.0.2.9</string>"
                               "</array></dict></plist>";
    ASSERT_EQ(write(pipe, entity.data(), entity.size()), ssize_t(entity.size()));
    // Closing the only writing end gives the command its end of input; without it the command
    // would go on reading and get() would not return.
    close(pipe);

    CliRun result = run.get();
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "netprefs: entity set: saving the preferences: another program changed the preferences "
                          "meanwhile; nothing was saved, run the command again (status 3005)\n");
    // Compared with the other program's text, not the fixture's: its rename of Office has to
    // survive the refused save.
    EXPECT_EQ(root.read(kPrefsFile), other);
}

TEST(Store, DamagedPreferencesExitFiveAndStayAsTheyAre)
{
    // The first two rows break off in the middle of the XML. The third is well-formed but has a
    // string where the service order should be an array, so it fails later, with status 5401
    // instead of 1001.
    struct {
        const char *desc;
        std::string prefs;
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        // clang-format off
        {"not a property list", "<plist version=\"1.0\"><dict><key>Sets</key>", {"location", "list"},
         "netprefs: location list: the preferences file is damaged: .*line 1.*\\(status 1001\\)\n"},
        {"not a property list, on a write", "<plist version=\"1.0\"><dict><key>Sets</key>",
         {"location", "rename", "0", "New"},
         "netprefs: location rename: the preferences file is damaged: .*\\(status 1001\\)\n"},
        {"a service order that is not an array",
         "<plist version=\"1.0\"><dict><key>CurrentSet</key><string>/Sets/0</string><key>Sets</key><dict><key>0</key>"
         "<dict><key>Network</key><dict><key>Global</key><dict><key>IPv4</key><dict><key>ServiceOrder</key>"
         "<string>M</string></dict></dict></dict></dict></dict></dict></plist>",
         {"service", "list"}, "netprefs: service list: .*damaged preferences\\) \\(status 5401\\)\n"},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        root.write(kPrefsFile, c.prefs);
        CliRun run = RunCli(root, c.args);
        EXPECT_EQ(run.status, 5);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
        EXPECT_EQ(root.read(kPrefsFile), c.prefs);
    }
}

TEST(Store, DryRunsAndLockedRunsOfEveryWriteKind)
{
    // Each write needs at least two words, since the trace below prints the first two. EXPORTED is
    // replaced by the path of a real export.
    const std::vector<std::vector<std::string>> writes = {
        {"location", "clone", "Home", "Copy"},
        {"location", "delete", "OFFICE"},
        {"service", "delete", "AirPort"},
        {"service", "clone", "Mobile Modem"},
        {"entity", "set", "global", "DNS", "SearchDomains:=[\"x.example\"]"},
        {"import", "EXPORTED"},
    };
    for (const auto &write : writes) {
        SCOPED_TRACE(write[0] + " " + write[1]);
        TempRoot root;
        CopyFixture(root, "realistic");
        root.write("exported", RunCli(root, {"export"}).out);
        std::vector<std::string> args = write;
        for (auto &arg : args)
            if (arg == "EXPORTED") arg = (root / "exported").string();
        const std::string before = root.read(kPrefsFile);

        // The option goes in front, where the locked run below can swap it for its own.
        args.insert(args.begin(), "--dry-run");
        CliRun dry = RunCli(root, args);
        EXPECT_EQ(dry.status, 0) << dry.err;
        EXPECT_EQ(root.read(kPrefsFile), before);

        // The dry run left the file alone, so the text read before it is still the right one to
        // compare the real run with.
        args.front() = "--lock";
        CliRun locked = RunCli(root, args);
        EXPECT_EQ(locked.status, 0) << locked.err;
        // The import brings in what was just exported from the same preferences, so it may succeed
        // without changing the file.
        if (write[0] != "import") { EXPECT_NE(root.read(kPrefsFile), before); }
    }
}
