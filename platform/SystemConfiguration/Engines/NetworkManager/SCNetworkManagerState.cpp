// What NetworkManager reports for our profiles, as the dynamic store's State:
// keys (the same keys networkd's back end publishes): each device's state and
// IPv4 and IPv6 configuration, the network a Wi-Fi device joined, and the
// primary connection as the primary service.
#include "SCNetworkManagerInternal.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <systemd/sd-bus.h>

namespace netprefs::sc {

namespace {

// Joins the profiles found on disk with what NetworkManager says of their devices, and publishes
// the result in one go. updateNetworkManagerState walks the written profiles, has deviceState fill
// a DeviceState for each, and turns its non-empty parts into entries. Property reads share the bus
// object's single current reply: networkManagerProperty leaves that reply open at the value, so it
// must be read before the next call. Entries are collected first and published last, so an
// exchange that stops answering midway publishes nothing.
constexpr const char *kService = "org.freedesktop.NetworkManager";
constexpr const char *kPath = "/org/freedesktop/NetworkManager";
constexpr const char *kDevice = "org.freedesktop.NetworkManager.Device";
constexpr const char *kIP4Config = "org.freedesktop.NetworkManager.IP4Config";
constexpr const char *kIP6Config = "org.freedesktop.NetworkManager.IP6Config";
constexpr const char *kActive = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char *kWireless = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char *kAccessPoint = "org.freedesktop.NetworkManager.AccessPoint";
constexpr uint32_t kWifiDeviceType = 2; // NM_DEVICE_TYPE_WIFI

// NetworkManager's device states (NMDeviceState), by value.
constexpr std::pair<uint32_t, const char *> kDeviceStates[] = {
    {10, "unmanaged"},
    {20, "unavailable"},
    {30, "disconnected"},
    {40, "prepare"},
    {50, "config"},
    {60, "need-auth"},
    {70, "ip-config"},
    {80, "ip-check"},
    {90, "secondaries"},
    {100, "activated"},
    {110, "deactivating"},
    {120, "failed"},
};

std::string stateWord(uint32_t state) {
    for (const auto &[value, word] : kDeviceStates)
        if (value == state) return word;
    // Reached for a value outside the table, such as 35.
    return "unknown";
}

std::string ipv4Text(uint32_t networkOrder) {
    // The integer already holds the address in network byte order, so it is not swapped: on a
    // little-endian machine 0x04030201 lies in memory as 1, 2, 3, 4 and is printed in that order.
    in_addr address{networkOrder};
    char text[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, &address, text, sizeof text) ? text : "";
}

std::optional<std::string> ipv6Text(const void *bytes, size_t size) {
    in6_addr address;
    // Only exactly 16 bytes make an IPv6 address. They are copied into the structure because the
    // source bytes carry no promise of its alignment.
    if (size != sizeof address) return std::nullopt;
    std::memcpy(&address, bytes, sizeof address);
    char text[INET6_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET6, &address, text, sizeof text)) return std::nullopt;
    return std::string(text);
}

// The names a configuration searches (its Searches property), read from the reply.
void readSearches(EngineBus &bus, const std::string &config, const char *interface, std::vector<std::string> &domains) {
    if (!networkManagerProperty(bus, config, interface, "Searches", "as")) return;
    char **searches = nullptr;
    if (sd_bus_message_read_strv(bus.reply(), &searches) < 0 || !searches) return;
    // sd-bus allocates both the array and its strings for the caller, so each string is freed here
    // and the array after the loop. The list is shared by both families and repeats are dropped:
    // "a", "b" from IPv6 and "b", "c" from IPv4 give "a", "b", "c".
    for (char **at = searches; *at; ++at) {
        if (std::find(domains.begin(), domains.end(), *at) == domains.end()) domains.emplace_back(*at);
        std::free(*at);
    }
    std::free(searches);
}

// What one device reports. addresses and masks run in parallel, as do addresses6 and prefixes6: an
// entry in one belongs to the entry at the same index in the other, so they must grow together.
// dns and domains mix both families, with IPv6 first, as deviceState reads that one first.
struct DeviceState {
    std::string state;
    std::vector<std::string> addresses, masks, dns, domains;
    std::optional<std::string> router;
    std::optional<std::string> ssid; // a Wi-Fi device's network, joined
    std::vector<std::string> addresses6;
    std::vector<int> prefixes6;
    std::optional<std::string> router6;
};

// A device's IPv6 configuration (AddressData: a dictionary per address),
// link-local addresses left out as networkd's state leaves them out.
void readIPv6(EngineBus &bus, const std::string &config, DeviceState &state) {
    if (networkManagerProperty(bus, config, kIP6Config, "AddressData", "aa{sv}") &&
        sd_bus_message_enter_container(bus.reply(), 'a', "a{sv}") > 0) {
        sd_bus_message *reply = bus.reply();
        // Entering a container gives a positive result while an element is left and 0 at the end,
        // which is what stops these nested loops.
        while (sd_bus_message_enter_container(reply, 'a', "{sv}") > 0) {
            std::optional<std::string> address;
            uint32_t prefix = 0;
            while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
                const char *key = nullptr;
                if (sd_bus_message_read(reply, "s", &key) < 0 || !key) return;
                const std::string_view name = key;
                const char *text = nullptr;
                // The two known keys are read with the type their value should have, and other
                // keys are skipped whole: sd-bus lets a dictionary entry be left only once its
                // content has been consumed.
                if (name == "address" && sd_bus_message_read(reply, "v", "s", &text) > 0 && text)
                    address = text;
                else if (name == "prefix" && sd_bus_message_read(reply, "v", "u", &prefix) > 0) {
                } else if (sd_bus_message_skip(reply, "v") < 0)
                    return;
                sd_bus_message_exit_container(reply);
            }
            sd_bus_message_exit_container(reply);
            in6_addr parsed;
            // The text is parsed only to test it. Address and prefix are added together or not at
            // all, which keeps the two lists the same length.
            if (address && ::inet_pton(AF_INET6, address->c_str(), &parsed) == 1 && !IN6_IS_ADDR_LINKLOCAL(&parsed)) {
                state.addresses6.push_back(*address);
                state.prefixes6.push_back(int(prefix));
            }
        }
    }
    if (std::optional<std::string> gateway = networkManagerText(bus, config, kIP6Config, "Gateway");
        gateway && !gateway->empty())
        state.router6 = *gateway;
    if (networkManagerProperty(bus, config, kIP6Config, "Nameservers", "aay") &&
        sd_bus_message_enter_container(bus.reply(), 'a', "ay") > 0) {
        // Each server is an array of bytes inside the outer array; the pointer leads into the
        // reply, and ipv6Text makes a text of its own from it. One of the wrong length is left out
        // and the rest are still read.
        const void *bytes = nullptr;
        size_t size = 0;
        while (sd_bus_message_read_array(bus.reply(), 'y', &bytes, &size) > 0)
            if (std::optional<std::string> server = ipv6Text(bytes, size)) state.dns.push_back(*server);
    }
    readSearches(bus, config, kIP6Config, state.domains);
}

