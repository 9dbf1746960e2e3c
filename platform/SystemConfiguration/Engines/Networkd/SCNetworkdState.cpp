// What systemd-networkd reports for the rendered services, as the dynamic
// store's State: keys. Read from networkd's Describe over the bus: its
// published description of every link (addresses, routes, DNS, states).
#include "SCNetworkdInternal.h"

#include <arpa/inet.h>
#include <nlohmann/json.hpp>

namespace netprefs::sc {

namespace {

using Json = nlohmann::json;

constexpr int kFamilyIPv4 = AF_INET;
constexpr int kFamilyIPv6 = AF_INET6;
// Address scopes as rtnetlink numbers them. Host-scope addresses are dropped for both families,
// link-scope ones for IPv6 only, so an IPv4 link-local address still reaches the store.
constexpr int kScopeLink = 253;
constexpr int kScopeHost = 254;

std::optional<std::string> addressText(const Json &bytes, int family) {
    if (!bytes.is_array()) return std::nullopt;
    unsigned char raw[16] = {};
    const size_t size = family == kFamilyIPv4 ? 4 : 16;
    if (bytes.size() != size) return std::nullopt;
    for (size_t i = 0; i < size; ++i) {
        if (!bytes[i].is_number_unsigned()) return std::nullopt;
        raw[i] = static_cast<unsigned char>(bytes[i].get<unsigned>());
    }
    char text[INET6_ADDRSTRLEN];
    if (!::inet_ntop(family, raw, text, sizeof text)) return std::nullopt;
    return std::string(text);
}

// Whether networkd reports route as in the kernel: its ConfigState flags
// ("requesting", "configuring", "configured", "removing", ...) hold
// "configured" and not "removing". A networkd too old to say is taken at its word.
bool isInstalled(const Json &route) {
    if (!route.contains("ConfigState")) return true;
    if (!route["ConfigState"].is_string()) return false;
    const std::string &flags = route["ConfigState"].get_ref<const std::string &>();
    bool configured = false, removing = false;
    // Flags are compared whole, so "configuring" does not pass for "configured". In
    // "requesting,configured" the comma is at 10, the second flag runs from 11 to the end at 21,
    // and start becomes 22, which ends the loop. An empty string yields one empty flag, hence
    // false.
    for (size_t start = 0; start <= flags.size();) {
        const size_t comma = std::min(flags.find(',', start), flags.size());
        const std::string_view flag = std::string_view(flags).substr(start, comma - start);
        configured = configured || flag == "configured";
        removing = removing || flag == "removing";
        start = comma + 1;
    }
    return configured && !removing;
}

// A link's live values as the store keeps them.
struct LinkState {
    // masks runs parallel to ipv4, and prefixes to ipv6: an address and its mask or prefix must be
    // pushed together, since the store gets them as separate arrays matched by position.
    std::vector<std::string> ipv4, masks, ipv6, dns, domains;
    std::vector<int> prefixes;
    std::optional<std::string> router4, router6;
    std::string operationalState;
};

LinkState linkStateOf(const Json &link) {
    LinkState state;
    state.operationalState = link.value("OperationalState", "");
    for (const Json &address : link.value("Addresses", Json::array())) {
        const int family = address.value("Family", 0);
        const int scope = address.value("Scope", 0);
        std::optional<std::string> text = addressText(address.value("Address", Json()), family);
        if (!text || scope == kScopeHost) continue;
        const unsigned prefix = address.value("PrefixLength", 0u);
        if (family == kFamilyIPv4) {
            state.ipv4.push_back(*text);
            state.masks.push_back(maskOfPrefix(prefix));
        } else if (family == kFamilyIPv6 && scope != kScopeLink) {
            state.ipv6.push_back(*text);
            state.prefixes.push_back(int(prefix));
        }
    }
    // The default route of each family with the lowest metric, of those in
    // the kernel: networkd lists the ones it still requests too.
    unsigned best4 = ~0u, best6 = ~0u;
    for (const Json &route : link.value("Routes", Json::array())) {
        const int family = route.value("Family", 0);
        // A default route has destination prefix length 0; a route that states none counts as 1
        // and is passed over. One without a gateway has no router to publish.
        if (route.value("DestinationPrefixLength", 1) != 0 || !route.contains("Gateway") || !isInstalled(route)) continue;
        std::optional<std::string> gateway = addressText(route["Gateway"], family);
        const unsigned metric = route.value("Priority", 0u);
        if (!gateway) continue;
        // Strictly lower, so of two equal metrics the first listed stays. Routes at 200 and then
        // 100 leave the one at 100; a route without Priority counts as 0 and beats both.
        if (family == kFamilyIPv4 && metric < best4) best4 = metric, state.router4 = gateway;
        if (family == kFamilyIPv6 && metric < best6) best6 = metric, state.router6 = gateway;
    }
    for (const Json &server : link.value("DNS", Json::array()))
        if (std::optional<std::string> text = addressText(server.value("Address", Json()), server.value("Family", 0)))
            state.dns.push_back(*text);
    for (const Json &domain : link.value("SearchDomains", Json::array()))
        if (domain.contains("Domain") && domain["Domain"].is_string()) state.domains.push_back(domain["Domain"].get<std::string>());
    return state;
}

// Joins our units to networkd's links by device name and builds the keys of each unit's service.
// units must come in service order, as readWrittenUnits returns them, because the choice of the
// primary service relies on it.
StateEntries stateEntriesOf(const std::vector<WrittenUnit> &units, const Json &description) {
    StateEntries entries;
    std::optional<std::pair<const WrittenUnit *, LinkState>> primary;
    bool primaryHasRouter = false;
    // Kept in a local because link points into this array while a unit is handled.
    const Json interfaces = description.value("Interfaces", Json::array());
    for (const WrittenUnit &unit : units) {
        const Json *link = nullptr;
        for (const Json &candidate : interfaces)
            if (candidate.value("Name", "") == unit.device) link = &candidate;
        // A device networkd does not list gets no keys at all, not even its Link key, and cannot
        // become primary.
        if (!link) continue;
        LinkState state = linkStateOf(*link);
        const std::string service = "State:/Network/Service/" + unit.serviceID + "/";
        entries.emplace_back("State:/Network/Interface/" + unit.device + "/Link",
                             Values().string(CFSTR("OperationalState"), state.operationalState).make());
        if (!state.ipv4.empty()) {
            Values ipv4;
            ipv4.strings(kSCPropNetIPv4Addresses, state.ipv4).strings(kSCPropNetIPv4SubnetMasks, state.masks);
            // The router goes out only inside an entry that has addresses; a gateway on a link
            // without an IPv4 address is not published.
            if (state.router4) ipv4.string(kSCPropNetIPv4Router, *state.router4);
            entries.emplace_back(service + "IPv4", ipv4.string(CFSTR("InterfaceName"), unit.device).make());
        }
        if (!state.ipv6.empty()) {
            Values ipv6;
            ipv6.strings(CFSTR("Addresses"), state.ipv6).numbers(CFSTR("PrefixLength"), state.prefixes);
            if (state.router6) ipv6.string(CFSTR("Router"), *state.router6);
            entries.emplace_back(service + "IPv6", ipv6.string(CFSTR("InterfaceName"), unit.device).make());
        }
        if (!state.dns.empty() || !state.domains.empty()) {
            Values dns;
            if (!state.dns.empty()) dns.strings(kSCPropNetDNSServerAddresses, state.dns);
            if (!state.domains.empty()) dns.strings(kSCPropNetDNSSearchDomains, state.domains);
            entries.emplace_back(service + "DNS", dns.make());
        }
        // The first service of the order with a default route, else the
        // first with an address: the units come in service order.
        const bool hasRouter = state.router4.has_value();
        // With A (address only), B and C (both with a router) in that order, A is taken first, B
        // replaces it, and C changes nothing because primaryHasRouter is already true. A service
        // with IPv6 alone is never primary, as the key built from this is the IPv4 one.
        if (!state.ipv4.empty() && (!primary || (hasRouter && !primaryHasRouter))) {
            primary.emplace(&unit, state);
            primaryHasRouter = hasRouter;
        }
    }
    if (primary) {
        Values global;
        global.string(CFSTR("PrimaryService"), primary->first->serviceID)
            .string(CFSTR("PrimaryInterface"), primary->first->device);
        if (primary->second.router4) global.string(kSCPropNetIPv4Router, *primary->second.router4);
        entries.emplace_back("State:/Network/Global/IPv4", global.make());
    }
    return entries;
}

} // namespace

int updateNetworkState(const std::string &root, NetworkdBus *connected) {
    std::optional<std::string> described;
    int reached = kSCStatusNoStoreServer;
    if (connected) {
        // Reuses the apply's connection, so this call counts against the deadline already running;
        // status() then tells why a description is missing.
        described = connected->describe();
        reached = connected->status();
    } else if (networkdServesRoot(root)) {
        NetworkdBus bus;
        // reached first holds the outcome of finding networkd, then that of Describe, so a timeout
        // in either step ends in the early return below. A root networkd does not serve keeps the
        // initial kSCStatusNoStoreServer.
        reached = bus.reach().status;
        if (reached == kSCStatusOK) described = bus.describe();
        if (reached == kSCStatusOK) reached = bus.status();
    }
    // What networkd last said stays until it answers again.
    if (!described && reached == kSCStatusNotAnswering) return kSCStatusNotAnswering;
    // wpa_supplicant's own answer, whatever networkd's
    StateEntries airport = wpa::airportState(root);
    // No description, and not for want of an answer in time: only wpa_supplicant's entries are
    // handed over, with no engine named. A failure to publish takes precedence over
    // kSCStatusNoStoreServer.
    if (!described) {
        if (int status = publishState(root, nullptr, std::move(airport))) return status;
        return kSCStatusNoStoreServer;
    }
    // The false turns off exceptions: malformed text comes back as a discarded value, and the
    // function returns before anything is published.
    Json description = Json::parse(*described, nullptr, false);
    if (description.is_discarded() || !description.is_object()) return kSCStatusFailed;
    StateEntries entries = stateEntriesOf(readWrittenUnits(root), description);
    // Both sets go out in a single publishState call, so wpa_supplicant's entries are part of the
    // same update as networkd's.
    std::move(airport.begin(), airport.end(), std::back_inserter(entries));
    return publishState(root, "networkd", std::move(entries));
}

} // namespace netprefs::sc
