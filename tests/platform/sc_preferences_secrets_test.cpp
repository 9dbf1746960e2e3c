// PPP passwords kept apart from the preferences every user reads: the
// reference form in the shared file and the dynamic store, the 0600 secrets
// file, exact round trips, pruning, old files with passwords inline, a writer
// killed between the two files, and what an ordinary user sees and may do.
#include "sc_test_support.h"

#include "StoreCalls.h"
#include "Unprivileged.h"

#include <algorithm>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace netprefs::test;
using netprefs::CFRef;
namespace fs = std::filesystem;

namespace {

// These tests save services with PPP passwords under a temporary root and check the result twice,
// through the preferences API and in the raw files. Through the API an entity keeps its own
// password, while the shared file holds a reference whose AuthPassword is the service ID and the
// value itself goes to the secrets file. The root is made before a reference is opened, and
// references find it without being handed it. To check what was really saved, a test closes the
// writing reference, calls Touch and opens another. Further tests damage the secrets file, kill a
// forked writer in mid-commit or run their checks as another user.
const std::string kSecretsFile{layout::kPasswordFile};
// Two of the 15 characters lie outside ASCII, so the encoding matters to the tests. Each character
// is one UTF-16 unit, which makes 30 bytes once encoded.
const char16_t kPassword[] = u"s3cr3t-P\u00e4ssw\u00f6rd";
const char kPasswordUTF8[] = "s3cr3t-P\u00c3\u00a4ssw\u00c3\u00b6rd";

// A password encoded as a PPP entity stores it: its UTF-16 code units, low byte first.
CFRef<CFDataRef> EncodedPassword(std::u16string_view password) {
    std::string bytes;
    for (char16_t unit : password) {
        // The order is fixed here and does not depend on the host: U+00E4 gives the bytes E4 00,
        // and 's' gives 73 00. ASCII characters leave zero bytes in the result, so it has to be
        // handled by length and not as a C string.
        bytes += char(unit & 0xFF);
        bytes += char(unit >> 8);
    }
    return DataOf(bytes);
}

// Being in the unnamed namespace, this hides the Dict of sc_test_support.h for the code below. The
// callbacks make the dictionary retain its keys and values, so a caller may pass the get() of a
// temporary that dies at the end of the statement.
CFRef<CFDictionaryRef> Dict(std::initializer_list<std::pair<const char *, CFTypeRef>> entries) {
    CFRef<CFMutableDictionaryRef> dict(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    for (const auto &[key, value] : entries) CFDictionarySetValue(dict.get(), Str(key).get(), value);
    // Ownership moves from the mutable wrapper to the one returned; the dictionary is not copied.
    return CFRef<CFDictionaryRef>(dict.release());
}

CFRef<CFDictionaryRef> DialUpEntity(std::u16string_view password) {
    // The temporary holding the encoded password lives until the end of this statement, and by
    // then the dictionary has retained the data.
    return Dict({{"AuthName", CFSTR("dialer")}, {"AuthPassword", EncodedPassword(password).get()}, {"CommRemoteAddress", CFSTR("*99#")}});
}

CFRef<CFStringRef> EntityPath(const char *serviceID) { return Str(std::string("/NetworkServices/") + serviceID + "/PPP"); }

// A current set "0" that orders the services, each with a PPP entity.
void WriteServices(SCPreferencesRef prefs, const std::vector<std::pair<const char *, CFDictionaryRef>> &services) {
    CFRef<CFMutableArrayRef> order(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    for (const auto &[serviceID, entity] : services) {
        // A failed ASSERT leaves only this helper, and the calling test goes on, so callers still
        // assert their own commit.
        ASSERT_TRUE(SCPreferencesPathSetValue(prefs, EntityPath(serviceID).get(), entity));
        CFRef<CFStringRef> target = Str(std::string("/NetworkServices/") + serviceID);
        CFRef<CFStringRef> link = Str(std::string("/Sets/0/Network/Service/") + serviceID);
        // The set does not copy the service but points to it: for "S", /Sets/0/Network/Service/S
        // holds a __LINK__ to /NetworkServices/S.
        ASSERT_TRUE(SCPreferencesPathSetValue(prefs, link.get(), Dict({{"__LINK__", target.get()}}).get()));
        CFArrayAppendValue(order.get(), Str(serviceID).get());
    }
    // The order is replaced as a whole, not extended. A second call with only C leaves A and B
    // among the services but lists C alone in ServiceOrder.
    ASSERT_TRUE(SCPreferencesPathSetValue(prefs, CFSTR("/Sets/0/Network/Global/IPv4"),
                                          Dict({{"ServiceOrder", order.get()}}).get()));
    ASSERT_TRUE(SCPreferencesSetValue(prefs, CFSTR("CurrentSet"), CFSTR("/Sets/0")));
}

// Rewrites the preferences file as it is, so that the next reference reads it
// from disk rather than from the tree this process shares.
void Touch(const TempRoot &root) { root.write(kPrefsFile, root.read(kPrefsFile)); }

// The value at keys below a property list; null when any step is missing.
CFTypeRef At(CFTypeRef plist, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        // The type is checked before each step down, since a dictionary lookup on a string or on
        // null is not allowed. The value reached last is not checked, so it may be of any type.
        if (!plist || CFGetTypeID(plist) != CFDictionaryGetTypeID()) return nullptr;
        plist = CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist), Str(key).get());
    }
    // The result is borrowed from the tree and is valid only as long as the tree is held. With no
    // keys it is the tree itself.
    return plist;
}

