// Failures and statuses, strings, and property-list values as JSON.
#include "Cli.h"

#include <CoreFoundation/CFPrivate.h>
#include <MoreSCF/MoreCFQ.h>
#include <Layout/LayoutPrivate.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <iostream>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace netprefs::cli {

// For failures the program finds itself: the status stays empty, while check() fills it in.
void fail(int exitCode, std::string message) { throw Failure{exitCode, std::move(message), std::nullopt}; }

namespace {

struct StatusWords {
    OSStatus status;
    int exitCode;
    const char *words;
};

// The one place where a status gets its exit code and its words. A status that is not listed ends
// as kExitFailure with "the operation failed".
constexpr StatusWords kStatusWords[] = {
    {kSCStatusStale, kExitBusy, "another program changed the preferences meanwhile; nothing was saved, run the command again"},
    {kSCStatusPrefsBusy, kExitBusy, "another program holds the preferences lock; try again when it is done"},
    {kSCStatusLocked, kExitBusy, "the preferences are locked by another program"},
    {kSCStatusAccessError, kExitDenied, "access to the preferences was denied"},
    {kCFQUnusableDataErr, kExitDamaged, "the preferences hold a value of the wrong shape (damaged preferences)"},
    {kSCStatusNoKey, kExitFailure, "the preferences hold no such entry"},
    {kSCStatusMaxLink, kExitDamaged, "the preferences hold a loop of links (damaged preferences)"},
    {-50, kExitFailure, "the request is not valid for these preferences"},
    {kSCStatusFailed, kExitFailure, "the preferences could not be read or written"},
};

const StatusWords *wordsOf(OSStatus status) {
    for (const StatusWords &words : kStatusWords)
        if (words.status == status) return &words;
    return nullptr;
}

} // namespace

int exitCodeOf(OSStatus status) {
    const StatusWords *words = wordsOf(status);
    return words ? words->exitCode : kExitFailure;
}

std::string explain(OSStatus status) {
    const StatusWords *words = wordsOf(status);
    return words ? words->words : "the operation failed";
}

// Does nothing on noErr. Otherwise the context, if given, comes first: with the context "export",
// a stale status reads "export: another program changed ...". The status itself travels in the
// Failure beside the text.
void check(OSStatus err, std::string_view context) {
    if (err == noErr) return;
    std::string message(context);
    if (!message.empty()) message += ": ";
    throw Failure{exitCodeOf(err), message + explain(err), err};
}

// ---- strings ----

CFRef<CFStringRef> makeString(std::string_view text) {
    // Core Foundation returns null when the bytes are not valid UTF-8, and that is turned into a
    // usage error here, so callers get a string that is never null.
    CFRef<CFStringRef> string(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(text.data()),
                                                      static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
    if (!string) fail(kExitUsage, "not valid UTF-8 text: " + std::string(text));
    return string;
}

std::string utf8(CFStringRef string) {
    if (string == nullptr) return {};
    // CFQStringCopyCString hands over a buffer that is freed here once it is copied. A null string
    // or a failed conversion gives empty text, not an error.
    char *bytes = nullptr;
    if (CFQStringCopyCString(string, kCFStringEncodingUTF8, &bytes) != noErr) return {};
    std::string text(bytes);
    free(bytes);
    return text;
}

// Unlike utf8(), tells "not a string" (nullopt) from an empty string. The type is checked before
// the cast, so any property-list value may be passed, null included.
std::optional<std::string> stringValue(CFTypeRef value) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return std::nullopt;
    return utf8(static_cast<CFStringRef>(value));
}

namespace {

// A descriptor closed on every path.
struct OpenFile {
    int fd;
    explicit OpenFile(int opened) : fd(opened) {}
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

std::string readAll(int fd, const std::string &path) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) return text;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail(kExitFailure, path + ": cannot be read: " + std::strerror(errno));
        text.append(buffer, size_t(got));
    }
}

// netprefs' own folders under the root hold regular files only: nothing
// there is read as a stream, which could hold the command forever.
bool inOwnFolders(const std::string &path) {
    for (std::string_view folder : {layout::kRunFolder, layout::kStateFolder, layout::kPreferencesFolder})
        if (path.starts_with(layout::underCurrentRoot(folder) + "/")) return true;
    return false;
}

} // namespace

