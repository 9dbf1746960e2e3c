// The preferences file shared by several processes: stale references, the
// lock between processes, and writers killed in the middle of a commit.
#include "sc_test_support.h"

#include <chrono>
#include <filesystem>
#include <random>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace netprefs::test;
using netprefs::CFRef;
namespace fs = std::filesystem;

namespace {

// Names a writer that no test process uses, so a later read of "nobody" means that no commit has
// landed yet.
const std::string kStartTree = PlistXml("<dict><key>Writer</key><string>nobody</string></dict>");

// Runs body in a child process; its result is the child's exit status.
pid_t RunChild(int (*body)()) {
    // The child leaves through _exit, which skips exit handlers and the destructors of the frames
    // it copied from the parent. A plain return would let it run the rest of the test a second
    // time.
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

int ExitStatusOf(pid_t pid) {
    // Blocks until the child ends and reaps it. A signal is reported as 128 plus its number, as
    // shells do, so a child ended by SIGKILL (9) gives 137; -1 means the pid could not be waited
    // for.
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool StillRunning(pid_t pid) {
    // With WNOHANG, waitpid gives 0 while the child still runs. If the child has ended, this call
    // reaps it, and a later ExitStatusOf on the same pid gives -1.
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

// Child bodies: 0 means everything went as the child expected.
int CommitAsChild() {
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    if (!prefs || !SCPreferencesSetValue(prefs.get(), CFSTR("Writer"), CFSTR("child"))) return 10;
    return SCPreferencesCommitChanges(prefs.get()) ? 0 : 11;
}

int LockWithoutWaitingExpectingBusy() {
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    if (!prefs) return 10;
    // Getting the lock is the failure here, since the parent holds it while this child runs. The
    // error is then read before another call can replace it.
    if (SCPreferencesLock(prefs.get(), false)) return 11;
    return SCError() == kSCStatusPrefsBusy ? 0 : 12;
}

int LockWaitingThenCommit() {
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    // The true argument makes this call block until the parent unlocks. The value is set and
    // committed only afterwards, so a change in the file proves that the lock was obtained.
    if (!prefs || !SCPreferencesLock(prefs.get(), true)) return 10;
    if (!SCPreferencesSetValue(prefs.get(), CFSTR("Writer"), CFSTR("child"))) return 11;
    if (!SCPreferencesCommitChanges(prefs.get())) return 12;
    return SCPreferencesUnlock(prefs.get()) ? 0 : 13;
}

TEST(PreferencesProcesses, AReferenceReadBeforeAnotherProcessCommitsIsStale) {
    TempRoot root;
    root.write(kPrefsFile, kStartTree);
    // Has to be opened before the child runs: the reference then stands for the tree with
    // "nobody", which the child's commit replaces.
    CFRef<SCPreferencesRef> mine = OpenPrefs();
    ASSERT_TRUE(mine);
    ASSERT_EQ(ExitStatusOf(RunChild(CommitAsChild)), 0);

    // Setting a value still succeeds on the stale reference, because it changes only what the
    // reference holds. The conflict comes up at the commit, which must leave the child's text in
    // the file.
    ASSERT_TRUE(SCPreferencesSetValue(mine.get(), CFSTR("Writer"), CFSTR("parent")));
    EXPECT_FALSE(SCPreferencesCommitChanges(mine.get()));
    EXPECT_EQ(SCError(), kSCStatusStale);
    EXPECT_EQ(TextAt(SavedPrefs(root).get(), "Writer"), "child");
}

TEST(PreferencesProcesses, AHeldLockMakesOthersFailAtOnceOrWait) {
    TempRoot root;
    root.write(kPrefsFile, kStartTree);
    CFRef<SCPreferencesRef> holder = OpenPrefs();
    ASSERT_TRUE(SCPreferencesLock(holder.get(), false));

    EXPECT_EQ(ExitStatusOf(RunChild(LockWithoutWaitingExpectingBusy)), 0);

    pid_t waiter = RunChild(LockWaitingThenCommit);
    // Gives the child time to reach the lock. A child that did not wait would normally have ended
    // by then, and StillRunning would report it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(StillRunning(waiter)) << "the child did not wait for the lock";
    EXPECT_EQ(TextAt(SavedPrefs(root).get(), "Writer"), "nobody");
    // The unlock must come before the wait for the child, or parent and child would block each
    // other for good.
    ASSERT_TRUE(SCPreferencesUnlock(holder.get()));
    EXPECT_EQ(ExitStatusOf(waiter), 0);
    EXPECT_EQ(TextAt(SavedPrefs(root).get(), "Writer"), "child");
}

// One committed version: its counter and a payload whose length and text
// follow from the counter, so a torn or mixed file cannot pass for one.
std::string PayloadOf(long counter) {
    // Counter 30 gives 30 * 41 + 1 = 1231 times the letter 'e' (30 % 26 = 4). The added 1 keeps
    // the payload from being empty when the counter is a multiple of 97.
    return std::string(size_t(counter % 97) * 41 + 1, char('a' + counter % 26));
}

int CommitVersionsUntilKilled() {
    // The limit only ends a writer that nobody kills; the test expects the kill to come long
    // before it.
    for (int i = 0; i < 20000; ++i) {
        // A new reference for each version reads the counter last committed, so a writer started
        // after a kill carries on from the version its predecessor left.
        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        if (!prefs) return 10;
        long counter = std::stol(Text(SCPreferencesGetValue(prefs.get(), CFSTR("Counter")))) + 1;
        // Counter and payload go into the same commit, which is what lets the test demand that
        // they match in whatever file it finds.
        SCPreferencesSetValue(prefs.get(), CFSTR("Counter"), Str(std::to_string(counter)).get());
        SCPreferencesSetValue(prefs.get(), CFSTR("Payload"), Str(PayloadOf(counter)).get());
        if (!SCPreferencesCommitChanges(prefs.get())) return 11;
    }
    return 0;
}

TEST(PreferencesProcesses, AWriterKilledAtAnyMomentLeavesOneWholeCommittedVersion) {
    TempRoot root;
    root.write(kPrefsFile, PlistXml("<dict><key>Counter</key><string>0</string><key>Payload</key><string>" +
                                    PayloadOf(0) + "</string></dict>"));
    // Traced with a failure so that the same series of delays can be used again, though the exact
    // instant of a kill still depends on scheduling.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    long lastCounter = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        pid_t writer = RunChild(CommitVersionsUntilKilled);
        // Waits from 20 ms to just under 170 ms, so the kills fall at different points of the
        // writer's loop.
        std::this_thread::sleep_for(std::chrono::microseconds(20000 + random() % 150000));
        ASSERT_TRUE(StillRunning(writer)) << "the writer ended before it was killed";
        kill(writer, SIGKILL);
        // Also reaps the writer, so it can no longer touch the folder while the checks below read
        // it.
        EXPECT_EQ(ExitStatusOf(writer), 128 + SIGKILL);

        // A killed writer may leave its temporary file and the lock file behind; other names count
        // as litter. The root is kept between rounds, so the next writer has to cope with these
        // leftovers.
        for (const auto &entry : fs::directory_iterator(root / layout::kPreferencesFolder)) {
            std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "preferences.plist" || name == "preferences.plist.lock" ||
                        name.starts_with(".preferences.plist.tmp."))
                << name;
        }
        CFRef<CFPropertyListRef> saved = SavedPrefs(root);
        ASSERT_TRUE(saved) << "the file does not parse";
        long counter = std::stol(TextAt(saved.get(), "Counter"));
        // The payload is computed again from the counter just read, so an old counter beside a new
        // payload fails even though the file parses.
        EXPECT_EQ(TextAt(saved.get(), "Payload"), PayloadOf(counter));
        // Equal is allowed, since a writer may die before its first commit of the round lands. A
        // smaller counter would mean that a committed version was lost.
        EXPECT_GE(counter, lastCounter);
        lastCounter = counter;
    }
    EXPECT_GT(lastCounter, 0) << "no commit landed before the kills";
}

} // namespace
