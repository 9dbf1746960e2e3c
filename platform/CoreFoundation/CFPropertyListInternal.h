// Pieces the XML reader, the XML writer and the deep copy of property lists
// share: the nesting bound, value construction, the base64 alphabet, the
// calendar of dates, and the text forms of values the reader reads. Private
// to CoreFoundation.
#ifndef NETPREFS_CFPROPERTYLISTINTERNAL_H
#define NETPREFS_CFPROPERTYLISTINTERNAL_H

#include "CFDate.h"
#include "CFInternal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace netprefs::plist {

// Deep enough for any real preferences file, shallow enough that the
// recursive reader and writer cannot exhaust the stack.
constexpr int kMaxNesting = 512;

inline CFTypeID typeOf(CFTypeRef value) { return netprefs::asObject(value)->typeID(); }

// ---------------------------------------------------------------------------
// Value construction. Every maker adopts the references it is given.

inline CFTypeRef makeString(std::string_view utf8, bool mutable_) {
    if (mutable_) return netprefs::createMutableStringFromUTF8(utf8);
    return netprefs::createStringFromUTF8(utf8);
}

inline CFTypeRef makeArray(std::vector<CFTypeRef> &&items, bool mutable_) {
    return netprefs::createArrayAdopting(std::move(items), mutable_);
}

inline CFTypeRef makeDictionary(std::vector<std::pair<CFTypeRef, CFTypeRef>> &&entries, bool mutable_) {
    return netprefs::createDictionaryAdopting(std::move(entries), mutable_);
}

// Owned references collected for a container still being built; released
// unless handed on.
template <typename Item>
struct Pending {
    std::vector<Item> items;
    // Gives up the references (a moved-from vector is empty).
    std::vector<Item> handOver() { return std::move(items); }
    ~Pending() {
        for (const Item &item : items) releaseItem(item);
    }
    static void releaseItem(CFTypeRef ref) { CFRelease(ref); }
    static void releaseItem(const std::pair<CFTypeRef, CFTypeRef> &entry) {
        CFRelease(entry.first);
        CFRelease(entry.second);
    }
};


// ---------------------------------------------------------------------------
// Base64

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ---------------------------------------------------------------------------
// Dates: proleptic Gregorian calendar, UTC, counted from 2001-01-01.

constexpr int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

struct Civil {
    int64_t year;
    unsigned month, day;
};

constexpr Civil civilFromDays(int64_t days) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

constexpr int64_t kDaysTo2001 = daysFromCivil(2001, 1, 1);

// ---------------------------------------------------------------------------
// The text forms of values the XML reader reads (CFPropertyListXMLText.cpp)

inline bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// text without the XML blanks at either end
std::string_view trimXMLSpace(std::string_view text);
// Base64 with whitespace anywhere; null when malformed.
std::optional<std::vector<UInt8>> decodeBase64(std::string_view text);
// "YYYY-MM-DDTHH:MM:SSZ" as seconds from 2001-01-01; null when malformed.
std::optional<CFAbsoluteTime> parseDate(std::string_view text);
enum class IntegerResult {
    ok,
    okUnsigned,
    malformed,
    outOfRange
};
// Decimal or 0x hexadecimal, optionally signed, from -2^63 to 2^64-1.
IntegerResult parseInteger(std::string_view text, uint64_t &bits);
// Decimal and exponent forms, nan, inf and -inf; null when malformed.
std::optional<double> parseReal(std::string_view text);
// Appends a code point's UTF-8 bytes.
void appendUTF8(std::string &out, uint32_t codePoint);
// Replaces the predefined entities and character references; false with
// badAt at the '&' of a reference it does not know.
bool decodeReferences(std::string_view text, std::string &out, size_t &badAt);

} // namespace netprefs::plist

#endif
