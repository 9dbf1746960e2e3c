// One request to a wpa_supplicant on its control socket (a unix datagram
// socket in its ctrl_interface folder), bounded in time: a stopped or hung
// one costs a command at most kControlTimeout.
#include "SCWpaInternal.h"

#include <algorithm>
#include <cctype>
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

std::string ssidOfStatus(std::string_view printed) {
    // the escapes wpa_supplicant prints an SSID with, and the bytes they stand for
    constexpr std::pair<char, char> kEscapes[] = {{'\\', '\\'}, {'"', '"'}, {'e', '\033'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'}};
    std::string bytes;
    for (size_t at = 0; at < printed.size(); ++at) {
        if (printed[at] != '\\' || at + 1 == printed.size()) {
            bytes += printed[at];
            continue;
        }
        const char next = printed[at + 1];
        if (next == 'x' && at + 3 < printed.size() && std::isxdigit(static_cast<unsigned char>(printed[at + 2])) &&
            std::isxdigit(static_cast<unsigned char>(printed[at + 3]))) {
            bytes += char(std::stoi(std::string(printed.substr(at + 2, 2)), nullptr, 16));
            at += 3;
            continue;
        }
        const auto escape = std::find_if(std::begin(kEscapes), std::end(kEscapes), [&](auto &e) { return e.first == next; });
        if (escape == std::end(kEscapes)) {
            bytes += printed[at];
            continue;
        }
        bytes += escape->second;
        ++at;
    }
    return bytes;
}

} // namespace netprefs::sc::wpa
