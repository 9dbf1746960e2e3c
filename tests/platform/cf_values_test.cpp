// Property-list values: equality and hashing, numbers, containers and
// reference counting.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/CFInternal.h>
#include <CoreFoundation/CFRefPrivate.h>

#include <gtest/gtest.h>

#include "CFText.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using netprefs::CFRef;

namespace {

// CFNumberCreate reads the value through an untyped pointer, so T must have the size and form that
// `type` stands for. Here the long and CFIndex types take an int32_t.
template <typename T>
CFRef<CFNumberRef> num(CFNumberType type, T value) {
    return CFRef<CFNumberRef>(CFNumberCreate(nullptr, type, &value));
}

// Takes over a reference without retaining it. Callers pass something just created, or retain a
// constant first, as the PPP and boolean rows do.
CFRef<CFTypeRef> any(CFTypeRef owned) { return CFRef<CFTypeRef>(owned); }

// The source string is released on return, so the copy must stand on its own.
CFRef<CFTypeRef> mutableCopyOf(const char *utf8) {
    CFRef<CFStringRef> s = Str(utf8);
    return any(CFStringCreateMutableCopy(nullptr, 0, s.get()));
}

// The array takes over the references in the vector, so members come from own() or ownNumber() and
// are not released again. The `false` makes the result immutable, which CallerFaults relies on.
CFRef<CFTypeRef> arrayOf(std::vector<CFTypeRef> owned) {
    return any(netprefs::createArrayAdopting(std::move(owned), false));
}

// As with arrayOf, the references to the keys and values pass to the dictionary.
CFRef<CFTypeRef> dictOf(std::vector<std::pair<CFTypeRef, CFTypeRef>> owned) {
    return any(netprefs::createDictionaryAdopting(std::move(owned), false));
}

// Gives up the holder's reference and hands it to the caller. Without an adopting call around it,
// the string would leak.
CFStringRef own(const char *utf8) { return Str(utf8).release(); }
template <typename T>
CFNumberRef ownNumber(CFNumberType type, T value) {
    return CFNumberCreate(nullptr, type, &value);
}

TEST(Equality, ComparesValuesAcrossKindsAndRepresentationsWithMatchingHashes) {
    // Numbers are equal by value, whatever type holds them: 2^40 is exact in a float and so equals
    // the integer. 2^53 + 1 does not fit a double, and converting it first would round it to 2^53
    // and call the pair equal, so the comparison must be exact. Containers compare their members
    // by the same rule; order counts for arrays but not for dictionaries.
    const struct {
        const char *desc;
        std::function<CFRef<CFTypeRef>()> a, b;
        bool equal;
    } cases[] = {
        {"SInt32 1 and double 1.0", [] { return any(num(kCFNumberSInt32Type, int32_t(1)).release()); },
         [] { return any(num(kCFNumberDoubleType, 1.0).release()); }, true},
        {"SInt8 -5 and SInt64 -5", [] { return any(num(kCFNumberSInt8Type, int8_t(-5)).release()); },
         [] { return any(num(kCFNumberSInt64Type, int64_t(-5)).release()); }, true},
        {"SInt64 2^40 and float 2^40", [] { return any(num(kCFNumberSInt64Type, int64_t(1) << 40).release()); },
         [] { return any(num(kCFNumberFloat32Type, std::ldexp(1.0f, 40)).release()); }, true},
        {"SInt32 1 and double 1.5", [] { return any(num(kCFNumberSInt32Type, int32_t(1)).release()); },
         [] { return any(num(kCFNumberDoubleType, 1.5).release()); }, false},
        {"SInt64 2^53+1 and double 2^53", [] { return any(num(kCFNumberSInt64Type, (int64_t(1) << 53) + 1).release()); },
         [] { return any(num(kCFNumberDoubleType, std::ldexp(1.0, 53)).release()); }, false},
        {"number 1 and string \"1\"", [] { return any(num(kCFNumberSInt32Type, int32_t(1)).release()); },
         [] { return any(Str("1").release()); }, false},
        {"ASCII string and its mutable copy", [] { return any(Str("Ethernet").release()); },
         [] { return mutableCopyOf("Ethernet"); }, true},
        {"non-ASCII string and its mutable copy", [] { return any(Str("Modem \xC3\xA9t\xC3\xA9").release()); },
         [] { return mutableCopyOf("Modem \xC3\xA9t\xC3\xA9"); }, true},
        {"UTF-8 and MacRoman spellings of \xC3\xA9",
         [] { return any(Str("caf\xC3\xA9").release()); },
         [] { return any(CFStringCreateWithCString(nullptr, "caf\x8E", kCFStringEncodingMacRoman)); }, true},
        {"constant and made string", [] { return any(CFRetain(CFSTR("PPP"))); }, [] { return any(Str("PPP").release()); },
         true},
        {"strings differing in case", [] { return any(Str("ppp").release()); }, [] { return any(Str("PPP").release()); },
         false},
        {"strings of one text and a longer one", [] { return any(Str("PPP").release()); },
         [] { return any(Str("PPPoE").release()); }, false},
        {"equal data", [] { return any(CFDataCreate(nullptr, (const UInt8 *) "\x01\x02", 2)); },
         [] { return any(CFDataCreate(nullptr, (const UInt8 *) "\x01\x02", 2)); }, true},
        {"data of different bytes", [] { return any(CFDataCreate(nullptr, (const UInt8 *) "\x01\x02", 2)); },
         [] { return any(CFDataCreate(nullptr, (const UInt8 *) "\x01\x03", 2)); }, false},
        {"true and false", [] { return any(CFRetain(kCFBooleanTrue)); }, [] { return any(CFRetain(kCFBooleanFalse)); },
         false},
        {"equal dates", [] { return any(CFDateCreate(nullptr, 100.5)); }, [] { return any(CFDateCreate(nullptr, 100.5)); },
         true},
        {"arrays with members equal by value",
         [] { return arrayOf({own("a"), ownNumber(kCFNumberSInt32Type, 2)}); },
         [] { return arrayOf({own("a"), ownNumber(kCFNumberDoubleType, 2.0)}); }, true},
        {"arrays in different order", [] { return arrayOf({own("a"), own("b")}); },
         [] { return arrayOf({own("b"), own("a")}); }, false},
        {"dictionaries with entries in different order",
         [] { return dictOf({{own("a"), own("1")}, {own("b"), own("2")}}); },
         [] { return dictOf({{own("b"), own("2")}, {own("a"), own("1")}}); }, true},
        {"dictionaries with one value different",
         [] { return dictOf({{own("a"), own("1")}, {own("b"), own("2")}}); },
         [] { return dictOf({{own("a"), own("1")}, {own("b"), own("3")}}); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        // Both sides are made afresh in each pass, so equality cannot come from a shared object,
        // except for constants.
        CFRef<CFTypeRef> a = c.a(), b = c.b();
        ASSERT_TRUE(a && b);
        EXPECT_EQ(bool(CFEqual(a.get(), b.get())), c.equal);
        // Equality has to hold in both directions, including between an integer and a double.
        EXPECT_EQ(bool(CFEqual(b.get(), a.get())), c.equal);
        // Only equal values must share a hash. Different ones may collide, so nothing is checked
        // for them.
        if (c.equal) {
            EXPECT_EQ(CFHash(a.get()), CFHash(b.get()));
        }
    }
}

TEST(Numbers, ConvertWithAnExactnessResult) {
    // A row uses `madeFrom` if it is made as a double and `madeFromInteger` otherwise; the other
    // column is 0. A result of false still comes with a written value. Integers that do not fit
    // keep their low bits: 300 is 0x12C, and its low byte 0x2C is 44. Doubles drop the fraction,
    // so -3.5 gives -3, and 1e20 is held at the largest SInt64.
    const struct {
        const char *desc;
        CFNumberType madeAs;
        double madeFrom; // stored in the made-as type
        int64_t madeFromInteger;
        CFNumberType asked;
        bool exact;
        double written;
    } cases[] = {
        {"SInt64 2^31 to a 32-bit long", kCFNumberSInt64Type, 0, int64_t(1) << 31, kCFNumberLongType, false,
         double(INT32_MIN)},
        {"SInt64 2^31-1 to a 32-bit long", kCFNumberSInt64Type, 0, (int64_t(1) << 31) - 1, kCFNumberLongType, true,
         double(INT32_MAX)},
        {"SInt64 -1 to SInt8", kCFNumberSInt64Type, 0, -1, kCFNumberSInt8Type, true, -1},
        {"SInt32 300 to SInt8", kCFNumberSInt32Type, 0, 300, kCFNumberSInt8Type, false, 44},
        {"double 3.5 to int", kCFNumberDoubleType, 3.5, 0, kCFNumberIntType, false, 3},
        {"double -3.5 to CFIndex", kCFNumberDoubleType, -3.5, 0, kCFNumberCFIndexType, false, -3},
        {"double 4.0 to SInt16", kCFNumberDoubleType, 4.0, 0, kCFNumberSInt16Type, true, 4},
        {"double 1e20 to SInt64", kCFNumberDoubleType, 1e20, 0, kCFNumberSInt64Type, false, double(INT64_MAX)},
        {"double 0.1 to float", kCFNumberDoubleType, 0.1, 0, kCFNumberFloatType, false, double(0.1f)},
        {"double 0.5 to float", kCFNumberDoubleType, 0.5, 0, kCFNumberFloat32Type, true, 0.5},
        {"SInt64 2^53+1 to double", kCFNumberSInt64Type, 0, (int64_t(1) << 53) + 1, kCFNumberFloat64Type, false,
         std::ldexp(1.0, 53)},
        {"SInt32 7 to double", kCFNumberSInt32Type, 0, 7, kCFNumberDoubleType, true, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFRef<CFNumberRef> n;
        // Each branch passes a C++ type that matches the stored one, as num() needs.
        if (c.madeAs == kCFNumberDoubleType) n = num(c.madeAs, c.madeFrom);
        else if (c.madeAs == kCFNumberSInt64Type) n = num(c.madeAs, c.madeFromInteger);
        else n = num(c.madeAs, int32_t(c.madeFromInteger));
        ASSERT_TRUE(n);
        EXPECT_EQ(CFNumberGetType(n.get()), c.madeAs);
        // Eight bytes hold the widest type asked for.
        unsigned char buffer[8] = {};
        // The return value tells whether the conversion was exact, not whether something was
        // written.
        EXPECT_EQ(bool(CFNumberGetValue(n.get(), c.asked, buffer)), c.exact);
        double written = 0;
        switch (c.asked) {
        case kCFNumberSInt8Type: written = *reinterpret_cast<int8_t *>(buffer); break;
        case kCFNumberSInt16Type: written = *reinterpret_cast<int16_t *>(buffer); break;
        // These three are read as 32 bits even where the compiler's own long is wider, so callers
        // must pass a 32-bit variable for them.
        case kCFNumberLongType:
        case kCFNumberIntType:
        case kCFNumberCFIndexType:
            written = *reinterpret_cast<int32_t *>(buffer);
            break;
        case kCFNumberSInt64Type: written = double(*reinterpret_cast<int64_t *>(buffer)); break;
        case kCFNumberFloatType:
        case kCFNumberFloat32Type: written = *reinterpret_cast<float *>(buffer); break;
        default: written = *reinterpret_cast<double *>(buffer); break;
        }
        EXPECT_EQ(written, c.written);
    }
}

TEST(Numbers, LongAndCFIndexAreFourBytesAndCompareByValue) {
    // The size follows the stored type, so the long type counts 4 bytes here and not sizeof(long).
    EXPECT_EQ(CFNumberGetByteSize(num(kCFNumberLongType, int32_t(1)).get()), 4);
    EXPECT_EQ(CFNumberGetByteSize(num(kCFNumberCFIndexType, int32_t(1)).get()), 4);
    // 2 comes before 2.5, so the double must not be cut to an integer for the comparison.
    EXPECT_EQ(CFNumberCompare(num(kCFNumberSInt32Type, int32_t(2)).get(), num(kCFNumberDoubleType, 2.5).get(), nullptr),
              kCFCompareLessThan);
    // INT64_MAX is about 9.2e18 and so above 1e18, a double compared with an integer at the far
    // end of its range.
    EXPECT_EQ(CFNumberCompare(num(kCFNumberSInt64Type, int64_t(INT64_MAX)).get(),
                              num(kCFNumberDoubleType, 1e18).get(), nullptr),
              kCFCompareGreaterThan);
    EXPECT_EQ(CFNumberCompare(num(kCFNumberDoubleType, 3.0).get(), num(kCFNumberSInt8Type, int8_t(3)).get(), nullptr),
              kCFCompareEqualTo);
}

// The framework builds a new fixture object for each test, so every one starts with an empty
// dictionary that retains its keys and values.
class Dictionaries : public ::testing::Test {
protected:
    CFRef<CFMutableDictionaryRef> dict{CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks)};
    // Passing null for the values asks for the keys alone. The vector must have the dictionary's
    // count as its size, because the call fills it without being told a length.
    std::vector<std::string> keysInOrder() const {
        CFIndex count = CFDictionaryGetCount(dict.get());
        std::vector<const void *> keys(static_cast<size_t>(count));
        CFDictionaryGetKeysAndValues(dict.get(), keys.data(), nullptr);
        std::vector<std::string> names;
        for (const void *key : keys) names.push_back(Text(key));
        return names;
    }
};

TEST_F(Dictionaries, FindAnEntryByAnyEqualKey) {
    CFDictionarySetValue(dict.get(), CFSTR("UserDefinedName"), CFSTR("Modem"));
    // The lookup key is another object of another kind with the same text, so it is found only if
    // hash and equality both go by content.
    CFRef<CFTypeRef> mutableKey = mutableCopyOf("UserDefinedName");
    CFRef<CFNumberRef> one = num(kCFNumberSInt32Type, int32_t(1));
    CFDictionarySetValue(dict.get(), one.get(), CFSTR("one"));
    // Compares addresses: the same literal gives the same constant object, and the dictionary
    // returns the very pointer that was stored.
    EXPECT_EQ(CFDictionaryGetValue(dict.get(), mutableKey.get()), CFSTR("Modem"));
    EXPECT_EQ(CFDictionaryGetValue(dict.get(), Str("UserDefinedName").get()), CFSTR("Modem"));
    // The entry was stored under the integer 1. Finding it by 1.0 needs equal hashes across number
    // types.
    EXPECT_EQ(CFDictionaryGetValue(dict.get(), num(kCFNumberDoubleType, 1.0).get()), CFSTR("one"));
    EXPECT_EQ(CFDictionaryGetValue(dict.get(), CFSTR("userdefinedname")), nullptr);
    EXPECT_EQ(CFDictionaryGetCount(dict.get()), 2);
}

TEST_F(Dictionaries, ListEntriesInInsertionOrderThroughGrowthAndRemoval) {
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        // 37 and 200 share no factor, so the 200 names are all different but do not arrive in
        // numeric order: key0, key37, key74 and so on. Sorted output would be noticed.
        std::string name = "key" + std::to_string((i * 37) % 200);
        CFDictionaryAddValue(dict.get(), Str(name.c_str()).get(), CFSTR("v"));
        expected.push_back(name);
    }
    // Removes positions 0, 3, 6 up to 198, which is 67 keys and leaves 133. The gaps lie all
    // through the table, so order and lookup must both survive them.
    for (int i = 0; i < 200; i += 3) {
        CFDictionaryRemoveValue(dict.get(), Str(expected[size_t(i)].c_str()).get());
    }
    std::vector<std::string> kept;
    for (size_t i = 0; i < expected.size(); ++i)
        if (i % 3 != 0) kept.push_back(expected[i]);
    // a key set again keeps its place; a new key goes last
    CFDictionarySetValue(dict.get(), Str(kept.front().c_str()).get(), CFSTR("changed"));
    CFDictionarySetValue(dict.get(), CFSTR("last"), CFSTR("v"));
    kept.push_back("last");
    EXPECT_EQ(keysInOrder(), kept);
    EXPECT_EQ(CFDictionaryGetValue(dict.get(), Str(kept.front().c_str()).get()), CFSTR("changed"));
    // Checks lookup besides order, since a removal could break the way to a key that is still
    // listed.
    for (const std::string &name : kept) EXPECT_TRUE(CFDictionaryContainsKey(dict.get(), Str(name.c_str()).get())) << name;
    // Position 0 was removed, so its key must be gone.
    EXPECT_FALSE(CFDictionaryContainsKey(dict.get(), Str(expected[0].c_str()).get()));
}

// Add does nothing when the key is present, replace does nothing when it is absent, and neither
// reports it. Setting a value covers both cases.
TEST_F(Dictionaries, AddKeepsAndReplaceOnlyChangesPresentKeys) {
    CFDictionaryAddValue(dict.get(), CFSTR("a"), CFSTR("1"));
    CFDictionaryAddValue(dict.get(), CFSTR("a"), CFSTR("2"));
    CFDictionaryReplaceValue(dict.get(), CFSTR("b"), CFSTR("3"));
    EXPECT_EQ(CFDictionaryGetValue(dict.get(), CFSTR("a")), CFSTR("1"));
    EXPECT_FALSE(CFDictionaryContainsKey(dict.get(), CFSTR("b")));
    CFDictionaryReplaceValue(dict.get(), CFSTR("a"), CFSTR("4"));
    EXPECT_EQ(CFDictionaryGetValue(dict.get(), CFSTR("a")), CFSTR("4"));
}

// Three pairs with "a" twice give two entries: "a" stays first but holds "3", as if the pairs had
// been set one after another.
TEST_F(Dictionaries, AdoptingARepeatedKeyKeepsTheFirstPlaceAndTheLastValue) {
    CFRef<CFTypeRef> adopted = dictOf({{own("a"), own("1")}, {own("b"), own("2")}, {own("a"), own("3")}});
    auto d = static_cast<CFDictionaryRef>(adopted.get());
    // Asserted because the key array below has room for exactly two.
    ASSERT_EQ(CFDictionaryGetCount(d), 2);
    const void *keys[2];
    CFDictionaryGetKeysAndValues(d, keys, nullptr);
    EXPECT_TRUE(CFEqual(keys[0], CFSTR("a")));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(d, CFSTR("a")), CFSTR("3")));
}

