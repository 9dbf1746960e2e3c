// String formatting: printf directives plus %@ for values, with numbered
// arguments (%2$@). The format is read in two passes: the first finds every
// directive and the type of each argument, so numbered arguments can be taken
// from the va_list in order; the second writes the text.
#include "CFString.h"
#include "CFInternal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace netprefs {
namespace {

// Turns a format and its arguments into text for the create and append calls. Creating first tries
// joinPlainStrings, a short cut for plain joins; when that gives null, and for appending, format
// does the work. There parseDirective describes each directive, fetch loads the arguments into a
// table by index, and render writes the values, leaving numbers and pointers to snprintf and
// padding text itself. Both routes read from a copy of the va_list, so the short cut may give up
// halfway and format still starts at the first argument.
enum class ArgType : uint8_t {
    None,
    Int,
    UInt,
    Long,
    ULong,
    LongLong,
    ULongLong,
    SizeT,
    PtrDiff,
    Double,
    LongDouble,
    CString,
    UniString,
    Pointer,
    Object,
};

// The union does not know which member is set: the ArgType noted for the same index decides what
// fetch stores. Arguments used for a '*' width or precision are noted as Int and read back through
// i.
union ArgValue {
    int i;
    unsigned u;
    long l;
    unsigned long ul;
    long long ll;
    unsigned long long ull;
    size_t z;
    ptrdiff_t t;
    double d;
    long double ld;
    const char *s;
    const UniChar *us;
    const void *p;
};

// More arguments than this in one format is taken as a broken format.
constexpr int kMaxArguments = 128;
// Widths and precisions are capped so a broken format cannot ask for gigabytes.
constexpr int kMaxWidth = 1 << 16;

// In the number fields -1 means absent. The three Arg fields are 0-based argument indexes; a width
// or precision is either written in the format or taken from an argument, so at most one field of
// each pair is set.
struct Directive {
    size_t start = 0, end = 0; // the directive's units in the format
    char conversion = 0;
    std::string flags;
    std::string length; // length modifier as written (q normalised to ll)
    int width = -1, precision = -1;
    int widthArg = -1, precisionArg = -1, valueArg = -1;
    ArgType type = ArgType::None;
};

ArgType typeOf(char conversion, const std::string &length) {
    auto sized = [&](ArgType plain, ArgType longType, ArgType longLong) {
        // The modifiers h and hh end up at the plain type, since variadic arguments narrower than
        // int are passed as int. The modifier itself stays in Directive::length, and snprintf does
        // the narrowing.
        if (length == "l") return longType;
        if (length == "ll" || length == "j") return longLong;
        if (length == "z") return ArgType::SizeT;
        if (length == "t") return ArgType::PtrDiff;
        return plain;
    };
    switch (conversion) {
    case 'd':
    case 'i': return sized(ArgType::Int, ArgType::Long, ArgType::LongLong);
    case 'u':
    case 'o':
    case 'x':
    case 'X': return sized(ArgType::UInt, ArgType::ULong, ArgType::ULongLong);
    case 'c':
    case 'C': return ArgType::Int;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        return length == "L" ? ArgType::LongDouble : ArgType::Double;
    case 's': return length == "l" ? ArgType::UniString : ArgType::CString;
    case 'S': return ArgType::UniString;
    case 'p': return ArgType::Pointer;
    case '@': return ArgType::Object;
    // None tells parseDirective that this is no directive.
    default: return ArgType::None;
    }
}

// Reads "123$" at i; returns the 0-based argument index or -1 (i unchanged).
int readArgumentNumber(std::u16string_view f, size_t &i) {
    size_t j = i;
    long long number = 0;
    while (j < f.size() && f[j] >= '0' && f[j] <= '9' && number <= kMaxArguments) number = number * 10 + (f[j++] - '0');
    // Without a closing '$' the digits are something else, and i stays put so that they can be
    // read again: in "%12d" the 12 then becomes the width.
    if (j == i || j >= f.size() || f[j] != '$' || number < 1) return -1;
    i = j + 1;
    // A number beyond the limit gives kMaxArguments rather than -1, which would mean an unnumbered
    // argument. parseDirective then rejects the index: "%129$@" yields 128 and is copied as text.
    return number > kMaxArguments ? kMaxArguments : int(number - 1);
}

int readNumber(std::u16string_view f, size_t &i) {
    long long number = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        // Capping at each digit keeps number small, so a long run of digits cannot overflow it.
        number = std::min<long long>(number * 10 + (f[i++] - '0'), kMaxWidth);
    }
    return int(number);
}

