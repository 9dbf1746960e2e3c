// The location model as NetworkManager keyfiles: one connection profile per
// device of the active non-PPP services. The model has checked every value;
// this file only writes text, and touches no file.
//
// The mapping, in one place (the README's table says the same):
//   Interface DeviceName            [connection] interface-name= (one profile
//                                   per device: the first service of the
//                                   order that uses it), type=ethernet
//   a Wi-Fi service (Interface      type=wifi, [wifi] mode=infrastructure;
//   Hardware AirPort, or an AirPort no profile while it names no network
//   entity)
//   AirPort PreferredNetwork        [wifi] ssid= (text, or its bytes as
//                                   "n;n;..." where text would be misread)
//   AirPort HiddenNetwork           [wifi] hidden=
//   AirPort Security, AuthPassword  [wifi-security] key-mgmt=wpa-psk (WPA2Personal)
//                                   or sae (WPA3Personal), psk=; Open: no section
//   service ID                      uuid= (derived from the ID: stable)
//   location and service names      id=netprefs LOCATION: SERVICE
//   Interface Type PPP, IPv4 PPP    no profile: pppd dials it
//   IPv4 ConfigMethod DHCP, BOOTP   [ipv4] method=auto (a Router is the server's to give)
//   IPv4 ConfigMethod Manual, INFORM method=manual, address1..= from
//                                   Addresses + SubnetMasks, gateway= Router
//   IPv4 ConfigMethod LinkLocal     method=link-local
//   IPv6 ConfigMethod Automatic     [ipv6] method=auto
//   IPv6 ConfigMethod Manual        method=manual, address1..= from
//                                   Addresses + PrefixLength, gateway= Router
//   IPv6 ConfigMethod LinkLocal     method=link-local
//   no IPv4 / IPv6 entity           method=disabled
//   DNS ServerAddresses             ipv4/ipv6 dns= by family, ignore-auto-dns=true
//   DNS DomainName, SearchDomains   ipv4 dns-search=
//   Ethernet MTU                    [ethernet] mtu= ([wifi] mtu= for Wi-Fi)
//   service order                   route-metric= 100 for the first profile,
//                                   100 more for each next one;
//                                   autoconnect-priority= 100 less one per place
//   __INACTIVE__ service/entity     no profile / method=disabled
//   Proxies, AppleTalk, NetInfo, PPP, Modem: not mapped (PPP is pppd's).
#include "SCNetworkManagerInternal.h"

#include <algorithm>
#include <sys/socket.h>

namespace netprefs::sc {

const std::string_view kNetworkManagerProfileMarker =
    "# Written by netprefs from the network preferences; replaced at each apply.";

namespace {

constexpr int kFirstMetric = 100;
constexpr int kMetricStep = 100;
constexpr int kFirstPriority = 100;
constexpr int kLowestPriority = -999; // NetworkManager's bound

// A keyfile value: GKeyFile's escapes, and ';' escaped in list items. A
// space at either end is escaped too, which the reader would otherwise drop.
std::string escaped(std::string_view text, bool listItem = false) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c == ' ' && (i == 0 || i + 1 == text.size())) out += "\\s";
        else if (c == ';' && listItem) out += "\\;";
        else out += c;
    }
    return out;
}

std::string list(const std::vector<std::string> &items) {
    std::string out;
    for (const std::string &item : items) out += escaped(item, true) + ";";
    return out;
}

// An SSID as the keyfile's ssid=: its text when NetworkManager reads the text
// back as those very bytes (printable ASCII, not a list of numbers, nothing
// it unescapes or trims), else the bytes as a list, "n;n;...", as it writes
// such an SSID itself.
std::string ssidValue(std::string_view ssid) {
    const bool numbers = ssid.find_first_not_of("0123456789") == std::string_view::npos;
    const bool plain = !numbers && ssid.front() != ' ' && ssid.back() != ' ' &&
                       std::all_of(ssid.begin(), ssid.end(), [](unsigned char c) {
                           return c >= 0x20 && c < 0x7f && c != ';' && c != '\\';
                       });
    if (plain) return std::string(ssid);
    std::string bytes;
    for (unsigned char c : ssid) bytes.append(std::to_string(c)).append(";");
    return bytes;
}

void renderWifi(SectionedText &file, const ServiceModel &service) {
    const WifiSettings &wifi = *service.wifi;
    file.section("wifi");
    file.set("mode", "infrastructure");
    file.set("ssid", ssidValue(wifi.ssid));
    file.set("hidden", wifi.hidden ? "true" : "false");
    if (service.mtu) file.set("mtu", std::to_string(*service.mtu));
    if (wifi.security == WifiSecurity::Open) return;
    file.section("wifi-security");
    file.set("key-mgmt", wifi.security == WifiSecurity::WPA3Personal ? "sae" : "wpa-psk");
    // the profile is root's alone (0600): NetworkManager keeps the secret there
    file.set("psk", escaped(wifi.passphrase));
}

