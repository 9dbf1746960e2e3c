// File URLs: an absolute POSIX path and whether it names a folder; the text
// form is file:// with the path percent-encoded.
#include "CFURL.h"

#include "CFInternal.h"
#include "CFRefPrivate.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netprefs {
namespace {

struct URLObject final : Object {
    URLObject(std::string path, bool isDirectory)
        : Object(kTypeIDURL), path(std::move(path)), isDirectory(isDirectory || this->path == "/"),
          text(createStringFromUTF8(textForm())) {}

    // The cast checks nothing, so the other object must already be known to be a URL. The same
    // path as a folder and as a file makes two unequal URLs.
    bool equals(const Object &other) const override {
        const auto &url = static_cast<const URLObject &>(other);
        return path == url.path && isDirectory == url.isDirectory;
    }
    // Leaving out the folder flag is sound: equal URLs have equal paths and so equal hashes, and a
    // file and folder URL of one path merely collide.
    CFHashCode hash() const override { return CFHashCode(std::hash<std::string>{}(path)); }
    void appendDescription(std::string &out, int) const override { out += textForm(); }

    std::string textForm() const {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string out = "file://";
        // The byte must be unsigned: as a signed char, 0xC3 would be negative and c >> 4 would
        // index before the start of kHex.
        for (unsigned char c : path) {
            if (isURLPathCharacter(c)) {
                out += static_cast<char>(c);
            } else {
                out += '%';
                // The high four bits come first, then the low four: a space, 0x20, gives %20.
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
        if (isDirectory && path != "/") out += '/';
        return out;
    }

    static bool isURLPathCharacter(unsigned char c) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
        // strchr also finds the terminating NUL of its string, so a zero byte has to be ruled out
        // separately. '%', '?' and '#' are not in the set and get encoded.
        return std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr && c != '\0';
    }

    const std::string path; // absolute, no repeated or trailing '/' (except the root)
    const bool isDirectory;
    CFRef<CFStringRef> text; // lent by CFURLGetString; null when the path is not UTF-8
};

const URLObject *urlObject(CFURLRef url, const char *function) {
    return checkedCast<const URLObject>(url, kTypeIDURL, function);
}

CFURLRef toRef(URLObject *url) { return reinterpret_cast<CFURLRef>(static_cast<Object *>(url)); }

std::optional<std::string> currentFolder() {
    std::vector<char> buffer(256);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        // ERANGE alone means the buffer was too small, so it doubles from 256 to 512 and so on;
        // another error would recur forever.
        if (errno != ERANGE) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

// Makes a path absolute (from the current folder) and drops repeated and
// trailing slashes. Null for an empty path.
CFURLRef createURL(std::string_view path, bool isDirectory) {
    if (path.empty()) return nullptr;
    std::string full;
    if (path.front() != '/') {
        auto folder = currentFolder();
        if (!folder) return nullptr;
        full = std::move(*folder);
        full += '/';
    }
    full += path;
    std::string tidy;
    tidy.reserve(full.size());
    for (char c : full) {
        // Skips a slash that follows a slash, so "//a///b/" becomes "/a/b/". Components "." and
        // ".." are kept as they are.
        if (c == '/' && !tidy.empty() && tidy.back() == '/') continue;
        tidy += c;
    }
    // The size test keeps the root's only slash. A trailing slash overrides the caller's flag:
    // "/a/" is a folder even when isDirectory is false.
    if (tidy.size() > 1 && tidy.back() == '/') {
        tidy.pop_back();
        isDirectory = true;
    }
    return toRef(::new URLObject(std::move(tidy), isDirectory));
}

SInt32 errorCodeOf(int error) {
    switch (error) {
    case ENOENT:
    // ENOTDIR means that a component before the last is not a folder, so nothing can exist at the
    // path.
    case ENOTDIR: return kCFURLResourceNotFoundError;
    case EACCES:
    case EPERM: return kCFURLResourceAccessViolationError;
    default: return kCFURLUnknownError;
    }
}

// The whole file; files of /sys and /proc state no true size, so read to the end.
std::optional<std::vector<uint8_t>> readFile(const std::string &path, SInt32 &errorCode) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        errorCode = errorCodeOf(errno);
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        errorCode = errorCodeOf(errno);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode) && !S_ISCHR(status.st_mode) && !S_ISFIFO(status.st_mode)) {
        errorCode = kCFURLUnknownError; // a folder holds no data of its own
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    size_t used = 0;
    bytes.resize(status.st_size > 0 ? static_cast<size_t>(status.st_size) + 1 : 4096);
    for (;;) {
        if (used == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t count = read(fd, bytes.data() + used, bytes.size() - used);
        if (count < 0) {
            if (errno == EINTR) continue;
            errorCode = errorCodeOf(errno);
            return std::nullopt;
        }
        if (count == 0) break;
        used += static_cast<size_t>(count);
    }
    if (used > static_cast<size_t>(INT32_MAX)) {
        errorCode = kCFURLUnknownError; // beyond what a CFIndex can count
        return std::nullopt;
    }
    bytes.resize(used);
    return bytes;
}

} // namespace
} // namespace netprefs