// Parses the directive starting at the '%' at f[start]; false when it is
// not a directive (then the text is copied as it stands).
bool parseDirective(std::u16string_view f, size_t start, int &nextArg, Directive &d) {
    size_t i = start + 1;
    d.start = start;
    int valueArg = readArgumentNumber(f, i);
    while (i < f.size() && std::u16string_view(u"-+ #0'").find(f[i]) != std::u16string_view::npos) d.flags += char(f[i++]);
    if (i < f.size() && f[i] == '*') {
        ++i;
        int n = readArgumentNumber(f, i);
        // An unnumbered '*' takes its argument before the value does: in "%*d" the width is
        // argument 0 and the number argument 1.
        d.widthArg = n >= 0 ? n : nextArg++;
    } else if (i < f.size() && f[i] >= '1' && f[i] <= '9') {
        // A width begins with 1 to 9, as leading zeros have already been taken as flags.
        d.width = readNumber(f, i);
    }
    if (i < f.size() && f[i] == '.') {
        ++i;
        if (i < f.size() && f[i] == '*') {
            ++i;
            int n = readArgumentNumber(f, i);
            d.precisionArg = n >= 0 ? n : nextArg++;
        } else {
            // A '.' without digits reads as precision 0, not as no precision.
            d.precision = readNumber(f, i);
        }
    }
    // The two-letter modifiers come first; otherwise "ll" would match as "l" and the second l
    // would be taken for the conversion.
    static constexpr std::u16string_view lengths[] = {u"hh", u"ll", u"h", u"l", u"q", u"L", u"z", u"t", u"j"};
    for (std::u16string_view length : lengths) {
        if (f.substr(i).starts_with(length)) {
            d.length = length == u"q" ? "ll" : std::string(length.begin(), length.end());
            i += length.size();
            break;
        }
    }
    if (i >= f.size()) return false;
    char16_t conversion = f[i];
    d.end = i + 1;
    // A percent sign takes no value, so valueArg stays -1 and nextArg does not move for it.
    if (conversion == '%') {
        d.conversion = '%';
        return true;
    }
    // A unit outside ASCII becomes 0, which typeOf answers with None; a plain cast could turn it
    // into a valid conversion letter.
    d.conversion = conversion < 0x80 ? char(conversion) : 0;
    d.type = typeOf(d.conversion, d.length);
    if (d.type == ArgType::None) return false;
    d.valueArg = valueArg >= 0 ? valueArg : nextArg++;
    // This check keeps every index within the kMaxArguments slots of the tables in format.
    return d.valueArg < kMaxArguments && d.widthArg < kMaxArguments && d.precisionArg < kMaxArguments;
}

// The list comes by reference so that each call moves on to the next argument. va_arg must name
// the type the caller passed after promotion, or the later arguments would be read from the wrong
// place.
void fetch(va_list &arguments, ArgType type, ArgValue &v) {
    switch (type) {
    case ArgType::Int: v.i = va_arg(arguments, int); break;
    case ArgType::UInt: v.u = va_arg(arguments, unsigned); break;
    case ArgType::Long: v.l = va_arg(arguments, long); break;
    case ArgType::ULong: v.ul = va_arg(arguments, unsigned long); break;
    case ArgType::LongLong: v.ll = va_arg(arguments, long long); break;
    case ArgType::ULongLong: v.ull = va_arg(arguments, unsigned long long); break;
    case ArgType::SizeT: v.z = va_arg(arguments, size_t); break;
    case ArgType::PtrDiff: v.t = va_arg(arguments, ptrdiff_t); break;
    case ArgType::Double: v.d = va_arg(arguments, double); break;
    case ArgType::LongDouble: v.ld = va_arg(arguments, long double); break;
    case ArgType::CString: v.s = va_arg(arguments, const char *); break;
    case ArgType::UniString: v.us = va_arg(arguments, const UniChar *); break;
    case ArgType::Pointer:
    case ArgType::Object:
    case ArgType::None: v.p = va_arg(arguments, const void *); break;
    }
}

