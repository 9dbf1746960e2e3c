// Strings: storage, constants, access, comparison, search and edits. Strings
// with arrays are in CFStringArrays.cpp, with encodings in CFStringEncoding.cpp.
#include "CFString.h"
#include "CFInternal.h"
#include "CFRefPrivate.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_map>

namespace netprefs {

namespace {

// ORs the units together and tests the result once, since a bit at 0x80 or above in one unit
// survives into the total. Empty text gives 0 and counts as ASCII, so an empty string gets narrow
// storage.
bool isASCII(std::u16string_view units) {
    char16_t any = 0;
    for (char16_t u : units) any |= u;
    return any < 0x80;
}

// Converts to the Object base before the reinterpret_cast, so that the reference carries the
// address of the Object part, whatever the layout of StringObject.
CFStringRef toRef(const StringObject *s) { return reinterpret_cast<CFStringRef>(static_cast<const Object *>(s)); }

// Hashes code units, not bytes of storage, so the same text gives the same hash in narrow and in
// wide form: "A" feeds in 65 either way. StringObject::equals depends on this when it rejects
// strings by their cached hashes.
template <typename Unit>
CFHashCode hashUnits(const Unit *units, CFIndex length) {
    CFHashCode h = 2166136261u;
    // The unsigned conversion keeps a char with its top bit set from being sign-extended before it
    // enters the hash.
    for (CFIndex i = 0; i < length; ++i) h = (h ^ CFHashCode(std::make_unsigned_t<Unit>(units[i]))) * 16777619u;
    return h;
}

// Accepts an empty range at the very end, such as {5, 0} in a string of length 5. Callers run this
// before they turn location and length into size_t, where a negative number would become a huge
// offset.
void checkRange(const StringObject *s, CFRange range, const char *function) {
    // The sum is taken in 64 bits: location 2147483647 with length 1 makes 2147483648 and is
    // refused, where a 32-bit sum would overflow.
    if (range.location < 0 || range.length < 0 || int64_t(range.location) + range.length > s->length)
        fatal("%s: range {%d, %d} is outside the string (length %d)", function, range.location, range.length,
              s->length);
}

// Makes a string whose text lives in a separate UTF-16 buffer that can grow, unlike
// allocateString, which puts object and text in one block. Readers use the object's own chars and
// length, so bufferChanged() must follow the filling of the buffer.
StringObject *newMutableString(std::u16string &&units) {
    auto *s = new StringObject();
    s->isMutable = true;
    s->buffer = new std::u16string(std::move(units));
    s->bufferChanged();
    return s;
}

// Applies an edit to the UTF-16 buffer of a mutable string.
template <typename Edit>
void editString(CFMutableStringRef string, const char *function, Edit &&edit) {
    // The edit may reallocate the buffer, so a view taken of this string earlier is dead
    // afterwards. This is why callers copy their text arguments before they come here: an argument
    // may be the very string being edited.
    StringObject *s = mutableStringObject(string, function);
    edit(*s->buffer);
    s->bufferChanged();
}

// The view points into the string itself or into scratch, so both must outlive it and stay
// unchanged. Two views in use at once need two scratch buffers.
std::u16string_view viewOf(CFStringRef string, std::u16string &scratch, const char *function) {
    return unitsOf(stringObject(string, function), scratch);
}

// --- comparison

int literalCompare(std::u16string_view a, std::u16string_view b) {
    // Orders by UTF-16 code unit, not by code point: a character stored as surrogates (0xD800 to
    // 0xDFFF) sorts before U+FF5E although its code point is higher. The result is cut down to -1,
    // 0 or 1.
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0;
}

// The user's locale for localized comparison. The C/POSIX locale maps to
// en_US_POSIX, whose collation is plain code order; a user in that locale
// still expects dictionary order, so it gets the root collation.
const char *collationLocale() {
    // An empty name is ICU's root locale. The prefix test also catches a default locale that has
    // something appended to en_US_POSIX.
    const char *locale = uloc_getDefault();
    return std::string_view(locale).starts_with("en_US_POSIX") ? "" : locale;
}

// Has a slot for each combination of the three flags in collatorFor, filled on first use. The
// destructor runs at thread exit and closes those that were opened.
struct CollatorCache {
    UCollator *collators[8] = {};
    ~CollatorCache() {
        for (UCollator *c : collators)
            if (c) ucol_close(c);
    }
};

// A collator for the options, made once per thread; null if ICU cannot give one.
UCollator *collatorFor(bool localized, bool caseInsensitive, bool numeric) {
    // Being thread_local, the cache needs no lock and no collator is shared between threads. The
    // locale is read when a collator is opened, so a later change of the default locale does not
    // reach collators this thread already holds.
    thread_local CollatorCache cache;
    // The three flags form a number from 0 to 7: localized and numeric without case folding is 4 +
    // 0 + 1 = 5. The slot is taken by reference so that the assignment below fills the cache.
    UCollator *&slot = cache.collators[localized * 4 + caseInsensitive * 2 + numeric];
    if (slot == nullptr) {
        UErrorCode status = U_ZERO_ERROR;
        UCollator *collator = ucol_open(localized ? collationLocale() : "", &status);
        if (U_FAILURE(status)) return nullptr;
        // Secondary strength still tells accents apart but ignores case; tertiary strength tells
        // case apart as well.
        ucol_setStrength(collator, caseInsensitive ? UCOL_SECONDARY : UCOL_TERTIARY);
        ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, numeric ? UCOL_ON : UCOL_OFF, &status);
        if (U_FAILURE(status)) {
            ucol_close(collator);
            return nullptr;
        }
        // Stored only once it is fully set up. After a failure the slot stays null and the next
        // call tries again.
        slot = collator;
    }
    return slot;
}

// Tries the most specific comparison first and falls back when ICU fails: a collator for localized
// or numeric order, then case folding if asked for, then plain code-unit order. With the numeric
// option "file9" comes before "file10"; in code-unit order it comes after.
int compareUnits(std::u16string_view a, std::u16string_view b, CFStringCompareFlags options) {
    bool caseInsensitive = options & kCFCompareCaseInsensitive;
    bool localized = options & kCFCompareLocalized;
    bool numeric = options & kCFCompareNumerically;
    if (localized || numeric) {
        if (UCollator *collator = collatorFor(localized, caseInsensitive, numeric)) {
            UCollationResult r = ucol_strcoll(collator, a.data(), int32_t(a.size()), b.data(), int32_t(b.size()));
            // The second comparison yields 1 for greater and 0 for equal, so the result is -1, 0
            // or 1 as in the other branches.
            return r == UCOL_LESS ? -1 : r == UCOL_GREATER;
        }
    }
    if (caseInsensitive) {
        UErrorCode status = U_ZERO_ERROR;
        // Uses full case folding, in which one character may equal several: "ß" equals "ss" here.
        // The search in unitsMatch folds unit by unit and does not find that match.
        int c = u_strCaseCompare(a.data(), int32_t(a.size()), b.data(), int32_t(b.size()), U_FOLD_CASE_DEFAULT, &status);
        if (U_SUCCESS(status)) return c < 0 ? -1 : c > 0;
    }
    return literalCompare(a, b);
}

// --- search

bool unitsMatch(std::u16string_view text, size_t at, std::u16string_view pattern, bool caseInsensitive) {
    // The caller must ensure that at + pattern.size() lies within text; the folding loop below
    // indexes without a check. A match has exactly the pattern's length, which
    // CFStringFindWithOptions relies on when it reports the range found.
    if (!caseInsensitive) return text.compare(at, pattern.size(), pattern) == 0;
    for (size_t i = 0; i < pattern.size(); ++i)
        if (u_foldCase(text[at + i], U_FOLD_CASE_DEFAULT) != u_foldCase(pattern[i], U_FOLD_CASE_DEFAULT)) return false;
    return true;
}

// Position of pattern in text[from, from + length) or npos.
size_t findUnits(std::u16string_view text, size_t from, size_t length, std::u16string_view pattern,
                 CFStringCompareFlags options) {
    // An empty pattern is never found. Refusing a pattern longer than the range also keeps the
    // unsigned subtraction for last from wrapping below from.
    if (pattern.empty() || pattern.size() > length) return std::u16string_view::npos;
    bool caseInsensitive = options & kCFCompareCaseInsensitive;
    bool backwards = options & kCFCompareBackwards;
    bool anchored = options & kCFCompareAnchored;
    // These are the first and last positions where the whole pattern still fits: from 2, length 5
    // and a pattern of 3 units give 2 and 4.
    size_t first = from, last = from + length - pattern.size();
    if (backwards) {
        // Starts one past last and decrements inside the test, so the body sees last down to first
        // and the loop ends without stepping an unsigned index below zero when first is 0.
        for (size_t at = last + 1; at-- > first;) {
            if (unitsMatch(text, at, pattern, caseInsensitive)) return at;
            // An anchored search tries one position only: here the end of the range, in the
            // forward loop its start.
            if (anchored) break;
        }
    } else {
        for (size_t at = first; at <= last; ++at) {
            if (unitsMatch(text, at, pattern, caseInsensitive)) return at;
            if (anchored) break;
        }
    }
    return std::u16string_view::npos;
}

// --- constants

struct TextHash {
    using is_transparent = void;
    // Together with is_transparent and std::equal_to<>, this lets the constant table be searched
    // with a string_view, without building a std::string for the lookup.
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

struct ConstantTable {
    // Guards strings. Holders of a string from the table need no lock, since entries are made
    // immortal and are not removed.
    std::mutex mutex;
    std::unordered_map<std::string, CFStringRef, TextHash, std::equal_to<>> strings;
};

// Cannot fail on odd bytes, as each byte value maps to the code point of the same number. That
// makes it the last resort for constants that are not valid UTF-8.
CFStringRef createStringFromLatin1(std::string_view bytes) {
    std::u16string units(bytes.begin(), bytes.end());
    // Overwrites the units made by the range constructor, which sign-extends where char is signed:
    // byte 0xE9 would stand as 0xFFE9 instead of 0x00E9.
    for (size_t i = 0; i < bytes.size(); ++i) units[i] = char16_t(uint8_t(bytes[i]));
    return createStringFromUTF16(units);
}

// Reads leading blanks, one optional sign and then digits up to the first other unit. Text without
// digits there gives 0, and a number out of range gives the nearest limit.
template <typename Unit>
SInt32 parseInt(const Unit *units, CFIndex length) {
    CFIndex i = 0;
    while (i < length && (units[i] == ' ' || units[i] == '\t' || units[i] == '\n' || units[i] == '\r')) ++i;
    bool negative = false;
    if (i < length && (units[i] == '-' || units[i] == '+')) negative = units[i++] == '-';
    int64_t value = 0;
    for (; i < length && units[i] >= '0' && units[i] <= '9'; ++i) {
        value = value * 10 + (units[i] - '0');
        // Stopping here keeps the 64-bit value from overflowing on long digit runs. The limit is
        // one above INT32_MAX so that "-2147483648" is read in full; "99999999999" stops at
        // 9999999999 and is clamped to 2147483647.
        if (value > int64_t(INT32_MAX) + 1) break;
    }
    if (negative) value = -value;
    return SInt32(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Whether value is a string whose UTF-8 text passes test; a string stored as
// ASCII is looked at where it stands.
template <typename Test>
bool stringTextPasses(CFTypeRef value, Test test) {
    // The kind is checked before the cast, so callers may pass a value of a different kind or null
    // and get false.
    if (value == nullptr || asObject(value)->typeID() != kTypeIDString) return false;
    auto string = static_cast<CFStringRef>(value);
    if (std::optional<std::string_view> ascii = asciiBytesOf(string)) return test(*ascii);
    // The temporary UTF-8 text lives until test returns, so test may take a view of it but must
    // not keep one.
    return test(utf8(string));
}

// Runs an ICU function of the shape f(dest, capacity, src, length, &status)
// with a second try when the result is longer than the source.
template <typename Convert>
void transformBuffer(std::u16string &buffer, Convert &&convert) {
    std::u16string result(buffer.size() + 8, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = convert(result.data(), int32_t(result.size()), buffer.data(), int32_t(buffer.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.assign(size_t(length) + 1, u'\0');
        status = U_ZERO_ERROR;
        length = convert(result.data(), int32_t(result.size()), buffer.data(), int32_t(buffer.size()), &status);
    }
    if (U_FAILURE(status)) return; // leaves the string as it was
    result.resize(size_t(length));
    buffer = std::move(result);
}

} // namespace

// --- the object

std::u16string_view unitsOf(const StringObject *s, std::u16string &scratch) {
    // A wide string is viewed in place and scratch is left alone; utf16() uses that to tell the
    // two cases apart. A narrow one is widened into scratch, which the view then points to.
    if (!s->narrow) return {s->chars, size_t(s->length)};
    scratch.resize(size_t(s->length));
    for (CFIndex i = 0; i < s->length; ++i) scratch[size_t(i)] = char16_t(uint8_t(s->bytes[i]));
    return scratch;
}

// Makes one block holding the object, then length units, then a terminator that length does not
// count. The units are uninitialized: the caller must fill them before the string is handed out.
StringObject *allocateString(CFIndex length, bool narrow) {
    size_t unitSize = narrow ? 1 : 2;
    void *memory = ::operator new(sizeof(StringObject) + (size_t(length) + 1) * unitSize);
    auto *s = new (memory) StringObject();
    char *storage = static_cast<char *>(memory) + sizeof(StringObject);
    s->length = length;
    s->narrow = narrow;
    if (narrow) {
        storage[length] = 0;
        s->bytes = storage;
    } else {
        auto *units = reinterpret_cast<char16_t *>(storage);
        units[length] = 0;
        s->chars = units;
    }
    return s;
}

// The cast needs other to be a string already; the kind is not checked here.
bool StringObject::equals(const Object &other) const {
    const auto &that = static_cast<const StringObject &>(other);
    if (length != that.length) return false;
    CFHashCode h1 = cachedHash.load(std::memory_order_relaxed), h2 = that.cachedHash.load(std::memory_order_relaxed);
    // A hash of 0 means not yet computed, so hashes are compared only when both are known.
    // Differing hashes prove the texts differ; equal ones prove nothing, and the text is still
    // compared.
    if (h1 && h2 && h1 != h2) return false;
    if (narrow && that.narrow) return std::memcmp(bytes, that.bytes, size_t(length)) == 0;
    if (!narrow && !that.narrow) return std::memcmp(chars, that.chars, size_t(length) * 2) == 0;
    // One string is narrow and the other wide, so memcmp cannot serve; at() gives a UTF-16 unit
    // from either form.
    for (CFIndex i = 0; i < length; ++i)
        if (at(i) != that.at(i)) return false;
    return true;
}

// Computed on first use and then cached. Relaxed order is enough: threads that race here work out
// the same number from the same text, and nothing else is published with it.
CFHashCode StringObject::hash() const {
    CFHashCode h = cachedHash.load(std::memory_order_relaxed);
    if (h) return h;
    h = narrow ? hashUnits(bytes, length) : hashUnits(chars, length);
    // 0 marks an empty cache, so a text that really hashes to 0 is given 1.
    if (h == 0) h = 1;
    cachedHash.store(h, std::memory_order_relaxed);
    return h;
}

void StringObject::appendDescription(std::string &out, int indent) const {
    std::string text = utf8(toRef(this));
    // inside a container, quote what would not read back as one word
    bool plain = !text.empty() && indent > 0
                     ? std::all_of(text.begin(), text.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                                  c == '.' || c == '$' || c == '/' || c == ':' || c == '-' || (c & 0x80);
                       })
                     : true;
    if (indent == 0 || plain) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    out += '"';
}

// The caller must pass bytes below 0x80 only; nothing is checked here. Narrow text is later used
// as UTF-8 without conversion, which holds only for ASCII.
CFStringRef createStringFromASCII(std::string_view ascii) {
    StringObject *s = allocateString(CFIndex(ascii.size()), true);
    std::memcpy(const_cast<char *>(s->bytes), ascii.data(), ascii.size());
    return toRef(s);
}

// Picks the narrow form whenever the units allow it, so that slices or edited copies that have
// become pure ASCII are stored in one byte per character.
CFStringRef createStringFromUTF16(std::u16string_view units) {
    if (isASCII(units)) {
        StringObject *s = allocateString(CFIndex(units.size()), true);
        auto *bytes = const_cast<char *>(s->bytes);
        for (size_t i = 0; i < units.size(); ++i) bytes[i] = char(units[i]);
        return toRef(s);
    }
    StringObject *s = allocateString(CFIndex(units.size()), false);
    std::memcpy(const_cast<char16_t *>(s->chars), units.data(), units.size() * 2);
    return toRef(s);
}

CFStringRef createStringFromUTF8(std::string_view utf8Text) {
    if (isASCII(utf8Text)) return createStringFromASCII(utf8Text);
    // ICU takes lengths as int32_t, so longer text is refused rather than cut by the casts below.
    if (utf8Text.size() > size_t(std::numeric_limits<int32_t>::max())) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // First pass without a destination, to learn the length in UTF-16 units. The overflow status
    // is expected here; another failure, such as malformed UTF-8, gives null.
    u_strFromUTF8(nullptr, 0, &length, utf8Text.data(), int32_t(utf8Text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return nullptr;
    StringObject *s = allocateString(length, false);
    status = U_ZERO_ERROR;
    // The capacity of length + 1 includes the terminator slot that allocateString reserves.
    u_strFromUTF8(const_cast<char16_t *>(s->chars), length + 1, nullptr, utf8Text.data(), int32_t(utf8Text.size()),
                  &status);
    if (U_FAILURE(status)) {
        delete s;
        return nullptr;
    }
    return toRef(s);
}

// Goes through an immutable string to reuse its decoding and its null result on bad input, then
// drops it. The caller owns the copy.
CFMutableStringRef createMutableStringFromUTF8(std::string_view utf8Text) {
    CFStringRef s = createStringFromUTF8(utf8Text);
    if (s == nullptr) return nullptr;
    CFMutableStringRef copy = CFStringCreateMutableCopy(nullptr, 0, s);
    CFRelease(s);
    return copy;
}

std::string utf8(CFStringRef string) {
    if (string == nullptr) return {};
    const StringObject *s = stringObject(string, "utf8");
    if (s->narrow) return std::string(s->bytes, size_t(s->length));
    // Three bytes per unit is the upper bound: a single unit needs at most three, and a surrogate
    // pair needs four for its two units.
    std::string out(size_t(s->length) * 3, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = 0;
    // An unpaired surrogate is written as U+FFFD instead of failing the conversion. That takes
    // three bytes, so the bound above still holds.
    u_strToUTF8WithSub(out.data(), int32_t(out.size()), &written, s->chars, s->length, 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    out.resize(size_t(written));
    return out;
}

std::optional<std::string> utf8String(CFTypeRef value) {
    if (value == nullptr || asObject(value)->typeID() != kTypeIDString) return std::nullopt;
    std::string text = utf8(static_cast<CFStringRef>(value));
    // Text with an embedded NUL is refused, because a C function reading the result would stop at
    // it and see a shorter text.
    if (text.find('\0') != std::string::npos) return std::nullopt;
    return text;
}

bool isPathComponentString(CFTypeRef value) { return stringTextPasses(value, isPathComponent); }
bool isStoreKeyNameString(CFTypeRef value) { return stringTextPasses(value, isStoreKeyName); }

bool isFileNameString(CFTypeRef value) { return stringTextPasses(value, isFileName); }

std::u16string utf16(CFStringRef string) {
    std::u16string scratch;
    std::u16string_view units = viewOf(string, scratch, "utf16");
    // Scratch is filled only for a narrow string; otherwise the units still belong to the string
    // and are copied. An empty string leaves scratch empty in both forms and gives an empty
    // result.
    return scratch.empty() ? std::u16string(units) : scratch;
}

// The string must be a mutable one, since buffer is used without a check. Callers holding only a
// reference go through editString.
void appendUnits(StringObject *mutableString, std::u16string_view units) {
    mutableString->buffer->append(units);
    mutableString->bufferChanged();
}

} // namespace netprefs

using namespace netprefs;

extern "C" {

CFTypeID CFStringGetTypeID(void) { return kTypeIDString; }

CFStringRef __CFStringMakeConstantString(const char *cStr) {
    // CFSTR is called with literals, so a per-thread cache by address answers
    // most calls without the lock; the text is checked all the same, since a
    // library unloaded and another loaded could reuse an address.
    struct Cached {
        const char *text;
        const StringObject *string;
    };
    thread_local Cached recent[256] = {};
    if (cStr == nullptr) cStr = "";
    Cached &cached = recent[(reinterpret_cast<uintptr_t>(cStr) >> 3) & 255];
    if (cached.text == cStr && std::strncmp(cached.string->bytes, cStr, size_t(cached.string->length) + 1) == 0)
        return toRef(cached.string);

    static auto *table = new ConstantTable; // lives as long as the constants
    std::string_view text(cStr);
    std::lock_guard lock(table->mutex);
    auto found = table->strings.find(text);
    CFStringRef s;
    if (found != table->strings.end()) {
        s = found->second;
    } else {
        s = createStringFromUTF8(text);
        if (s == nullptr) s = createStringFromLatin1(text);
        const_cast<Object *>(asObject(s))->makeImmortal();
        table->strings.emplace(std::string(text), s);
    }
    auto *object = static_cast<const StringObject *>(asObject(s));
    if (object->narrow) cached = {cStr, object};
    return s;
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar *chars, CFIndex numChars) {
    // A null pointer is accepted with a count of 0 and gives an empty string.
    if (numChars < 0 || (numChars > 0 && chars == nullptr)) return nullptr;
    return createStringFromUTF16({reinterpret_cast<const char16_t *>(chars), size_t(numChars)});
}

CFStringRef CFStringCreateWithSubstring(CFAllocatorRef, CFStringRef str, CFRange range) {
    const StringObject *s = stringObject(str, "CFStringCreateWithSubstring");
    checkRange(s, range, "CFStringCreateWithSubstring");
    // The whole of an immutable string is shared by adding an owner. A mutable one is copied, as
    // later edits would show through. The caller owns a reference either way.
    if (!s->isMutable && range.location == 0 && range.length == s->length) return static_cast<CFStringRef>(CFRetain(str));
    if (s->narrow) return createStringFromASCII({s->bytes + range.location, size_t(range.length)});
    // A slice of a wide string may be pure ASCII, so it goes through the function that chooses the
    // storage.
    return createStringFromUTF16({s->chars + range.location, size_t(range.length)});
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString) {
    const StringObject *s = stringObject(theString, "CFStringCreateCopy");
    if (!s->isMutable) return static_cast<CFStringRef>(CFRetain(theString));
    return createStringFromUTF16({s->chars, size_t(s->length)});
}

// The unnamed index, here and in the mutable copy, is ignored: it neither reserves room nor limits
// the length.
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex) { return toStringRef(newMutableString({})); }

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFStringRef theString) {
    std::u16string scratch;
    std::u16string_view units = viewOf(theString, scratch, "CFStringCreateMutableCopy");
    return toStringRef(newMutableString(std::u16string(units)));
}

CFIndex CFStringGetLength(CFStringRef theString) { return stringObject(theString, "CFStringGetLength")->length; }

UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx) {
    const StringObject *s = stringObject(theString, "CFStringGetCharacterAtIndex");
    if (idx < 0 || idx >= s->length)
        fatal("CFStringGetCharacterAtIndex: index %d is outside the string (length %d)", idx, s->length);
    return s->at(idx);
}

// Writes exactly range.length units and no terminator; the buffer must have room for them.
void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar *buffer) {
    const StringObject *s = stringObject(theString, "CFStringGetCharacters");
    checkRange(s, range, "CFStringGetCharacters");
    if (!s->narrow) {
        std::memcpy(buffer, s->chars + range.location, size_t(range.length) * 2);
        return;
    }
    for (CFIndex i = 0; i < range.length; ++i) buffer[i] = uint8_t(s->bytes[range.location + i]);
}

SInt32 CFStringGetIntValue(CFStringRef str) {
    const StringObject *s = stringObject(str, "CFStringGetIntValue");
    return s->narrow ? parseInt(reinterpret_cast<const uint8_t *>(s->bytes), s->length) : parseInt(s->chars, s->length);
}

double CFStringGetDoubleValue(CFStringRef str) {
    const StringObject *s = stringObject(str, "CFStringGetDoubleValue");
    std::string text;
    // Collects the leading ASCII part only. A number cannot continue past a non-ASCII character,
    // so nothing that could be parsed is lost.
    for (CFIndex i = 0; i < s->length && s->at(i) < 0x80; ++i) text += char(s->at(i));
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return 0.0;
    // std::from_chars accepts a leading minus but not a plus, so the plus is stepped over.
    // Trailing text is ignored: "3.5kg" gives 3.5.
    if (text[start] == '+') ++start;
    double value = 0.0;
    auto result = std::from_chars(text.data() + start, text.data() + text.size(), value);
    // Text without a number and numbers outside the range of double, such as "1e999", both give
    // 0.0.
    return result.ec == std::errc() ? value : 0.0;
}

CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2, CFStringCompareFlags compareOptions) {
    std::u16string scratch1, scratch2;
    return compareUnits(viewOf(theString1, scratch1, "CFStringCompare"), viewOf(theString2, scratch2, "CFStringCompare"),
                        compareOptions);
}

CFComparisonResult CFStringCompareWithOptions(CFStringRef theString1, CFStringRef theString2, CFRange rangeToCompare,
                                              CFStringCompareFlags compareOptions) {
    // The range applies to the first string only; the second is compared whole. The check comes
    // first because substr would take a negative location as a huge offset.
    checkRange(stringObject(theString1, "CFStringCompareWithOptions"), rangeToCompare, "CFStringCompareWithOptions");
    std::u16string scratch1, scratch2;
    std::u16string_view a = viewOf(theString1, scratch1, "CFStringCompareWithOptions");
    return compareUnits(a.substr(size_t(rangeToCompare.location), size_t(rangeToCompare.length)),
                        viewOf(theString2, scratch2, "CFStringCompareWithOptions"), compareOptions);
}

Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix) {
    const StringObject *s = stringObject(theString, "CFStringHasPrefix");
    const StringObject *p = stringObject(prefix, "CFStringHasPrefix");
    // Compares units literally, without case folding or collation. An empty prefix matches,
    // whereas CFStringFindWithOptions never finds an empty string.
    if (p->length > s->length) return false;
    for (CFIndex i = 0; i < p->length; ++i)
        if (s->at(i) != p->at(i)) return false;
    return true;
}

Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix) {
    const StringObject *s = stringObject(theString, "CFStringHasSuffix");
    const StringObject *p = stringObject(suffix, "CFStringHasSuffix");
    if (p->length > s->length) return false;
    // Lines the suffix up with the end: ".txt" in "report.txt" is compared from 10 - 4 = 6. The
    // length test above keeps this from going negative.
    CFIndex offset = s->length - p->length;
    for (CFIndex i = 0; i < p->length; ++i)
        if (s->at(offset + i) != p->at(i)) return false;
    return true;
}

Boolean CFStringFindWithOptions(CFStringRef theString, CFStringRef stringToFind, CFRange rangeToSearch,
                                CFStringCompareFlags searchOptions, CFRange *result) {
    checkRange(stringObject(theString, "CFStringFindWithOptions"), rangeToSearch, "CFStringFindWithOptions");
    std::u16string scratch1, scratch2;
    std::u16string_view text = viewOf(theString, scratch1, "CFStringFindWithOptions");
    std::u16string_view pattern = viewOf(stringToFind, scratch2, "CFStringFindWithOptions");
    size_t at = findUnits(text, size_t(rangeToSearch.location), size_t(rangeToSearch.length), pattern, searchOptions);
    if (at == std::u16string_view::npos) return false;
    // The location counts from the start of the string, not of the searched range. When nothing is
    // found, result is left untouched.
    if (result) *result = CFRangeMake(CFIndex(at), CFIndex(pattern.size()));
    return true;
}

CFRange CFStringFind(CFStringRef theString, CFStringRef stringToFind, CFStringCompareFlags compareOptions) {
    CFRange found;
    if (CFStringFindWithOptions(theString, stringToFind, CFRangeMake(0, CFStringGetLength(theString)), compareOptions,
                                &found))
        return found;
    return CFRangeMake(kCFNotFound, 0);
}

void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString) {
    std::u16string scratch;
    // a copy: the appended string may be this one
    std::u16string units(viewOf(appendedString, scratch, "CFStringAppend"));
    editString(theString, "CFStringAppend", [&](std::u16string &buffer) { buffer += units; });
}

