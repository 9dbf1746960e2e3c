// Folders by type and domain, file references and their URLs.
#include "Files.h"
#include "FilesPrivate.h"

#include <CoreFoundation/CFInternal.h>
#include <CoreFoundation/CFRefPrivate.h>
#include <Layout/LayoutPrivate.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Finds or creates folders by type and domain, converts between paths, references and URLs, and
// lists folders with details of their entries. A reference is simply a path in a fixed buffer, so
// it follows the name and not the file. Opening an iterator reads and sorts the whole folder once
// and registers the listing in gOpenIterators. Until it is closed, FSGetCatalogInfoBulk walks that
// listing, and FSGetCatalogInfo looks there first, which saves a stat when the kind is known and
// only listed facts are wanted. Closing unregisters the iterator and then deletes it, so it must
// not be used afterwards.
static_assert(sizeof(FSRef::path) >= PATH_MAX, "an FSRef holds any path");

namespace {

namespace fs = std::filesystem;

// Where a folder lives: below the root, or below the user's configuration folder.
enum class Base {
    kRoot,
    kUserConfig
};

struct FolderLocation {
    OSType folderType;
    FSVolumeRefNum domain;
    Base base;
    std::string_view relative;
};

namespace layout = netprefs::layout;

// Each pair of type and domain stands here once; FSFindFolder takes the last match, so a second
// row for a pair would replace the first. There is no frameworks row for kUserDomain, so that
// request ends in fnfErr.
constexpr FolderLocation kFolderLocations[] = {
    {kModemScriptsFolderType, kUserDomain, Base::kUserConfig, layout::kUserModemScriptsFolder},
    {kModemScriptsFolderType, kLocalDomain, Base::kRoot, layout::kLocalModemScriptsFolder},
    {kModemScriptsFolderType, kSystemDomain, Base::kRoot, layout::kSystemModemScriptsFolder},
    {kModemScriptsFolderType, kOnSystemDisk, Base::kRoot, layout::kSystemDiskModemScriptsFolder},
    {kModemScriptsFolderType, kOnAppropriateDisk, Base::kRoot, layout::kSystemDiskModemScriptsFolder},
    {kFrameworksFolderType, kLocalDomain, Base::kRoot, layout::kFrameworksFolder},
    {kFrameworksFolderType, kSystemDomain, Base::kRoot, layout::kFrameworksFolder},
    {kFrameworksFolderType, kOnSystemDisk, Base::kRoot, layout::kFrameworksFolder},
    {kFrameworksFolderType, kOnAppropriateDisk, Base::kRoot, layout::kFrameworksFolder},
};

bool IsKnownLocalDomain(FSVolumeRefNum domain) {
    switch (domain) {
    case kOnSystemDisk:
    case kOnAppropriateDisk:
    case kSystemDomain:
    case kLocalDomain:
    case kUserDomain:
        return true;
    default:
        return false;
    }
}

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config, with the
// password database standing in for a missing HOME.
std::optional<std::string> UserConfigFolder() {
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg);
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config";
    struct passwd entry {};
    struct passwd *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::string(found->pw_dir) + "/.config";
    }
    return std::nullopt;
}

OSErr StatusOfErrno(int error) {
    switch (error) {
    case ENOENT: return fnfErr;
    case ENOTDIR: return dirNFErr;
    case EACCES:
    case EPERM: return permErr;
    case EROFS: return wPrErr;
    case ENOSPC:
    case EDQUOT: return dskFulErr;
    case ENAMETOOLONG: return bdNamErr;
    default: return ioErr;
    }
}

// Writes the path into the reference; false when it does not fit.
bool FillRef(const std::string &path, FSRef *ref) {
    if (path.empty() || path.size() >= sizeof ref->path) return false;
    std::memcpy(ref->path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

extern "C" OSErr FSFindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder, FSRef *foundRef) {
    if (foundRef == nullptr) return paramErr;
    if (!IsKnownLocalDomain(vRefNum)) return nsvErr;

    const FolderLocation *location = nullptr;
    for (const FolderLocation &candidate : kFolderLocations) {
        if (candidate.folderType == folderType && candidate.domain == vRefNum) location = &candidate;
    }
    if (location == nullptr) return fnfErr;

    std::string base;
    if (location->base == Base::kRoot) {
        base = layout::currentRoot();
    } else {
        std::optional<std::string> config = UserConfigFolder();
        if (!config) return fnfErr;
        base = *config;
    }
    fs::path folder = fs::path(base) / location->relative;
    std::string path = folder.lexically_normal().string();

    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) return StatusOfErrno(errno);
        if (!createFolder) return fnfErr;
        std::error_code error;
        fs::create_directories(path, error);
        if (error) return StatusOfErrno(error.value());
        if (::stat(path.c_str(), &info) != 0) return StatusOfErrno(errno);
    }
    if (!S_ISDIR(info.st_mode)) return dirNFErr;

    FSRef result;
    if (!FillRef(path, &result)) return bdNamErr;
    *foundRef = result;
    return noErr;
}