TEST_F(Dictionaries, RetainWhatTheyHoldAndReleaseItOnRemoval) {
    // Strings made at run time are used because constants do not change their retain count.
    CFRef<CFStringRef> key = Str("key");
    CFRef<CFStringRef> value = Str("value");
    CFDictionarySetValue(dict.get(), key.get(), value.get());
    // One reference belongs to the holder and one to the dictionary.
    EXPECT_EQ(CFGetRetainCount(key.get()), 2);
    EXPECT_EQ(CFGetRetainCount(value.get()), 2);
    CFRef<CFStringRef> other = Str("other");
    // Replacing a value releases the old one, so its count falls to 1. The key must not be
    // retained a second time, or the removal below would leave it at 2.
    CFDictionarySetValue(dict.get(), key.get(), other.get());
    EXPECT_EQ(CFGetRetainCount(value.get()), 1);
    CFDictionaryRemoveValue(dict.get(), key.get());
    EXPECT_EQ(CFGetRetainCount(key.get()), 1);
    EXPECT_EQ(CFGetRetainCount(other.get()), 1);
}

// Without callbacks a key is only an address, so equal text in another object is not found. The
// caller must also keep key and value alive, as the dictionary holds no reference.
TEST(Dictionary, WithNullCallbacksComparesKeysByAddressAndRetainsNothing) {
    CFRef<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr));
    CFRef<CFStringRef> key = Str("key"), sameText = Str("key");
    CFDictionarySetValue(dict.get(), key.get(), CFSTR("v"));
    EXPECT_EQ(CFGetRetainCount(key.get()), 1);
    EXPECT_EQ(CFDictionaryGetValue(dict.get(), key.get()), CFSTR("v"));
    EXPECT_EQ(CFDictionaryGetValue(dict.get(), sameText.get()), nullptr);
}

