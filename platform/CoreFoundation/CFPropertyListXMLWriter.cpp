// XML property lists written straight into a byte buffer: keys sorted, tab
// indentation, UTF-8, the standard header.
#include "CFPropertyList.h"

#include "CFArray.h"
#include "CFData.h"
#include "CFDate.h"
#include "CFDictionary.h"
#include "CFInternal.h"
#include "CFNumber.h"
#include "CFPropertyListInternal.h"
#include "CFRefPrivate.h"
#include "CFString.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using netprefs::kTypeIDArray, netprefs::kTypeIDBoolean, netprefs::kTypeIDData, netprefs::kTypeIDDate,
    netprefs::kTypeIDDictionary, netprefs::kTypeIDNumber, netprefs::kTypeIDString;
using netprefs::DictionaryEntries;
using namespace netprefs::plist;

// ---------------------------------------------------------------------------
// Writing

// UTF-16 code unit order of two UTF-8 texts. Byte order is code point order,
// which differs from UTF-16 order only between a supplementary character
// (surrogates D800-DFFF) and a character of U+E000-U+FFFF (lead byte EE or EF).
bool precedesInUTF16(std::string_view a, std::string_view b) {
    // The four-iterator form stops at the end of the shorter text, so neither view is read past
    // its end when one is a prefix of the other.
    const auto [inA, inB] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    // A prefix sorts before the longer text, as "ab" before "abc". Equal texts give false both
    // ways round, which std::sort needs from its comparison.
    if (inA == a.end()) return inB != b.end();
    if (inB == b.end()) return false;
    const unsigned char byteA = static_cast<unsigned char>(*inA), byteB = static_cast<unsigned char>(*inB);
    const bool supplementaryA = byteA >= 0xF0, supplementaryB = byteB >= 0xF0;
    // Example: U+1F600 is F0 9F 98 80 and U+FB01 is EF AC 81. Bytes would put U+FB01 first, but in
    // UTF-16 D83D comes before FB01, so the supplementary side wins. Continuation bytes are at
    // most BF, so a difference inside a character falls through to the plain byte comparison.
    if (supplementaryA != supplementaryB && byteA >= 0xEE && byteB >= 0xEE) return supplementaryA;
    return byteA < byteB;
}

// Lent UTF-8 of a string: the string's own bytes when it is stored as ASCII,
// else a conversion kept in storage. False for a lone surrogate, which has no
// UTF-8 form.
bool utf8Of(CFStringRef string, std::string &storage, std::string_view &text) {
    const auto *object = netprefs::stringObject(string, "CFPropertyListCreateXMLData");
    // The lent view points into the string itself, so it holds only while the string lives and
    // keeps its bytes; a mutable string is therefore converted even when narrow.
    if (object->narrow && !object->isMutable) {
        text = std::string_view(object->bytes, static_cast<size_t>(object->length));
        return true;
    }
    // Surrogates are checked in full before the conversion, so a malformed string is refused and
    // never reaches it.
    for (CFIndex i = 0; i < object->length; ++i) {
        const char16_t unit = object->at(i);
        if (unit < 0xD800 || unit > 0xDFFF) continue;
        // Either a low surrogate with no high one before it, or a high one as the last unit.
        if (unit > 0xDBFF || i + 1 == object->length) return false;
        // Stepping i here consumes the second half of the pair; otherwise the next round would
        // take it for a lone low surrogate.
        const char16_t next = object->at(++i);
        if (next < 0xDC00 || next > 0xDFFF) return false;
    }
    // The view now points into storage, so the caller must neither change nor move storage while
    // it uses text.
    storage = netprefs::utf8(string);
    text = storage;
    return true;
}

// Serves one write per object: used_ counts up from its initial zero and overflow_ is not cleared
// again. Both passes run the same code, and only put and the sorting of keys look at measuring_,
// so the two lengths agree as long as the tree stays the same.
class XMLWriter {
public:
    // The XML text of value, or nullopt when it is no property list. A first
    // pass measures the text, so that the second writes it in place into a
    // block of its final size: no growing, no copying, each page touched once.
    std::optional<std::vector<uint8_t>> write(CFPropertyListRef value) {
        measuring_ = true;
        if (!writeDocument(value)) return std::nullopt;
        out_.resize(used_);
        measuring_ = false;
        used_ = 0;
        // overflow_ catches a tree that grew between the passes, the size comparison one that
        // shrank and would leave unwritten bytes at the end.
        if (!writeDocument(value) || overflow_ || used_ != out_.size()) return std::nullopt;
        // out_ is a member, so without the explicit move the whole text would be copied.
        return std::move(out_);
    }

private:
    bool writeDocument(CFPropertyListRef value) {
        put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n");
        // The root starts at depth 0, level with the plist tag. A false from any depth comes
        // straight back through here and drops the document.
        if (!writeValue(value, 0)) return false;
        put("</plist>\n");
        return true;
    }

