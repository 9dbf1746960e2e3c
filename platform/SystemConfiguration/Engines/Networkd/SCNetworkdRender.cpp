// The location model as systemd-networkd units: one unit per device of the
// active non-PPP services. The model has checked every value; this file
// only writes text, and touches no file.
//
// The mapping, in one place (the README's table says the same):
//   Interface DeviceName            [Match] Name= (one unit per device: the
//                                   first service of the order that uses it)
//   Interface Type PPP, IPv4 PPP    not rendered: pppd dials it
//   IPv4 ConfigMethod DHCP, BOOTP   DHCP=ipv4, [DHCPv4] SendRelease=yes, RouteMetric=
//   IPv4 ConfigMethod Manual, INFORM Address= from Addresses + SubnetMasks,
//                                   [Route] Gateway= Router, Metric=
//   IPv4 ConfigMethod LinkLocal     LinkLocalAddressing=ipv4
//   IPv6 ConfigMethod Automatic     IPv6AcceptRA=yes, [IPv6AcceptRA] RouteMetric=
//   IPv6 ConfigMethod Manual        Address= from Addresses + PrefixLength,
//                                   [Route] Gateway= Router, Metric=
//   IPv6 ConfigMethod LinkLocal     LinkLocalAddressing=ipv6 alone
//   DNS ServerAddresses             DNS= (and the DHCP/RA servers are not used)
//   DNS DomainName, SearchDomains   Domains=
//   Ethernet MTU                    [Link] MTUBytes=
//   service order                   route metrics: 100 for the first rendered
//                                   service, 100 more for each next one
//   __INACTIVE__ service/entity     no unit / no configuration of that kind
//   AirPort                         no unit line: wpa_supplicant joins the
//                                   network (Wpa/), then the unit configures
//                                   the device's addresses
//   Proxies, AppleTalk, NetInfo, PPP, Modem: not mapped (networkd has none
//   of them; PPP is dialled by pppd).
#include "SCNetworkdInternal.h"

#include <sys/socket.h>

namespace netprefs::sc {

const std::string_view kNetworkdUnitMarker = "# Written by netprefs from the network preferences; replaced at each apply.";

namespace {

using layout::kNetworkdUnitPrefix;
using layout::kNetworkdUnitSuffix;
constexpr int kFirstMetric = 100;
constexpr int kMetricStep = 100;

bool isDHCP(const std::optional<FamilyConfig> &config) {
    return config && (config->method == AddressMethod::DHCP || config->method == AddressMethod::BOOTP);
}
bool isLinkLocal(const std::optional<FamilyConfig> &config) {
    return config && config->method == AddressMethod::LinkLocal;
}

// The unit of one service of the model, checked and with a device; order:
// its place among the rendered ones.
RenderedService renderService(const ServiceModel &service, int order) {
    const std::string metricText = std::to_string(kFirstMetric + order * kMetricStep);
    const bool dhcp = isDHCP(service.ipv4);
    const bool acceptRA = service.ipv6 && service.ipv6->method == AddressMethod::Automatic;
    const bool linkLocal4 = isLinkLocal(service.ipv4), ipv6 = service.ipv6.has_value();

    SectionedText unit;
    unit.text() = std::string(kNetworkdUnitMarker) + "\n# Service: " + service.id + "\n# Order: " +
                  std::to_string(order) + "\n";
    unit.section("Match");
    unit.set("Name", *service.device);
    if (service.mtu) {
        unit.section("Link");
        unit.set("MTUBytes", std::to_string(*service.mtu));
    }
    unit.section("Network");
    unit.set("DHCP", dhcp ? "ipv4" : "no");
    unit.set("LinkLocalAddressing", linkLocal4 && ipv6 ? "yes" : linkLocal4 ? "ipv4"
                                                             : ipv6         ? "ipv6"
                                                                            : "no");
    unit.set("IPv6AcceptRA", acceptRA ? "yes" : "no");
    for (const std::optional<FamilyConfig> *config : {&service.ipv4, &service.ipv6})
        if (*config)
            for (const PrefixedAddress &address : (*config)->addresses)
                unit.set("Address", address.address + "/" + std::to_string(address.prefix));
    for (const std::string &server : service.dnsServers) unit.set("DNS", server);
    if (!service.domains.empty()) {
        std::string joined;
        for (const std::string &domain : service.domains) joined += (joined.empty() ? "" : " ") + domain;
        unit.set("Domains", joined);
    }
    for (const std::optional<FamilyConfig> *config : {&service.ipv4, &service.ipv6}) {
        if (!*config || !(*config)->router) continue;
        unit.section("Route");
        unit.set("Gateway", *(*config)->router);
        unit.set("Metric", metricText);
    }
    if (dhcp) {
        unit.section("DHCPv4");
        unit.set("SendRelease", "yes");
        unit.set("RouteMetric", metricText);
        if (!service.dnsServers.empty()) unit.set("UseDNS", "no");
    }
    if (acceptRA) {
        unit.section("IPv6AcceptRA");
        unit.set("RouteMetric", metricText);
        if (!service.dnsServers.empty()) unit.set("UseDNS", "no");
    }
    return RenderedService{service.id, *service.device, layout::networkdUnitName(*service.device), std::move(unit.text()),
                           service.wifi};
}

} // namespace

bool isNetworkdUnitName(std::string_view name) {
    return name.size() > kNetworkdUnitPrefix.size() + kNetworkdUnitSuffix.size() &&
           name.starts_with(kNetworkdUnitPrefix) && name.ends_with(kNetworkdUnitSuffix);
}

std::optional<std::string> networkdCannotExpress(const ServiceModel &service) {
    if (const FamilyConfig *config = service.unknownMethod())
        return service.refusalAt(config->family == AF_INET ? "IPv4" : "IPv6", "ConfigMethod",
                                 "\"" + config->methodText + "\" is not a method networkd can configure");
    return std::nullopt;
}

NetworkdPlan renderNetworkdPlan(const LocationModel &location, const std::vector<bool> &refused) {
    ++engineWork().renders;
    NetworkdPlan plan;
    for (size_t i : servicesByDevice(location, refused))
        plan.services.push_back(renderService(location.services[i], int(plan.services.size())));
    return plan;
}

} // namespace netprefs::sc
