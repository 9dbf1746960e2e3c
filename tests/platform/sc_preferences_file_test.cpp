// The preferences file behind the references: reading, saving, locking,
// stale references, damaged files and the test hook on store calls.
#include "sc_test_support.h"

#include "StoreCalls.h"

#include <filesystem>
#include <unistd.h>
#include <vector>

using namespace netprefs::test;
using netprefs::CFRef;
namespace fs = std::filesystem;

namespace {

// One set named Home, which CurrentSet selects. Several tests compare the file on disk with this
// exact text, so a commit that was refused or had nothing to do must leave every byte as it is
// here.
const std::string kSmallTree = PlistXml(R"(<dict>
  <key>CurrentSet</key><string>/Sets/0</string>
  <key>Sets</key><dict><key>0</key><dict><key>UserDefinedName</key><string>Home</string></dict></dict>
</dict>)");

// The names are sorted because directory_iterator gives entries in no fixed order. It does list
// names that begin with a dot, so a temporary file left behind would show up in the result.
std::vector<std::string> FilesIn(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PreferencesFile, MissingFileIsAnEmptyTreeAndTheFirstCommitMakesItReadableByAll) {
    TempRoot root;
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    ASSERT_TRUE(prefs);
    CFRef<CFArrayRef> keys(SCPreferencesCopyKeyList(prefs.get()));
    EXPECT_EQ(CFArrayGetCount(keys.get()), 0);
    // Opening and listing keys must not create the file; only the commit further down does.
    EXPECT_FALSE(root.exists(kPrefsFile));

    ASSERT_TRUE(SCPreferencesSetValue(prefs.get(), CFSTR("CurrentSet"), CFSTR("/Sets/1")));
    ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));

    // The mask 07777 drops the file type but keeps the set-ID and sticky bits along with the
    // permissions, so the mode must be exactly 0644 with no extra bits.
    EXPECT_EQ(StatOf(root / kPrefsFile).st_mode & 07777, 0644u);
    EXPECT_EQ(TextAt(SavedPrefs(root).get(), "CurrentSet"), "/Sets/1");
    // The lock file stays in the folder after the commit. A temporary file that was not renamed or
    // removed would add a third name and fail the comparison.
    EXPECT_EQ(FilesIn(root / layout::kPreferencesFolder), (std::vector<std::string>{"preferences.plist", "preferences.plist.lock"}));
}

