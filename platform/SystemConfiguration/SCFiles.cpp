// Files written atomically, file locks and property-list
// files for the configuration services.
#include "SCFilesPrivate.h"
#include "SCInternal.h"


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <tuple>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace netprefs::sc {

namespace {

// "/a/b" gives "/a" and "b", "/b" gives "/" and "b", and a bare "b" gives "." and "b", so the
// folder part can be opened in each case.
std::pair<std::string, std::string> splitFolderAndName(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// writeFileAtomically and removeLeftoverTemporaries both build names from this, so the cleanup
// finds just what the writer makes: ".name.tmp." and a suffix.
std::string temporaryPrefix(const std::string &name) { return "." + name + ".tmp."; }

// write may take fewer bytes than asked, so the rest is offered again until none is left. A signal
// before anything was written only repeats the call.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(size_t(written));
    }
    return true;
}

// A rename is durable only once the folder holding the name is synced. The errno of fsync is kept
// across close, which may overwrite it.
bool syncFolder(const std::string &folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = ::fsync(fd) == 0;
    int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

int64_t nowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Lock files this process holds, by process, device and inode: a second lock
// on one of them from this process would wait for itself. The process ID
// keeps a forked child from taking its parent's locks for its own.
using LockKey = std::tuple<pid_t, dev_t, ino_t>;
// Guards gHeldLocks. It is never held during flock, which may wait for long.
std::mutex gHeldLocksMutex;
std::set<LockKey> gHeldLocks;

// Built from the open descriptor and not the path, so two paths to the same lock file give the
// same key.
std::optional<LockKey> lockKey(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return LockKey{::getpid(), info.st_dev, info.st_ino};
}

} // namespace

bool isDirectory(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// folder must be root itself or a path below it; the prefix is not checked. With root "/r" and
// folder "/r/a/b", the steps made are "/r/a" and then "/r/a/b". A missing root is reported as
// ENOENT and not created.
bool makeFolders(const std::string &root, const std::string &folder) {
    if (!isDirectory(root)) {
        errno = ENOENT;
        return false;
    }
    if (folder.size() <= root.size()) return true;
    size_t position = root.size();
    while (position < folder.size()) {
        size_t next = folder.find('/', position + 1);
        if (next == std::string::npos) next = folder.size();
        std::string step = folder.substr(0, next);
        if (::mkdir(step.c_str(), 0755) == 0) {
            // every user reads the files below, whatever the umask
            ::chmod(step.c_str(), 0755);
        } else if (!(errno == EEXIST && isDirectory(step))) {
            // The name exists but is no folder, which ENOTDIR tells the caller better than EEXIST.
            if (errno == EEXIST) errno = ENOTDIR;
            return false;
        }
        position = next;
    }
    return true;
}

int statusForErrno(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return kSCStatusAccessError;
    case ENOENT:
        return kSCStatusNoConfigFile;
    default:
        return kSCStatusFailed;
    }
}

FileIdentity identityOfStat(const struct stat &info) {
    FileIdentity identity;
    identity.exists = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.modifiedNanoseconds = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return identity;
}

std::optional<FileIdentity> identityOfPath(const std::string &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return identityOfStat(info);
    // A missing file is an answer, not a failure: the default identity has exists false.
    if (errno == ENOENT) return FileIdentity{};
    return std::nullopt;
}

std::optional<FileContents> readFile(const std::string &path) {
    // the type is checked on what was opened, so no swap in between goes unseen
    struct stat info {};
    int fd = openRegularFile(path, info);
    if (fd < 0) {
        if (errno == ENOENT) return FileContents{};
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    FileContents contents;
    contents.identity = identityOfStat(info);
    // One byte of room past the size it has now, so reaching the end costs no regrowth.
    size_t capacity = size_t(info.st_size) + 1;
    TextBuffer buffer(capacity);
    size_t filled = 0;
    for (;;) {
        if (!buffer.data()) {
            errno = ENOMEM;
            return std::nullopt;
        }
        // Reached when the file grew after fstat or reports a size smaller than its contents. The
        // capacity doubles, and a failed allocation is caught by the null check at the top of the
        // loop.
        if (filled == capacity) {
            TextBuffer larger(2 * capacity);
            if (larger.data()) std::memcpy(larger.data(), buffer.data(), filled);
            buffer = std::move(larger);
            capacity *= 2;
            continue;
        }
        ssize_t got = ::read(fd, buffer.data() + filled, capacity - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        filled += size_t(got);
    }
    // The loop ends only when a read into free room returns 0, so filled is below capacity and the
    // NUL fits. A 100-byte file gets 101 bytes: the first read fills 100, the second finds the
    // end, and the NUL goes to index 100.
    buffer.data()[filled] = '\0';
    contents.bytes.data_ = std::move(buffer);
    contents.bytes.size_ = filled;
    return contents;
}

std::optional<FileIdentity> writeFileAtomically(const std::string &path, std::string_view bytes,
                                                const FileIdentity &replacing, mode_t mode) {
    auto [folder, name] = splitFolderAndName(path);
    // The temporary file shares the target's folder because rename cannot cross file systems.
    std::string temporary = layout::joinPath(folder, temporaryPrefix(name) + "XXXXXX");
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return std::nullopt;

    // Closes and removes the temporary file, keeping the errno of the call that failed, since
    // close and unlink may change it.
    auto abandon = [&]() -> std::optional<FileIdentity> {
        int error = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        errno = error;
        return std::nullopt;
    };

    // A strictly later modification time than the file replaced: together
    // with the inode this keeps every version's identity distinct, even when
    // the file system hands out the freed inode again.
    int64_t stamp = nowNanoseconds();
    // If the clock stands at 4 s and the old file is stamped 5 s, the stamp becomes 5 s and 1 ns.
    if (replacing.exists) stamp = std::max(stamp, replacing.modifiedNanoseconds + 1);
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(stamp / 1000000000);
    times[0].tv_nsec = times[1].tv_nsec = long(stamp % 1000000000);

    struct stat info {};
    // The order matters. The times are set after the bytes, because writing would move the
    // modification time again. fstat comes last, so the identity holds the time as the file system
    // stored it.
    if (::fchmod(fd, mode) != 0 || !writeAll(fd, bytes) || ::futimens(fd, times) != 0 || ::fsync(fd) != 0 ||
        ::fstat(fd, &info) != 0)
        return abandon();
    if (::close(fd) != 0) {
        // The descriptor is not to be closed twice, even after a failed close: its number may
        // already belong to another thread's file.
        fd = -1;
        return abandon();
    }
    fd = -1;
    if (::rename(temporary.c_str(), path.c_str()) != 0) return abandon();
    // The new file is in place; a folder that cannot be synced only weakens
    // durability, so it does not turn the write into a failure.
    syncFolder(folder);
    // The identity taken before the rename still holds, as renaming keeps the inode, size and
    // modification time.
    return identityOfStat(info);
}

std::vector<std::string> namesInFolder(const std::string &folder, bool (*matches)(std::string_view name)) {
    std::vector<std::string> names;
    DIR *directory = ::opendir(folder.c_str());
    if (!directory) return names;
    while (const dirent *entry = ::readdir(directory))
        if (matches(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(directory);
    // readdir gives names in no set order, so sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// With text "a=1\nb=2" and prefix "b=", the result is "2". A line that is just the prefix gives an
// empty string, which differs from nullopt for no such line.
std::optional<std::string> lineValue(std::string_view text, std::string_view prefix) {
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
        at = end + 1;
    }
    return std::nullopt;
}

void removeLeftoverTemporaries(const std::string &path) {
    auto [folder, name] = splitFolderAndName(path);
    const std::string prefix = temporaryPrefix(name);
    DIR *directory = ::opendir(folder.c_str());
    if (!directory) return;
    // Names are collected first and unlinked after the folder is closed, so the listing is not
    // changed while it is being read.
    std::vector<std::string> leftovers;
    while (const dirent *entry = ::readdir(directory)) {
        std::string_view entryName(entry->d_name);
        if (entryName.size() > prefix.size() && entryName.starts_with(prefix)) leftovers.emplace_back(entryName);
    }
    ::closedir(directory);
    for (const std::string &leftover : leftovers) ::unlink(layout::joinPath(folder, leftover).c_str());
}

// Taking the descriptor leaves other at -1, so its destructor does not release the lock that moved
// here.
FileLock::FileLock(FileLock &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileLock &FileLock::operator=(FileLock &&other) noexcept {
    if (this != &other) {
        // The lock this object already holds is given up before it takes over the other's.
        release();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

FileLock::~FileLock() { release(); }

int FileLock::acquire(const std::string &root, const std::string &lockPath, bool wait) {
    if (held()) return kSCStatusLocked;
    // errno must be read right after the failing call, before any cleanup can change it.
    if (!makeFolders(root, splitFolderAndName(lockPath).first)) return statusForErrno(errno);
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return statusForErrno(errno);
    auto key = lockKey(fd);
    if (!key) {
        ::close(fd);
        return kSCStatusFailed;
    }
    {
        std::lock_guard guard(gHeldLocksMutex);
        // The key is registered before flock, so a second object in this process is turned away
        // even while the first still waits. Closing this descriptor leaves the other's lock alone,
        // because flock belongs to the open file and not to the process.
        if (!gHeldLocks.insert(*key).second) {
            ::close(fd);
            return kSCStatusPrefsBusy;
        }
    }
    int locked;
    do locked = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // The status is worked out before close, which may change errno. The key is then taken out
        // again, or later attempts in this process would find the lock busy for good.
        int status = errno == EWOULDBLOCK ? int(kSCStatusPrefsBusy) : statusForErrno(errno);
        ::close(fd);
        std::lock_guard guard(gHeldLocksMutex);
        gHeldLocks.erase(*key);
        return status;
    }
    fd_ = fd;
    path_ = lockPath;
    return kSCStatusOK;
}

void FileLock::release() {
    if (fd_ < 0) return;
    // The key needs the open descriptor, so it is built before close. Calling release on an object
    // that holds nothing does nothing.
    auto key = lockKey(fd_);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
    path_.clear();
    if (key) {
        std::lock_guard guard(gHeldLocksMutex);
        gHeldLocks.erase(*key);
    }
}

CFRef<CFPropertyListRef> parsePropertyList(FileBytes &&bytes) {
    // The local takes over the buffer, which lasts for the parse and goes when this function
    // returns.
    FileBytes consumed = std::move(bytes);
    return CFRef<CFPropertyListRef>(createPropertyListFromXMLInPlace(consumed.text(), kCFPropertyListImmutable));
}

CFRef<CFDataRef> xmlOfPropertyList(CFPropertyListRef plist) {
    return CFRef<CFDataRef>(CFPropertyListCreateXMLData(nullptr, plist));
}

// The view points into data and is valid only while data lives and is not changed.
std::string_view bytesOf(CFDataRef data) {
    return {reinterpret_cast<const char *>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data))};
}

} // namespace netprefs::sc

extern "C" int _SCWriteFileAtomically(const char *path, const void *bytes, size_t length, mode_t mode) {
    const std::string_view text(static_cast<const char *>(bytes), length);
    // The empty identity means nothing is known of the file replaced, so the new one is stamped
    // with the current time, without being pushed past the old file's.
    return netprefs::sc::writeFileAtomically(path, text, netprefs::sc::FileIdentity{}, mode) ? 0 : errno;
}