// The key is copied when it is set. If the dictionary merely retained it, the later edit to
// "Modem2" would change the stored key, and its hash would no longer match its place in the table.
TEST(Dictionary, WithCopyStringKeysIsNotChangedByEditingTheKey) {
    CFRef<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(nullptr, 0, &kCFCopyStringDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks));
    CFRef<CFMutableStringRef> key(CFStringCreateMutable(nullptr, 0));
    CFStringAppend(key.get(), CFSTR("Modem"));
    CFDictionarySetValue(dict.get(), key.get(), CFSTR("v"));
    CFStringAppend(key.get(), CFSTR("2"));
    EXPECT_EQ(CFDictionaryGetValue(dict.get(), CFSTR("Modem")), CFSTR("v"));
}

// A global, because a retain callback receives no context argument. A test that uses it must set
// it to 0 first.
int gCountedRetains = 0;
const void *countedRetain(CFAllocatorRef, const void *value) {
    // Counts the call and still does the real retain, so it stays balanced with the release
    // callback left in the record.
    ++gCountedRetains;
    return CFRetain(value);
}

TEST(Dictionary, KeepsItsOwnCopyOfCustomCallbacksThroughCopies) {
    gCountedRetains = 0;
    CFDictionaryValueCallBacks counting = kCFTypeDictionaryValueCallBacks;
    counting.retain = countedRetain;
    CFRef<CFMutableDictionaryRef> original(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &counting));
    // If the dictionary kept a pointer to this record, its later retains would no longer be
    // counted.
    counting.retain = nullptr; // the caller's record may change or go away
    CFDictionarySetValue(original.get(), CFSTR("a"), CFSTR("1"));
    CFRef<CFMutableDictionaryRef> copy(CFDictionaryCreateMutableCopy(nullptr, 0, original.get()));
    // The copy must own its callbacks and references, as it goes on being used after the original
    // is freed.
    original.reset();
    CFDictionarySetValue(copy.get(), CFSTR("b"), CFSTR("2"));
    // One retain for "1" in the original, one for "1" again when the copy is made, and one for "2"
    // added to the copy.
    EXPECT_EQ(gCountedRetains, 3);
    EXPECT_EQ(CFDictionaryGetCount(copy.get()), 2);
}

