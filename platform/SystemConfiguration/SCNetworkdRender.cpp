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

bool isAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Why networkd's Domains= would drop name (with only a warning in its log);
// empty when it keeps it: labels of 1 to 63 letters, digits, "-" or "_"
// (a hyphen at either end is taken), at most 253 in all, one final dot allowed.
std::string_view whyNotDomainName(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    size_t label = 0;
    for (unsigned char c : name) {
        if (c == '.') {
            if (label == 0) return "is not a domain name: it has an empty label";
            label = 0;
        } else if (!isAsciiAlnum(c) && c != '-' && c != '_') {
            return "is not a domain name";
        } else if (++label > 63) {
            return "is not a domain name: a label is longer than 63 characters";
        }
    }
    if (label == 0) return "is not a domain name: it has an empty label";
    if (name.size() > 253) return "is not a domain name: it is longer than 253 characters";
    return {};
}

// A parsed address, in network byte order.
struct Address {
    int family;
    std::array<unsigned char, 16> bytes;
};

std::optional<Address> parseAddress(int family, const std::string &text) {
    Address address{family, {}};
    if (::inet_pton(family, text.c_str(), address.bytes.data()) != 1) return std::nullopt;
    return address;
}

// An IPv4 address as a number.
uint32_t ipv4Value(const Address &address) {
    const auto &b = address.bytes;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// Addresses that parse yet are no host's: networkd takes an unspecified
// address as a request for one from its pool (an IPv6 one for a random
// prefix) and an unspecified gateway as "on the link"; the kernel takes the
// rest as given, on a device where they mean nothing.
enum AddressKind : unsigned {
    kHostAddress = 0,
    kUnspecified = 1,
    kLoopback = 2,
    kMulticast = 4,
    kBroadcast = 8,
};
struct AddressKindWords {
    AddressKind kind;
    std::string_view words;
};
constexpr AddressKindWords kAddressKindWords[] = {
    {kUnspecified, "is the unspecified address"},
    {kLoopback, "is a loopback address"},
    {kMulticast, "is a multicast address"},
    {kBroadcast, "is the broadcast address"},
};
// The kinds each use refuses: a resolver on this host (127.0.0.53) may serve DNS.
constexpr unsigned kNoHostAddress = kUnspecified | kLoopback | kMulticast | kBroadcast;
constexpr unsigned kNoRouter = kNoHostAddress;
constexpr unsigned kNoDNSServer = kUnspecified | kMulticast | kBroadcast;

AddressKind kindOf(const Address &address) {
    const auto &b = address.bytes;
    if (address.family == AF_INET) {
        const uint32_t value = ipv4Value(address);
        if (value == 0) return kUnspecified;
        if (value == ~uint32_t(0)) return kBroadcast;
        if (b[0] == 127) return kLoopback;
        if ((b[0] & 0xf0) == 0xe0) return kMulticast;
        return kHostAddress;
    }
    if (b[0] == 0xff) return kMulticast;
    if (std::all_of(b.begin(), b.end() - 1, [](unsigned char c) { return c == 0; }))
        return b[15] == 0 ? kUnspecified : b[15] == 1 ? kLoopback : kHostAddress;
    return kHostAddress;
}

// Why address may not serve a use that refuses the kinds refused; empty when it may.
std::string_view refusedKind(const Address &address, unsigned refused) {
    const AddressKind kind = kindOf(address);
    for (const AddressKindWords &entry : kAddressKindWords)
        if (entry.kind == kind && (refused & kind)) return entry.words;
    return {};
}

// Why a host's IPv4 address cannot be address/prefix: the subnet's own
// address or its broadcast address (a /31 or /32 has neither); empty when it can.
std::string whyNotInSubnet(const Address &address, int prefix) {
    if (prefix < 1 || prefix > 30) return {};
    const uint32_t value = ipv4Value(address);
    const uint32_t mask = ~uint32_t(0) << (32 - prefix);
    if ((value & ~mask) != 0 && (value & ~mask) != ~mask) return {};
    in_addr network{htonl(value & mask)};
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &network, text, sizeof text);
    const std::string subnet = std::string(text) + "/" + std::to_string(prefix);
    return (value & ~mask) == 0 ? "is the address of the network " + subnet + ", not of a host"
                                : "is the broadcast address of " + subnet;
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

    // text as an address of family (AF_UNSPEC: either) for a use that
    // refuses the kinds refused; nullopt, refused, otherwise.
    std::optional<Address> address(std::string_view entityName, CFStringRef key, int family, const std::string &text,
                                   unsigned refused) {
        std::optional<Address> parsed = parseAddress(family == AF_UNSPEC ? AF_INET : family, text);
        if (!parsed && family == AF_UNSPEC) parsed = parseAddress(AF_INET6, text);
        if (!parsed) {
            refuse(entityName, key,
                   quoted(text) + (family == AF_INET    ? " is not an IPv4 address"
                                   : family == AF_INET6 ? " is not an IPv6 address"
                                                        : " is not an IP address"));
            return std::nullopt;
        }
        if (std::string_view kind = refusedKind(*parsed, refused); !kind.empty()) {
            refuse(entityName, key, quoted(text) + " " + std::string(kind));
            return std::nullopt;
        }
        return parsed;
    }

    void refuse(std::string_view entityName, CFStringRef key, const std::string &what) {
        if (refusal_) return;
        std::string where = std::string("service ").append(quoted(name_)).append(" (").append(id_).append("): ");
        where.append(entityName);
        if (key) where.append(" ").append(utf8(key));
        refusal_ = Refusal{where.append(": ").append(what)};
    }
    bool refused() const { return refusal_.has_value(); }
    const std::string &message() const { return refusal_->message; }
    // The device the service configures, once its name is known to be one.
    void setDevice(const std::string &device) { device_ = device; }
    const std::optional<std::string> &device() const { return device_; }

private:
    std::string id_;
    std::string name_;
    CFDictionaryRef service_;
    std::optional<Refusal> refusal_;
    std::optional<std::string> device_;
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
    std::optional<std::string> type = reader.string(interface, "Interface", kSCPropNetInterfaceType);
    if (type && *type == "PPP") return std::nullopt;
    // A service whose address comes over PPP is pppd's whatever its interface says.
    if (CFDictionaryRef ipv4 = reader.entity(kSCEntNetIPv4)) {
        std::optional<std::string> method = reader.string(ipv4, "IPv4", kSCPropNetIPv4ConfigMethod);
        if (method && *method == "PPP") return std::nullopt;
    }
    std::optional<std::string> device = reader.string(interface, "Interface", kSCPropNetInterfaceDeviceName);
    if (reader.refused() || !device) return std::nullopt;
    if (!isInterfaceName(*device)) {
        reader.refuse("Interface", kSCPropNetInterfaceDeviceName, quoted(*device) + " is not an interface name");
        return std::nullopt;
    }
    reader.setDevice(*device);
    const int metric = kFirstMetric + order * kMetricStep;
    const std::string metricText = std::to_string(metric);

    std::vector<std::string> addresses;   // "ADDRESS/PREFIX"
    std::vector<Route> routes;
    bool dhcp = false, acceptRA = false, linkLocal4 = false, ipv6 = false;

    if (CFDictionaryRef ipv4 = reader.entity(kSCEntNetIPv4)) {
        std::optional<std::string> method = reader.string(ipv4, "IPv4", kSCPropNetIPv4ConfigMethod);
        const IPv4Method *how = nullptr;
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
            if (given.empty()) reader.refuse("IPv4", kSCPropNetIPv4Addresses, "a " + *method + " method needs an address");
            for (size_t i = 0; i < given.size() && !reader.refused(); ++i) {
                std::optional<Address> address =
                    reader.address("IPv4", kSCPropNetIPv4Addresses, AF_INET, given[i], kNoHostAddress);
                if (!address) break;
                int prefix = classfulPrefix(given[i]);
                if (i < masks.size()) {
                    std::optional<int> fromMask = prefixOfMask(masks[i]);
                    if (!fromMask) {
                        reader.refuse("IPv4", kSCPropNetIPv4SubnetMasks, quoted(masks[i]) + " is not a subnet mask");
                        break;
                    }
                    // a /0 "subnet" holds every address: the kernel makes it a default route
                    if (*fromMask == 0) {
                        reader.refuse("IPv4", kSCPropNetIPv4SubnetMasks, quoted(masks[i]) + " leaves no network part");
                        break;
                    }
                    prefix = *fromMask;
                }
                if (std::string why = whyNotInSubnet(*address, prefix); !why.empty()) {
                    reader.refuse("IPv4", kSCPropNetIPv4Addresses, quoted(given[i]) + " " + why);
                    break;
                }
                addresses.push_back(given[i] + "/" + std::to_string(prefix));
            }
            if (router && !reader.refused() && reader.address("IPv4", kSCPropNetIPv4Router, AF_INET, *router, kNoRouter))
                routes.push_back({*router});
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
        ipv6 = true;
        acceptRA = how->acceptRA;
        if (how->staticAddresses) {
            std::vector<std::string> given = reader.strings(v6, "IPv6", CFSTR("Addresses"));
            std::vector<int> prefixes = reader.numbers(v6, "IPv6", CFSTR("PrefixLength"));
            std::optional<std::string> router = reader.string(v6, "IPv6", CFSTR("Router"));
            if (reader.refused()) return std::nullopt;
            if (given.empty()) reader.refuse("IPv6", CFSTR("Addresses"), "a Manual method needs an address");
            for (size_t i = 0; i < given.size() && !reader.refused(); ++i) {
                if (!reader.address("IPv6", CFSTR("Addresses"), AF_INET6, given[i], kNoHostAddress)) break;
                const int prefix = i < prefixes.size() ? prefixes[i] : 64;
                // 0 would make the address's subnet every address: a default route
                if (prefix < 1 || prefix > 128) {
                    reader.refuse("IPv6", CFSTR("PrefixLength"), std::to_string(prefix) + " is not a prefix length");
                    break;
                }
                addresses.push_back(given[i] + "/" + std::to_string(prefix));
            }
            if (router && !reader.refused() && reader.address("IPv6", CFSTR("Router"), AF_INET6, *router, kNoRouter))
                routes.push_back({*router});
            if (reader.refused()) return std::nullopt;
        }
    }

    std::vector<std::string> dnsServers, domains;
    if (CFDictionaryRef dns = reader.entity(kSCEntNetDNS)) {
        dnsServers = reader.strings(dns, "DNS", kSCPropNetDNSServerAddresses);
        std::optional<std::string> domainName = reader.string(dns, "DNS", kSCPropNetDNSDomainName);
        std::vector<std::string> search = reader.strings(dns, "DNS", kSCPropNetDNSSearchDomains);
        if (reader.refused()) return std::nullopt;
        for (const std::string &server : dnsServers)
            if (!reader.address("DNS", kSCPropNetDNSServerAddresses, AF_UNSPEC, server, kNoDNSServer))
                return std::nullopt;
        if (domainName) {
            if (std::string_view why = whyNotDomainName(*domainName); !why.empty()) {
                reader.refuse("DNS", kSCPropNetDNSDomainName, quoted(*domainName) + " " + std::string(why));
                return std::nullopt;
            }
            domains.push_back(*domainName);
        }
        for (const std::string &domain : search) {
            if (std::string_view why = whyNotDomainName(domain); !why.empty()) {
                reader.refuse("DNS", kSCPropNetDNSSearchDomains, quoted(domain) + " " + std::string(why));
                return std::nullopt;
            }
            if (std::find(domains.begin(), domains.end(), domain) == domains.end()) domains.push_back(domain);
        }
    }
    std::optional<int> mtu;
    if (CFDictionaryRef ethernet = reader.entity(kSCEntNetEthernet)) {
        mtu = reader.number(ethernet, "Ethernet", CFSTR("MTU"));
        if (reader.refused()) return std::nullopt;
        if (mtu && (*mtu < 68 || *mtu > 65535)) {
            reader.refuse("Ethernet", CFSTR("MTU"), std::to_string(*mtu) + " is not an MTU (68 to 65535)");
            return std::nullopt;
        }
    }

    UnitText unit;
    unit.text() = std::string(kNetworkdUnitMarker) + "\n# Service: " + serviceID + "\n# Order: " +
                  std::to_string(order) + "\n";
    unit.section("Match");
    unit.set("Name", *device);
    if (mtu) {
        unit.section("Link");
        unit.set("MTUBytes", std::to_string(*mtu));
    }
    unit.section("Network");
    unit.set("DHCP", dhcp ? "ipv4" : "no");
    unit.set("LinkLocalAddressing", linkLocal4 && ipv6 ? "yes" : linkLocal4 ? "ipv4" : ipv6 ? "ipv6" : "no");
    unit.set("IPv6AcceptRA", acceptRA ? "yes" : "no");
    for (const std::string &address : addresses) unit.set("Address", address);
    for (const std::string &server : dnsServers) unit.set("DNS", server);
    if (!domains.empty()) {
        std::string joined;
        for (const std::string &domain : domains) joined += (joined.empty() ? "" : " ") + domain;
        unit.set("Domains", joined);
    }
    for (const Route &route : routes) {
        unit.section("Route");
        unit.set("Gateway", route.gateway);
        unit.set("Metric", metricText);
    }
    if (dhcp) {
        unit.section("DHCPv4");
        unit.set("SendRelease", "yes");
        unit.set("RouteMetric", metricText);
        if (!dnsServers.empty()) unit.set("UseDNS", "no");
    }
    if (acceptRA) {
        unit.section("IPv6AcceptRA");
        unit.set("RouteMetric", metricText);
        if (!dnsServers.empty()) unit.set("UseDNS", "no");
    }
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
                        std::string &message, RefusedServices refused) {
    NetworkdPlan rendered;
    CFTypeRef currentSet = CFDictionaryGetValue(tree, kSCPrefCurrentSet);
    CFTypeRef globalIPv4 = nullptr;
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
        if (!isPathComponentString(listed)) continue;
        CFRef<CFStringRef> servicePath(joinedPath(
            {static_cast<CFStringRef>(currentSet), kSCCompNetwork, kSCCompService, static_cast<CFStringRef>(listed)}));
        CFTypeRef service = valueAt(servicePath.get());
        if (!isDictionary(service) || CFDictionaryContainsKey(static_cast<CFDictionaryRef>(service), kSCResvInactive))
            continue;
        const std::string serviceID = utf8(static_cast<CFStringRef>(listed));
        ServiceReader reader(serviceID, static_cast<CFDictionaryRef>(service));
        if (hasControlCharacter(serviceID)) reader.refuse("service ID", nullptr, "holds a control character");
        std::optional<RenderedService> unit =
            reader.refused() ? std::nullopt : renderService(reader, serviceID, int(rendered.services.size()));
        if (reader.refused() && refused == RefusedServices::stop) {
            message = reader.message();
            return false;
        }
        if (reader.refused()) {
            rendered.refused.push_back(reader.message());
            // Its device is still the one this service was meant to configure:
            // a later service of the order must not configure it instead.
            if (reader.device()) devices.insert(*reader.device());
            continue;
        }
        // One unit per device: the first service of the order that uses it.
        if (unit && devices.insert(unit->device).second) rendered.services.push_back(std::move(*unit));
    }
    plan = std::move(rendered);
    return true;
}

} // namespace netprefs::sc
