// A location switch on trial: the previous location comes back unless the
// try is confirmed, whatever ends the waiting process. networkd is out of
// reach here (the system bus address names no socket), so apply writes units
// and reports it not running; the preferences tell which location won.
#include "CliRun.h"
#include "ScopedEnv.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <pty.h>
#include <regex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace netprefs::test;

namespace {

// The file that marks a pending try: the tests expect it while a try waits or lies abandoned, and
// expect it gone once the try is confirmed or put back.
constexpr std::string_view kRecord = netprefs::layout::kPendingTryFile;

// Gives each test its own copy of the fixture and keeps the pid of the try running in the
// background. A test usually calls startTry, acts on the waiting process from outside, calls
// finish and then checks which location is current.
class Try : public ::testing::Test {
protected:
    void SetUp() override { CopyFixture(root, "realistic"); }
    // A failed assertion can leave a test while its try still waits, for up to 300 s. The check
    // for a pid above 0 matters: kill with 0 would signal the test's own process group.
    void TearDown() override
    {
        if (waiting > 0) {
            kill(waiting, SIGKILL);
            waitpid(waiting, nullptr, 0);
        }
    }

    // More than a look: like other commands, this run puts back a try whose process is gone. A
    // test that wants to see the abandoned record must check it before calling this.
    std::string current() { return RunCli(root, {"location", "current"}).out; }

    // Starts a try in the background, its output in files of the root, and
    // returns once it waits: the switch is saved and applied.
    void startTry(const std::vector<std::string> &args)
    {
        // A failed assertion in here leaves only startTry; the test that called it goes on with
        // its next line.
        ASSERT_EQ(StartTry(root, args, waiting), "");
        ASSERT_TRUE(root.exists(kRecord));
    }

    // The exit status of the waiting process once it ends.
    int finish() { return WaitForExit(waiting); }

    // Must stay declared before noBus, whose initial value is built from this path; members are
    // initialised in the order they are declared.
    TempRoot root;
    ScopedEnv noBus{"DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str()};
    // 0 means that no process has been started.
    pid_t waiting = 0;
};

// The foreground case: RunCli returns only after the second of trial is over, so one call covers
// the switch, the wait and the put-back.
TEST_F(Try, WithoutConfirmationThePreviousLocationComesBack)
{
    ASSERT_EQ(current(), "HOME\tHome\n");
    auto run = RunCli(root, {"location", "switch", "Office", "--try", "1"});
    // An unconfirmed try exits with 1 even though putting the location back succeeded.
    EXPECT_EQ(run.status, 1);
    // Searched, not matched whole, because standard error may carry other notes around the
    // sentence.
    EXPECT_TRUE(std::regex_search(run.err, std::regex("Office \\(OFFICE\\) is saved on trial, but no link changed, for 1 s"))) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, std::regex("not confirmed within 1 s: Home \\(HOME\\) is the current location again")))
        << run.err;
    EXPECT_EQ(current(), "HOME\tHome\n");
    EXPECT_FALSE(root.exists(kRecord));
}

// Two processes take part: the one started here waits, and a separate confirm ends its wait. Both
// must report success, and the tried location must stay.
TEST_F(Try, ConfirmFromAnotherShellKeepsTheTriedLocation)
{
    // 300 s is far longer than the test needs, so the confirmation and not the clock ends the
    // wait.
    startTry({"-j", "location", "switch", "Office", "--try", "300"});
    EXPECT_EQ(current(), "OFFICE\tOffice\n") << "the tried location is applied while the try waits";
    auto confirm = RunCli(root, {"confirm"});
    EXPECT_EQ(confirm.status, 0) << confirm.err;
    EXPECT_EQ(confirm.out, "kept Office (OFFICE)\n");
    // The output files are read only after the process has ended, when they are complete.
    EXPECT_EQ(finish(), 0) << root.read("io/try-err");
    nlohmann::json tried = nlohmann::json::parse(root.read("io/try-out"));
    // Only the number of entries is checked here; the key is then erased so that the rest of the
    // object can be compared whole.
    EXPECT_EQ(tried.value("notApplied", nlohmann::json()).size(), 1u) << "Office's proxies";
    tried.erase("notApplied");
    EXPECT_EQ(tried, (nlohmann::json{{"id", "OFFICE"}, {"try", "confirmed"}}));
    EXPECT_EQ(current(), "OFFICE\tOffice\n");
    EXPECT_FALSE(root.exists(kRecord));
    // The first confirm used up the record, so a second one finds nothing to confirm and gets a
    // status of its own.
    EXPECT_EQ(RunCli(root, {"confirm"}).status, 10) << "a try is confirmed once";
}