std::string readTextFile(const std::string &path) {
    if (path == "-") return readAll(STDIN_FILENO, "standard input");
    // Opened without waiting and its type checked before any read: a FIFO's
    // plain open waits for a writer that may never come.
    OpenFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0)
        fail(kExitFailure, path + ": cannot be read: " + std::strerror(errno));
    if (S_ISREG(info.st_mode)) return readAll(file.fd, path);
    if (S_ISDIR(info.st_mode) || inOwnFolders(path)) fail(kExitFailure, path + ": not a regular file");
    if (S_ISFIFO(info.st_mode)) {
        // A pipe the user names (a FIFO, <(command)): read as it comes. Kept
        // open from the first open, so a writer that comes and goes before
        // the read is never missed; poll waits for its first writer.
        pollfd ready{file.fd, POLLIN, 0};
        while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {}
        ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
        return readAll(file.fd, path);
    }
    // A device: read as it comes.
    OpenFile stream(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (stream.fd < 0) fail(kExitFailure, path + ": cannot be read: " + std::strerror(errno));
    return readAll(stream.fd, path);
}

namespace {

// Echo off on the terminal for as long as it lives, as it found it after.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd), on_(::tcgetattr(fd, &saved_) == 0) {
        if (!on_) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL; // the newline typed still ends the line on screen
        on_ = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (on_) ::tcsetattr(fd_, TCSANOW, &saved_);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    int fd_;
    termios saved_{};
    bool on_;
};

} // namespace

CFRef<CFStringRef> passwordFromStdin(const std::string &location) {
    std::string password;
    std::optional<EchoOff> quiet;
    if (::isatty(STDIN_FILENO)) {
        // off before the prompt: what is typed once it shows is never echoed
        quiet.emplace(STDIN_FILENO);
        std::cerr << (location.empty() ? std::string("Password: ") : "Password for " + location + ": ") << std::flush;
    }
    const bool read = bool(std::getline(std::cin, password));
    quiet.reset();
    if (!read && password.empty()) fail(kExitUsage, "no password on standard input");
    if (!password.empty() && password.back() == '\r') password.pop_back();
    // the message never quotes what was read: it is the password
    CFRef<CFStringRef> text(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(password.data()),
                                                    CFIndex(password.size()), kCFStringEncodingUTF8, false));
    if (!text) fail(kExitUsage, "the password on standard input is not valid UTF-8 text");
    if (password.find('\0') != std::string::npos) fail(kExitUsage, "the password on standard input holds the character U+0000");
    return text;
}

// ---- values ----

bool isPasswordKey(std::string_view key) { return key.find("Password") != std::string_view::npos && !key.ends_with("Encryption"); }

namespace {

// The escape forms of JSON for what it cannot say itself: an object with one
// member whose name begins with "$" is always one of these. A dictionary of
// that shape is itself escaped ("$dict"), so that no value reads as another.
constexpr char kDataKey[] = "$data";
constexpr char kDateKey[] = "$date";
constexpr char kDictKey[] = "$dict";
constexpr char kRealKey[] = "$real";         // "nan", "inf" or "-inf"
constexpr char kUnsignedKey[] = "$unsigned"; // a decimal integer above 2^63 - 1

// toJson() uses this to decide what must be wrapped in $dict, fromJson() to decide what must be
// unwrapped. Both have to keep the same rule, or a value would not come back as it was.
bool isEscapeShaped(const Json &object) {
    return object.is_object() && object.size() == 1 && object.begin().key().starts_with('$');
}

std::string hexOf(CFDataRef data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    const UInt8 *bytes = CFDataGetBytePtr(data);
    for (CFIndex i = 0; i < CFDataGetLength(data); ++i) {
        // High half first, then the low half: the byte 0x0a gives "0a", so each byte takes exactly
        // two digits.
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 15];
    }
    return hex;
}