std::vector<FSRef> netprefs::modemScriptFolders() {
    constexpr FSVolumeRefNum kDomains[] = {kUserDomain, kNetworkDomain, kLocalDomain, kSystemDomain};
    std::vector<FSRef> folders;
    for (FSVolumeRefNum domain : kDomains) {
        FSRef folder;
        if (FSFindFolder(domain, kModemScriptsFolderType, kDontCreateFolder, &folder) == noErr) folders.push_back(folder);
    }
    FSRef folder;
    if (folders.empty() && FSFindFolder(kOnSystemDisk, kModemScriptsFolderType, kDontCreateFolder, &folder) == noErr)
        folders.push_back(folder);
    return folders;
}

extern "C" OSStatus FSPathMakeRef(const UInt8 *path, FSRef *ref, Boolean *isDirectory) {
    if (path == nullptr || ref == nullptr || path[0] == '\0') return paramErr;
    std::error_code error;
    fs::path absolute = fs::absolute(reinterpret_cast<const char *>(path), error);
    if (error) return StatusOfErrno(error.value());
    std::string normal = absolute.lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();

    struct stat info {};
    if (::stat(normal.c_str(), &info) != 0) return StatusOfErrno(errno);
    FSRef result;
    if (!FillRef(normal, &result)) return bdNamErr;
    *ref = result;
    if (isDirectory != nullptr) *isDirectory = S_ISDIR(info.st_mode);
    return noErr;
}

extern "C" OSStatus FSRefMakePath(const FSRef *ref, UInt8 *path, UInt32 maxPathSize) {
    if (ref == nullptr || path == nullptr) return paramErr;
    size_t length = strnlen(ref->path, sizeof ref->path);
    if (length == 0 || length == sizeof ref->path) return paramErr;
    if (length + 1 > maxPathSize) return bdNamErr;
    std::memcpy(path, ref->path, length + 1);
    return noErr;
}

extern "C" CFURLRef CFURLCreateFromFSRef(CFAllocatorRef allocator, const FSRef *fsRef) {
    if (fsRef == nullptr) return nullptr;
    size_t length = strnlen(fsRef->path, sizeof fsRef->path);
    if (length == 0 || length == sizeof fsRef->path) return nullptr;
    struct stat info {};
    bool isDirectory = ::stat(fsRef->path, &info) == 0 && S_ISDIR(info.st_mode);
    return CFURLCreateFromFileSystemRepresentation(allocator, reinterpret_cast<const UInt8 *>(fsRef->path),
                                                   (CFIndex) length, isDirectory);
}

extern "C" Boolean CFURLGetFSRef(CFURLRef url, FSRef *fsRef) {
    if (url == nullptr || fsRef == nullptr) return false;
    UInt8 path[PATH_MAX];
    if (!CFURLGetFileSystemRepresentation(url, true, path, sizeof path)) return false;
    return FSPathMakeRef(path, fsRef, nullptr) == noErr;
}

// ---- the catalog ----

// An entry as the folder's listing gave it: the kind (a dirent d_type) and
// inode come with the name, so that most entries need no stat.
struct CatalogEntry {
    std::string name;
    unsigned char kind;
    ino_t inode;
};

struct OpaqueFSIterator {
    std::string folder;
    std::vector<CatalogEntry> entries; // sorted by name
    std::set<std::string> hidden;      // the folder's ".hidden" names
    size_t next = 0;
};

namespace {

std::string ParentOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The names a folder's ".hidden" file lists, one a line.
std::set<std::string> HiddenNames(const std::string &folder) {
    std::set<std::string> names;
    std::istringstream in(netprefs::readRegularFile(layout::joinPath(folder, ".hidden")).value_or(""));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names.insert(line);
    }
    return names;
}

