// Shared pieces of the recipe tests: their fixture preferences and the
// dynamic store file under the temporary root.
#ifndef NETPREFS_TESTS_MORESCF_HELPERS_FIXTURE_H
#define NETPREFS_TESTS_MORESCF_HELPERS_FIXTURE_H

#include "core_prefs.h"

#include <MoreSCF/MoreSCFHelpers.h>
#include <MoreSCF/MoreSCFPortScanner.h>

#include <cstdlib>
#include <filesystem>

namespace netprefs::test::helpers {

using namespace netprefs::test::core;

inline constexpr std::string_view kDynamicStoreFile = layout::kDynamicStoreFile;

// The text of the fixture tests/MoreSCF/fixtures/helpers/NAME.
inline std::string HelpersFixture(const std::string &name) { return FixtureText("helpers/" + name); }

inline std::filesystem::path UnderRoot(std::string_view relative)
{
    return std::filesystem::path(std::getenv(layout::kRootVariable)) / relative;
}

// Makes the device registry of the temporary root the one the fixture
// tests/MoreSCF/fixtures/helpers/NAME describes.
inline void InstallRegistry(const std::string &name)
{
    WriteFile(UnderRoot(layout::kRegistryFile), HelpersFixture(name));
}

// The dynamic store as its file holds it (an empty dictionary when there is none).
inline CFRef<CFDictionaryRef> DynamicStore()
{
    std::string text = ReadFile(UnderRoot(kDynamicStoreFile));
    if (text.empty()) return StrDict({});
    CFRef<CFDictionaryRef> store = ParseDict(text);
    EXPECT_TRUE(store) << "unreadable dynamic store";
    return store;
}

// The value under key in the dynamic store file, or null.
inline CFRef<CFTypeRef> DynamicStoreValue(const char *key)
{
    return CFRef<CFTypeRef>::retain(CFDictionaryGetValue(DynamicStore().get(), Str(key).get()));
}

inline void WriteDynamicStore(const std::string &dictBody)
{
    WriteFile(UnderRoot(kDynamicStoreFile),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + dictBody + "</dict></plist>\n");
}

} // namespace netprefs::test::helpers

#endif
