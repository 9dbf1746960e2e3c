// XML property lists read through pugixml into property-list values, with the
// place of the first failure. One piece: the reader class holds the parse,
// the pools that share repeated values and the release of a large text as it
// is read, which all work on the one walk of the document.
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

#include <pugixml.hpp>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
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
// Reading

enum class Tag {
    plist,
    dict,
    array,
    key,
    string,
    integer,
    real,
    trueValue,
    falseValue,
    date,
    data,
    unknown
};

Tag tagOf(const char *name) {
    static constexpr std::pair<std::string_view, Tag> kTags[] = {
        {"dict", Tag::dict},
        {"key", Tag::key},
        {"string", Tag::string},
        {"integer", Tag::integer},
        {"array", Tag::array},
        {"true", Tag::trueValue},
        {"false", Tag::falseValue},
        {"real", Tag::real},
        {"date", Tag::date},
        {"data", Tag::data},
        {"plist", Tag::plist},
    };
    const std::string_view text(name);
    for (const auto &[tagName, tag] : kTags) {
        if (text == tagName) return tag;
    }
    return Tag::unknown;
}

bool isBlank(const char *text) {
    for (; *text; ++text) {
        if (!isXMLSpace(*text)) return false;
    }
    return true;
}

// A value a pool hands out many times. Owners are added to it in batches, so
// its count is not touched for every use and never falls below its uses.
class PooledValue {
public:
    // Takes the value, keeping one owner for the pool itself.
    void adopt(CFTypeRef value) {
        value_ = value;
        owned()->retain(1);
    }
    CFTypeRef get() const { return value_; }
    // A new reference to the value.
    CFTypeRef handOut() {
        if (unspent_ == 0) {
            owned()->retain(kRetainBatch);
            unspent_ = kRetainBatch;
        }
        --unspent_;
        return value_;
    }
    // Gives up the pool's owners; the value lives on in those handed out.
    void drop() {
        if (value_) owned()->release(unspent_ + 1);
    }

private:
    static constexpr int32_t kRetainBatch = 256;
    netprefs::Object *owned() const { return const_cast<netprefs::Object *>(netprefs::asObject(value_)); }

    CFTypeRef value_ = nullptr;
    int32_t unspent_ = 0; // owners added but not yet handed out
};

// Values a reader shares, found by a key of their content. Open addressing
// over a flat table keeps the lookups in cache: a preferences file repeats its
// keys and service links thousands of times.
template <typename Key>
class ValuePool {
public:
    ValuePool() : slots_(kInitialSlots) {}
    ~ValuePool() {
        for (Slot &slot : slots_) slot.drop();
    }
    ValuePool(const ValuePool &) = delete;
    ValuePool &operator=(const ValuePool &) = delete;

    // A new reference to the value pooled under a key equal to probe, or null.
    template <typename Probe>
    CFTypeRef find(const Probe &probe, uint32_t hash) {
        Slot &slot = slotFor(probe, hash);
        return slot.get() ? slot.handOut() : nullptr;
    }
    // Pools value under key (absent so far); the caller keeps its reference.
    void insert(const Key &key, uint32_t hash, CFTypeRef value) {
        Slot &slot = emptySlotFor(hash);
        slot.hash = hash;
        slot.key = key;
        slot.adopt(value);
        if (++used_ * 2 > slots_.size()) grow();
    }

private:
    // 32 bytes for the keys used here (the hash fills the value's padding),
    // so that two slots share a cache line.
    struct Slot : PooledValue {
        uint32_t hash = 0;
        Key key{};
    };
    static_assert(sizeof(Key) > 16 || sizeof(Slot) == 32);
    static constexpr size_t kInitialSlots = 1024;

    // The slot holding a key equal to probe, or the empty one where it would go.
    template <typename Probe>
    Slot &slotFor(const Probe &probe, uint32_t hash) {
        const size_t mask = slots_.size() - 1;
        for (size_t index = hash & mask;; index = (index + 1) & mask) {
            Slot &slot = slots_[index];
            if (!slot.get() || (slot.hash == hash && slot.key == probe)) return slot;
        }
    }

    Slot &emptySlotFor(uint32_t hash) {
        const size_t mask = slots_.size() - 1;
        size_t index = hash & mask;
        while (slots_[index].get()) index = (index + 1) & mask;
        return slots_[index];
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot &slot : old)
            if (slot.get()) emptySlotFor(slot.hash) = slot;
    }

    std::vector<Slot> slots_;
    size_t used_ = 0;
};