TEST_F(Try, EachSignalThatEndsTheWaitPutsThePreviousLocationBack)
{
    const std::pair<int, const char *> signals[] = {{SIGHUP, "SIGHUP"}, {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}};
    // The rows share one root: each can start from Home only because the row before it put Home
    // back.
    for (auto [signal, name] : signals) {
        SCOPED_TRACE(name);
        startTry({"location", "switch", "Office", "--try", "300"});
        ASSERT_EQ(current(), "OFFICE\tOffice\n");
        ASSERT_TRUE(SignalProcess(waiting, signal));
        // The status is 1 and not 128 plus the signal number: the process catches the signal, puts
        // the location back and exits by itself.
        EXPECT_EQ(finish(), 1);
        EXPECT_TRUE(std::regex_search(root.read("io/try-err"),
                                      std::regex(std::string("ended by ") + name + ": Home \\(HOME\\) is the current location again")))
            << root.read("io/try-err");
        EXPECT_EQ(current(), "HOME\tHome\n");
        EXPECT_FALSE(root.exists(kRecord));
    }
}

// On a terminal the user answers there: Enter keeps the location, the end of
// input (Ctrl-D) is no confirmation.
TEST_F(Try, OnItsTerminalEnterKeepsAndEndOfInputPutsBack)
{
    // The character \x04 is what a terminal in its usual line mode takes as end of input; at the
    // start of a line the program reading there gets zero bytes.
    struct {
        const char *desc;
        std::string typed;
        int status;
        std::string current;
    } cases[] = {
        {"Enter", "\n", 0, "OFFICE\tOffice\n"},
        {"Ctrl-D", "\x04", 1, "HOME\tHome\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        // The Enter row leaves Office current, so each row first goes back to Home; otherwise the
        // next try would have no other location to return to.
        ASSERT_EQ(RunCli(root, {"location", "switch", "Home"}).status, 0);
        int terminal = -1;
        // The child gets a new terminal as its standard input, output and error, and the test
        // holds the other end. The pid goes into waiting so that TearDown can end the child if an
        // assertion fails.
        waiting = forkpty(&terminal, nullptr, nullptr, nullptr);
        ASSERT_GE(waiting, 0);
        if (waiting == 0) {
            // The argument list of execl ends at a null pointer; the cast makes sure that a
            // pointer is passed, not an integer.
            execl(NETPREFS_CLI_PATH, NETPREFS_CLI_PATH, "--root", root.path().c_str(), "location", "switch", "Office",
                  "--try", "300", static_cast<char *>(nullptr));
            // Reached only if execl failed. _exit ends the child without running the exit handlers
            // it inherited from the test program.
            _exit(127);
        }
        std::string said;
        char buffer[512];
        // Output may arrive in pieces, so it is gathered until the phrase is complete. The answer
        // must not be typed before the program says that it waits; a read that gives nothing means
        // that it has ended.
        while (said.find("on trial") == std::string::npos) {
            ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0) break;
            said.append(buffer, size_t(n));
        }
        ASSERT_NE(said.find("press Enter or run \"netprefs confirm\""), std::string::npos) << said;
        ASSERT_EQ(write(terminal, c.typed.data(), c.typed.size()), ssize_t(c.typed.size()));
        // Reads on until the program closes its side of the terminal, which Linux reports as an
        // error rather than as zero bytes, so both end the loop. Reading before finish also keeps
        // the program from blocking on a full terminal buffer.
        for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
        EXPECT_EQ(finish(), c.status) << said;
        close(terminal);
        EXPECT_EQ(current(), c.current);
        EXPECT_FALSE(root.exists(kRecord));
    }
}

