// Reading and writing values inside nested dictionaries by key path.
#include <MoreSCF/MoreCFQ.h>
#include <CoreFoundation/CFRefPrivate.h>

#include <gtest/gtest.h>

#include "CFText.h"
#include "PlistText.h"

#include <string>
#include <vector>

using netprefs::CFRef;
using netprefs::test::Plist;

namespace {

// A mutable outer dictionary whose nested dictionaries are all immutable.
CFRef<CFMutableDictionaryRef> MutableOuter(const std::string &body)
{
    // The copy is shallow: only the outer dictionary becomes mutable, and the nested ones are the
    // parsed objects themselves. The temporary from Plist lives until the end of this statement,
    // and the copy retains its values, so nothing dangles afterwards. A capacity of 0 sets no
    // limit.
    return CFRef<CFMutableDictionaryRef>(
        CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(Plist(body).get())));
}

// The tree the tables below work on.
const char *const kTree = "<dict>"
                          "<key>top</key><string>t</string>"
                          "<key>a</key><dict>"
                          "  <key>leaf</key><string>l</string>"
                          "  <key>b</key><dict><key>c</key><integer>3</integer></dict>"
                          "</dict>"
                          "</dict>";

// Holds one key path in the two forms the functions accept: a C block with a count, and a CFArray.
// The tables run both forms on the same path, so that they cannot drift apart.
struct Path {
    std::vector<const void *> keys;
    explicit Path(std::initializer_list<const char *> names)
    {
        // Only the pointers are stored and nothing is retained, so the strings from ConstStr have
        // to outlive the Path.
        for (const char *name : names) keys.push_back(ConstStr(name));
    }
    // The pointer leads into the vector, so it is valid only while this Path exists and its keys
    // do not change.
    const void **block() { return keys.data(); }
    CFIndex count() const { return (CFIndex) keys.size(); }
    CFRef<CFArrayRef> array() const
    {
        // CFArrayCreate takes a non-const pointer but only reads the keys, hence the cast. The
        // callbacks retain each key, so the array does not depend on the vector once it is made.
        return CFRef<CFArrayRef>(CFArrayCreate(nullptr, const_cast<const void **>(keys.data()), count(),
                                               &kCFTypeArrayCallBacks));
    }
};

} // namespace

// The two failures are kept apart: a key that is not there gives kCFQNoSuchKeyErr, while a value
// that has to be entered but is no dictionary gives kCFQUnusableDataErr. For "a", "leaf", "c" the
// lookup finds the string "l" at "leaf" and cannot look for "c" in it.
TEST(GetValueAtPath, FindsTheValueOrSaysWhichKeyFailed)
{
    struct {
        const char *desc;
        Path path;
        OSStatus status;
        const char *expected; // XML body of the value found
    } cases[] = {
        {"one key", Path{"top"}, noErr, "<string>t</string>"},
        {"two keys", Path{"a", "leaf"}, noErr, "<string>l</string>"},
        {"three keys", Path{"a", "b", "c"}, noErr, "<integer>3</integer>"},
        {"a dictionary as the value", Path{"a", "b"}, noErr, "<dict><key>c</key><integer>3</integer></dict>"},
        {"last key absent", Path{"a", "missing"}, kCFQNoSuchKeyErr, nullptr},
        {"first key absent", Path{"missing", "c"}, kCFQNoSuchKeyErr, nullptr},
        {"a string in the middle", Path{"a", "leaf", "c"}, kCFQUnusableDataErr, nullptr},
        {"a string at the top", Path{"top", "c"}, kCFQUnusableDataErr, nullptr},
    };
    CFRef<CFPropertyListRef> tree = Plist(kTree);
    CFDictionaryRef dict = static_cast<CFDictionaryRef>(tree.get());
    // The address of the table cannot be that of a value in the tree. A result that still equals
    // it after a failed call proves that the output was not written, which a null start value
    // could not tell from a null being stored.
    const void *const untouched = &cases;
    for (auto &c : cases) {
        SCOPED_TRACE(c.desc);
        const void *result = untouched;
        // A wrong status ends the whole test here, because the comparison further down would
        // otherwise hand CFEqual a pointer that is no CF object.
        ASSERT_EQ(CFQDictionaryGetValueAtPath(dict, c.path.block(), c.path.count(), &result), c.status);
        const void *fromArray = untouched;
        EXPECT_EQ(CFQDictionaryGetValueAtPathArray(dict, c.path.array().get(), &fromArray), c.status);
        // Both lookups run on the same tree, so even the pointers must match, not just the
        // contents.
        EXPECT_EQ(fromArray, result);
        if (c.expected) EXPECT_TRUE(CFEqual(result, Plist(c.expected).get()));
        else EXPECT_EQ(result, untouched);
    }
}

