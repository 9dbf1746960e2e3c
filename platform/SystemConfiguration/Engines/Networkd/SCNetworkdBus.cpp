// systemd-networkd's manager over the system bus: its calls, over the
// shared bounded exchange (SCEngineBusInternal.h).
#include "SCNetworkdInternal.h"

#include <systemd/sd-bus.h>

namespace netprefs::sc {

namespace {

constexpr const char *kService = "org.freedesktop.network1";
constexpr const char *kPath = "/org/freedesktop/network1";
constexpr const char *kManager = "org.freedesktop.network1.Manager";

} // namespace

Failure NetworkdBus::reach() { return nameOwned(kService); }

Failure NetworkdBus::reload() { return call(kService, kPath, kManager, "Reload", nullptr); }

std::optional<int> NetworkdBus::linkIndex(const std::string &device) {
    // A Failure that tests true means the call did not succeed; the caller then asks status()
    // whether networkd was out of reach or simply has no such device.
    if (call(kService, kPath, kManager, "GetLinkByName", "s", device.c_str())) return std::nullopt;
    int32_t index = 0;
    const char *path = nullptr;
    // The reply holds an int32 index and an object path; the path is read only to match the
    // signature and is then dropped.
    if (sd_bus_message_read(reply(), "io", &index, &path) < 0) return std::nullopt;
    return index;
}

Failure NetworkdBus::reconfigureLink(int index) {
    return call(kService, kPath, kManager, "ReconfigureLink", "i", int32_t(index));
}

std::optional<std::string> NetworkdBus::describe() {
    if (call(kService, kPath, kManager, "Describe", nullptr)) return std::nullopt;
    const char *json = nullptr;
    if (sd_bus_message_read(reply(), "s", &json) < 0 || !json) return std::nullopt;
    // Copied because sd-bus keeps the string inside the reply message, so the pointer lasts no
    // longer than that message.
    return std::string(json);
}

} // namespace netprefs::sc
