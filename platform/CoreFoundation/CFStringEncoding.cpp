// Text encodings of strings: decoding bytes into strings and encoding strings
// into bytes. The single-byte encodings use tables taken from ICU's
// converters; UTF-8 and UTF-16 use ICU's code-unit macros.
#include "CFString.h"
#include "CFInternal.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

namespace netprefs {
namespace {

// Converts between bytes and UTF-16 units through two functions: decode, which builds strings, and
// encode, which gives out bytes. Both first ask kindOf for the family of the encoding; the
// single-byte encodings each have a table that is loaded on first use and then kept. encode can
// also run without a buffer, only to count, and callers that need the whole text measure that way
// before they write. decode gives null for bytes it cannot read, whereas encode reports how many
// units it got through and leaves the verdict to its caller.
enum class Kind {
    Unsupported,
    SingleByte,
    UTF8,
    UTF16,
    UTF16BE,
    UTF16LE
};

// toUnicode holds 0 for a byte without a mapping, the same value a mapped zero byte has, so
// defined must be asked first. asciiCompatible holds only when each of the bytes 0 to 0x7F maps to
// the unit of equal value.
struct SingleByteTable {
    char16_t toUnicode[256];
    bool defined[256];
    bool asciiCompatible;
    std::unordered_map<char16_t, uint8_t> fromUnicode; // units above 0x7F
};

// Reads the byte-to-unit mapping of an ICU converter; bytes it does not map
// stay undefined.
std::unique_ptr<SingleByteTable> loadTable(const char *converterName) {
    auto table = std::make_unique<SingleByteTable>();
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open(converterName, &status);
    if (U_FAILURE(status)) return nullptr;
    // With the stop callback an unmapped byte makes the conversion fail, and so shows up as
    // undefined; ICU's default would put a substitute character in its place.
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    table->asciiCompatible = true;
    for (int b = 0; b < 256; ++b) {
        char byte = char(b);
        UChar units[4];
        status = U_ZERO_ERROR;
        ucnv_reset(converter);
        int32_t count = ucnv_toUChars(converter, units, 4, &byte, 1, &status);
        table->defined[b] = U_SUCCESS(status) && count == 1 && !U16_IS_SURROGATE(units[0]);
        table->toUnicode[b] = table->defined[b] ? units[0] : 0;
        if (b < 0x80 && (!table->defined[b] || units[0] != b)) table->asciiCompatible = false;
        // Units below 0x80 are left out because encode handles them through asciiCompatible
        // without a lookup. emplace keeps the first entry, so if two bytes gave the same unit, the
        // lower byte would be used for encoding.
        if (table->defined[b] && units[0] >= 0x80) table->fromUnicode.emplace(units[0], uint8_t(b));
    }
    ucnv_close(converter);
    return table;
}

// Each table is a function-local static: the first call for that encoding loads it, concurrent
// first calls wait for that one load, and the pointer stays good afterwards. A failed load is
// remembered as null too and is not tried again.
const SingleByteTable *singleByteTable(CFStringEncoding encoding) {
    switch (encoding) {
    case kCFStringEncodingASCII: {
        static const auto table = loadTable("US-ASCII");
        return table.get();
    }
    case kCFStringEncodingMacRoman: {
        static const auto table = loadTable("macintosh");
        return table.get();
    }
    case kCFStringEncodingISOLatin1: {
        static const auto table = loadTable("ISO-8859-1");
        return table.get();
    }
    case kCFStringEncodingWindowsLatin1: {
        static const auto table = loadTable("windows-1252");
        return table.get();
    }
    default:
        return nullptr;
    }
}

// A single-byte encoding whose converter could not be opened counts as Unsupported.
// Kind::SingleByte therefore implies a table, and decode and encode use it without a null check.
Kind kindOf(CFStringEncoding encoding) {
    switch (encoding) {
    case kCFStringEncodingUTF8: return Kind::UTF8;
    case kCFStringEncodingUTF16: return Kind::UTF16;
    case kCFStringEncodingUTF16BE: return Kind::UTF16BE;
    case kCFStringEncodingUTF16LE: return Kind::UTF16LE;
    default: return singleByteTable(encoding) ? Kind::SingleByte : Kind::Unsupported;
    }
}

constexpr bool kHostIsLittleEndian = std::endian::native == std::endian::little;

// The OR of all bytes has its top bit set as soon as one byte has: 0x41 | 0xC3 is 0xC3, which is
// not below 0x80. No bytes at all give true.
bool allBelow0x80(const UInt8 *bytes, size_t count) {
    UInt8 any = 0;
    for (size_t i = 0; i < count; ++i) any |= bytes[i];
    return any < 0x80;
}

CFStringRef decodeUTF16(const UInt8 *bytes, size_t count, bool littleEndian) {
    // Half a unit at the end makes the whole input invalid.
    if (count % 2) return nullptr;
    std::u16string units(count / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        UInt8 first = bytes[2 * i], second = bytes[2 * i + 1];
        // The bytes 0x41 0x00 give 0x0041 when little-endian and 0x4100 when big-endian.
        units[i] = littleEndian ? char16_t(first | second << 8) : char16_t(first << 8 | second);
    }
    return createStringFromUTF16(units);
}

CFStringRef decode(const UInt8 *bytes, size_t count, CFStringEncoding encoding, bool isExternalRepresentation) {
    switch (kindOf(encoding)) {
    case Kind::Unsupported:
        return nullptr;
    case Kind::UTF8:
        if (isExternalRepresentation && count >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) {
            bytes += 3;
            count -= 3;
        }
        return createStringFromUTF8({reinterpret_cast<const char *>(bytes), count});
    case Kind::UTF16: {
        // Without a byte order mark, external data is read as big-endian and in-memory data in
        // host order. A mark overrides both and is dropped: FE FF 00 41 and FF FE 41 00 each
        // decode to "A". The explicit BE and LE kinds below do not look for a mark, so there it
        // stays in the text as a unit.
        bool littleEndian = isExternalRepresentation ? false : kHostIsLittleEndian;
        if (count >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
            littleEndian = bytes[0] == 0xFF;
            bytes += 2;
            count -= 2;
        }
        return decodeUTF16(bytes, count, littleEndian);
    }
    case Kind::UTF16BE:
        return decodeUTF16(bytes, count, false);
    case Kind::UTF16LE:
        return decodeUTF16(bytes, count, true);
    case Kind::SingleByte:
        break;
    }
    const SingleByteTable *table = singleByteTable(encoding);
    if (table->asciiCompatible && allBelow0x80(bytes, count))
        return createStringFromASCII({reinterpret_cast<const char *>(bytes), count});
    std::u16string units(count, u'\0');
    for (size_t i = 0; i < count; ++i) {
        // One undefined byte rejects the whole input; in ASCII that is any byte from 0x80 up.
        if (!table->defined[bytes[i]]) return nullptr;
        units[i] = table->toUnicode[bytes[i]];
    }
    return createStringFromUTF16(units);
}

// Encodes units; stops at the first unit that cannot be encoded when
// lossByte is 0, or when the next character does not fit in a given buffer.
// Returns the units converted; *bytesUsed is the bytes written (or needed).
CFIndex encode(std::u16string_view units, CFStringEncoding encoding, UInt8 lossByte, bool isExternalRepresentation,
               UInt8 *buffer, CFIndex maxBufLen, CFIndex *bytesUsed) {
    Kind kind = kindOf(encoding);
    const SingleByteTable *table = kind == Kind::SingleByte ? singleByteTable(encoding) : nullptr;
    // A null buffer lifts the limit, so the same code path measures; a negative maxBufLen counts
    // as no room.
    const size_t limit = buffer ? size_t(std::max<CFIndex>(maxBufLen, 0)) : std::numeric_limits<size_t>::max();
    size_t used = 0;
    auto put = [&](const UInt8 *bytes, size_t count) {
        // used never exceeds limit, so the subtraction cannot wrap. The bytes of one call go in
        // together or not at all, which keeps a multi-byte character from being cut.
        if (count > limit - used) return false;
        if (buffer) std::memcpy(buffer + used, bytes, count);
        used += count;
        return true;
    };
    size_t i = 0;
    if (kind == Kind::Unsupported) {
        *bytesUsed = 0;
        return 0;
    }
    if (kind == Kind::UTF16 || kind == Kind::UTF16BE || kind == Kind::UTF16LE) {
        bool littleEndian = kind == Kind::UTF16 ? kHostIsLittleEndian : kind == Kind::UTF16LE;
        auto putUnit = [&](char16_t u) {
            UInt8 pair[2] = {UInt8(u >> 8), UInt8(u)};
            if (littleEndian) std::swap(pair[0], pair[1]);
            return put(pair, 2);
        };
        // Only UTF-16 without a named byte order gets a mark, written in host order like the units
        // after it, so that decode can recognise the order later. It counts in the bytes used but
        // not in the units converted.
        if (kind == Kind::UTF16 && isExternalRepresentation && !putUnit(0xFEFF)) {
            *bytesUsed = 0;
            return 0;
        }
        // putUnit does the writing inside the loop condition, so i ends as the number of units
        // that fitted. Each unit is copied as it stands, and lossByte plays no part.
        for (; i < units.size() && putUnit(units[i]); ++i) {}
        *bytesUsed = CFIndex(used);
        return CFIndex(i);
    }
    while (i < units.size()) {
        char16_t u = units[i];
        UInt8 bytes[4];
        size_t count = 0, consumed = 1;
        bool encodable = true;
        if (kind == Kind::UTF8) {
            UChar32 c = u;
            // A surrogate pair becomes one character and uses up two units: D83D DE00 combines to
            // U+1F600, four bytes in UTF-8. A surrogate without its partner stays a surrogate and
            // counts as not encodable.
            if (U16_IS_LEAD(u) && i + 1 < units.size() && U16_IS_TRAIL(units[i + 1])) {
                c = U16_GET_SUPPLEMENTARY(u, units[i + 1]);
                consumed = 2;
            }
            if (U_IS_SURROGATE(c)) encodable = false;
            else U8_APPEND_UNSAFE(bytes, count, c);
        } else if (u < 0x80 && table->asciiCompatible) {
            bytes[count++] = UInt8(u);
        } else if (auto found = table->fromUnicode.find(u); found != table->fromUnicode.end()) {
            bytes[count++] = found->second;
        } else {
            // Tables hold no surrogates, so a pair arrives here as two separate units and costs
            // two loss bytes in a single-byte encoding.
            encodable = false;
        }
        if (!encodable) {
            if (lossByte == 0) break;
            bytes[0] = lossByte;
            count = 1;
        }
        // i moves on only after a successful write, so the returned count stops before the
        // character that did not fit.
        if (!put(bytes, count)) break;
        i += consumed;
    }
    *bytesUsed = CFIndex(used);
    return CFIndex(i);
}

// Tells whether ASCII text has the same bytes in this encoding. UTF-16 has no table here and so
// gives false.
bool isASCIICompatible(CFStringEncoding encoding) {
    if (encoding == kCFStringEncodingUTF8) return true;
    const SingleByteTable *table = singleByteTable(encoding);
    return table && table->asciiCompatible;
}

} // namespace
} // namespace netprefs