// "0aff" gives the bytes 0a and ff; an odd length or any other character gives nullopt. Empty text
// is valid and gives no bytes.
std::optional<std::vector<UInt8>> bytesOfHex(const std::string &hex) {
    if (hex.size() % 2) return std::nullopt;
    std::vector<UInt8> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        // sscanf alone is too lenient, for it skips blanks and takes a sign, so " f" would pass as
        // a number. The isxdigit tests demand a digit in both places.
        if (std::sscanf(hex.substr(i, 2).c_str(), "%2x", &value) != 1 || !std::isxdigit(hex[i]) ||
            !std::isxdigit(hex[i + 1]))
            return std::nullopt;
        bytes.push_back(static_cast<UInt8>(value));
    }
    return bytes;
}

std::string isoDate(CFDateRef date) {
    // Core Foundation counts seconds from 2001 and time_t from 1970, hence the constant. floor
    // drops the fraction toward the past for times before 1970 too, where a plain cast would round
    // toward 1970.
    auto seconds = static_cast<time_t>(std::floor(CFDateGetAbsoluteTime(date) + kCFAbsoluteTimeIntervalSince1970));
    struct tm parts {};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::optional<CFAbsoluteTime> parseIsoDate(const std::string &text) {
    struct tm parts {};
    const char *end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    // strptime stops where the pattern ends, so the rest is checked: text after the Z is refused.
    if (end == nullptr || *end != '\0') return std::nullopt;
    // timegm reads the parts as UTC, as gmtime_r wrote them; mktime would shift the time by the
    // local zone.
    return double(timegm(&parts)) - kCFAbsoluteTimeIntervalSince1970;
}

// A stored password in clear: data holds UTF-16 units, low byte first.
std::string decodedPassword(CFTypeRef value) {
    // A password kept as a string is already readable; data is decoded: the bytes 61 00 62 00 give
    // "ab". Anything else, or data that does not decode, gives empty text.
    if (auto text = stringValue(value)) return *text;
    if (value && CFGetTypeID(value) == CFDataGetTypeID()) {
        auto data = static_cast<CFDataRef>(value);
        CFRef<CFStringRef> text(CFStringCreateWithBytes(nullptr, CFDataGetBytePtr(data), CFDataGetLength(data),
                                                        kCFStringEncodingUTF16LE, false));
        if (text) return utf8(text.get());
    }
    return {};
}

} // namespace

// Key is the name under which value stands in its dictionary; it decides only whether the value is
// a password. Of the escape forms, $data and $date stand for their types, $real and $unsigned for
// numbers that JSON or a signed integer cannot hold.
Json toJson(CFTypeRef value, ShownPasswords shown, std::string_view key) {
    if (value == nullptr) return nullptr;
    // A dictionary under such a key is not replaced as a whole; its own members are judged by
    // their own names below. An array is replaced whole, which matters because its elements are
    // later converted without a key.
    if (!key.empty() && isPasswordKey(key) && CFGetTypeID(value) != CFDictionaryGetTypeID()) {
        if (shown == ShownPasswords::Masked) return kMask;
        if (shown == ShownPasswords::Decoded) return decodedPassword(value);
    }
    CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) return utf8(static_cast<CFStringRef>(value));
    if (type == CFBooleanGetTypeID()) return bool(CFBooleanGetValue(static_cast<CFBooleanRef>(value)));
    if (type == CFNumberGetTypeID()) {
        auto number = static_cast<CFNumberRef>(value);
        if (CFNumberIsFloatType(number)) {
            double real = 0;
            CFNumberGetValue(number, kCFNumberDoubleType, &real);
            // JSON has no spelling for these, and writing them as plain numbers would lose them.
            if (std::isnan(real)) return Json{{kRealKey, "nan"}};
            if (std::isinf(real)) return Json{{kRealKey, real > 0 ? "inf" : "-inf"}};
            return real;
        }
        if (uint64_t large = 0; _CFNumberGetUnsigned64(number, &large)) {
            // 2^63 - 1 still goes out as a number; 2^63 becomes {"$unsigned":
            // "9223372036854775808"}, as the signed type used for the other integers cannot hold
            // it.
            if (large > uint64_t(INT64_MAX)) return Json{{kUnsignedKey, std::to_string(large)}};
            return int64_t(large);
        }
        int64_t whole = 0;
        CFNumberGetValue(number, kCFNumberSInt64Type, &whole);
        return whole;
    }
    if (type == CFDataGetTypeID()) return Json{{kDataKey, hexOf(static_cast<CFDataRef>(value))}};
    if (type == CFDateGetTypeID()) return Json{{kDateKey, isoDate(static_cast<CFDateRef>(value))}};
    if (type == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(value);
        Json out = Json::array();
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) out.push_back(toJson(CFArrayGetValueAtIndex(array, i), shown));
        return out;
    }
    if (type == CFDictionaryGetTypeID()) {
        auto dict = static_cast<CFDictionaryRef>(value);
        DictionaryEntries<> listing;
        listing.fetch(dict);
        Json out = Json::object();
        for (CFIndex i = 0; i < listing.count(); ++i) {
            std::string name = stringValue(listing.key(i)).value_or("");
            // Passing the name on is what lets the call below recognise a password.
            out[name] = toJson(listing.value(i), shown, name);
        }
        // A real dictionary with the single key "$data" would read back as bytes. It is written
        // {"$dict": {"$data": ...}} and fromJson() takes off that one layer.
        if (isEscapeShaped(out)) return Json{{kDictKey, std::move(out)}};
        return out;
    }
    return nullptr;
}