    // All output passes through here. used_ is the length so far in the first pass and the write
    // position in the second.
    void put(std::string_view text) {
        if (!measuring_) {
            // the tree changed between the passes: fail rather than overrun
            if (text.size() > out_.size() - used_) {
                // used_ stays put on failure, so it never exceeds out_.size() and the subtraction
                // above cannot wrap. Later, shorter texts may still be stored, but the flag
                // remains set and write discards the result.
                overflow_ = true;
                return;
            }
            std::memcpy(out_.data() + used_, text.data(), text.size());
        }
        used_ += text.size();
    }
    void put(char c) { put(std::string_view(&c, 1)); }
    void indent(int depth) {
        static constexpr std::string_view kTabs = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
        // Takes slices of kTabs, so a depth greater than its length needs more than one round.
        for (auto left = static_cast<size_t>(depth); left > 0;) {
            const size_t now = std::min(left, kTabs.size());
            put(kTabs.substr(0, now));
            left -= now;
        }
    }

    // Each kind of value writes its own indentation and closing newline, so containers can simply
    // call this for one child after another.
    bool writeValue(CFTypeRef value, int depth) {
        const CFTypeID type = typeOf(value);
        if (type == kTypeIDString) {
            std::string_view text;
            // One buffer is enough for string values, since the text is put before the next value
            // is looked at. Keys cannot share it: they must outlast the values nested below them.
            if (!utf8Of(static_cast<CFStringRef>(value), textBuffer_, text)) return false;
            indent(depth);
            put("<string>");
            putEscaped(text);
            put("</string>\n");
            return true;
        }
        if (type == kTypeIDDictionary) return writeDictionary(static_cast<CFDictionaryRef>(value), depth);
        if (type == kTypeIDArray) return writeArray(static_cast<CFArrayRef>(value), depth);
        if (type == kTypeIDNumber) return writeNumber(static_cast<CFNumberRef>(value), depth);
        if (type == kTypeIDBoolean) {
            indent(depth);
            put(CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "<true/>\n" : "<false/>\n");
            return true;
        }
        if (type == kTypeIDDate) return writeDate(static_cast<CFDateRef>(value), depth);
        if (type == kTypeIDData) return writeData(static_cast<CFDataRef>(value), depth);
        return false;
    }

