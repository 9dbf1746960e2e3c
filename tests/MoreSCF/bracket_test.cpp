// The open/close bracket around the shared preferences reference, the store
// failure status and the cached system version.
#include <MoreSCF/MoreSCF.h>
#include <MoreSCF/MoreSCFInternal.h>
#include <SystemConfiguration/SCTraceInternal.h>

#include "CFText.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>

using netprefs::CFRef;
using netprefs::test::TempRoot;

namespace {

// Records the store calls that shape a bracket (not the reads) and fails the
// ones it is told to, with the status given.
class StoreTrace {
public:
    StoreTrace() { SCTraceSetHook(&StoreTrace::Hook, this); }
    ~StoreTrace() { SCTraceSetHook(nullptr, nullptr); }
    StoreTrace(const StoreTrace &) = delete;
    StoreTrace &operator=(const StoreTrace &) = delete;

    void Fail(const std::string &call, int status) { failures_["SCPreferences" + call] = status; }
    // The calls seen, as "Create Lock CommitChanges ...".
    const std::string &calls() const { return calls_; }

private:
    static int Hook(const char *operation, void *context) {
        auto *self = static_cast<StoreTrace *>(context);
        std::string name = operation;
        static const char *const shaping[] = {"SCPreferencesCreate", "SCPreferencesLock", "SCPreferencesUnlock",
                                              "SCPreferencesCommitChanges", "SCPreferencesApplyChanges",
                                              "SCPreferencesRelease"};
        for (const char *s : shaping) {
            if (name == s) {
                if (!self->calls_.empty()) self->calls_ += ' ';
                self->calls_ += name.substr(std::strlen("SCPreferences"));
            }
        }
        auto failure = self->failures_.find(name);
        return failure == self->failures_.end() ? 0 : failure->second;
    }

    std::string calls_;
    std::map<std::string, int> failures_;
};

// Makes an edit through the shared reference, so that a commit has work to do.
void EditThroughSharedReference()
{
    ASSERT_TRUE(SCPreferencesSetValue(MoreSCGetSCPreferencesRef(), CFSTR("Edited"), CFSTR("yes")));
}

constexpr const char *kPrefsFile = "etc/netprefs/preferences.plist";

} // namespace

TEST(Bracket, CommitsOnlyAtTheOutermostCloseWhenABracketMarkedAChange)
{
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
        TempRoot root;
        StoreTrace trace;

        OSStatus outer = MoreSCOpen(false, false);
        ASSERT_EQ(outer, noErr);
        OSStatus inner = MoreSCOpen(false, false);
        ASSERT_EQ(inner, noErr);
        EditThroughSharedReference();
        inner = c.innerStatus;
        MoreSCClose(&inner, c.innerCommit);
        EXPECT_EQ(trace.calls(), "Create") << "nothing happens at an inner close";
        outer = c.outerStatus;
        MoreSCClose(&outer, c.outerCommit);

        EXPECT_EQ(trace.calls(), c.calls);
        EXPECT_EQ(outer, c.finalStatus);
        EXPECT_EQ(root.exists(kPrefsFile), c.saved);
    }
}

