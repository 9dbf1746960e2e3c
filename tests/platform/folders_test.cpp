// Folders by type and domain, and file references.
#include <CoreServices/CoreServices.h>
#include <CoreFoundation/CFRefPrivate.h>

#include "ScopedEnv.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using netprefs::CFRef;
using netprefs::test::ScopedEnv;
using netprefs::test::TempRoot;
namespace layout = netprefs::layout;

namespace {

// An FSRef filled with a pattern, to see that a failed call leaves it alone.
FSRef PatternRef() {
    FSRef ref;
    std::memset(&ref, 0x5A, sizeof ref);
    return ref;
}

bool IsPattern(const FSRef &ref) {
    FSRef pattern = PatternRef();
    return std::memcmp(&ref, &pattern, sizeof ref) == 0;
}

} // namespace

TEST(FindFolder, PlacesEachFolderOfTheTableBelowTheRootOrTheUsersConfiguration) {
    struct {
        const char *desc;
        FSVolumeRefNum domain;
        OSType type;
        const char *relative; // below the root, or below the configuration folder when inConfig
        bool inConfig;
    } cases[] = {
        {"local modem scripts", kLocalDomain, kModemScriptsFolderType, "etc/chatscripts", false},
        {"system modem scripts", kSystemDomain, kModemScriptsFolderType, "usr/share/netprefs/modem-scripts", false},
        {"modem scripts on the system disk", kOnSystemDisk, kModemScriptsFolderType, "usr/lib/netprefs/modem-scripts", false},
        {"modem scripts on the appropriate disk", kOnAppropriateDisk, kModemScriptsFolderType,
         "usr/lib/netprefs/modem-scripts", false},
        {"the user's modem scripts", kUserDomain, kModemScriptsFolderType, "netprefs/modem-scripts", true},
        {"frameworks on the appropriate disk", kOnAppropriateDisk, kFrameworksFolderType, "usr/lib/netprefs/Frameworks", false},
        {"frameworks on the system disk", kOnSystemDisk, kFrameworksFolderType, "usr/lib/netprefs/Frameworks", false},
        {"system frameworks", kSystemDomain, kFrameworksFolderType, "usr/lib/netprefs/Frameworks", false},
        {"local frameworks", kLocalDomain, kFrameworksFolderType, "usr/lib/netprefs/Frameworks", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        TempRoot config; // a second folder, for the user's configuration
        ScopedEnv rootSetting(layout::kRootVariable, root.path().c_str());
        ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
        std::filesystem::path expected = (c.inConfig ? config.path() : root.path()) / c.relative;

        FSRef missing = PatternRef();
        EXPECT_EQ(FSFindFolder(c.domain, c.type, kDontCreateFolder, &missing), fnfErr);
        EXPECT_TRUE(IsPattern(missing)) << "written on failure";

        FSRef created;
        ASSERT_EQ(FSFindFolder(c.domain, c.type, kCreateFolder, &created), noErr);
        EXPECT_EQ(std::string(created.path), expected.string());
        EXPECT_TRUE(std::filesystem::is_directory(expected));

        FSRef found;
        ASSERT_EQ(FSFindFolder(c.domain, c.type, kDontCreateFolder, &found), noErr);
        EXPECT_STREQ(found.path, created.path);
    }
}

TEST(FindFolder, PutsTheUsersFolderUnderHomeWithoutXdgConfigHome) {
    TempRoot root;
    TempRoot home;
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv homeVariable("HOME", home.path().c_str());
    FSRef ref;
    ASSERT_EQ(FSFindFolder(kUserDomain, kModemScriptsFolderType, kCreateFolder, &ref), noErr);
    EXPECT_EQ(std::string(ref.path), (home.path() / ".config/netprefs/modem-scripts").string());
}

TEST(FindFolder, RefusesDomainsAndTypesWithoutAFolder) {
    struct {
        const char *desc;
        FSVolumeRefNum domain;
        OSType type;
        OSErr status;
    } cases[] = {
        {"network modem scripts", kNetworkDomain, kModemScriptsFolderType, nsvErr},
        {"network frameworks", kNetworkDomain, kFrameworksFolderType, nsvErr},
        {"an unknown domain", -5, kFrameworksFolderType, nsvErr},
        {"an unknown folder type", kLocalDomain, 0x78787878, fnfErr},
        {"the user's frameworks", kUserDomain, kFrameworksFolderType, fnfErr},
    };
    TempRoot root;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        for (Boolean create : {Boolean(kDontCreateFolder), Boolean(kCreateFolder)}) {
            FSRef ref = PatternRef();
            EXPECT_EQ(FSFindFolder(c.domain, c.type, create, &ref), c.status);
            EXPECT_TRUE(IsPattern(ref)) << "written on failure";
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(root.path())) << "a refused call made a folder";
}

TEST(FindFolder, ReportsAFileInTheWayOfTheFolder) {
    TempRoot root;
    root.write("etc/chatscripts", "a file");
    for (Boolean create : {Boolean(kDontCreateFolder), Boolean(kCreateFolder)}) {
        FSRef ref;
        EXPECT_EQ(FSFindFolder(kLocalDomain, kModemScriptsFolderType, create, &ref), dirNFErr);
    }
}

TEST(FileReference, MakesDirectoryAndFileURLsOfItsPath) {
    TempRoot root;
    root.write("folder/file.txt", "x");
    struct {
        const char *desc;
        std::string path;
        bool isDirectory;
    } cases[] = {
        {"a folder", (root / "folder").string(), true},
        {"a file", (root / "folder/file.txt").string(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        FSRef ref;
        Boolean isDirectory = !c.isDirectory;
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(c.path.c_str()), &ref, &isDirectory), noErr);
        EXPECT_EQ(isDirectory != 0, c.isDirectory);
        UInt8 path[4096];
        ASSERT_EQ(FSRefMakePath(&ref, path, sizeof path), noErr);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(path)), c.path);
        EXPECT_EQ(FSRefMakePath(&ref, path, (UInt32) c.path.size()), bdNamErr) << "no room for the zero";

        CFRef<CFURLRef> url(CFURLCreateFromFSRef(nullptr, &ref));
        ASSERT_TRUE(url);
        EXPECT_EQ(CFURLHasDirectoryPath(url.get()) != 0, c.isDirectory);
        FSRef back = PatternRef();
        ASSERT_TRUE(CFURLGetFSRef(url.get(), &back));
        EXPECT_STREQ(back.path, ref.path);
    }
}

