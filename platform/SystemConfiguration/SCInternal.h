// Pieces shared by the configuration services' sources: the objects' type
// IDs, the root folder, files written atomically, file locks, property-list
// files and the dynamic store's file. Statuses and messages are in
// SCStatusInternal.h, the preferences' stored passwords in
// SCPasswordFileInternal.h. Not installed.
#ifndef NETPREFS_SCINTERNAL_H
#define NETPREFS_SCINTERNAL_H

#include "SCStatusInternal.h"
#include "SystemConfiguration.h"

#include <CoreFoundation/CFInternal.h>
#include <CoreFoundation/CFRefPrivate.h>
#include <Layout/LayoutPrivate.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace netprefs::sc {

// Create: the parts joined with "/": a path of the preferences or a key of the dynamic store.
inline CFStringRef createJoinedPath(std::initializer_list<CFStringRef> parts) {
    CFMutableStringRef path = CFStringCreateMutable(nullptr, 0);
    bool first = true;
    for (CFStringRef part : parts) {
        if (!first) CFStringAppend(path, CFSTR("/"));
        CFStringAppend(path, part);
        first = false;
    }
    return path;
}

// Type IDs of the configuration services' objects, clear of the value types'.
enum : CFTypeID {
    kTypeIDPreferences = 0x100,
    kTypeIDDynamicStore,
    kTypeIDNetworkConnection,
};

// ---- the root and files below it ----

using layout::currentRoot;
using layout::underRoot;
bool isDirectory(const std::string &path);
// The names in folder that matches takes, sorted; none when it cannot be read.
std::vector<std::string> namesInFolder(const std::string &folder, bool (*matches)(std::string_view name));
// What follows prefix on the first line of text that begins with it.
std::optional<std::string> lineValue(std::string_view text, std::string_view prefix);

// Makes the folder and any missing parents up to (not including) the root;
// false with errno set on failure.
bool makeFolders(const std::string &root, const std::string &folder);
// The status a failed file call's errno stands for.
int statusForErrno(int error);

// What a file is on disk: a change of contents shows as a change of one of
// these (commits replace the file by a new one with a later modification time).
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const FileIdentity &) const = default;
};
FileIdentity identityOfStat(const struct stat &info);
// The identity of the file at path now; {exists = false} when there is none.
// nullopt (errno set) when it cannot be looked at.
std::optional<FileIdentity> identityOfPath(const std::string &path);

// A file's bytes, followed by a NUL so that they can be parsed where they
// stand. The buffer is not cleared before the file is read into it: for a
// large file that pass would cost as much as the read.
class FileBytes {
public:
    FileBytes() = default;
    std::string_view view() const { return {data_.data(), size_}; }
    operator std::string_view() const { return view(); }
    size_t size() const { return size_; }
    // The bytes and their NUL, writable, for parsing in place.
    std::span<char> text() { return {data_.data(), size_}; }

private:
    friend std::optional<struct FileContents> readFile(const std::string &path);
    TextBuffer data_; // a large file's text in memory of its own, advised for huge pages
    size_t size_ = 0;
};

// The contents of a file read through an open descriptor, with its identity.
struct FileContents {
    FileIdentity identity;
    FileBytes bytes;
};
// nullopt with errno set on failure; identity.exists false for no file.
// Only a regular file is read: a folder fails with EISDIR and anything else
// (a FIFO, a socket, a device) with EINVAL, without waiting on it.
std::optional<FileContents> readFile(const std::string &path);

// Writes bytes to path atomically: a temporary file in the same folder
// (made mode 0600, given `mode` before any byte is written), fsync, rename over path, fsync of the folder. The new file's
// modification time is later than `replacing`'s, so its identity never equals
// one it had before. Returns the new identity, or nullopt with errno set (the
// old file untouched). Temporary files are named after the file, hidden, and
// end in ".tmp.XXXXXX".
std::optional<FileIdentity> writeFileAtomically(const std::string &path, std::string_view bytes,
                                                const FileIdentity &replacing, mode_t mode);
// Removes temporary files of path's that a writer killed in mid-write left
// behind; only for a caller holding the file's lock.
void removeLeftoverTemporaries(const std::string &path);

