// Failures and statuses, strings, and property-list values as JSON.
#include "Cli.h"

#include <MoreSCF/MoreCFQ.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace netprefs::cli {

void fail(int exitCode, std::string message) { throw Failure{exitCode, std::move(message), std::nullopt}; }

namespace {

struct StatusWords {
    OSStatus status;
    int exitCode;
    const char *words;
};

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

void check(OSStatus err, std::string_view context) {
    if (err == noErr) return;
    std::string message(context);
    if (!message.empty()) message += ": ";
    throw Failure{exitCodeOf(err), message + explain(err), err};
}

// ---- strings ----

CFRef<CFStringRef> makeString(std::string_view text) {
    CFRef<CFStringRef> string(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(text.data()),
                                                      static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
    if (!string) fail(kExitUsage, "not valid UTF-8 text: " + std::string(text));
    return string;
}

std::string utf8(CFStringRef string) {
    if (string == nullptr) return {};
    char *bytes = nullptr;
    if (CFQStringCopyCString(string, kCFStringEncodingUTF8, &bytes) != noErr) return {};
    std::string text(bytes);
    free(bytes);
    return text;
}

std::optional<std::string> stringValue(CFTypeRef value) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return std::nullopt;
    return utf8(static_cast<CFStringRef>(value));
}

std::string readTextFile(const std::string &path) {
    std::ifstream in(path == "-" ? "/dev/stdin" : path, std::ios::binary);
    if (!in) fail(kExitFailure, path + ": cannot be read");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// ---- values ----

bool isPasswordKey(std::string_view key) { return key.find("Password") != std::string_view::npos && !key.ends_with("Encryption"); }

namespace {

constexpr char kDataKey[] = "$data";
constexpr char kDateKey[] = "$date";

std::string hexOf(CFDataRef data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    const UInt8 *bytes = CFDataGetBytePtr(data);
    for (CFIndex i = 0; i < CFDataGetLength(data); ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 15];
    }
    return hex;
}

std::optional<std::vector<UInt8>> bytesOfHex(const std::string &hex) {
    if (hex.size() % 2) return std::nullopt;
    std::vector<UInt8> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(hex.substr(i, 2).c_str(), "%2x", &value) != 1 || !std::isxdigit(hex[i]) ||
            !std::isxdigit(hex[i + 1]))
            return std::nullopt;
        bytes.push_back(static_cast<UInt8>(value));
    }
    return bytes;
}

std::string isoDate(CFDateRef date) {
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
    if (end == nullptr || *end != '\0') return std::nullopt;
    return double(timegm(&parts)) - kCFAbsoluteTimeIntervalSince1970;
}

// A stored password in clear: data holds UTF-16 units, low byte first.
std::string decodedPassword(CFTypeRef value) {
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

Json toJson(CFTypeRef value, Secrets secrets, std::string_view key) {
    if (value == nullptr) return nullptr;
    if (!key.empty() && isPasswordKey(key) && CFGetTypeID(value) != CFDictionaryGetTypeID()) {
        if (secrets == Secrets::Mask) return kMask;
        if (secrets == Secrets::Decode) return decodedPassword(value);
    }
    CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) return utf8(static_cast<CFStringRef>(value));
    if (type == CFBooleanGetTypeID()) return bool(CFBooleanGetValue(static_cast<CFBooleanRef>(value)));
    if (type == CFNumberGetTypeID()) {
        auto number = static_cast<CFNumberRef>(value);
        if (CFNumberIsFloatType(number)) {
            double real = 0;
            CFNumberGetValue(number, kCFNumberDoubleType, &real);
            return real;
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
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) out.push_back(toJson(CFArrayGetValueAtIndex(array, i), secrets));
        return out;
    }
    if (type == CFDictionaryGetTypeID()) {
        auto dict = static_cast<CFDictionaryRef>(value);
        DictionaryEntries<> listing;
        listing.fetch(dict);
        Json out = Json::object();
        for (CFIndex i = 0; i < listing.count(); ++i) {
            std::string name = stringValue(listing.key(i)).value_or("");
            out[name] = toJson(listing.value(i), secrets, name);
        }
        return out;
    }
    return nullptr;
}

CFRef<CFTypeRef> fromJson(const Json &value, const std::string &where) {
    using T = Json::value_t;
    switch (value.type()) {
    case T::string: return CFRef<CFTypeRef>(makeString(value.get_ref<const std::string &>()).release());
    case T::boolean: return CFRef<CFTypeRef>::retain(value.get<bool>() ? kCFBooleanTrue : kCFBooleanFalse);
    case T::number_integer:
    case T::number_unsigned: {
        if (value.type() == T::number_unsigned && value.get<uint64_t>() > uint64_t(INT64_MAX))
            fail(kExitFailure, where + ": the number is too large");
        int64_t whole = value.get<int64_t>();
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
        if (value.size() == 1 && value.contains(kDataKey) && value[kDataKey].is_string()) {
            auto bytes = bytesOfHex(value[kDataKey].get<std::string>());
            if (!bytes) fail(kExitFailure, where + ": \"$data\" must hold hexadecimal digits in pairs");
            return CFRef<CFTypeRef>(CFDataCreate(nullptr, bytes->data(), static_cast<CFIndex>(bytes->size())));
        }
        if (value.size() == 1 && value.contains(kDateKey) && value[kDateKey].is_string()) {
            auto at = parseIsoDate(value[kDateKey].get<std::string>());
            if (!at) fail(kExitFailure, where + ": \"$date\" must be YYYY-MM-DDTHH:MM:SSZ");
            return CFRef<CFTypeRef>(CFDateCreate(nullptr, *at));
        }
        CFRef<CFMutableDictionaryRef> dict(
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        for (const auto &[name, member] : value.items())
            CFDictionarySetValue(dict.get(), makeString(name).get(), fromJson(member, where + "/" + name).get());
        return CFRef<CFTypeRef>(dict.release());
    }
    default: fail(kExitFailure, where + ": a property list holds no null");
    }
}

CFRef<CFTypeRef> readPropertyListFile(const std::string &path) {
    std::string text = readTextFile(path);
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && (text[first] == '{' || text[first] == '[')) {
        Json document;
        try {
            document = Json::parse(text);
        } catch (const Json::parse_error &error) {
            fail(kExitFailure, path + ": not valid JSON: " + error.what());
        }
        return fromJson(document, path);
    }
    CFRef<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(text.data()), CFIndex(text.size())));
    CFStringRef error = nullptr;
    CFRef<CFTypeRef> plist(CFPropertyListCreateFromXMLData(nullptr, data.get(), kCFPropertyListImmutable, &error));
    CFRef<CFStringRef> heldError(error);
    if (!plist) fail(kExitFailure, path + ": not a property list: " + (error ? utf8(error) : std::string("unreadable")));
    return plist;
}

} // namespace netprefs::cli