void appendASCII(std::u16string &out, const char *text, size_t length) {
    for (size_t i = 0; i < length; ++i) out += char16_t(uint8_t(text[i]));
}

// Appends units padded to the width (on the left unless the '-' flag).
void appendPadded(std::u16string &out, std::u16string_view units, const Directive &d, int width) {
    size_t pad = width > 0 && size_t(width) > units.size() ? size_t(width) - units.size() : 0;
    bool left = d.flags.find('-') != std::string::npos;
    if (!left) out.append(pad, u' ');
    out += units;
    if (left) out.append(pad, u' ');
}

std::u16string decodeCString(const char *text, int precision) {
    // The precision counts bytes here. strnlen does not look past it, so with "%.3s" the text
    // needs no terminating zero if it has at least three bytes.
    size_t length = precision >= 0 ? strnlen(text, size_t(precision)) : std::strlen(text);
    CFStringRef s = createStringFromUTF8({text, length});
    if (s == nullptr) { // not UTF-8: take the bytes as Latin-1
        std::u16string units;
        appendASCII(units, text, length);
        return units;
    }
    std::u16string units = utf16(s);
    CFRelease(s);
    return units;
}

template <typename T>
void appendPrintf(std::u16string &out, const std::string &printfFormat, T value) {
    char small[128];
    int n = std::snprintf(small, sizeof small, printfFormat.c_str(), value);
    if (n < 0) return;
    // snprintf returns the full length without the zero even when it had to cut. Up to 127
    // characters fit in small; a result of 200 is printed again into 201 bytes.
    if (size_t(n) < sizeof small) {
        appendASCII(out, small, size_t(n));
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), printfFormat.c_str(), value);
    appendASCII(out, big.data(), size_t(n));
}

void render(std::u16string &out, const Directive &d, const ArgValue &v, int width, int precision) {
    switch (d.type) {
    case ArgType::Object: {
        if (v.p == nullptr) {
            // The precision is not applied to this text, so it appears whole.
            appendPadded(out, u"(null)", d, width);
            break;
        }
        // A string stands for itself and is retained, while a description comes with its own
        // reference, so the single CFRelease below balances both cases.
        CFStringRef description = asObject(v.p)->typeID() == kTypeIDString ? static_cast<CFStringRef>(CFRetain(v.p))
                                                                           : CFCopyDescription(v.p);
        std::u16string units = utf16(description);
        CFRelease(description);
        // For objects the precision counts UTF-16 units, and the cut comes before the padding:
        // "%5.2@" with "abc" gives three spaces and "ab".
        if (precision >= 0 && size_t(precision) < units.size()) units.resize(size_t(precision));
        appendPadded(out, units, d, width);
        break;
    }
    case ArgType::CString:
        appendPadded(out, v.s ? decodeCString(v.s, precision) : std::u16string(u"(null)"), d, width);
        break;
    case ArgType::UniString: {
        std::u16string units = u"(null)";
        if (v.us) {
            size_t length = 0;
            while (v.us[length] && (precision < 0 || length < size_t(precision))) ++length;
            units.assign(reinterpret_cast<const char16_t *>(v.us), length);
        }
        appendPadded(out, units, d, width);
        break;
    }
    case ArgType::Int:
        if (d.conversion == 'c' || d.conversion == 'C') {
            // Plain %c keeps only the low byte and takes it as the unit of that value, so 0x1E9
            // gives U+00E9. %C and %lc keep the low 16 bits.
            char16_t unit = d.conversion == 'C' || d.length == "l" ? char16_t(v.i) : char16_t(uint8_t(v.i));
            appendPadded(out, std::u16string_view(&unit, 1), d, width);
            break;
        }
        [[fallthrough]];
    default: {
        // The directive is rebuilt for snprintf with every '*' already replaced by its number:
        // flags "-", width 8 and precision 2 with f give "%-8.2f". The argument number is left
        // out, as just one value is passed.
        std::string printfFormat = "%";
        printfFormat += d.flags;
        if (width > 0) printfFormat += std::to_string(width);
        if (precision >= 0) {
            printfFormat += '.';
            printfFormat += std::to_string(precision);
        }
        printfFormat += d.length;
        printfFormat += d.conversion;
        switch (d.type) {
        case ArgType::Int: appendPrintf(out, printfFormat, v.i); break;
        case ArgType::UInt: appendPrintf(out, printfFormat, v.u); break;
        case ArgType::Long: appendPrintf(out, printfFormat, v.l); break;
        case ArgType::ULong: appendPrintf(out, printfFormat, v.ul); break;
        case ArgType::LongLong: appendPrintf(out, printfFormat, v.ll); break;
        case ArgType::ULongLong: appendPrintf(out, printfFormat, v.ull); break;
        case ArgType::SizeT: appendPrintf(out, printfFormat, v.z); break;
        case ArgType::PtrDiff: appendPrintf(out, printfFormat, v.t); break;
        case ArgType::Double: appendPrintf(out, printfFormat, v.d); break;
        case ArgType::LongDouble: appendPrintf(out, printfFormat, v.ld); break;
        case ArgType::Pointer: appendPrintf(out, printfFormat, v.p); break;
        default: break;
        }
    }
    }
}