// The SSID of the access point a Wi-Fi device is joined to; nullopt when none.
std::optional<std::string> joinedSSID(EngineBus &bus, const std::string &device) {
    uint32_t type = 0;
    // The device type is asked first because only a Wi-Fi device has the Wireless interface
    // queried below.
    if (!networkManagerProperty(bus, device, kDevice, "DeviceType", "u") || sd_bus_message_read(bus.reply(), "u", &type) < 0 ||
        type != kWifiDeviceType)
        return std::nullopt;
    std::optional<std::string> point = networkManagerText(bus, device, kWireless, "ActiveAccessPoint", 'o');
    if (!point || *point == "/") return std::nullopt;
    const void *bytes = nullptr;
    size_t size = 0;
    if (!networkManagerProperty(bus, *point, kAccessPoint, "Ssid", "ay") || sd_bus_message_read_array(bus.reply(), 'y', &bytes, &size) < 0 ||
        size == 0)
        return std::nullopt;
    // An SSID is a run of bytes without a terminator and may hold a zero byte, so it is passed on
    // by length and not as a C string.
    return ssidText(std::string_view(static_cast<const char *>(bytes), size));
}

// A device's state and IPv4 and IPv6 configuration; nullopt when NetworkManager has
// no such device or did not answer.
std::optional<DeviceState> deviceState(EngineBus &bus, const std::string &device) {
    // An absent device and a silent bus both end as nullopt here; the caller tells them apart by
    // the bus status.
    if (bus.call(kService, kPath, kService, "GetDeviceByIpIface", "s", device.c_str())) return std::nullopt;
    const char *found = nullptr;
    if (sd_bus_message_read(bus.reply(), "o", &found) < 0 || !found) return std::nullopt;
    // Copied because the calls that follow replace the reply found points into.
    const std::string path = found;
    DeviceState state;
    uint32_t value = 0;
    if (!networkManagerProperty(bus, path, kDevice, "State", "u") || sd_bus_message_read(bus.reply(), "u", &value) < 0)
        return std::nullopt;
    state.state = stateWord(value);
    state.ssid = joinedSSID(bus, path);
    // IPv6 is read before IPv4 because the function returns early when there is no IPv4
    // configuration; in the other order a device with IPv6 alone would lose its addresses.
    if (std::optional<std::string> config6 = networkManagerText(bus, path, kDevice, "Ip6Config", 'o'); config6 && *config6 != "/")
        readIPv6(bus, *config6, state);
    std::optional<std::string> config = networkManagerText(bus, path, kDevice, "Ip4Config", 'o');
    if (!config || *config == "/") return state;
    if (networkManagerProperty(bus, *config, kIP4Config, "Addresses", "aau") &&
        sd_bus_message_enter_container(bus.reply(), 'a', "au") > 0) {
        // Each inner array holds three numbers: address, prefix length and gateway. All three are
        // read so that the array can be left, but the gateway is not used, as the router comes
        // from the Gateway property.
        while (sd_bus_message_enter_container(bus.reply(), 'a', "u") > 0) {
            uint32_t address = 0, prefix = 0, gateway = 0;
            if (sd_bus_message_read(bus.reply(), "uuu", &address, &prefix, &gateway) < 0) break;
            sd_bus_message_exit_container(bus.reply());
            state.addresses.push_back(ipv4Text(address));
            state.masks.push_back(maskOfPrefix(prefix));
        }
    }
    if (std::optional<std::string> gateway = networkManagerText(bus, *config, kIP4Config, "Gateway");
        gateway && !gateway->empty())
        state.router = *gateway;
    if (networkManagerProperty(bus, *config, kIP4Config, "Nameservers", "au") && sd_bus_message_enter_container(bus.reply(), 'a', "u") > 0) {
        uint32_t server = 0;
        while (sd_bus_message_read(bus.reply(), "u", &server) > 0) state.dns.push_back(ipv4Text(server));
    }
    readSearches(bus, *config, kIP4Config, state.domains);
    return state;
}

} // namespace