// The inverse of toJson() for values that were not masked or decoded. where grows with each step
// down, as in file/Sets/x[0], so a message names the exact spot.
CFRef<CFTypeRef> fromJson(const Json &value, const std::string &where) {
    using T = Json::value_t;
    switch (value.type()) {
    case T::string: {
        const std::string &text = value.get_ref<const std::string &>();
        // the preferences file could never be read again
        if (text.find('\0') != std::string::npos) fail(kExitUsage, where + ": a string holds the character U+0000");
        // release() gives up the string's reference and the returned CFRef takes it over, so
        // nothing is retained twice.
        return CFRef<CFTypeRef>(makeString(text).release());
    }
    // The two boolean constants are shared objects that were not created here, so a reference must
    // be taken before the CFRef can drop one.
    case T::boolean: return CFRef<CFTypeRef>::retain(value.get<bool>() ? kCFBooleanTrue : kCFBooleanFalse);
    case T::number_integer:
    case T::number_unsigned: {
        // The parser marks nonnegative integers as unsigned, so small ones come here too; only
        // those above 2^63 - 1 need the unsigned form. The rest fit the signed type below.
        if (value.type() == T::number_unsigned && value.get<uint64_t>() > uint64_t(INT64_MAX))
            return CFRef<CFTypeRef>(_CFNumberCreateUnsigned64(value.get<uint64_t>()));
        int64_t whole = value.get<int64_t>();
        // Numbers that fit are made 32 bits wide: 2147483647 still is, 2147483648 takes the 64-bit
        // form.
        if (whole >= INT32_MIN && whole <= INT32_MAX) {
            auto narrow = static_cast<int32_t>(whole);
            return CFRef<CFTypeRef>(CFNumberCreate(nullptr, kCFNumberSInt32Type, &narrow));
        }
        return CFRef<CFTypeRef>(CFNumberCreate(nullptr, kCFNumberSInt64Type, &whole));
    }
    case T::number_float: {
        double real = value.get<double>();
        return CFRef<CFTypeRef>(CFNumberCreate(nullptr, kCFNumberDoubleType, &real));
    }
    case T::array: {
        CFRef<CFMutableArrayRef> array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        for (size_t i = 0; i < value.size(); ++i)
            CFArrayAppendValue(array.get(), fromJson(value[i], where + "[" + std::to_string(i) + "]").get());
        return CFRef<CFTypeRef>(array.release());
    }
    case T::object: {
        const Json *members = &value;
        if (isEscapeShaped(value)) {
            const std::string &escape = value.begin().key();
            const Json &inner = value.begin().value();
            if (escape == kDictKey && inner.is_object()) {
                // The inner members are used as they are, without another look at their shape.
                // That is how {"$dict": {"$data": "x"}} becomes a dictionary with the key "$data".
                members = &inner;
            } else if (escape == kDataKey && inner.is_string()) {
                auto bytes = bytesOfHex(inner.get<std::string>());
                if (!bytes) fail(kExitUsage, where + ": \"$data\" must hold hexadecimal digits in pairs");
                return CFRef<CFTypeRef>(CFDataCreate(nullptr, bytes->data(), static_cast<CFIndex>(bytes->size())));
            } else if (escape == kDateKey && inner.is_string()) {
                auto at = parseIsoDate(inner.get<std::string>());
                if (!at) fail(kExitUsage, where + ": \"$date\" must be YYYY-MM-DDTHH:MM:SSZ");
                return CFRef<CFTypeRef>(CFDateCreate(nullptr, *at));
            } else if (escape == kRealKey && inner.is_string()) {
                static const std::pair<const char *, double> kReals[] = {
                    {"nan", std::nan("")}, {"inf", HUGE_VAL}, {"-inf", -HUGE_VAL}};
                for (const auto &[name, real] : kReals)
                    if (inner.get_ref<const std::string &>() == name)
                        return CFRef<CFTypeRef>(CFNumberCreate(nullptr, kCFNumberDoubleType, &real));
                fail(kExitUsage, where + ": \"$real\" must be \"nan\", \"inf\" or \"-inf\"");
            } else if (escape == kUnsignedKey && inner.is_string()) {
                const std::string &digits = inner.get_ref<const std::string &>();
                uint64_t whole = 0;
                // Accepts digits only and the whole text. 18446744073709551615 is the largest
                // value; one more is out of range and refused. Smaller values are accepted in this
                // form as well.
                auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), whole);
                if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
                    fail(kExitUsage, where + ": \"$unsigned\" must hold a decimal integer below 2^64");
                return CFRef<CFTypeRef>(_CFNumberCreateUnsigned64(whole));
            } else {
                fail(kExitUsage, where + ": \"" + escape +
                                     "\" is not one of the forms \"$data\", \"$date\", \"$dict\", \"$real\", "
                                     "\"$unsigned\" (a dictionary of one key beginning with \"$\" is written "
                                     "{\"$dict\": {...}})");
            }
        }
        CFRef<CFMutableDictionaryRef> dict(
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        for (const auto &[name, member] : members->items()) {
            if (name.find('\0') != std::string::npos) fail(kExitUsage, where + ": a key holds the character U+0000");
            // The dictionary retains key and value, so the temporaries may go at the end of the
            // statement.
            CFDictionarySetValue(dict.get(), makeString(name).get(), fromJson(member, where + "/" + name).get());
        }
        return CFRef<CFTypeRef>(dict.release());
    }
    // Leaves out nothing silently: a null inside an array or object stops the conversion and is
    // named by its path.
    default: fail(kExitUsage, where + ": a property list holds no null");
    }
}

