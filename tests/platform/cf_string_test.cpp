// Strings: formatting, comparison, encodings, normalization and edits.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/CFInternal.h>
#include <CoreFoundation/CFRefPrivate.h>

#include <gtest/gtest.h>

#include "CFText.h"

#include <functional>
#include <string>
#include <vector>

using netprefs::CFRef;

namespace {

// A capacity of 0 sets no upper length, so the tests below can make the text longer. The temporary
// from Str lives until the copy is made, and the returned holder owns the copy's one reference.
CFRef<CFMutableStringRef> mutableStr(const char *text) {
    return CFRef<CFMutableStringRef>(CFStringCreateMutableCopy(nullptr, 0, Str(text).get()));
}

// Gives two lower-case digits per byte, high half first, so 0x8E becomes "8e" and 0x00 becomes
// "00". The fixed width keeps zero bytes visible, which the UTF-16 rows such as "004100e9" depend
// on.
std::string hex(const std::vector<UInt8> &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (UInt8 b : bytes) {
        // The byte type is unsigned, so the shift leaves 0 to 15 and stays inside the digit table.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Each row holds a function, not a finished string, so the formatting runs inside the loop under
// that row's trace. Variadic arguments carry no types: the directives alone tell the formatter
// what to fetch, so a row's argument types must match its format exactly.
TEST(Format, ExpandsObjectsNumberedPlaceholdersAndPrintfDirectives) {
    CFRef<CFNumberRef> number;
    int32_t value = 42;
    number.reset(CFNumberCreate(nullptr, kCFNumberSInt32Type, &value));
    // A width counts the sign, so "%05d" of -42 gives "-0042". In "%2$s=%1$d" the integer is the
    // first argument although it is printed last, so its type has to be known before the string
    // behind it can be fetched. The longs row uses 4294967295, which fits an unsigned long of 32
    // or 64 bits. The last row passes no arguments, since "%k" and a trailing "%" must be copied
    // as text and fetch nothing.
    const struct {
        const char *desc;
        std::function<CFStringRef()> make;
        const char *expected;
    } cases[] = {
        {"paths from strings", [] { return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("/%@/%@"), CFSTR("Sets"), CFSTR("0")); },
         "/Sets/0"},
        {"numbered placeholders out of order",
         [] { return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%2$@, Port %1$@"), CFSTR("1"), CFSTR("Slot A")); },
         "Slot A, Port 1"},
        {"a number by %@", [&] { return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("[%@]"), number.get()); }, "[42]"},
        {"null by %@", [] { return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@"), (CFTypeRef) nullptr); }, "(null)"},
        {"%i after a path", [] { return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@/%i"), CFSTR("/Sets"), 7); },
         "/Sets/7"},
        {"%ld and %lu take longs",
         [] { return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%lu,%lu %ld"), 5ul, 4294967295ul, -3l); },
         "5,4294967295 -3"},
        {"%d %u %x %X with width and flags",
         [] { return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%05d|%-4u|%x|%#X"), -42, 7u, 255u, 255u); },
         "-0042|7   |ff|0XFF"},
        {"%s %c %%", [] { return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%s%c%%"), "caf\xC3\xA9", 'x'); },
         "caf\xC3\xA9x%"},
        {"%f %g with precision", [] { return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%.2f %g"), 3.14159, 0.5); },
         "3.14 0.5"},
        {"width and left alignment of %@ and %s",
         [] { return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("[%6@][%-4s]"), CFSTR("ab"), "c"); },
         "[    ab][c   ]"},
        {"star width", [] { return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("[%*d]"), 4, 7); }, "[   7]"},
        {"numbered integer and string directives",
         [] { return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%2$s=%1$d"), 9, "n"); }, "n=9"},
        {"a non-ASCII format", [] { return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("\xC3\xA9%@\xC3\xA9"), CFSTR("-")); },
         "\xC3\xA9-\xC3\xA9"},
        {"a non-ASCII string after ASCII ones by %@",
         [] { return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("/%@/%@/%@"), CFSTR("Sets"), CFSTR("0"), CFSTR("caf\xC3\xA9")); },
         "/Sets/0/caf\xC3\xA9"},
        {"a number after a string by %@",
         [&] { return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@/%@/"), CFSTR("Sets"), number.get()); }, "Sets/42/"},
        {"a string after %%", [] { return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@%%%@"), CFSTR("5"), CFSTR("x")); },
         "5%x"},
        {"an unfinished or unknown directive stays as text",
         [] { return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("100%k and 5%")); }, "100%k and 5%"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFRef<CFStringRef> result(c.make());
        // A null result ends the test here, before it could reach Text.
        ASSERT_TRUE(result);
        EXPECT_EQ(Text(result.get()), c.expected);
    }
}

// Appending must leave the text already there alone: "Modem" stays and the expansion " 2 of 3"
// follows it.
TEST(Format, AppendsToAMutableString) {
    CFRef<CFMutableStringRef> s = mutableStr("Modem");
    CFStringAppendFormat(s.get(), nullptr, CFSTR(" %d of %@"), 2, CFSTR("3"));
    EXPECT_EQ(Text(s.get()), "Modem 2 of 3");
}

TEST(Compare, OrdersByTheOptionsGiven) {
    // Literal order goes by code unit: "Modem 9" comes after "Modem 10" because '9' is greater
    // than '1', while numeric comparison reads 9 and 10 as whole numbers. Localized order puts é
    // (0xE9) before 'f' (0x66) and lower case before upper case when the letters are otherwise the
    // same. Adding case-insensitivity to it makes "abc" and "ABC" equal.
    const struct {
        const char *a, *b;
        CFStringCompareFlags options;
        CFComparisonResult expected;
    } cases[] = {
        {"x", "Y", 0, kCFCompareGreaterThan}, // literal: 'Y' (0x59) before 'x'
        {"x", "Y", kCFCompareCaseInsensitive, kCFCompareLessThan},
        {"Y", "z", kCFCompareCaseInsensitive, kCFCompareLessThan},
        {"x", "Y", kCFCompareLocalized, kCFCompareLessThan},
        {"abc", "ABC", kCFCompareCaseInsensitive, kCFCompareEqualTo},
        {"abc", "ABC", kCFCompareLocalized, kCFCompareLessThan},
        {"abc", "ABC", kCFCompareLocalized | kCFCompareCaseInsensitive, kCFCompareEqualTo},
        {"Modem 9", "Modem 10", 0, kCFCompareGreaterThan},
        {"Modem 9", "Modem 10", kCFCompareNumerically, kCFCompareLessThan},
        {"modem 9", "Modem 10", 0x61, kCFCompareLessThan},
        {"ab", "abc", 0, kCFCompareLessThan},
        {"same", "same", 0, kCFCompareEqualTo},
        {"\xC3\xA9", "f", 0, kCFCompareGreaterThan},
        {"\xC3\xA9", "f", kCFCompareLocalized, kCFCompareLessThan},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b + " options " + std::to_string(c.options));
        EXPECT_EQ(CFStringCompare(Str(c.a).get(), Str(c.b).get(), c.options), c.expected);
        // The results are -1, 0 and 1, so swapping the two strings must negate the result. Sorting
        // relies on this symmetry.
        EXPECT_EQ(CFStringCompare(Str(c.b).get(), Str(c.a).get(), c.options), -c.expected);
    }
}

// Literal order would give "Yxz", because 'Y' is 0x59 and 'x' is 0x78. The expected "xYz"
// therefore shows that the options reach the comparison made by the sort.
TEST(Compare, SortsCaseInsensitivelyInAnArray) {
    CFRef<CFMutableArrayRef> array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    // The array retains what is appended, so the string from Str survives the end of its temporary
    // holder.
    for (const char *text : {"z", "Y", "x"}) CFArrayAppendValue(array.get(), Str(text).get());
    CFArraySortValues(
        array.get(), CFRangeMake(0, 3),
        [](const void *a, const void *b, void *) {
            return CFStringCompare(static_cast<CFStringRef>(a), static_cast<CFStringRef>(b), 0x61);
        },
        nullptr);
    // Joining the members turns the order of the whole array into one comparison.
    std::string joined;
    for (CFIndex i = 0; i < 3; ++i) joined += Text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array.get(), i)));
    EXPECT_EQ(joined, "xYz");
}

// Converts in two passes, first to measure and then to fill. A loss byte of 0 makes the conversion
// stop at the first character the encoding cannot hold. What comes back through `converted` is a
// count of UTF-16 units, not of bytes: "é" in UTF-8 is one unit and two bytes.
std::vector<UInt8> bytesOf(CFStringRef s, CFStringEncoding encoding, UInt8 lossByte, CFIndex *converted) {
    CFIndex needed = 0;
    CFRange all = CFRangeMake(0, CFStringGetLength(s));
    // With no buffer the call only reports the size. Range, encoding and loss byte must be the
    // same in both passes, or the vector would not fit the second result. The `false` keeps a byte
    // order mark out of the bytes.
    CFStringGetBytes(s, all, encoding, lossByte, false, nullptr, 0, &needed);
    std::vector<UInt8> bytes(static_cast<size_t>(needed));
    CFIndex used = 0;
    *converted = CFStringGetBytes(s, all, encoding, lossByte, false, bytes.data(), needed, &used);
    // The second pass has the last word on the length, so the tests compare only bytes that were
    // written.
    bytes.resize(static_cast<size_t>(used));
    return bytes;
}

TEST(Encodings, RoundTripTextThroughEachEncoding) {
    // The MacRoman row has six characters and six bytes, with é as 8e and ™ as aa. The UTF-8 row
    // has three characters but four units, since the last one needs a surrogate pair, and takes 2
    // + 3 + 4 = 9 bytes. The host order row expects "4100", so it holds on a little-endian
    // machine.
    const struct {
        const char *desc;
        const char *text; // UTF-8
        CFStringEncoding encoding;
        const char *hexBytes;
    } cases[] = {
        {"ASCII", "Modem", kCFStringEncodingASCII, "4d6f64656d"},
        {"MacRoman", "caf\xC3\xA9 \xE2\x84\xA2", kCFStringEncodingMacRoman, "6361668e20aa"},
        {"UTF-8", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB6", kCFStringEncodingUTF8, "c3a9e282acf09f93b6"},
        {"UTF-16BE", "A\xC3\xA9", kCFStringEncodingUTF16BE, "004100e9"},
        {"UTF-16LE", "A\xC3\xA9", kCFStringEncodingUTF16LE, "4100e900"},
        {"UTF-16 host order", "A", kCFStringEncodingUnicode, "4100"},
        {"ISO Latin 1", "\xC3\xA9\xC3\xBF", kCFStringEncodingISOLatin1, "e9ff"},
        {"Windows Latin 1", "\xE2\x82\xAC\xC3\xA9", kCFStringEncodingWindowsLatin1, "80e9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFRef<CFStringRef> s = Str(c.text);
        CFIndex converted = 0;
        std::vector<UInt8> bytes = bytesOf(s.get(), c.encoding, 0, &converted);
        // Conversion must have consumed the whole string. A shorter count would mean that it
        // stopped early.
        EXPECT_EQ(converted, CFStringGetLength(s.get()));
        EXPECT_EQ(hex(bytes), c.hexBytes);
        // The final `false` says that the bytes carry no byte order mark, which matches how
        // bytesOf wrote them.
        CFRef<CFStringRef> back(CFStringCreateWithBytes(nullptr, bytes.data(), CFIndex(bytes.size()), c.encoding, false));
        ASSERT_TRUE(back);
        EXPECT_TRUE(CFEqual(back.get(), s.get()));
    }
}

// Without a loss byte the conversion keeps what fitted so far; with one it writes that byte for
// each unit it cannot hold and goes on. The returned count tells a caller whether the end was
// reached.
TEST(Encodings, StopOrSubstituteAtUnitsTheEncodingCannotHold) {
    // The literal is split because a hex escape takes in as many hex digits as follow, and 'b' is
    // one of them.
    CFRef<CFStringRef> s = Str("a\xC3\xA9\xE2\x82\xAC"
                               "b"); // a é € b
    // The string has four units. ASCII with '?' turns é and € into 3f each and reports all 4 as
    // converted. Latin 1 holds é as e9 but has no euro sign, so it stops after 2.
    const struct {
        const char *desc;
        CFStringEncoding encoding;
        UInt8 lossByte;
        CFIndex converted;
        const char *hexBytes;
    } cases[] = {
        {"ASCII stops at the first non-ASCII unit", kCFStringEncodingASCII, 0, 1, "61"},
        {"ASCII with a loss byte", kCFStringEncodingASCII, '?', 4, "613f3f62"},
        {"Latin 1 stops at the euro sign", kCFStringEncodingISOLatin1, 0, 2, "61e9"},
        {"MacRoman holds all four", kCFStringEncodingMacRoman, 0, 4, "618edb62"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFIndex converted = 0;
        EXPECT_EQ(hex(bytesOf(s.get(), c.encoding, c.lossByte, &converted)), c.hexBytes);
        EXPECT_EQ(converted, c.converted);
    }
}

TEST(Encodings, ReportBytesNeededAndRespectTheBufferSize) {
    CFRef<CFStringRef> s = Str("\xC3\xA9t\xC3\xA9"); // été: 5 bytes in UTF-8
    CFIndex needed = 0;
    // Measuring reports 3 units and 5 bytes: two for each é and one for 't'.
    EXPECT_EQ(CFStringGetBytes(s.get(), CFRangeMake(0, 3), kCFStringEncodingUTF8, 0, false, nullptr, 0, &needed), 3);
    EXPECT_EQ(needed, 5);
    UInt8 small[4];
    CFIndex used = 0;
    // é and 't' fill 3 of the 4 bytes. The last é needs two and only one is left, so it is left
    // out whole instead of being cut in half.
    EXPECT_EQ(CFStringGetBytes(s.get(), CFRangeMake(0, 3), kCFStringEncodingUTF8, 0, false, small, 4, &used), 2);
    EXPECT_EQ(used, 3);

    char buffer[6];
    // The text takes 5 bytes and the terminating NUL one more, so a size of 5 fails and 6
    // succeeds.
    EXPECT_FALSE(CFStringGetCString(s.get(), buffer, 5, kCFStringEncodingUTF8));
    EXPECT_TRUE(CFStringGetCString(s.get(), buffer, 6, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "\xC3\xA9t\xC3\xA9");
    // The size is enough here; the call fails because ASCII has no é.
    EXPECT_FALSE(CFStringGetCString(s.get(), buffer, 6, kCFStringEncodingASCII));
}

// Bad input must give no string at all, neither a shortened one nor one with replacement
// characters.
TEST(Encodings, RefuseBytesThatAreNotValidText) {
    // The overlong row spells '/' (0x2F) in two bytes where one is enough, which would let a slash
    // slip past a check made on the bytes. ED A0 80 would decode to the surrogate U+D800. The
    // UTF-16 row gives its length because the text starts with a NUL, which would otherwise end it
    // at once.
    const struct {
        const char *desc;
        std::string bytes;
        CFStringEncoding encoding;
    } cases[] = {
        {"a lone UTF-8 continuation byte", "a\x80", kCFStringEncodingUTF8},
        {"a truncated UTF-8 sequence", "\xE2\x82", kCFStringEncodingUTF8},
        {"an overlong UTF-8 slash", "\xC0\xAF", kCFStringEncodingUTF8},
        {"an encoded UTF-8 surrogate", "\xED\xA0\x80", kCFStringEncodingUTF8},
        {"a high byte in ASCII", "caf\xE9", kCFStringEncodingASCII},
        {"an odd number of UTF-16 bytes", std::string("\0A\0", 3), kCFStringEncodingUTF16BE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(c.bytes.data()),
                                                CFIndex(c.bytes.size()), c.encoding, false);
        EXPECT_EQ(s, nullptr);
        // Reached with a string only when the expectation above has failed, since EXPECT does not
        // leave the test. It keeps that failure from leaking as well.
        if (s) CFRelease(s);
    }
}

TEST(Encodings, ExternalRepresentationOfUTF16CarriesAByteOrderMark) {
    CFRef<CFDataRef> data(CFStringCreateExternalRepresentation(nullptr, CFSTR("A"), kCFStringEncodingUnicode, 0));
    ASSERT_TRUE(data);
    // Two bytes of byte order mark and two for 'A'. The size is asserted because the next call
    // reads exactly 4 bytes.
    ASSERT_EQ(CFDataGetLength(data.get()), 4);
    // Here the last argument is `true`, so the mark is consumed as a mark. It must not turn up as
    // a character in front of the "A".
    CFRef<CFStringRef> back(CFStringCreateWithBytes(nullptr, CFDataGetBytePtr(data.get()), 4, kCFStringEncodingUnicode, true));
    ASSERT_TRUE(back);
    EXPECT_EQ(Text(back.get()), "A");
    // With a loss byte of 0 an unconvertible character gives null, not data that stops short.
    EXPECT_EQ(CFStringCreateExternalRepresentation(nullptr, Str("\xC3\xA9").get(), kCFStringEncodingASCII, 0), nullptr);
}

// Lending hands out the string's own storage, so it works only when that already has the form
// asked for. ASCII bytes are also valid UTF-8, so the first request succeeds. Callers need a
// copying fallback such as CFStringGetCString for a null answer.
TEST(Encodings, LendAnASCIIStringsBytesOnly) {
    EXPECT_STREQ(CFStringGetCStringPtr(CFSTR("PPP"), kCFStringEncodingUTF8), "PPP");
    EXPECT_EQ(CFStringGetCStringPtr(Str("\xC3\xA9").get(), kCFStringEncodingUTF8), nullptr);
    // The content is plain ASCII, yet a mutable string lends nothing: an edit could move or change
    // the bytes behind the pointer.
    EXPECT_EQ(CFStringGetCStringPtr(mutableStr("PPP").get(), kCFStringEncodingASCII), nullptr);
    EXPECT_EQ(CFStringGetCStringPtr(CFSTR("PPP"), kCFStringEncodingUTF16BE), nullptr);
}

TEST(Normalize, ConvertsBetweenTheFourForms) {
    // The expected values are code units, because é composed (00E9) and é decomposed (0065 0301)
    // look the same as text. Only the two compatibility forms take the ligature FB01 apart into
    // 'f' and 'i'; plain NFD leaves it whole.
    const struct {
        const char *desc;
        const char *text;
        CFStringNormalizationForm form;
        std::vector<UniChar> expected;
    } cases[] = {
        {"NFD splits a precomposed letter", "\xC3\xA9", kCFStringNormalizationFormD, {'e', 0x0301}},
        {"NFC composes it again", "e\xCC\x81", kCFStringNormalizationFormC, {0x00E9}},
        {"NFKD splits a ligature", "\xEF\xAC\x81", kCFStringNormalizationFormKD, {'f', 'i'}},
        {"NFKC maps a full-width letter", "\xEF\xBC\xA1", kCFStringNormalizationFormKC, {'A'}},
        {"NFD keeps a ligature", "\xEF\xAC\x81", kCFStringNormalizationFormD, {0xFB01}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFRef<CFMutableStringRef> s = mutableStr(c.text);
        CFStringNormalize(s.get(), c.form);
        // The length is read after normalizing, as the edit can change it: NFD turns one unit into
        // two.
        std::vector<UniChar> units(static_cast<size_t>(CFStringGetLength(s.get())));
        CFStringGetCharacters(s.get(), CFRangeMake(0, CFIndex(units.size())), units.data());
        EXPECT_EQ(units, c.expected);
    }
}

TEST(MutableStrings, ApplyEditsInPlace) {
    // Appending a string to itself must read the source before the growing text changes it, or
    // "ab" would not end as "abab". Trimming works on the ends only, so the space inside "a b"
    // stays. Upper-casing "straße" goes from 6 units to 7, so a case change cannot simply
    // overwrite unit by unit.
    const struct {
        const char *desc;
        const char *start;
        std::function<void(CFMutableStringRef)> edit;
        const char *expected;
    } cases[] = {
        {"append", "ab", [](CFMutableStringRef s) { CFStringAppend(s, CFSTR("\xC3\xA9")); }, "ab\xC3\xA9"},
        {"append itself", "ab", [](CFMutableStringRef s) { CFStringAppend(s, s); }, "abab"},
        {"append a C string", "a", [](CFMutableStringRef s) { CFStringAppendCString(s, "\x8E", kCFStringEncodingMacRoman); },
         "a\xC3\xA9"},
        {"insert", "ac", [](CFMutableStringRef s) { CFStringInsert(s, 1, CFSTR("b")); }, "abc"},
        {"delete", "abcd", [](CFMutableStringRef s) { CFStringDelete(s, CFRangeMake(1, 2)); }, "ad"},
        {"replace", "abcd", [](CFMutableStringRef s) { CFStringReplace(s, CFRangeMake(1, 2), CFSTR("XYZ")); }, "aXYZd"},
        {"replace all", "abcd", [](CFMutableStringRef s) { CFStringReplaceAll(s, CFSTR("z")); }, "z"},
        {"find and replace every match",
         "%4$@-port %4$@", [](CFMutableStringRef s) {
             // The pattern is plain text here and no format, so "%4$@" matches its own four
             // characters. The replacement is one longer, and the second match must still be found
             // after the first has shifted the text.
             CFStringFindAndReplace(s, CFSTR("%4$@"), CFSTR("modem"), CFRangeMake(0, CFStringGetLength(s)), 0);
         },
         "modem-port modem"},
        {"find and replace ignoring case", "aXbxc", [](CFMutableStringRef s) {
             CFStringFindAndReplace(s, CFSTR("x"), CFSTR("-"), CFRangeMake(0, CFStringGetLength(s)), kCFCompareCaseInsensitive);
         },
         "a-b-c"},
        {"trim a string", "xxabxx", [](CFMutableStringRef s) { CFStringTrim(s, CFSTR("x")); }, "ab"},
        {"trim whitespace", " \t a b\n ", [](CFMutableStringRef s) { CFStringTrimWhitespace(s); }, "a b"},
        {"lowercase", "USB Modem \xC3\x89", [](CFMutableStringRef s) { CFStringLowercase(s, nullptr); }, "usb modem \xC3\xA9"},
        {"uppercase with a longer result", "stra\xC3\x9F"
                                           "e",
         [](CFMutableStringRef s) { CFStringUppercase(s, nullptr); }, "STRASSE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFRef<CFMutableStringRef> s = mutableStr(c.start);
        c.edit(s.get());
        EXPECT_EQ(Text(s.get()), c.expected);
        // A string made afresh from the expected text must hash like the edited one. This fails if
        // a hash kept from before the edit is reused or depends on how the text is stored.
        CFRef<CFStringRef> same = Str(c.expected);
        EXPECT_EQ(CFHash(s.get()), CFHash(same.get()));
    }
}

TEST(Search, FindsWithOptionsAndTestsEnds) {
    CFRef<CFStringRef> s = Str("Modem Port, modem port");
    // The string has 22 units, with "Port" at 6 and "port" at 18. Searching backwards while
    // ignoring case therefore gives 18, where a literal search would stop at 6. Anchored at the
    // start, "Port" is not found although it occurs later; anchored backwards, "port" has to begin
    // at 22 - 4 = 18.
    const struct {
        const char *desc;
        const char *pattern;
        CFStringCompareFlags options;
        CFIndex location;
    } cases[] = {
        {"first literal match", "modem", 0, 12},
        {"case-insensitive finds the first", "MODEM", kCFCompareCaseInsensitive, 0},
        {"backwards finds the last", "Port", kCFCompareBackwards | kCFCompareCaseInsensitive, 18},
        {"anchored at the start", "Port", kCFCompareAnchored, kCFNotFound},
        {"anchored at the end backwards", "port", kCFCompareAnchored | kCFCompareBackwards, 18},
        {"absent", "ISDN", 0, kCFNotFound},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(CFStringFind(s.get(), Str(c.pattern).get(), c.options).location, c.location);
    }
    EXPECT_TRUE(CFStringHasPrefix(s.get(), CFSTR("Modem ")));
    EXPECT_FALSE(CFStringHasPrefix(s.get(), CFSTR("modem")));
    EXPECT_TRUE(CFStringHasSuffix(s.get(), CFSTR(" port")));
    // A suffix longer than the string is simply absent; the difference in length must not become a
    // negative start.
    EXPECT_FALSE(CFStringHasSuffix(CFSTR("t"), CFSTR("port")));
}

// Splitting at n separators gives n + 1 pieces, with empty ones kept. That is what lets joining
// restore the text exactly.
TEST(Search, SplitsAndJoinsAroundSeparators) {
    // "a::b::" has two separators and so three pieces, the last one empty. Empty text still gives
    // one empty piece, not an empty array.
    const struct {
        const char *text;
        const char *separator;
        std::vector<std::string> pieces;
    } cases[] = {
        {"/Sets/0/Network", "/", {"", "Sets", "0", "Network"}},
        {"no separator", "/", {"no separator"}},
        {"a::b::", "::", {"a", "b", ""}},
        {"", "/", {""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        CFRef<CFArrayRef> pieces(CFStringCreateArrayBySeparatingStrings(nullptr, Str(c.text).get(), Str(c.separator).get()));
        EXPECT_EQ(Texts(pieces.get()), c.pieces);
        CFRef<CFStringRef> joined(CFStringCreateByCombiningStrings(nullptr, pieces.get(), Str(c.separator).get()));
        EXPECT_EQ(Text(joined.get()), c.text);
    }
}

TEST(Values, ParseLeadingIntegersAndDoubles) {
    // Parsing skips leading blanks, takes a sign and stops at the first character that does not
    // fit, so "+3.5" is 3 as an integer. Text without a number gives 0. 99999999999 is beyond 32
    // bits and is held at INT32_MAX, while a double stores it exactly.
    const struct {
        const char *text;
        SInt32 intValue;
        double doubleValue;
    } cases[] = {
        {"42", 42, 42},
        {"  -7 apples", -7, -7},
        {"+3.5", 3, 3.5},
        {"abc", 0, 0},
        {"99999999999", INT32_MAX, 99999999999.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CFStringGetIntValue(Str(c.text).get()), c.intValue);
        EXPECT_EQ(CFStringGetDoubleValue(Str(c.text).get()), c.doubleValue);
    }
}

TEST(Substrings, CountUTF16Units) {
    CFRef<CFStringRef> s = Str("a\xF0\x9F\x93\xB6"
                               "b"); // a, a surrogate pair, b
    ASSERT_EQ(CFStringGetLength(s.get()), 4);
    // The character at 1 and 2 is U+1F4F6, stored as D83D DCF6. Indexing returns one half of it,
    // so 'b' sits at 3 and not at 2.
    EXPECT_EQ(CFStringGetCharacterAtIndex(s.get(), 1), 0xD83D);
    CFRef<CFStringRef> tail(CFStringCreateWithSubstring(nullptr, s.get(), CFRangeMake(3, 1)));
    EXPECT_EQ(Text(tail.get()), "b");
    // a lone surrogate cannot be written as UTF-8
    CFRef<CFStringRef> half(CFStringCreateWithSubstring(nullptr, s.get(), CFRangeMake(0, 2)));
    // Far more room than the text could need, so the failure cannot come from the size.
    char buffer[16];
    EXPECT_FALSE(CFStringGetCString(half.get(), buffer, sizeof buffer, kCFStringEncodingUTF8));
}

// A value written into a line of a file (pppd's options, a unit) must hold
// no control character; bytes of UTF-8 beyond ASCII are text, not controls.
TEST(Text, ControlCharactersAreC0AndDeleteOnly) {
    // 0x1F is the last of the low controls and the space right after it is allowed. Where char is
    // signed, bytes from 0x80 up are negative, so a bare "less than 0x20" test would wrongly catch
    // the two UTF-8 rows. The NUL row gives its length, as the text would otherwise end at "a".
    struct {
        const char *desc;
        std::string text;
        bool control;
    } cases[] = {
        {"plain text", "Built-in Ethernet", false},
        {"empty", "", false},
        {"a space", "a b", false},
        {"a newline", "a\nb", true},
        {"a tab", "a\tb", true},
        {"a NUL", std::string("a\0b", 3), true},
        {"unit separator", "a\x1f", true},
        {"delete", "a\x7f", true},
        {"UTF-8 beyond ASCII", "Zo\xc3\xab", false},
        {"a C1 control's UTF-8 bytes are no ASCII control", "\xc2\x85", false},
    };
    for (const auto &c : cases) EXPECT_EQ(netprefs::hasControlCharacter(c.text), c.control) << c.desc;
}

} // namespace
