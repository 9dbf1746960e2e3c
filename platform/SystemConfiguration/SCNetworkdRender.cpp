// The current set as systemd-networkd units: one unit per device of the
// active non-PPP services, every value checked before any text is made.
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
//   Proxies, AppleTalk, NetInfo, AirPort, PPP, Modem: not mapped (networkd
//   has none of them; Wi-Fi networks are joined elsewhere, PPP by pppd).
#include "SCNetworkdInternal.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <optional>
#include <set>

namespace netprefs::sc {

// Turns the current set of a preferences tree into the text of systemd-networkd units, all in
// memory. renderNetworkdPlan follows the set's service order, wraps each active service in a
// ServiceReader and passes it to renderService, which reads and checks the values entity by entity
// before it builds the text. The reader keeps the first refusal, and both functions test for it,
// so one bad value ends the whole plan. A service that is merely not for networkd gives nullopt
// without a refusal and is skipped. The number of units kept so far is passed along as the order,
// which sets the route metric.
const std::string_view kNetworkdUnitMarker = "# Written by netprefs from the network preferences; replaced at each apply.";

namespace {

// renderService builds file names from these two and isNetworkdUnitName recognises them by the
// same two: eth0 becomes 10-netprefs-eth0.network. Changing either means that units already
// written are no longer recognised by name.
constexpr std::string_view kUnitPrefix = "10-netprefs-";
constexpr std::string_view kUnitSuffix = ".network";
constexpr int kFirstMetric = 100;
constexpr int kMetricStep = 100;
// The kernel's limit on an interface name, without its NUL.
constexpr size_t kMaxInterfaceName = 15;

// How each address method renders.
struct IPv4Method {
    std::string_view name;
    bool dhcp;
    // When set, the entity must hold at least one address; otherwise its Addresses, SubnetMasks
    // and Router are not even read.
    bool staticAddresses;
    bool linkLocal;
};
// Names are compared exactly, case included, and a method that is not in the table is refused. PPP
// needs no row because renderService has returned before it looks here.
constexpr IPv4Method kIPv4Methods[] = {
    {"DHCP", true, false, false},
    {"BOOTP", true, false, false},   // networkd's client speaks DHCP, which BOOTP servers answer
    {"Manual", false, true, false},
    {"INFORM", false, true, false},  // networkd has no DHCPINFORM: the address is set by hand
    {"LinkLocal", false, false, true},
};
// There is no link-local flag as in IPv4Method: an active IPv6 entity turns link-local addressing
// on whatever its method, so the LinkLocal row has both flags off.
struct IPv6Method {
    std::string_view name;
    bool acceptRA;
    bool staticAddresses;
};
constexpr IPv6Method kIPv6Methods[] = {
    {"Automatic", true, false},
    {"Manual", false, true},
    {"LinkLocal", false, false},
};

// A refused value: where and what.
struct Refusal {
    std::string message;
};

// Values go into the unit unescaped, one per line, so a newline inside one would begin a new
// setting or section. The loop variable is unsigned because bytes of 0x80 and up, as in UTF-8
// names, could otherwise be negative and count as below 0x20.
bool hasControlCharacter(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// Built by appending: g++ 12 at -O3 warns wrongly (-Wrestrict) about "text" + std::string.
std::string quoted(std::string_view text) { return std::string(1, '"').append(text).append(1, '"'); }

// The kernel's rule for an interface name, and nothing networkd's Name=
// would read as a pattern or a list.
bool isInterfaceName(std::string_view name) {
    if (name.empty() || name.size() > kMaxInterfaceName || name == "." || name == "..") return false;
    // The test c <= 0x20 takes in the space as well as the control characters: "eth0 eth1" would
    // match two devices. A leading "!" would invert the match. The slash matters twice, since the
    // name also becomes part of the unit's file name.
    for (unsigned char c : name)
        if (c <= 0x20 || c == 0x7f || c == '/' || c == ':' || c == '*' || c == '?' || c == '[' || c == ']' ||
            c == '!' || c == '\\' || c == '"' || c == '\'')
            return false;
    return true;
}

bool isDomainName(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    // Spaces must fail here because renderService joins the domains with spaces into one Domains=
    // line. The unsigned type keeps bytes of 0x80 and up within the range std::isalnum accepts.
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_')) return false;
    return true;
}

bool isAddress(int family, const std::string &text) {
    std::array<unsigned char, 16> bytes;
    return ::inet_pton(family, text.c_str(), bytes.data()) == 1;
}

// The prefix length of a contiguous IPv4 mask.
std::optional<int> prefixOfMask(const std::string &mask) {
    in_addr parsed;
    if (::inet_pton(AF_INET, mask.c_str(), &parsed) != 1) return std::nullopt;
    // Host order puts the mask's leading bits at the top of the number, which the shift below
    // relies on.
    const uint32_t bits = ntohl(parsed.s_addr);
    const int prefix = __builtin_popcount(bits);
    // An all-zero mask is a valid prefix of 0, and it must leave here because shifting a 32-bit
    // value by 32 is undefined.
    if (prefix == 0) return 0;
    if (bits != ~uint32_t(0) << (32 - prefix)) return std::nullopt;
    return prefix;
}

// The mask of the address's class, for a manual address given without one.
int classfulPrefix(const std::string &address) {
    // The address must have passed isAddress already: the result of the parse is not tested, and a
    // failed one would leave parsed without a value.
    in_addr parsed;
    ::inet_pton(AF_INET, address.c_str(), &parsed);
    const uint32_t first = ntohl(parsed.s_addr) >> 24;
    return first < 128 ? 8 : first < 192 ? 16 : 24;
}

// Reads one service's values, naming the service in every refusal.
class ServiceReader {
public:
    // The reader takes no reference to the service, so the dictionary must outlive it. Without a
    // user-defined name, name_ stays empty and refusals show "" beside the ID.
    ServiceReader(std::string serviceID, CFDictionaryRef service) : id_(std::move(serviceID)), service_(service) {
        if (std::optional<std::string> name = utf8String(CFDictionaryGetValue(service, kSCPropUserDefinedName)))
            name_ = *name;
    }

    // An active entity, or null.
    CFDictionaryRef entity(CFStringRef name) const {
        // Missing, not a dictionary and marked inactive all look the same to the caller: no
        // configuration of that kind and no refusal. The result is borrowed from the service.
        CFTypeRef value = CFDictionaryGetValue(service_, name);
        if (!isDictionary(value) || CFDictionaryContainsKey(static_cast<CFDictionaryRef>(value), kSCResvInactive))
            return nullptr;
        return static_cast<CFDictionaryRef>(value);
    }

    // An empty result means either that the key is absent or that its value was refused; only
    // refused() tells them apart. Callers may therefore make several reads and test once before
    // they use the values.
    std::optional<std::string> string(CFDictionaryRef entity, std::string_view entityName, CFStringRef key) {
        CFTypeRef value = CFDictionaryGetValue(entity, key);
        if (!value) return std::nullopt;
        std::optional<std::string> text = utf8String(value);
        if (!text) return refuse(entityName, key, "is not a string"), std::nullopt;
        if (hasControlCharacter(*text)) return refuse(entityName, key, quoted(*text) + " holds a control character"), std::nullopt;
        return text;
    }
    // An absent key gives an empty list without a refusal. After a refusal the list may hold the
    // items read before the bad one, so it must not be used until refused() has been tested.
    std::vector<std::string> strings(CFDictionaryRef entity, std::string_view entityName, CFStringRef key) {
        std::vector<std::string> texts;
        CFTypeRef value = CFDictionaryGetValue(entity, key);
        if (!value) return texts;
        if (!isArray(value)) return refuse(entityName, key, "is not an array of strings"), texts;
        auto array = static_cast<CFArrayRef>(value);
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
            std::optional<std::string> text = utf8String(CFArrayGetValueAtIndex(array, i));
            if (!text) return refuse(entityName, key, "is not an array of strings"), texts;
            if (hasControlCharacter(*text))
                return refuse(entityName, key, quoted(*text) + " holds a control character"), texts;
            texts.push_back(std::move(*text));
        }
        return texts;
    }
    // CFNumberGetValue returns false when the conversion loses something, so 1500.5 or a number
    // beyond 32 bits is refused rather than rounded or cut.
    std::optional<int> number(CFDictionaryRef entity, std::string_view entityName, CFStringRef key) {
        CFTypeRef value = CFDictionaryGetValue(entity, key);
        if (!value) return std::nullopt;
        int32_t n = 0;
        if (!hasType(value, CFNumberGetTypeID()) ||
            !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &n))
            return refuse(entityName, key, "is not a whole number"), std::nullopt;
        return n;
    }
    // A bad item refuses the whole list instead of being skipped, because the caller pairs items
    // with addresses by position and a gap would shift the later ones.
    std::vector<int> numbers(CFDictionaryRef entity, std::string_view entityName, CFStringRef key) {
        std::vector<int> found;
        CFTypeRef value = CFDictionaryGetValue(entity, key);
        if (!value) return found;
        if (!isArray(value)) return refuse(entityName, key, "is not an array of numbers"), found;
        auto array = static_cast<CFArrayRef>(value);
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
            CFTypeRef item = CFArrayGetValueAtIndex(array, i);
            int32_t n = 0;
            if (!hasType(item, CFNumberGetTypeID()) ||
                !CFNumberGetValue(static_cast<CFNumberRef>(item), kCFNumberSInt32Type, &n))
                return refuse(entityName, key, "is not an array of numbers"), found;
            found.push_back(n);
        }
        return found;
    }

