// Status mapping, null-tolerant references, memory blocks and containers.
#include <MoreSCF/MoreCFQ.h>
#include <CoreFoundation/CFRefPrivate.h>

#include <gtest/gtest.h>

#include "CFText.h"

#include <cstdint>
#include <cstring>

using netprefs::CFRef;

// The calls under test run while the table is being initialised, so the loop only compares stored
// results. A Boolean is a byte and 255 must count as true, which a comparison with 1 would get
// wrong.
TEST(StatusMapping, TurnsBooleansAndReferencesIntoStatuses)
{
    struct {
        const char *desc;
        OSStatus status;
        OSStatus expected;
    } cases[] = {
        {"true (1)", CFQErrorBoolean(1), noErr},
        {"any non-zero byte (255)", CFQErrorBoolean(255), noErr},
        {"false", CFQErrorBoolean(0), coreFoundationUnknownErr},
        {"a reference", CFQError(CFSTR("x")), noErr},
        {"null", CFQError(nullptr), coreFoundationUnknownErr},
    };
    for (const auto &c : cases) EXPECT_EQ(c.status, c.expected) << c.desc;
}

TEST(References, NullIsPassedThroughUntouched)
{
    EXPECT_EQ(CFQRetain(nullptr), nullptr);
    // CFRelease itself does not accept null. These two calls return nothing to check, so the test
    // passes by getting past them.
    CFQRelease(nullptr);
    CFQDeallocate(nullptr);
}

TEST(References, RetainAddsAnOwnerAndReleaseRemovesIt)
{
    CFRef<CFStringRef> text = Str("owned");
    // The count is compared with this starting value and not with a fixed number. The release
    // below undoes only the CFQRetain, and text keeps its own reference until the end of the test.
    CFIndex before = CFGetRetainCount(text.get());
    EXPECT_EQ(CFQRetain(text.get()), text.get());
    EXPECT_EQ(CFGetRetainCount(text.get()), before + 1);
    CFQRelease(text.get());
    EXPECT_EQ(CFGetRetainCount(text.get()), before);
}

TEST(Allocate, ZeroBytesStillGivesAUsableBlock)
{
    void *block = nullptr;
    ASSERT_EQ(CFQAllocate(0, &block), noErr);
    ASSERT_NE(block, nullptr);
    // Writing one byte shows that a request for 0 bytes yields real storage and not just a
    // non-null pointer.
    static_cast<char *>(block)[0] = 'x';
    CFQDeallocate(block);
}

TEST(Allocate, GivesABlockOfTheRequestedSize)
{
    void *block = nullptr;
    ASSERT_EQ(CFQAllocate(4096, &block), noErr);
    std::memset(block, 0xA5, 4096); // the sanitizer catches a short block
    CFQDeallocate(block);
}

// Where size_t has 64 bits, UINT32_MAX + 1 is 4294967296. Cut to 32 bits it is 0, which would pass
// a sign check, so the refusal has to depend on the full value.
TEST(AllocateDeathTest, RefusesCountsThatDoNotFitACFIndex)
{
    struct {
        const char *desc;
        size_t count;
    } cases[] = {
        {"top bit of 32 set", size_t(0x80000000u)},
        {"wraps to zero in 32 bits", size_t(UINT32_MAX) + 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        // The statement runs in a child process, whose error output is matched against the
        // pattern. The pattern accepts any line number but fixes the file name and the assertion's
        // text, so rewording the assertion breaks this test.
        EXPECT_DEATH(
            {
                void *block = nullptr;
                CFQAllocate(c.count, &block);
            },
            "MoreCFQ\\.cpp:[0-9]+: failed assertion `\\(\\(CFIndex\\) bytesToAllocate\\) >= 0'\n");
    }
}

// The block pointer must be null on entry, which is why the other tests initialise theirs. Here it
// holds its own address, a handy non-null value.
TEST(AllocateDeathTest, RefusesAnOutParameterThatIsNotNull)
{
    EXPECT_DEATH(
        {
            void *block = &block;
            CFQAllocate(8, &block);
        },
        "failed assertion `\\*blockPtrPtr == NULL'");
}

TEST(Containers, DictionaryFindsKeysByValue)
{
    CFMutableDictionaryRef made = nullptr;
    ASSERT_EQ(CFQDictionaryCreateMutable(&made), noErr);
    CFRef<CFMutableDictionaryRef> dict(made);
    EXPECT_EQ(CFDictionaryGetCount(dict.get()), 0);

    CFRef<CFStringRef> key = Str("Key");
    CFRef<CFStringRef> equalKey = Str("Key");
    // Two separate objects with the same text. Without this check the lookup below could succeed
    // by comparing pointers and prove nothing about comparing values.
    ASSERT_NE(key.get(), equalKey.get());
    CFDictionarySetValue(dict.get(), key.get(), CFSTR("value"));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(dict.get(), equalKey.get()), CFSTR("value")));
}

TEST(Containers, ArrayHoldsItsMembersByReference)
{
    CFMutableArrayRef made = nullptr;
    ASSERT_EQ(CFQArrayCreateMutable(&made), noErr);
    CFRef<CFMutableArrayRef> array(made);
    EXPECT_EQ(CFArrayGetCount(array.get()), 0);

    CFRef<CFStringRef> member = Str("member");
    CFIndex before = CFGetRetainCount(member.get());
    CFArrayAppendValue(array.get(), member.get());
    EXPECT_EQ(CFGetRetainCount(member.get()), before + 1);
    // Dropping the array's only reference destroys it, and it must then give back the one
    // reference it took when the member was appended.
    array.reset();
    EXPECT_EQ(CFGetRetainCount(member.get()), before);
}

TEST(SetNumber, StoresALongNumberReplacingAnyValueAndOwnsItAlone)
{
    CFMutableDictionaryRef made = nullptr;
    ASSERT_EQ(CFQDictionaryCreateMutable(&made), noErr);
    CFRef<CFMutableDictionaryRef> dict(made);
    CFDictionarySetValue(dict.get(), CFSTR("Timeout"), CFSTR("old"));

    ASSERT_EQ(CFQDictionarySetNumber(dict.get(), CFSTR("Timeout"), -7), noErr);

    auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(dict.get(), CFSTR("Timeout")));
    ASSERT_NE(number, nullptr);
    ASSERT_EQ(CFGetTypeID(number), CFNumberGetTypeID());
    SInt32 value = 0;
    EXPECT_TRUE(CFNumberGetValue(number, kCFNumberLongType, &value));
    EXPECT_EQ(value, -7);
    // A count of 1 means that the dictionary is the only owner: the helper has released the
    // reference it got from creating the number. The count below shows that "old" was replaced and
    // no second entry added.
    EXPECT_EQ(CFGetRetainCount(number), 1);
    EXPECT_EQ(CFDictionaryGetCount(dict.get()), 1);
}
