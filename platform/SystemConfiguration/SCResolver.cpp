// Whether systemd-resolved is on the system bus: it alone carries the DNS
// servers an engine is given into /etc/resolv.conf. One short exchange, every
// step of it (connecting, Hello, the call) bounded by one deadline.
#include <SystemConfiguration/SystemConfiguration.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <systemd/sd-bus.h>

namespace {

constexpr uint64_t kResolverExchangeMicroseconds = 2'000'000;

uint64_t nowMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1'000'000 + uint64_t(now.tv_nsec) / 1'000;
}

struct BusCloser {
    void operator()(sd_bus *bus) const { sd_bus_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message *message) const { sd_bus_message_unref(message); }
};

} // namespace

extern "C" int SCResolverGetStatus(void) {
    const uint64_t deadline = nowMicroseconds() + kResolverExchangeMicroseconds;
    const auto left = [deadline] {
        const uint64_t now = nowMicroseconds();
        return now < deadline ? deadline - now : 0;
    };
    sd_bus *opened = nullptr;
    if (sd_bus_open_system(&opened) < 0) return kSCStatusNoStoreServer;
    std::unique_ptr<sd_bus, BusCloser> bus(opened);
    // sd-bus waits for a connection without a deadline of ours: it is driven here
    for (;;) {
        int r = sd_bus_is_ready(bus.get());
        if (r > 0) break;
        if (r == 0) r = sd_bus_process(bus.get(), nullptr);
        if (r == -ETIMEDOUT) return kSCStatusNotAnswering;
        if (r < 0) return kSCStatusNoStoreServer;
        if (r > 0) continue;
        if (left() == 0) return kSCStatusNotAnswering;
        r = sd_bus_wait(bus.get(), left());
        if (r < 0 && r != -EINTR) return kSCStatusNoStoreServer;
    }
    const uint64_t wait = left();
    if (wait == 0) return kSCStatusNotAnswering;
    sd_bus_set_method_call_timeout(bus.get(), wait);
    sd_bus_message *made = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &error, &made, "s", "org.freedesktop.resolve1");
    sd_bus_error_free(&error);
    std::unique_ptr<sd_bus_message, MessageUnref> reply(made);
    if (r == -ETIMEDOUT) return kSCStatusNotAnswering;
    int owned = 0;
    if (r < 0 || sd_bus_message_read(reply.get(), "b", &owned) < 0) return kSCStatusNoStoreServer;
    return owned ? kSCStatusOK : kSCStatusNoStoreServer;
}