// A file name as UTF-16: UTF-8 when it is valid, else each byte as Latin-1.
void FillName(const std::string &name, HFSUniStr255 *out) {
    if (name.size() <= 255 && std::all_of(name.begin(), name.end(), [](char c) { return (unsigned char) c < 0x80; })) {
        std::copy(name.begin(), name.end(), out->unicode);
        out->length = (UInt16) name.size();
        return;
    }
    const UInt8 *bytes = reinterpret_cast<const UInt8 *>(name.data());
    netprefs::CFRef<CFStringRef> text(
        CFStringCreateWithBytes(nullptr, bytes, (CFIndex) name.size(), kCFStringEncodingUTF8, false));
    if (!text) text.reset(CFStringCreateWithBytes(nullptr, bytes, (CFIndex) name.size(), kCFStringEncodingISOLatin1, false));
    CFIndex length = text ? std::min<CFIndex>(CFStringGetLength(text.get()), 255) : 0;
    if (length > 0) CFStringGetCharacters(text.get(), CFRangeMake(0, length), out->unicode);
    out->length = (UInt16) length;
}

UInt32 CountEntries(const std::string &folder) {
    UInt32 count = 0;
    if (DIR *dir = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) count++;
        }
        closedir(dir);
    }
    return count;
}

// The catalog information of the entry at path; hidden lists the names of
// its folder's ".hidden" file.
OSErr CatalogInfoOf(const std::string &path, FSCatalogInfoBitmap whichInfo, const std::set<std::string> &hidden,
                    FSCatalogInfo *info) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 && ::lstat(path.c_str(), &status) != 0) return StatusOfErrno(errno);
    FSCatalogInfo result{};
    bool isDirectory = S_ISDIR(status.st_mode);
    if (whichInfo & kFSCatInfoNodeFlags) result.nodeFlags = isDirectory ? kFSNodeIsDirectoryMask : 0;
    if (whichInfo & kFSCatInfoNodeID) result.nodeID = (UInt32) status.st_ino;
    if (whichInfo & kFSCatInfoFinderInfo) {
        std::string name = NameOf(path);
        FileInfo finder{};
        if (name.starts_with('.') || hidden.count(name) != 0) finder.finderFlags = kIsInvisible;
        std::memcpy(result.finderInfo, &finder, sizeof finder);
    }
    if ((whichInfo & kFSCatInfoDataSizes) && !isDirectory) {
        result.dataLogicalSize = (UInt64) status.st_size;
        result.dataPhysicalSize = (UInt64) status.st_blocks * 512;
    }
    if ((whichInfo & kFSCatInfoValence) && isDirectory) result.valence = CountEntries(path);
    *info = result;
    return noErr;
}

// The catalog information of an entry of a listing, from the listing alone
// when it tells the kind and nothing else is asked for; else from a stat.
OSErr CatalogInfoOfEntry(const std::string &folder, const CatalogEntry &entry, FSCatalogInfoBitmap whichInfo,
                         const std::set<std::string> &hidden, FSCatalogInfo *info) {
    constexpr FSCatalogInfoBitmap kFromListing = kFSCatInfoNodeFlags | kFSCatInfoNodeID | kFSCatInfoFinderInfo;
    bool kindKnown = entry.kind == DT_REG || entry.kind == DT_DIR;
    if (!kindKnown || (whichInfo & ~kFromListing) != 0) return CatalogInfoOf(layout::joinPath(folder, entry.name), whichInfo, hidden, info);
    FSCatalogInfo result{};
    if (whichInfo & kFSCatInfoNodeFlags) result.nodeFlags = entry.kind == DT_DIR ? kFSNodeIsDirectoryMask : 0;
    if (whichInfo & kFSCatInfoNodeID) result.nodeID = (UInt32) entry.inode;
    if (whichInfo & kFSCatInfoFinderInfo) {
        FileInfo finder{};
        if (entry.name.starts_with('.') || hidden.count(entry.name) != 0) finder.finderFlags = kIsInvisible;
        std::memcpy(result.finderInfo, &finder, sizeof finder);
    }
    *info = result;
    return noErr;
}

// The open iterators, so that the catalog information of an entry they
// listed is answered from their listing.
std::mutex gOpenIteratorsLock;
// Borrowed pointers, guarded by gOpenIteratorsLock. An iterator has to be taken out before it is
// deleted, or a later lookup would read freed memory.
std::vector<const OpaqueFSIterator *> gOpenIterators;

// Calls answer(iterator, entry) for the listing of an open iterator that
// holds the entry at path; false when none does.
template <typename Answer>
bool WithListedEntry(const std::string &path, Answer answer) {
    std::string folder = ParentOf(path);
    std::string name = NameOf(path);
    std::lock_guard<std::mutex> hold(gOpenIteratorsLock);
    for (const OpaqueFSIterator *iterator : gOpenIterators) {
        if (iterator->folder != folder) continue;
        auto found = std::lower_bound(iterator->entries.begin(), iterator->entries.end(), name,
                                      [](const CatalogEntry &entry, const std::string &key) { return entry.name < key; });
        if (found != iterator->entries.end() && found->name == name) {
            answer(*iterator, *found);
            return true;
        }
    }
    return false;
}