// An exclusive flock on a lock file, held while the object lives.
class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock &&other) noexcept;
    FileLock &operator=(FileLock &&other) noexcept;
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Takes the lock on lockPath (made, with its folders below root, when
    // missing). Without wait, a lock held elsewhere fails at once with
    // kSCStatusPrefsBusy; so does one held by another object of this process,
    // which waiting would never see released. Returns 0 or a status.
    int acquire(const std::string &root, const std::string &lockPath, bool wait);
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string path_;
};

// ---- daemons ----

// Runs argv (its first word the program) as a daemon's starter: standard
// streams on /dev/null, a session of its own, the signals it handles at their
// defaults whatever the caller set, environment as given (null: the
// caller's). Waits for the process started (a daemon detaches from it) and
// returns its exit status (128 + the signal that ended it); nullopt, errno
// set, when it cannot be run.
std::optional<int> runDetachedToItsEnd(std::vector<std::string> argv, char *const *environment = nullptr);

// ---- values ----

// Create: an empty dictionary of values.
inline CFRef<CFDictionaryRef> makeEmptyDictionary() {
    return CFRef<CFDictionaryRef>(
        CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}
// Create: a string of UTF-8 text (null when not valid UTF-8).
inline CFRef<CFStringRef> makeString(std::string_view text) { return CFRef<CFStringRef>(createStringFromUTF8(text)); }

// Create: the property list an XML text holds; null on malformed text. The
// text is parsed where it stands and consumed.
CFRef<CFPropertyListRef> parsePropertyList(FileBytes &&bytes);
// Create: the dictionary a file's text holds (parsed where it stands and
// consumed); null and the failure when it holds none: kSCStatusFailed and
// "PATH line L, column C: what" for text that is not a property list,
// "PATH: ..." for one that is not a dictionary. identity is the file's as
// read: the place is found in a second read of the same file, only on failure.
CFRef<CFDictionaryRef> parseDictionaryFile(const std::string &path, const FileIdentity &identity, FileBytes &&bytes,
                                           Failure &failure);
// The failure of a file call on path that left errno set: the status errno
// stands for and "PATH: what: reason".
Failure failureOfFileCall(const std::string &path, std::string_view what);
// Create: the XML text of a property list; null when it is not one.
CFRef<CFDataRef> xmlOfPropertyList(CFPropertyListRef plist);
// The bytes of data, lent.
std::string_view bytesOf(CFDataRef data);

// ---- dynamic store file ----

// Runs edit on a mutable copy of the dynamic store's contents under its lock
// and saves the copy when edit returns 0 and says it changed something.
// Returns 0 or a status (edit's own when it fails).
using DynamicStoreEdit = std::function<int(CFMutableDictionaryRef contents, bool &changed)>;
int editDynamicStore(const std::string &root, const DynamicStoreEdit &edit);

// ---- set and service IDs ----

// (isStoreKeyName, beside isPathComponent: a service's passwords filed
// under an ID of the store's form would be lost.)
// Whether value is a string that may be a set or service ID: one path
// component, not of the store's form.
bool isIDString(CFTypeRef value);
// Where tree holds a set or service ID of the store's form
// ("NetworkServices/ID", "Sets/ID" or "Sets/SET/Network/Service/ID"), or
// nullopt when it holds none.
std::optional<std::string> storeKeyNameAmongIDs(CFDictionaryRef tree);

// The value a path of a preferences tree leads to, links followed; null when
// there is none.
using PreferencesLookup = std::function<CFTypeRef(CFStringRef path)>;
// The lookup of tree's paths (tree must outlive it).
PreferencesLookup lookupIn(CFDictionaryRef tree);
// Publishes the current set of tree, a saved preferences tree without its
// secrets, into the dynamic store's Setup: domain, looking its paths up with
// valueAt; Setup: keys that no longer hold are removed. Returns 0 or a status.
int publishSetup(const std::string &root, CFDictionaryRef tree, const PreferencesLookup &valueAt);

// Whether name is an interface name by the kernel's rule (1 to 15 bytes, not
// "." or "..", no "/", ":", space or control character), holding nothing an
// engine's configuration would read as a pattern, list or quote. Defined with
// the location model, which refuses a device that is none.
bool isInterfaceName(std::string_view name);

// The root of a dynamic store reference; null (status recorded) when it is none.
const std::string *rootOfStore(SCDynamicStoreRef store, const char *function);

} // namespace netprefs::sc

#endif