TEST(PreferencesFile, CommitWithoutChangesWritesNothing) {
    struct {
        const char *desc;
        void (*edit)(SCPreferencesRef);
    } cases[] = {
        {"no edit", [](SCPreferencesRef) {}},
        {"a value set to what it was", [](SCPreferencesRef p) { SCPreferencesSetValue(p, CFSTR("CurrentSet"), CFSTR("/Sets/0")); }},
        {"a value set and set back",
         [](SCPreferencesRef p) {
             // CurrentSet goes from /Sets/0 to /Sets/9 and back, so at commit time the tree equals
             // the file again although two edits were made. Counting edits alone would lead to a
             // needless write.
             SCPreferencesSetValue(p, CFSTR("CurrentSet"), CFSTR("/Sets/9"));
             SCPreferencesSetValue(p, CFSTR("CurrentSet"), CFSTR("/Sets/0"));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        root.write(kPrefsFile, kSmallTree);
        // Taken before the reference is opened, so a write during opening would be noticed as well
        // as one during the commit.
        struct stat before = StatOf(root / kPrefsFile);
        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        c.edit(prefs.get());
        ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
        struct stat after = StatOf(root / kPrefsFile);
        // A new file renamed over the old one would show as another inode number, and a rewrite in
        // place as another modification time. The contents are compared as well, but equal
        // contents alone would not prove that nothing was written.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(root.read(kPrefsFile), kSmallTree);
    }
}

TEST(PreferencesFile, SavedChangesAreWhatTheNextReferenceReads) {
    TempRoot root;
    root.write(kPrefsFile, kSmallTree);
    {
        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        CFRef<CFPropertyListRef> entity = Plist("<dict><key>ConfigMethod</key><string>DHCP</string></dict>");
        // Neither /NetworkServices nor its child 7 is in the starting tree, so this one call has
        // to make both levels before it can store the IPv4 entity.
        ASSERT_TRUE(SCPreferencesPathSetValue(prefs.get(), CFSTR("/NetworkServices/7/IPv4"),
                                              static_cast<CFDictionaryRef>(entity.get())));
        ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
        // The reference goes on from what it saved.
        ASSERT_TRUE(SCPreferencesSetValue(prefs.get(), CFSTR("CurrentSet"), CFSTR("/Sets/7")));
        // By now the file differs from the one this reference opened. The second commit succeeds
        // only if the reference took its own first save as the new state to compare with;
        // otherwise it would be refused as stale.
        ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
    }
    CFRef<SCPreferencesRef> reader = OpenPrefs();
    EXPECT_EQ(TextAt(SCPreferencesPathGetValue(reader.get(), CFSTR("/NetworkServices/7/IPv4")), "ConfigMethod"), "DHCP");
    EXPECT_EQ(Text(SCPreferencesGetValue(reader.get(), CFSTR("CurrentSet"))), "/Sets/7");
    // No edit touched /Sets/0, so this shows that both saves wrote the whole tree and not just the
    // changed values.
    EXPECT_EQ(TextAt(SCPreferencesPathGetValue(reader.get(), CFSTR("/Sets/0")), "UserDefinedName"), "Home");
}

TEST(PreferencesFile, ReferencesOnAnUnchangedFileShareOneParsedTree) {
    TempRoot root;
    root.write(kPrefsFile, kSmallTree);
    CFRef<CFDictionaryRef> firstSets;
    {
        CFRef<SCPreferencesRef> first = OpenPrefs();
        // The value is only lent by the reference, which is released at the end of this block.
        // Retaining it keeps the dictionary alive and its address in use, so the pointer
        // comparison below cannot match by chance a new object at the same address.
        firstSets = CFRef<CFDictionaryRef>::retain(
            static_cast<CFDictionaryRef>(SCPreferencesGetValue(first.get(), CFSTR("Sets"))));
    }
    CFRef<SCPreferencesRef> second = OpenPrefs();
    // This compares pointers, not contents: a second parse of the same file would give an equal
    // dictionary at another address.
    EXPECT_EQ(SCPreferencesGetValue(second.get(), CFSTR("Sets")), firstSets.get());

    // An edit through one reference leaves the shared tree as it was.
    ASSERT_TRUE(SCPreferencesPathSetValue(second.get(), CFSTR("/Sets/0/Network"),
                                          static_cast<CFDictionaryRef>(Plist("<dict/>").get())));
    // The edit must have copied the dictionaries on its way down, Sets and 0, instead of changing
    // them in place. Otherwise other holders of the shared tree would see changes that were never
    // saved.
    EXPECT_FALSE(CFDictionaryContainsKey(static_cast<CFDictionaryRef>(CFDictionaryGetValue(firstSets.get(), CFSTR("0"))),
                                         CFSTR("Network")));

    // What a reference saved is what the next one shares.
    ASSERT_TRUE(SCPreferencesCommitChanges(second.get()));
    CFRef<SCPreferencesRef> afterCommit = OpenPrefs();
    // Again a comparison of pointers: after the commit a new reference gets the saved tree itself,
    // without parsing the file that was just written.
    EXPECT_EQ(SCPreferencesGetValue(afterCommit.get(), CFSTR("Sets")), SCPreferencesGetValue(second.get(), CFSTR("Sets")));

    // Another writer's file is read afresh.
    root.write(kPrefsFile, PlistXml("<dict><key>Sets</key><dict/></dict>"));
    CFRef<SCPreferencesRef> third = OpenPrefs();
    auto thirdSets = static_cast<CFDictionaryRef>(SCPreferencesGetValue(third.get(), CFSTR("Sets")));
    EXPECT_NE(thirdSets, firstSets.get());
    EXPECT_EQ(CFDictionaryGetCount(thirdSets), 0);
}

TEST(PreferencesFile, DamagedFilesFailCreationAndAreLeftAlone) {
    struct {
        const char *desc;
        // A std::string and not a C string, because the binary noise case begins with a zero byte.
        // That case passes its length of 4, as a C string would end before the first byte.
        std::string contents;
    } cases[] = {
        {"truncated", kSmallTree.substr(0, kSmallTree.size() / 2)},
        {"not XML", "this is not a property list\n"},
        {"empty", ""},
        {"binary noise", std::string("\x00\xff\x13\x37", 4)},
        {"an array at the top", PlistXml("<array><string>Sets</string></array>")},
        {"a string at the top", PlistXml("<string>Sets</string>")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        root.write(kPrefsFile, c.contents);
        // The last two cases are well-formed property lists, so parsing alone does not reject
        // them; the top object must also be a dictionary. An empty file fails too, unlike a
        // missing one, which opens as an empty tree.
        EXPECT_FALSE(OpenPrefs());
        EXPECT_EQ(SCError(), kSCStatusFailed);
        EXPECT_EQ(root.read(kPrefsFile), c.contents);
    }
}

// A file of several megabytes is parsed where it was read, its text given
// back as the tree is built: what is read is the whole file all the same.
TEST(PreferencesFile, ALargeFileReadsWholeAndALargeDamagedOneFails) {
    CFRef<CFMutableDictionaryRef> services(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                     &kCFTypeDictionaryValueCallBacks));
    // Each of the 12000 names carries these 500 characters, which makes at least 6,000,000 bytes
    // of text. That is above the 5 << 20 = 5,242,880 bytes asserted below.
    const std::string padding(500, 'x');
    for (int i = 0; i < 12000; ++i) {
        CFRef<CFStringRef> id(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("service-%d"), i));
        CFRef<CFStringRef> name(
            CFStringCreateWithFormat(nullptr, nullptr, CFSTR("Modem %d %s"), i, padding.c_str()));
        const void *keys[] = {CFSTR("DeviceName"), CFSTR("Type")};
        const void *values[] = {name.get(), CFSTR("PPP")};
        // The type callbacks make the dictionary retain its keys and values, so name may be
        // released at the end of each round while the entity still holds it.
        CFRef<CFDictionaryRef> entity(CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks));
        CFDictionarySetValue(services.get(), id.get(), entity.get());
    }
    const void *topKey = CFSTR("NetworkServices");
    // With a single entry, the address of one pointer serves as an array of length 1 for the
    // create call below.
    const void *topValue = services.get();
    CFRef<CFDictionaryRef> tree(CFDictionaryCreate(nullptr, &topKey, &topValue, 1, &kCFTypeDictionaryKeyCallBacks,
                                                   &kCFTypeDictionaryValueCallBacks));
    CFRef<CFDataRef> xml(CFPropertyListCreateXMLData(nullptr, tree.get()));
    ASSERT_TRUE(xml);
    // The length is passed along because the bytes of a CFData carry no terminating zero.
    const std::string text(reinterpret_cast<const char *>(CFDataGetBytePtr(xml.get())),
                           static_cast<size_t>(CFDataGetLength(xml.get())));
    // Guards the premise of the test: if the generated text ever shrank, the checks below could
    // pass without a large file being read.
    ASSERT_GT(text.size(), size_t(5) << 20);

    TempRoot root;
    root.write(kPrefsFile, text);
    {
        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        ASSERT_TRUE(prefs);
        // CFEqual goes down into the nested dictionaries, so a single lost or garbled service
        // among the 12000 would fail here.
        EXPECT_TRUE(CFEqual(SCPreferencesGetValue(prefs.get(), CFSTR("NetworkServices")), services.get()));
    }
    // damaged after most of its text was given back
    std::string damaged = text;
    // rfind picks the closing tag of the outermost dictionary, so the unknown element comes after
    // all the services. The parser has to go through nearly the whole text before it meets the
    // error.
    damaged.insert(damaged.rfind("</dict>"), "<foo/>");
    root.write(kPrefsFile, damaged);
    EXPECT_FALSE(OpenPrefs());
    EXPECT_EQ(SCError(), kSCStatusFailed);
}

