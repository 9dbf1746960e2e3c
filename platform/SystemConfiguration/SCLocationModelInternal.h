// What the machine should be, parsed once from the current set of a
// preferences tree: every value an engine is handed is checked here, and a
// refusal names service and key. The back ends (SCEngineInternal.h) turn it
// into their engine's own form. Not installed.
#ifndef NETPREFS_SCLOCATIONMODELINTERNAL_H
#define NETPREFS_SCLOCATIONMODELINTERNAL_H

#include "SCInternal.h"

#include <optional>
#include <string>
#include <vector>

namespace netprefs::sc {

// How a family's addresses are had. Other: a method the platform does not
// know; the back end says it cannot configure it (methodText).
enum class AddressMethod { DHCP, BOOTP, Manual, INFORM, LinkLocal, Automatic, Other };

struct PrefixedAddress {
    std::string address;
    int prefix = 0;
};

// One family's entity (IPv4 or IPv6), as the service stores it.
struct FamilyConfig {
    int family = 0;                        // AF_INET or AF_INET6
    AddressMethod method = AddressMethod::Other;
    std::string methodText;                // as stored
    std::vector<PrefixedAddress> addresses;   // Manual and INFORM only
    std::optional<std::string> router;
};

// An active service of the current set, in service order.
struct ServiceModel {
    std::string id;
    std::string name;                      // UserDefinedName, may be empty
    int place = 0;                         // among the active services of the order
    bool dialled = false;                  // pppd's (Interface Type PPP or IPv4 PPP): no further values read
    std::optional<std::string> device;     // Interface DeviceName, once known to be an interface name
    std::optional<FamilyConfig> ipv4, ipv6;
    std::vector<std::string> dnsServers;
    std::vector<std::string> domains;      // DomainName first, then SearchDomains, each once
    std::optional<int> mtu;                // Ethernet MTU
    std::optional<std::string> wifiNetwork;   // AirPort PreferredNetwork
    // The first value refused, "service "NAME" (ID): ENTITY KEY: what";
    // the values after it are not read.
    std::optional<std::string> refusal;

    // A refusal's text for a value of this service.
    std::string refusalAt(std::string_view entity, std::string_view key, std::string_view what) const;
    // The family whose method is Other, if any (reading stopped there).
    const FamilyConfig *unknownMethod() const;
};

struct LocationModel {
    std::vector<ServiceModel> services;
};

// Parses the current set of tree (a saved tree without its secrets, paths
// looked up with valueAt).
LocationModel parseLocation(CFDictionaryRef tree, const PreferencesLookup &valueAt);

} // namespace netprefs::sc

#endif