const char *methodOf(const std::optional<FamilyConfig> &config) {
    if (!config) return "disabled";
    switch (config->method) {
    case AddressMethod::DHCP:
    case AddressMethod::BOOTP:
    case AddressMethod::Automatic: return "auto";
    case AddressMethod::Manual:
    case AddressMethod::INFORM: return "manual";
    case AddressMethod::LinkLocal: return "link-local";
    case AddressMethod::Other: break;
    }
    return "disabled"; // refused before rendering
}

void renderFamily(SectionedText &file, const char *section, const std::optional<FamilyConfig> &config, int family,
                  const ServiceModel &service, const std::string &metric) {
    file.section(section);
    file.set("method", methodOf(config));
    if (!config) return;
    int n = 0;
    for (const PrefixedAddress &address : config->addresses)
        file.set("address" + std::to_string(++n), address.address + "/" + std::to_string(address.prefix));
    // NetworkManager takes a gateway only with addresses of the profile's own
    if (config->router && !config->addresses.empty()) file.set("gateway", *config->router);
    std::vector<std::string> servers;
    for (const std::string &server : service.dnsServers)
        if ((server.find(':') != std::string::npos) == (family == AF_INET6)) servers.push_back(server);
    if (!servers.empty()) file.set("dns", list(servers));
    if (!service.dnsServers.empty()) file.set("ignore-auto-dns", "true");
    if (family == AF_INET && !service.domains.empty()) file.set("dns-search", list(service.domains));
    file.set("route-metric", metric);
}

RenderedProfile renderProfile(const std::string &location, const ServiceModel &service, int order) {
    const std::string metric = std::to_string(kFirstMetric + order * kMetricStep);
    const std::string uuid = profileUUID(service.id);
    SectionedText file;
    file.text() = std::string(kNetworkManagerProfileMarker) + "\n# Service: " + service.id + "\n# Order: " +
                  std::to_string(order) + "\n";
    file.section("connection");
    file.set("id", escaped("netprefs " + (location.empty() ? std::string("location") : location) + ": " +
                           (service.name.empty() ? service.id : service.name)));
    file.set("uuid", uuid);
    file.set("type", service.wifi ? "wifi" : "ethernet");
    file.set("interface-name", *service.device);
    file.set("autoconnect", "true");
    file.set("autoconnect-priority", std::to_string(std::max(kLowestPriority, kFirstPriority - order)));
    if (service.wifi) {
        renderWifi(file, service);
    } else if (service.mtu) {
        file.section("ethernet");
        file.set("mtu", std::to_string(*service.mtu));
    }
    renderFamily(file, "ipv4", service.ipv4, AF_INET, service, metric);
    renderFamily(file, "ipv6", service.ipv6, AF_INET6, service, metric);
    return {service.id, *service.device, uuid, layout::networkManagerProfileName(*service.device),
            std::move(file.text())};
}

// FNV-1a, 64 bits, from a seed.
uint64_t fnv(std::string_view text, uint64_t seed) {
    uint64_t hash = seed;
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
    return hash;
}

} // namespace

std::string profileUUID(std::string_view serviceID) {
    const std::string key = "netprefs service " + std::string(serviceID);
    uint64_t high = fnv(key, 0xcbf29ce484222325ULL), low = fnv(key, high ^ 0x9e3779b97f4a7c15ULL);
    // RFC 9562's version 8 (a UUID of the maker's own), its variant bits
    high = (high & ~0xF000ULL) | 0x8000ULL;
    low = (low & ~(0xC000ULL << 48)) | (0x8000ULL << 48);
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", unsigned(high >> 32), unsigned((high >> 16) & 0xFFFF),
                  unsigned(high & 0xFFFF), unsigned(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
    return text;
}

std::optional<std::string> networkManagerCannotExpress(const ServiceModel &service) {
    for (const std::optional<FamilyConfig> *config : {&service.ipv4, &service.ipv6}) {
        if (!*config) continue;
        const char *entity = (*config)->family == AF_INET ? "IPv4" : "IPv6";
        if ((*config)->method == AddressMethod::Other)
            return service.refusalAt(entity, "ConfigMethod",
                                     "\"" + (*config)->methodText + "\" is not a method NetworkManager can configure");
    }
    return std::nullopt;
}

std::vector<RenderedProfile> renderNetworkManagerProfiles(const LocationModel &location,
                                                          const std::vector<bool> &refused) {
    ++engineWork().renders;
    // a Wi-Fi device that names no network has nothing NetworkManager could join
    const auto joinable = [](const ServiceModel &service) { return !service.wireless || service.wifi.has_value(); };
    std::vector<RenderedProfile> profiles;
    for (size_t i : servicesByDevice(location, refused, joinable))
        profiles.push_back(renderProfile(location.name, location.services[i], int(profiles.size())));
    return profiles;
}

} // namespace netprefs::sc
