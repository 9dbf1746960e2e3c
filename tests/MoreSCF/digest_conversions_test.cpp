// MAC and IPv4 address texts and the encoded PPP password.
#include <MoreSCF/MoreSCFDigest.h>
#include <CoreFoundation/CFRefPrivate.h>

#include <gtest/gtest.h>

#include "CFText.h"
#include "inet.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

using netprefs::CFRef;
using netprefs::test::Inet;

namespace {

using Mac = std::array<UInt8, 6>;

} // namespace

// Runs both directions in one pass: the bytes are written as text, then that same text is parsed
// back. The parser is thus also fed what the writer really produces, not just literals.
TEST(MacAddressText, IsLowerCaseHexWithTwoDigitsPerByteAndParsesBackToTheSameBytes)
{
    struct {
        const char *desc;
        Mac bytes;
        const char *text;
    } cases[] = {
        {"mixed bytes", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, "00:1a:2b:3c:4d:5e"},
        {"all zero", {0, 0, 0, 0, 0, 0}, "00:00:00:00:00:00"},
        {"all ones", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "ff:ff:ff:ff:ff:ff"},
        {"single-digit values", {0x01, 0x02, 0x03, 0x0a, 0x0b, 0x0c}, "01:02:03:0a:0b:0c"},
        {"top bits set", {0x80, 0x7f, 0x90, 0x09, 0xa0, 0xc8}, "80:7f:90:09:a0:c8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFStringRef text = nullptr;
        ASSERT_EQ(MoreSCFCreateStringWithMacAddress(c.bytes.data(), &text), noErr);
        // The string comes from a Create call, so this test owns the reference. Handing it to a
        // holder at once means the ASSERT further down may leave the test early without leaking
        // it.
        CFRef<CFStringRef> held(text);
        EXPECT_EQ(Text(text), c.text);
        // Six fields of two digits plus five colons: 6 * 2 + 5 = 17, whatever the byte values are.
        EXPECT_EQ(CFStringGetLength(text), 17);

        // Starts as zeros, so the "all zero" row would match even if nothing were written. The
        // other rows show that the parser fills in the bytes.
        Mac parsed = {};
        ASSERT_EQ(MoreSCFStringToMacAddress(text, parsed.data()), noErr);
        EXPECT_EQ(parsed, c.bytes);
    }
}

// A field may have one or two hex digits in either case, so "B" gives 11. The two rows with
// trailing text are exactly 17 characters long, the length of the full form. One character more is
// refused, as the "eighteen characters" row of the next test shows.
TEST(MacAddressText, ParsesUpperCaseSingleDigitFieldsAndIgnoresWhatFollowsTheSixthField)
{
    struct {
        const char *desc;
        const char *text;
        Mac bytes;
    } cases[] = {
        {"upper case", "00:1A:2B:3C:4D:5E", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
        {"one digit in the first field", "0:1a:2b:3c:4d:5e", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
        {"one digit in every field", "1:2:3:a:B:c", {1, 2, 3, 10, 11, 12}},
        {"a third digit after the last field", "0:1a:2b:3c:4d:5e6", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
        {"words after the last field", "1:2:3:4:5:6 spare", {1, 2, 3, 4, 5, 6}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Mac parsed = {};
        ASSERT_EQ(MoreSCFStringToMacAddress(Str(c.text).get(), parsed.data()), noErr);
        EXPECT_EQ(parsed, c.bytes);
    }
}

// Two statuses are told apart. Text that is longer than 17 characters or not ASCII gives
// coreFoundationUnknownErr. Text that fits but does not have six hex fields separated by colons
// gives -1. The sign, blank and "0x" rows matter because the C library's own hex conversions
// accept such prefixes.
TEST(MacAddressText, ThatDoesNotParseFailsAndLeavesTheBytesAsTheyWere)
{
    struct {
        const char *desc;
        const char *text;
        OSStatus status;
    } cases[] = {
        {"five fields", "00:1a:2b:3c:4d", -1},
        {"dashes for colons", "00-1a-2b-3c-4d-5e", -1},
        {"a field of three digits", "001:a:2b:3c:4d:5e", -1},
        {"an empty field", "00::2b:3c:4d:5e", -1},
        {"not hex", "00:1a:2b:3c:4d:zz", -1},
        {"empty text", "", -1},
        {"a minus sign", "-1:00:00:00:00:00", -1},
        {"a plus sign", "+f:00:00:00:00:00", -1},
        {"a leading blank", " 0:1a:2b:3c:4d:5e", -1},
        {"a hex prefix", "0x:1a:2b:3c:4d:5e", -1},
        {"eighteen characters", "00:1a:2b:3c:4d:5e:", coreFoundationUnknownErr},
        {"far too long", "00:1a:2b:3c:4d:5e:6f:70:81", coreFoundationUnknownErr},
        {"not ASCII", "00:1a:2b:3c:4d:5\xc3\xa9", coreFoundationUnknownErr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        // A filler value that none of the texts contains, so that a partial write shows. In "five
        // fields" the first five are valid, and a parser storing each field as it goes would
        // already have changed the array.
        const Mac before = {0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5};
        Mac bytes = before;
        EXPECT_EQ(MoreSCFStringToMacAddress(Str(c.text).get(), bytes.data()), c.status);
        EXPECT_EQ(bytes, before);
    }
}

TEST(InetAddressText, IsTheDottedDecimalFormOfTheNetworkOrderValue)
{
    struct {
        const char *desc;
        UInt32 address;
        const char *text;
    } cases[] = {
        {"a private address", Inet(192, 168, 1, 1), "192.168.1.1"},
        {"zero", 0, "0.0.0.0"},
        {"all ones", Inet(255, 255, 255, 255), "255.255.255.255"},
        {"unequal octets", Inet(10, 0, 200, 7), "10.0.200.7"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFStringRef text = nullptr;
        ASSERT_EQ(MoreSCFCreateStringWithInetAddress(c.address, &text), noErr);
        CFRef<CFStringRef> held(text);
        EXPECT_EQ(Text(text), c.text);
    }
}

TEST(InetAddressArray, HoldsOneTextPerAddressInInputOrder)
{
    const UInt32 two[] = {Inet(10, 0, 0, 2), Inet(8, 8, 4, 4)};
    const UInt32 one[] = {Inet(127, 0, 0, 1)};
    // The count alone decides how much is read. With a count of 0 the pointer may be null, and a
    // valid pointer to two addresses still gives an empty array, not an error.
    struct {
        const char *desc;
        UInt32 count;
        const UInt32 *addresses;
        std::vector<std::string> texts;
    } cases[] = {
        {"no addresses and no pointer", 0, nullptr, {}},
        {"no addresses from a pointer", 0, two, {}},
        {"one address", 1, one, {"127.0.0.1"}},
        {"two addresses", 2, two, {"10.0.0.2", "8.8.4.4"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFArrayRef array = nullptr;
        ASSERT_EQ(MoreSCFCreateArrayWithInetAddresses(c.count, c.addresses, &array), noErr);
        CFRef<CFArrayRef> held(array);
        EXPECT_EQ(Texts(array), c.texts);
    }
}

TEST(EncodedPPPPassword, HoldsEachUTF16UnitLowByteFirst)
{
    // The byte order is fixed by the expected values: 0x20ac becomes ac 20, and the surrogate
    // 0xd83d becomes 3d d8. Nothing is added at either end, so three letters give six bytes and an
    // empty password gives none.
    struct {
        const char *desc;
        std::vector<UniChar> password;
        std::vector<UInt8> bytes;
    } cases[] = {
        {"three ASCII letters", {'a', 'b', 'c'}, {'a', 0, 'b', 0, 'c', 0}},
        {"empty", {}, {}},
        {"a Latin-1 letter", {0x00e9}, {0xe9, 0x00}},
        {"a unit with both bytes set", {0x20ac}, {0xac, 0x20}},
        {"a character beyond the BMP as two surrogates", {0xd83d, 0xde00}, {0x3d, 0xd8, 0x00, 0xde}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        // Built from raw UTF-16 units, which lets a row state surrogates directly.
        CFRef<CFStringRef> password(
            CFStringCreateWithCharacters(nullptr, c.password.data(), static_cast<CFIndex>(c.password.size())));
        CFDataRef encoded = nullptr;
        ASSERT_EQ(MoreSCFCopyEncodedPPPPassword(password.get(), &encoded), noErr);
        CFRef<CFDataRef> held(encoded);
        const UInt8 *start = CFDataGetBytePtr(encoded);
        // For the empty password the length is 0, so both ends of the range are equal and the
        // vector stays empty.
        std::vector<UInt8> bytes(start, start + CFDataGetLength(encoded));
        EXPECT_EQ(bytes, c.bytes);
    }
}