using namespace netprefs;

extern "C" {

CFTypeID CFURLGetTypeID(void) { return kTypeIDURL; }

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle pathStyle,
                                       Boolean isDirectory) {
    stringObject(filePath, "CFURLCreateWithFileSystemPath");
    if (pathStyle != kCFURLPOSIXPathStyle) return nullptr;
    return createURL(utf8(filePath), isDirectory);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8 *buffer, CFIndex bufLen,
                                                 Boolean isDirectory) {
    if (!buffer || bufLen <= 0) return nullptr;
    std::string_view path(reinterpret_cast<const char *>(buffer), static_cast<size_t>(bufLen));
    // Cuts at the first NUL, so a buffer that counts its terminator works too; without one, find
    // gives npos and the whole view is kept.
    path = path.substr(0, path.find('\0'));
    return createURL(path, isDirectory);
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url, CFStringRef pathComponent,
                                               Boolean isDirectory) {
    const URLObject *base = urlObject(url, "CFURLCreateCopyAppendingPathComponent");
    const std::string component = utf8(pathComponent);
    if (component.empty()) return nullptr;
    // Joining to the root gives "//name", which createURL reduces to "/name".
    return createURL(base->path + "/" + component, isDirectory);
}

CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef, CFURLRef url) {
    const URLObject *object = urlObject(url, "CFURLCreateCopyDeletingLastPathComponent");
    // For "/a/b" the slash is at 2 and the parent is "/a"; for "/a" it is at 0, which would leave
    // an empty path, hence the root.
    const size_t slash = object->path.rfind('/');
    // the root has no parent: it stays the root
    return createURL(slash == 0 || slash == std::string::npos ? "/" : object->path.substr(0, slash), true);
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle) {
    const URLObject *object = urlObject(anURL, "CFURLCopyFileSystemPath");
    if (pathStyle != kCFURLPOSIXPathStyle) return nullptr;
    return createStringFromUTF8(object->path);
}

CFStringRef CFURLCopyLastPathComponent(CFURLRef url) {
    const URLObject *object = urlObject(url, "CFURLCopyLastPathComponent");
    if (object->path == "/") return createStringFromUTF8("/");
    return createStringFromUTF8(std::string_view(object->path).substr(object->path.rfind('/') + 1));
}

// The string belongs to the URL and must not be used after the URL is gone, unless the caller
// retains it.
CFStringRef CFURLGetString(CFURLRef anURL) { return urlObject(anURL, "CFURLGetString")->text.get(); }

Boolean CFURLHasDirectoryPath(CFURLRef anURL) { return urlObject(anURL, "CFURLHasDirectoryPath")->isDirectory; }

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8 *buffer, CFIndex maxBufLen) {
    const URLObject *object = urlObject(url, "CFURLGetFileSystemRepresentation");
    // The terminator needs a byte of its own: a path of 5 bytes needs a buffer of 6. On failure
    // the buffer is left untouched.
    if (!buffer || maxBufLen <= 0 || object->path.size() + 1 > static_cast<size_t>(maxBufLen)) return false;
    std::memcpy(buffer, object->path.c_str(), object->path.size() + 1);
    return true;
}

Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef, CFURLRef url, CFDataRef *resourceData,
                                                 CFDictionaryRef *properties, CFArrayRef,
                                                 SInt32 *errorCode) {
    const URLObject *object = urlObject(url, "CFURLCreateDataAndPropertiesFromResource");
    SInt32 code = 0;
    CFDataRef data = nullptr;
    if (resourceData) {
        auto bytes = readFile(object->path, code);
        if (bytes) data = createDataAdopting(std::move(*bytes), false);
        else if (code == 0) code = kCFURLUnknownError;
    } else if (struct stat status{}; stat(object->path.c_str(), &status) != 0) {
        code = errorCodeOf(errno);
    }
    if (errorCode) *errorCode = code;
    if (code != 0) return false;
    if (resourceData) *resourceData = data;
    if (properties) *properties = nullptr;
    return true;
}

} // extern "C"
