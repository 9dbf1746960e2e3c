// One request to a wpa_supplicant on its control socket (a unix datagram
// socket in its ctrl_interface folder), bounded in time: a stopped or hung
// one costs a command at most kControlTimeout.
#include "SCWpaInternal.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace netprefs::sc::wpa {

std::optional<std::string> controlRequest(const std::string &socketPath, std::string_view command,
                                          std::chrono::milliseconds timeout) {
    sockaddr_un server{};
    server.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof server.sun_path) return std::nullopt;
    std::memcpy(server.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // An address of the kernel's choosing (autobind, in the abstract
    // namespace), which wpa_supplicant answers to; no file is left behind.
    sockaddr_un client{};
    client.sun_family = AF_UNIX;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&client), sizeof client.sun_family) != 0) return std::nullopt;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0) return std::nullopt;
    if (::send(fd, command.data(), command.size(), 0) != ssize_t(command.size())) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, int(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return std::nullopt;
        // an event of an attached monitor begins "<LEVEL>"; we never attach
        if (got > 0 && buffer[0] == '<') continue;
        return std::string(buffer, size_t(got));
    }
}

std::map<std::string, std::string> statusFields(std::string_view answer) {
    std::map<std::string, std::string> fields;
    while (!answer.empty()) {
        const std::string_view line = answer.substr(0, answer.find('\n'));
        answer.remove_prefix(std::min(answer.size(), line.size() + 1));
        const size_t equals = line.find('=');
        if (equals != std::string_view::npos && equals > 0)
            fields.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
    return fields;
}

} // namespace netprefs::sc::wpa