// Looks at the first letter alone, so many different strings count as equal and the sort's
// stability shows. It reads index 0, so no string may be empty.
CFComparisonResult compareFirstLetter(const void *a, const void *b, void *) {
    UniChar x = CFStringGetCharacterAtIndex(static_cast<CFStringRef>(a), 0);
    UniChar y = CFStringGetCharacterAtIndex(static_cast<CFStringRef>(b), 0);
    return x < y ? kCFCompareLessThan : x > y ? kCFCompareGreaterThan
                                              : kCFCompareEqualTo;
}

CFComparisonResult compareStrings(const void *a, const void *b, void *) {
    return CFStringCompare(static_cast<CFStringRef>(a), static_cast<CFStringRef>(b), 0);
}

TEST(Arrays, SortStablyAcrossMergeRuns) {
    CFRef<CFMutableArrayRef> array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    std::vector<std::string> input;
    for (int i = 0; i < 100; ++i) {
        // The letter runs a, c, e, b, d and repeats, giving 20 strings per letter. The number
        // added next records the input order inside each group.
        std::string text(1, char('a' + (i * 7) % 5));
        text += std::to_string(i);
        input.push_back(text);
    }
    for (const std::string &text : input) CFArrayAppendValue(array.get(), Str(text.c_str()).get());
    CFArraySortValues(array.get(), CFRangeMake(0, 100), compareFirstLetter, nullptr);
    std::vector<std::string> expected = input;
    // A stable sort of the same input is the reference: within a letter the numbers must keep
    // rising, as in a0, a5, a10.
    std::stable_sort(expected.begin(), expected.end(), [](const std::string &x, const std::string &y) { return x[0] < y[0]; });
    EXPECT_EQ(Texts(array.get()), expected);
}

