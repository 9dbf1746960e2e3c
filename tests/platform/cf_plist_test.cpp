// XML property lists: round trips, the written layout, reading each kind,
// refusing malformed input, mutability, deep copies, and exchange with
// python's plistlib.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/CFRefPrivate.h>

#include <gtest/gtest.h>

#include "CFText.h"
#include "Files.h"
#include "PlistText.h"
#include "TempRoot.h"

#include <iconv.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using netprefs::CFRef;
using netprefs::test::BytesOf;
using netprefs::test::DataOf;
using netprefs::test::ReadFile;
using netprefs::test::WrittenXml;

namespace {

// ---- building values

CFRef<CFTypeRef> integer(int64_t value) {
    // CFNumberCreate copies the value through the pointer, so the type constant must match int64_t
    // in width. The builders here return CFTypeRef, whatever the kind, so that array and dict can
    // nest them freely.
    return CFRef<CFTypeRef>(CFNumberCreate(nullptr, kCFNumberSInt64Type, &value));
}
CFRef<CFTypeRef> real(double value) {
    return CFRef<CFTypeRef>(CFNumberCreate(nullptr, kCFNumberFloat64Type, &value));
}
CFRef<CFTypeRef> date(CFAbsoluteTime at) { return CFRef<CFTypeRef>(CFDateCreate(nullptr, at)); }
// release hands the reference from the typed holder to the untyped one without a change of count;
// text does the same with its string.
CFRef<CFTypeRef> dataValue(const std::string &bytes) { return CFRef<CFTypeRef>(DataOf(bytes).release()); }
// The two booleans are shared constants the caller does not own, so one reference is taken here to
// balance the release by CFRef.
CFRef<CFTypeRef> boolean(bool value) { return CFRef<CFTypeRef>::retain(value ? kCFBooleanTrue : kCFBooleanFalse); }
// values holds bare pointers. The items vector keeps the elements alive until the array has
// retained them through its callbacks.
CFRef<CFTypeRef> array(std::vector<CFRef<CFTypeRef>> items) {
    std::vector<const void *> values;
    for (auto &item : items) values.push_back(item.get());
    return CFRef<CFTypeRef>(
        CFArrayCreate(nullptr, values.data(), static_cast<CFIndex>(values.size()), &kCFTypeArrayCallBacks));
}
// A capacity of 0 sets no limit. The dictionary keeps its own references to key and value, so the
// temporary key string may go at the end of each step. A key given twice would keep its last
// value.
CFRef<CFTypeRef> dict(std::vector<std::pair<const char *, CFRef<CFTypeRef>>> entries) {
    CFMutableDictionaryRef result =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (auto &[key, value] : entries) CFDictionarySetValue(result, Str(key).get(), value.get());
    return CFRef<CFTypeRef>(result);
}
CFRef<CFTypeRef> text(const char *utf8) { return CFRef<CFTypeRef>(Str(utf8).release()); }

// Seconds since 2001 of a UTC calendar time, computed by the C library.
CFAbsoluteTime utcTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    // tm counts years from 1900 and months from 0, so 2024-02-29 is stored as 124, 1, 29.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // timegm reads the fields as UTC whatever the time zone of the machine. Subtracting the
    // 978307200 seconds between 1970 and 2001 moves the zero point: 2001-01-01 gives 0, and
    // earlier dates are negative.
    return static_cast<CFAbsoluteTime>(timegm(&fields)) - kCFAbsoluteTimeIntervalSince1970;
}

// ---- reading and writing

struct Parsed {
    // Null when the text was refused; error then holds the message. The tests print error when
    // they expected a value.
    CFRef<CFPropertyListRef> value;
    std::string error;
};

Parsed parse(const std::string &xml, CFOptionFlags mutability = kCFPropertyListImmutable) {
    CFRef<CFDataRef> input = DataOf(xml);
    // Starts as null, so that a string found here afterwards was set by the reader. The caller
    // owns that string, which is why it is released once its text has been copied.
    CFStringRef error = nullptr;
    Parsed parsed{CFRef<CFPropertyListRef>(CFPropertyListCreateFromXMLData(nullptr, input.get(), mutability, &error)),
                  ""};
    if (error) {
        parsed.error = Text(error);
        CFRelease(error);
    }
    return parsed;
}

std::string plistText(const std::string &body) { return "<plist version=\"1.0\">" + body + "</plist>"; }

// CFEqual treats 1, 1.0 and true alike in places; this also compares kinds.
::testing::AssertionResult sameTree(CFTypeRef expected, CFTypeRef actual) {
    // Asking a null value for its type would crash. A key missing from the second dictionary also
    // ends up here, as the lookup below returns null for it.
    if (!expected || !actual) return ::testing::AssertionFailure() << "a null value";
    const CFTypeID type = CFGetTypeID(expected);
    if (type != CFGetTypeID(actual))
        return ::testing::AssertionFailure() << "kinds differ: " << Description(expected) << " vs " << Description(actual);
    auto isReal = [](CFTypeRef number) { return CFNumberIsFloatType(static_cast<CFNumberRef>(number)) != 0; };
    // The type is tested first, because isReal may only be asked of a number. Without this check
    // an integer 3 read back as 3.0 could pass for equal.
    if (type == CFNumberGetTypeID() && isReal(expected) != isReal(actual))
        return ::testing::AssertionFailure() << "integer vs real: " << Description(expected) << " vs " << Description(actual);
    // Containers are compared element by element through sameTree itself, so the check on kinds
    // reaches every level. A failure gathers its path on the way out, as in "at index 0 under Deep
    // under Inner". A tree that holds itself would not end here, so the trees given must be free
    // of cycles.
    if (type == CFArrayGetTypeID()) {
        auto a = static_cast<CFArrayRef>(expected), b = static_cast<CFArrayRef>(actual);
        if (CFArrayGetCount(a) != CFArrayGetCount(b)) return ::testing::AssertionFailure() << "array counts differ";
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
            auto same = sameTree(CFArrayGetValueAtIndex(a, i), CFArrayGetValueAtIndex(b, i));
            if (!same) return same << " at index " << i;
        }
    } else if (type == CFDictionaryGetTypeID()) {
        auto a = static_cast<CFDictionaryRef>(expected), b = static_cast<CFDictionaryRef>(actual);
        // With equal counts it is enough to look up each key of the first dictionary in the
        // second: if all are found, the second has no room for a key of its own. Order plays no
        // part.
        if (CFDictionaryGetCount(a) != CFDictionaryGetCount(b))
            return ::testing::AssertionFailure() << "dictionary counts differ: " << Description(b);
        // values is sized from keys, so the two must be declared in this order.
        std::vector<const void *> keys(static_cast<size_t>(CFDictionaryGetCount(a))), values(keys.size());
        CFDictionaryGetKeysAndValues(a, keys.data(), values.data());
        for (size_t i = 0; i < keys.size(); ++i) {
            auto same = sameTree(values[i], CFDictionaryGetValue(b, keys[i]));
            if (!same) return same << " under " << Description(keys[i]);
        }
    } else if (!CFEqual(expected, actual)) {
        return ::testing::AssertionFailure() << Description(expected) << " vs " << Description(actual);
    }
    return ::testing::AssertionSuccess();
}