TEST(FileReference, CannotBeMadeForAMissingFile) {
    TempRoot root;
    std::string missing = (root / "missing").string();
    FSRef ref = PatternRef();
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(missing.c_str()), &ref, nullptr), fnfErr);
    EXPECT_TRUE(IsPattern(ref));
    CFRef<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8 *>(missing.data()), (CFIndex) missing.size(), false));
    EXPECT_FALSE(CFURLGetFSRef(url.get(), &ref));
}

namespace {

FSRef RefOf(const std::filesystem::path &path) {
    FSRef ref = PatternRef();
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr), noErr) << path;
    return ref;
}

std::u16string NameUnits(const HFSUniStr255 &name) {
    return std::u16string(reinterpret_cast<const char16_t *>(name.unicode), name.length);
}

} // namespace

TEST(CatalogIterator, HandsOutAFolderInBatchesAndMarksTheLast) {
    struct {
        const char *desc;
        int files;
        std::vector<UInt32> batches; // items per call; the last call says errFSNoMoreItems
    } cases[] = {
        {"an empty folder", 0, {0}},
        {"fewer than a batch", 3, {3}},
        {"exactly one batch", 50, {50}},
        {"exactly two batches", 100, {50, 50}},
        {"120 entries", 120, {50, 50, 20}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        for (int i = 0; i < c.files; i++) root.write("scripts/Modem " + std::to_string(1000 + i), "");
        std::filesystem::create_directories(root / "scripts");

        FSIterator iterator = nullptr;
        FSRef folder = RefOf(root / "scripts");
        ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &iterator), noErr);
        std::vector<FSRef> refs(50);
        std::vector<HFSUniStr255> names(50);
        std::vector<std::u16string> seen;
        for (size_t call = 0; call < c.batches.size(); call++) {
            UInt32 count = 999;
            OSErr err = FSGetCatalogInfoBulk(iterator, 50, &count, nullptr, kFSCatInfoNone, nullptr, refs.data(),
                                             nullptr, names.data());
            EXPECT_EQ(err, call + 1 == c.batches.size() ? OSErr(errFSNoMoreItems) : OSErr(noErr)) << "call " << call;
            ASSERT_EQ(count, c.batches[call]) << "call " << call;
            for (UInt32 i = 0; i < count; i++) {
                seen.push_back(NameUnits(names[i]));
                EXPECT_EQ(std::filesystem::path(refs[i].path).filename().u16string(), seen.back());
            }
        }
        UInt32 after = 999;
        EXPECT_EQ(FSGetCatalogInfoBulk(iterator, 50, &after, nullptr, kFSCatInfoNone, nullptr, refs.data(), nullptr,
                                       names.data()),
                  errFSNoMoreItems);
        EXPECT_EQ(after, 0u);
        EXPECT_EQ(FSCloseIterator(iterator), noErr);
        ASSERT_EQ(seen.size(), size_t(c.files));
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    }
}