// The range must already be in the order of the comparison function. A missing value gives the
// place where it would be inserted, so the caller has to compare the member there to know whether
// it is a match.
TEST(Arrays, BinarySearchGivesTheMatchOrTheInsertionPoint) {
    CFRef<CFTypeRef> array = arrayOf({own("b"), own("d"), own("f")});
    auto a = static_cast<CFArrayRef>(array.get());
    // "c" would go before "d" and gives 1, the same as "d" itself. "g" is past the end and gives
    // 3, which is not a valid index to read.
    const struct {
        const char *value;
        CFIndex expected;
    } cases[] = {{"a", 0}, {"b", 0}, {"c", 1}, {"d", 1}, {"e", 2}, {"f", 2}, {"g", 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CFArrayBSearchValues(a, CFRangeMake(0, 3), Str(c.value).get(), compareStrings, nullptr), c.expected);
    }
    // The result is an index into the array, not into the range: "a" would go at the start of the
    // range, which is 1.
    EXPECT_EQ(CFArrayBSearchValues(a, CFRangeMake(1, 2), Str("a").get(), compareStrings, nullptr), 1);
}

TEST(Arrays, FindMembersByValueWithinTheRange) {
    CFRef<CFTypeRef> array = arrayOf({own("x"), own("y"), own("x")});
    auto a = static_cast<CFArrayRef>(array.get());
    CFRef<CFStringRef> x = Str("x");
    EXPECT_TRUE(CFArrayContainsValue(a, CFRangeMake(0, 3), x.get()));
    // The range of one member at index 1 holds just "y", although "x" stands on both sides of it.
    EXPECT_FALSE(CFArrayContainsValue(a, CFRangeMake(1, 1), x.get()));
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(a, CFRangeMake(0, 3), x.get()), 0);
    // Found at 2, counted from the start of the array and not from the start of the range.
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(a, CFRangeMake(1, 2), x.get()), 2);
    EXPECT_EQ(CFArrayGetLastIndexOfValue(a, CFRangeMake(0, 3), x.get()), 2);
    EXPECT_EQ(CFArrayGetCountOfValue(a, CFRangeMake(0, 3), x.get()), 2);
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(a, CFRangeMake(0, 3), CFSTR("z")), kCFNotFound);
}

