// What the machine should be, parsed once from the current set of a
// preferences tree: every value an engine is handed is checked here, and a
// refusal names service and key. The back ends (SCEngineInternal.h) turn it
// into their engine's own form. Not installed.
#ifndef NETPREFS_SCLOCATIONMODELINTERNAL_H
#define NETPREFS_SCLOCATIONMODELINTERNAL_H

#include "SCInternal.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace netprefs::sc {

// How a family's addresses are had. Other: a method the platform does not
// know; the back end says it cannot configure it (methodText).
enum class AddressMethod {
    DHCP,
    BOOTP,
    Manual,
    INFORM,
    LinkLocal,
    Automatic,
    Other
};

struct PrefixedAddress {
    std::string address;
    int prefix = 0;
};

// One family's entity (IPv4 or IPv6), as the service stores it.
struct FamilyConfig {
    int family = 0; // AF_INET or AF_INET6
    AddressMethod method = AddressMethod::Other;
    std::string methodText;                 // as stored
    std::vector<PrefixedAddress> addresses; // Manual and INFORM only
    std::optional<std::string> router;
};

// A dialled service's settings as pppd is given them (its password aside: a
// secret, read where the service is dialled). Every text that reaches one
// of pppd's files is checked to stay on its line.
struct PPPSettings {
    bool pppoe = false;                          // Interface SubType PPPoE
    std::string device;                          // a serial port's name, or PPPoE's Ethernet interface
    std::optional<std::string> user;             // AuthName
    std::optional<std::string> number;           // CommRemoteAddress
    std::optional<std::string> logfile;          // Logfile, an absolute path
    std::optional<std::string> connectionScript; // Modem ConnectionScript, as stored
    std::optional<std::string> accessPointName;  // Modem AccessPointName (a key of our own): mobile data's APN
    // The PPP entity's numbers (flags are on when not 0).
    std::optional<int32_t> disconnectOnIdle, idleSeconds, redial, redialCount, redialInterval, lcpEcho,
        lcpEchoInterval, lcpEchoFailure, compressionVJ, dialOnDemand, verboseLogging;
};
// PPP settings, or the key of the first value refused.
struct PPPRead {
    std::optional<PPPSettings> settings;
    const char *refusedKey = nullptr;
};
// Reads a PPP service's interface, PPP and modem entities (modem may be null).
PPPRead readPPPSettings(CFDictionaryRef interface, CFDictionaryRef ppp, CFDictionaryRef modem);
// A device or script name that stays one name inside its folder.
bool isPlainName(std::string_view name);

// The Wi-Fi network a service joins (its AirPort entity). The passphrase is
// the entity's AuthPassword, a stored password: it lives only in memory and
// in the root-only files an engine reads, never in a message or argument.
enum class WifiSecurity {
    Open,        // no passphrase
    WPAPersonal, // WPA/WPA2 personal (PSK)
    WPA3Personal // SAE
};
struct WifiSettings {
    std::string ssid; // 1-32 bytes, any bytes
    WifiSecurity security = WifiSecurity::Open;
    bool hidden = false;    // joined without waiting for its beacon
    std::string passphrase; // 8-63 printable characters or 64 hex digits; empty when open
};
// The AirPort entity's keys of our own beside PreferredNetwork (the SSID, a
// string or, for bytes that are not UTF-8, data) and AuthPassword (the
// passphrase, a stored password): the security's word and the hidden flag.
inline constexpr const char *kWifiSecurityKey = "Security";
inline constexpr const char *kWifiHiddenKey = "HiddenNetwork";
// The words of Security, as stored.
inline constexpr std::pair<std::string_view, WifiSecurity> kWifiSecurityWords[] = {
    {"Open", WifiSecurity::Open},
    {"WPA2Personal", WifiSecurity::WPAPersonal},
    {"WPA3Personal", WifiSecurity::WPA3Personal},
};
// An SSID as text: UTF-8 as it is, other bytes (and the backslash) escaped
// as \xNN (\\), so that it can be shown and published as a string.
std::string ssidText(std::string_view ssid);

// An active service of the current set, in service order.
struct ServiceModel {
    std::string id;
    std::string name;                  // UserDefinedName, may be empty
    int place = 0;                     // among the active services of the order
    bool dialled = false;              // pppd's (Interface Type PPP or IPv4 PPP): no further values read
    std::optional<std::string> device; // Interface DeviceName, once known to be an interface name
    std::optional<FamilyConfig> ipv4, ipv6;
    std::vector<std::string> dnsServers;
    std::vector<std::string> domains; // DomainName first, then SearchDomains, each once
    std::optional<int> mtu;           // Ethernet MTU
    bool wireless = false;            // Interface Hardware AirPort, or an AirPort entity
    std::optional<WifiSettings> wifi; // the network to join, when the service names one
    std::optional<PPPSettings> ppp;   // a dialled service's, when pppd can be given them
    // The first value refused, "service "NAME" (ID): ENTITY KEY: what";
    // the values after it are not read.
    std::optional<std::string> refusal;

    // A refusal's text for a value of this service.
    std::string refusalAt(std::string_view entity, std::string_view key, std::string_view what) const;
    // The family whose method is Other, if any (reading stopped there).
    const FamilyConfig *unknownMethod() const;
};

struct LocationModel {
    std::string name; // the set's UserDefinedName, may be empty
    std::vector<ServiceModel> services;
};

// How many location models were parsed and how many were rendered for an
// engine on this thread: a switch checked, saved and applied makes one of each.
struct EngineWork {
    unsigned parses = 0;
    unsigned renders = 0;
};
EngineWork &engineWork(); // kept with the model, below every back end

// The services that get a file of the engine's own, by index in service
// order: one per device, from the first service of the order that uses it.
// Dialled services and those without a device get none; neither does one
// takes (when given) says no to, which leaves its device to a later service.
// A refused service keeps its device: it is the one that service was meant
// to configure, and a later service must not configure it instead.
std::vector<size_t> servicesByDevice(const LocationModel &location, const std::vector<bool> &refused,
                                     bool (*takes)(const ServiceModel &) = nullptr);

// Parses the current set of tree (a saved tree, paths looked up with
// valueAt). A stored password tree holds as a reference is taken from
// passwords (service ID -> entity -> values, as the password file keeps
// them; may be null): apply parses the shared tree and hands it the secrets.
LocationModel parseLocation(CFDictionaryRef tree, const PreferencesLookup &valueAt, CFDictionaryRef passwords = nullptr);

} // namespace netprefs::sc

#endif
