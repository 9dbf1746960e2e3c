// Bundles: localized strings of a bundle folder, the main bundle, and
// framework code loaded from the frameworks folder.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/CFRefPrivate.h>
#include <CoreServices/CoreServices.h>

#include "CFText.h"
#include "ScopedEnv.h"
#include "BuildFramework.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

using netprefs::CFRef;
using netprefs::test::ScopedEnv;
using netprefs::test::BuildFramework;
using netprefs::test::TempRoot;

namespace {

// The path goes over as bytes with a length, so it needs no terminating NUL. The last argument
// marks the URL as a folder whatever is on the disk, which lets the tests ask for a bundle of a
// missing path or a plain file.
CFRef<CFURLRef> FolderURL(const std::string &path) {
    return CFRef<CFURLRef>(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8 *>(path.data()), (CFIndex) path.size(), true));
}

std::string PathOf(CFURLRef url) {
    UInt8 buffer[4096];
    // Resolves the URL to an absolute path first. The text returned on failure cannot equal an
    // expected path, so the comparison in the calling test fails and shows it.
    if (!CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer)) return "(none)";
    return reinterpret_cast<const char *>(buffer);
}

CFRef<CFBundleRef> SampleBundle() {
    std::string folder = std::string(NETPREFS_FIXTURES) + "/bundle/Sample.bundle";
    // CFBundleCreate returns a reference the caller owns, and CFRef takes it over. Callers test
    // the result, since a wrong fixtures path would give null here.
    return CFRef<CFBundleRef>(CFBundleCreate(nullptr, FolderURL(folder).get()));
}

} // namespace

TEST(LocalizedString, FollowsTheLocaleThenEnglishThenBase) {
    // The rows fix the order of the search. For de_AT, "Hello" is found with the region as
    // "Servus", while "Goodbye" is missing there and comes from German. After the language come
    // English and then Base. When nothing is found, the result is the caller's value, or the key
    // if that value is null or empty.
    struct {
        const char *desc;
        const char *locale;
        const char *table; // null: the default table
        const char *key;
        const char *value;
        const char *expected;
    } cases[] = {
        {"the C locale reads English", "C", nullptr, "Hello", nullptr, "Hello"},
        {"a UTF-16 table", "de_DE.UTF-8", nullptr, "Hello", nullptr, "Hallo"},
        {"a region before its language", "de_AT.UTF-8@euro", nullptr, "Hello", nullptr, "Servus"},
        {"the language when the region lacks the key", "de_AT", nullptr, "Goodbye", nullptr, "Auf Wiedersehen"},
        {"English when the language lacks the key", "de_DE", nullptr, "Only in English", nullptr, "English only"},
        {"an XML property-list table", "fr_FR.UTF-8", nullptr, "Hello", nullptr, "Bonjour"},
        {"a language without a folder reads English", "ja_JP.UTF-8", nullptr, "Goodbye", nullptr, "Goodbye"},
        {"escapes", "en_US", nullptr, "Quote", nullptr, "She said \"hi\"\tthen\nleft \\ caf\xC3\xA9"},
        {"unquoted words", "en", nullptr, "BareKey", nullptr, "bare.value"},
        {"a key standing alone", "en", nullptr, "Self", nullptr, "Self"},
        {"a table found only in Base", "en", "Other", "Title", nullptr, "Base title"},
        {"a table outside any language folder", "en", "Plain", "Plain", nullptr, "unlocalized"},
        {"an untranslated key gives the value", "en", nullptr, "Missing", "fallback", "fallback"},
        {"an untranslated key without value gives the key", "en", nullptr, "Missing", nullptr, "Missing"},
        {"an empty value counts as none", "en", nullptr, "Missing", "", "Missing"},
        {"a table with a syntax error is not used", "en", "Broken", "Good", "fallback", "fallback"},
        {"a missing table", "en", "NoSuchTable", "Hello", nullptr, "Hello"},
    };
    CFRef<CFBundleRef> bundle = SampleBundle();
    ASSERT_TRUE(bundle);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        // LC_ALL outranks LC_MESSAGES and LANG, so whatever the machine has set for those does not
        // reach the lookup.
        ScopedEnv locale("LC_ALL", c.locale);
        CFRef<CFStringRef> table = Str(c.table);
        CFRef<CFStringRef> value = Str(c.value);
        CFRef<CFStringRef> found(
            CFBundleCopyLocalizedString(bundle.get(), Str(c.key).get(), value.get(), table.get()));
        EXPECT_EQ(Text(found.get()), c.expected);
    }
}

TEST(LocalizedString, TakesTheLocaleFromLangWhenNothingOverridesIt) {
    // LANG counts last among the three, so LC_ALL and LC_MESSAGES both have to be out of the way
    // before it can decide.
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    CFRef<CFBundleRef> bundle = SampleBundle();
    CFRef<CFStringRef> found(CFBundleCopyLocalizedString(bundle.get(), CFSTR("Hello"), nullptr, nullptr));
    EXPECT_EQ(Text(found.get()), "Hallo");
}