// The last key may be absent and is then added, as "d" is in "a", "b", "d". The keys before it
// must already lead to dictionaries: "a", "missing", "c" fails, and no dictionary is made for
// "missing".
TEST(SetValueAtPath, StoresTheValueOrChangesNothing)
{
    struct {
        const char *desc;
        Path path;
        OSStatus status;
        const char *after; // XML of the whole tree afterwards; null: unchanged
    } cases[] = {
        {"one new key", Path{"new"}, noErr,
         "<dict><key>top</key><string>t</string><key>new</key><string>V</string><key>a</key><dict>"
         "<key>leaf</key><string>l</string><key>b</key><dict><key>c</key><integer>3</integer></dict></dict></dict>"},
        {"replacing at one key", Path{"top"}, noErr,
         "<dict><key>top</key><string>V</string><key>a</key><dict>"
         "<key>leaf</key><string>l</string><key>b</key><dict><key>c</key><integer>3</integer></dict></dict></dict>"},
        {"three keys deep", Path{"a", "b", "c"}, noErr,
         "<dict><key>top</key><string>t</string><key>a</key><dict>"
         "<key>leaf</key><string>l</string><key>b</key><dict><key>c</key><string>V</string></dict></dict></dict>"},
        {"a new key in a nested dictionary", Path{"a", "b", "d"}, noErr,
         "<dict><key>top</key><string>t</string><key>a</key><dict><key>leaf</key><string>l</string>"
         "<key>b</key><dict><key>c</key><integer>3</integer><key>d</key><string>V</string></dict></dict></dict>"},
        {"an absent intermediate dictionary", Path{"a", "missing", "c"}, kCFQNoSuchKeyErr, nullptr},
        {"a string as intermediate", Path{"a", "leaf", "c"}, kCFQUnusableDataErr, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.desc);
        // Setting changes the tree, so each form works on its own fresh copy. With a shared one,
        // the second call would start from the first call's result and could hide a failure to
        // store.
        CFRef<CFMutableDictionaryRef> byBlock = MutableOuter(kTree);
        CFRef<CFMutableDictionaryRef> byArray = MutableOuter(kTree);
        EXPECT_EQ(CFQDictionarySetValueAtPath(byBlock.get(), c.path.block(), c.path.count(), CFSTR("V")), c.status);
        EXPECT_EQ(CFQDictionarySetValueAtPathArray(byArray.get(), c.path.array().get(), CFSTR("V")), c.status);
        // Rows that fail have no text of their own and are compared with the starting tree, so an
        // error must leave the contents as they were.
        CFRef<CFPropertyListRef> expected = Plist(c.after ? c.after : kTree);
        EXPECT_TRUE(CFEqual(byBlock.get(), expected.get()));
        EXPECT_TRUE(CFEqual(byArray.get(), expected.get()));
    }
}