CFTypeRef EntityIn(CFTypeRef tree, const char *serviceID) { return At(tree, {"NetworkServices", serviceID, "PPP"}); }

// The service IDs the secrets file holds secrets for: its own, and those a
// commit under way left pending for the generation it was saving.
std::vector<std::string> ServicesWithSecrets(const TempRoot &root) {
    CFRef<CFPropertyListRef> secrets = ParsePlist(root.read(kSecretsFile));
    // A file that does not parse gives this marker in place of a list, so a comparison fails with
    // a readable text and is not mistaken for a file without secrets.
    if (!secrets || CFGetTypeID(secrets.get()) != CFDictionaryGetTypeID()) return {"<not a dictionary>"};
    std::vector<std::string> services = SortedKeys(static_cast<CFDictionaryRef>(secrets.get()));
    // This is a key of the file itself and not a service, so it goes before the services below it
    // are merged in.
    std::erase(services, "__PENDING__");
    if (CFTypeRef pending = At(secrets.get(), {"__PENDING__"})) {
        // Pending secrets lie one level deeper, under generation and then service. With A and B at
        // the top and C pending under some generation, the result is A, B, C; a service found in
        // both places is listed once.
        for (const std::string &generation : SortedKeys(static_cast<CFDictionaryRef>(pending)))
            for (const std::string &service : SortedKeys(static_cast<CFDictionaryRef>(At(pending, {generation.c_str()}))))
                if (std::find(services.begin(), services.end(), service) == services.end()) services.push_back(service);
    }
    // Pending services were appended at the end, so the list is sorted again to match expectations
    // written in alphabetical order.
    std::sort(services.begin(), services.end());
    return services;
}

bool IsReferenceForm(CFTypeRef entity, const char *serviceID) {
    // Both halves are needed: an entity may name a keychain item of its own, such as "item-42",
    // with the same encryption value, and that is not the reference form. A null entity gives
    // false, because TextAt then returns its "<not a dictionary>" text.
    return TextAt(entity, "AuthPasswordEncryption") == "Keychain" && TextAt(entity, "AuthPassword") == serviceID;
}

