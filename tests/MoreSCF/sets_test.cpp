// Sets as a whole: listing, the current set, names.
#include "core_prefs.h"

namespace {

using namespace netprefs::test::core;

TEST(Sets, ListsTheIDsInFileOrderWithTheCurrentSetsIndex)
{
    Prefs prefs("locations.plist");
    CFArrayRef setIDs = nullptr;
    // No valid index is negative, so a -7 that survives the call shows that nothing was written.
    CFIndex currentIndex = -7;
    ASSERT_EQ(noErr, MoreSCCopySetIDs(&setIDs, &currentIndex));
    // The Copy call hands its reference to the caller; the holder releases it at the end of the
    // test.
    CFRef<CFArrayRef> held(setIDs);
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4"}), Texts(setIDs));
    // The index counts from zero, so 1 means the second ID listed, set 2.
    EXPECT_EQ(1, currentIndex);
}

TEST(Sets, CurrentSetIndexIsLeftAloneOrTheListFailsWhenTheCurrentSetIsNotListed)
{
    struct {
        const char *desc;
        const char *fixture;
        // Only the first case needs this: its fixture has a listed current set, which is replaced
        // by an ID that no set has.
        const char *currentSet; // made current first, unless null
        OSStatus status;
    } cases[] = {
        {"current set names no listed set", "locations.plist", "gone", noErr},
        {"no current set recorded", "no-current-set.plist", nullptr, kSCStatusNoKey},
        {"current set path of two components", "current-set-short-path.plist", nullptr, kCFQUnusableDataErr},
        {"current set not a string", "current-set-number.plist", nullptr, kCFQUnusableDataErr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Prefs prefs(c.fixture);
        if (c.currentSet) {
            ASSERT_EQ(noErr, MoreSCSetCurrentSet(Str(c.currentSet).get()));
        }
        CFArrayRef setIDs = nullptr;
        CFIndex currentIndex = -7;
        EXPECT_EQ(c.status, MoreSCCopySetIDs(&setIDs, &currentIndex));
        CFRef<CFArrayRef> held(setIDs);
        // An array comes back exactly when the call succeeds, so a failing call leaves the caller
        // nothing to release.
        EXPECT_EQ(c.status == noErr, setIDs != nullptr);
        // Holds for the successful case as well: noErr alone does not mean the index was set. A
        // caller has to preset it to a value it can recognise afterwards.
        EXPECT_EQ(-7, currentIndex);
    }
}

TEST(Sets, MakingASetCurrentRecordsItsPathEvenWithoutSuchASet)
{
    Prefs prefs("locations.plist");
    // Set 3 is in the fixture and nowhere is not; both have to be recorded alike, as no lookup
    // guards the call.
    for (const char *id : {"3", "nowhere"}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(noErr, MoreSCSetCurrentSet(Str(id).get()));
        // Read from the committed file, so the call has saved its change by itself, with no
        // enclosing open and close.
        EXPECT_EQ(std::string("/Sets/") + id, prefs.committed().text("/CurrentSet"));
        CFStringRef current = nullptr;
        ASSERT_EQ(noErr, MoreSCCopyCurrentSet(&current));
        CFRef<CFStringRef> held(current);
        // The ID is taken back out of the path: /Sets/nowhere gives nowhere, again without such a
        // set.
        EXPECT_EQ(id, Text(current));
    }
}

TEST(Sets, RenamingASetChangesOnlyItsName)
{
    Prefs prefs("locations.plist");
    // Taken before the rename, to be compared with the state after it.
    Committed before = prefs.committed();
    ASSERT_EQ(noErr, MoreSCRenameSet(Str("1").get(), Str("Cottage").get()));

    Committed after = prefs.committed();
    EXPECT_EQ("Cottage", after.text("/Sets/1/UserDefinedName"));
    // The rename must leave the rest of the set alone, so its whole Network subtree is compared,
    // and then the name of a neighbouring set.
    EXPECT_TRUE(CFEqual(before.at("/Sets/1/Network"), after.at("/Sets/1/Network")));
    EXPECT_EQ("Work", after.text("/Sets/2/UserDefinedName"));
    CFStringRef name = nullptr;
    ASSERT_EQ(noErr, MoreSCCopyUserVisibleNameOfSet(Str("1").get(), &name));
    CFRef<CFStringRef> held(name);
    EXPECT_EQ("Cottage", Text(name));
}

TEST(Sets, RenamingASetThatDoesNotExistWritesNothing)
{
    Prefs prefs("locations.plist");
    // The raw bytes are kept, not the parsed content, so even a rewrite that only changed the
    // formatting would show.
    std::string before = prefs.bytes();
    EXPECT_EQ(kSCStatusNoKey, MoreSCRenameSet(Str("9").get(), Str("Ghost").get()));
    EXPECT_EQ(before, prefs.bytes());
}

TEST(Sets, ARenameIsSeenInsideTheEnclosingBracketAndCommittedOnceAtItsClose)
{
    Prefs prefs("locations.plist");
    std::string before = prefs.bytes();
    StoreCalls calls;
    // From here to MoreSCClose the rename works inside this outer bracket and must leave the
    // commit to it.
    OSStatus err = MoreSCOpen(false, false);
    ASSERT_EQ(noErr, err);
    EXPECT_EQ(noErr, MoreSCRenameSet(Str("2").get(), Str("Office").get()));
    CFStringRef name = nullptr;
    // Inside the bracket a read gives the pending name, Office, while the bytes on disk are still
    // the old ones.
    EXPECT_EQ(noErr, MoreSCCopyUserVisibleNameOfSet(Str("2").get(), &name));
    CFRef<CFStringRef> held(name);
    EXPECT_EQ("Office", Text(name));
    EXPECT_EQ(before, prefs.bytes());
    // The close commits and reports through err, which goes in as noErr from the open and is
    // checked again afterwards.
    MoreSCClose(&err, false);

    EXPECT_EQ(noErr, err);
    // One commit in all: had the nested rename saved on its own as well, this would be 2.
    EXPECT_EQ(1, calls.commits());
    EXPECT_EQ("Office", prefs.committed().text("/Sets/2/UserDefinedName"));
}

TEST(Sets, ASetWithoutANameHasNoNameToCopy)
{
    Prefs prefs("locations.plist");
    CFRef<CFStringRef> setID = Str("unnamed");
    // The set exists and has content, just no UserDefinedName, so the failure below concerns the
    // name and not a missing set.
    CFRef<CFDictionaryRef> setDict = StrDict({{"Comment", "no name here"}});
    const void *keys[] = {setID.get()};
    const void *values[] = {setDict.get()};
    CFRef<CFDictionaryRef> sets(CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                   &kCFTypeDictionaryValueCallBacks));
    // Replaces all the sets of the fixture, leaving unnamed as the only one.
    ASSERT_EQ(noErr, MoreSCSetSetsDict(sets.get()));
    CFStringRef name = nullptr;
    // A missing name gives a different status from a missing set, for which the rename above
    // returns kSCStatusNoKey.
    EXPECT_EQ(coreFoundationUnknownErr, MoreSCCopyUserVisibleNameOfSet(Str("unnamed").get(), &name));
    EXPECT_EQ(nullptr, name);
}

TEST(Sets, TheWholeSetsDictionaryIsReadAndReplacedAsOne)
{
    Prefs prefs("locations.plist");
    CFDictionaryRef sets = nullptr;
    ASSERT_EQ(noErr, MoreSCCopySetsDict(&sets));
    CFRef<CFDictionaryRef> held(sets);
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4"}), SortedKeys(sets));

    // The removal is done on a copy, so the dictionary first read keeps all four sets and can
    // serve for the comparison at the end.
    CFRef<CFMutableDictionaryRef> fewer(CFDictionaryCreateMutableCopy(nullptr, 0, sets));
    CFDictionaryRemoveValue(fewer.get(), Str("3").get());
    ASSERT_EQ(noErr, MoreSCSetSetsDict(fewer.get()));
    Committed after = prefs.committed();
    // Set 3 is gone from the file, so the new dictionary replaces the old one and is not merged
    // into it.
    EXPECT_EQ((std::vector<std::string>{"1", "2", "4"}), after.keys("/Sets"));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(sets, Str("1").get()), after.at("/Sets/1")));
}

} // namespace