bool IsValidRef(const FSRef *ref) {
    if (ref == nullptr) return false;
    size_t length = strnlen(ref->path, sizeof ref->path);
    return length > 0 && length < sizeof ref->path && ref->path[0] == '/';
}

} // namespace

extern "C" OSErr FSGetCatalogInfo(const FSRef *ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo *catalogInfo,
                                  HFSUniStr255 *outName, FSSpec *fsSpec, FSRef *parentRef) {
    if (!IsValidRef(ref) || fsSpec != nullptr) return paramErr;
    std::string path = ref->path;
    FSCatalogInfo info{};
    OSErr err = noErr;
    bool listed = path != "/" && WithListedEntry(path, [&](const OpaqueFSIterator &iterator, const CatalogEntry &entry) {
                      err = CatalogInfoOfEntry(iterator.folder, entry, whichInfo, iterator.hidden, &info);
                  });
    if (!listed) {
        std::set<std::string> hidden;
        if (whichInfo & kFSCatInfoFinderInfo) hidden = HiddenNames(ParentOf(path));
        err = CatalogInfoOf(path, whichInfo, hidden, &info);
    }
    if (err != noErr) return err;
    FSRef parent;
    if (parentRef != nullptr && !FillRef(ParentOf(path), &parent)) return bdNamErr;

    if (catalogInfo != nullptr && whichInfo != kFSCatInfoNone) *catalogInfo = info;
    if (outName != nullptr) FillName(path == "/" ? "/" : NameOf(path), outName);
    if (parentRef != nullptr) *parentRef = parent;
    return noErr;
}

extern "C" OSErr FSOpenIterator(const FSRef *container, FSIteratorFlags iteratorFlags, FSIterator *iterator) {
    if (!IsValidRef(container) || iterator == nullptr || iteratorFlags != kFSIterateFlat) return paramErr;
    DIR *dir = opendir(container->path);
    if (dir == nullptr) return StatusOfErrno(errno);
    auto opened = std::make_unique<OpaqueFSIterator>();
    opened->folder = container->path;
    while (const dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            opened->entries.push_back({entry->d_name, entry->d_type, entry->d_ino});
        }
    }
    closedir(dir);
    std::sort(opened->entries.begin(), opened->entries.end(),
              [](const CatalogEntry &left, const CatalogEntry &right) { return left.name < right.name; });
    opened->hidden = HiddenNames(opened->folder);
    {
        std::lock_guard<std::mutex> hold(gOpenIteratorsLock);
        gOpenIterators.push_back(opened.get());
    }
    *iterator = opened.release();
    return noErr;
}

extern "C" OSErr FSCloseIterator(FSIterator iterator) {
    if (iterator == nullptr) return paramErr;
    {
        std::lock_guard<std::mutex> hold(gOpenIteratorsLock);
        std::erase(gOpenIterators, iterator);
    }
    delete iterator;
    return noErr;
}

extern "C" OSErr FSGetCatalogInfoBulk(FSIterator iterator, UInt32 maximumObjects, UInt32 *actualObjects,
                                      Boolean *containerChanged, FSCatalogInfoBitmap whichInfo,
                                      FSCatalogInfo *catalogInfos, FSRef *refs, FSSpec *specs, HFSUniStr255 *names) {
    if (iterator == nullptr || actualObjects == nullptr || specs != nullptr) return paramErr;
    bool wantsInfo = catalogInfos != nullptr && whichInfo != kFSCatInfoNone;

    UInt32 count = 0;
    while (count < maximumObjects && iterator->next < iterator->entries.size()) {
        const CatalogEntry &entry = iterator->entries[iterator->next++];
        FSCatalogInfo info{};
        // An entry removed since the folder was listed is passed over when
        // its information has to be read.
        if (wantsInfo && CatalogInfoOfEntry(iterator->folder, entry, whichInfo, iterator->hidden, &info) != noErr) continue;
        FSRef ref;
        if (refs != nullptr && !FillRef(layout::joinPath(iterator->folder, entry.name), &ref)) continue;
        if (wantsInfo) catalogInfos[count] = info;
        if (refs != nullptr) refs[count] = ref;
        if (names != nullptr) FillName(entry.name, &names[count]);
        count++;
    }
    *actualObjects = count;
    if (containerChanged != nullptr) *containerChanged = false;
    return iterator->next >= iterator->entries.size() ? OSErr(errFSNoMoreItems) : OSErr(noErr);
}