namespace {

// Builds the document as nlohmann's own DOM parser does, and stops at the
// first failure or at nesting deeper than the XML reader takes, noting where.
class LimitedParser : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;
    // The false turns off the exceptions of Base, so a failure comes back through parse_error()
    // and a false result.
    explicit LimitedParser(Json &result) : Base(result, false) {}

    bool start_object(size_t count) { return enter() && Base::start_object(count); }
    bool start_array(size_t count) { return enter() && Base::start_array(count); }
    bool end_object() {
        --depth_;
        return Base::end_object();
    }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }
    bool parse_error(size_t position, const std::string &, const nlohmann::detail::exception &error) {
        position_ = position;
        // The library's words without the text last read: it may be a password.
        std::string words = error.what();
        if (size_t at = words.find(": "); error.id / 100 == 1 && at != std::string::npos) words.erase(0, at + 2);
        else if (size_t bracket = words.find("] "); bracket != std::string::npos) words.erase(0, bracket + 2);
        if (size_t last = words.find("; last read"); last != std::string::npos) words.erase(last);
        reason_ = error.id == 406 ? "a number out of range" : words;
        return false;
    }

    // Why the text was refused, and the byte where; nullopt when it was not.
    std::optional<std::pair<std::string, size_t>> refusal(const std::string &text) const {
        // A recorded parse error comes first. A refused level leaves no reason behind, only a
        // depth_ above the limit, and its position is found by going through the text again.
        if (reason_) return std::pair{*reason_, position_};
        if (depth_ > kMaxDepth) return std::pair{"nested deeper than " + std::to_string(kMaxDepth) + " levels", deepest(text)};
        return std::nullopt;
    }