// Removing differs from setting at the last key: an absent one is an error here and not a new
// entry. Parents are not tidied away, so taking "c" out of "b" leaves "b" in place as an empty
// dictionary.
TEST(RemoveValueAtPath, RemovesTheValueOrChangesNothing)
{
    struct {
        const char *desc;
        Path path;
        OSStatus status;
        const char *after;
    } cases[] = {
        {"one key", Path{"top"}, noErr,
         "<dict><key>a</key><dict><key>leaf</key><string>l</string>"
         "<key>b</key><dict><key>c</key><integer>3</integer></dict></dict></dict>"},
        {"three keys deep", Path{"a", "b", "c"}, noErr,
         "<dict><key>top</key><string>t</string><key>a</key><dict>"
         "<key>leaf</key><string>l</string><key>b</key><dict/></dict></dict>"},
        {"a key absent from an existing parent", Path{"a", "missing"}, kCFQNoSuchKeyErr, nullptr},
        {"a key absent from the outer dictionary", Path{"missing"}, kCFQNoSuchKeyErr, nullptr},
        {"an absent intermediate dictionary", Path{"missing", "c"}, kCFQNoSuchKeyErr, nullptr},
        {"a string as intermediate", Path{"top", "c"}, kCFQUnusableDataErr, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFRef<CFMutableDictionaryRef> byBlock = MutableOuter(kTree);
        CFRef<CFMutableDictionaryRef> byArray = MutableOuter(kTree);
        EXPECT_EQ(CFQDictionaryRemoveValueAtPath(byBlock.get(), c.path.block(), c.path.count()), c.status);
        EXPECT_EQ(CFQDictionaryRemoveValueAtPathArray(byArray.get(), c.path.array().get()), c.status);
        CFRef<CFPropertyListRef> expected = Plist(c.after ? c.after : kTree);
        EXPECT_TRUE(CFEqual(byBlock.get(), expected.get()));
        EXPECT_TRUE(CFEqual(byArray.get(), expected.get()));
    }
}

TEST(SetValueAtPath, WithOneKeyCopiesNothing)
{
    CFRef<CFMutableDictionaryRef> dict = MutableOuter(kTree);
    // A borrowed pointer, kept to compare identity. With one key the outer dictionary is itself
    // the parent, so "a" must remain the very same object; a needless copy would be equal in
    // content but have another address.
    const void *nestedBefore = CFDictionaryGetValue(dict.get(), CFSTR("a"));
    Path path{"top"};
    ASSERT_EQ(CFQDictionarySetValueAtPath(dict.get(), path.block(), path.count(), CFSTR("V")), noErr);
    EXPECT_EQ(CFDictionaryGetValue(dict.get(), CFSTR("a")), nestedBefore);
    EXPECT_EQ(CFDictionaryGetValue(dict.get(), CFSTR("top")), CFSTR("V"));
}

// The nested dictionaries start out immutable and may have other owners, so a write deep inside
// cannot be done in place. Each dictionary on the path is replaced by a mutable copy that is
// stored in its parent's copy, while the outer dictionary is edited directly.
TEST(SetValueAtPath, CopiesEachLevelOnThePathAndLeavesSharedDictionariesAlone)
{
    const char *before = "<dict><key>a</key><dict><key>side</key><dict><key>s</key><true/></dict>"
                         "<key>b</key><dict><key>c</key><dict><key>d</key><string>old</string></dict></dict>"
                         "</dict></dict>";
    CFRef<CFMutableDictionaryRef> dict = MutableOuter(before);
    // Second owners of the old inner dictionaries, as another part of a program would hold them.
    auto oldA = CFRef<CFDictionaryRef>::retain(static_cast<CFDictionaryRef>(CFDictionaryGetValue(dict.get(), CFSTR("a"))));
    // Besides standing for another owner, this reference keeps the old dictionary alive after it
    // is replaced. Its address can therefore not be reused by the new copy, and the pointer
    // comparisons below stay meaningful.
    auto oldB = CFRef<CFDictionaryRef>::retain(static_cast<CFDictionaryRef>(CFDictionaryGetValue(oldA.get(), CFSTR("b"))));
    auto oldC = CFRef<CFDictionaryRef>::retain(static_cast<CFDictionaryRef>(CFDictionaryGetValue(oldB.get(), CFSTR("c"))));
    // This one is not retained: oldA holds it for as long as the test needs it.
    const void *sideBefore = CFDictionaryGetValue(oldA.get(), CFSTR("side"));
    // An independent copy of the expected content, parsed from text. Comparing oldA with itself or
    // with the new tree could not reveal a change made in place.
    CFRef<CFPropertyListRef> oldAContent = Plist("<dict><key>side</key><dict><key>s</key><true/></dict>"
                                                 "<key>b</key><dict><key>c</key><dict><key>d</key><string>old</string>"
                                                 "</dict></dict></dict>");

    Path path{"a", "b", "c", "d"};
    // With four keys, "a", "b" and "c" are the levels to copy, and "d" is the key written into the
    // copy of "c".
    ASSERT_EQ(CFQDictionarySetValueAtPath(dict.get(), path.block(), path.count(), CFSTR("new")), noErr);

    const void *newA = CFDictionaryGetValue(dict.get(), CFSTR("a"));
    const void *newB = CFDictionaryGetValue(static_cast<CFDictionaryRef>(newA), CFSTR("b"));
    const void *newC = CFDictionaryGetValue(static_cast<CFDictionaryRef>(newB), CFSTR("c"));
    // All three levels are checked, since a copy that stopped at "a" would still write into the
    // shared "b" or "c".
    EXPECT_NE(newA, oldA.get());
    EXPECT_NE(newB, oldB.get());
    EXPECT_NE(newC, oldC.get());
    EXPECT_EQ(CFDictionaryGetValue(static_cast<CFDictionaryRef>(newC), CFSTR("d")), CFSTR("new"));
    // One level is copied at a time: members off the path stay shared.
    EXPECT_EQ(CFDictionaryGetValue(static_cast<CFDictionaryRef>(newA), CFSTR("side")), sideBefore);
    // The old references still see the old content.
    EXPECT_TRUE(CFEqual(oldA.get(), oldAContent.get()));
    // oldC is the dictionary that held the replaced value, so this is where a write in place would
    // show first.
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(oldC.get(), CFSTR("d")), CFSTR("old")));

    // The copies are mutable: the parent of the last key can be had again and written.
    CFMutableDictionaryRef parent = nullptr;
    // The last key only marks where the path ends, so the result is the dictionary at "a", "b",
    // "c". It belongs to the tree and is not released here.
    ASSERT_EQ(CFQMutableDictionaryGetParentForPath(dict.get(), path.block(), path.count(), &parent), noErr);
    CFDictionarySetValue(parent, CFSTR("e"), CFSTR("more"));
    const void *found = nullptr;
    Path added{"a", "b", "c", "e"};
    // The new entry is looked up from the outer dictionary. This shows that the parent handed out
    // is linked into the tree, because a write to a detached copy would not be found.
    ASSERT_EQ(CFQDictionaryGetValueAtPath(dict.get(), added.block(), added.count(), &found), noErr);
    EXPECT_EQ(found, CFSTR("more"));
}