TEST(Bracket, AsksForTheLockOnceAndReleasesItAfterTheApply)
{
    TempRoot root;
    StoreTrace trace;

    OSStatus outer = MoreSCOpen(true, false);
    ASSERT_EQ(outer, noErr);
    OSStatus inner = MoreSCOpen(true, true);
    ASSERT_EQ(inner, noErr);
    EditThroughSharedReference();
    MoreSCClose(&inner, true);
    MoreSCClose(&outer, false);

    EXPECT_EQ(trace.calls(), "Create Lock CommitChanges ApplyChanges Unlock Release");
    EXPECT_EQ(outer, noErr);
}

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
        StoreTrace trace;
        trace.Fail(c.failingCall, kSCStatusStale);

        OSStatus outer = MoreSCOpen(false, false);
        OSStatus inner = MoreSCOpen(false, false);
        ASSERT_EQ(inner, noErr);
        EditThroughSharedReference();
        MoreSCClose(&inner, true);
        outer = c.callerStatus;
        MoreSCClose(&outer, false);

        EXPECT_EQ(outer, c.finalStatus);
        EXPECT_EQ(trace.calls(), c.calls);
    }
}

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
            StoreTrace trace;
            trace.Fail(c.failingCall, kSCStatusPrefsBusy);
            OSStatus err = MoreSCOpen(c.lock, false);
            EXPECT_EQ(err, kSCStatusPrefsBusy);
            MoreSCClose(&err, true);
            EXPECT_EQ(err, kSCStatusPrefsBusy);
            EXPECT_EQ(trace.calls(), c.calls) << "no commit, no unlock";
        }
        // Back to idle: the next bracket starts afresh.
        StoreTrace trace;
        OSStatus err = MoreSCOpen(true, false);
        EXPECT_EQ(err, noErr);
        MoreSCClose(&err, false);
        EXPECT_EQ(trace.calls(), "Create Lock Unlock Release");
    }
}

TEST(BracketDeathTest, CatchesACloseWithoutAnOpen)
{
    EXPECT_DEATH(
        {
            OSStatus err = noErr;
            MoreSCClose(&err, false);
        },
        "MoreSCF\\.cpp:[0-9]+: failed assertion `gPrefsOpenCount > 0'\n");
}

TEST(BracketDeathTest, CatchesWaitingForALockNotAskedFor)
{
    EXPECT_DEATH(MoreSCOpen(false, true), "MoreSCF\\.cpp:[0-9]+: failed assertion `!waitForLock \\|\\| lockThePrefs'\n");
}

TEST(StoreFailureStatus, IsTheStoreStatusOrFailedWhenTheStoreGivesNone)
{
    EXPECT_EQ(MoreSCErrorBoolean(true), noErr);
    EXPECT_EQ(MoreSCError(CFSTR("present")), noErr);

    // The store's status is per thread: a new thread has had no failure yet.
    OSStatus withoutStoreStatus = noErr;
    std::thread([&] { withoutStoreStatus = MoreSCErrorBoolean(false); }).join();
    EXPECT_EQ(withoutStoreStatus, kSCStatusFailed);

    TempRoot root;
    StoreTrace trace;
    trace.Fail("Create", kSCStatusAccessError);
    OSStatus err = MoreSCOpen(false, false);
    MoreSCClose(&err, false);
    EXPECT_EQ(err, kSCStatusAccessError);
    EXPECT_EQ(MoreSCErrorBoolean(false), kSCStatusAccessError);
    EXPECT_EQ(MoreSCError(nullptr), kSCStatusAccessError);
}

TEST(ClientName, KeepsOneReferenceToTheNameSetAndNullRestoresTheDefault)
{
    CFRef<CFStringRef> name = Str("panel");
    CFIndex owners = CFGetRetainCount(name.get());

    EXPECT_EQ(MoreSCSetClient(name.get()), noErr);
    EXPECT_EQ(MoreSCSetClient(name.get()), noErr);
    EXPECT_EQ(MoreSCGetClient(), name.get());
    EXPECT_EQ(CFGetRetainCount(name.get()), owners + 1);

    {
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
    root.write("etc/netprefs/system-version", "10.4.11\n");
    MoreSCForgetSystemVersion();

    EXPECT_EQ(MoreSCGetSystemVersion(), 0x1049u);
    root.write("etc/netprefs/system-version", "10.2\n");
    EXPECT_EQ(MoreSCGetSystemVersion(), 0x1049u) << "the platform is not asked again";

    MoreSCForgetSystemVersion();
    EXPECT_EQ(MoreSCGetSystemVersion(), 0x1020u);
    MoreSCForgetSystemVersion();
}