// The text the XML writer gives a data value, as it would stand in a file.
std::string Base64InXml(CFDataRef data) {
    std::string text = WrittenXml(data);
    // 6 is the length of "<data>", so begin is the first character after the tag.
    size_t begin = text.find("<data>") + 6;
    std::string encoded;
    for (char c : text.substr(begin, text.find("</data>") - begin))
        if (c != '\n' && c != '\t' && c != ' ' && c != '=') encoded += c;
    // Layout and '=' padding are gone, leaving one run of base64 digits to search for. Ten bytes,
    // as for u"first", encode to 16 characters ending in "==", of which 14 remain.
    return encoded;
}

// Every form the password could take in a file.
std::vector<std::pair<std::string, std::string>> PasswordForms() {
    CFRef<CFDataRef> encoded = EncodedPassword(kPassword);
    CFRef<CFDataRef> utf8 = DataOf(kPasswordUTF8);
    return {{"UTF-8", kPasswordUTF8},
            {"UTF-16", BytesOf(encoded.get())},
            {"base64 of the UTF-16", Base64InXml(encoded.get())},
            {"base64 of the UTF-8", Base64InXml(utf8.get())}};
}

// The mask drops the file type but keeps the set-ID and sticky bits along with the permissions, so
// a stray special bit also fails a comparison with 0600.
mode_t ModeOf(const TempRoot &root, const std::string &file) { return StatOf(root / file).st_mode & 07777; }

TEST(PreferencesSecrets, AnEntityRoundTripsExactlyThroughCommitAndRead) {
    CFRef<CFDataRef> password = EncodedPassword(kPassword);
    CFRef<CFDataRef> empty = EncodedPassword(u"");
    struct {
        const char *desc;
        CFRef<CFDictionaryRef> entity;
        bool secret; // kept in the secrets file
    } cases[] = {
        {"an encoded password", DialUpEntity(kPassword), true},
        {"an empty password", Dict({{"AuthPassword", empty.get()}}), true},
        {"a password with an encryption of its own",
         Dict({{"AuthPassword", password.get()}, {"AuthPasswordEncryption", CFSTR("None")}}), true},
        {"a reference to another keychain item",
         Dict({{"AuthPassword", CFSTR("item-42")}, {"AuthPasswordEncryption", CFSTR("Keychain")}}), true},
        {"the reference form itself", Dict({{"AuthPassword", CFSTR("S")}, {"AuthPasswordEncryption", CFSTR("Keychain")}}),
         false},
        {"no password", Dict({{"AuthName", CFSTR("dialer")}}), false},
    };
    // Each case gets its own root, so whether a secrets file exists at the end depends on that
    // case alone.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        {
            CFRef<SCPreferencesRef> prefs = OpenPrefs();
            WriteServices(prefs.get(), {{"S", c.entity.get()}});
            ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
            // The commit splits the entity on disk, yet the reference that made it must go on
            // showing the caller the password that was set, not the reference form.
            EXPECT_TRUE(CFEqual(SCPreferencesPathGetValue(prefs.get(), EntityPath("S").get()), c.entity.get()));
        }
        Touch(root);
        CFRef<SCPreferencesRef> reread = OpenPrefs();
        EXPECT_TRUE(CFEqual(SCPreferencesPathGetValue(reread.get(), EntityPath("S").get()), c.entity.get()));

        // whatever its password, the shared file holds the reference form of it
        const bool hasPassword = CFDictionaryContainsKey(c.entity.get(), CFSTR("AuthPassword"));
        // Two truth values are compared, so an entity without a password must also not gain a
        // reference. EntityIn borrows from the tree SavedPrefs returns, a temporary that lives
        // until the end of this statement.
        EXPECT_EQ(IsReferenceForm(EntityIn(SavedPrefs(root).get(), "S"), "S"), hasPassword);
        EXPECT_EQ(root.exists(kSecretsFile), c.secret);
        if (c.secret) {
            CFRef<CFPropertyListRef> secrets = ParsePlist(root.read(kSecretsFile));
            // A secret is filed under service, entity and key, and keeps its type: "item-42" stays
            // a string, and the empty password stays a data value of no bytes.
            EXPECT_TRUE(CFEqual(At(secrets.get(), {"S", "PPP", "AuthPassword"}),
                                CFDictionaryGetValue(c.entity.get(), CFSTR("AuthPassword"))));
        }
    }
}