// The tree of make_plistlib_all_kinds.py.
CFRef<CFTypeRef> allKinds() {
    std::string hundredBytes;
    // These 100 bytes, 0 to 99, make 136 base64 characters. That is two full lines of 68 when the
    // data is written one tab deep.
    for (int i = 0; i < 100; ++i) hundredBytes += static_cast<char>(i);
    // The same tree is given by all_kinds() in the Python script and by the fixture
    // plistlib-all-kinds.plist, and the exchange tests compare all three. A row changed here has
    // to be changed there too. "Big" is 2^40 + 3, or 1099511627779, which does not fit in 32 bits,
    // and the two empty containers in "List" check that neither turns into the other.
    return dict({
        {"String", text("plain")},
        {"Unicode", text("Gr\u00fc\u00dfe \u65e5\u672c \U0001F600")},
        {"Markup", text("a & b < c > d")},
        {"Empty", text("")},
        {"Zero", integer(0)},
        {"Negative", integer(-42)},
        {"LongMax", integer(INT32_MAX)},
        {"LongMin", integer(INT32_MIN)},
        {"Big", integer((int64_t{1} << 40) + 3)},
        {"Int64Max", integer(INT64_MAX)},
        {"Int64Min", integer(INT64_MIN)},
        {"Real", real(0.1)},
        {"Tiny", real(-2.5e-300)},
        {"Whole", real(3.0)},
        {"Infinity", real(std::numeric_limits<double>::infinity())},
        {"True", boolean(true)},
        {"False", boolean(false)},
        {"Epoch", date(0)},
        {"Leap", date(utcTime(2024, 2, 29, 12, 34, 56))},
        {"Old", date(utcTime(1969, 7, 20, 20, 17, 40))},
        {"Bytes", dataValue(hundredBytes)},
        {"NoBytes", dataValue("")},
        {"List", array({integer(1), text("two"), array({}), dict({})})},
        {"Nested", dict({{"Inner", dict({{"Deep", array({boolean(true)})}})}})},
    });
}

// ---- tests