bool networkManagerProperty(EngineBus &bus, const std::string &path, const char *interface, const char *name,
                            const char *type) {
    // Get answers with a variant. Entering it as type puts the read position at the value itself,
    // and fails if the value has another type, so a caller that sees true can read straight on.
    if (bus.call(kService, path.c_str(), "org.freedesktop.DBus.Properties", "Get", "ss", interface, name)) return false;
    return sd_bus_message_enter_container(bus.reply(), 'v', type) > 0;
}

std::optional<std::string> networkManagerText(EngineBus &bus, const std::string &path, const char *interface,
                                              const char *name, char type) {
    // A D-Bus signature is a string, so the single type character gets a terminator. The type must
    // be one sd-bus reads as a string pointer, since the value is stored into text.
    const char signature[2] = {type, 0};
    if (!networkManagerProperty(bus, path, interface, name, signature)) return std::nullopt;
    const char *text = nullptr;
    if (sd_bus_message_read_basic(bus.reply(), type, &text) < 0 || !text) return std::nullopt;
    return std::string(text);
}

int updateNetworkManagerState(const std::string &root, EngineBus *connected) {
    // Holds the connection made here when the caller passed none, and keeps it alive to the end of
    // the function, as bus then points into it.
    std::optional<EngineBus> own;
    EngineBus *bus = connected;
    if (!bus) {
        // Tested only without a connection from the caller; askNetworkManager makes the same test
        // before it opens the one it passes.
        if (!networkManagerServesRoot(root)) {
            if (int status = publishState(root, nullptr, {})) return status;
            return kSCStatusNoStoreServer;
        }
        bus = &own.emplace("NetworkManager", kNetworkManagerExchangeMicroseconds);
        // The result is not used here because the tests below read it from the bus status, which
        // also covers a connection handed in.
        bus->nameOwned(kService);
    }
    // Silence is no proof that the state has changed, so what was published before is left alone.
    // An absent NetworkManager, next, has no state to report, and an empty set is published.
    if (bus->status() == kSCStatusNotAnswering) return kSCStatusNotAnswering;
    if (bus->status() != kSCStatusOK) {
        if (int status = publishState(root, nullptr, {})) return status;
        return kSCStatusNoStoreServer;
    }
    StateEntries entries;
    const std::vector<WrittenProfile> profiles = readWrittenProfiles(root);
    std::optional<std::string> primaryUUID;
    if (std::optional<std::string> active = networkManagerText(*bus, kPath, kService, "PrimaryConnection", 'o');
        active && *active != "/")
        primaryUUID = networkManagerText(*bus, *active, kActive, "Uuid");
    const WrittenProfile *primary = nullptr;
    std::optional<std::string> primaryRouter;
    for (const WrittenProfile &profile : profiles) {
        std::optional<DeviceState> state = deviceState(*bus, profile.device);
        // Looked at before the missing state, which would otherwise pass for an absent device. If
        // the third of three profiles gets no answer, the entries of the first two are dropped
        // too.
        if (bus->status() == kSCStatusNotAnswering) return kSCStatusNotAnswering;
        if (!state) continue;
        const std::string service = "State:/Network/Service/" + profile.serviceID + "/";
        // Link and AirPort are filed under the device, the address and DNS entries under the
        // service. Link is written for each device found, even one without an address.
        entries.emplace_back("State:/Network/Interface/" + profile.device + "/Link",
                             Values().string(CFSTR("OperationalState"), state->state).make());
        if (state->ssid)
            entries.emplace_back("State:/Network/Interface/" + profile.device + "/AirPort",
                                 Values().string(CFSTR("SSID"), *state->ssid).make());
        // A router is published only along with addresses: a gateway reported without one produces
        // no IPv4 entry. The IPv6 part below follows the same rule.
        if (!state->addresses.empty()) {
            Values ipv4;
            ipv4.strings(kSCPropNetIPv4Addresses, state->addresses).strings(kSCPropNetIPv4SubnetMasks, state->masks);
            if (state->router) ipv4.string(kSCPropNetIPv4Router, *state->router);
            entries.emplace_back(service + "IPv4", ipv4.string(CFSTR("InterfaceName"), profile.device).make());
        }
        if (!state->addresses6.empty()) {
            Values ipv6;
            ipv6.strings(CFSTR("Addresses"), state->addresses6).numbers(CFSTR("PrefixLength"), state->prefixes6);
            if (state->router6) ipv6.string(CFSTR("Router"), *state->router6);
            entries.emplace_back(service + "IPv6", ipv6.string(CFSTR("InterfaceName"), profile.device).make());
        }
        if (!state->dns.empty() || !state->domains.empty()) {
            Values dns;
            if (!state->dns.empty()) dns.strings(kSCPropNetDNSServerAddresses, state->dns);
            if (!state->domains.empty()) dns.strings(kSCPropNetDNSSearchDomains, state->domains);
            entries.emplace_back(service + "DNS", dns.make());
        }
        // Matched by UUID, so a primary connection that none of our profiles made leaves primary
        // null and no global entry is written.
        if (primaryUUID && *primaryUUID == profile.uuid) {
            primary = &profile;
            // Copied because state ends with this turn of the loop, while primary may stay a
            // pointer: the list of profiles is constant and outlives its use.
            primaryRouter = state->router;
        }
    }
    if (primary) {
        Values global;
        global.string(CFSTR("PrimaryService"), primary->serviceID).string(CFSTR("PrimaryInterface"), primary->device);
        // This router is the IPv4 one; a primary device with only an IPv6 router still gets the
        // entry, without a Router value.
        if (primaryRouter) global.string(kSCPropNetIPv4Router, *primaryRouter);
        entries.emplace_back("State:/Network/Global/IPv4", global.make());
    }
    return publishState(root, "NetworkManager", std::move(entries));
}

} // namespace netprefs::sc