TEST(PreferencesSecrets, APasswordIsInNoByteOfTheFilesEveryUserReads) {
    TempRoot root;
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    WriteServices(prefs.get(), {{"S", DialUpEntity(kPassword).get()}});
    ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
    // The commit writes the preferences and secrets files; the apply is what fills the dynamic
    // store, whose file is searched below as well.
    ASSERT_TRUE(SCPreferencesApplyChanges(prefs.get()));

    EXPECT_EQ(ModeOf(root, kPrefsFile), 0644u);
    EXPECT_EQ(ModeOf(root, kStoreFile), 0644u);
    EXPECT_EQ(ModeOf(root, kSecretsFile), 0600u);
    const std::string prefsBytes = root.read(kPrefsFile), storeBytes = root.read(kStoreFile);
    for (const auto &[form, bytes] : PasswordForms()) {
        SCOPED_TRACE(form);
        // An empty text is found at position 0 of any file, so an empty form would fail the
        // searches below for the wrong reason.
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(prefsBytes.find(bytes), std::string::npos);
        EXPECT_EQ(storeBytes.find(bytes), std::string::npos);
    }
    CFRef<CFDataRef> encoded = EncodedPassword(kPassword);
    // This is the counterpart to the searches above: the same base64 text is found where the
    // password belongs, which shows that this form matches the way the writer puts it in a file.
    EXPECT_NE(root.read(kSecretsFile).find(Base64InXml(encoded.get())), std::string::npos);

    CFRef<SCDynamicStoreRef> store(SCDynamicStoreCreate(nullptr, CFSTR("tests"), nullptr, nullptr));
    CFRef<CFPropertyListRef> published(
        SCDynamicStoreCopyValue(store.get(), CFSTR("Setup:/Network/Service/S/PPP")));
    EXPECT_TRUE(IsReferenceForm(published.get(), "S"));
    // Only the password is replaced in what is published; the account name stays readable.
    EXPECT_EQ(TextAt(published.get(), "AuthName"), "dialer");
}