    void refuse(std::string_view entityName, CFStringRef key, const std::string &what) {
        // The first refusal wins, so the message names the original cause even if later checks
        // also fail.
        if (refusal_) return;
        std::string where = std::string("service ").append(quoted(name_)).append(" (").append(id_).append("): ");
        where.append(entityName);
        // The key is null when the fault lies in the service ID itself. With a key, the message
        // reads like: service "Office" (ID): IPv4 Router: "x" is not an IPv4 address.
        if (key) where.append(" ").append(utf8(key));
        refusal_ = Refusal{where.append(": ").append(what)};
    }
    bool refused() const { return refusal_.has_value(); }
    // Call this only when refused() is true; refusal_ is dereferenced without a test.
    const std::string &message() const { return refusal_->message; }

private:
    std::string id_;
    std::string name_;
    // Borrowed from the tree, as are the entities handed out from it.
    CFDictionaryRef service_;
    std::optional<Refusal> refusal_;
};

// A unit's text, section by section.
class UnitText {
public:
    void section(std::string_view name) { text_.append("\n[").append(name).append("]\n"); }
    // The value is written as it stands, so it must have been checked before it gets here.
    void set(std::string_view key, const std::string &value) { text_.append(key).append("=").append(value).append("\n"); }
    // Gives write access so that renderService can put the leading comment lines in and move the
    // finished text out.
    std::string &text() { return text_; }

private:
    std::string text_;
};

