// Walking, merging and converting whole property lists.
#include <MoreSCF/MoreCFQ.h>
#include <CoreFoundation/CFRefPrivate.h>

#include <gtest/gtest.h>

#include "CFText.h"
#include "PlistText.h"

#include <algorithm>
#include <string>
#include <vector>

using netprefs::CFRef;
using netprefs::test::Plist;

namespace {

// This cast and the one in AsArray check no type, so the caller must know what the list's root is.
// Neither adds a reference; the pointer is good only as long as plist holds the object.
CFDictionaryRef AsDict(const CFRef<CFPropertyListRef> &plist) { return static_cast<CFDictionaryRef>(plist.get()); }
CFArrayRef AsArray(const CFRef<CFPropertyListRef> &plist) { return static_cast<CFArrayRef>(plist.get()); }

SInt32 LongValue(const void *number)
{
    // Should the conversion fail, -1 remains, which equals none of the indexes 0 to 2 that the
    // caller compares with.
    SInt32 value = -1;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberLongType, &value));
    return value;
}

// Callback for the deep walk; context is the caller's vector. The nodes are stored without being
// retained, so the property list has to outlive the vector's use.
void RecordNode(CFTypeRef node, void *context)
{
    static_cast<std::vector<CFTypeRef> *>(context)->push_back(node);
}

// Holds its own references to both sides, so an entry stays usable after the callback returns.
// That matters for arrays, where the key is an index number and not an object stored in the list.
struct Entry {
    CFRef<CFTypeRef> key;
    CFRef<CFTypeRef> value;
};

void RecordEntry(const void *key, const void *value, void *context)
{
    static_cast<std::vector<Entry> *>(context)->push_back(
        {CFRef<CFTypeRef>::retain(key), CFRef<CFTypeRef>::retain(value)});
}

// Does nothing, so in the death test the process can only stop because of the walk itself.
void IgnoreEntry(const void *, const void *, void *) {}

} // namespace