using namespace netprefs;

extern "C" {

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8 *bytes, CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean isExternalRepresentation) {
    // A null pointer is accepted with a count of zero, where decode reads no bytes.
    if (numBytes < 0 || (numBytes > 0 && bytes == nullptr)) return nullptr;
    return decode(bytes, size_t(numBytes), encoding, isExternalRepresentation);
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char *cStr, CFStringEncoding encoding) {
    if (cStr == nullptr) return nullptr;
    return decode(reinterpret_cast<const UInt8 *>(cStr), std::strlen(cStr), encoding, false);
}

void CFStringAppendCString(CFMutableStringRef theString, const char *cStr, CFStringEncoding encoding) {
    mutableStringObject(theString, "CFStringAppendCString");
    CFStringRef appended = CFStringCreateWithCString(nullptr, cStr, encoding);
    // Text that cannot be decoded leaves theString as it was.
    if (appended == nullptr) return;
    CFStringAppend(theString, appended);
    CFRelease(appended);
}

CFDataRef CFStringCreateExternalRepresentation(CFAllocatorRef, CFStringRef theString, CFStringEncoding encoding,
                                               UInt8 lossByte) {
    std::u16string scratch;
    std::u16string_view units = unitsOf(stringObject(theString, "CFStringCreateExternalRepresentation"), scratch);
    CFIndex needed = 0;
    // Fewer units converted than the string has means that one could not be encoded with a
    // lossByte of 0, so no partial data is handed out. The second pass must get the same
    // arguments, since the vector is sized from the first.
    if (size_t(encode(units, encoding, lossByte, true, nullptr, 0, &needed)) != units.size()) return nullptr;
    std::vector<uint8_t> bytes(static_cast<size_t>(needed));
    encode(units, encoding, lossByte, true, bytes.data(), needed, &needed);
    return createDataAdopting(std::move(bytes), false);
}