TEST(Arrays, RetainMembersAndReleaseThemWhenReplacedOrFreed) {
    CFRef<CFStringRef> first = Str("first"), second = Str("second");
    {
        CFRef<CFMutableArrayRef> array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        CFArrayAppendValue(array.get(), first.get());
        CFArrayAppendValue(array.get(), first.get());
        // One reference from the holder and one for each of the two places, even though both hold
        // the same object.
        EXPECT_EQ(CFGetRetainCount(first.get()), 3);
        // The replaced place drops its reference to `first` and takes one to `second`.
        CFArraySetValueAtIndex(array.get(), 0, second.get());
        EXPECT_EQ(CFGetRetainCount(first.get()), 2);
        CFRef<CFArrayRef> copy(CFArrayCreateCopy(nullptr, array.get()));
        // The copy retains its members too, so `second` is held by its holder, the array and the
        // copy.
        EXPECT_EQ(CFGetRetainCount(second.get()), 3);
        CFArrayRemoveValueAtIndex(array.get(), 1);
        EXPECT_EQ(CFGetRetainCount(first.get()), 2); // still held by the copy
    }
    // Both arrays are gone at the end of the block and have given back what they held.
    EXPECT_EQ(CFGetRetainCount(first.get()), 1);
    EXPECT_EQ(CFGetRetainCount(second.get()), 1);
}

