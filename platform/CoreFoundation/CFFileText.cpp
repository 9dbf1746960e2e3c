// Whole small files the platform reads for itself: only regular ones. A FIFO
// would block the read for ever and a device might never end it, and either
// can be planted where a file of ours belongs.
#include "CFInternal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace netprefs {

std::optional<std::string> readRegularFile(const std::string &path, size_t limit) {
    // non-blocking: opening a FIFO for reading waits for a writer
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    if (!S_ISREG(info.st_mode)) {
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    while (text.size() <= limit) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(buffer, size_t(got));
    }
    return text;  // past the limit: the caller sees it is longer
}

} // namespace netprefs
