// Set and service IDs never collide with the store's own keys (names of the
// form __NAME__: a link's __LINK__, __INACTIVE__, the password file's
// __PENDING__): a tree holding one is refused at commit with its place named,
// and nothing is written, so no password filed under such an ID is lost.
#include "sc_test_support.h"

#include <string>

using namespace netprefs::test;
using netprefs::CFRef;

namespace {

const std::string kSecretsFile{layout::kPasswordFile};

CFRef<CFDictionaryRef> DialUp(const char *password) {
    return Dict({{"AuthName", CFSTR("dialer")}, {"AuthPassword", Str(password).get()}});
}

std::string LastMessage() {
    CFRef<CFStringRef> message(SCCopyLastErrorMessage());
    return message ? Text(message.get()) : "<none>";
}

struct IDCase {
    const char *description;
    const char *path;  // where a dictionary is stored
    std::string where; // the place the refusal names; empty: the commit succeeds
};

const IDCase kIDCases[] = {
    {"a service ID that is the password file's key for pending passwords", "/NetworkServices/__PENDING__/PPP",
     "NetworkServices/__PENDING__"},
    {"a service ID of the form __NAME__ that the store does not use yet", "/NetworkServices/__NEXT__/PPP",
     "NetworkServices/__NEXT__"},
    {"a set ID that is the link key", "/Sets/__LINK__/Network", "Sets/__LINK__"},
    {"a set's service ID that is the switch-off key", "/Sets/0/Network/Service/__INACTIVE__",
     "Sets/0/Network/Service/__INACTIVE__"},
    {"IDs with underscores but not of the form are IDs like any other", "/NetworkServices/__/PPP", ""},
    {"an ID that only begins with two underscores", "/NetworkServices/__X/PPP", ""},
    {"an ID that only ends with two underscores", "/Sets/X__/Network", ""},
};

TEST(StoreKeyIDs, ACommitHoldingAnIDOfTheStoresFormIsRefusedAndWritesNothing) {
    for (const IDCase &c : kIDCases) {
        SCOPED_TRACE(c.description);
        TempRoot root;
        {
            CFRef<SCPreferencesRef> prefs = OpenPrefs();
            ASSERT_TRUE(SCPreferencesPathSetValue(prefs.get(), CFSTR("/NetworkServices/A/PPP"), DialUp("a-pass").get()));
            ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get())) << LastMessage();
        }
        const std::string prefsBefore = root.read(kPrefsFile), secretsBefore = root.read(kSecretsFile);

        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        ASSERT_TRUE(SCPreferencesPathSetValue(prefs.get(), Str(c.path).get(), DialUp("its-pass").get()));
        if (c.where.empty()) {
            EXPECT_TRUE(SCPreferencesCommitChanges(prefs.get())) << LastMessage();
            continue;
        }
        EXPECT_FALSE(SCPreferencesCommitChanges(prefs.get()));
        EXPECT_EQ(SCError(), kSCStatusInvalidArgument);
        EXPECT_EQ(LastMessage(), (root / kPrefsFile).string() + ": " + c.where +
                                     ": an ID of the form __NAME__ would be taken for one of the store's own keys; "
                                     "give it another ID");
        EXPECT_EQ(root.read(kPrefsFile), prefsBefore);
        EXPECT_EQ(root.read(kSecretsFile), secretsBefore);
    }
}

// What the refusal prevents: filed under __PENDING__, a service's password
// was taken for pending passwords and dropped by the next commit.
TEST(StoreKeyIDs, APasswordIsNeverFiledUnderThePasswordFilesOwnKey) {
    TempRoot root;
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    ASSERT_TRUE(SCPreferencesPathSetValue(prefs.get(), CFSTR("/NetworkServices/A/PPP"), DialUp("a-pass").get()));
    ASSERT_TRUE(SCPreferencesPathSetValue(prefs.get(), CFSTR("/NetworkServices/__PENDING__/PPP"),
                                          DialUp("pending-pass").get()));
    EXPECT_FALSE(SCPreferencesCommitChanges(prefs.get()));
    // once renamed, the same tree saves, and both passwords read back
    CFDictionaryRef entity = SCPreferencesPathGetValue(prefs.get(), CFSTR("/NetworkServices/__PENDING__/PPP"));
    ASSERT_TRUE(entity);
    ASSERT_TRUE(SCPreferencesPathSetValue(prefs.get(), CFSTR("/NetworkServices/PENDING/PPP"), entity));
    ASSERT_TRUE(SCPreferencesPathRemoveValue(prefs.get(), CFSTR("/NetworkServices/__PENDING__")));
    ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get())) << LastMessage();
    ASSERT_TRUE(SCPreferencesPathSetValue(prefs.get(), CFSTR("/NetworkServices/A/PPP"), DialUp("a-pass-2").get()));
    ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get())) << LastMessage();

    CFRef<SCPreferencesRef> reread = OpenPrefs();
    CFDictionaryRef kept = SCPreferencesPathGetValue(reread.get(), CFSTR("/NetworkServices/PENDING/PPP"));
    EXPECT_EQ(TextAt(kept, "AuthPassword"), "pending-pass");
    EXPECT_EQ(TextAt(SCPreferencesPathGetValue(reread.get(), CFSTR("/NetworkServices/A/PPP")), "AuthPassword"), "a-pass-2");
}

TEST(StoreKeyIDs, CheckingAnApplyRefusesASetIDOfTheStoresForm) {
    TempRoot root;
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    for (CFStringRef setID : {CFSTR("__PENDING__"), CFSTR("__LINK__"), CFSTR("a/b")}) {
        SCOPED_TRACE(Text(setID));
        EXPECT_FALSE(SCPreferencesCheckApply(prefs.get(), setID));
        EXPECT_EQ(SCError(), kSCStatusInvalidArgument);
    }
    EXPECT_TRUE(SCPreferencesCheckApply(prefs.get(), CFSTR("OFFICE"))) << LastMessage();
}

} // namespace
