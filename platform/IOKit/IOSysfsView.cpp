// Sysfs's files under the root, read without opening any device.
#include "IONaturalOrderInternal.h"
#include "IOSysfsInternal.h"

#include <Layout/LayoutPrivate.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>

namespace netprefs::iokit {
namespace {

// Bounds the recursion between resolve() and resolveOne(): two links that name each other go one
// level deeper at each step until resolve() gives up at depth 41.
constexpr int kMaxLinkDepth = 40;

} // namespace

std::string_view leafOf(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "a/b" gives "a"; a single name and an empty path both give "", which is what keeps ".." in
// resolve() from climbing above the root.
std::string_view folderOf(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::optional<int32_t> parseNumber(std::optional<std::string> text, int base) {
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    if (base == 16 && digits.starts_with("0x")) digits.remove_prefix(2);
    int32_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // The whole text must be used up: "12 " and "9600n" stop early and are refused. No digits at
    // all, or a value beyond int32_t such as hexadecimal "ffffffff", sets error.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string SysfsView::full(std::string_view relative) const { return layout::underRoot(root_, relative); }

// Walks the path part by part, keeping in done the link-free path so far. If sys/class/tty/ttyS0
// links to ../../devices/x/ttyS0, the result is sys/devices/x/ttyS0.
std::optional<std::string> SysfsView::resolve(std::string_view relative, int depth) {
    if (depth > kMaxLinkDepth) return std::nullopt;
    std::string done;
    size_t position = 0;
    while (position <= relative.size()) {
        size_t slash = relative.find('/', position);
        if (slash == std::string_view::npos) slash = relative.size();
        std::string_view part = relative.substr(position, slash - position);
        position = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            done = std::string(folderOf(done));
            continue;
        }
        std::string candidate = layout::joinPath(done, part);
        auto cached = resolved_.find(candidate);
        // resolveOne() may call back into resolve() and add entries, so cached is taken anew from
        // emplace. Failures are kept too: a path found missing stays missing for this view.
        if (cached == resolved_.end()) cached = resolved_.emplace(candidate, resolveOne(candidate, done, depth)).first;
        if (!cached->second) return std::nullopt;
        done = *cached->second;
    }
    return done;
}

std::optional<std::string> SysfsView::read(std::string_view relative) const {
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer. O_NOFOLLOW concerns the
    // last name only; folders on the way may still be links.
    int fd = ::open(full(relative).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) { // a FIFO planted in a test root would never end
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    ssize_t got;
    // sysfs hands out a value in one read; a short read is the end
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, size_t(got));
        if (size_t(got) < sizeof buffer) break;
    }
    ::close(fd);
    // After the break or at the end of the file got is not negative; a failed read drops whatever
    // text came before it.
    if (got < 0) return std::nullopt;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

bool SysfsView::exists(std::string_view relative) const { return ::access(full(relative).c_str(), F_OK) == 0; }

// A folder that cannot be opened gives the same empty list as an empty one.
std::vector<std::string> SysfsView::list(std::string_view relative) const {
    std::vector<std::string> names;
    DIR *dir = ::opendir(full(relative).c_str());
    if (dir == nullptr) return names;
    while (dirent *item = ::readdir(dir)) {
        std::string_view name = item->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) { return naturalLess(a, b); });
    return names;
}

// The folder is already free of links, so only the last name needs a look. A plain file or folder
// is its own answer; a link's target goes back through resolve(), one level deeper.
std::optional<std::string> SysfsView::resolveOne(const std::string &candidate, const std::string &folder, int depth) {
    struct stat info {};
    const std::string path = full(candidate);
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    if (!S_ISLNK(info.st_mode)) return candidate;
    std::string target(size_t(PATH_MAX), '\0');
    ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    // readlink cuts a long target without an error and adds no terminator, so a completely filled
    // buffer counts as a failure.
    if (length <= 0 || size_t(length) >= target.size()) return std::nullopt;
    target.resize(size_t(length));
    // An absolute target names a place under the root, never outside it.
    return resolve(target.front() == '/' ? target : layout::joinPath(folder, target), depth + 1);
}

} // namespace netprefs::iokit