TEST(Bundle, OfAFolderNamesItsCodeAfterTheFolder) {
    CFRef<CFBundleRef> bundle = SampleBundle();
    ASSERT_TRUE(bundle);
    EXPECT_EQ(CFGetTypeID(bundle.get()), CFBundleGetTypeID());
    std::string folder = std::string(NETPREFS_FIXTURES) + "/bundle/Sample.bundle";
    // The name comes from the folder without its extension: Sample.bundle gives Sample. The URL is
    // given although no such file exists.
    CFRef<CFURLRef> executable(CFBundleCopyExecutableURL(bundle.get()));
    EXPECT_EQ(PathOf(executable.get()), folder + "/Sample");
    CFRef<CFURLRef> resources(CFBundleCopyResourcesDirectoryURL(bundle.get()));
    EXPECT_EQ(PathOf(resources.get()), folder + "/Resources");
    // No code in the folder: nothing to load.
    EXPECT_FALSE(CFBundleLoadExecutable(bundle.get()));
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle.get(), CFSTR("main")), nullptr);
}

TEST(Bundle, CannotBeMadeOfAMissingFolderOrAFile) {
    TempRoot root;
    // A plain file with the right extension must be refused just like a missing folder.
    root.write("file.bundle", "x");
    for (const char *name : {"missing.bundle", "file.bundle"}) {
        SCOPED_TRACE(name);
        CFRef<CFBundleRef> bundle(CFBundleCreate(nullptr, FolderURL((root / name).string()).get()));
        EXPECT_FALSE(bundle);
    }
}

TEST(MainBundle, IsTheRunningProgramsFolder) {
    // On Linux this link leads to the absolute path of the running program, whatever argv[0] or
    // the current folder says.
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    CFBundleRef main = CFBundleGetMainBundle();
    ASSERT_NE(main, nullptr);
    // The main bundle follows the Get rule: the caller does not own it, so it is not put into a
    // CFRef, and a second call must return the same object.
    EXPECT_EQ(CFBundleGetMainBundle(), main);
    CFRef<CFURLRef> folder(CFBundleCopyBundleURL(main));
    // The program lies in no bundle folder of its own, so the folder that holds it is the bundle.
    EXPECT_EQ(PathOf(folder.get()), std::filesystem::path(program).parent_path().string());
    CFRef<CFURLRef> executable(CFBundleCopyExecutableURL(main));
    EXPECT_EQ(PathOf(executable.get()), program);
}


TEST(FrameworkBundle, FromTheFrameworksFolderLoadsAndCallsItsCode) {
    TempRoot root;
    // The C text is compiled into a real library at run time, and without a compiler there is
    // nothing to load.
    if (!BuildFramework(root, "Adder", "int AdderSum(int a, int b) { return a + b; }\n")) {
        GTEST_SKIP() << "no C compiler to build a test framework";
    }
    FSRef frameworks;
    // This search must lead to the folder BuildFramework filled; otherwise Adder.framework is not
    // found and no bundle can be made below.
    ASSERT_EQ(FSFindFolder(kOnAppropriateDisk, kFrameworksFolderType, kDontCreateFolder, &frameworks), noErr);
    CFRef<CFURLRef> folderURL(CFURLCreateFromFSRef(nullptr, &frameworks));
    CFRef<CFURLRef> bundleURL(
        CFURLCreateCopyAppendingPathComponent(nullptr, folderURL.get(), CFSTR("Adder.framework"), false));
    CFRef<CFBundleRef> bundle(CFBundleCreate(nullptr, bundleURL.get()));
    ASSERT_TRUE(bundle);
    // Making the bundle only describes the folder; its code comes in with the explicit load.
    EXPECT_FALSE(CFBundleIsExecutableLoaded(bundle.get()));
    ASSERT_TRUE(CFBundleLoadExecutable(bundle.get()));
    EXPECT_TRUE(CFBundleIsExecutableLoaded(bundle.get()));

    // The cast has to match the signature in the C text above, as the compiler cannot check it.
    // The pointer is valid only while the code is loaded, so sum must not be called after the
    // unload below.
    auto sum = reinterpret_cast<int (*)(int, int)>(CFBundleGetFunctionPointerForName(bundle.get(), CFSTR("AdderSum")));
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum(40, 2), 42);
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle.get(), CFSTR("NoSuchFunction")), nullptr);

    CFBundleUnloadExecutable(bundle.get());
    EXPECT_FALSE(CFBundleIsExecutableLoaded(bundle.get()));
    // Asking for a function loads the code again.
    EXPECT_NE(CFBundleGetFunctionPointerForName(bundle.get(), CFSTR("AdderSum")), nullptr);
}
