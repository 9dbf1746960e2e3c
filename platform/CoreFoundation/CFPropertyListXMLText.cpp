// The text forms of XML property-list values the reader turns into values:
// base64, dates, integers and reals, and character references.
#include "CFPropertyListInternal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace netprefs::plist {

namespace {

// All three codes are negative, so they never clash with the sextet values 0 to 63 that share the
// table. A caller must sort out the negative codes before it shifts an entry in as data.
constexpr int8_t kBase64Invalid = -1, kBase64Space = -2, kBase64Pad = -3;

// Entries start as invalid and the later steps overwrite the ones that mean something, so a byte
// nobody names is refused. The table covers all 256 byte values, so an unsigned char needs no
// range check.
constexpr std::array<int8_t, 256> makeBase64Table() {
    std::array<int8_t, 256> table{};
    for (auto &entry : table) entry = kBase64Invalid;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
    for (unsigned char c : {' ', '\t', '\n', '\r'}) table[c] = kBase64Space;
    table['='] = kBase64Pad;
    return table;
}
constexpr auto kBase64Table = makeBase64Table();

bool isLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be 1 to 12, since it indexes the table as month - 1. February has 28 days
// in 1900, which divides by 100 but not by 400, and 29 in 2000.
unsigned daysInMonth(int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

} // namespace

// ---------------------------------------------------------------------------
// Base64 read

// Whitespace may stand anywhere; padding is optional but must be right when present.
std::optional<std::vector<UInt8>> decodeBase64(std::string_view text) {
    std::vector<UInt8> bytes;
    // Three bytes per full group of four, plus at most two from a short tail. Whitespace and
    // padding only make the estimate too large.
    bytes.reserve(text.size() / 4 * 3 + 2);
    uint32_t bits = 0;
    size_t sextets = 0, pads = 0;
    for (unsigned char c : text) {
        int8_t code = kBase64Table[c];
        if (code == kBase64Space) continue;
        // Padding is only counted here and judged after the loop. Once one has been seen, the next
        // sextet fails the test below, while whitespace may still follow.
        if (code == kBase64Pad) {
            ++pads;
            continue;
        }
        if (code == kBase64Invalid || pads) return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(code);
        // Four sextets fill 24 bits, which leave as three bytes. The sextets 19, 22, 5 and 46 make
        // 0x4D616E, so the bytes are 4D 61 6E.
        if (++sextets % 4 == 0) {
            bytes.push_back(static_cast<UInt8>(bits >> 16));
            bytes.push_back(static_cast<UInt8>(bits >> 8));
            bytes.push_back(static_cast<UInt8>(bits));
            bits = 0;
        }
    }
    // A lone sextet has 6 bits, too few for a byte. Two hold 12 bits and give one byte, three hold
    // 18 and give two; the shifts drop the 4 or 2 bits left at the bottom.
    switch (sextets % 4) {
    case 1: return std::nullopt;
    case 2: bytes.push_back(static_cast<UInt8>(bits >> 4)); break;
    case 3:
        bytes.push_back(static_cast<UInt8>(bits >> 10));
        bytes.push_back(static_cast<UInt8>(bits >> 2));
        break;
    }
    // Padding must complete the last group: two sextets take two pads, three take one. Four pads
    // after a full group would pass this sum, so the next test limits their number.
    if (pads && (sextets + pads) % 4 != 0) return std::nullopt;
    if (pads > 2) return std::nullopt;
    return bytes;
}

// ---------------------------------------------------------------------------
// Dates read: "YYYY-MM-DDTHH:MM:SSZ", checked against the calendar.

// "YYYY-MM-DDTHH:MM:SSZ"
std::optional<CFAbsoluteTime> parseDate(std::string_view text) {
    // The length equals that of kShape, so the loop below can index text without a bounds check.
    if (text.size() != 20) return std::nullopt;
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
    for (size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
    }
    // Works only after the shape check, which has proved these positions to be digits. At most
    // four digits are read, so the value can't overflow.
    auto field = [&](size_t at, size_t width) {
        unsigned value = 0;
        for (size_t i = at; i < at + width; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
        return value;
    };
    const unsigned year = field(0, 4), month = field(5, 2), day = field(8, 2);
    const unsigned hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
    // The month is tested first because daysInMonth indexes an array with it; the short circuit
    // keeps 0 or 13 from getting there.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    // A leap second written as 60 is refused.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // CFAbsoluteTime counts from the start of 2001, so earlier dates come out negative.
    // 2000-12-31T23:59:59Z is day -1, and -86400 + 86399 gives -1. The signed 64-bit day count
    // keeps the sum signed although the other fields are unsigned.
    const int64_t days = daysFromCivil(year, month, day) - kDaysTo2001;
    return static_cast<CFAbsoluteTime>(days * 86400 + hour * 3600 + minute * 60 + second);
}

// ---------------------------------------------------------------------------
// Numbers and blanks

std::string_view trimXMLSpace(std::string_view text) {
    while (!text.empty() && isXMLSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isXMLSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Decimal or 0x hexadecimal, optionally signed, from -2^63 to 2^64-1. ok: a
// signed value, in bits as int64_t; okUnsigned: a value from 2^63 up.
IntegerResult parseInteger(std::string_view text, uint64_t &bits) {
    bool negative = false;
    // The sign comes off before the base prefix, so "-0x10" reads as -16. A second sign is
    // malformed, as from_chars takes none for an unsigned type.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // A bare "0x" doesn't count as a prefix; it is read in base 10, stops at the x and is
    // malformed.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return IntegerResult::malformed;
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (end != text.data() + text.size()) {
        // from_chars stops at the first unusable character, or at the end when the value overflows
        return error == std::errc::result_out_of_range ? IntegerResult::outOfRange : IntegerResult::malformed;
    }
    if (error == std::errc::result_out_of_range) return IntegerResult::outOfRange;
    constexpr uint64_t kSignedLimit = uint64_t{1} << 63;
    // The negative side reaches one further than the positive: a magnitude of exactly 2^63 is
    // allowed.
    if (negative && magnitude > kSignedLimit) return IntegerResult::outOfRange;
    // Unsigned subtraction wraps to the two's complement pattern, so -1 becomes
    // 0xFFFFFFFFFFFFFFFF. bits is written only on success.
    bits = negative ? 0 - magnitude : magnitude;
    // 18446744073709551615 and -1 leave the same pattern in bits, and only the result code tells
    // them apart.
    return !negative && magnitude >= kSignedLimit ? IntegerResult::okUnsigned : IntegerResult::ok;
}

// Decimal and exponent forms, and the nan / inf / -inf forms other writers use.
std::optional<double> parseReal(std::string_view text) {
    // from_chars accepts a leading minus but no plus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    // from_chars leaves value untouched when the result is out of range, so strtod has to supply
    // it. The string copy gives strtod the terminating zero that a view doesn't promise.
    if (error == std::errc::result_out_of_range) {
        // an overflow reads as infinity and an underflow as zero, as strtod gives them
        return std::strtod(std::string(text).c_str(), nullptr);
    }
    if (error != std::errc()) return std::nullopt;
    return value;
}

// ---------------------------------------------------------------------------
// Character references

void appendUTF8(std::string &out, uint32_t codePoint) {
    // Surrogates and values above 0x10FFFF are not checked here; decodeReferences rejects them
    // before it calls.
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Replaces the predefined entities and character references. There is no
// DTD, so any other reference is an error; badAt then tells where its '&' is.
bool decodeReferences(std::string_view text, std::string &out, size_t &badAt) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    size_t from = 0;
    // The search resumes after the semicolon in the source text and never looks at what was
    // written, so "&amp;lt;" yields "&lt;" and not "<".
    for (size_t amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', from)) {
        out.append(text.substr(from, amp - from));
        const size_t semicolon = text.find(';', amp);
        // Set before the checks, so each failure below reports this '&'. It is also set for
        // references that succeed, so it means something only after a false result. By then out
        // may already hold part of the text, as it is appended to and not cleared.
        badAt = amp;
        if (semicolon == std::string_view::npos) return false;
        const std::string_view name = text.substr(amp + 1, semicolon - amp - 1);
        if (!name.empty() && name[0] == '#') {
            // Only a lower-case x marks hexadecimal, as in XML; "&#X41;" fails as a decimal
            // number.
            const bool hex = name.size() > 1 && name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            uint32_t codePoint = 0;
            auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), codePoint, hex ? 16 : 10);
            // The whole name must be digits that fit, and the number must be a code point that
            // UTF-8 can encode; zero is refused because XML has no such character.
            if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || codePoint == 0 ||
                codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
                return false;
            appendUTF8(out, codePoint);
        } else {
            auto entity = std::find_if(std::begin(kEntities), std::end(kEntities),
                                       [&](const auto &known) { return known.first == name; });
            if (entity == std::end(kEntities)) return false;
            out += entity->second;
        }
        from = semicolon + 1;
    }
    out.append(text.substr(from));
    return true;
}

} // namespace netprefs::plist
