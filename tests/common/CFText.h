// Strings in and out of property-list values, for the tests.
#ifndef NETPREFS_TESTS_CFTEXT_H
#define NETPREFS_TESTS_CFTEXT_H

#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/CFRefPrivate.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Create: a string of UTF-8 text; null for null. The std::string form keeps
// embedded NULs; text that is not UTF-8 gives null.
inline netprefs::CFRef<CFStringRef> Str(const char *text) {
    return netprefs::CFRef<CFStringRef>(text ? CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8) : nullptr);
}
inline netprefs::CFRef<CFStringRef> Str(const std::string &text) {
    return netprefs::CFRef<CFStringRef>(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(text.data()),
                                                                CFIndex(text.size()), kCFStringEncodingUTF8, false));
}

// The constant string of text, as CFSTR gives for a literal: never freed, and
// the same object for the same text.
inline CFStringRef ConstStr(const char *text) { return __CFStringMakeConstantString(text); }

// A readable form of a value: a string as its UTF-8 bytes (embedded NULs
// kept; "<unconvertible>" when it has no UTF-8 form), a number in decimal, a
// boolean as true/false, data in hex, "<null>", "<dictionary>", "<array>" or
// "<other>".
inline std::string Text(CFTypeRef value) {
    if (value == nullptr) return "<null>";
    CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) {
        auto string = static_cast<CFStringRef>(value);
        const CFRange all = CFRangeMake(0, CFStringGetLength(string));
        CFIndex size = 0;
        if (CFStringGetBytes(string, all, kCFStringEncodingUTF8, 0, false, nullptr, 0, &size) != all.length)
            return "<unconvertible>";
        std::string bytes(size_t(size), '\0');
        CFStringGetBytes(string, all, kCFStringEncodingUTF8, 0, false, reinterpret_cast<UInt8 *>(bytes.data()), size,
                         nullptr);
        return bytes;
    }
    if (type == CFNumberGetTypeID()) {
        int32_t number = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number);
        return std::to_string(number);
    }
    if (type == CFBooleanGetTypeID()) return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "true" : "false";
    if (type == CFDataGetTypeID()) {
        auto data = static_cast<CFDataRef>(value);
        std::string hex;
        for (CFIndex i = 0; i < CFDataGetLength(data); ++i) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", CFDataGetBytePtr(data)[i]);
            hex += pair;
        }
        return hex;
    }
    if (type == CFDictionaryGetTypeID()) return "<dictionary>";
    if (type == CFArrayGetTypeID()) return "<array>";
    return "<other>";
}

// The readable forms of an array's values, in order; none for null.
inline std::vector<std::string> Texts(CFArrayRef array) {
    std::vector<std::string> texts;
    for (CFIndex i = 0; array && i < CFArrayGetCount(array); i++) texts.push_back(Text(CFArrayGetValueAtIndex(array, i)));
    return texts;
}

// The readable forms of a dictionary's keys, sorted; none for null.
inline std::vector<std::string> SortedKeys(CFDictionaryRef dict) {
    std::vector<std::string> keys;
    if (dict == nullptr) return keys;
    std::vector<const void *> refs(size_t(CFDictionaryGetCount(dict)));
    CFDictionaryGetKeysAndValues(dict, refs.data(), nullptr);
    for (const void *key : refs) keys.push_back(Text(key));
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The value as CFCopyDescription writes it, for failure messages.
inline std::string Description(CFTypeRef value) {
    if (value == nullptr) return "<null>";
    netprefs::CFRef<CFStringRef> description(CFCopyDescription(value));
    return Text(description.get());
}

#endif
