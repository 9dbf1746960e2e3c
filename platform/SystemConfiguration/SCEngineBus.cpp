// The bounded exchange with a daemon on the system bus (SCEngineBusInternal.h).
#include "SCEngineBusInternal.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <systemd/sd-bus.h>

namespace netprefs::sc {

namespace {

constexpr const char *kBusService = "org.freedesktop.DBus";
constexpr const char *kBusPath = "/org/freedesktop/DBus";

uint64_t nowMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1'000'000 + uint64_t(now.tv_nsec) / 1'000;
}

// A bus error, freed on every path.
struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    BusError() = default;
    BusError(const BusError &) = delete;
    BusError &operator=(const BusError &) = delete;
    ~BusError() { sd_bus_error_free(&error); }
    bool hasName(const char *name) const { return sd_bus_error_has_name(&error, name) > 0; }
};

// Bus errors that mean nobody owns the name called.
bool meansNotRunning(const BusError &error) {
    return error.hasName("org.freedesktop.DBus.Error.ServiceUnknown") ||
           error.hasName("org.freedesktop.DBus.Error.NameHasNoOwner");
}

// Errors of the connection itself: nobody is at the other end any more.
bool meansDisconnected(int r) {
    return r == -ECONNRESET || r == -ENOTCONN || r == -ECONNREFUSED || r == -EPIPE || r == -ENOENT;
}

} // namespace

void SdBusCloser::operator()(sd_bus *bus) const {
    // Never flushed: a flush waits, without a bound, for a bus that does not
    // answer. Every call here waits for its reply, so nothing is left unsent.
    sd_bus_close_unref(bus);
}

void SdBusMessageUnref::operator()(sd_bus_message *message) const { sd_bus_message_unref(message); }

EngineBus::EngineBus(std::string label, uint64_t microseconds)
    : label_(std::move(label)), deadline_(nowMicroseconds() + microseconds) {
    sd_bus *bus = nullptr;
    // Starts connecting without waiting for the bus: ready() goes on from here.
    const int r = sd_bus_open_system(&bus);
    if (r < 0) {
        settle(kSCStatusNoStoreServer, std::string("cannot connect to the system bus: ") + std::strerror(-r));
        return;
    }
    bus_.reset(bus);
}

uint64_t EngineBus::left() const {
    const uint64_t now = nowMicroseconds();
    return now < deadline_ ? deadline_ - now : 0;
}

Failure EngineBus::settle(int status, std::string error) {
    gone_ = {status, std::move(error)};
    return gone_;
}

Failure EngineBus::ready() {
    if (gone_) return gone_;
    for (;;) {
        int r = sd_bus_is_ready(bus_.get());
        if (r > 0) return {};
        if (r == 0) r = sd_bus_process(bus_.get(), nullptr);
        if (r == -ETIMEDOUT) return settle(kSCStatusNotAnswering, "the system bus did not answer");
        if (r < 0) return settle(kSCStatusNoStoreServer, std::string("the system bus: ") + std::strerror(-r));
        if (r > 0) continue;
        const uint64_t wait = left();
        if (wait == 0) return settle(kSCStatusNotAnswering, "the system bus did not answer");
        r = sd_bus_wait(bus_.get(), wait);
        if (r < 0 && r != -EINTR) return settle(kSCStatusNoStoreServer, std::string("the system bus: ") + std::strerror(-r));
    }
}

Failure EngineBus::callWith(const char *destination, const char *path, const char *interface, const char *method,
                            const std::function<int(sd_bus_message *)> &append) {
    reply_.reset();
    if (Failure failure = ready()) return failure;
    sd_bus_message *made = nullptr;
    int r = sd_bus_message_new_method_call(bus_.get(), &made, destination, path, interface, method);
    SdBusMessageHolder message(made);
    if (r >= 0 && append) r = append(message.get());
    // the daemon is never started by a call of ours
    if (r >= 0) r = sd_bus_message_set_auto_start(message.get(), 0);
    // A timeout of 0 would be sd-bus's own default: a deadline passed ends here.
    const uint64_t wait = left();
    const std::string what = label_ + " " + method + ": ";
    if (wait == 0) return settle(kSCStatusNotAnswering, what + "did not answer");
    BusError error;
    sd_bus_message *reply = nullptr;
    if (r >= 0) r = sd_bus_call(bus_.get(), message.get(), wait, &error.error, &reply);
    reply_.reset(reply);
    if (r >= 0) return {};
    if (r == -ETIMEDOUT) return settle(kSCStatusNotAnswering, what + "did not answer");
    const std::string said = sd_bus_error_is_set(&error.error) && error.error.message ? error.error.message : std::strerror(-r);
    if (meansNotRunning(error) || meansDisconnected(r)) return settle(kSCStatusNoStoreServer, what + said);
    return {r == -EACCES || r == -EPERM ? kSCStatusAccessError : kSCStatusFailed, what + said};
}

Failure EngineBus::call(const char *destination, const char *path, const char *interface, const char *method,
                        const char *signature, ...) {
    va_list args;
    va_start(args, signature);
    Failure failure = callWith(destination, path, interface, method, [&](sd_bus_message *message) {
        return signature ? sd_bus_message_appendv(message, signature, args) : 0;
    });
    va_end(args);
    return failure;
}

Failure EngineBus::nameOwned(const char *name) {
    if (Failure failure = call(kBusService, kBusPath, kBusService, "NameHasOwner", "s", name)) return failure;
    int owned = 0;
    if (sd_bus_message_read(reply_.get(), "b", &owned) < 0)
        return {kSCStatusFailed, "the system bus: NameHasOwner: an answer that does not read"};
    return owned ? Failure{} : settle(kSCStatusNoStoreServer, label_ + " is not on the system bus");
}

} // namespace netprefs::sc
