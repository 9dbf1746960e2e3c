// Shared pieces of the tests of sets, service lists, entities, new IDs, deleting
// and duplicating: a preferences file installed under a temporary root, the
// committed file read back with the project's own parser, and the calls into
// the store (StoreCalls).
#ifndef NETPREFS_TESTS_MORESCF_CORE_PREFS_H
#define NETPREFS_TESTS_MORESCF_CORE_PREFS_H

#include <MoreSCF/MoreCFQ.h>
#include <MoreSCF/MoreSCF.h>
#include <MoreSCF/MoreSCFInternal.h>

#include "CFText.h"
#include "Files.h"
#include "PlistText.h"
#include "StoreCalls.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace netprefs::test::core {

using netprefs::CFRef;
using netprefs::test::StoreCalls;

inline constexpr std::string_view kPrefsFile = layout::kPreferencesFile;

// The text of the fixture tests/MoreSCF/fixtures/RELATIVE.
inline std::string FixtureText(const std::string &relative)
{
    std::string text = ReadFile(std::filesystem::path(NETPREFS_FIXTURES) / relative);
    EXPECT_FALSE(text.empty()) << "missing fixture " << relative;
    return text;
}

inline CFRef<CFArrayRef> StrArray(std::initializer_list<const char *> texts)
{
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const char *text : texts) CFArrayAppendValue(array, Str(text).get());
    return CFRef<CFArrayRef>(array);
}

// A dictionary of string keys and string values.
inline CFRef<CFDictionaryRef> StrDict(std::initializer_list<std::pair<const char *, const char *>> entries)
{
    CFMutableDictionaryRef dict =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (const auto &[key, value] : entries) CFDictionarySetValue(dict, Str(key).get(), Str(value).get());
    return CFRef<CFDictionaryRef>(dict);
}

// The preferences as committed to the file.
class Committed {
public:
    explicit Committed(CFRef<CFDictionaryRef> root) : root_(std::move(root)) {}

    bool parsed() const { return bool(root_); }
    // The value at a path of literal keys such as "/Sets/1/UserDefinedName"
    // (links are not followed); null when there is none.
    CFTypeRef at(const std::string &path) const
    {
        CFTypeRef node = root_.get();
        std::stringstream components(path);
        std::string key;
        while (std::getline(components, key, '/')) {
            if (key.empty()) continue;
            if (node == nullptr || CFGetTypeID(node) != CFDictionaryGetTypeID()) return nullptr;
            node = CFDictionaryGetValue((CFDictionaryRef) node, Str(key.c_str()).get());
        }
        return node;
    }
    bool has(const std::string &path) const { return at(path) != nullptr; }
    std::string text(const std::string &path) const { return Text(at(path)); }
    std::vector<std::string> keys(const std::string &path) const
    {
        CFTypeRef value = at(path);
        return value && CFGetTypeID(value) == CFDictionaryGetTypeID() ? SortedKeys((CFDictionaryRef) value)
                                                                      : std::vector<std::string>{"<not a dictionary>"};
    }
    std::vector<std::string> strings(const std::string &path) const
    {
        CFTypeRef value = at(path);
        return value && CFGetTypeID(value) == CFArrayGetTypeID() ? Texts((CFArrayRef) value)
                                                                 : std::vector<std::string>{"<not an array>"};
    }
    // The service ID a set's link for localID points to.
    std::string linkTarget(const std::string &setID, const std::string &localID) const
    {
        return text("/Sets/" + setID + "/Network/Service/" + localID + "/__LINK__");
    }

private:
    CFRef<CFDictionaryRef> root_;
};

// A temporary root holding a preferences file (a fixture of
// tests/MoreSCF/fixtures/core, or text) and, if given, a system version.
class Prefs {
public:
    explicit Prefs(const std::string &fixture, const char *systemVersion = nullptr)
    {
        std::string text = fixture.starts_with("<?xml") ? fixture : FixtureText("core/" + fixture);
        root_.write(kPrefsFile, text);
        if (systemVersion != nullptr) root_.write(layout::kSystemVersionFile, systemVersion);
        MoreSCForgetSystemVersion();
    }
    ~Prefs() { MoreSCForgetSystemVersion(); }

    const TempRoot &root() const { return root_; }
    std::string bytes() const { return root_.read(kPrefsFile); }
    Committed committed() const
    {
        return Committed(ParseDict(bytes()));
    }

private:
    TempRoot root_;
};

// Preferences whose top-level key parentKey holds one empty dictionary per
// given key, and nothing else.
inline std::string PlistWithChildren(const std::string &parentKey, const std::vector<std::string> &keys)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    text += "\t<key>" + parentKey + "</key>\n\t<dict>\n";
    for (const auto &key : keys) text += "\t\t<key>" + key + "</key>\n\t\t<dict/>\n";
    text += "\t</dict>\n</dict>\n</plist>\n";
    return text;
}

} // namespace netprefs::test::core

#endif
