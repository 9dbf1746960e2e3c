// The open/close bracket around the shared preferences reference, the store
// failure status and the cached system version.
#include <MoreSCF/MoreSCF.h>
#include <MoreSCF/MoreSCFInternal.h>

#include "CFText.h"
#include "StoreCalls.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>

using netprefs::CFRef;
using netprefs::test::StoreCalls;
using netprefs::test::TempRoot;
namespace layout = netprefs::layout;

namespace {

// The store calls that shape a bracket (not the reads), as "Create Lock CommitChanges ...".
std::string BracketCalls(const StoreCalls &calls)
{
    // Reads and value edits are left out, so an expected string shows only how the reference is
    // made, locked, saved and let go, and an edit made by a test does not disturb it.
    static const std::set<std::string> shaping = {"SCPreferencesCreate", "SCPreferencesLock", "SCPreferencesUnlock",
                                                  "SCPreferencesCommitChanges", "SCPreferencesApplyChanges",
                                                  "SCPreferencesRelease"};
    std::string shape;
    for (const std::string &call : calls.calls()) {
        // Calls outside the set are dropped without a trace, so a matching string does not prove
        // that no other store call was made.
        if (!shaping.contains(call)) continue;
        if (!shape.empty()) shape += ' ';
        // Cuts the common prefix, so "SCPreferencesLock" is recorded as "Lock".
        shape += call.substr(std::strlen("SCPreferences"));
    }
    return shape;
}

// Makes an edit through the shared reference, so that a commit has work to do.
void EditThroughSharedReference()
{
    // ASSERT_TRUE returns from this helper only, and the calling test carries on after a failure.
    // Each caller has a bracket open first, which is what provides the shared reference.
    ASSERT_TRUE(SCPreferencesSetValue(MoreSCGetSCPreferencesRef(), CFSTR("Edited"), CFSTR("yes")));
}

constexpr std::string_view kPrefsFile = netprefs::layout::kPreferencesFile;

} // namespace