void CFStringAppendCharacters(CFMutableStringRef theString, const UniChar *chars, CFIndex numChars) {
    // Checked before the cast to size_t, which would turn -1 into an enormous count.
    if (numChars < 0) fatal("CFStringAppendCharacters: negative count %d", numChars);
    std::u16string units(reinterpret_cast<const char16_t *>(chars), size_t(numChars));
    editString(theString, "CFStringAppendCharacters", [&](std::u16string &buffer) { buffer += units; });
}

void CFStringInsert(CFMutableStringRef str, CFIndex idx, CFStringRef insertedStr) {
    std::u16string scratch;
    std::u16string units(viewOf(insertedStr, scratch, "CFStringInsert"));
    editString(str, "CFStringInsert", [&](std::u16string &buffer) {
        // An index equal to the length is allowed and appends. The check sits inside the edit
        // because it needs the buffer's current size.
        if (idx < 0 || size_t(idx) > buffer.size())
            fatal("CFStringInsert: index %d is outside the string (length %zu)", idx, buffer.size());
        buffer.insert(size_t(idx), units);
    });
}

void CFStringDelete(CFMutableStringRef theString, CFRange range) {
    CFStringReplace(theString, range, CFSTR(""));
}

void CFStringReplace(CFMutableStringRef theString, CFRange range, CFStringRef replacement) {
    checkRange(mutableStringObject(theString, "CFStringReplace"), range, "CFStringReplace");
    std::u16string scratch;
    std::u16string units(viewOf(replacement, scratch, "CFStringReplace"));
    editString(theString, "CFStringReplace", [&](std::u16string &buffer) {
        buffer.replace(size_t(range.location), size_t(range.length), units);
    });
}

