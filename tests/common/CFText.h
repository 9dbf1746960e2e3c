// Strings in and out of property-list values, for the tests.
#ifndef NETPREFS_TESTS_CFTEXT_H
#define NETPREFS_TESTS_CFTEXT_H

#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/CFRefInternal.h>

#include <cstdint>
#include <string>

// Create: a string of UTF-8 text; null for null.
inline netprefs::CFRef<CFStringRef> Str(const char *text)
{
    return netprefs::CFRef<CFStringRef>(text ? CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8) : nullptr);
}
inline netprefs::CFRef<CFStringRef> Str(const std::string &text) { return Str(text.c_str()); }

// A readable form of a value: a string as itself, a number in decimal, a
// boolean as true/false, "<null>", "<dictionary>", "<array>" or "<other>".
inline std::string Text(CFTypeRef value)
{
    if (value == nullptr) return "<null>";
    CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) {
        auto string = static_cast<CFStringRef>(value);
        CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
        std::string buffer(size_t(size), '\0');
        if (!CFStringGetCString(string, buffer.data(), size, kCFStringEncodingUTF8)) return "<unconvertible>";
        return buffer.c_str();
    }
    if (type == CFNumberGetTypeID()) {
        int32_t number = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number);
        return std::to_string(number);
    }
    if (type == CFBooleanGetTypeID()) return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "true" : "false";
    if (type == CFDictionaryGetTypeID()) return "<dictionary>";
    if (type == CFArrayGetTypeID()) return "<array>";
    return "<other>";
}

#endif
