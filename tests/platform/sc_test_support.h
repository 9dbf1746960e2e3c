// Helpers for the configuration services' tests: property lists written as
// XML, strings in and out, and the preferences file of a temporary root.
#ifndef NETPREFS_TESTS_SC_TEST_SUPPORT_H
#define NETPREFS_TESTS_SC_TEST_SUPPORT_H

#include <CoreFoundation/CFRefPrivate.h>
#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "CFText.h"
#include "PlistText.h"
#include "TempRoot.h"

namespace netprefs::test {

inline const std::string kPrefsFile{layout::kPreferencesFile};
inline const std::string kStoreFile{layout::kDynamicStoreFile};

// The string under key in a dictionary value, as Text gives it.
inline std::string TextAt(CFTypeRef dict, const char *key) {
    if (!dict || CFGetTypeID(dict) != CFDictionaryGetTypeID()) return "<not a dictionary>";
    return Text(CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), Str(key).get()));
}

// A dictionary of the entries given, keys as text.
inline CFRef<CFDictionaryRef> Dict(std::initializer_list<std::pair<const char *, CFTypeRef>> entries) {
    CFRef<CFMutableDictionaryRef> dict(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    for (const auto &[key, value] : entries) CFDictionarySetValue(dict.get(), Str(key).get(), value);
    return CFRef<CFDictionaryRef>(dict.release());
}

inline CFRef<SCPreferencesRef> OpenPrefs() {
    return CFRef<SCPreferencesRef>(SCPreferencesCreate(nullptr, CFSTR("tests"), nullptr));
}

// The preferences file of the root as a property list (null when it does not parse).
inline CFRef<CFPropertyListRef> SavedPrefs(const TempRoot &root) { return ParsePlist(root.read(kPrefsFile)); }

inline struct stat StatOf(const std::filesystem::path &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) ADD_FAILURE() << "cannot stat " << path;
    return info;
}

} // namespace netprefs::test

#endif