// The same answers whether the entry is read on its own or comes from the
// listing of an iterator open on its folder.
TEST(CatalogInfo, TellsFoldersAndInvisibleEntriesAloneAndFromAnOpenListing) {
    for (bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "an iterator is open on the folder" : "no iterator is open");
        TempRoot root;
        root.write("scripts/Plain", "x");
        root.write("scripts/.dotted", "x");
        root.write("scripts/Listed", "x");
        root.write("scripts/.hidden", "Listed\n");
        root.write("scripts/Caf\xC3\xA9", "x");
        std::filesystem::create_directories(root / "scripts/Folder");
        std::filesystem::create_directory_symlink(root / "scripts/Folder", root / "scripts/Linked folder");
        FSIterator iterator = nullptr;
        FSRef folder = RefOf(root / "scripts");
        if (listed) {
            ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &iterator), noErr);
        }
        struct {
            const char *desc;
            const char *name;
            bool folder;
            bool invisible;
            std::u16string units;
        } cases[] = {
            {"a plain file", "Plain", false, false, u"Plain"},
            {"a file beginning with a dot", ".dotted", false, true, u".dotted"},
            {"a file listed in .hidden", "Listed", false, true, u"Listed"},
            {"a subfolder", "Folder", true, false, u"Folder"},
            {"a UTF-8 name", "Caf\xC3\xA9", false, false, u"Caf\u00E9"},
            {"a link to a folder", "Linked folder", true, false, u"Linked folder"},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.desc);
            FSRef ref = RefOf(root / "scripts" / c.name);
            FSCatalogInfo info;
            HFSUniStr255 name;
            FSRef parent;
            ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags | kFSCatInfoFinderInfo, &info, &name, nullptr, &parent),
                      noErr);
            EXPECT_EQ((info.nodeFlags & kFSNodeIsDirectoryMask) != 0, c.folder);
            FileInfo finder;
            std::memcpy(&finder, info.finderInfo, sizeof finder);
            EXPECT_EQ((finder.finderFlags & kIsInvisible) != 0, c.invisible);
            EXPECT_EQ(NameUnits(name), c.units);
            EXPECT_EQ(std::string(parent.path), (root / "scripts").string());
        }
        if (listed) {
            EXPECT_EQ(FSCloseIterator(iterator), noErr);
        }
    }
}

TEST(CatalogInfo, OfAnEntryThatIsGoneOrAFolderThatIsNotIsRefused) {
    TempRoot root;
    root.write("file", "x");
    FSRef file = RefOf(root / "file");
    FSIterator iterator = nullptr;
    EXPECT_EQ(FSOpenIterator(&file, kFSIterateFlat, &iterator), dirNFErr);
    EXPECT_EQ(iterator, nullptr);

    std::filesystem::remove(root / "file");
    FSCatalogInfo info;
    EXPECT_EQ(FSGetCatalogInfo(&file, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr), fnfErr);
    EXPECT_EQ(FSOpenIterator(&file, kFSIterateFlat, &iterator), fnfErr);
    EXPECT_EQ(iterator, nullptr);
}