// One shared immutable string per distinct text of a document, with the texts
// copied into blocks of their own.
class StringPool {
public:
    // The pooled string of text (a new reference), made by make on first use;
    // null when make fails. seenBefore: whether it was already pooled.
    template <typename Make>
    CFTypeRef get(std::string_view text, Make &&make, bool &seenBefore) {
        const auto hash = static_cast<uint32_t>(std::hash<std::string_view>{}(text));
        CFTypeRef pooled = pool_.find(text, hash);
        seenBefore = pooled != nullptr;
        if (pooled) return pooled;
        CFTypeRef string = make(text);
        if (string) pool_.insert(Text(keep(text)), hash, string);
        return string;
    }

private:
    static constexpr size_t kBlockSize = 64 * 1024;

    std::string_view keep(std::string_view text) {
        if (text.size() > blockRoom_) {
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(kBlockSize, text.size())));
            blockNext_ = blocks_.back().get();
            blockRoom_ = std::max(kBlockSize, text.size());
        }
        char *copy = blockNext_;
        if (!text.empty()) std::memcpy(copy, text.data(), text.size());
        blockNext_ += text.size();
        blockRoom_ -= text.size();
        return {copy, text.size()};
    }

    // Declared before the pool, so that the texts outlive its keys.
    std::vector<std::unique_ptr<char[]>> blocks_;
    char *blockNext_ = nullptr;
    size_t blockRoom_ = 0;
    // A text kept by the pool, as pointer and 32-bit length (slots stay small).
    struct Text {
        Text() = default;
        explicit Text(std::string_view text) : data(text.data()), length(static_cast<uint32_t>(text.size())) {}
        bool operator==(std::string_view text) const {
            // an empty text may have no storage at all: memcmp must not see its null
            return length == text.size() && (length == 0 || std::memcmp(data, text.data(), length) == 0);
        }
        const char *data = nullptr;
        uint32_t length = 0;
    };
    ValuePool<Text> pool_;
};

// Immutable dictionaries of one entry, shared when their key and value are
// the same values: a file's links, repeated in every set that files the
// service, would otherwise each be a dictionary of their own. Members are
// compared by identity, which pooled strings make exact. Only entries whose
// value string was met before are offered, which keeps the table to what
// repeats, and small enough to stay in cache.
class SingleEntryPool {
public:
    // The pooled dictionary of the entry (a new reference), made by make on
    // first use; null when make fails. Adopts the entry's references.
    template <typename Make>
    CFTypeRef get(std::pair<CFTypeRef, CFTypeRef> entry, Make &&make) {
        const auto hash = static_cast<uint32_t>(netprefs::mixBits(reinterpret_cast<uintptr_t>(entry.first) * 31 +
                                                                  reinterpret_cast<uintptr_t>(entry.second)));
        if (CFTypeRef pooled = pool_.find(entry, hash)) {
            CFRelease(entry.first);
            CFRelease(entry.second);
            return pooled;
        }
        CFTypeRef dictionary = make();
        if (dictionary) pool_.insert(entry, hash, dictionary);
        return dictionary;
    }

private:
    ValuePool<std::pair<CFTypeRef, CFTypeRef>> pool_;
};

// "<name>" for a message: bytes that are not UTF-8, and control characters,
// as \xHH, so that the message is always text.
std::string quotedName(pugi::xml_node node) {
    const std::string_view name = node.name();
    std::string quoted = "<";
    const auto length = static_cast<int32_t>(std::min<size_t>(name.size(), INT32_MAX));
    for (int32_t at = 0; at < length;) {
        const int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(name.data(), at, length, c);
        if (c >= 0x20) {
            quoted.append(name.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
            continue;
        }
        for (int32_t i = start; i < at; ++i) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(name[static_cast<size_t>(i)]));
            quoted += escape;
        }
    }
    return quoted + ">";
}

class XMLReader {
public:
    XMLReader(std::span<const UInt8> input, CFOptionFlags mutability)
        : input_(reinterpret_cast<const char *>(input.data()), input.size()),
          mutableContainers_(mutability != kCFPropertyListImmutable),
          mutableLeaves_(mutability == kCFPropertyListMutableContainersAndLeaves) {}