TEST(PreferencesSecrets, TheSecretsFileHoldsOnlyTheSecretsOfTheSavedServices) {
    struct {
        const char *desc;
        // A plain function pointer is enough because the edits capture nothing and work on the
        // reference they are given.
        void (*edit)(SCPreferencesRef);
        std::vector<std::string> expected;
    } cases[] = {
        {"a service deleted",
         [](SCPreferencesRef p) { SCPreferencesPathRemoveValue(p, CFSTR("/NetworkServices/B")); },
         {"A"}},
        {"a password removed",
         [](SCPreferencesRef p) {
             // The path is set to a new entity, so the password goes because the new dictionary
             // lacks it, while service A itself stays.
             SCPreferencesPathSetValue(p, EntityPath("A").get(), Dict({{"AuthName", CFSTR("dialer")}}).get());
         },
         {"B"}},
        {"a service added", [](SCPreferencesRef p) { WriteServices(p, {{"C", DialUpEntity(u"third").get()}}); }, {"A", "B", "C"}},
        {"every service deleted", [](SCPreferencesRef p) { SCPreferencesRemoveValue(p, CFSTR("NetworkServices")); }, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        {
            CFRef<SCPreferencesRef> prefs = OpenPrefs();
            WriteServices(prefs.get(), {{"A", DialUpEntity(u"first").get()}, {"B", DialUpEntity(u"second").get()}});
            ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
        }
        // The edit goes through a second reference, so the commit has to prune secrets that an
        // earlier reference saved.
        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        c.edit(prefs.get());
        ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
        // When no service is left, the expected list is empty but the file must still exist and
        // hold a dictionary: otherwise the helper returns its marker, and the mode check below
        // finds no file.
        EXPECT_EQ(ServicesWithSecrets(root), c.expected);
        EXPECT_EQ(ModeOf(root, kSecretsFile), 0600u);
    }
}

TEST(PreferencesSecrets, AChangedPasswordReplacesTheOldOne) {
    TempRoot root;
    {
        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        WriteServices(prefs.get(), {{"A", DialUpEntity(u"first").get()}});
        ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
        // The second commit uses the same reference as the first, so a reference must remain
        // usable for further edits after a commit.
        ASSERT_TRUE(SCPreferencesPathSetValue(prefs.get(), EntityPath("A").get(), DialUpEntity(u"changed").get()));
        ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
    }
    Touch(root);
    CFRef<SCPreferencesRef> reread = OpenPrefs();
    EXPECT_TRUE(CFEqual(SCPreferencesPathGetValue(reread.get(), EntityPath("A").get()), DialUpEntity(u"changed").get()));
    // The bytes of the whole file are searched, not just the entry of A, so an old password left
    // under any other key is caught too.
    EXPECT_EQ(root.read(kSecretsFile).find(Base64InXml(EncodedPassword(u"first").get())), std::string::npos);
}

TEST(PreferencesSecrets, AFileWithPasswordsInlineIsReadAsItIsAndSplitAtItsNextCommit) {
    TempRoot root;
    CFRef<CFDataRef> password = EncodedPassword(kPassword);
    // Base64InXml strips padding, which is harmless here: the password has 30 bytes, a multiple of
    // 3, so its 40 digits are complete base64. A password of another length could make this file
    // invalid.
    const std::string inlineFile =
        PlistXml("<dict><key>NetworkServices</key><dict><key>S</key><dict><key>PPP</key><dict>"
                 "<key>AuthName</key><string>dialer</string><key>AuthPassword</key><data>" +
                 Base64InXml(password.get()) + "</data></dict></dict></dict></dict>");
    root.write(kPrefsFile, inlineFile);
    // The file starts as 0600, so the 0644 expected below can only come from the commit that
    // splits it.
    fs::permissions(root / kPrefsFile, fs::perms::owner_read | fs::perms::owner_write);
    CFRef<CFDictionaryRef> entity = Dict({{"AuthName", CFSTR("dialer")}, {"AuthPassword", password.get()}});
    {
        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        EXPECT_TRUE(CFEqual(SCPreferencesPathGetValue(prefs.get(), EntityPath("S").get()), entity.get()));
        ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
        EXPECT_EQ(root.read(kPrefsFile), inlineFile) << "a commit without changes rewrote the file";
        // The edit does not touch the service. Any real change is enough to make the commit move
        // the inline password out.
        ASSERT_TRUE(SCPreferencesSetValue(prefs.get(), CFSTR("CurrentSet"), CFSTR("/Sets/0")));
        ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
    }
    EXPECT_EQ(ModeOf(root, kPrefsFile), 0644u);
    EXPECT_TRUE(IsReferenceForm(EntityIn(SavedPrefs(root).get(), "S"), "S"));
    EXPECT_EQ(ServicesWithSecrets(root), std::vector<std::string>{"S"});
    Touch(root);
    CFRef<SCPreferencesRef> reread = OpenPrefs();
    EXPECT_TRUE(CFEqual(SCPreferencesPathGetValue(reread.get(), EntityPath("S").get()), entity.get()));
}

TEST(PreferencesSecrets, ADamagedSecretsFileLeavesTheReferencesAndIsNeverOverwritten) {
    TempRoot root;
    {
        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        WriteServices(prefs.get(), {{"S", DialUpEntity(kPassword).get()}});
        ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
    }
    // The text stops in the middle of a dictionary, so it does not parse as a property list.
    root.write(kSecretsFile, "<plist><dict><key>S</key>");
    Touch(root);
    const std::string prefsBefore = root.read(kPrefsFile);
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    // A damaged secrets file must not keep the preferences from opening; the password is just not
    // filled in, and the entity shows its reference form.
    ASSERT_TRUE(prefs);
    EXPECT_TRUE(IsReferenceForm(SCPreferencesPathGetValue(prefs.get(), EntityPath("S").get()), "S"));
    // The edit is needed because a commit without changes writes nothing, and so would not show
    // whether the damaged file is respected.
    ASSERT_TRUE(SCPreferencesSetValue(prefs.get(), CFSTR("Edited"), CFSTR("yes")));
    EXPECT_FALSE(SCPreferencesCommitChanges(prefs.get()));
    EXPECT_EQ(SCError(), kSCStatusFailed);
    // The commit must fail before either file is replaced. Had the preferences been saved, the
    // pair would no longer match.
    EXPECT_EQ(root.read(kPrefsFile), prefsBefore);
    EXPECT_EQ(root.read(kSecretsFile), "<plist><dict><key>S</key>");
}

// A commit that replaces service B by C with a new password, killed once the
// secrets file is saved and before the preferences are.
int CommitKilledBetweenTheTwoFiles() {
    StoreCalls calls;
    calls.onCall([](const std::string &operation) {
        // _exit ends the process on the spot, with no destructors run, so nothing can tidy up
        // after the half-done commit. Status 0 tells the parent that the hook was reached; 10 and
        // 11 mean the edits failed.
        if (operation == "SCPreferencesCommitChanges.secretsSaved") _exit(0);
    });
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    if (!prefs || !SCPreferencesPathRemoveValue(prefs.get(), CFSTR("/NetworkServices/B"))) return 10;
    if (!SCPreferencesPathSetValue(prefs.get(), EntityPath("C").get(), DialUpEntity(u"third").get())) return 11;
    SCPreferencesCommitChanges(prefs.get());
    return 12; // the hook did not stop it
}

TEST(PreferencesSecrets, AWriterKilledBetweenTheTwoFilesLeavesAConsistentPair) {
    TempRoot root;
    {
        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        WriteServices(prefs.get(), {{"A", DialUpEntity(u"first").get()}, {"B", DialUpEntity(u"second").get()}});
        ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
    }
    const std::string before = root.read(kPrefsFile);
    pid_t writer = fork();
    // The child leaves by _exit as well, so it never returns into the test and does not destroy
    // the root it shares with the parent.
    if (writer == 0) _exit(CommitKilledBetweenTheTwoFiles());
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer did not stop between the files";

    EXPECT_EQ(root.read(kPrefsFile), before);
    // The secrets file already has the password of C and still has that of B, so it serves the old
    // preferences as well as the ones that were about to be saved.
    EXPECT_EQ(ServicesWithSecrets(root), (std::vector<std::string>{"A", "B", "C"}));
    {
        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        EXPECT_TRUE(CFEqual(SCPreferencesPathGetValue(prefs.get(), EntityPath("A").get()), DialUpEntity(u"first").get()));
        EXPECT_TRUE(CFEqual(SCPreferencesPathGetValue(prefs.get(), EntityPath("B").get()), DialUpEntity(u"second").get()));
        // Readers go by the preferences file, which still describes A and B. The secret of C alone
        // does not make a service.
        EXPECT_FALSE(SCPreferencesPathGetValue(prefs.get(), EntityPath("C").get()));
        // Pruning is left to the next commit that has something to save, hence this unrelated
        // edit.
        ASSERT_TRUE(SCPreferencesSetValue(prefs.get(), CFSTR("Edited"), CFSTR("yes")));
        ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
    }
    EXPECT_EQ(ServicesWithSecrets(root), (std::vector<std::string>{"A", "B"})) << "the orphan secret was not pruned";
}

// Checks run in order as another user; the result is 0 or the number of the
// first that failed.
struct Check {
    const char *desc;
    std::function<bool()> holds;
};

void ExpectAllHoldAsUnprivileged(const UnprivilegedUser &user, const std::vector<Check> &checks) {
    int failed = RunAsUnprivileged(user, [&] {
        // The checks build on each other, so the run stops at the first failure. Its number is the
        // index plus one, which keeps 0 free for success: 3 stands for checks[2].
        for (size_t i = 0; i < checks.size(); ++i)
            if (!checks[i].holds()) return int(i + 1);
        return 0;
    });
    // A negative result means that no check ran, so it must not be used as an index in the message
    // below.
    ASSERT_GE(failed, 0) << "could not switch to the unprivileged user";
    EXPECT_EQ(failed, 0) << "as an ordinary user: " << (failed > 0 ? checks[size_t(failed - 1)].desc : "");
}

TEST(PreferencesSecretsUnprivileged, AnOrdinaryUserReadsTheReferenceFormAndCannotWrite) {
    std::optional<UnprivilegedUser> user = Unprivileged();
    if (!user) GTEST_SKIP() << kNeedsRoot;
    TempRoot root;
    OpenFolderToAll(root.path());
    {
        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        WriteServices(prefs.get(), {{"S", DialUpEntity(kPassword).get()}});
        ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
        ASSERT_TRUE(SCPreferencesApplyChanges(prefs.get()));
    }
    // The contents are taken before the checks run, so that the refused writes can be shown to
    // have left all three files byte for byte as they were.
    const std::string prefsBefore = root.read(kPrefsFile), secretsBefore = root.read(kSecretsFile);
    const std::string storeBefore = root.read(kStoreFile);

    // Declared outside the checks because the first one opens it and later ones use it, so their
    // order matters.
    CFRef<SCPreferencesRef> prefs;
    ExpectAllHoldAsUnprivileged(*user, {
                                           // clang-format off
        {"the preferences open", [&] { prefs = OpenPrefs();
                                          return bool(prefs); }},
        {"the PPP entity is in the reference form",
         [&] {
             CFDictionaryRef entity = SCPreferencesPathGetValue(prefs.get(), EntityPath("S").get());
             return IsReferenceForm(entity, "S") && TextAt(entity, "AuthName") == "dialer";
         }},
        {"the secrets file cannot be read", [&] { return access((root / kSecretsFile).c_str(), R_OK) != 0; }},
        {"the dynamic store is read, in the reference form",
         [&] {
             CFRef<SCDynamicStoreRef> store(SCDynamicStoreCreate(nullptr, CFSTR("tests"), nullptr, nullptr));
             CFRef<CFPropertyListRef> value(SCDynamicStoreCopyValue(store.get(), CFSTR("Setup:/Network/Service/S/PPP")));
             return IsReferenceForm(value.get(), "S");
         }},
        {"the lock is refused with an access error",
         [&] { return !SCPreferencesLock(prefs.get(), false) && SCError() == kSCStatusAccessError; }},
        {"a commit fails with an access error",
         [&] {
             // Setting the value is expected to succeed, as it changes only the reference; the
             // refusal comes at the commit. "/Sets/9" differs from the saved "/Sets/0", so there
             // is a real change to write.
             return SCPreferencesSetValue(prefs.get(), CFSTR("CurrentSet"), CFSTR("/Sets/9")) &&
                    !SCPreferencesCommitChanges(prefs.get()) && SCError() == kSCStatusAccessError;
         }},
        {"a change of the dynamic store fails with an access error",
         [&] {
             CFRef<SCDynamicStoreRef> store(SCDynamicStoreCreate(nullptr, CFSTR("tests"), nullptr, nullptr));
             return !SCDynamicStoreSetValue(store.get(), CFSTR("Setup:/x"), CFSTR("y")) &&
                    SCError() == kSCStatusAccessError;
         }},
                                           // clang-format on
                                       });
    EXPECT_EQ(root.read(kPrefsFile), prefsBefore);
    EXPECT_EQ(root.read(kSecretsFile), secretsBefore);
    EXPECT_EQ(root.read(kStoreFile), storeBefore);
}

} // namespace