TEST(XMLPropertyList, ReadsBackEveryKindItWrites) {
    // All 256 byte values, so that zero bytes and bytes above 0x7F go through base64 as well.
    std::string binary;
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    // Each row is written and read again, so the two sides have to agree on escaping. The row with
    // line ends is the hard one: a raw CR LF in a document is read as a single LF, so the writer
    // must put the CR in some other form to get "a\r\nb" back unchanged. The row of spaces would
    // come back empty if the reader dropped blank text inside a string.
    const struct {
        const char *desc;
        CFRef<CFTypeRef> value;
    } cases[] = {
        {"an ASCII string", text("hello")},
        {"a string outside ASCII, with a character beyond 16 bits", text("Gr\u00fc\u00dfe \u65e5\u672c \U0001F600")},
        {"a string of markup characters", text("<key>&amp;</key> ]]>")},
        {"a string of line ends, tabs and control characters", text("a\r\nb\tc\x01\x1f\r")},
        {"a string of spaces", text("   ")},
        {"an empty string", text("")},
        {"a negative integer", integer(-7)},
        {"the largest 64-bit integer", integer(INT64_MAX)},
        {"the smallest 64-bit integer", integer(INT64_MIN)},
        {"an integer just beyond 32 bits", integer(int64_t{1} << 32)},
        {"a real without a short decimal form", real(0.1 + 0.2)},
        {"a tiny negative real", real(-2.5e-300)},
        {"a whole real", real(-3.0)},
        {"infinity", real(-std::numeric_limits<double>::infinity())},
        {"a date before 2001", date(utcTime(1969, 7, 20, 20, 17, 40))},
        {"a date in a leap day", date(utcTime(2024, 2, 29, 23, 59, 59))},
        {"data of every byte value, over several lines", dataValue(binary)},
        {"data of one byte", dataValue("\xff")},
        {"data of two bytes", dataValue("ab")},
        {"empty data", dataValue("")},
        {"true", boolean(true)},
        {"false", boolean(false)},
        {"empty containers", array({array({}), dict({})})},
        {"every kind nested", allKinds()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        const std::string xml = WrittenXml(c.value.get());
        Parsed back = parse(xml);
        // A failed ASSERT leaves the whole test, so later rows are not tried. The XML is printed
        // with it, as the written text is what one needs to see.
        ASSERT_TRUE(back.value) << back.error << "\n"
                                << xml;
        EXPECT_TRUE(sameTree(c.value.get(), back.value.get())) << xml;
    }
}

// A not-a-number compares unequal even to itself, so it cannot be a row of the table above; the
// value is taken out and asked with isnan.
TEST(XMLPropertyList, ReadsBackNotANumber) {
    Parsed back = parse(WrittenXml(real(std::nan("")).get()));
    ASSERT_TRUE(back.value) << back.error;
    double value = 0;
    ASSERT_TRUE(CFNumberIsFloatType(static_cast<CFNumberRef>(back.value.get())));
    CFNumberGetValue(static_cast<CFNumberRef>(back.value.get()), kCFNumberFloat64Type, &value);
    EXPECT_TRUE(std::isnan(value));
}

// The keys are added in mixed order, so the sorted result must come from the writer. Capitals come
// before small letters, and "a&b" before "b". The two keys outside ASCII show the unit of
// comparison: U+1F600 starts with D83D, which is less than FF5E, so it is written first.
TEST(XMLPropertyList, WritesTheTraditionalLayoutWithKeysInUTF16Order) {
    // U+FF5E sorts before U+1F600 by code point but after it in UTF-16 (D83D DE00).
    auto value = dict({
        {"b", array({integer(-1), real(0.5), boolean(false)})},
        {"\uFF5E", text("x")},
        {"\U0001F600", text("y")},
        {"B", date(utcTime(2009, 12, 31, 1, 2, 3))},
        {"a&b", text("1 < 2 > 0")},
        {"d", dataValue(std::string(60, 'z'))},
        {"e", dict({})},
    });
    // The text is compared whole, tabs and line ends included. The 60 bytes of "d" make 80 base64
    // characters: 68 on the first line and 12 on the second, each line indented like the <data>
    // tag and not one tab deeper. An empty dictionary is written as a single tag.
    EXPECT_EQ(WrittenXml(value.get()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "\t<key>B</key>\n"
              "\t<date>2009-12-31T01:02:03Z</date>\n"
              "\t<key>a&amp;b</key>\n"
              "\t<string>1 &lt; 2 &gt; 0</string>\n"
              "\t<key>b</key>\n"
              "\t<array>\n"
              "\t\t<integer>-1</integer>\n"
              "\t\t<real>0.5</real>\n"
              "\t\t<false/>\n"
              "\t</array>\n"
              "\t<key>d</key>\n"
              "\t<data>\n"
              "\tenp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6\n"
              "\tenp6enp6enp6\n"
              "\t</data>\n"
              "\t<key>e</key>\n"
              "\t<dict/>\n"
              "\t<key>\U0001F600</key>\n"
              "\t<string>y</string>\n"
              "\t<key>\uFF5E</key>\n"
              "\t<string>x</string>\n"
              "</dict>\n"
              "</plist>\n");
}

TEST(XMLPropertyList, ReadsIntegersInDecimalAndHexadecimal) {
    // The smallest value is the delicate row: its digits without the sign, 9223372036854775808,
    // are one more than INT64_MAX, so reading them as a signed number and negating it afterwards
    // would overflow.
    const struct {
        const char *desc;
        const char *text;
        int64_t expected;
    } cases[] = {
        {"decimal", "42", 42},
        {"negative", "-42", -42},
        {"explicit plus and surrounding space", " +7\n", 7},
        {"hexadecimal", "0x1F", 31},
        {"negative hexadecimal", "-0x10", -16},
        {"the largest 64-bit value", "9223372036854775807", INT64_MAX},
        {"the smallest 64-bit value", "-9223372036854775808", INT64_MIN},
        {"the largest hexadecimal value", "0x7FFFFFFFFFFFFFFF", INT64_MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Parsed parsed = parse(plistText(std::string("<integer>") + c.text + "</integer>"));
        ASSERT_TRUE(parsed.value) << parsed.error;
        auto number = static_cast<CFNumberRef>(parsed.value.get());
        EXPECT_FALSE(CFNumberIsFloatType(number));
        int64_t value = 0;
        EXPECT_TRUE(CFNumberGetValue(number, kCFNumberSInt64Type, &value));
        EXPECT_EQ(value, c.expected);
    }
}

TEST(XMLPropertyList, ReadsUnsigned64BitIntegersExactlyAndWritesThemBack) {
    const double twoTo63 = 9223372036854775808.0;
    const struct {
        const char *desc;
        const char *text;
        const char *written;
        // In hexadecimal 0xFFFFFFFFFFFFF800 is 2^64 - 2048. Doubles just below 2^64 are 2048
        // apart, so this number has an exact double, as does 2^63. The maximum, 2^64 - 1, lies
        // between two doubles and therefore has none. The hexadecimal row is written back in
        // decimal.
        std::optional<double> equalReal; // a real of the same value, where one exists
    } cases[] = {
        {"the unsigned 64-bit maximum", "18446744073709551615", "18446744073709551615", std::nullopt},
        {"just above the signed maximum", "9223372036854775808", "9223372036854775808", twoTo63},
        {"in hexadecimal", "0xFFFFFFFFFFFFF800", "18446744073709549568", 18446744073709549568.0},
    };
    CFRef<CFTypeRef> signedMax = integer(INT64_MAX), minusOne = integer(-1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Parsed parsed = parse(plistText(std::string("<integer>") + c.text + "</integer>"));
        ASSERT_TRUE(parsed.value) << parsed.error;
        auto number = static_cast<CFNumberRef>(parsed.value.get());
        EXPECT_FALSE(CFNumberIsFloatType(number));
        int64_t asSigned = 0;
        // CFNumberGetValue returns false when the value does not fit the type asked for. True
        // would mean a wrapped result: the 64 bits of the maximum read as signed give -1.
        EXPECT_FALSE(CFNumberGetValue(number, kCFNumberSInt64Type, &asSigned)) << "reported exact as signed 64-bit";
        const std::string xml = WrittenXml(number);
        EXPECT_NE(xml.find(std::string("<integer>") + c.written + "</integer>"), std::string::npos) << xml;
        Parsed back = parse(xml);
        ASSERT_TRUE(back.value) << back.error;
        EXPECT_TRUE(CFEqual(number, back.value.get()));
        // Equal numbers must have equal hashes, or a number read back could not be found again as
        // a key in a dictionary or set.
        EXPECT_EQ(CFHash(number), CFHash(back.value.get()));
        // by value against the other numbers
        EXPECT_FALSE(CFEqual(number, minusOne.get())) << "equal to the signed value of the same bits";
        // Seen as signed, each of these numbers would be negative and sort below INT64_MAX. The
        // comparison with -1 checks the same with the operands the other way round.
        EXPECT_EQ(CFNumberCompare(number, static_cast<CFNumberRef>(signedMax.get()), nullptr), kCFCompareGreaterThan);
        EXPECT_EQ(CFNumberCompare(static_cast<CFNumberRef>(minusOne.get()), number, nullptr), kCFCompareLessThan);
        if (c.equalReal) {
            CFRef<CFTypeRef> same = real(*c.equalReal);
            // An integer and a real of the same value count as equal here, and so their hashes
            // must agree as well. sameTree exists because this equality hides the difference in
            // kind.
            EXPECT_TRUE(CFEqual(number, same.get()));
            EXPECT_EQ(CFHash(number), CFHash(same.get()));
            // One and a half times the value lies clearly above it. For the last row the real is
            // even beyond 2^64, so it cannot be compared by turning it into an integer.
            CFRef<CFTypeRef> above = real(*c.equalReal * 1.5);
            EXPECT_EQ(CFNumberCompare(number, static_cast<CFNumberRef>(above.get()), nullptr), kCFCompareLessThan);
        }
        double asReal = 0;
        // The conversion to double reports success exactly for the rows that have an equal real;
        // for 2^64 - 1 it must own up to the rounding.
        EXPECT_TRUE(CFNumberGetValue(number, kCFNumberFloat64Type, &asReal) == c.equalReal.has_value());
    }
}

TEST(XMLPropertyList, ReadsIntegersOf32BitsExactlyAsLongValues) {
    const struct {
        const char *text;
        bool fitsLong;
    } cases[] = {{"2147483647", true}, {"-2147483648", true}, {"0", true}, {"2147483648", false}, {"-2147483649", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Parsed parsed = parse(plistText(std::string("<integer>") + c.text + "</integer>"));
        ASSERT_TRUE(parsed.value) << parsed.error;
        // A long value has 32 bits in this layer whatever the size of long on the machine, so the
        // buffer is an int32_t. 2147483647 fits, while 2147483648 must be reported as not fitting
        // instead of being cut to a negative number.
        int32_t value = 0;
        EXPECT_EQ(CFNumberGetValue(static_cast<CFNumberRef>(parsed.value.get()), kCFNumberLongType, &value) != 0,
                  c.fitsLong);
        if (c.fitsLong) {
            EXPECT_EQ(std::to_string(value), c.text);
        }
    }
}

TEST(XMLPropertyList, ReadsRealsInTheFormsOtherWritersUse) {
    // A <real> gives a floating-point number even when its text is a whole number, as with "3".
    // Blanks around the text and a leading plus are accepted. 1e400 is beyond the largest double,
    // about 1.8e308, and becomes infinity instead of being refused.
    const struct {
        const char *text;
        double expected;
    } cases[] = {
        {"1e3", 1000.0},
        {"-0.5", -0.5},
        {"+1.25", 1.25},
        {"  2.0 ", 2.0},
        {"3", 3.0},
        {"inf", HUGE_VAL},
        {"-inf", -HUGE_VAL},
        {"Infinity", HUGE_VAL},
        {"1e400", HUGE_VAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Parsed parsed = parse(plistText(std::string("<real>") + c.text + "</real>"));
        ASSERT_TRUE(parsed.value) << parsed.error;
        auto number = static_cast<CFNumberRef>(parsed.value.get());
        EXPECT_TRUE(CFNumberIsFloatType(number));
        double value = 0;
        CFNumberGetValue(number, kCFNumberFloat64Type, &value);
        EXPECT_EQ(value, c.expected);
    }
}

TEST(XMLPropertyList, ReadsDatesAsSecondsSince2001InUTC) {
    // The expected values come from timegm and not from the code under test. The rows take in both
    // sides of the zero point, a leap day in a century year that has one (2000 divides by 400),
    // and years far outside the range of 32-bit seconds.
    const struct {
        const char *text;
        CFAbsoluteTime expected;
    } cases[] = {
        {"2001-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:00Z", -kCFAbsoluteTimeIntervalSince1970},
        {"2000-02-29T23:59:59Z", utcTime(2000, 2, 29, 23, 59, 59)},
        {"1601-03-01T12:00:00Z", utcTime(1601, 3, 1, 12, 0, 0)},
        {"9999-12-31T23:59:59Z", utcTime(9999, 12, 31, 23, 59, 59)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Parsed parsed = parse(plistText(std::string("<date>") + c.text + "</date>"));
        ASSERT_TRUE(parsed.value) << parsed.error;
        EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(parsed.value.get())), c.expected);
    }
}

TEST(XMLPropertyList, ReadsBase64WithWhitespaceAndOptionalPadding) {
    // Without padding "aGVsbG8" has 7 characters: the first four give 3 bytes, the other three
    // give 2, together the 5 of "hello". A remainder of one character holds less than a byte, so
    // the text "ABCDE" is among the refused inputs further down.
    const struct {
        const char *text;
        const char *expected;
    } cases[] = {
        {"aGVsbG8=", "hello"},
        {"\n\taGVs\n\tbG8=\n\t", "hello"},
        {"aGVsbG8", "hello"},
        {"aGk=", "hi"},
        {"", ""},
        {"  ", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Parsed parsed = parse(plistText(std::string("<data>") + c.text + "</data>"));
        ASSERT_TRUE(parsed.value) << parsed.error;
        EXPECT_EQ(BytesOf(static_cast<CFDataRef>(parsed.value.get())), c.expected);
    }
}

TEST(XMLPropertyList, ReadsTextPiecesReferencesAndPlistsWithoutWrapper) {
    // Text inside a string is kept exactly, blanks included, whereas blanks between other elements
    // mean nothing. A comment disappears but the text on both sides remains, so "a <!-- c --> b"
    // has two spaces. A CDATA section is taken as it stands, markup characters and all, and CR LF
    // becomes LF as XML requires.
    const struct {
        const char *desc;
        std::string xml;
        const char *expected;
    } cases[] = {
        {"predefined entities", plistText("<string>&lt;&gt;&amp;&quot;&apos;</string>"), "<>&\"'"},
        {"character references", plistText("<string>&#65;&#x20AC;&#x1F600;</string>"), "A\u20AC\U0001F600"},
        {"a CDATA section between text", plistText("<string>a<![CDATA[<&>]]>b</string>"), "a<&>b"},
        {"a comment inside text", plistText("<string>a<!-- note -->b</string>"), "ab"},
        {"spaces around a CDATA section", plistText("<string> <![CDATA[x]]> </string>"), " x "},
        {"spaces on each side of a comment", plistText("<string>a <!-- c --> b</string>"), "a  b"},
        {"only blanks around a comment", plistText("<string>\t<!-- c -->\n</string>"), "\t\n"},
        {"a string of blanks", plistText("<string> \n\t</string>"), " \n\t"},
        {"a string of blanks in a document with a comment",
         "<!-- made by hand -->\n" + plistText("\n\t<string>  </string>\n"), "  "},
        {"CRLF line ends", plistText("<string>a\r\nb</string>"), "a\nb"},
        {"a value without <plist>", "<?xml version=\"1.0\"?>\n<string>bare</string>\n", "bare"},
        {"an empty string element", plistText("<string/>"), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Parsed parsed = parse(c.xml);
        ASSERT_TRUE(parsed.value) << parsed.error;
        EXPECT_EQ(Text(static_cast<CFStringRef>(parsed.value.get())), c.expected);
    }
}

TEST(XMLPropertyList, KeepsTheLastValueOfARepeatedKey) {
    // The dictionary must end with one entry, which sameTree checks through the count as well as
    // the value 2.
    Parsed parsed = parse(plistText("<dict><key>k</key><integer>1</integer><key>k</key><integer>2</integer></dict>"));
    ASSERT_TRUE(parsed.value) << parsed.error;
    EXPECT_TRUE(sameTree(dict({{"k", integer(2)}}).get(), parsed.value.get()));
}

// Depth counts the open arrays, the innermost being empty. The tag in front has the same 21
// characters as in plistText and each <array> adds 7, which the expected column of the too deep
// inputs is computed from.
std::string nestedArrays(int depth) {
    std::string xml = "<plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i) xml += "<array>";
    for (int i = 0; i < depth; ++i) xml += "</array>";
    return xml + "</plist>";
}

TEST(XMLPropertyList, ReadsNestingUpToFiveHundredTwelveLevels) {
    // The deepest nesting that is still read. The table of refused inputs has the other side:
    // there the 513th <array> is the one reported.
    Parsed parsed = parse(nestedArrays(512));
    EXPECT_TRUE(parsed.value) << parsed.error;
}

TEST(XMLPropertyList, RefusesMalformedInputSayingWhere) {
    const struct {
        const char *desc;
        std::string xml;
        // Both count from 1, a tab being one column. A bad value is placed at the start tag of its
        // element, so "12abc" is reported at 22 and not at its letter. An entity is placed at its
        // ampersand: 21 for the tag, 8 for <string>, 1 for the "a", so "&x;" is at 31. Truncated
        // input is placed just behind its last character. At 100000 levels the place is the same
        // as at 600, since reading stops at the limit.
        int line, column;
    } cases[] = {
        {"truncated inside a dictionary", "<plist>\n<dict>\n\t<key>a</key>", 3, 14},
        {"an unknown tag", "<plist>\n  <foo/>\n</plist>", 2, 3},
        {"an integer beyond 2^64-1", plistText("<integer>18446744073709551616</integer>"), 1, 22},
        {"a negative integer below -2^63", plistText("<integer>-9223372036854775809</integer>"), 1, 22},
        {"a hexadecimal integer of 65 bits", plistText("<integer>0x10000000000000000</integer>"), 1, 22},
        {"a malformed integer", plistText("<integer>12abc</integer>"), 1, 22},
        {"an empty integer", plistText("<integer/>"), 1, 22},
        {"a malformed real", plistText("<real>1.5.2</real>"), 1, 22},
        {"bad base64", plistText("<data>AB*C</data>"), 1, 22},
        {"base64 of a lone character", plistText("<data>ABCDE</data>"), 1, 22},
        {"text after base64 padding", plistText("<data>AB==CD</data>"), 1, 22},
        {"a day that does not exist", plistText("<date>2023-02-29T00:00:00Z</date>"), 1, 22},
        {"a date without its zone", plistText("<date>2023-01-01T00:00:00</date>"), 1, 22},
        {"a document type with an entity declaration",
         "<!DOCTYPE plist [<!ENTITY x \"y\">]>\n<plist><string>&x;</string></plist>", 1, 11},
        {"an undeclared entity", plistText("<string>a&x;</string>"), 1, 31},
        {"a reference to the NUL character", plistText("<string>&#0;</string>"), 1, 30},
        {"nesting deeper than the limit", nestedArrays(600), 1, 21 + 512 * 7 + 1},
        {"nesting far deeper than the limit", nestedArrays(100000), 1, 21 + 512 * 7 + 1},
        {"a key without a value", plistText("<dict><key>a</key></dict>"), 1, 28},
        {"a key followed by a key", plistText("<dict><key>a</key><key>b</key><true/></dict>"), 1, 40},
        {"a key that is not a string", plistText("<dict><integer>1</integer><string>x</string></dict>"), 1, 28},
        {"a key outside a dictionary", plistText("<array><key>a</key></array>"), 1, 29},
        {"text inside a dictionary", plistText("<dict>oops<key>a</key><true/></dict>"), 1, 28},
        {"text inside an array", "<plist>\n<array>\n<true/>oops\n</array></plist>", 3, 8},
        {"text inside a boolean", plistText("<true>yes</true>"), 1, 22},
        {"an element inside a string", plistText("<string>a<b/>c</string>"), 1, 31},
        {"text before the top-level element", "junk<plist><true/></plist>", 1, 1},
        {"text after the top-level element", plistText("<true/>") + "\njunk", 2, 1},
        {"two top-level elements", "<plist><true/></plist><plist/>", 1, 23},
        {"two values in <plist>", plistText("<true/><false/>"), 1, 29},
        {"an empty <plist>", "\n<plist></plist>", 2, 1},
        {"empty input", "", 1, 1},
        {"a closing tag that does not match", plistText("<string>x</integer>"), 1, 33},
        {"text that is not UTF-8", plistText("<string>\xff</string>"), 1, 22},
        {"columns counted in characters", "<plist>\n<array><string>\u65e5\u672c</string><foo/></array></plist>", 2, 27},
        {"an element name that is not UTF-8", "<\x92/>", 1, 1},
        {"an unknown tag after two empty strings (the first text pooled is empty)",
         plistText("<array><string/><string/><foo/></array>"), 1, 47},
        {"an encoding no converter knows", "<?xml version=\"1.0\" encoding=\"no-such-code\"?><plist/>", 1, 31},
        {"UTF-16 declared in a text of single bytes", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist/>", 1, 31},
        {"a malformed encoding declaration", "<?xml version=\"1.0\" encoding=\"a b\"?><plist/>", 1, 30},
        {"a byte that is not in the declared encoding",
         "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<plist><string>ab\xe9</string></plist>", 2, 18},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Parsed parsed = parse(c.xml);
        EXPECT_FALSE(parsed.value);
        // Only the place is compared, not the rest of the message, so the wording of an error can
        // change without touching the table.
        const std::string where = "at line " + std::to_string(c.line) + ", column " + std::to_string(c.column);
        EXPECT_NE(parsed.error.find(where), std::string::npos) << parsed.error;
    }
}

TEST(XMLPropertyList, ClearsTheErrorStringOnSuccess) {
    // 22 is the length of this text without its terminating NUL: 7 for <plist>, 7 for <true/> and
    // 8 for </plist>.
    CFRef<CFDataRef> input(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>("<plist><true/></plist>"), 22));
    // Starts as something other than null to show that success overwrites it. A caller may then
    // test the string alone without having set it first. It is a constant, so losing the pointer
    // leaks nothing.
    CFStringRef error = CFSTR("untouched");
    CFRef<CFPropertyListRef> value(CFPropertyListCreateFromXMLData(nullptr, input.get(), 0, &error));
    EXPECT_TRUE(value);
    EXPECT_EQ(error, nullptr);
}

TEST(XMLPropertyList, WritesNothingForAValueThatIsNoPropertyList) {
    CFRef<CFURLRef> url(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/etc"), kCFURLPOSIXPathStyle, true));
    CFRef<CFMutableDictionaryRef> numberKeyed(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(numberKeyed.get(), integer(1).get(), text("one").get());
    CFRef<CFMutableArrayRef> selfContaining(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    // The array now retains itself, so its count cannot reach zero when the CFRef lets go; the
    // cycle has to be broken by hand at the end of the test.
    CFArrayAppendValue(selfContaining.get(), selfContaining.get());
    // value is a bare pointer, and the rows differ in ownership: the first borrows from url, while
    // the others hold a reference of their own, given by release or CFRetain. The loop after the
    // checks releases exactly those, which is why it starts at 1. A new row has to be added behind
    // the first and must bring its own reference.
    const struct {
        const char *desc;
        CFTypeRef value;
        bool validInOpenStep;
    } cases[] = {
        {"a URL", url.get(), false},
        {"a URL inside a dictionary", dict({{"u", CFRef<CFTypeRef>::retain(url.get())}}).release(), false},
        {"a dictionary with a number for a key", CFRetain(numberKeyed.get()), false},
        {"an array that holds itself", CFRetain(selfContaining.get()), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        // WrittenXml answers "<null>" when no data was made. For the array that holds itself,
        // writing, checking and copying each have to stop on their own instead of following the
        // cycle without end.
        EXPECT_EQ(WrittenXml(c.value), "<null>");
        EXPECT_FALSE(CFPropertyListIsValid(c.value, kCFPropertyListXMLFormat_v1_0));
        CFRef<CFPropertyListRef> copy(CFPropertyListCreateDeepCopy(nullptr, c.value, kCFPropertyListImmutable));
        EXPECT_FALSE(copy);
    }
    for (size_t i = 1; i < std::size(cases); ++i) CFRelease(cases[i].value);
    CFArrayRemoveAllValues(selfContaining.get()); // breaks the cycle
}

TEST(XMLPropertyList, IsValidOnlyForKindsTheFormatHolds) {
    const struct {
        const char *desc;
        CFRef<CFTypeRef> value;
        // The old OpenStep format has strings, data, arrays and dictionaries, but no numbers,
        // dates or booleans. A date inside an array is enough to make the whole tree unfit for it.
        // The binary format is held to the same answers as XML.
        bool inXML, inOpenStep;
    } cases[] = {
        {"strings and data in containers", dict({{"a", array({text("x"), dataValue("y")})}}), true, true},
        {"a number", integer(1), true, false},
        {"a date in an array", array({date(0)}), true, false},
        {"a boolean", boolean(true), true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(CFPropertyListIsValid(c.value.get(), kCFPropertyListXMLFormat_v1_0) != 0, c.inXML);
        EXPECT_EQ(CFPropertyListIsValid(c.value.get(), kCFPropertyListBinaryFormat_v1_0) != 0, c.inXML);
        EXPECT_EQ(CFPropertyListIsValid(c.value.get(), kCFPropertyListOpenStepFormat) != 0, c.inOpenStep);
    }
}

// ---- mutability of parsed trees and deep copies

struct Mutability {
    const char *desc;
    CFOptionFlags option;
    // containers stands for arrays and dictionaries, leaves for strings and data. In the three
    // rows below leaves are mutable only along with the containers.
    bool containers, leaves;
};
constexpr Mutability kMutabilities[] = {
    {"immutable", kCFPropertyListImmutable, false, false},
    {"mutable containers", kCFPropertyListMutableContainers, true, false},
    {"mutable containers and leaves", kCFPropertyListMutableContainersAndLeaves, true, true},
};

// AA== is a single zero byte. expectMutability counts on exactly this content: one key, two list
// items, a string "s" and data of length 1.
const char kEditableTree[] =
    "<plist><dict><key>list</key><array><string>s</string><data>AA==</data></array></dict></plist>";

// tree: {"list": ["s", <00>]}
void expectMutability(CFPropertyListRef tree, const Mutability &m) {
    // The casts change only the pointer types. Whether an edit is allowed is decided by the object
    // at run time, and that is what is tested here.
    auto root = (CFMutableDictionaryRef) tree;
    auto list = (CFMutableArrayRef) CFDictionaryGetValue(root, CFSTR("list"));
    // A fatal assertion needs a function that returns void, and it leaves only this helper; the
    // calling test goes on with its next row.
    ASSERT_NE(list, nullptr);
    auto string = (CFMutableStringRef) CFArrayGetValueAtIndex(list, 0);
    auto bytes = (CFMutableDataRef) CFArrayGetValueAtIndex(list, 1);
    if (m.containers) {
        // Edits the tree it is given, so a caller must pass one it does not need unchanged
        // afterwards. The counts show that the edits took effect and were not silently ignored.
        CFDictionarySetValue(root, CFSTR("more"), kCFBooleanTrue);
        CFArrayAppendValue(list, kCFBooleanTrue);
        EXPECT_EQ(CFDictionaryGetCount(root), 2);
        EXPECT_EQ(CFArrayGetCount(list), 3);
    } else {
        // The statement runs in a child process, which must end with a message containing
        // "immutable". The tree in this process is left as it was, so the checks after it see the
        // same content.
        EXPECT_DEATH(CFDictionarySetValue(root, CFSTR("more"), kCFBooleanTrue), "immutable");
        EXPECT_DEATH(CFArrayAppendValue(list, kCFBooleanTrue), "immutable");
    }
    if (m.leaves) {
        CFStringAppend(string, CFSTR("t"));
        CFDataAppendBytes(bytes, reinterpret_cast<const UInt8 *>("\1"), 1);
        EXPECT_EQ(Text(string), "st");
        EXPECT_EQ(CFDataGetLength(bytes), 2);
    } else {
        EXPECT_DEATH(CFStringAppend(string, CFSTR("t")), "immutable");
        EXPECT_DEATH(CFDataAppendBytes(bytes, reinterpret_cast<const UInt8 *>("\1"), 1), "immutable");
    }
}

TEST(PropertyListMutability, ParsedTreesAreMutableAsAsked) {
    // In this style each death test starts the program anew and runs this test again up to the
    // statement expected to die. What comes before it must therefore give the same tree each time.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto &m : kMutabilities) {
        SCOPED_TRACE(m.desc);
        Parsed parsed = parse(kEditableTree, m.option);
        ASSERT_TRUE(parsed.value) << parsed.error;
        expectMutability(parsed.value.get(), m);
    }
}

TEST(PropertyListMutability, DeepCopiesAreMutableAsAskedAndIndependent) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Parsed original = parse(kEditableTree, kCFPropertyListMutableContainersAndLeaves);
    ASSERT_TRUE(original.value) << original.error;
    for (const auto &m : kMutabilities) {
        SCOPED_TRACE(m.desc);
        // An immutable copy taken before the edits gives the comparison below something that
        // cannot have changed with either tree. The original must keep its first content over all
        // three rounds, as each copy is expected to start with one key and two items.
        CFRef<CFPropertyListRef> before(
            CFPropertyListCreateDeepCopy(nullptr, original.value.get(), kCFPropertyListImmutable));
        CFRef<CFPropertyListRef> copy(CFPropertyListCreateDeepCopy(nullptr, original.value.get(), m.option));
        ASSERT_TRUE(copy);
        // Checked before the edits, because expectMutability changes the copy when its options
        // allow that.
        EXPECT_TRUE(sameTree(original.value.get(), copy.get()));
        expectMutability(copy.get(), m);
        EXPECT_TRUE(sameTree(before.get(), original.value.get())) << "editing the copy changed the original";
    }
}

// Equal one-entry dictionaries may be shared by the reader as long as nobody can edit them. Once
// the containers are mutable, each has to be an object of its own: setting the first link to C
// must leave the second at A. The link to B between equal ones checks that sharing does not mix up
// different values.
TEST(PropertyListMutability, RepeatedOneEntryDictionariesAreEqualButEditedApartWhenMutable) {
    const std::string xml = plistText(
        "<array>"
        "<dict><key>__LINK__</key><string>/NetworkServices/A</string></dict>"
        "<dict><key>__LINK__</key><string>/NetworkServices/A</string></dict>"
        "<dict><key>__LINK__</key><string>/NetworkServices/B</string></dict>"
        "<dict><key>__LINK__</key><string>/NetworkServices/A</string></dict>"
        "</array>");
    auto linkAt = [](CFArrayRef list, CFIndex index) {
        auto link = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, index));
        return Text(static_cast<CFStringRef>(CFDictionaryGetValue(link, CFSTR("__LINK__"))));
    };
    Parsed immutable = parse(xml);
    ASSERT_TRUE(immutable.value) << immutable.error;
    auto list = static_cast<CFArrayRef>(immutable.value.get());
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(list, 0), CFArrayGetValueAtIndex(list, 1)));
    EXPECT_EQ(linkAt(list, 2), "/NetworkServices/B");

    Parsed editable = parse(xml, kCFPropertyListMutableContainers);
    ASSERT_TRUE(editable.value) << editable.error;
    list = static_cast<CFArrayRef>(editable.value.get());
    auto first = (CFMutableDictionaryRef) CFArrayGetValueAtIndex(list, 0);
    CFDictionarySetValue(first, CFSTR("__LINK__"), CFSTR("/NetworkServices/C"));
    EXPECT_EQ(linkAt(list, 1), "/NetworkServices/A");
}

// ---- exchange with python's plistlib

TEST(PlistlibExchange, ReadsWhatPlistlibWrote) {
    // A wrong path to the fixture would show up here too, as there would be no value to compare.
    Parsed parsed = parse(ReadFile(NETPREFS_FIXTURES "/plistlib-all-kinds.plist"));
    ASSERT_TRUE(parsed.value) << parsed.error;
    EXPECT_TRUE(sameTree(allKinds().get(), parsed.value.get()));
}

// Runs an empty program. The shell reports a missing python3 with a status other than 0, and the
// output is thrown away so that it does not clutter the test log.
bool havePython() { return std::system("python3 -c pass >/dev/null 2>&1") == 0; }

// status is set on both ways out: -1 if the command could not be started, otherwise the raw wait
// status of pclose. An exit code of 1 arrives as 256, so callers should compare with 0 only.
// Standard error is not caught: Python's complaints go to the test log and do not mix with the
// property list read from standard output.
std::string runCommand(const std::string &command, int &status) {
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return "";
    }
    std::string out;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    status = pclose(pipe);
    return out;
}

// Loads argv[1], compares it kind for kind with all_kinds(), and writes it back.
constexpr char kPlistlibCheck[] = R"(
import plistlib, sys
sys.path.insert(0, sys.argv[2])
from make_plistlib_all_kinds import all_kinds
def same(a, b):
    if type(a) is not type(b): return False
    if isinstance(a, dict): return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list): return len(a) == len(b) and all(map(same, a, b))
    return a == b
with open(sys.argv[1], 'rb') as f:
    loaded = plistlib.load(f)
if not same(loaded, all_kinds()):
    sys.stderr.write('plistlib read something else: %r\n' % (loaded,))
    sys.exit(1)
sys.stdout.buffer.write(plistlib.dumps(loaded))
)";

TEST(PlistlibExchange, PlistlibReadsWhatThisLayerWritesAndBack) {
    if (!havePython()) GTEST_SKIP() << "python3 is not installed";
    netprefs::test::TempRoot root;
    root.write("written.plist", WrittenXml(allKinds().get()));
    root.write("check.py", kPlistlibCheck);
    int status = 0;
    // The script imports all_kinds from the fixtures folder, its second argument, and -B keeps
    // Python from leaving compiled files there. The last two literals are joined by the compiler,
    // which is why no plus stands between them.
    const std::string rewritten = runCommand("python3 -B " + (root / "check.py").string() + " " +
                                                 (root / "written.plist").string() + " " NETPREFS_FIXTURES,
                                             status);
    ASSERT_EQ(status, 0) << "plistlib did not read back the same tree";
    Parsed parsed = parse(rewritten);
    ASSERT_TRUE(parsed.value) << parsed.error;
    // Closes the circle: written here, read and written by plistlib, read here again. A kind lost
    // on the way back, such as a real turned into an integer, would be caught by sameTree.
    EXPECT_TRUE(sameTree(allKinds().get(), parsed.value.get()));
}

// ---- documents in other encodings

// text converted by the C library's iconv; throws nothing, fails the test
std::string convert(const std::string &utf8Text, const char *to) {
    iconv_t converter = iconv_open(to, "UTF-8");
    // iconv_open reports failure as -1 cast to its handle type, not as null. The failure is
    // recorded without leaving the test, since fatal assertions cannot be used in a function that
    // returns a string.
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv cannot convert to " << to;
        return "";
    }
    // Four bytes for each byte of input is enough for the widest target, UTF-32, where an ASCII
    // letter grows from 1 byte to 4. The 8 bytes on top leave room for a mark some converters
    // write first.
    std::string out(utf8Text.size() * 4 + 8, '\0');
    // iconv moves this pointer along the input but does not write through it, so the const may be
    // cast away.
    char *in = const_cast<char *>(utf8Text.data());
    size_t inLeft = utf8Text.size(), outLeft = out.size();
    char *target = out.data();
    if (iconv(converter, &in, &inLeft, &target, &outLeft) == static_cast<size_t>(-1)) ADD_FAILURE() << "iconv failed";
    iconv_close(converter);
    // Cuts off what iconv left unused. Three letters turned into UTF-16LE start with 20 bytes, use
    // 6 and leave 14, so 6 remain.
    out.resize(out.size() - outLeft);
    return out;
}

// every kind, at the top and two and four levels down
CFRef<CFTypeRef> everyKindNested() {
    return array({allKinds(), dict({{"Down", array({allKinds(), dict({{"Deeper", array({allKinds()})}})})}})});
}

// Changes the name in the XML declaration and not the bytes; convert does that part. The text must
// contain encoding="UTF-8", because replace throws when find comes back with npos. The first match
// is the declaration, which stands at the start of the document. xml is a copy, so the caller's
// text stays as it is.
std::string declaring(std::string xml, const char *encoding) {
    const std::string declared = "encoding=\"UTF-8\"";
    xml.replace(xml.find(declared), declared.size(), std::string("encoding=\"") + encoding + "\"");
    return xml;
}

struct Encoded {
    const char *desc;
    const char *iconvName;
    // Kept apart from the converter's name, since the LE and BE names write no mark of their own.
    // It is a std::string because the UTF-32 marks contain zero bytes, where a plain C string
    // would end; those rows give the length 4 explicitly.
    std::string byteOrderMark;
    const char *declared; // in the XML declaration
};

// The UTF-16 and UTF-32 rows declare no byte order, so the reader has to take it from the mark or,
// where there is none, from the pattern of the first bytes.
const Encoded kEncodings[] = {
    {"UTF-8", "UTF-8", "", "UTF-8"},
    {"UTF-8 with a byte order mark", "UTF-8", "\xEF\xBB\xBF", "UTF-8"},
    {"UTF-16, little-endian, with a byte order mark", "UTF-16LE", "\xFF\xFE", "UTF-16"},
    {"UTF-16, big-endian, with a byte order mark", "UTF-16BE", "\xFE\xFF", "UTF-16"},
    {"UTF-16, little-endian, without a byte order mark", "UTF-16LE", "", "UTF-16"},
    {"UTF-16, big-endian, without a byte order mark", "UTF-16BE", "", "UTF-16"},
    {"UTF-32, little-endian, with a byte order mark", "UTF-32LE", std::string("\xFF\xFE\0\0", 4), "UTF-32"},
    {"UTF-32, big-endian, with a byte order mark", "UTF-32BE", std::string("\0\0\xFE\xFF", 4), "UTF-32"},
    {"UTF-32, big-endian, without a byte order mark", "UTF-32BE", "", "UTF-32"},
};

TEST(XMLPropertyListEncodings, ReadsEveryKindInUTF8UTF16AndUTF32Equal) {
    CFRef<CFTypeRef> expected = everyKindNested();
    const std::string xml = WrittenXml(expected.get());
    for (const auto &e : kEncodings) {
        SCOPED_TRACE(e.desc);
        for (CFOptionFlags mutability : {kCFPropertyListImmutable, kCFPropertyListMutableContainersAndLeaves}) {
            // The order matters: the declaration is replaced while the text is still UTF-8, as it
            // could not be found in UTF-16 bytes. The mark goes in front last and is not
            // converted.
            Parsed parsed = parse(e.byteOrderMark + convert(declaring(xml, e.declared), e.iconvName), mutability);
            ASSERT_TRUE(parsed.value) << parsed.error;
            EXPECT_TRUE(sameTree(expected.get(), parsed.value.get()));
        }
    }
}

TEST(XMLPropertyListEncodings, ReadsOtherEncodingsTheDeclarationNames) {
    const struct {
        const char *declared;
        const char *iconvName;
    } cases[] = {{"ISO-8859-1", "ISO-8859-1"}, {"windows-1252", "WINDOWS-1252"}, {"macintosh", "MACINTOSH"}};
    const std::string body =
        plistText("<dict><key>Gr\u00fc\u00dfe</key><string>caf\u00e9 \u00e0 \u00c9</string></dict>");
    CFRef<CFTypeRef> expected = dict({{"Gr\u00fc\u00dfe", text("caf\u00e9 \u00e0 \u00c9")}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.declared);
        const std::string xml = std::string("<?xml version=\"1.0\" encoding=\"") + c.declared + "\"?>\n" + body;
        Parsed parsed = parse(convert(xml, c.iconvName));
        ASSERT_TRUE(parsed.value) << parsed.error;
        EXPECT_TRUE(sameTree(expected.get(), parsed.value.get()));
    }
}

TEST(XMLPropertyListEncodings, SaysWhereInTheDocumentsOwnLinesAndColumns) {
    // columns count characters, a character beyond 16 bits being one
    const std::string xml =
        "<plist>\n<array><string>\u65e5</string>\n<string>\U0001F600</string><foo/></array></plist>";
    for (const auto &e : kEncodings) {
        SCOPED_TRACE(e.desc);
        Parsed parsed = parse(e.byteOrderMark + convert(xml, e.iconvName));
        EXPECT_FALSE(parsed.value);
        EXPECT_NE(parsed.error.find("at line 3, column 19"), std::string::npos) << parsed.error;
    }
    // a lone surrogate is no UTF-16
    Parsed broken = parse(convert("<plist>\n<string>ab", "UTF-16LE") + std::string("\x00\xD8", 2) +
                          convert("</string></plist>", "UTF-16LE"));
    EXPECT_FALSE(broken.value);
    EXPECT_NE(broken.error.find("at line 2, column 11"), std::string::npos) << broken.error;
}

TEST(XMLPropertyListEncodings, ReadsTextsLargerThanTheHeapTakesThem) {
    const std::string longText(5 << 20, 'a'); // large texts are read in memory of their own
    // The string has 5242880 letters, twice that in bytes as UTF-16LE. The <true/> behind it shows
    // that reading goes on at the right place after the long text.
    const std::string xml = plistText("<array><string>" + longText + "</string><true/></array>");
    for (const char *encoding : {"UTF-8", "UTF-16LE"}) {
        SCOPED_TRACE(encoding);
        Parsed parsed = parse(convert(xml, encoding));
        ASSERT_TRUE(parsed.value) << parsed.error;
        EXPECT_TRUE(sameTree(array({text(longText.c_str()), boolean(true)}).get(), parsed.value.get()));
    }
}

// A large text is given back to the system as its tree is built; what is
// read after that, and where a failure after it is placed, must not change.
TEST(XMLPropertyList, ReadsLargeTextsWholeWhileGivingTheirTextBack) {
    std::vector<CFRef<CFTypeRef>> services, links;
    // The pieces differ on purpose: every id is unique and has characters beyond ASCII, the names
    // repeat after 97, and each of the 500 link paths occurs 48 times. Text lost or mixed up while
    // the tree is built would thus show at some index.
    for (int i = 0; i < 24000; ++i) {
        const std::string id = "service-" + std::to_string(i) + "-\u00e9\u65e5";
        // The pointers from c_str() point into temporaries, which live until the end of this
        // statement. That is long enough, because text and dict have made their own strings by
        // then.
        services.push_back(dict({{id.c_str(), dict({{"Name", text(("Modem " + std::to_string(i % 97)).c_str())},
                                                    {"Order", integer(i)}})}}));
        // links repeat: their one-entry dictionaries are shared when read
        links.push_back(dict({{"__LINK__", text(("/NetworkServices/" + std::to_string(i % 500)).c_str())}}));
    }
    CFRef<CFTypeRef> tree = dict({{"Services", array(services)}, {"Links", array(links)}});
    CFRef<CFDataRef> xml(CFPropertyListCreateXMLData(nullptr, tree.get()));
    ASSERT_TRUE(xml);
    // The bytes of a CFData have no terminating NUL, so the length has to be passed along.
    const std::string utf8(reinterpret_cast<const char *>(CFDataGetBytePtr(xml.get())),
                           static_cast<size_t>(CFDataGetLength(xml.get())));
    // Guards the test itself: if the tree above were made smaller, this would fail instead of
    // letting the test pass without any text having been given back.
    ASSERT_GT(utf8.size(), size_t(5) << 20); // more than one step of text given back
    for (const char *encoding : {"UTF-8", "UTF-16LE"}) {
        SCOPED_TRACE(encoding);
        Parsed parsed = parse(convert(utf8, encoding));
        ASSERT_TRUE(parsed.value) << parsed.error;
        EXPECT_TRUE(sameTree(tree.get(), parsed.value.get()));
    }
}

TEST(XMLPropertyList, SaysWhereInLargeTextsAfterGivingTheirTextBack) {
    // Lambda called on the spot, so that the finished text can be const. It stops after 9 << 19
    // bytes, which is 4718592 or 4.5 MiB, and the characters at the end of each line have 2 and 4
    // bytes to set bytes and columns apart.
    const std::string manyLines = [] {
        std::string lines;
        for (int i = 0; lines.size() < (size_t(9) << 19); ++i)
            lines += "\t<string>line " + std::to_string(i) + " \u00e9\U0001F600</string>\n";
        return lines;
    }();
    std::string oneLine;
    // Holds no line break, so the column in the rows that use it grows into the millions and has
    // to be right across all text given back on the way.
    for (int i = 0; oneLine.size() < (size_t(9) << 19); ++i) oneLine += "<string>\u65e5\u672c " + std::to_string(i) + "</string>";
    const struct {
        const char *desc;
        std::string xml;
        // Searched from the end of the document, so the last occurrence counts. It must therefore
        // not appear again after the place of the failure.
        std::string failing; // the text the failure is placed at
    } cases[] = {
        {"a malformed integer after many lines",
         plistText("<array>\n" + manyLines + "\t<string>x</string><integer>1x</integer></array>"), "<integer>1x"},
        {"an unknown tag at the end of one long line of characters beyond ASCII",
         plistText("<array>" + oneLine + "<foo/></array>"), "<foo/>"},
        {"a key without a value after a long line",
         plistText("<dict>\n<key>a</key><array>" + oneLine + "</array>\n\t<key>b</key></dict>"), "<key>b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        // line and column counted here as a reader sees them: characters, not bytes
        const std::string before = c.xml.substr(0, c.xml.rfind(c.failing));
        const size_t lastBreak = before.rfind('\n');
        const std::string lastLine = lastBreak == std::string::npos ? before : before.substr(lastBreak + 1);
        const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
        const size_t column = 1 + static_cast<size_t>(std::count_if(lastLine.begin(), lastLine.end(), [](char ch) {
                                  return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
                              }));
        const std::string where = "at line " + std::to_string(line) + ", column " + std::to_string(column);
        // The same place is expected for both encodings, since lines and characters do not depend
        // on how the text is stored.
        for (const char *encoding : {"UTF-8", "UTF-16LE"}) {
            SCOPED_TRACE(encoding);
            Parsed parsed = parse(convert(c.xml, encoding));
            EXPECT_FALSE(parsed.value);
            EXPECT_NE(parsed.error.find(where), std::string::npos) << parsed.error << " (expected " << where << ")";
        }
    }
}

TEST(XMLPropertyList, QuotesNamesThatAreNotTextSafelyInItsMessage) {
    Parsed parsed = parse("<plist><a\x92\u00e9\xff/></plist>");
    EXPECT_FALSE(parsed.value);
    EXPECT_NE(parsed.error.find("unknown tag <a\\x92\u00e9\\xFF>"), std::string::npos) << parsed.error;
}

// ---- the platform's layout

std::string fixture(const char *name) { return ReadFile(std::string(NETPREFS_FIXTURES "/") + name); }

TEST(XMLPropertyList, WritesAFileInThePlatformsLayoutBackByteForByte) {
    const std::string original = fixture("data-layout.plist");
    // An empty text would otherwise show up only as a puzzling parse error in the loop.
    ASSERT_FALSE(original.empty());
    // The options build different kinds of objects from the same text, yet the writer must produce
    // the same bytes from each.
    for (const auto &m : kMutabilities) {
        SCOPED_TRACE(m.desc);
        Parsed parsed = parse(original, m.option);
        ASSERT_TRUE(parsed.value) << parsed.error;
        EXPECT_EQ(WrittenXml(parsed.value.get()), original);
    }
}

// Loads argv[1] and argv[2] and says whether they hold the same tree.
constexpr char kPlistlibSame[] = R"(
import plistlib, sys
trees = [plistlib.load(open(path, 'rb')) for path in sys.argv[1:3]]
if trees[0] != trees[1]:
    sys.stderr.write('plistlib read different trees\n')
    sys.exit(1)
)";

TEST(PlistlibExchange, PlistlibReadsWhatThisLayerWritesFromEachEncodingAndLayout) {
    if (!havePython()) GTEST_SKIP() << "python3 is not installed";
    netprefs::test::TempRoot root;
    root.write("same.py", kPlistlibSame);
    // One UTF-8 text serves as reference for all the encodings, because they hold the same tree.
    const std::string everyKind = WrittenXml(everyKindNested().get());
    struct Document {
        std::string desc, text;
        // For the layout fixture the reference is the file itself, as plistlib can read that one
        // directly.
        std::string reference; // what plistlib must find in the text written (it reads no UTF-32)
    };
    std::vector<Document> documents;
    for (const auto &e : kEncodings)
        documents.push_back(
            {e.desc, e.byteOrderMark + convert(declaring(everyKind, e.declared), e.iconvName), everyKind});
    documents.push_back({"the layout fixture", fixture("data-layout.plist"), fixture("data-layout.plist")});
    for (const auto &[desc, document, reference] : documents) {
        SCOPED_TRACE(desc);
        Parsed parsed = parse(document);
        ASSERT_TRUE(parsed.value) << parsed.error;
        root.write("original.plist", reference);
        // Both files are replaced in each round, so the script always compares the current
        // document with its own reference.
        root.write("written.plist", WrittenXml(parsed.value.get()));
        int status = 0;
        // The script writes nothing to standard output, so the returned text is dropped and the
        // status alone decides.
        runCommand("python3 -B " + (root / "same.py").string() + " " + (root / "original.plist").string() + " " +
                       (root / "written.plist").string(),
                   status);
        EXPECT_EQ(status, 0) << "plistlib reads something else from what was written";
    }
}

} // namespace