std::u16string format(CFStringRef formatString, va_list arguments) {
    std::u16string scratch;
    std::u16string_view f = unitsOf(stringObject(formatString, "CFStringCreateWithFormat"), scratch);

    struct Piece {
        size_t literalStart, literalEnd; // literal text before the directive
        bool hasDirective;
        Directive directive;
    };
    std::vector<Piece> pieces;
    // Zero initialisation sets every entry to ArgType::None, which note reads as not yet named.
    ArgType types[kMaxArguments] = {};
    int argumentCount = 0;
    int nextArg = 0;
    size_t literalStart = 0;
    auto note = [&](int index, ArgType type) {
        if (index < 0) return;
        // An argument named more than once, as in "%1$@ %1$@", has one slot and is fetched once.
        // argumentCount follows the highest index, so gaps below it are fetched too.
        if (types[index] == ArgType::None) types[index] = type;
        argumentCount = std::max(argumentCount, index + 1);
    };
    for (size_t i = f.find(u'%'); i != std::u16string_view::npos; i = f.find(u'%', i)) {
        Directive d;
        int argumentsBefore = nextArg;
        if (!parseDirective(f, i, nextArg, d)) {
            // A failed parse may already have taken arguments for a '*'. Putting nextArg back
            // means that text copied as it stands uses up none.
            nextArg = argumentsBefore;
            // Only the '%' is stepped over and literalStart stays, so the rejected text becomes
            // part of the next literal piece, and a later '%' inside it still gets its chance.
            ++i;
            continue;
        }
        note(d.widthArg, ArgType::Int);
        note(d.precisionArg, ArgType::Int);
        note(d.valueArg, d.type);
        pieces.push_back({literalStart, i, true, d});
        literalStart = i = d.end;
    }
    // The last piece carries the text after the final directive, or the whole format when there is
    // none.
    pieces.push_back({literalStart, f.size(), false, {}});

    // Only the first argumentCount slots are filled, and these cover every index stored in a
    // piece.
    ArgValue values[kMaxArguments];
    va_list copy;
    va_copy(copy, arguments);
    // an argument no directive names is taken as a word so later ones line up
    for (int index = 0; index < argumentCount; ++index) fetch(copy, types[index], values[index]);
    va_end(copy);

    std::u16string out;
    out.reserve(f.size() + 16 * size_t(argumentCount));
    for (const Piece &piece : pieces) {
        out += f.substr(piece.literalStart, piece.literalEnd - piece.literalStart);
        if (!piece.hasDirective) continue;
        const Directive &d = piece.directive;
        if (d.conversion == '%') {
            out += u'%';
            continue;
        }
        int width = d.widthArg >= 0 ? values[d.widthArg].i : d.width;
        Directive adjusted = d;
        if (width < 0 && d.widthArg >= 0) { // a negative '*' width means left-justified
            adjusted.flags += '-';
            // INT32_MIN has no positive counterpart in an int, so it goes straight to the cap
            // instead of being negated.
            width = width == INT32_MIN ? kMaxWidth : -width;
        }
        width = std::min(width, kMaxWidth);
        int precision = d.precisionArg >= 0 ? values[d.precisionArg].i : d.precision;
        // A negative precision from a '*' passes through unchanged, and render treats it as not
        // given.
        precision = std::min(precision, kMaxWidth);
        render(out, adjusted, values[d.valueArg], width, precision);
    }
    return out;
}