TEST(GetParentForPath, GivesTheOuterDictionaryForOneKeyAndNullOnFailure)
{
    CFRef<CFMutableDictionaryRef> dict = MutableOuter(kTree);
    CFMutableDictionaryRef parent = nullptr;
    // The tree has no such key, and the call still succeeds: finding the parent does not require
    // the last key to exist, which is what lets a set add new keys.
    Path one{"anything"};
    ASSERT_EQ(CFQMutableDictionaryGetParentForPath(dict.get(), one.block(), one.count(), &parent), noErr);
    EXPECT_EQ(parent, dict.get());

    // Here "top" would have to be the parent, but it is a string. The caller gets an error and a
    // null parent, so there is nothing it could write to by mistake.
    Path broken{"top", "x"};
    CFMutableDictionaryRef failed = nullptr;
    EXPECT_EQ(CFQMutableDictionaryGetParentForPath(dict.get(), broken.block(), broken.count(), &failed),
              kCFQUnusableDataErr);
    EXPECT_EQ(failed, nullptr);
}

// An empty path has no last key and so no value or parent to name. All three array forms treat it
// as a programming error and stop the process instead of returning a status. Each check runs in a
// child process, so one test can hold all three.
TEST(PathArrayDeathTest, RefusesAnEmptyPath)
{
    CFRef<CFMutableDictionaryRef> dict = MutableOuter(kTree);
    CFRef<CFArrayRef> empty(CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));
    const void *result = nullptr;
    EXPECT_DEATH(CFQDictionaryGetValueAtPathArray(dict.get(), empty.get(), &result),
                 "failed assertion `pathElementCount > 0'");
    EXPECT_DEATH(CFQDictionarySetValueAtPathArray(dict.get(), empty.get(), CFSTR("V")),
                 "failed assertion `pathElementCount > 0'");
    EXPECT_DEATH(CFQDictionaryRemoveValueAtPathArray(dict.get(), empty.get()),
                 "failed assertion `pathElementCount > 0'");
}