// Each row nests two brackets around one edit. A wish to commit given at the inner close has to be
// remembered until the outer one, where the saving, applying and releasing happen.
TEST(Bracket, CommitsOnlyAtTheOutermostCloseWhenABracketMarkedAChange)
{
    // A close's commit flag counts only together with its own noErr. In the second row the inner
    // close marks the change with noErr, so the outer paramErr does not stop the save and is still
    // reported. In the fourth row the inner close passes paramErr with its flag, so nothing is
    // saved although the outer bracket succeeds.
    struct {
        const char *desc;
        OSStatus innerStatus;
        Boolean innerCommit;
        OSStatus outerStatus;
        Boolean outerCommit;
        const char *calls;
        OSStatus finalStatus;
        bool saved;
    } cases[] = {
        {"outer marks a change", noErr, false, noErr, true, "Create CommitChanges ApplyChanges Release", noErr, true},
        {"inner marks, outer fails after it", noErr, true, paramErr, false,
         "Create CommitChanges ApplyChanges Release", paramErr, true},
        {"no bracket marks a change", noErr, false, noErr, false, "Create Release", noErr, false},
        {"inner asks to commit but failed", paramErr, true, noErr, false, "Create Release", noErr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        // A new root for each row keeps a file saved by one row from satisfying the next.
        TempRoot root;
        // Recording has to start before the outer open, or "Create" would be missing from the
        // string.
        StoreCalls calls;

        OSStatus outer = MoreSCOpen(false, false);
        ASSERT_EQ(outer, noErr);
        OSStatus inner = MoreSCOpen(false, false);
        ASSERT_EQ(inner, noErr);
        EditThroughSharedReference();
        // MoreSCClose takes the caller's status by pointer and may replace it, so the simulated
        // outcome is put in the variable first.
        inner = c.innerStatus;
        MoreSCClose(&inner, c.innerCommit);
        // Also shows that the second open reused the first one's reference, as "Create" appears
        // once.
        EXPECT_EQ(BracketCalls(calls), "Create") << "nothing happens at an inner close";
        outer = c.outerStatus;
        MoreSCClose(&outer, c.outerCommit);

        EXPECT_EQ(BracketCalls(calls), c.calls);
        EXPECT_EQ(outer, c.finalStatus);
        // The file is written by the commit alone, so its absence shows that the edit was dropped
        // with the reference.
        EXPECT_EQ(root.exists(kPrefsFile), c.saved);
    }
}

// The inner open asks for the lock again, and even to wait for it, while the outer bracket already
// holds it. Only one Lock may reach the store.
TEST(Bracket, AsksForTheLockOnceAndReleasesItAfterTheApply)
{
    TempRoot root;
    StoreCalls calls;

    OSStatus outer = MoreSCOpen(true, false);
    ASSERT_EQ(outer, noErr);
    OSStatus inner = MoreSCOpen(true, true);
    ASSERT_EQ(inner, noErr);
    EditThroughSharedReference();
    MoreSCClose(&inner, true);
    // The outer close passes false, yet the commit happens because the inner close marked the
    // change.
    MoreSCClose(&outer, false);

    // Unlock comes after ApplyChanges, so the lock covers both the save and its publication, and
    // before Release, while the reference still exists.
    EXPECT_EQ(BracketCalls(calls), "Create Lock CommitChanges ApplyChanges Unlock Release");
    EXPECT_EQ(outer, noErr);
}

// The first error wins: a store failure at the outermost close replaces noErr but never hides an
// error the caller already had. A failed commit also skips the apply, while the reference is
// released in every row.
TEST(Bracket, ReportsACommitOrApplyFailureOnlyWhenTheCallerSucceeded)
{
    struct {
        const char *desc;
        const char *failingCall;
        OSStatus callerStatus;
        OSStatus finalStatus;
        const char *calls;
    } cases[] = {
        {"commit fails, caller succeeded", "CommitChanges", noErr, kSCStatusStale,
         "Create CommitChanges Release"},
        {"commit fails, caller failed", "CommitChanges", paramErr, paramErr, "Create CommitChanges Release"},
        {"apply fails, caller succeeded", "ApplyChanges", noErr, kSCStatusStale,
         "Create CommitChanges ApplyChanges Release"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        StoreCalls calls;
        // The failing call is still recorded. Its status differs from paramErr, so the final
        // status tells whether the store or the caller supplied it.
        calls.failCall(std::string("SCPreferences") + c.failingCall, kSCStatusStale);

        OSStatus outer = MoreSCOpen(false, false);
        OSStatus inner = MoreSCOpen(false, false);
        ASSERT_EQ(inner, noErr);
        EditThroughSharedReference();
        MoreSCClose(&inner, true);
        outer = c.callerStatus;
        MoreSCClose(&outer, false);

        EXPECT_EQ(outer, c.finalStatus);
        EXPECT_EQ(BracketCalls(calls), c.calls);
    }
}

// An open that fails still counts as an open, so it needs its close like any other. That close
// undoes only what was achieved: with no reference there is nothing to release, and with a
// reference but no lock there is a Release and no Unlock.
TEST(Bracket, AFailedOpenIsUndoneByItsPairedClose)
{
    struct {
        const char *desc;
        const char *failingCall;
        Boolean lock;
        const char *calls;
    } cases[] = {
        {"creating the reference fails", "Create", false, "Create"},
        {"taking the lock fails", "Lock", true, "Create Lock Release"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        {
            // The injected failure lives as long as this inner scope, so the second bracket below
            // meets a working store.
            StoreCalls calls;
            calls.failCall(std::string("SCPreferences") + c.failingCall, kSCStatusPrefsBusy);
            OSStatus err = MoreSCOpen(c.lock, false);
            EXPECT_EQ(err, kSCStatusPrefsBusy);
            // The close asks for a commit on purpose: the failed status must overrule the flag and
            // come back unchanged.
            MoreSCClose(&err, true);
            EXPECT_EQ(err, kSCStatusPrefsBusy);
            EXPECT_EQ(BracketCalls(calls), c.calls) << "no commit, no unlock";
        }
        // Back to idle: the next bracket starts afresh.
        StoreCalls calls;
        // A count left over from the failed open would make this an inner open, and "Create" and
        // "Lock" would be missing.
        OSStatus err = MoreSCOpen(true, false);
        EXPECT_EQ(err, noErr);
        MoreSCClose(&err, false);
        EXPECT_EQ(BracketCalls(calls), "Create Lock Unlock Release");
    }
}

// The statement runs in a child process, so the abort ends neither the test program nor its open
// count. The pattern accepts whatever line the assertion stands on.
TEST(BracketDeathTest, CatchesACloseWithoutAnOpen)
{
    EXPECT_DEATH(
        {
            OSStatus err = noErr;
            MoreSCClose(&err, false);
        },
        "MoreSCF\\.cpp:[0-9]+: failed assertion `gPrefsOpenCount > 0'\n");
}

// Waiting makes sense only with a lock request, so false with true breaks a precondition and stops
// the program instead of returning a status.
TEST(BracketDeathTest, CatchesWaitingForALockNotAskedFor)
{
    EXPECT_DEATH(MoreSCOpen(false, true), "MoreSCF\\.cpp:[0-9]+: failed assertion `!waitForLock \\|\\| lockThePrefs'\n");
}

// MoreSCErrorBoolean treats false as failure and MoreSCError treats null as failure; both then
// take the status from the store. When the store has none to give, kSCStatusFailed stands in, so a
// failure is never reported as noErr.
TEST(StoreFailureStatus, IsTheStoreStatusOrFailedWhenTheStoreGivesNone)
{
    EXPECT_EQ(MoreSCErrorBoolean(true), noErr);
    EXPECT_EQ(MoreSCError(CFSTR("present")), noErr);

    // The store's status is per thread: a new thread has had no failure yet.
    OSStatus withoutStoreStatus = noErr;
    // The join comes before the result is read, which also keeps the captured variable alive for
    // the thread.
    std::thread([&] { withoutStoreStatus = MoreSCErrorBoolean(false); }).join();
    EXPECT_EQ(withoutStoreStatus, kSCStatusFailed);

    TempRoot root;
    StoreCalls calls;
    calls.failCall("SCPreferencesCreate", kSCStatusAccessError);
    OSStatus err = MoreSCOpen(false, false);
    MoreSCClose(&err, false);
    EXPECT_EQ(err, kSCStatusAccessError);
    // The store's status outlives the close, because a bracket whose Create failed makes no later
    // store call that would replace it.
    EXPECT_EQ(MoreSCErrorBoolean(false), kSCStatusAccessError);
    EXPECT_EQ(MoreSCError(nullptr), kSCStatusAccessError);
}

TEST(ClientName, KeepsOneReferenceToTheNameSetAndNullRestoresTheDefault)
{
    CFRef<CFStringRef> name = Str("panel");
    // Counts are compared with this starting value, as the absolute retain count is up to
    // CoreFoundation.
    CFIndex owners = CFGetRetainCount(name.get());

    EXPECT_EQ(MoreSCSetClient(name.get()), noErr);
    // Setting the same name again must let go of the earlier reference as it takes the new one, or
    // the count would rise by two.
    EXPECT_EQ(MoreSCSetClient(name.get()), noErr);
    EXPECT_EQ(MoreSCGetClient(), name.get());
    EXPECT_EQ(CFGetRetainCount(name.get()), owners + 1);

    {
        // A whole bracket runs while the name is set, to show that opening works with a client's
        // own name.
        TempRoot root;
        OSStatus err = MoreSCOpen(false, false);
        EXPECT_EQ(err, noErr);
        MoreSCClose(&err, false);
        EXPECT_EQ(err, noErr);
    }

    EXPECT_EQ(MoreSCSetClient(nullptr), noErr);
    EXPECT_EQ(MoreSCGetClient(), nullptr);
    EXPECT_EQ(CFGetRetainCount(name.get()), owners);
}

TEST(SystemVersion, IsAskedOnceAndKeptUntilForgotten)
{
    TempRoot root;
    root.write(layout::kSystemVersionFile, "10.4.11\n");
    // An earlier test in the same process may have left a version in the cache.
    MoreSCForgetSystemVersion();

    // The two last parts of the version have one hexadecimal digit each, so the 11 of 10.4.11 is
    // held at 9, giving 0x1049. In the same way 10.2 becomes 0x1020 below.
    EXPECT_EQ(MoreSCGetSystemVersion(), 0x1049u);
    root.write(layout::kSystemVersionFile, "10.2\n");
    EXPECT_EQ(MoreSCGetSystemVersion(), 0x1049u) << "the platform is not asked again";

    MoreSCForgetSystemVersion();
    EXPECT_EQ(MoreSCGetSystemVersion(), 0x1020u);
    // Leaves no version from this temporary root for the tests that follow.
    MoreSCForgetSystemVersion();
}