    // Parses the text where it stands, overwriting it; text[size] must be NUL.
    // Its caller takes no message, so failures are not placed in the text.
    XMLReader(std::span<char> writableText, CFOptionFlags mutability)
        : input_(writableText.data(), writableText.size()), text_(writableText.data()), placesFailures_(false),
          mutableContainers_(mutability != kCFPropertyListImmutable),
          mutableLeaves_(mutability == kCFPropertyListMutableContainersAndLeaves) {}

    ~XMLReader() {
        for (CFTypeRef number : smallNumbers_) {
            if (number) CFRelease(number);
        }
    }

    // Owned value, or null with the failure's message.
    CFPropertyListRef read() {
        const Encoding encoding = detectEncoding(input_);
        if (!encoding.error.empty()) {
            failAtOffset(encoding.errorAt, encoding.error);
            return nullptr;
        }
        if (!encoding.converter.empty()) {
            if (!convertToUTF8(encoding.converter, input_.substr(encoding.byteOrderMark))) return nullptr;
        } else {
            // a byte order mark is no character of the document
            input_.remove_prefix(encoding.byteOrderMark);
            if (text_) {
                text_ += encoding.byteOrderMark;
            } else {
                // pugixml parses in place; the copy keeps the caller's bytes intact
                buffer_ = netprefs::TextBuffer(input_.size());
                if (!buffer_.data()) {
                    failAtOffset(0, "not enough memory for the XML text");
                    return nullptr;
                }
                if (!input_.empty()) std::memcpy(buffer_.data(), input_.data(), input_.size());
                text_ = buffer_.data();
            }
        }
        // No DTD processing: the doctype is only looked at, entities are never expanded.
        unsigned options = pugi::parse_cdata | pugi::parse_eol | pugi::parse_ws_pcdata_single |
                           pugi::parse_embed_pcdata | pugi::parse_doctype | pugi::parse_fragment;
        // pugixml drops blank text beside a CDATA section or comment, which
        // belongs to the string; elsewhere blank text is only layout.
        if (hasSectionOrComment({text_, input_.size()}))
            options = (options & ~pugi::parse_ws_pcdata_single) | pugi::parse_ws_pcdata;
        pugi::xml_document document;
        const pugi::xml_parse_result parsed =
            document.load_buffer_inplace(text_, input_.size(), options, pugi::encoding_utf8);
        if (!parsed) {
            // pugixml places a failure at the end of the text on its last character
            const auto at = static_cast<size_t>(parsed.offset);
            if (at + 1 >= input_.size()) failAtOffset(input_.size(), "unexpected end of the XML text");
            else failAtOffset(at, std::string("malformed XML: ") + parsed.description());
            return nullptr;
        }
        pugi::xml_node root;
        for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
            switch (node.type()) {
            case pugi::node_doctype:
                // an internal subset could declare entities: refused rather than half understood
                if (std::strchr(node.value(), '['))
                    return fail(node.value(), "a document type with declarations is not accepted");
                break;
            case pugi::node_element:
                if (root) return fail(node.name(), "more than one top-level element");
                root = node;
                break;
            case pugi::node_pcdata:
            case pugi::node_cdata:
                if (!isBlank(node.value())) return failText(node.value(), "text outside the top-level element");
                break;
            default: break;
            }
        }
        if (!root) {
            failAtOffset(input_.size(), "no property list in the XML text");
            return nullptr;
        }
        if (tagOf(root.name()) != Tag::plist) {
            startReleasingText();
            return readValue(root, 0);
        }
        if (!isBlank(root.value())) return failText(root.value(), "text outside elements");
        pugi::xml_node value;
        for (pugi::xml_node node = root.first_child(); node; node = node.next_sibling()) {
            if (node.type() == pugi::node_element) {
                if (value) return fail(node.name(), "more than one value in <plist>");
                value = node;
            } else if (isTextNode(node) && !isBlank(node.value())) {
                return failText(node.value(), "text outside elements");
            }
        }
        if (!value) return fail(root.name(), "<plist> holds no value");
        startReleasingText();
        return readValue(value, 0);
    }

    // "what at line L, column C"; every failure has one.
    std::string message() const { return message_.empty() ? "the XML text could not be read" : message_; }
    // The same, what and place apart.
    netprefs::PropertyListFailure failure() const {
        if (failure_.what.empty()) return {"the XML text could not be read", 0, 0};
        return failure_;
    }