// With no callbacks the members may be any pointers, here to plain integers. They are neither
// retained nor compared by content, so a search finds the same address only.
TEST(Arrays, WithNullCallbacksHoldPlainPointers) {
    static int a = 1, b = 2;
    const void *values[] = {&a, &b};
    CFRef<CFArrayRef> array(CFArrayCreate(nullptr, values, 2, nullptr));
    EXPECT_EQ(CFArrayGetValueAtIndex(array.get(), 1), &b);
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(array.get(), CFRangeMake(0, 2), &b), 1);
}

TEST(Arrays, ReplaceAndAppendTheirOwnMembers) {
    CFRef<CFMutableArrayRef> array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(array.get(), Str("a").get());
    CFArrayAppendValue(array.get(), Str("b").get());
    // Source and target are the same array. The range is fixed at the first two members, so the
    // append must not go on into what it has just added.
    CFArrayAppendArray(array.get(), array.get(), CFRangeMake(0, 2));
    EXPECT_EQ(Texts(array.get()), (std::vector<std::string>{"a", "b", "a", "b"}));
    const void *replacement[] = {CFSTR("x"), CFSTR("y"), CFSTR("z")};
    // Two members make way for three, so the tail moves: a, b, a, b becomes a, x, y, z, b.
    CFArrayReplaceValues(array.get(), CFRangeMake(1, 2), replacement, 3);
    EXPECT_EQ(Texts(array.get()), (std::vector<std::string>{"a", "x", "y", "z", "b"}));
    CFArrayExchangeValuesAtIndices(array.get(), 0, 4);
    // Index 5 equals the count at this point, which makes the insertion an append.
    CFArrayInsertValueAtIndex(array.get(), 5, CFSTR("end"));
    EXPECT_EQ(Texts(array.get()), (std::vector<std::string>{"b", "x", "y", "z", "a", "end"}));
}

TEST(Constants, AreInternedByTextAndImmortal) {
    CFStringRef a = CFSTR("NetworkServices");
    std::string text = "NetworkServices";
    // The text comes from a buffer at another address, so the same object can be found only by
    // content.
    EXPECT_EQ(__CFStringMakeConstantString(text.c_str()), a);
    CFIndex before = CFGetRetainCount(a);
    // One retain against two releases would free an ordinary object created once. The constant's
    // count must not move.
    CFRetain(a);
    CFRelease(a);
    CFRelease(a);
    EXPECT_EQ(CFGetRetainCount(a), before);
    // The order in which the two arguments are evaluated does not matter, since retaining leaves
    // the count unchanged.
    EXPECT_EQ(CFGetRetainCount(kCFBooleanTrue), CFGetRetainCount(CFRetain(kCFBooleanTrue)));
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
}

