// New IDs for sets and services: the store's unique children, and on 10.2.x
// numbering one above the largest numeric key.
#include "core_prefs.h"

namespace {

using namespace netprefs::test::core;

// Makes an empty child under the top-level key parentKey exactly as new sets
// and services get theirs, in a bracket of its own that commits it; *newSeID
// (Copy) is its ID.
OSStatus MakeNewChild(CFStringRef parentKey, CFStringRef *newSeID)
{
    // The path is released here on return; the caller gets the ID alone.
    CFRef<CFStringRef> newSePath;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MakeNewSeAndCopyIDAndPath(parentKey, newSeID, newSePath.addressForFill());
    // Runs whether or not the steps before it succeeded. It takes the error by pointer, so it sees
    // an earlier failure and can report one of its own.
    MoreSCClose(&err, true);
    return err;
}

// The system version the tests give to Prefs to select numbering by counting.
constexpr const char *kTenTwo = "10.2.8";

// Traced through the second row: 0, 1, 7 and 12 count, so the new key is 13. In the third row only
// 3 counts, giving 4; the 16-digit key would have made it 6 had it been read as 5.
TEST(NewIDs, OnTenTwoChildrenAreNumberedOneAboveTheLargestNumericKey)
{
    struct {
        const char *desc;
        std::vector<std::string> keys;
        const char *newID;
    } cases[] = {
        {"empty parent", {}, "0"},
        {"0012 counts as 12; 12a and abc are no numbers", {"0", "1", "7", "12a", "abc", "0012"}, "13"},
        {"keys beyond 32 bits or of 16 digits are ignored", {"3", "2147483648", "99999999999", "0000000000000005"}, "4"},
        {"a key that is not all digits is ignored", {"5", "-9", "+8", " 6", "6 "}, "6"},
        {"the largest 32-bit key but one", {"2147483646"}, "2147483647"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Prefs prefs(PlistWithChildren("NetworkServices", c.keys), kTenTwo);
        CFStringRef newID = nullptr;
        ASSERT_EQ(noErr, MakeNewChild(kSCPrefNetworkServices, &newID));
        CFRef<CFStringRef> held(newID);
        EXPECT_EQ(c.newID, Text(newID));
        Committed after = prefs.committed();
        // One key more than before means that no existing child was overwritten.
        EXPECT_EQ(c.keys.size() + 1, after.keys("/NetworkServices").size());
        // The new child exists as a dictionary with nothing in it.
        EXPECT_EQ(0, CFDictionaryGetCount((CFDictionaryRef) after.at(std::string("/NetworkServices/") + c.newID)));
    }
}

// The parent is created along with its first child. The key "4" sits under Sets and has no
// influence on numbering under NetworkServices.
TEST(NewIDs, OnTenTwoAMissingParentGetsChildZero)
{
    Prefs prefs(PlistWithChildren("Sets", {"4"}), kTenTwo);
    CFStringRef newID = nullptr;
    ASSERT_EQ(noErr, MakeNewChild(kSCPrefNetworkServices, &newID));
    CFRef<CFStringRef> held(newID);
    EXPECT_EQ("0", Text(newID));
    EXPECT_EQ((std::vector<std::string>{"0"}), prefs.committed().keys("/NetworkServices"));
}

// One above 2147483647 does not fit a signed 32-bit number. The call has to fail instead of
// wrapping round or filling the gap at 0 or 2, and the bracket must leave the file byte for byte
// the same.
TEST(NewIDs, OnTenTwoNoChildIsMadeAboveTheLargest32BitKey)
{
    Prefs prefs(PlistWithChildren("NetworkServices", {"1", "2147483647"}), kTenTwo);
    std::string before = prefs.bytes();
    CFStringRef newID = nullptr;
    EXPECT_NE(noErr, MakeNewChild(kSCPrefNetworkServices, &newID));
    EXPECT_EQ(nullptr, newID);
    EXPECT_EQ(before, prefs.bytes());
}

// The versions lie on both sides of 10.2, so counting is tied to that release and not to
// everything older than 10.3.
TEST(NewIDs, ElsewhereTheStoreMakesAFreshKeyEachTime)
{
    for (const char *version : {"10.4.11", "10.3.9", "10.1.5"}) {
        SCOPED_TRACE(version);
        Prefs prefs(PlistWithChildren("NetworkServices", {"0", "1"}), version);
        StoreCalls calls;
        CFStringRef first = nullptr;
        CFStringRef second = nullptr;
        ASSERT_EQ(noErr, MakeNewChild(kSCPrefNetworkServices, &first));
        ASSERT_EQ(noErr, MakeNewChild(kSCPrefNetworkServices, &second));
        CFRef<CFStringRef> heldFirst(first);
        CFRef<CFStringRef> heldSecond(second);
        EXPECT_EQ(2, calls.count("SCPreferencesPathCreateUniqueChild"));
        EXPECT_FALSE(CFEqual(first, second));
        // The two given keys and the two new ones, made in separate brackets.
        EXPECT_EQ(4u, prefs.committed().keys("/NetworkServices").size());
        EXPECT_TRUE(prefs.committed().has("/NetworkServices/" + Text(first)));
        EXPECT_TRUE(prefs.committed().has("/NetworkServices/" + Text(second)));
    }
}

// Duplicating a set goes through the same numbering. With a null name the copy keeps the name of
// its source, "one".
TEST(NewIDs, ADuplicatedSetOnTenTwoIsNumberedByCounting)
{
    Prefs prefs("numbered-sets.plist", kTenTwo);
    CFStringRef newSetID = nullptr;
    ASSERT_EQ(noErr, MoreSCDuplicateSet(Str("1").get(), nullptr, &newSetID));
    CFRef<CFStringRef> held(newSetID);
    EXPECT_EQ("13", Text(newSetID));
    EXPECT_EQ("one", prefs.committed().text("/Sets/13/UserDefinedName"));
}

TEST(NewIDs, ADuplicateThatCannotBeNumberedLeavesTheFileAsItWas)
{
    Prefs prefs("numbered-sets.plist", kTenTwo);
    const void *keys[] = {CFSTR("UserDefinedName")};
    const void *values[] = {CFSTR("full")};
    CFRef<CFDictionaryRef> setDict(CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                      &kCFTypeDictionaryValueCallBacks));
    CFDictionaryRef sets = nullptr;
    ASSERT_EQ(noErr, MoreSCCopySetsDict(&sets));
    // The copy retains the sets it holds, so the original can be released straight after.
    CFRef<CFMutableDictionaryRef> fuller(CFDictionaryCreateMutableCopy(nullptr, 0, sets));
    CFRelease(sets);
    CFDictionarySetValue(fuller.get(), CFSTR("2147483647"), setDict.get());
    ASSERT_EQ(noErr, MoreSCSetSetsDict(fuller.get()));
    // Read after the extra set has been stored; an earlier reading would differ because of the
    // test's own change.
    std::string before = prefs.bytes();

    CFStringRef newSetID = nullptr;
    EXPECT_NE(noErr, MoreSCDuplicateSet(Str("1").get(), Str("Copy").get(), &newSetID));
    EXPECT_EQ(nullptr, newSetID);
    EXPECT_EQ(before, prefs.bytes());
}

} // namespace