void CFStringReplaceAll(CFMutableStringRef theString, CFStringRef replacement) {
    std::u16string scratch;
    std::u16string units(viewOf(replacement, scratch, "CFStringReplaceAll"));
    // The units are already a separate copy, so they can be moved in even when the replacement is
    // the string itself.
    editString(theString, "CFStringReplaceAll", [&](std::u16string &buffer) { buffer = std::move(units); });
}

CFIndex CFStringFindAndReplace(CFMutableStringRef theString, CFStringRef stringToFind, CFStringRef replacementString,
                               CFRange rangeToSearch, CFStringCompareFlags compareOptions) {
    checkRange(mutableStringObject(theString, "CFStringFindAndReplace"), rangeToSearch, "CFStringFindAndReplace");
    std::u16string scratch1, scratch2;
    std::u16string pattern(viewOf(stringToFind, scratch1, "CFStringFindAndReplace"));
    std::u16string replacement(viewOf(replacementString, scratch2, "CFStringFindAndReplace"));
    CFIndex count = 0;
    // Replacement runs left to right over the range, so the search direction flag is removed
    // before findUnits sees it.
    CFStringCompareFlags forward = compareOptions & ~CFStringCompareFlags(kCFCompareBackwards);
    editString(theString, "CFStringFindAndReplace", [&](std::u16string &buffer) {
        // Builds the outcome in a second string, so positions keep referring to the original text
        // and inserted text is not searched again. Replacing "X" by "--" in "aXbX" over {0, 2}
        // gives "a--bX" and a count of 1.
        std::u16string result(buffer, 0, size_t(rangeToSearch.location));
        size_t position = size_t(rangeToSearch.location), end = position + size_t(rangeToSearch.length);
        while (position < end) {
            size_t at = findUnits(buffer, position, end - position, pattern, forward);
            if (at == std::u16string::npos) break;
            result.append(buffer, position, at - position);
            result += replacement;
            // Moves past the match, so matches do not overlap. This always advances, because
            // findUnits never reports an empty pattern.
            position = at + pattern.size();
            ++count;
            if (compareOptions & kCFCompareAnchored) break;
        }
        // Takes over what follows the last match, including the text beyond the range.
        result.append(buffer, position, std::u16string::npos);
        buffer = std::move(result);
    });
    return count;
}