private:
    // How the document's bytes are encoded, as the XML recommendation's
    // appendix on autodetection tells it: a byte order mark, the bytes of
    // "<" in UTF-16 or UTF-32, else the declaration of an ASCII-compatible text.
    struct Encoding {
        std::string converter;    // ICU's name; empty for UTF-8
        size_t byteOrderMark = 0; // bytes to skip
        std::string error;
        size_t errorAt = 0;
    };

    static Encoding detectEncoding(std::string_view bytes) {
        struct Signature {
            std::string_view bytes;
            const char *converter;
            bool isByteOrderMark;
        };
        using namespace std::string_view_literals;
        // longest first: FF FE 00 00 is UTF-32, FF FE alone UTF-16
        static constexpr Signature kSignatures[] = {
            {"\x00\x00\xFE\xFF"sv, "UTF-32BE", true},
            {"\xFF\xFE\x00\x00"sv, "UTF-32LE", true},
            {"\x00\x00\x00<"sv, "UTF-32BE", false},
            {"<\x00\x00\x00"sv, "UTF-32LE", false},
            {"\xEF\xBB\xBF"sv, nullptr, true},
            {"\xFE\xFF"sv, "UTF-16BE", true},
            {"\xFF\xFE"sv, "UTF-16LE", true},
            {"\x00<"sv, "UTF-16BE", false},
            {"<\x00"sv, "UTF-16LE", false},
        };
        Encoding encoding;
        for (const Signature &signature : kSignatures) {
            if (!bytes.starts_with(signature.bytes)) continue;
            if (signature.converter) encoding.converter = signature.converter;
            encoding.byteOrderMark = signature.isByteOrderMark ? signature.bytes.size() : 0;
            return encoding;
        }
        // <?xml version="1.0" encoding="NAME"?>
        constexpr std::string_view kStart = "<?xml";
        if (!bytes.starts_with(kStart)) return encoding;
        const std::string_view declaration = bytes.substr(0, bytes.find("?>"));
        size_t at = declaration.find("encoding");
        if (at == std::string_view::npos) return encoding;
        at += std::string_view("encoding").size();
        auto skipSpace = [&] {
            while (at < declaration.size() && isXMLSpace(declaration[at])) ++at;
        };
        skipSpace();
        const bool equals = at < declaration.size() && declaration[at] == '=';
        ++at;
        skipSpace();
        const char quote = at < declaration.size() ? declaration[at] : '\0';
        const size_t nameStart = at + 1;
        const size_t nameEnd = equals && (quote == '"' || quote == '\'') ? declaration.find(quote, nameStart)
                                                                         : std::string_view::npos;
        auto isNameCharacter = [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '_' || c == '-';
        };
        if (nameEnd == std::string_view::npos || nameEnd == nameStart ||
            !std::all_of(declaration.begin() + static_cast<ptrdiff_t>(nameStart),
                         declaration.begin() + static_cast<ptrdiff_t>(nameEnd), isNameCharacter)) {
            encoding.error = "malformed encoding declaration";
            encoding.errorAt = std::min(at, declaration.size());
            return encoding;
        }
        std::string name(declaration.substr(nameStart, nameEnd - nameStart));
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return static_cast<char>(c | (c >= 'A' && c <= 'Z' ? 0x20 : 0)); });
        if (lower == "utf-8" || lower == "utf8") return encoding;
        // a name the converter checks: unknown ones and those that are not
        // ASCII-compatible (UTF-16 named in a text of single bytes) are refused
        UErrorCode status = U_ZERO_ERROR;
        UConverter *converter = ucnv_open(name.c_str(), &status);
        const bool usable = U_SUCCESS(status) && ucnv_getMinCharSize(converter) == 1;
        if (converter) ucnv_close(converter);
        if (!usable) {
            encoding.error = "unsupported encoding \"" + name + "\"";
            encoding.errorAt = nameStart;
            return encoding;
        }
        encoding.converter = std::move(name);
        return encoding;
    }

    // Converts the document to UTF-8 in buffer_, which becomes the text read;
    // a byte that is not of the encoding fails at its place.
    bool convertToUTF8(const std::string &converterName, std::string_view bytes) {
        if (bytes.size() > INT32_MAX / 4) return failAtStart("XML text too large");
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(converterName.c_str(), &status),
                                                                     &ucnv_close);
        if (U_FAILURE(status)) return failAtStart("unsupported encoding " + converterName);
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        // every encoding ICU has gives at most two units per byte
        std::u16string units(bytes.size() * 2 + 2, u'\0');
        UChar *target = reinterpret_cast<UChar *>(units.data());
        const char *source = bytes.data();
        ucnv_toUnicode(converter.get(), &target, target + units.size(), &source, source + bytes.size(), nullptr, true,
                       &status);
        const auto converted = static_cast<int32_t>(target - reinterpret_cast<UChar *>(units.data()));
        int32_t utf8Length = 0;
        if (U_SUCCESS(status)) {
            u_strToUTF8(nullptr, 0, &utf8Length, reinterpret_cast<const UChar *>(units.data()), converted, &status);
            if (status == U_BUFFER_OVERFLOW_ERROR) status = U_ZERO_ERROR;
        }
        if (U_FAILURE(status)) {
            const std::u16string_view before = std::u16string_view(units).substr(0, static_cast<size_t>(converted));
            placeMessage("text that is not " + converterName, placeOf(before));
            return false;
        }
        buffer_ = netprefs::TextBuffer(static_cast<size_t>(utf8Length));
        if (!buffer_.data()) return failAtStart("not enough memory for the XML text");
        u_strToUTF8(buffer_.data(), utf8Length, nullptr, reinterpret_cast<const UChar *>(units.data()), converted,
                    &status);
        text_ = buffer_.data();
        input_ = std::string_view(text_, static_cast<size_t>(utf8Length));
        return true;
    }

    // Line and column after a text, counted in characters.
    template <typename Unit>
    static std::pair<size_t, size_t> placeOf(std::basic_string_view<Unit> text) {
        size_t line = 1, column = 1;
        for (const Unit unit : text) {
            if (unit == '\n') {
                ++line;
                column = 1;
            } else if (!isContinuation(unit)) {
                ++column;
            }
        }
        return {line, column};
    }

    // A place in the UTF-8 text: its offset, and its line and column.
    struct Place {
        size_t offset = 0, line = 1, column = 1;
    };

    // The place after text, which follows from; as placeOf, without a loop
    // over every character of a long text.
    static Place placeAfter(Place from, std::string_view text) {
        Place after{from.offset + text.size(), from.line, from.column};
        // memchr finds the line breaks many bytes at a time
        const char *const end = text.data() + text.size();
        const char *lineStart = nullptr;
        for (const char *at = text.data(); at != end;) {
            const auto *lineBreak = static_cast<const char *>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
            if (!lineBreak) break;
            ++after.line;
            at = lineStart = lineBreak + 1;
        }
        if (lineStart) {
            after.column = 1;
            text = std::string_view(lineStart, static_cast<size_t>(end - lineStart));
        }
        after.column += static_cast<size_t>(
            std::count_if(text.begin(), text.end(), [](char c) { return !isContinuation(c); }));
        return after;
    }
    static bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
    static bool isContinuation(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

    // Whether the text has a CDATA section or a comment.
    static bool hasSectionOrComment(std::string_view text) {
        for (size_t at = text.find('!'); at != std::string_view::npos; at = text.find('!', at + 1)) {
            if (at == 0 || text[at - 1] != '<') continue;
            const std::string_view rest = text.substr(at);
            if (rest.starts_with("![CDATA[") || rest.starts_with("!--")) return true;
        }
        return false;
    }

    static bool isTextNode(pugi::xml_node node) {
        return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
    }

    CFTypeRef readValue(pugi::xml_node element, int depth) {
        if (static_cast<size_t>(element.name() - text_) >= nextRelease_) releaseTextBefore(element.name());
        switch (tagOf(element.name())) {
        case Tag::dict: return readDictionary(element, depth + 1);
        case Tag::array: return readArray(element, depth + 1);
        case Tag::string: return readString(element, mutableLeaves_);
        case Tag::integer: return readInteger(element);
        case Tag::real: return readReal(element);
        case Tag::trueValue: return readBoolean(element, kCFBooleanTrue);
        case Tag::falseValue: return readBoolean(element, kCFBooleanFalse);
        case Tag::date: return readDate(element);
        case Tag::data: return readData(element);
        case Tag::key: return fail(element.name(), "<key> outside a dictionary");
        case Tag::plist: return fail(element.name(), "<plist> inside a value");
        case Tag::unknown: break;
        }
        return fail(element.name(), "unknown tag " + quotedName(element));
    }

    bool checkNesting(pugi::xml_node element, int depth) {
        if (depth <= kMaxNesting) return true;
        fail(element.name(), "nesting deeper than " + std::to_string(kMaxNesting) + " levels");
        return false;
    }

    CFTypeRef readDictionary(pugi::xml_node element, int depth) {
        if (!checkNesting(element, depth)) return nullptr;
        if (!isBlank(element.value())) return failText(element.value(), "text outside elements");
        Pending<std::pair<CFTypeRef, CFTypeRef>> entries;
        bool valueSeenBefore = false; // of the last entry read
        for (pugi::xml_node node = element.first_child(); node; node = node.next_sibling()) {
            if (node.type() != pugi::node_element) {
                if (isTextNode(node) && !isBlank(node.value())) return failText(node.value(), "text outside elements");
                continue;
            }
            if (tagOf(node.name()) != Tag::key)
                return fail(node.name(), "expected <key> in a dictionary, found " + quotedName(node));
            pugi::xml_node valueNode = nextElement(node);
            if (!valueNode) return fail(node.name(), "<key> without a value");
            if (tagOf(valueNode.name()) == Tag::key) return fail(valueNode.name(), "<key> without a value");
            CFTypeRef key = readString(node, false);
            if (!key) return nullptr;
            // before the value is read: its text may be given back then
            const bool valueIsString = tagOf(valueNode.name()) == Tag::string;
            CFTypeRef value = readValue(valueNode, depth);
            if (!value) {
                CFRelease(key);
                return nullptr;
            }
            // the element's tag, not the value's type: the value object is likely out of cache
            valueSeenBefore = lastStringSeenBefore_ && valueIsString;
            entries.items.emplace_back(key, value);
            node = valueNode;
        }
        std::vector<std::pair<CFTypeRef, CFTypeRef>> read = entries.handOver();
        if (!mutableContainers_ && read.size() == 1 && valueSeenBefore) {
            const auto entry = read.front();
            return singleEntries_.get(entry, [&] { return makeDictionary(std::move(read), false); });
        }
        return makeDictionary(std::move(read), mutableContainers_);
    }

    // The next sibling element; null when the siblings end or text comes first.
    pugi::xml_node nextElement(pugi::xml_node node) {
        for (node = node.next_sibling(); node; node = node.next_sibling()) {
            if (node.type() == pugi::node_element) return node;
            if (isTextNode(node) && !isBlank(node.value())) return {};
        }
        return {};
    }

    CFTypeRef readArray(pugi::xml_node element, int depth) {
        if (!checkNesting(element, depth)) return nullptr;
        if (!isBlank(element.value())) return failText(element.value(), "text outside elements");
        Pending<CFTypeRef> items;
        for (pugi::xml_node node = element.first_child(); node; node = node.next_sibling()) {
            if (node.type() != pugi::node_element) {
                if (isTextNode(node) && !isBlank(node.value())) return failText(node.value(), "text outside elements");
                continue;
            }
            CFTypeRef value = readValue(node, depth);
            if (!value) return nullptr;
            items.items.push_back(value);
        }
        return makeArray(items.handOver(), mutableContainers_);
    }

    // The element's character data, references decoded. Lent: valid until the
    // next call or the end of the read.
    std::optional<std::string_view> textOf(pugi::xml_node element) {
        const char *embedded = element.value();
        pugi::xml_node child = element.first_child();
        if (!child && !std::strchr(embedded, '&')) return std::string_view(embedded);
        scratch_.clear();
        if (!appendText(embedded, true)) return std::nullopt;
        for (; child; child = child.next_sibling()) {
            switch (child.type()) {
            case pugi::node_pcdata:
                if (!appendText(child.value(), true)) return std::nullopt;
                break;
            case pugi::node_cdata:
                if (!appendText(child.value(), false)) return std::nullopt;
                break;
            case pugi::node_element:
                fail(child.name(), "unexpected " + quotedName(child) + " inside " + quotedName(element));
                return std::nullopt;
            default: break;
            }
        }
        return std::string_view(scratch_);
    }

    bool appendText(const char *text, bool decode) {
        if (!decode) {
            scratch_ += text;
            return true;
        }
        size_t badAt = 0;
        if (decodeReferences(text, scratch_, badAt)) return true;
        fail(text + badAt, "unknown or malformed reference");
        return false;
    }

    CFTypeRef readString(pugi::xml_node element, bool mutable_) {
        lastStringSeenBefore_ = false;
        const auto text = textOf(element);
        if (!text) return nullptr;
        if (mutable_) return checkedString(element, makeString(*text, true));
        // Immutable strings repeat a great deal (keys, links): share one value each.
        if (text->size() <= kMaxSharedLength) {
            auto make = [](std::string_view t) { return makeString(t, false); };
            return checkedString(element, strings_.get(*text, make, lastStringSeenBefore_));
        }
        return checkedString(element, makeString(*text, false));
    }

    CFTypeRef checkedString(pugi::xml_node element, CFTypeRef string) {
        return string ? string : fail(element.name(), "text that is not valid UTF-8");
    }

    CFTypeRef readInteger(pugi::xml_node element) {
        const auto text = textOf(element);
        if (!text) return nullptr;
        uint64_t bits = 0;
        switch (parseInteger(trimXMLSpace(*text), bits)) {
        case IntegerResult::ok: break;
        case IntegerResult::okUnsigned: return netprefs::createUnsigned64Number(bits);
        case IntegerResult::malformed: return fail(element.name(), "malformed <integer>");
        case IntegerResult::outOfRange: return fail(element.name(), "<integer> beyond the 64-bit range");
        }
        const auto value = static_cast<int64_t>(bits);
        if (value >= 0 && value < static_cast<int64_t>(kSmallNumbers)) {
            CFTypeRef &shared = smallNumbers_[static_cast<size_t>(value)];
            if (!shared) shared = makeInteger(value);
            return shared ? CFRetain(shared) : nullptr;
        }
        return makeInteger(value);
    }

    // 32-bit values are stored as such, so that they read back exactly as long values.
    static CFTypeRef makeInteger(int64_t value) {
        if (value >= INT32_MIN && value <= INT32_MAX) {
            const int32_t narrow = static_cast<int32_t>(value);
            return CFNumberCreate(nullptr, kCFNumberSInt32Type, &narrow);
        }
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
    }

    CFTypeRef readReal(pugi::xml_node element) {
        const auto text = textOf(element);
        if (!text) return nullptr;
        const auto value = parseReal(trimXMLSpace(*text));
        if (!value) return fail(element.name(), "malformed <real>");
        return CFNumberCreate(nullptr, kCFNumberFloat64Type, &*value);
    }

    CFTypeRef readBoolean(pugi::xml_node element, CFBooleanRef value) {
        const auto text = textOf(element);
        if (!text) return nullptr;
        if (!trimXMLSpace(*text).empty())
            return fail(element.name(), "text inside " + quotedName(element));
        return CFRetain(value);
    }

    CFTypeRef readDate(pugi::xml_node element) {
        const auto text = textOf(element);
        if (!text) return nullptr;
        const auto when = parseDate(trimXMLSpace(*text));
        if (!when) return fail(element.name(), "malformed <date> (expected YYYY-MM-DDTHH:MM:SSZ)");
        return CFDateCreate(nullptr, *when);
    }

    CFTypeRef readData(pugi::xml_node element) {
        const auto text = textOf(element);
        if (!text) return nullptr;
        auto bytes = decodeBase64(*text);
        if (!bytes) return fail(element.name(), "malformed base64 in <data>");
        return netprefs::createDataAdopting(std::move(*bytes), mutableLeaves_);
    }

    // Records the first failure; returns null for the caller to pass up.
    CFTypeRef fail(const char *where, const std::string &what) {
        const char *begin = text_;
        size_t offset = 0;
        if (where >= begin && where <= begin + input_.size()) offset = static_cast<size_t>(where - begin);
        // an element's position is that of its '<'
        if (offset > 0 && input_[offset - 1] == '<') --offset;
        failAtOffset(offset, what);
        return nullptr;
    }

    // Places the failure at the first character that is not blank.
    CFTypeRef failText(const char *text, const std::string &what) {
        while (isXMLSpace(*text)) ++text;
        return fail(text, what);
    }

    void failAtOffset(size_t offset, const std::string &what) {
        if (!placesFailures_) {
            if (message_.empty()) message_ = failure_.what = what;
            return;
        }
        offset = std::min(offset, input_.size());
        // Text given back is counted already; failures are never behind it.
        const Place from = offset >= counted_.offset ? counted_ : Place{};
        const Place at = placeAfter(from, input_.substr(from.offset, offset - from.offset));
        placeMessage(what, {at.line, at.column});
    }

    // A large text is given back to the system as the tree is built: the
    // values before the one being read never look at their text again, so
    // the text and the whole tree are never in memory together. Not for a
    // small text, which is in the heap and costs little.
    void startReleasingText() {
        if (input_.size() < kReleasableText) return;
        released_ = text_;
        nextRelease_ = kReleaseStep;
    }

    void releaseTextBefore(const char *at) {
        // Up to the element's '<', which a failure's place looks at.
        const auto end = static_cast<size_t>(at - text_) - 1;
        // Where a failure further on is placed, counted while the text is
        // there; not needed when failures are placed in the caller's bytes,
        // which are never given back.
        if (placesFailures_ && input_.data() == text_)
            counted_ = placeAfter(counted_, input_.substr(counted_.offset, end - counted_.offset));
        released_ = netprefs::releaseTextPages(released_, text_ + end);
        nextRelease_ = end + kReleaseStep;
    }

    bool failAtStart(const std::string &what) {
        failAtOffset(0, what);
        return false;
    }

    void placeMessage(const std::string &what, std::pair<size_t, size_t> place) {
        if (!message_.empty()) return;
        message_ = what + " at line " + std::to_string(place.first) + ", column " + std::to_string(place.second);
        failure_ = {what, place.first, place.second};
    }

    static constexpr size_t kMaxSharedLength = 128;
    static constexpr size_t kReleasableText = size_t(4) << 20;
    static constexpr size_t kReleaseStep = size_t(2) << 20;
    static constexpr size_t kSmallNumbers = 256;

    std::string_view input_;
    char *text_ = nullptr;          // the text pugixml parses: the caller's or buffer_
    bool placesFailures_ = true;    // whether a message says where
    char *released_ = nullptr;      // text_ up to here is given back to the system
    size_t nextRelease_ = SIZE_MAX; // offset of text_ where more is given back; never until started
    Place counted_;                 // the place at the end of the text given back
    bool mutableContainers_;
    bool mutableLeaves_;
    netprefs::TextBuffer buffer_;
    std::string scratch_;
    std::string message_;
    netprefs::PropertyListFailure failure_; // the first failure, as message_ says it
    StringPool strings_;
    bool lastStringSeenBefore_ = false; // the last string read was pooled already
    SingleEntryPool singleEntries_;
    std::array<CFTypeRef, kSmallNumbers> smallNumbers_{};
};

} // namespace