    // & < > as entities; CR and the other control characters as references,
    // so that they read back unchanged.
    void putEscaped(std::string_view text) {
        // plain marks the start of the run not yet put. For "a<b", the "<" at index 1 puts "a" and
        // "&lt;" and sets plain to 2; the last put adds "b".
        size_t plain = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (!kNeedsEscape[c]) continue;
            put(text.substr(plain, i - plain));
            plain = i + 1;
            switch (c) {
            case '&': put("&amp;"); break;
            case '<': put("&lt;"); break;
            case '>': put("&gt;"); break;
            default: {
                // The longest reference is five characters, as in "&#13;" for CR, so it fits with
                // its terminator.
                char reference[8];
                const int length = std::snprintf(reference, sizeof reference, "&#%u;", unsigned{c});
                put(std::string_view(reference, static_cast<size_t>(length)));
            }
            }
        }
        put(text.substr(plain));
    }

    // Indexed by byte. Newline and tab go out raw, and so do bytes from 0x80 up, which keeps
    // multi-byte UTF-8 sequences whole.
    static constexpr std::array<bool, 256> kNeedsEscape = [] {
        std::array<bool, 256> table{};
        for (unsigned c = 0; c < 0x20; ++c) table[c] = c != '\n' && c != '\t';
        table['&'] = table['<'] = table['>'] = true;
        return table;
    }();

    bool writeDictionary(CFDictionaryRef dictionary, int depth) {
        // Bounds the recursion together with the same test in writeArray, so a container that
        // holds itself fails instead of exhausting the stack.
        if (depth >= kMaxNesting) return false;
        const auto count = static_cast<size_t>(CFDictionaryGetCount(dictionary));
        indent(depth);
        if (count == 0) {
            put("<dict/>\n");
            return true;
        }
        put("<dict>\n");
        // The entries of every open dictionary share one stack, so that
        // writing a large tree allocates next to nothing per dictionary.
        listing_.fetch(dictionary);
        // Positions are kept as indexes because nested dictionaries may reallocate entries_.
        // Entries below first belong to the enclosing dictionaries, which are still being written.
        const size_t first = entries_.size();
        const size_t firstConverted = convertedKeys_.size();
        // Cuts both stacks back on every way out, the early failures included, so an enclosing
        // dictionary finds its own entries on top again.
        struct Unwind {
            XMLWriter &writer;
            size_t entries, converted;
            ~Unwind() {
                writer.entries_.resize(entries);
                writer.convertedKeys_.resize(converted);
            }
        } unwind{*this, first, firstConverted};
        // Copies the whole listing before any value is written, because a nested dictionary
        // refills listing_.
        for (size_t i = 0; i < count; ++i) {
            if (typeOf(listing_.keys()[i]) != kTypeIDString) return false;
            std::string storage;
            std::string_view key;
            if (!utf8Of(static_cast<CFStringRef>(listing_.keys()[i]), storage, key)) return false;
            // Equal pointers mean that the key was converted and lives in this round's local
            // storage, which must be kept beyond the round.
            if (key.data() == storage.data()) {
                convertedKeys_.push_back(std::move(storage)); // a deque: earlier views stay valid
                // The view is taken anew, since moving a short string copies its characters and
                // leaves the old view pointing at the local.
                key = convertedKeys_.back();
            }
            entries_.push_back({key, listing_.values()[i]});
        }
        if (!measuring_) { // the order does not change the length
            // Sorts only this dictionary's part; the enclosing ones are in the middle of walking
            // theirs.
            std::sort(entries_.begin() + static_cast<ptrdiff_t>(first), entries_.end(),
                      [](const Entry &a, const Entry &b) { return precedesInUTF16(a.key, b.key); });
        }
        for (size_t i = first; i < first + count; ++i) {
            const Entry entry = entries_[i]; // a copy: nested writes may move the stack
            indent(depth + 1);
            put("<key>");
            putEscaped(entry.key);
            put("</key>\n");
            // Key and value are siblings, both one level below the dict tag.
            if (!writeValue(entry.value, depth + 1)) return false;
        }
        indent(depth);
        put("</dict>\n");
        return true;
    }

    bool writeArray(CFArrayRef array, int depth) {
        if (depth >= kMaxNesting) return false;
        const CFIndex count = CFArrayGetCount(array);
        indent(depth);
        if (count == 0) {
            put("<array/>\n");
            return true;
        }
        put("<array>\n");
        for (CFIndex i = 0; i < count; ++i) {
            // Elements are fetched one at a time by index, so an array needs no shared stack.
            if (!writeValue(CFArrayGetValueAtIndex(array, i), depth + 1)) return false;
        }
        indent(depth);
        put("</array>\n");
        return true;
    }

    bool writeNumber(CFNumberRef number, int depth) {
        // Ample for every case: the shortest form of a double takes at most 24 characters and a
        // 64-bit integer at most 20, so the to_chars error code is not looked at.
        char digits[64];
        char *end = digits;
        std::string_view element;
        if (CFNumberIsFloatType(number)) {
            double value = 0;
            CFNumberGetValue(number, kCFNumberFloat64Type, &value);
            element = "real";
            // the shortest text that reads back as the same double
            const std::string_view special =
                std::isnan(value) ? "nan" : std::isinf(value) ? (value > 0 ? "inf" : "-inf")
                                                              : "";
            // Non-finite values get fixed words. A whole double prints without a fraction, 1.0 as
            // "1", and only the real tag marks it as floating point.
            end = special.empty() ? std::to_chars(std::begin(digits), std::end(digits), value).ptr
                                  : std::copy(special.begin(), special.end(), digits);
        } else if (const auto unsignedValue = netprefs::unsigned64ValueOf(number)) {
            // Tried before the signed read: 9223372036854775808, for one, does not fit int64_t.
            element = "integer";
            end = std::to_chars(std::begin(digits), std::end(digits), *unsignedValue).ptr;
        } else {
            int64_t value = 0;
            CFNumberGetValue(number, kCFNumberSInt64Type, &value);
            element = "integer";
            end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
        }
        indent(depth);
        put('<');
        put(element);
        put('>');
        // to_chars writes no terminator, so the length comes from end.
        put(std::string_view(digits, static_cast<size_t>(end - digits)));
        put("</");
        put(element);
        put(">\n");
        return true;
    }

    bool writeDate(CFDateRef date, int depth) {
        // Rounds down, not toward zero: -0.5 becomes -1, the last second of 2000, as absolute time
        // counts from the start of 2001.
        const double seconds = std::floor(CFDateGetAbsoluteTime(date));
        // only the four-digit years of the text form can be written
        constexpr double kLimit = 1e13;
        // Written as a negation so that NaN fails too. It must come before the cast, which is
        // undefined for values that int64_t cannot hold; the exact limit on years follows below.
        if (!(std::fabs(seconds) < kLimit)) return false;
        const auto whole = static_cast<int64_t>(seconds);
        int64_t days = whole / 86400, secondOfDay = whole % 86400;
        // Division truncates toward zero, so times before 2001 leave a negative remainder. For -1,
        // days 0 and second -1 become day -1 and second 86399, which is 23:59:59.
        if (secondOfDay < 0) {
            secondOfDay += 86400;
            --days;
        }
        const Civil civil = civilFromDays(days + kDaysTo2001);
        // Keeps the year at exactly four digits and the text at a fixed length, well inside the
        // buffer.
        if (civil.year < 0 || civil.year > 9999) return false;
        char text[64];
        const int length = std::snprintf(text, sizeof text, "<date>%04d-%02u-%02uT%02d:%02d:%02dZ</date>\n",
                                         static_cast<int>(civil.year), civil.month, civil.day,
                                         static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                                         static_cast<int>(secondOfDay % 60));
        indent(depth);
        put(std::string_view(text, static_cast<size_t>(length)));
        return true;
    }

    // Base64 in lines indented like the element that end by column 76, a tab
    // counting 8 columns, and hold at least 16 characters.
    bool writeData(CFDataRef data, int depth) {
        const UInt8 *bytes = CFDataGetBytePtr(data);
        const auto length = static_cast<size_t>(CFDataGetLength(data));
        indent(depth);
        put("<data>\n");
        constexpr int kLastColumn = 76, kTabWidth = 8, kMinimumCharacters = 16;
        // Depth 0 gives 76 characters or 57 bytes a line, depth 1 gives 68 or 51, and depth 8
        // would give 12 and is raised to 16, or 12 bytes. Clamping depth keeps the product small.
        const int characters = std::max(kMinimumCharacters, kLastColumn - kTabWidth * std::min(depth, kLastColumn));
        const auto bytesPerLine = static_cast<size_t>(characters / 4 * 3);
        // Lines hold a multiple of three bytes, so padding can occur only on the last one. Empty
        // data skips the loop and leaves just the two tags.
        for (size_t line = 0; line < length; line += bytesPerLine) {
            indent(depth);
            const size_t end = std::min(length, line + bytesPerLine);
            size_t i = line;
            for (; i + 3 <= end; i += 3) {
                // Three bytes make 24 bits, cut into four 6-bit indexes from the top; the first
                // needs no mask as nothing lies above it.
                const uint32_t bits = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
                const char quad[4] = {kBase64Alphabet[bits >> 18], kBase64Alphabet[(bits >> 12) & 63],
                                      kBase64Alphabet[(bits >> 6) & 63], kBase64Alphabet[bits & 63]};
                put(std::string_view(quad, 4));
            }
            // One or two bytes remain, with zero bits filling the gap. A single 4D gives indexes
            // 19 and 16 and then "=="; two bytes give three characters and one "=".
            if (i < end) {
                const uint32_t bits = uint32_t{bytes[i]} << 16 | (i + 1 < end ? uint32_t{bytes[i + 1]} << 8 : 0);
                const char quad[4] = {kBase64Alphabet[bits >> 18], kBase64Alphabet[(bits >> 12) & 63],
                                      i + 1 < end ? kBase64Alphabet[(bits >> 6) & 63] : '=', '='};
                put(std::string_view(quad, 4));
            }
            put('\n');
        }
        indent(depth);
        put("</data>\n");
        return true;
    }

    // Owns nothing: key points into the string itself or into convertedKeys_, and value belongs to
    // the tree, which must stay alive during the write.
    struct Entry {
        std::string_view key;
        CFTypeRef value;
    };

    std::vector<uint8_t> out_;
    size_t used_ = 0;
    bool measuring_ = false;
    bool overflow_ = false;
    std::string textBuffer_;
    DictionaryEntries<> listing_; // of the dictionary being written; reused
    // A stack with the innermost open dictionary on top.
    std::vector<Entry> entries_;
    // Adding or removing at the end of a deque leaves the other strings where they are; a growing
    // vector would move them and break the views in entries_.
    std::deque<std::string> convertedKeys_;
};

} // namespace

extern "C" {

// The allocator is ignored. Null comes back for a null list and for one that cannot be written;
// otherwise the caller owns the result, as usual for a Create function.
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef propertyList) {
    if (!propertyList) return nullptr;
    XMLWriter writer;
    auto text = writer.write(propertyList);
    if (!text) return nullptr;
    return netprefs::createDataAdopting(std::move(*text), false);
}

} // extern "C"