struct Route {
    std::string gateway;
};

// Renders one service (refusals recorded in reader); nullopt when it is not
// for networkd or was refused.
std::optional<RenderedService> renderService(ServiceReader &reader, const std::string &serviceID, int order) {
    CFDictionaryRef interface = reader.entity(kSCEntNetInterface);
    if (!interface) return std::nullopt;
    // A refusal recorded by this read or by the IPv4 method read below does not return at once;
    // the refused() test after the device name catches it.
    std::optional<std::string> type = reader.string(interface, "Interface", kSCPropNetInterfaceType);
    if (type && *type == "PPP") return std::nullopt;
    // A service whose address comes over PPP is pppd's whatever its interface says.
    if (CFDictionaryRef ipv4 = reader.entity(kSCEntNetIPv4)) {
        std::optional<std::string> method = reader.string(ipv4, "IPv4", kSCPropNetIPv4ConfigMethod);
        if (method && *method == "PPP") return std::nullopt;
    }
    std::optional<std::string> device = reader.string(interface, "Interface", kSCPropNetInterfaceDeviceName);
    // A missing device name is no error: the service is passed over, and only a recorded refusal
    // stops the plan.
    if (reader.refused() || !device) return std::nullopt;
    if (!isInterfaceName(*device)) {
        reader.refuse("Interface", kSCPropNetInterfaceDeviceName, quoted(*device) + " is not an interface name");
        return std::nullopt;
    }
    // order counts the units kept so far, not places in the service order. If the second of three
    // listed services is skipped, the third has order 1 and metric 200. The kernel prefers the
    // lower metric, so earlier services win the default route.
    const int metric = kFirstMetric + order * kMetricStep;
    const std::string metricText = std::to_string(metric);

    // IPv4 and IPv6 entries share this list and the routes, with IPv4 first.
    std::vector<std::string> addresses;   // "ADDRESS/PREFIX"
    std::vector<Route> routes;
    bool dhcp = false, acceptRA = false, linkLocal4 = false, ipv6 = false;

    if (CFDictionaryRef ipv4 = reader.entity(kSCEntNetIPv4)) {
        std::optional<std::string> method = reader.string(ipv4, "IPv4", kSCPropNetIPv4ConfigMethod);
        const IPv4Method *how = nullptr;
        // how stays null both for a missing method and for an unknown one; the refusal below tells
        // them apart by whether method has a value.
        for (const IPv4Method &candidate : kIPv4Methods)
            if (method && candidate.name == *method) how = &candidate;
        if (!reader.refused() && !how)
            reader.refuse("IPv4", kSCPropNetIPv4ConfigMethod,
                          method ? quoted(*method) + " is not a method networkd can configure" : "is missing");
        if (reader.refused()) return std::nullopt;
        dhcp = how->dhcp;
        linkLocal4 = how->linkLocal;
        if (how->staticAddresses) {
            std::vector<std::string> given = reader.strings(ipv4, "IPv4", kSCPropNetIPv4Addresses);
            std::vector<std::string> masks = reader.strings(ipv4, "IPv4", kSCPropNetIPv4SubnetMasks);
            std::optional<std::string> router = reader.string(ipv4, "IPv4", kSCPropNetIPv4Router);
            if (reader.refused()) return std::nullopt;
            // There is no return here: with no addresses the loop does not run, the router is
            // passed over, and the refused() test at the end of the block leaves.
            if (given.empty()) reader.refuse("IPv4", kSCPropNetIPv4Addresses, "a " + *method + " method needs an address");
            for (size_t i = 0; i < given.size() && !reader.refused(); ++i) {
                if (!isAddress(AF_INET, given[i])) {
                    reader.refuse("IPv4", kSCPropNetIPv4Addresses, quoted(given[i]) + " is not an IPv4 address");
                    break;
                }
                int prefix = classfulPrefix(given[i]);
                if (i < masks.size()) {
                    std::optional<int> fromMask = prefixOfMask(masks[i]);
                    if (!fromMask) {
                        reader.refuse("IPv4", kSCPropNetIPv4SubnetMasks, quoted(masks[i]) + " is not a subnet mask");
                        break;
                    }
                    prefix = *fromMask;
                }
                addresses.push_back(given[i] + "/" + std::to_string(prefix));
            }
            if (router && !reader.refused()) {
                if (!isAddress(AF_INET, *router))
                    reader.refuse("IPv4", kSCPropNetIPv4Router, quoted(*router) + " is not an IPv4 address");
                else routes.push_back({*router});
            }
            if (reader.refused()) return std::nullopt;
        }
    }
    if (CFDictionaryRef v6 = reader.entity(kSCEntNetIPv6)) {
        std::optional<std::string> method = reader.string(v6, "IPv6", kSCPropNetIPv6ConfigMethod);
        const IPv6Method *how = nullptr;
        for (const IPv6Method &candidate : kIPv6Methods)
            if (method && candidate.name == *method) how = &candidate;
        if (!reader.refused() && !how)
            reader.refuse("IPv6", kSCPropNetIPv6ConfigMethod,
                          method ? quoted(*method) + " is not a method networkd can configure" : "is missing");
        if (reader.refused()) return std::nullopt;
        // Set for every accepted method, since it decides the IPv6 half of LinkLocalAddressing=
        // below.
        ipv6 = true;
        acceptRA = how->acceptRA;
        if (how->staticAddresses) {
            std::vector<std::string> given = reader.strings(v6, "IPv6", CFSTR("Addresses"));
            std::vector<int> prefixes = reader.numbers(v6, "IPv6", CFSTR("PrefixLength"));
            std::optional<std::string> router = reader.string(v6, "IPv6", CFSTR("Router"));
            if (reader.refused()) return std::nullopt;
            if (given.empty()) reader.refuse("IPv6", CFSTR("Addresses"), "a Manual method needs an address");
            for (size_t i = 0; i < given.size() && !reader.refused(); ++i) {
                if (!isAddress(AF_INET6, given[i])) {
                    reader.refuse("IPv6", CFSTR("Addresses"), quoted(given[i]) + " is not an IPv6 address");
                    break;
                }
                // An address without a prefix length of its own gets 64. The range test below
                // accepts both ends, 0 and 128.
                const int prefix = i < prefixes.size() ? prefixes[i] : 64;
                if (prefix < 0 || prefix > 128) {
                    reader.refuse("IPv6", CFSTR("PrefixLength"), std::to_string(prefix) + " is not a prefix length");
                    break;
                }
                addresses.push_back(given[i] + "/" + std::to_string(prefix));
            }
            if (router && !reader.refused()) {
                if (!isAddress(AF_INET6, *router))
                    reader.refuse("IPv6", CFSTR("Router"), quoted(*router) + " is not an IPv6 address");
                else routes.push_back({*router});
            }
            if (reader.refused()) return std::nullopt;
        }
    }

    std::vector<std::string> dnsServers, domains;
    if (CFDictionaryRef dns = reader.entity(kSCEntNetDNS)) {
        dnsServers = reader.strings(dns, "DNS", kSCPropNetDNSServerAddresses);
        std::optional<std::string> domainName = reader.string(dns, "DNS", kSCPropNetDNSDomainName);
        std::vector<std::string> search = reader.strings(dns, "DNS", kSCPropNetDNSSearchDomains);
        if (reader.refused()) return std::nullopt;
        // Both families may be mixed in one list, and their order is kept in the DNS= lines.
        for (const std::string &server : dnsServers)
            if (!isAddress(AF_INET, server) && !isAddress(AF_INET6, server)) {
                reader.refuse("DNS", kSCPropNetDNSServerAddresses, quoted(server) + " is not an IP address");
                return std::nullopt;
            }
        if (domainName) {
            if (!isDomainName(*domainName)) {
                reader.refuse("DNS", kSCPropNetDNSDomainName, quoted(*domainName) + " is not a domain name");
                return std::nullopt;
            }
            // DomainName goes in before the search domains, so it stands first in Domains=.
            domains.push_back(*domainName);
        }
        for (const std::string &domain : search) {
            if (!isDomainName(domain)) {
                reader.refuse("DNS", kSCPropNetDNSSearchDomains, quoted(domain) + " is not a domain name");
                return std::nullopt;
            }
            // Drops repeats but keeps the first place: DomainName a.example with search domains
            // b.example and a.example gives "a.example b.example". The comparison is exact, so
            // names that differ in case both stay.
            if (std::find(domains.begin(), domains.end(), domain) == domains.end()) domains.push_back(domain);
        }
    }
    std::optional<int> mtu;
    if (CFDictionaryRef ethernet = reader.entity(kSCEntNetEthernet)) {
        mtu = reader.number(ethernet, "Ethernet", CFSTR("MTU"));
        if (reader.refused()) return std::nullopt;
        // Both limits are themselves accepted. Without an MTU value no [Link] section is written,
        // and the device's MTU is left as it is.
        if (mtu && (*mtu < 68 || *mtu > 65535)) {
            reader.refuse("Ethernet", CFSTR("MTU"), std::to_string(*mtu) + " is not an MTU (68 to 65535)");
            return std::nullopt;
        }
    }

    UnitText unit;
    // The marker has to be the first line. The service ID sits on a comment line of its own, which
    // holds only because renderNetworkdPlan refuses IDs with control characters before calling
    // this function.
    unit.text() = std::string(kNetworkdUnitMarker) + "\n# Service: " + serviceID + "\n# Order: " +
                  std::to_string(order) + "\n";
    unit.section("Match");
    unit.set("Name", *device);
    if (mtu) {
        unit.section("Link");
        unit.set("MTUBytes", std::to_string(*mtu));
    }
    unit.section("Network");
    // This and the next two settings are written even when they are off, because leaving them out
    // would let networkd's own defaults apply.
    unit.set("DHCP", dhcp ? "ipv4" : "no");
    // IPv4 LinkLocal with an active IPv6 entity gives "yes", either one alone gives its own
    // family, and plain DHCP without IPv6 gives "no".
    unit.set("LinkLocalAddressing", linkLocal4 && ipv6 ? "yes" : linkLocal4 ? "ipv4" : ipv6 ? "ipv6" : "no");
    unit.set("IPv6AcceptRA", acceptRA ? "yes" : "no");
    for (const std::string &address : addresses) unit.set("Address", address);
    for (const std::string &server : dnsServers) unit.set("DNS", server);
    if (!domains.empty()) {
        std::string joined;
        // The separator goes before every domain but the first, so the line has no space at either
        // end.
        for (const std::string &domain : domains) joined += (joined.empty() ? "" : " ") + domain;
        unit.set("Domains", joined);
    }
    // Each gateway needs a [Route] section of its own. There are at most two, one per family, and
    // they share the service's metric.
    for (const Route &route : routes) {
        unit.section("Route");
        unit.set("Gateway", route.gateway);
        unit.set("Metric", metricText);
    }
    if (dhcp) {
        unit.section("DHCPv4");
        unit.set("SendRelease", "yes");
        unit.set("RouteMetric", metricText);
        // Servers handed out by DHCP are turned off only when the service names its own; with an
        // empty list they stay in use. The router advertisement section below follows the same
        // rule.
        if (!dnsServers.empty()) unit.set("UseDNS", "no");
    }
    if (acceptRA) {
        unit.section("IPv6AcceptRA");
        unit.set("RouteMetric", metricText);
        if (!dnsServers.empty()) unit.set("UseDNS", "no");
    }
    // The file name depends on the device alone, so two services on one device would claim the
    // same file; renderNetworkdPlan keeps only the first.
    return RenderedService{serviceID, *device, std::string(kUnitPrefix) + *device + std::string(kUnitSuffix),
                           std::move(unit.text())};
}