void CFStringTrim(CFMutableStringRef theString, CFStringRef trimString) {
    std::u16string scratch;
    std::u16string trim(viewOf(trimString, scratch, "CFStringTrim"));
    editString(theString, "CFStringTrim", [&](std::u16string &buffer) {
        // An empty trim string matches at both ends without removing anything, so the loops below
        // would never finish.
        if (trim.empty()) return;
        std::u16string_view text = buffer;
        while (text.starts_with(trim)) text.remove_prefix(trim.size());
        while (text.ends_with(trim)) text.remove_suffix(trim.size());
        // Builds a new string first, since text is still a view into buffer. Trimming removes
        // whole copies of the trim string, not its single characters: "ababxab" trimmed by "ab"
        // leaves "x".
        buffer = std::u16string(text);
    });
}

void CFStringTrimWhitespace(CFMutableStringRef theString) {
    editString(theString, "CFStringTrimWhitespace", [](std::u16string &buffer) {
        size_t first = 0, last = buffer.size();
        while (first < last && u_isUWhiteSpace(buffer[first])) ++first;
        while (last > first && u_isUWhiteSpace(buffer[last - 1])) --last;
        // In a string of nothing but white space, first has reached last, and the result is empty.
        buffer = buffer.substr(first, last - first);
    });
}

} // extern "C"