// Counts values, not dictionary keys. The fourth case gives 4: the array, its dictionary and two
// strings. The last gives 6: the outer dictionary, the array, the inner dictionary, true, 3 and
// "s".
TEST(DeepWalk, VisitsEveryNestedValueOnceWithTheRootFirst)
{
    struct {
        const char *desc;
        const char *body;
        size_t visits;
    } cases[] = {
        {"a string", "<string>x</string>", 1},
        {"an empty array", "<array/>", 1},
        {"an empty dictionary", "<dict/>", 1},
        {"an array holding a dictionary of two entries", "<array><dict><key>a</key><string>1</string>"
                                                         "<key>b</key><string>2</string></dict></array>",
         4},
        {"three levels of containers", "<dict><key>a</key><array><dict><key>x</key><true/></dict>"
                                       "<integer>3</integer></array><key>b</key><string>s</string></dict>",
         6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFRef<CFPropertyListRef> plist = Plist(c.body);
        std::vector<CFTypeRef> visited;
        CFQPropertyListDeepApplyFunction(plist.get(), RecordNode, &visited);
        ASSERT_EQ(visited.size(), c.visits);
        // Compares addresses, so the first node must be the root object itself and not an equal
        // copy.
        EXPECT_EQ(visited.front(), plist.get());
    }
}

TEST(DeepWalk, VisitsAContainerBeforeItsMembers)
{
    CFRef<CFPropertyListRef> plist = Plist("<array><dict><key>a</key><string>1</string>"
                                           "<key>b</key><string>2</string></dict></array>");
    // A borrowed pointer that plist keeps alive; it identifies the inner dictionary by address in
    // the visited list.
    CFTypeRef inner = CFArrayGetValueAtIndex(AsArray(plist), 0);
    std::vector<CFTypeRef> visited;
    CFQPropertyListDeepApplyFunction(plist.get(), RecordNode, &visited);
    ASSERT_EQ(visited.size(), 4u);
    EXPECT_EQ(visited[1], inner);
    // Only the position of the containers is fixed here. The two strings come from one dictionary
    // and may arrive in either order, so they are sorted before comparing.
    std::vector<std::string> leaves = {Text(visited[2]), Text(visited[3])};
    std::sort(leaves.begin(), leaves.end());
    EXPECT_EQ(leaves, (std::vector<std::string>{"1", "2"}));
}

// The keys are written as b, a, B and must come out as B, a, b, since upper-case B (0x42) is below
// a (0x61) and b (0x62). Neither document order nor an order that ignores case would pass.
TEST(ShallowWalk, ListsDictionaryEntriesInCodePointOrderOfTheirKeys)
{
    CFRef<CFPropertyListRef> plist = Plist("<dict><key>b</key><string>vb</string><key>a</key><string>va</string>"
                                           "<key>B</key><string>vB</string></dict>");
    std::vector<Entry> entries;
    CFQPropertyListShallowApplyFunction(plist.get(), RecordEntry, &entries);
    std::vector<std::string> seen;
    for (const Entry &entry : entries) seen.push_back(Text(entry.key.get()) + "=" + Text(entry.value.get()));
    EXPECT_EQ(seen, (std::vector<std::string>{"B=vB", "a=va", "b=vb"}));
}

// An array has no keys, so the callback gets the index as a number in their place. The inner array
// counts as one entry at index 1; its string "deep" must not appear, which is why 3 entries are
// expected and not 4.
TEST(ShallowWalk, PassesArrayIndexesAsLongNumbersAndDoesNotDescend)
{
    CFRef<CFPropertyListRef> plist = Plist("<array><string>zero</string><array><string>deep</string></array>"
                                           "<string>two</string></array>");
    std::vector<Entry> entries;
    CFQPropertyListShallowApplyFunction(plist.get(), RecordEntry, &entries);
    ASSERT_EQ(entries.size(), 3u);
    for (SInt32 index = 0; index < 3; index++) {
        SCOPED_TRACE(index);
        EXPECT_EQ(CFNumberGetType(static_cast<CFNumberRef>(entries[index].key.get())), kCFNumberLongType);
        EXPECT_EQ(LongValue(entries[index].key.get()), index);
        // Address comparison: the walk hands over the stored element itself, for index 1 the whole
        // inner array.
        EXPECT_EQ(entries[index].value.get(), CFArrayGetValueAtIndex(AsArray(plist), index));
    }
}

TEST(ShallowWalk, CallsNothingForAnEmptyContainer)
{
    for (const char *body : {"<dict/>", "<array/>"}) {
        SCOPED_TRACE(body);
        std::vector<Entry> entries;
        // The parsed list is a temporary that lives until the call has returned, which is enough
        // because nothing is recorded from it.
        CFQPropertyListShallowApplyFunction(Plist(body).get(), RecordEntry, &entries);
        EXPECT_TRUE(entries.empty());
    }
}

// A leaf has no entries to list, so handing one to the shallow walk breaks its precondition and
// ends the process with an assertion. Callers that may hold a leaf need to ask
// CFQPropertyListIsLeaf first.
TEST(ShallowWalkDeathTest, StopsOnALeaf)
{
    CFRef<CFPropertyListRef> plist = Plist("<string>leaf</string>");
    EXPECT_DEATH(CFQPropertyListShallowApplyFunction(plist.get(), IgnoreEntry, nullptr), "failed assertion `false'");
}

// Only the type decides: an empty dictionary or array is still a container although it has no
// members.
TEST(IsLeaf, TellsLeavesFromContainers)
{
    struct {
        const char *desc;
        const char *body;
        bool leaf;
    } cases[] = {
        {"string", "<string>s</string>", true},
        {"integer", "<integer>1</integer>", true},
        {"real", "<real>1.5</real>", true},
        {"boolean", "<false/>", true},
        {"data", "<data>AAE=</data>", true},
        {"date", "<date>2007-01-02T03:04:05Z</date>", true},
        {"empty dictionary", "<dict/>", false},
        {"empty array", "<array/>", false},
        {"full dictionary", "<dict><key>k</key><string>v</string></dict>", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        // Comparing with 0 turns the CF-style truth value into a bool before it is matched with
        // the expected one.
        EXPECT_EQ(CFQPropertyListIsLeaf(Plist(c.body).get()) != 0, c.leaf);
    }
}

// Key b holds {y: 2} in the target and {x: 1} in the source. The merge must leave {x: 1} and not
// {x: 1, y: 2}, because values are replaced whole and never combined. Key a is added, and c, which
// the source lacks, stays.
TEST(Merge, ReplacesWholeValuesOneLevelDeepAndKeepsOtherKeys)
{
    // The merge writes into this dictionary, so it has to be parsed with mutable containers; the
    // source can keep the default.
    CFRef<CFPropertyListRef> dst = Plist("<dict><key>b</key><dict><key>y</key><integer>2</integer></dict>"
                                         "<key>c</key><integer>3</integer></dict>",
                                         kCFPropertyListMutableContainers);
    CFRef<CFPropertyListRef> src = Plist("<dict><key>a</key><integer>1</integer>"
                                         "<key>b</key><dict><key>x</key><integer>1</integer></dict></dict>");
    CFRef<CFPropertyListRef> expected = Plist("<dict><key>a</key><integer>1</integer>"
                                              "<key>b</key><dict><key>x</key><integer>1</integer></dict>"
                                              "<key>c</key><integer>3</integer></dict>");
    EXPECT_EQ(CFQDictionaryMerge((CFMutableDictionaryRef) dst.get(), AsDict(src)), noErr);
    EXPECT_TRUE(CFEqual(dst.get(), expected.get())) << Description(dst.get());
}

TEST(Merge, OfADictionaryIntoItselfChangesNothing)
{
    CFRef<CFPropertyListRef> dict = Plist("<dict><key>a</key><integer>1</integer></dict>",
                                          kCFPropertyListMutableContainers);
    // A second parse and not another reference to dict, since a change made in place would show
    // through a shared object and the comparison would prove nothing.
    CFRef<CFPropertyListRef> before = Plist("<dict><key>a</key><integer>1</integer></dict>");
    EXPECT_EQ(CFQDictionaryMerge((CFMutableDictionaryRef) dict.get(), AsDict(dict)), noErr);
    EXPECT_TRUE(CFEqual(dict.get(), before.get()));
}

// The two arrays come from separate calls, and no particular order is demanded of either. What
// must hold is that values[i] is the value stored under keys[i], so the pair can be put back
// together by index.
TEST(DictionaryToArrays, ListsKeysAndValuesInTheSameOrder)
{
    struct {
        const char *desc;
        const char *body;
    } cases[] = {
        {"an empty dictionary", "<dict/>"},
        {"one entry", "<dict><key>k</key><string>v</string></dict>"},
        {"entries of several kinds", "<dict><key>z</key><integer>1</integer><key>a</key><array/>"
                                     "<key>m</key><dict><key>x</key><true/></dict></dict>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFRef<CFPropertyListRef> dict = Plist(c.body);
        CFArrayRef keys = nullptr;
        CFArrayRef values = nullptr;
        ASSERT_EQ(CFQArrayCreateWithDictionaryKeys(AsDict(dict), &keys), noErr);
        // Each result gets its owner before the next ASSERT, which may leave the test early and
        // would otherwise leak it.
        CFRef<CFArrayRef> keysHolder(keys);
        ASSERT_EQ(CFQArrayCreateWithDictionaryValues(AsDict(dict), &values), noErr);
        CFRef<CFArrayRef> valuesHolder(values);
        ASSERT_EQ(CFArrayGetCount(keys), CFDictionaryGetCount(AsDict(dict)));
        ASSERT_EQ(CFArrayGetCount(values), CFArrayGetCount(keys));
        for (CFIndex index = 0; index < CFArrayGetCount(keys); index++) {
            // Looks the key up again and compares addresses, so the array must hold the
            // dictionary's own value and not an equal one.
            EXPECT_EQ(CFArrayGetValueAtIndex(values, index),
                      CFDictionaryGetValue(AsDict(dict), CFArrayGetValueAtIndex(keys, index)));
        }
    }
}

TEST(ArraysToDictionary, PairsKeysWithValuesByIndex)
{
    CFRef<CFPropertyListRef> keys = Plist("<array><string>a</string><string>b</string><string>c</string></array>");
    CFRef<CFPropertyListRef> values = Plist("<array><integer>1</integer><string>two</string><array/></array>");
    CFRef<CFPropertyListRef> expected = Plist("<dict><key>a</key><integer>1</integer><key>b</key><string>two</string>"
                                              "<key>c</key><array/></dict>");
    CFDictionaryRef dict = nullptr;
    ASSERT_EQ(CFQDictionaryCreateWithArrayOfKeysAndValues(AsArray(keys), AsArray(values), &dict), noErr);
    CFRef<CFDictionaryRef> holder(dict);
    // Equality covers the count as well as the pairs, so a missing or additional entry fails too;
    // the values are of different kinds to show that they are not limited to one type.
    EXPECT_TRUE(CFEqual(dict, expected.get())) << Description(dict);
}

// The same array serves as keys and values. Two counts of 0 satisfy the equal-length rule, and the
// result is a real dictionary with no entries, not null.
TEST(ArraysToDictionary, OfEmptyArraysIsAnEmptyDictionary)
{
    CFRef<CFPropertyListRef> empty = Plist("<array/>");
    CFDictionaryRef dict = nullptr;
    ASSERT_EQ(CFQDictionaryCreateWithArrayOfKeysAndValues(AsArray(empty), AsArray(empty), &dict), noErr);
    CFRef<CFDictionaryRef> holder(dict);
    EXPECT_EQ(CFDictionaryGetCount(dict), 0);
}

// Two keys against one value leaves b without a partner. This is treated as a caller's mistake
// that stops the process, not as a status to handle, so lengths must be checked before the call.
TEST(ArraysToDictionaryDeathTest, RefusesArraysOfDifferentLengths)
{
    CFRef<CFPropertyListRef> keys = Plist("<array><string>a</string><string>b</string></array>");
    CFRef<CFPropertyListRef> values = Plist("<array><integer>1</integer></array>");
    CFDictionaryRef dict = nullptr;
    // The statement runs in a child process, so the abort does not end the test program. The
    // pattern is a regular expression, hence the escaped parentheses around each argument.
    EXPECT_DEATH(CFQDictionaryCreateWithArrayOfKeysAndValues(AsArray(keys), AsArray(values), &dict),
                 "failed assertion `CFArrayGetCount\\(keys\\) == CFArrayGetCount\\(values\\)'");
}

// Keys a, b, a with values 1, 2, 3 must give a = 3 and b = 2: the later pair replaces the earlier
// one. The result then has fewer entries than the arrays have elements, and a repeated key is not
// an error.
TEST(ArraysToDictionary, KeepsTheLastValueOfARepeatedKey)
{
    CFRef<CFPropertyListRef> keys = Plist("<array><string>a</string><string>b</string><string>a</string></array>");
    CFRef<CFPropertyListRef> values = Plist("<array><integer>1</integer><integer>2</integer><integer>3</integer></array>");
    CFRef<CFPropertyListRef> expected = Plist("<dict><key>a</key><integer>3</integer><key>b</key><integer>2</integer></dict>");
    CFDictionaryRef dict = nullptr;
    ASSERT_EQ(CFQDictionaryCreateWithArrayOfKeysAndValues(AsArray(keys), AsArray(values), &dict), noErr);
    CFRef<CFDictionaryRef> holder(dict);
    EXPECT_TRUE(CFEqual(dict, expected.get())) << Description(dict);
}