// Joins the parts with single slashes: "a", "b" and "c" give "a/b/c". The string comes from a
// Create function, so the caller owns it; both callers hand it to a CFRef.
CFStringRef joinedPath(std::initializer_list<CFStringRef> parts) {
    CFMutableStringRef path = CFStringCreateMutable(nullptr, 0);
    bool first = true;
    for (CFStringRef part : parts) {
        if (!first) CFStringAppend(path, CFSTR("/"));
        CFStringAppend(path, part);
        first = false;
    }
    return path;
}

} // namespace

bool isNetworkdUnitName(std::string_view name) {
    // The size must be strictly greater, so a name with nothing between prefix and suffix,
    // 10-netprefs-.network, is not taken for ours.
    return name.size() > kUnitPrefix.size() + kUnitSuffix.size() && name.starts_with(kUnitPrefix) &&
           name.ends_with(kUnitSuffix);
}

bool renderNetworkdPlan(CFDictionaryRef tree, const PreferencesLookup &valueAt, NetworkdPlan &plan,
                        std::string &message) {
    // Units collect in this local plan and are moved out at the very end, which is what leaves the
    // caller's plan alone after a refusal.
    NetworkdPlan rendered;
    CFTypeRef currentSet = CFDictionaryGetValue(tree, kSCPrefCurrentSet);
    CFTypeRef globalIPv4 = nullptr;
    // Without a usable current set or service order, count below is 0 and the function succeeds
    // with an empty plan. The casts of currentSet in the loop rely on this test, because count is
    // above 0 only when it is a string.
    if (isString(currentSet)) {
        CFRef<CFStringRef> globalPath(
            joinedPath({static_cast<CFStringRef>(currentSet), kSCCompNetwork, kSCCompGlobal, kSCEntNetIPv4}));
        globalIPv4 = valueAt(globalPath.get());
    }
    CFTypeRef order = isDictionary(globalIPv4)
                          ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(globalIPv4), kSCPropNetServiceOrder)
                          : nullptr;
    const CFIndex count = isArray(order) ? CFArrayGetCount(static_cast<CFArrayRef>(order)) : 0;
    std::set<std::string> devices;
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef listed = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(order), i);
        // An entry that cannot be one component of a path is passed over rather than refused, as
        // is one whose service is missing or inactive.
        if (!isPathComponentString(listed)) continue;
        CFRef<CFStringRef> servicePath(joinedPath(
            {static_cast<CFStringRef>(currentSet), kSCCompNetwork, kSCCompService, static_cast<CFStringRef>(listed)}));
        CFTypeRef service = valueAt(servicePath.get());
        if (!isDictionary(service) || CFDictionaryContainsKey(static_cast<CFDictionaryRef>(service), kSCResvInactive))
            continue;
        const std::string serviceID = utf8(static_cast<CFStringRef>(listed));
        ServiceReader reader(serviceID, static_cast<CFDictionaryRef>(service));
        if (hasControlCharacter(serviceID)) reader.refuse("service ID", nullptr, "holds a control character");
        // The order is the number of units already kept. A second service on a device in use is
        // still rendered and checked in full, so a bad value in it refuses the plan, but it is
        // then dropped without using up a metric.
        std::optional<RenderedService> unit =
            reader.refused() ? std::nullopt : renderService(reader, serviceID, int(rendered.services.size()));
        if (reader.refused()) {
            message = reader.message();
            return false;
        }
        // One unit per device: the first service of the order that uses it.
        if (unit && devices.insert(unit->device).second) rendered.services.push_back(std::move(*unit));
    }
    plan = std::move(rendered);
    return true;
}

} // namespace netprefs::sc