extern "C" {

void CFStringLowercase(CFMutableStringRef theString, CFLocaleRef) {
    editString(theString, "CFStringLowercase", [](std::u16string &buffer) {
        transformBuffer(buffer, [](UChar *dest, int32_t capacity, const UChar *src, int32_t length, UErrorCode *status) {
            // The empty locale name selects ICU's root rules and the locale argument is ignored,
            // so "I" becomes "i" whatever the user's language is.
            return u_strToLower(dest, capacity, src, length, "", status);
        });
    });
}

void CFStringUppercase(CFMutableStringRef theString, CFLocaleRef) {
    editString(theString, "CFStringUppercase", [](std::u16string &buffer) {
        transformBuffer(buffer, [](UChar *dest, int32_t capacity, const UChar *src, int32_t length, UErrorCode *status) {
            // The result can be longer than the source, as "ß" becomes "SS"; transformBuffer
            // provides the room.
            return u_strToUpper(dest, capacity, src, length, "", status);
        });
    });
}

void CFStringNormalize(CFMutableStringRef theString, CFStringNormalizationForm theForm) {
    using Getter = const UNormalizer2 *(*) (UErrorCode *);
    static constexpr Getter getters[] = {unorm2_getNFDInstance, unorm2_getNFKDInstance, unorm2_getNFCInstance,
                                         unorm2_getNFKCInstance};
    if (theForm < 0 || theForm > kCFStringNormalizationFormKC) fatal("CFStringNormalize: unknown form %d", theForm);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2 *normalizer = getters[theForm](&status);
    if (U_FAILURE(status)) return;
    editString(theString, "CFStringNormalize", [normalizer](std::u16string &buffer) {
        transformBuffer(buffer, [normalizer](UChar *dest, int32_t capacity, const UChar *src, int32_t length,
                                             UErrorCode *status) {
            return unorm2_normalize(normalizer, src, length, dest, capacity, status);
        });
    });
}

} // extern "C"