TEST(PreferencesFile, UnusableLocationsFailCreationWithAStatus) {
    struct {
        const char *desc;
        void (*arrange)(const TempRoot &);
        const char *prefsID;
        int status;
    } cases[] = {
        {"preferences file is a folder", [](const TempRoot &r) { fs::create_directories(r / kPrefsFile); }, nullptr,
         kSCStatusFailed},
        {"root does not exist", [](const TempRoot &r) { setenv(layout::kRootVariable, (r / "absent").c_str(), 1); }, nullptr,
         kSCStatusNoConfigFile},
        {"ID with a slash", [](const TempRoot &) {}, "../preferences.plist", kSCStatusInvalidArgument},
        {"ID with dots", [](const TempRoot &) {}, "..", kSCStatusInvalidArgument},
        {"empty ID", [](const TempRoot &) {}, "", kSCStatusInvalidArgument},
        {"ID naming the secrets file", [](const TempRoot &) {}, "secrets.plist", kSCStatusInvalidArgument},
        {"ID naming another file's secrets", [](const TempRoot &) {}, "other.plist.secrets", kSCStatusInvalidArgument},
    };
    // The cases with a bad ID arrange nothing on disk. A missing file would open as an empty tree,
    // so their failure can only come from the check of the ID itself.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        c.arrange(root);
        // A null prefsID selects the default file. The string made by Str is a temporary that
        // lives until the end of this full expression, so it is still valid while the create call
        // runs.
        CFRef<SCPreferencesRef> prefs(
            SCPreferencesCreate(nullptr, CFSTR("tests"), c.prefsID ? Str(c.prefsID).get() : nullptr));
        EXPECT_FALSE(prefs);
        EXPECT_EQ(SCError(), c.status);
    }
}

