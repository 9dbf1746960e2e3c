// File URLs: paths in and out, components, and reading a file's bytes.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/CFRefPrivate.h>

#include <gtest/gtest.h>

#include "CFText.h"
#include "PlistText.h"
#include "TempRoot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

using netprefs::CFRef;

namespace {

// The holder is empty when the URL is refused, so callers can test the result as a condition.
CFRef<CFURLRef> fileURL(const std::string &path, bool isDirectory = false) {
    return CFRef<CFURLRef>(CFURLCreateWithFileSystemPath(nullptr, Str(path).get(), kCFURLPOSIXPathStyle, isDirectory));
}

// The path comes back as a reference the caller owns, so it is held here until its text has been
// copied out.
std::string pathOf(CFURLRef url) {
    CFRef<CFStringRef> path(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
    return Text(path.get());
}

std::string lastComponentOf(CFURLRef url) {
    CFRef<CFStringRef> last(CFURLCopyLastPathComponent(url));
    return Text(last.get());
}

TEST(FileURL, KeepsThePathAndGivesItsTextForm) {
    // A relative path is resolved against the working directory, so the expected values are built
    // from the same directory at run time.
    const std::string here = std::filesystem::current_path().string();
    // A trailing slash marks a folder even when the caller passes false, which is why
    // `isDirectory` and `expectedDirectory` differ in some rows. Repeated slashes shrink to one.
    // In the text form a blank becomes %20, '%' becomes %25 and ü becomes its two UTF-8 bytes
    // %C3%BC, while the separating slashes stay. The path form keeps the original characters.
    const struct {
        const char *desc;
        std::string path;
        bool isDirectory;
        std::string expectedPath, expectedText, expectedLast;
        bool expectedDirectory;
    } cases[] = {
        {"a plain path", "/etc/netprefs/preferences.plist", false, "/etc/netprefs/preferences.plist",
         "file:///etc/netprefs/preferences.plist", "preferences.plist", false},
        {"a folder", "/usr/lib", true, "/usr/lib", "file:///usr/lib/", "lib", true},
        {"a trailing slash", "/usr/lib/", false, "/usr/lib", "file:///usr/lib/", "lib", true},
        {"repeated slashes", "//usr///lib", false, "/usr/lib", "file:///usr/lib", "lib", false},
        {"characters to escape", "/tmp/a b%/\u00fc#?", false, "/tmp/a b%/\u00fc#?",
         "file:///tmp/a%20b%25/%C3%BC%23%3F", "\u00fc#?", false},
        {"the root", "/", false, "/", "file:///", "/", true},
        {"a relative path", "some/file", false, here + "/some/file", "file://" + here + "/some/file", "file", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFRef<CFURLRef> url = fileURL(c.path, c.isDirectory);
        ASSERT_TRUE(url);
        EXPECT_EQ(CFGetTypeID(url.get()), CFURLGetTypeID());
        EXPECT_EQ(pathOf(url.get()), c.expectedPath);
        EXPECT_EQ(Text(CFURLGetString(url.get())), c.expectedText);
        EXPECT_EQ(lastComponentOf(url.get()), c.expectedLast);
        // The comparison with 0 turns the Boolean into a bool of the same type as the expected
        // value.
        EXPECT_EQ(CFURLHasDirectoryPath(url.get()) != 0, c.expectedDirectory);
    }
}

// Both refusals show as null: an empty path names nothing, and only POSIX paths are taken.
TEST(FileURL, RefusesEmptyPathsAndForeignPathStyles) {
    EXPECT_FALSE(fileURL(""));
    CFRef<CFURLRef> hfs(CFURLCreateWithFileSystemPath(nullptr, CFSTR("Disk:Folder"), kCFURLHFSPathStyle, false));
    EXPECT_FALSE(hfs);
}

TEST(FileURL, AppendsAndDeletesComponents) {
    CFRef<CFURLRef> lib = fileURL("/usr/lib", true);
    // The `true` marks the new component as a folder. This URL is later compared with a parent
    // reached from below, so the mark has to be right.
    CFRef<CFURLRef> frameworks(CFURLCreateCopyAppendingPathComponent(nullptr, lib.get(), CFSTR("Frameworks"), true));
    CFRef<CFURLRef> framework(
        CFURLCreateCopyAppendingPathComponent(nullptr, frameworks.get(), CFSTR("Ppp.framework"), false));
    ASSERT_TRUE(framework);
    EXPECT_EQ(pathOf(framework.get()), "/usr/lib/Frameworks/Ppp.framework");
    EXPECT_FALSE(CFURLHasDirectoryPath(framework.get()));
    EXPECT_TRUE(CFURLHasDirectoryPath(frameworks.get()));

    CFRef<CFURLRef> parent(CFURLCreateCopyDeletingLastPathComponent(nullptr, framework.get()));
    // Equality covers the folder mark too: deleting the last component must leave a folder, ending
    // in a slash, to match the URL built downwards.
    EXPECT_TRUE(CFEqual(parent.get(), frameworks.get())) << Text(CFURLGetString(parent.get()));
    EXPECT_EQ(CFHash(parent.get()), CFHash(frameworks.get()));

    // The root has no component to delete and stays "/". Appending to it must not double the
    // slash.
    CFRef<CFURLRef> root = fileURL("/");
    CFRef<CFURLRef> aboveRoot(CFURLCreateCopyDeletingLastPathComponent(nullptr, root.get()));
    EXPECT_EQ(pathOf(aboveRoot.get()), "/");
    CFRef<CFURLRef> underRoot(CFURLCreateCopyAppendingPathComponent(nullptr, root.get(), CFSTR("etc"), true));
    EXPECT_EQ(Text(CFURLGetString(underRoot.get())), "file:///etc/");
}

TEST(FileURL, GivesTheFileSystemRepresentationOnlyWhenItFits) {
    const std::string path = "/var/run/ppp-1.pid";
    CFRef<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8 *>(path.data()), static_cast<CFIndex>(path.size()), false));
    ASSERT_TRUE(url);
    UInt8 buffer[64];
    // The path has 18 bytes and its NUL makes 19. A size of 19 succeeds and the 18 tried below
    // fails instead of cutting the path short.
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(url.get(), true, buffer, static_cast<CFIndex>(path.size() + 1)));
    EXPECT_EQ(reinterpret_cast<const char *>(buffer), path);
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url.get(), true, buffer, static_cast<CFIndex>(path.size())));
}