// A process killed outright cannot put anything back: the next command finds
// its record with nobody waiting, and does.
TEST_F(Try, AKilledTryIsPutBackByTheNextCommand)
{
    // The put-back comes before the command's own work: apply already reports HOME, and confirm
    // finds nothing left to keep, so it fails and prints nothing.
    struct {
        const char *desc;
        std::vector<std::string> next;
        int status;
        std::string out;
    } cases[] = {
        {"a read-only command", {"location", "current"}, 0, "HOME\tHome\n"},
        {"apply", {"-t", "apply"}, 0, "location\tHOME\nname\tHome\nreloaded\tfalse\nengine\tnot asked\nnetworkd\tnot asked\nengineName\tnetworkd\n"},
        {"confirm, too late", {"confirm"}, 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        startTry({"location", "switch", "Office", "--try", "300"});
        ASSERT_TRUE(SignalProcess(waiting, SIGKILL));
        // Here the signal did end the process, which is reported the way a shell does: 128 + 9 =
        // 137.
        EXPECT_EQ(finish(), 128 + SIGKILL);
        // SIGKILL cannot be caught, so the process had no chance to remove its record.
        ASSERT_TRUE(root.exists(kRecord));
        // This has to be the first command after the kill. A call of current() before it would do
        // the putting back, and the row would test nothing.
        auto next = RunCli(root, c.next);
        EXPECT_EQ(next.status, c.status) << next.err;
        EXPECT_EQ(next.out, c.out);
        // The note goes to standard error, so the standard output checked above stays the
        // command's own.
        EXPECT_TRUE(std::regex_search(next.err, std::regex("the try \"location switch Office\" \\(process [0-9]+, until "
                                                           "[0-9:]+\\) was left unconfirmed by a process that is gone: "
                                                           "Home \\(HOME\\) is the current location again")))
            << next.err;
        EXPECT_EQ(current(), "HOME\tHome\n");
        EXPECT_FALSE(root.exists(kRecord));
    }
}

// Both a switch to a third location and one back to Home are refused, and the message carries the
// pid of the try that waits.
TEST_F(Try, ASecondTryExitsThreeAndNamesThePendingOne)
{
    startTry({"location", "switch", "Office", "--try", "300"});
    const std::string before = root.read(kPrefsFile);
    for (const std::vector<std::string> &second :
         {std::vector<std::string>{"location", "switch", "TRAVEL-A", "--try", "5"}, {"location", "switch", "Home", "--try", "5"}}) {
        auto run = RunCli(root, second);
        EXPECT_EQ(run.status, 3);
        EXPECT_TRUE(std::regex_match(run.err, std::regex("netprefs: location switch: another try is pending: \"location switch "
                                                         "Office\" \\(process " +
                                                         std::to_string(waiting) +
                                                         ", until [0-9:]+\\); confirm it with netprefs confirm or let it "
                                                         "end first\n")))
            << run.err;
        // Compared byte for byte with the file as the first try saved it.
        EXPECT_EQ(root.read(kPrefsFile), before) << "the refused try changed the preferences";
    }
    // The refused tries must not have harmed the pending one: it can still be confirmed and ends
    // with 0.
    EXPECT_EQ(RunCli(root, {"confirm"}).status, 0);
    EXPECT_EQ(finish(), 0);
}

// apply --try after another program changed the current location in the
// file: the location netprefs applied before comes back.
TEST_F(Try, ApplyOnTrialGoesBackToTheLocationAppliedBefore)
{
    // This apply makes Home the location applied last. Without it the try below would have no
    // applied state to return to.
    ASSERT_EQ(RunCli(root, {"apply"}).status, 0);
    // The helper holds fatal assertions, which leave only the helper; the macro makes them end
    // this test as well.
    ASSERT_NO_FATAL_FAILURE(MakeCurrentByHand(root, "OFFICE"));

    auto run = RunCli(root, {"apply", "--try", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(std::regex_search(run.err, std::regex("Home \\(HOME\\) is the current location again"))) << run.err;
    // The file said OFFICE when the try began, so Home can come only from what was applied before.
    EXPECT_EQ(current(), "HOME\tHome\n");

    // now nothing differs from what was applied: nothing to go back to
    const std::string record = root.read(kPrefsFile);
    // The put-back applied Home again, so preferences and applied state agree. The command refuses
    // with 1 instead of starting an empty trial.
    auto again = RunCli(root, {"apply", "--try", "1"});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(std::regex_search(again.err, std::regex("the current location Home \\(HOME\\) is as netprefs applied it "
                                                        "last: there is nothing to try")))
        << again.err;
    EXPECT_EQ(root.read(kPrefsFile), record);
}

// apply --try after another program edited the current location's settings:
// unless confirmed, the location comes back as it was applied, its password
// with it, and no file of the try ever holds a password.
TEST_F(Try, ApplyOnTrialPutsBackAnEditInsideTheCurrentLocationAndKeepsItsPassword)
{
    // the fixture's password, UTF-16 "hunter2": its text, its XML data (base64), its JSON data (hex)
    const std::vector<std::string> password = {"hunter2", "aAN6TQ8GhHHbWIDMGwZ", "680075006e007400650072003200"};
    // True if the text holds the password in one of the three forms. The base64 form is found only
    // where the data begins with the password, because base64 depends on the position in the data.
    auto holdsPassword = [&](const std::string &text) {
        for (const std::string &form : password)
            if (text.find(form) != std::string::npos) return true;
        return false;
    };
    // The three ways a try can end unconfirmed must lead to the same final state, so the checks
    // after the branches are shared.
    struct {
        const char *desc;
        int signal;                    // ends the waiting process; 0: the try runs out
        std::vector<std::string> next; // what puts it back after a SIGKILL
    } cases[] = {
        {"not confirmed in time", 0, {}},
        {"ended by SIGTERM", SIGTERM, {}},
        {"killed, put back by the next command", SIGKILL, {"apply"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        // Empties the root but keeps the folder itself, since noBus and root go on using its path.
        // The row before has left its own secrets file and applied state there.
        for (const auto &entry : std::filesystem::directory_iterator(root.path())) std::filesystem::remove_all(entry);
        CopyFixture(root, "realistic");
        // a save moves the password into the secrets file; the apply keeps what it applied
        ASSERT_EQ(RunCli(root, {"location", "switch", "Office"}).status, 0);
        ASSERT_EQ(RunCli(root, {"location", "switch", "Home"}).status, 0);
        // The reference for the end of the row: the full export, password included, has to come
        // out the same again.
        auto before = RunCli(root, {"--show-secrets", "-j", "export"});
        ASSERT_EQ(before.status, 0) << before.err;
        // Shows that the search does recognise the password, without which the later checks for
        // its absence would prove nothing.
        ASSERT_TRUE(holdsPassword(before.out)) << "the export shows the password";
        const std::string secrets = root.read(layout::kPasswordFile);
        ASSERT_TRUE(root.exists(layout::kAppliedTreeFile));
        EXPECT_FALSE(holdsPassword(root.read(layout::kAppliedTreeFile)));

        // another program makes the Ethernet service ask BOOTP and removes the modem's PPP entity (the
        // secrets file, which it cannot read, still holds that entity's password)
        std::string prefs = root.read(kPrefsFile);
        const std::string dhcp = "<string>DHCP</string>";
        ASSERT_NE(prefs.find(dhcp), std::string::npos);
        prefs.replace(prefs.find(dhcp), dhcp.size(), "<string>BOOTP</string>");
        const size_t ppp = prefs.find("<key>PPP</key>");
        ASSERT_NE(ppp, std::string::npos);
        // Removes the key and its dictionary up to and including the next closing tag, whose
        // length is 7. This relies on the PPP dictionary having no dictionary inside it.
        prefs.erase(ppp, prefs.find("</dict>", ppp) + 7 - ppp);
        root.write(kPrefsFile, prefs);
        // From here on the preferences alone no longer give the password, so finding it again at
        // the end is the work of the put-back.
        ASSERT_FALSE(holdsPassword(RunCli(root, {"--show-secrets", "-j", "export"}).out)) << "the entity is gone";

        if (c.signal == 0) {
            auto run = RunCli(root, {"apply", "--try", "1"});
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(std::regex_search(run.err, std::regex("not confirmed within 1 s: Home \\(HOME\\) is the current "
                                                              "location again, as netprefs applied it before")))
                << run.err;
        } else {
            startTry({"apply", "--try", "300"});
            EXPECT_FALSE(holdsPassword(root.read(kRecord))) << "the record of the try holds a password";
            // While the try waits, the applied state already holds the tried setting; the last
            // check of the row wants it gone again.
            EXPECT_NE(root.read(layout::kAppliedTreeFile).find("BOOTP"), std::string::npos);
            ASSERT_TRUE(SignalProcess(waiting, c.signal));
            // The status is not checked because it differs by row: a caught SIGTERM and a SIGKILL
            // end the process differently.
            finish();
            // Only the killed row needs another command; after SIGTERM the process has put
            // everything back itself.
            if (!c.next.empty()) {
                auto next = RunCli(root, c.next);
                EXPECT_EQ(next.status, 0) << next.err;
                EXPECT_TRUE(std::regex_search(next.err, std::regex("as netprefs applied it before"))) << next.err;
            }
        }
        EXPECT_EQ(RunCli(root, {"--show-secrets", "-j", "export"}).out, before.out);
        // The file must keep its exact bytes: the password is matched up with the returning
        // entity, not stored anew.
        EXPECT_EQ(root.read(layout::kPasswordFile), secrets) << "the stored password was written again";
        EXPECT_FALSE(holdsPassword(root.read(kPrefsFile)));
        EXPECT_FALSE(root.exists(kRecord));
        EXPECT_EQ(root.read(layout::kAppliedTreeFile).find("BOOTP"), std::string::npos);
    }
}

// What only root may do, an ordinary user is told: confirming a try root
// waits for (its process may not be signalled by the user), and putting back
// a try whose process is gone (the user's command goes on without it).
TEST_F(Try, AnOrdinaryUserMayNeitherConfirmRootsTryNorPutBackAnAbandonedOne)
{
    const auto user = Unprivileged();
    if (!user) GTEST_SKIP() << kNeedsRoot;
    // Runs the command as the other user by putting a prefix before it, on the same root as the
    // commands run as root.
    auto asUser = [&](const std::vector<std::string> &args) {
        return RunProgram(NETPREFS_CLI_PATH, root, args, "", "", CommandAsUnprivileged(*user, ""));
    };
    // The other user must be able to enter the temporary root, or the runs would fail for a reason
    // this test is not about.
    OpenFolderToAll(root.path());

    startTry({"location", "switch", "Office", "--try", "300"});
    auto confirm = asUser({"confirm"});
    EXPECT_EQ(confirm.status, 4) << confirm.err;
    EXPECT_EQ(confirm.err, "netprefs: confirm: only the user who started the try, or root, may confirm it\n");
    EXPECT_TRUE(root.exists(kRecord)) << "the try goes on";
    // The same try that refused the user accepts root. It leaves Office current, which the second
    // half needs: there Home is tried and Office is the location to return to.
    ASSERT_EQ(RunCli(root, {"confirm"}).status, 0);
    EXPECT_EQ(finish(), 0);

    startTry({"location", "switch", "Home", "--try", "300"});
    ASSERT_TRUE(SignalProcess(waiting, SIGKILL));
    finish();
    auto shown = asUser({"location", "current"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    // The user sees the tried location because it is still the one saved in the preferences; the
    // command itself succeeds and only adds a note.
    EXPECT_EQ(shown.out, "HOME\tHome\n") << "nothing could be put back";
    EXPECT_TRUE(std::regex_match(shown.err, std::regex("netprefs: note: the try \"location switch Home\" \\(process [0-9]+, "
                                                       "until [0-9:]+\\) was left unconfirmed and could not be put back: "
                                                       ".+; run netprefs apply as root\n")))
        << shown.err;
    // Checked before current() below, which runs as root and removes the record by putting the try
    // back.
    EXPECT_TRUE(root.exists(kRecord));
    EXPECT_EQ(current(), "OFFICE\tOffice\n") << "root's next command puts it back";
    EXPECT_FALSE(root.exists(kRecord));
}

// The record's value of key (a string) replaced, as a reboot or another
// program would leave it.
void ReplaceInRecord(const TempRoot &root, const std::string &key, const std::string &value)
{
    const std::string record = root.read(kRecord);
    // Group 2 is the value between the tags, of either type. The key goes into the pattern as it
    // is, so it must hold no characters special to a regular expression.
    const std::regex entry("<key>" + key + "</key>\\s*<(string|integer)>([^<]*)<");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(record, found, entry)) << record;
    // Joins the text before the value, the new value and the text after it. With key PID and value
    // 7, <integer>41</integer> becomes <integer>7</integer>. The value is not escaped for XML.
    root.write(kRecord, record.substr(0, size_t(found.position(2))) + value +
                            record.substr(size_t(found.position(2) + found.length(2))));
}

// This process's start time, as the kernel counts it.
std::string OwnStartTime()
{
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the program's name in parentheses and may itself hold spaces or
    // parentheses, so counting starts after the last one. Skipping that and the space leads to the
    // third field.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // The first read gives field 3, so the twentieth gives field 22, the start time in clock ticks
    // since boot.
    for (int i = 0; i < 20; ++i) fields >> field;
    return field;
}

// Each row a way a try used to leave the machine with no location, or with
// another's change undone, or a password paired with the wrong account.
TEST_F(Try, NoTryLosesTheLocationAnotherProgramsChangeOrAPassword)
{
    // The service identifier of the fixture's modem in Home, used both to edit its PPP entity and
    // to find it in the export.
    const std::string homeModem = "6F1C2D3E-0003-4A5B-8C9D-0E1F2A3B4C03";
    // The rows need different steps, so each carries a function instead of data. A failed
    // assertion inside it leaves only that function, and the loop goes on with its cleanup and the
    // next row.
    struct Case {
        const char *desc;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"a location a pending try goes back to cannot be deleted",
         [&] {
             startTry({"location", "switch", "Office", "--try", "300"});
             // The record of a location switch does not carry the old location itself, so deleting
             // Home now would leave nothing to return to; the next row shows that outcome.
             auto deleted = RunCli(root, {"location", "delete", "Home"});
             EXPECT_EQ(deleted.status, 1);
             EXPECT_TRUE(std::regex_search(deleted.err, std::regex("cannot be deleted while a try may go back to it: the try "
                                                                   "\"location switch Office\"")))
                 << deleted.err;
             ASSERT_TRUE(SignalProcess(waiting, SIGTERM));
             EXPECT_EQ(finish(), 1);
             EXPECT_EQ(current(), "HOME\tHome\n");
         }},
        {"a put-back never makes a location that is gone current: the tried one stays",
         [&] {
             startTry({"location", "switch", "Office", "--try", "300"});
             ASSERT_TRUE(SignalProcess(waiting, SIGKILL));
             finish();
             // The identifier is changed in the record because the command refuses to delete the
             // location, as the row above shows. It names no location in the preferences.
             ReplaceInRecord(root, "PreviousSet", "GONE");
             auto next = RunCli(root, {"location", "current"});
             EXPECT_EQ(next.status, 0) << next.err;
             EXPECT_EQ(next.out, "OFFICE\tOffice\n");
             EXPECT_TRUE(std::regex_search(next.err, std::regex("GONE, no longer exists, so Office \\(OFFICE\\) stays the "
                                                                "current location")))
                 << next.err;
             EXPECT_FALSE(root.exists(kRecord));
             auto apply = RunCli(root, {"apply"});
             EXPECT_EQ(apply.status, 0) << apply.err;
             EXPECT_TRUE(root.exists(std::string(layout::kNetworkdUnitFolder) + "/10-netprefs-en0.network"))
                 << "the machine keeps a configuration";
         }},
        {"a location an apply --try goes back to may be deleted meanwhile: the put-back brings it back whole",
         [&] {
             // The order matters: Home is applied first, then another program makes OFFICE
             // current, and only then does the try start, so that Home is the state it keeps.
             ASSERT_EQ(RunCli(root, {"apply"}).status, 0);
             ASSERT_NO_FATAL_FAILURE(MakeCurrentByHand(root, "OFFICE"));
             startTry({"apply", "--try", "300"});
             ASSERT_EQ(RunCli(root, {"location", "delete", "Home"}).status, 0) << "the try's record holds Home whole";
             ASSERT_TRUE(SignalProcess(waiting, SIGTERM));
             EXPECT_EQ(finish(), 1) << root.read("io/try-err");
             EXPECT_EQ(current(), "HOME\tHome\n");
             // Checks the contents as well as the name: the services of Home have to be back, not
             // just an empty location with its identifier.
             auto services = RunCli(root, {"service", "list"});
             EXPECT_EQ(services.status, 0) << services.err;
             EXPECT_NE(services.out.find("Mobile Modem"), std::string::npos) << services.out;
             EXPECT_TRUE(root.exists(std::string(layout::kNetworkdUnitFolder) + "/10-netprefs-en0.network"));
         }},
        {"a try whose own save fails as stale leaves another program's switch alone",
         [&] {
             // the try reads, records itself, then waits for the lock to save; meanwhile another program saves
             const int lock = open((root / layout::kPreferencesLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
             ASSERT_GE(lock, 0);
             // While the test holds this lock the try can read and write its record but cannot
             // save, which keeps the gap between its read and its save open.
             ASSERT_EQ(flock(lock, LOCK_EX), 0);
             // startTry would not do here: it returns only once the switch is saved, and that
             // cannot happen under the lock.
             waiting = StartCli(root, {"location", "switch", "Office", "--try", "300"}, "io/try-out", "io/try-err");
             // Waits at most 6000 times 10 ms, that is 60 s, for the record to appear.
             for (int i = 0; i < 6000 && !root.exists(kRecord); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
             ASSERT_TRUE(root.exists(kRecord)) << root.read("io/try-err");
             // Must come after the record exists and before the lock is released, so that the
             // preferences differ from what the try has read.
             ASSERT_NO_FATAL_FAILURE(MakeCurrentByHand(root, "TRAVEL-A"));
             flock(lock, LOCK_UN);
             close(lock);
             // The status of a stale save, not of an unconfirmed try: the trial never began, so
             // there is nothing to put back.
             EXPECT_EQ(finish(), 3) << root.read("io/try-err");
             EXPECT_EQ(current(), "TRAVEL-A\tTravel\n") << "the other program's switch stays";
             EXPECT_FALSE(root.exists(kRecord));
         }},
        {"a password comes back only for the account it was given for",
         [&] {
             ASSERT_EQ(RunCli(root, {"apply"}).status, 0);
             std::string prefs = root.read(kPrefsFile);
             const std::string dhcp = "<string>DHCP</string>";
             ASSERT_NE(prefs.find(dhcp), std::string::npos);
             // A changed setting gives apply --try something to try; without a difference from the
             // applied state it would refuse to start.
             root.write(kPrefsFile, prefs.replace(prefs.find(dhcp), dhcp.size(), "<string>BOOTP</string>"));
             startTry({"apply", "--try", "300"});
             // Changes the account and its password while the try waits. The put-back then returns
             // the old account but must not join it with the password stored since.
             auto edit = RunCli(root, {"entity", "set", homeModem, "PPP", "AuthName=bob", "--password-stdin"}, "bobs-secret\n");
             ASSERT_EQ(edit.status, 0) << edit.err;
             ASSERT_TRUE(SignalProcess(waiting, SIGTERM));
             EXPECT_EQ(finish(), 1);
             EXPECT_TRUE(std::regex_search(root.read("io/try-err"),
                                           std::regex("service \"Mobile Modem\" comes back without its password")))
                 << root.read("io/try-err");
             auto exported = RunCli(root, {"--show-secrets", "-j", "export"});
             ASSERT_EQ(exported.status, 0) << exported.err;
             // passwords are exported as data, so the entity is compared whole
             const auto ppp = nlohmann::json::parse(exported.out, nullptr, false)["NetworkServices"][homeModem]["PPP"];
             EXPECT_EQ(ppp.value("AuthName", ""), "web") << "the applied account comes back";
             EXPECT_FALSE(ppp.contains("AuthPassword")) << "bob's password is paired with web: " << ppp;
         }},
        {"a try left by a machine that went down is put back by the boot unit's apply, even with its pid in use",
         [&] {
             startTry({"location", "switch", "Office", "--try", "300"});
             ASSERT_TRUE(SignalProcess(waiting, SIGKILL));
             finish();
             // a reboot empties run/; the recorded pid may then be a live process of the new boot
             std::filesystem::remove_all(root / "run");
             // An identifier other than that of the running system makes the record look as if it
             // came from an earlier boot.
             ReplaceInRecord(root, "BootID", "00000000-0000-4000-8000-000000000000");
             // The test's own pid and start time are those of a live process, so by these two
             // alone the try would seem to be still waiting. Only the boot identifier tells that
             // it is gone.
             ReplaceInRecord(root, "PID", std::to_string(getpid()));
             ReplaceInRecord(root, "StartTime", OwnStartTime());
             auto boot = RunCli(root, {"apply", "--no-reload"});
             EXPECT_EQ(boot.status, 0) << boot.err;
             EXPECT_TRUE(std::regex_search(boot.err, std::regex("was left unconfirmed by a process that is gone: Home "
                                                                "\\(HOME\\) is the current location again")))
                 << boot.err;
             EXPECT_EQ(current(), "HOME\tHome\n");
             EXPECT_FALSE(root.exists(kRecord));
             // The units lay under run/, which was emptied above, so this file shows that the
             // apply wrote them again after the put-back.
             EXPECT_TRUE(root.exists(std::string(layout::kNetworkdUnitFolder) + "/10-netprefs-en0.network"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        for (const auto &entry : std::filesystem::directory_iterator(root.path())) std::filesystem::remove_all(entry);
        CopyFixture(root, "realistic");
        c.run();
        // A row that broke off may leave its try waiting. It has to end before the next row
        // empties the root it works in.
        if (waiting > 0) {
            kill(waiting, SIGKILL);
            finish();
        }
    }
}

// A user's process that waits for the try's lock used to take it the moment
// root's try died, and from then on nothing put the try back.
TEST_F(Try, AnOrdinaryUserCannotHoldTheLockThatKeepsATryFromBeingPutBack)
{
    const auto user = Unprivileged();
    if (!user) GTEST_SKIP() << kNeedsRoot;
    OpenFolderToAll(root.path());
    startTry({"location", "switch", "Office", "--try", "300"});
    const std::string lock = (root / layout::kPendingTryLockFile).string();
    // 077 selects the permission bits of group and others: a mode of 0600 gives 0, while 0644
    // would give 044.
    struct stat lockStat {};
    ASSERT_EQ(stat(lock.c_str(), &lockStat), 0);
    EXPECT_EQ(lockStat.st_mode & 077, 0u) << "the lock file is open to others";
    const pid_t holder = fork();
    if (holder == 0) {
        // A process group of its own lets the test end the shell and what it started with one
        // signal, without hitting itself.
        setpgid(0, 0);
        // flock would wait for the lock and, once it had it, keep it for as long as sleep runs.
        const std::string command = CommandAsUnprivileged(*user, "flock " + ShellQuoted(lock) + " sleep 30");
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Gives the other user's flock time to start and wait, so that it would be next in line when
    // the try dies.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(SignalProcess(waiting, SIGKILL));
    finish();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // time for a waiting holder to take the lock
    EXPECT_EQ(current(), "HOME\tHome\n") << "root's next command puts the try back";
    EXPECT_FALSE(root.exists(kRecord));
    // A negative pid signals the whole group. The second call names the child alone, which reaches
    // it even if its group was never set up.
    kill(-holder, SIGKILL);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

} // namespace