Boolean CFStringGetCString(CFStringRef theString, char *buffer, CFIndex bufferSize, CFStringEncoding encoding) {
    std::u16string scratch;
    std::u16string_view units = unitsOf(stringObject(theString, "CFStringGetCString"), scratch);
    if (buffer == nullptr || bufferSize <= 0) return false;
    CFIndex needed = 0;
    if (size_t(encode(units, encoding, 0, false, nullptr, 0, &needed)) != units.size()) return false;
    // Equality fails as well because the terminating zero needs a byte: "abc" in UTF-8 needs 3, so
    // a bufferSize of 4 works and 3 does not. Up to here the buffer has not been touched.
    if (needed >= bufferSize) return false;
    encode(units, encoding, 0, false, reinterpret_cast<UInt8 *>(buffer), needed, &needed);
    buffer[needed] = '\0';
    return true;
}

const char *CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding) {
    const StringObject *s = stringObject(theString, "CFStringGetCStringPtr");
    // The pointer belongs to the string and must not be used after the string is gone. Mutable
    // strings are refused because an edit could change the bytes under the caller.
    return s->narrow && !s->isMutable && isASCIICompatible(encoding) ? s->bytes : nullptr;
}

CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8 *buffer, CFIndex maxBufLen, CFIndex *usedBufLen) {
    const StringObject *s = stringObject(theString, "CFStringGetBytes");
    // The sum is taken in 64 bits so that a large location and length cannot wrap round and pass
    // the check.
    if (range.location < 0 || range.length < 0 || int64_t(range.location) + range.length > s->length)
        fatal("CFStringGetBytes: range {%d, %d} is outside the string (length %d)", range.location, range.length,
              s->length);
    std::u16string scratch;
    std::u16string_view units = unitsOf(s, scratch).substr(size_t(range.location), size_t(range.length));
    CFIndex used = 0;
    // The result may be less than range.length; a caller working in chunks goes on at
    // range.location plus this count.
    CFIndex converted = encode(units, encoding, lossByte, isExternalRepresentation, buffer, maxBufLen, &used);
    if (usedBufLen) *usedBufLen = used;
    return converted;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    int64_t perUnit = 0;
    switch (kindOf(encoding)) {
    case Kind::Unsupported: return kCFNotFound;
    case Kind::SingleByte: perUnit = 1; break;
    // One unit takes at most three bytes in UTF-8; a surrogate pair takes four for two units,
    // below the six reckoned here. Neither a terminating zero nor a byte order mark is included in
    // the result.
    case Kind::UTF8: perUnit = 3; break;
    case Kind::UTF16:
    case Kind::UTF16BE:
    case Kind::UTF16LE: perUnit = 2; break;
    }
    int64_t size = int64_t(length) * perUnit;
    return size <= std::numeric_limits<CFIndex>::max() ? CFIndex(size) : kCFNotFound;
}

CFStringEncoding CFStringGetSystemEncoding(void) { return kCFStringEncodingUTF8; }

} // extern "C"