// Formats of ASCII text and bare %@ directives whose values are all ASCII
// strings, the way paths and keys are built, are joined byte by byte. Null
// when the format or a value needs the general reading.
CFStringRef joinPlainStrings(CFStringRef formatString, va_list arguments) {
    const StringObject *format = stringObject(formatString, "CFStringCreateWithFormat");
    if (!format->narrow) return nullptr;
    const std::string_view f(format->bytes, size_t(format->length));
    // Reading from a copy leaves the caller's list at its start for format, should a later
    // directive or value not be plain.
    va_list copy;
    va_copy(copy, arguments);
    std::string out;
    size_t literalStart = 0;
    bool plain = true;
    for (size_t i = f.find('%'); plain && i != std::string_view::npos; i = f.find('%', literalStart)) {
        // Anything but '@' right behind the '%' ends the short cut, including "%%" and "%1$@"; no
        // argument is read for it.
        plain = i + 1 < f.size() && f[i + 1] == '@';
        const void *value = plain ? va_arg(copy, const void *) : nullptr;
        // The tests run in this order because a null value has no type to ask for, and narrow may
        // be read only once the value is known to be a string. Null and other objects are left to
        // render.
        plain = plain && value != nullptr && asObject(value)->typeID() == kTypeIDString &&
                static_cast<const StringObject *>(value)->narrow;
        if (!plain) break;
        const auto *string = static_cast<const StringObject *>(value);
        out.append(f.substr(literalStart, i - literalStart));
        out.append(string->bytes, size_t(string->length));
        // Skips "%@". For "%@/%@" with "a" and "b" the directives are at 0 and 3, literalStart
        // goes to 2 and then 5, and the result is "a/b".
        literalStart = i + 2;
    }
    va_end(copy);
    if (!plain) return nullptr;
    out.append(f.substr(literalStart));
    return createStringFromUTF8(out);
}

} // namespace
} // namespace netprefs

using namespace netprefs;

extern "C" {

CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, CFDictionaryRef formatOptions, CFStringRef format, ...) {
    va_list arguments;
    va_start(arguments, format);
    CFStringRef result = CFStringCreateWithFormatAndArguments(alloc, formatOptions, format, arguments);
    va_end(arguments);
    return result;
}

CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef, CFDictionaryRef, CFStringRef format,
                                                 va_list arguments) {
    // Null here means not plain rather than failed, so the general route follows.
    if (CFStringRef joined = joinPlainStrings(format, arguments)) return joined;
    return createStringFromUTF16(netprefs::format(format, arguments));
}

void CFStringAppendFormat(CFMutableStringRef theString, CFDictionaryRef formatOptions, CFStringRef format, ...) {
    va_list arguments;
    va_start(arguments, format);
    CFStringAppendFormatAndArguments(theString, formatOptions, format, arguments);
    va_end(arguments);
}

void CFStringAppendFormatAndArguments(CFMutableStringRef theString, CFDictionaryRef, CFStringRef format,
                                      va_list arguments) {
    StringObject *s = mutableStringObject(theString, "CFStringAppendFormat");
    // The text is complete before the string is edited, so theString may itself be one of the
    // arguments and is read with its old contents.
    appendUnits(s, netprefs::format(format, arguments));
}

} // extern "C"