TEST(PreferencesFile, PreferencesIDNamesAnotherFileInTheSameFolder) {
    TempRoot root;
    root.write(std::string(layout::kPreferencesFolder) + "/other.plist", PlistXml("<dict><key>Name</key><string>other</string></dict>"));
    CFRef<SCPreferencesRef> prefs(SCPreferencesCreate(nullptr, CFSTR("tests"), CFSTR("other.plist")));
    ASSERT_TRUE(prefs);
    EXPECT_EQ(Text(SCPreferencesGetValue(prefs.get(), CFSTR("Name"))), "other");
}

TEST(PreferencesFile, LockThatCannotBeMadeFailsLockAndCommitAndKeepsTheFile) {
    struct {
        const char *desc;
        void (*arrange)(const TempRoot &);
        bool needsUnprivilegedUser; // root writes into read-only folders anyway
    } cases[] = {
        {"lock path is a folder", [](const TempRoot &r) { fs::create_directories(r / (kPrefsFile + ".lock")); }, false},
        {"read-only folder",
         [](const TempRoot &r) { fs::permissions(r / layout::kPreferencesFolder, fs::perms::owner_read | fs::perms::owner_exec); },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        if (c.needsUnprivilegedUser && geteuid() == 0) continue;
        TempRoot root;
        root.write(kPrefsFile, kSmallTree);
        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        ASSERT_TRUE(prefs);
        c.arrange(root);
        EXPECT_FALSE(SCPreferencesLock(prefs.get(), false));
        EXPECT_NE(SCError(), kSCStatusOK);
        ASSERT_TRUE(SCPreferencesSetValue(prefs.get(), CFSTR("CurrentSet"), CFSTR("/Sets/9")));
        EXPECT_FALSE(SCPreferencesCommitChanges(prefs.get()));
        EXPECT_NE(SCError(), kSCStatusOK);
        fs::permissions(root / layout::kPreferencesFolder, fs::perms::owner_all);
        EXPECT_EQ(root.read(kPrefsFile), kSmallTree);
    }
}

TEST(PreferencesLock, IsHeldByOneReferenceAtATime) {
    TempRoot root;
    root.write(kPrefsFile, kSmallTree);
    CFRef<SCPreferencesRef> first = OpenPrefs();
    CFRef<SCPreferencesRef> second = OpenPrefs();

    EXPECT_FALSE(SCPreferencesUnlock(first.get()));
    EXPECT_EQ(SCError(), kSCStatusNeedLock);
    ASSERT_TRUE(SCPreferencesLock(first.get(), false));
    EXPECT_FALSE(SCPreferencesLock(first.get(), false));
    EXPECT_EQ(SCError(), kSCStatusLocked);

    // Within one process, waiting would wait for itself: both fail at once.
    for (Boolean wait : {false, true}) {
        EXPECT_FALSE(SCPreferencesLock(second.get(), wait));
        EXPECT_EQ(SCError(), kSCStatusPrefsBusy);
    }
    ASSERT_TRUE(SCPreferencesUnlock(first.get()));
    EXPECT_TRUE(SCPreferencesLock(second.get(), false));
    second.reset(); // releasing a reference gives its lock back
    EXPECT_TRUE(SCPreferencesLock(first.get(), false));
}

TEST(PreferencesStale, AReferenceCannotSaveOverAFileThatChangedSinceItRead) {
    TempRoot root;
    root.write(kPrefsFile, kSmallTree);
    // Both references read the same file before either one edits it. The one that commits first
    // changes the file, and from then on the other holds edits based on contents that are gone.
    CFRef<SCPreferencesRef> late = OpenPrefs();
    CFRef<SCPreferencesRef> early = OpenPrefs();
    ASSERT_TRUE(SCPreferencesSetValue(early.get(), CFSTR("Winner"), CFSTR("early")));
    ASSERT_TRUE(SCPreferencesCommitChanges(early.get()));

    ASSERT_TRUE(SCPreferencesSetValue(late.get(), CFSTR("Winner"), CFSTR("late")));
    EXPECT_FALSE(SCPreferencesCommitChanges(late.get()));
    EXPECT_EQ(SCError(), kSCStatusStale);
    // Locking cannot bless the stale edits either.
    EXPECT_FALSE(SCPreferencesLock(late.get(), false));
    EXPECT_EQ(SCError(), kSCStatusStale);
    // The refused commit must not have written anything, so the value of the first writer is still
    // on disk.
    EXPECT_EQ(TextAt(SavedPrefs(root).get(), "Winner"), "early");
}

TEST(PreferencesStale, LockingAReferenceWithoutEditsCatchesUpWithTheFile) {
    TempRoot root;
    root.write(kPrefsFile, kSmallTree);
    CFRef<SCPreferencesRef> reader = OpenPrefs();
    // The file is replaced behind the reader's back. Since the reader has no edits of its own,
    // there is nothing to lose by reading the file again, and locking does that instead of failing
    // as stale.
    root.write(kPrefsFile, PlistXml("<dict><key>Winner</key><string>other</string></dict>"));

    ASSERT_TRUE(SCPreferencesLock(reader.get(), true));
    EXPECT_EQ(Text(SCPreferencesGetValue(reader.get(), CFSTR("Winner"))), "other");
    ASSERT_TRUE(SCPreferencesSetValue(reader.get(), CFSTR("Winner"), CFSTR("reader")));
    // The commit runs while the lock is held and after the tree was read again, so the file
    // matches what the reader knows and the save is accepted.
    EXPECT_TRUE(SCPreferencesCommitChanges(reader.get()));
    EXPECT_EQ(TextAt(SavedPrefs(root).get(), "Winner"), "reader");
}

TEST(PreferencesFile, CommitClearsTemporaryFilesThatAKilledWriterLeft) {
    TempRoot root;
    root.write(kPrefsFile, kSmallTree);
    root.write(std::string(layout::kPreferencesFolder) + "/.preferences.plist.tmp.a1B2c3", "half a file");
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    // The edit is needed to give the commit something to write, because a commit without changes
    // leaves the file alone.
    ASSERT_TRUE(SCPreferencesSetValue(prefs.get(), CFSTR("CurrentSet"), CFSTR("/Sets/1")));
    ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
    // The leftover is gone, and the commit has left no temporary file of its own.
    EXPECT_EQ(FilesIn(root / layout::kPreferencesFolder), (std::vector<std::string>{"preferences.plist", "preferences.plist.lock"}));
}

TEST(TraceHook, SeesEveryStoreCallAndTheRelease) {
    TempRoot root;
    // Declared before the inner block so that it is in place when the reference is created and
    // still there when the block's end releases it. Both calls appear in the expected list.
    StoreCalls calls;
    {
        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        SCPreferencesLock(prefs.get(), true);
        SCPreferencesSetValue(prefs.get(), CFSTR("Key"), CFSTR("value"));
        SCPreferencesCommitChanges(prefs.get());
        SCPreferencesApplyChanges(prefs.get());
        SCPreferencesUnlock(prefs.get());
    }
    EXPECT_EQ(calls.calls(), (std::vector<std::string>{"SCPreferencesCreate", "SCPreferencesLock", "SCPreferencesSetValue",
                                                       "SCPreferencesCommitChanges", "SCPreferencesApplyChanges",
                                                       "SCPreferencesUnlock", "SCPreferencesRelease"}));
}

TEST(TraceHook, FailsTheOperationItNamesWithItsStatus) {
    struct {
        const char *operation;
        // Lambdas without captures convert to this plain function pointer. Returning bool lets
        // calls that give a Boolean and calls that give a dictionary pointer share one table.
        bool (*call)(SCPreferencesRef);
    } cases[] = {
        {"SCPreferencesLock", [](SCPreferencesRef p) { return bool(SCPreferencesLock(p, false)); }},
        {"SCPreferencesCommitChanges", [](SCPreferencesRef p) { return bool(SCPreferencesCommitChanges(p)); }},
        {"SCPreferencesApplyChanges", [](SCPreferencesRef p) { return bool(SCPreferencesApplyChanges(p)); }},
        {"SCPreferencesPathGetValue",
         [](SCPreferencesRef p) { return SCPreferencesPathGetValue(p, CFSTR("/Sets")) != nullptr; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.operation);
        TempRoot root;
        root.write(kPrefsFile, kSmallTree);
        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        ASSERT_TRUE(SCPreferencesSetValue(prefs.get(), CFSTR("CurrentSet"), CFSTR("/Sets/9")));
        // Set up after the edit, so the reference already holds an unsaved change when the named
        // call is made to fail.
        StoreCalls calls;
        calls.failCall(c.operation, 4242);
        EXPECT_FALSE(c.call(prefs.get()));
        EXPECT_EQ(SCError(), 4242);
        // The change to /Sets/9 was pending, so an unchanged file shows that a commit failed by
        // the hook stops before it writes.
        EXPECT_EQ(root.read(kPrefsFile), kSmallTree);
    }
    // Creation is tested apart from the table, whose calls all need an existing reference.
    StoreCalls calls;
    calls.failCall("SCPreferencesCreate", kSCStatusAccessError);
    EXPECT_FALSE(OpenPrefs());
    EXPECT_EQ(SCError(), kSCStatusAccessError);
}

} // namespace