struct ReadResult {
    bool ok;
    SInt32 errorCode;
    CFRef<CFDataRef> data;
};

// Presets the outputs to recognizable values before the call, so the tests can tell "written" from
// "left alone".
ReadResult readResource(CFURLRef url) {
    CFDataRef data = nullptr;
    int marker = 0;
    const auto sentinel = reinterpret_cast<CFDictionaryRef>(&marker); // never dereferenced
    CFDictionaryRef properties = sentinel;
    // Success must store 0, so 99 cannot pass for it if the code is never written.
    SInt32 errorCode = 99;
    ReadResult result;
    result.ok = CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, &properties, nullptr, &errorCode);
    result.errorCode = errorCode;
    // Takes over the reference the call created; on failure this is still the null set above.
    result.data.reset(data);
    // Success clears the properties and failure leaves the caller's pointer as it was. These are
    // EXPECT checks because ASSERT returns without a value and cannot be used in a function that
    // returns one.
    if (result.ok) EXPECT_EQ(properties, nullptr);
    else EXPECT_EQ(properties, sentinel) << "properties written on failure";
    return result;
}

TEST(FileURL, ReadsAWholeFile) {
    netprefs::test::TempRoot root;
    // 100004 bytes in all. The NUL near the end shows that the length comes from the file and not
    // from a C string, and the explicit 4 keeps that NUL in the text.
    std::string contents(100000, 'x');
    contents.append("\0end", 4);
    root.write("big.plist", contents);
    root.write("empty", "");
    const struct {
        const char *name;
        std::string expected;
    } cases[] = {{"big.plist", contents}, {"empty", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult result = readResource(fileURL((root / c.name).string()).get());
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.errorCode, 0);
        // An empty file must still give a data object, with length 0. Null would mean failure.
        ASSERT_TRUE(result.data);
        EXPECT_EQ(netprefs::test::BytesOf(result.data.get()), c.expected);
    }
}

TEST(FileURL, ReportsWhyAResourceCannotBeRead) {
    netprefs::test::TempRoot root;
    root.write("folder/file", "x");
    root.write("locked", "x");
    chmod((root / "locked").c_str(), 0);
    // With user id 0 the mode bits do not stop a read, so the permission row could not fail as
    // expected.
    const bool superUser = geteuid() == 0; // reads whatever the mode says
    // A path that goes through a regular file counts as not found, just like a missing folder. A
    // folder exists but has no bytes to read, so it gets the general error.
    const struct {
        const char *desc;
        std::string path;
        SInt32 expectedCode;
    } cases[] = {
        {"a missing file", (root / "missing").string(), kCFURLResourceNotFoundError},
        {"a file below a missing folder", (root / "none/file").string(), kCFURLResourceNotFoundError},
        {"a file below a file", (root / "folder/file/x").string(), kCFURLResourceNotFoundError},
        {"a folder", (root / "folder").string(), kCFURLUnknownError},
        {"a file without read permission", (root / "locked").string(), kCFURLResourceAccessViolationError},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        // Skips that one row for the superuser; the others still run.
        if (superUser && c.expectedCode == kCFURLResourceAccessViolationError) continue;
        ReadResult result = readResource(fileURL(c.path).get());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.errorCode, c.expectedCode);
        EXPECT_FALSE(result.data) << "data written on failure";
    }
}

} // namespace