// Misuse stops the program with a message naming the function instead of returning an error.
// EXPECT_DEATH runs each call in a child process, so the abort does not end the test program.
TEST(CallerFaults, AbortWithAMessageNamingTheCall) {
    CFRef<CFTypeRef> immutable = arrayOf({own("a")});
    const struct {
        const char *desc;
        std::function<void()> call;
        const char *message;
    } cases[] = {
        {"releasing null", [] { CFRelease(nullptr); }, "CFRelease: null argument"},
        {"retaining null", [] { CFRetain(nullptr); }, "CFRetain: null argument"},
        {"a string where an array belongs", [] { CFArrayGetCount((CFArrayRef) CFSTR("x")); },
         "CFArrayGetCount: argument .* has the wrong type"},
        {"editing an immutable array", [&] { CFArrayAppendValue((CFMutableArrayRef) immutable.get(), CFSTR("b")); },
         "CFArrayAppendValue: the array is immutable"},
        {"an index past the end", [&] { CFArrayGetValueAtIndex((CFArrayRef) immutable.get(), 1); },
         "CFArrayGetValueAtIndex: index 1 is outside the array"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        // The message is a regular expression matched against the child's error output, which is
        // why one row can cover a varying argument with ".*".
        EXPECT_DEATH(c.call(), c.message);
    }
}

TEST(Types, HaveDistinctIDsAndNames) {
    CFRef<CFDataRef> data(CFDataCreate(nullptr, nullptr, 0));
    CFRef<CFDateRef> date(CFDateCreate(nullptr, 0));
    // Rows 1, 5 and 6 own the object created in the table. Data and date belong to the holders
    // above, and the string and boolean are constants.
    const struct {
        const char *name;
        CFTypeRef value;
        CFTypeID id;
    } cases[] = {
        {"CFString", CFSTR("s"), CFStringGetTypeID()},
        {"CFNumber", num(kCFNumberSInt32Type, 1).release(), CFNumberGetTypeID()},
        {"CFBoolean", kCFBooleanTrue, CFBooleanGetTypeID()},
        {"CFData", data.get(), CFDataGetTypeID()},
        {"CFDate", date.get(), CFDateGetTypeID()},
        {"CFArray", CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks), CFArrayGetTypeID()},
        {"CFDictionary", CFDictionaryCreate(nullptr, nullptr, nullptr, 0, nullptr, nullptr), CFDictionaryGetTypeID()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CFGetTypeID(c.value), c.id);
        CFRef<CFStringRef> name(CFCopyTypeIDDescription(c.id));
        EXPECT_EQ(Text(name.get()), c.name);
        // Compares each row with all the others except itself, told apart by address, so two types
        // sharing an ID would be noticed.
        for (const auto &other : cases)
            if (&other != &c) {
                EXPECT_NE(other.id, c.id);
            }
    }
    // Releases exactly the rows that own their value. Adding or moving a row means changing these
    // indices.
    for (int i : {1, 5, 6}) CFRelease(cases[i].value);
}

TEST(Data, EditsKeepTheBytesInPlace) {
    CFRef<CFMutableDataRef> data(CFDataCreateMutable(nullptr, 0));
    CFDataAppendBytes(data.get(), (const UInt8 *) "abcdef", 6);
    // "bc" becomes "XYZ", giving "aXYZdef". Dropping the first byte leaves the six of "XYZdef",
    // and the growth by 2 brings the length to 8.
    CFDataReplaceBytes(data.get(), CFRangeMake(1, 2), (const UInt8 *) "XYZ", 3);
    CFDataDeleteBytes(data.get(), CFRangeMake(0, 1));
    CFDataIncreaseLength(data.get(), 2);
    ASSERT_EQ(CFDataGetLength(data.get()), 8);
    // The added bytes must be zero. The comparison uses a fixed length of 8 because a string
    // comparison would stop at the first of them.
    EXPECT_EQ(std::memcmp(CFDataGetBytePtr(data.get()), "XYZdef\0\0", 8), 0);
    CFRef<CFDataRef> copy(CFDataCreateCopy(nullptr, data.get()));
    // Shortening the original must not reach the copy.
    CFDataSetLength(data.get(), 1);
    EXPECT_EQ(CFDataGetLength(copy.get()), 8);
}

// A string is quoted when it holds something like a blank, so "Modem 2" has quotes and a does not.
// Entries come in insertion order, and each nested level is indented by four more spaces. The
// inner array is passed without a holder because the dictionary adopts it.
TEST(Descriptions, ShowValuesReadably) {
    CFRef<CFTypeRef> dict = dictOf({{own("Name"), own("Modem 2")},
                                    {own("Speed"), ownNumber(kCFNumberSInt32Type, 57600)},
                                    {own("List"), netprefs::createArrayAdopting({own("a"), ownNumber(kCFNumberDoubleType, 2.5)}, false)}});
    CFRef<CFStringRef> description(CFCopyDescription(dict.get()));
    EXPECT_EQ(Text(description.get()),
              "{\n    Name = \"Modem 2\";\n    Speed = 57600;\n    List = (\n        a,\n        2.5\n    );\n}");
}

} // namespace
