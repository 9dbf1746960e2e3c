// systemd-networkd's manager over the system bus, through sd-bus.
#include "SCNetworkdInternal.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <systemd/sd-bus.h>

namespace netprefs::sc {

namespace {

// Sends method calls to systemd-networkd over one system bus connection that lives as long as the
// object. Requests to networkd go through call(), which keeps the latest reply in reply_ and the
// latest failure text in error_; linkIndex and describe then read their values out of reply_.
// running() instead asks the bus daemon whether the name is owned and touches neither. Once
// notRunning_ is set it stays set, so only a new object can report networkd as running again.
constexpr const char *kService = "org.freedesktop.network1";
constexpr const char *kPath = "/org/freedesktop/network1";
constexpr const char *kManager = "org.freedesktop.network1.Manager";
// Short: a networkd that does not answer must not hang the caller.
constexpr uint64_t kCallTimeoutMicroseconds = 5'000'000;

// Bus errors that mean nobody owns networkd's name.
bool meansNotRunning(const sd_bus_error &error) {
    return sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.ServiceUnknown") ||
           sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.NameHasNoOwner");
}

} // namespace

NetworkdBus::NetworkdBus() {
    sd_bus *bus = nullptr;
    const int r = sd_bus_open_system(&bus);
    if (r < 0) {
        // The object stays usable without a bus: call() then returns kSCStatusNoStoreServer at
        // once and leaves this message in error_.
        notRunning_ = true;
        error_ = std::string("cannot connect to the system bus: ") + std::strerror(-r);
        return;
    }
    bus_ = bus;
}

NetworkdBus::~NetworkdBus() {
    sd_bus_message_unref(reply_);
    sd_bus_flush_close_unref(bus_);
}

int NetworkdBus::call(const char *method, const char *signature, ...) {
    // The unref returns null, so a call that fails cannot leave an older reply to be read.
    // Pointers read out of the previous reply end here.
    reply_ = sd_bus_message_unref(reply_);
    if (!bus_) return kSCStatusNoStoreServer;
    sd_bus_message *message = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &message, kService, kPath, kManager, method);
    if (r >= 0 && signature) {
        va_list args;
        va_start(args, signature);
        r = sd_bus_message_appendv(message, signature, args);
        va_end(args);
    }
    // networkd is never started by a call of ours
    if (r >= 0) r = sd_bus_message_set_auto_start(message, 0);
    // Each step runs only while r is not negative, so the first failure's errno reaches the
    // mapping below and the single unref serves success and failure alike.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (r >= 0) r = sd_bus_call(bus_, message, kCallTimeoutMicroseconds, &error, &reply_);
    sd_bus_message_unref(message);
    if (r >= 0) {
        sd_bus_error_free(&error);
        return kSCStatusOK;
    }
    int status = kSCStatusFailed;
    // A timeout is not in this list: it gives kSCStatusFailed and leaves notRunning_ alone.
    if (meansNotRunning(error) || r == -ECONNRESET || r == -ENOTCONN) {
        notRunning_ = true;
        status = kSCStatusNoStoreServer;
    } else if (r == -EACCES || r == -EPERM) {
        status = kSCStatusAccessError;
    }
    error_ = std::string("networkd ") + method + ": " +
             (sd_bus_error_is_set(&error) && error.message ? error.message : std::strerror(-r));
    sd_bus_error_free(&error);
    return status;
}

bool NetworkdBus::running() {
    if (!bus_ || notRunning_) return false;
    sd_bus_message *message = nullptr, *reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // sd-bus stores a "b" value as an int, so a C++ bool here would be overrun.
    int owned = 0;
    int r = sd_bus_message_new_method_call(bus_, &message, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "NameHasOwner");
    if (r >= 0) r = sd_bus_message_append(message, "s", kService);
    if (r >= 0) r = sd_bus_call(bus_, message, kCallTimeoutMicroseconds, &error, &reply);
    if (r >= 0) r = sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(message);
    sd_bus_error_free(&error);
    return r >= 0 && owned;
}

int NetworkdBus::reload() { return call("Reload", nullptr); }

std::optional<int> NetworkdBus::linkIndex(const std::string &device) {
    if (call("GetLinkByName", "s", device.c_str()) != kSCStatusOK) return std::nullopt;
    int32_t index = 0;
    const char *path = nullptr;
    if (sd_bus_message_read(reply_, "io", &index, &path) < 0) return std::nullopt;
    return index;
}

int NetworkdBus::reconfigureLink(int index) { return call("ReconfigureLink", "i", int32_t(index)); }

std::optional<std::string> NetworkdBus::describe() {
    if (call("Describe", nullptr) != kSCStatusOK) return std::nullopt;
    const char *json = nullptr;
    if (sd_bus_message_read(reply_, "s", &json) < 0 || !json) return std::nullopt;
    // The copy is needed because json points into reply_, which the next call frees.
    return std::string(json);
}

} // namespace netprefs::sc
