// What a caller stores and what a crash or a second program does meanwhile:
// the preferences stay readable, a half-done commit never pairs an old account
// with a new password, every stored password is kept apart from the files all
// users read, and services started at once each keep their secrets line.
#include "sc_test_support.h"

#include "StoreCalls.h"

#include <SystemConfiguration/SCNetworkConnectionInternal.h>

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

using namespace netprefs::test;
using netprefs::CFRef;
namespace ppp = netprefs::sc::ppp;

namespace {

// A table of cases checks what readers see after bad values, interrupted commits and simultaneous
// writers, each case in a temporary root of its own. Most cases save and read back entities of one
// service, S, using fresh references so that a result does not depend on the one that wrote it.
// Interrupted commits are made with a StoreCalls hook that acts between the saving of the secrets
// file and that of the preferences. The last case leaves the preferences aside and has forked
// processes update the PPP secrets files together.
const std::string kSecretsFile{layout::kPasswordFile};

CFRef<CFDictionaryRef> Account(const char *name, const char *password) {
    // The password is a string here, not encoded data, so it would stand as plain text in a file
    // and can be searched for directly.
    return Dict({{"AuthName", Str(name).get()}, {"AuthPassword", Str(password).get()}});
}

CFRef<CFStringRef> EntityPath(const std::string &entity) { return Str("/NetworkServices/S/" + entity); }

// Saves entity as the PPP entity of service S in a fresh reference.
void SavePPP(CFDictionaryRef entity) {
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    // A failed ASSERT ends only this helper; the case that called it goes on.
    ASSERT_TRUE(SCPreferencesPathSetValue(prefs.get(), EntityPath("PPP").get(), entity));
    ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
}

// The PPP entity of S as a new reference reads it.
CFRef<CFDictionaryRef> ReadPPP() {
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    if (!prefs) return {};
    // The value is borrowed from the reference, which closes on return, so it is retained to
    // outlive it. The result is null when the entity is missing.
    return CFRef<CFDictionaryRef>::retain(
        static_cast<CFDictionaryRef>(SCPreferencesPathGetValue(prefs.get(), EntityPath("PPP").get())));
}

// A string of every unit of the literal, U+0000 included.
template <size_t N>
CFRef<CFStringRef> WithNul(const char16_t (&text)[N]) {
    // The length is given explicitly, as a C string would end at the first U+0000. N counts the
    // terminator, which is left off: u"a\0b" has N = 4 and gives 3 units, u"K\0" has N = 3 and
    // gives 2.
    return CFRef<CFStringRef>(CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar *>(text), CFIndex(N - 1)));
}

// A commit of a new account and password for S, stopped once the secrets file
// is saved: by a kill (exit 0 from the child) or by a failure.
int CommitNewAccountStoppedBetweenTheFiles(bool kill) {
    StoreCalls calls;
    calls.onCall([kill](const std::string &operation) {
        // This ends the process at once, so it may be used only in a forked child. When kill is
        // false the hook lets the call pass, and the failure set up below stops the commit.
        if (operation == "SCPreferencesCommitChanges.secretsSaved" && kill) _exit(0);
    });
    if (!kill) calls.failCall("SCPreferencesCommitChanges.secretsSaved", kSCStatusFailed);
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    if (!prefs || !SCPreferencesPathSetValue(prefs.get(), EntityPath("PPP").get(), Account("new", "new-pw").get()))
        return 10;
    // The sense is turned round: a commit that fails is the wanted outcome and gives 0, one that
    // goes through gives 11, and 10 means the edit could not be made.
    return SCPreferencesCommitChanges(prefs.get()) ? 11 : 0;
}