CFPropertyListRef netprefs::createPropertyListFromXMLInPlace(std::span<char> text, CFOptionFlags mutabilityOption) {
    XMLReader reader(text, mutabilityOption);
    return reader.read();
}

CFPropertyListRef netprefs::createPropertyListFromXML(std::span<const char> text, CFOptionFlags mutabilityOption,
                                                      PropertyListFailure &failure) {
    XMLReader reader(std::span<const UInt8>(reinterpret_cast<const UInt8 *>(text.data()), text.size()), mutabilityOption);
    CFPropertyListRef value = reader.read();
    if (!value) failure = reader.failure();
    return value;
}

extern "C" {

CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData, CFOptionFlags mutabilityOption,
                                                  CFStringRef *errorString) {
    std::span<const UInt8> input;
    if (xmlData) input = {CFDataGetBytePtr(xmlData), static_cast<size_t>(CFDataGetLength(xmlData))};
    XMLReader reader(input, mutabilityOption);
    CFPropertyListRef value = reader.read();
    if (errorString && value) *errorString = nullptr;
    if (errorString && !value) {
        const std::string message = reader.message();
        *errorString = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(message.data()),
                                               static_cast<CFIndex>(message.size()), kCFStringEncodingUTF8, false);
        if (!*errorString) *errorString = CFSTR("the XML text could not be read");
    }
    return value;
}

} // extern "C"
