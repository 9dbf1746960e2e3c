// Whole small files the platform reads for itself: only regular ones. A FIFO
// would block the read for ever and a device might never end it, and either
// can be planted where a file of ours belongs.
#include "CFInternal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace netprefs {

int openRegularFile(const std::string &path, struct stat &info) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat opened {};
    const int error = ::fstat(fd, &opened) != 0  ? errno
                      : S_ISDIR(opened.st_mode)  ? EISDIR
                      : !S_ISREG(opened.st_mode) ? EINVAL
                                                 : 0;
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    info = opened;
    return fd;
}

std::optional<std::string> readRegularFile(const std::string &path, size_t limit) {
    struct stat info {};
    const int fd = openRegularFile(path, info);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::string text;
    char buffer[8192];
    while (text.size() <= limit) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(buffer, size_t(got));
    }
    return text; // past the limit: the caller sees it is longer
}

} // namespace netprefs