private:
    static constexpr int kMaxDepth = 512;

    // Level 512 is accepted and level 513 refused. The count is raised even on refusal, which is
    // what refusal() later tests.
    bool enter() { return ++depth_ <= kMaxDepth; }

    // Where the nesting first goes past the limit: brackets outside strings.
    static size_t deepest(const std::string &text) {
        int depth = 0;
        bool inString = false;
        for (size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (inString) {
                // The character after a backslash is skipped, so an escaped quote does not end the
                // string and brackets inside strings are not counted.
                if (c == '\\') ++i;
                else if (c == '"') inString = false;
            } else if (c == '"') {
                inString = true;
            } else if ((c == '[' || c == '{') && ++depth > kMaxDepth) {
                return i;
            } else if (c == ']' || c == '}') {
                --depth;
            }
        }
        return text.size();
    }

    // Containers open at the moment. After a refused one no end call follows, so it stays at 513.
    int depth_ = 0;
    std::optional<std::string> reason_;
    size_t position_ = 0;
};

// "line L, column C" of a byte of text.
std::string placeOf(const std::string &text, size_t byte) {
    // A position reported at the end of the input may lie past the text, and the counting below
    // must stay inside it.
    byte = std::min(byte, text.size());
    // Counts the newlines before the byte: in "ab", newline, "cd", byte 4 is the "d", one newline
    // lies before it, and the line is 1 + 1 = 2.
    size_t line = 1 + size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(byte), '\n'));
    size_t lineStart = text.rfind('\n', byte == 0 ? 0 : byte - 1);
    // The column counts from the last newline before the byte: for that "d" it is 4 - 2 = 2.
    // Without a newline the byte's own index plus one is the column.
    size_t column = lineStart == std::string::npos || byte == 0 ? byte + 1 : byte - lineStart;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

} // namespace

Json parseJson(const std::string &text, const std::string &where) {
    Json document;
    LimitedParser parser(document);
    // The true asks for the whole text to be one document, so anything after it is an error; the
    // false means comments are not skipped.
    const bool parsed = Json::sax_parse(text, &parser, nlohmann::detail::input_format_t::json, true, false);
    // Asked first because it knows the reason and the place; the plain message below is left for a
    // failure that recorded neither.
    if (auto refused = parser.refusal(text))
        fail(kExitUsage, where + ": not valid JSON at " + placeOf(text, refused->second) + ": " + refused->first);
    if (!parsed) fail(kExitUsage, where + ": not valid JSON");
    return document;
}

CFRef<CFTypeRef> readPropertyListFile(const std::string &path) {
    std::string text = readTextFile(path);
    size_t first = text.find_first_not_of(" \t\r\n");
    // The first character that is not blank decides: a brace or bracket means JSON, the rest goes
    // to the property-list reader. A property list in the old brace style is therefore read as
    // JSON and refused.
    if (first != std::string::npos && (text[first] == '{' || text[first] == '[')) {
        return fromJson(parseJson(text, path), path);
    }
    CFRef<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(text.data()), CFIndex(text.size())));
    CFStringRef error = nullptr;
    CFRef<CFTypeRef> plist(CFPropertyListCreateFromXMLData(nullptr, data.get(), kCFPropertyListImmutable, &error));
    // The error string belongs to the caller. Holding it here releases it even when fail() throws,
    // and keeps it valid while the message is built.
    CFRef<CFStringRef> heldError(error);
    if (!plist) fail(kExitFailure, path + ": not a property list: " + (error ? utf8(error) : std::string("unreadable")));
    return plist;
}

} // namespace netprefs::cli