// Each process writes its own service's line of the secrets files, all at once.
void WriteSecretsLinesAtOnce(const TempRoot &root, int services) {
    // The pipe is a starting signal. Nothing is ever written to it; the writers block in read
    // until its last write end is closed.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> writers;
    for (int i = 0; i < services; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            char start;
            // Each child inherits a copy of the write end and must close it, or the pipe would
            // never reach its end and the writers would wait for ever.
            close(go[1]);
            // At the start signal read returns 0 for end of file, so only a negative result is an
            // error. Exit status 2 tells this from a failed update, which gives 1.
            if (read(go[0], &start, 1) < 0) _exit(2);
            const std::string id = "SERVICE-" + std::to_string(i);
            _exit(ppp::updatePppSecretsFiles(root.path().string(), id, "user-" + std::to_string(i), "pw-" + id) == 0 ? 0 : 1);
        }
        writers.push_back(pid);
    }
    close(go[0]);
    close(go[1]); // every writer starts now
    // Every writer is waited for before returning, so the caller reads the files only when they
    // are finished.
    for (pid_t pid : writers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

struct Case {
    const char *desc;
    // The case body is a function of its own, so a failed ASSERT in it ends that case and the ones
    // after it still run.
    std::function<void(const TempRoot &)> run;
};

TEST(UntrustedValues, NeverMakeThePreferencesUnreadableNorMixLoseOrExposeAPassword) {
    const Case cases[] = {
        {"a string holding U+0000 is refused at the commit and nothing is written",
         [](const TempRoot &root) {
             SavePPP(Account("old", "old-pw").get());
             const std::string before = root.read(kPrefsFile);
             CFRef<SCPreferencesRef> prefs = OpenPrefs();
             // Setting the value must succeed: the string is refused only when the commit would
             // have to write it.
             ASSERT_TRUE(SCPreferencesPathSetValue(prefs.get(), EntityPath("PPP").get(),
                                                   Dict({{"Note", WithNul(u"a\0b").get()}}).get()));
             EXPECT_FALSE(SCPreferencesCommitChanges(prefs.get()));
             EXPECT_EQ(SCError(), kSCStatusInvalidArgument);
             EXPECT_EQ(root.read(kPrefsFile), before);
             // The earlier entity can still be read, so the refused value has not made the file
             // unreadable.
             EXPECT_TRUE(ReadPPP());
         }},
        {"a key holding U+0000 is refused at the commit and nothing is written",
         [](const TempRoot &root) {
             CFRef<SCPreferencesRef> prefs = OpenPrefs();
             CFRef<CFMutableDictionaryRef> entity(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                            &kCFTypeDictionaryValueCallBacks));
             // The dictionary is filled by hand because Dict takes its keys as C strings, which
             // cannot carry U+0000.
             CFDictionarySetValue(entity.get(), WithNul(u"K\0").get(), CFSTR("v"));
             ASSERT_TRUE(SCPreferencesSetValue(prefs.get(), CFSTR("Sets"), entity.get()));
             EXPECT_FALSE(SCPreferencesCommitChanges(prefs.get()));
             EXPECT_EQ(SCError(), kSCStatusInvalidArgument);
             // Nothing was saved before in this root, so a refused commit must leave no
             // preferences file at all.
             EXPECT_FALSE(root.exists(kPrefsFile));
         }},
        {"a writer killed between the two files leaves the old account with the old password",
         [](const TempRoot &) {
             SavePPP(Account("old", "old-pw").get());
             pid_t writer = fork();
             if (writer == 0) _exit(CommitNewAccountStoppedBetweenTheFiles(true));
             int status = 0;
             ASSERT_EQ(waitpid(writer, &status, 0), writer);
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer did not stop between the files";
             CFRef<CFDictionaryRef> seen = ReadPPP();
             // The secrets file already holds "new-pw" at this point. Reading it with the old
             // account would give a pair that was never saved, so the whole entity is compared and
             // not just the password.
             EXPECT_TRUE(CFEqual(seen.get(), Account("old", "old-pw").get())) << Description(seen.get());
             // the next commit goes through whole
             SavePPP(Account("next", "next-pw").get());
             // What the killed writer left behind must neither block a later commit nor show up in
             // what it saves.
             EXPECT_TRUE(CFEqual(ReadPPP().get(), Account("next", "next-pw").get()));
         }},
        {"a commit that fails once the secrets are saved changes nothing a reader sees",
         [](const TempRoot &root) {
             SavePPP(Account("old", "old-pw").get());
             const std::string before = root.read(kPrefsFile);
             // This runs in the test's own process, with a failure in place of a kill, so the
             // commit gets the chance to return an error; 0 means it did.
             EXPECT_EQ(CommitNewAccountStoppedBetweenTheFiles(false), 0);
             EXPECT_EQ(root.read(kPrefsFile), before);
             CFRef<CFDictionaryRef> seen = ReadPPP();
             EXPECT_TRUE(CFEqual(seen.get(), Account("old", "old-pw").get())) << Description(seen.get());
         }},
        {"a password in any entity of a service is kept apart from the files every user reads",
         [](const TempRoot &root) {
             {
                 CFRef<SCPreferencesRef> prefs = OpenPrefs();
                 ASSERT_TRUE(SCPreferencesPathSetValue(prefs.get(), EntityPath("Interface").get(),
                                                       Dict({{"AuthPassword", CFSTR("interface-pw")}}).get()));
                 ASSERT_TRUE(SCPreferencesPathSetValue(prefs.get(), EntityPath("L2TP").get(),
                                                       Account("tunnel", "l2tp-pw").get()));
                 // The link, the current set and the service order make S part of the active
                 // configuration, so that the apply has the service to publish and the search of
                 // the store file means something.
                 ASSERT_TRUE(SCPreferencesPathSetValue(prefs.get(), CFSTR("/Sets/0/Network/Service/S"),
                                                       Dict({{"__LINK__", CFSTR("/NetworkServices/S")}}).get()));
                 ASSERT_TRUE(SCPreferencesSetValue(prefs.get(), CFSTR("CurrentSet"), CFSTR("/Sets/0")));
                 const void *order[] = {CFSTR("S")};
                 CFRef<CFArrayRef> serviceOrder(CFArrayCreate(nullptr, order, 1, &kCFTypeArrayCallBacks));
                 ASSERT_TRUE(SCPreferencesPathSetValue(prefs.get(), CFSTR("/Sets/0/Network/Global/IPv4"),
                                                       Dict({{"ServiceOrder", serviceOrder.get()}}).get()));
                 ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
                 ASSERT_TRUE(SCPreferencesApplyChanges(prefs.get()));
             }
             for (const char *file : {kPrefsFile.c_str(), kStoreFile.c_str()}) {
                 SCOPED_TRACE(file);
                 const std::string text = root.read(file);
                 EXPECT_EQ(text.find("interface-pw"), std::string::npos);
                 EXPECT_EQ(text.find("l2tp-pw"), std::string::npos);
             }
             // The password has to be somewhere: this rules out that the searches above succeed
             // because it was simply dropped.
             EXPECT_NE(root.read(kSecretsFile).find("l2tp-pw"), std::string::npos);
             root.write(kPrefsFile, root.read(kPrefsFile)); // read again from disk
             CFRef<SCPreferencesRef> reread = OpenPrefs();
             EXPECT_EQ(TextAt(SCPreferencesPathGetValue(reread.get(), EntityPath("Interface").get()), "AuthPassword"),
                       "interface-pw");
             EXPECT_TRUE(CFEqual(SCPreferencesPathGetValue(reread.get(), EntityPath("L2TP").get()),
                                 Account("tunnel", "l2tp-pw").get()));
         }},
        {"services started at once each keep their line of the secrets files",
         [](const TempRoot &root) {
             constexpr int kServices = 12;
             bool lost = false;
             // A race need not show in one round, so up to 8 are run, ending after the first that
             // loses a line. The root is kept between rounds: the first adds the lines, and later
             // ones meet files that already have them.
             for (int round = 0; round < 8 && !lost; ++round) {
                 SCOPED_TRACE("round " + std::to_string(round));
                 WriteSecretsLinesAtOnce(root, kServices);
                 for (std::string_view name : layout::kPppSecretsFileNames) {
                     const std::string file = std::string(layout::kPppFolder) + "/" + std::string(name);
                     const std::string text = root.read(file);
                     for (int i = 0; i < kServices; ++i) {
                         // The quotes belong to the search text: without them SERVICE-1 would also
                         // be found in SERVICE-10 and SERVICE-11, and its loss would go unseen.
                         const bool kept = text.find("\"SERVICE-" + std::to_string(i) + "\"") != std::string::npos;
                         EXPECT_TRUE(kept) << file << " lost the line of SERVICE-" << i;
                         lost = lost || !kept;
                     }
                 }
             }
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        c.run(root);
    }
}

} // namespace
