// The live state of the current location's services as the engine
// (systemd-networkd or NetworkManager) reports it, read from the dynamic store's State: keys after refreshing them.
#include "Cli.h"

#include <SystemConfiguration/SystemConfiguration.h>

#include <optional>
#include <string>

namespace netprefs::cli {

namespace {

class LiveState {
public:
    LiveState() : store_(SCDynamicStoreCreate(nullptr, CFSTR("netprefs"), nullptr, nullptr)) {
        // a user who may not write the store still reads what the last refresh left there
        const bool updated = store_ && SCDynamicStoreUpdateNetworkState(store_.get());
        const int status = updated ? kSCStatusOK : SCError();
        const std::string asked = std::string_view(SCPreferencesGetEngineName()) == "NetworkManager" ? "NetworkManager" : "systemd-networkd";
        if (store_ && (updated || status == kSCStatusNoStoreServer || status == kSCStatusNotAnswering))
            engineName_ = SCPreferencesGetEngineName();
        if (!updated && status == kSCStatusNotAnswering)
            noticeOnSuccess(asked + " did not answer: the live state shown is the one it last reported");
        // a root the engine does not serve was not asked: nothing is known of the engine
        engine_ = !SCPreferencesEngineServesRoot()   ? Json()
                  : updated                          ? Json("running")
                  : status == kSCStatusNoStoreServer ? Json("not running")
                  : status == kSCStatusNotAnswering  ? Json("not answering")
                                                     : Json(); // not asked: no store to refresh
        CFRef<CFDictionaryRef> global = copy(key(nullptr, kSCEntNetIPv4));
        primaryService_ = text(global.get(), "PrimaryService");
        primary_ = global ? Json{{"service", json(primaryService_)},
                                 {"interface", json(text(global.get(), "PrimaryInterface"))},
                                 {"router", json(text(global.get(), "Router"))}}
                          : Json();
    }

    const Json &primary() const { return primary_; }
    // What the engine is, as the refresh found it: "running", "not running",
    // "not answering", or null when it could not be asked.
    const Json &engine() const { return engine_; }
    // The engine that answered ("networkd", "NetworkManager"), or null.
    const Json &engineName() const { return engineName_; }

    Json service(const std::string &storedID, const std::optional<std::string> &device) const {
        CFRef<CFStringRef> id = makeString(storedID);
        CFRef<CFDictionaryRef> ipv4 = copy(key(id.get(), kSCEntNetIPv4));
        CFRef<CFDictionaryRef> ipv6 = copy(key(id.get(), kSCEntNetIPv6));
        CFRef<CFDictionaryRef> dns = copy(key(id.get(), kSCEntNetDNS));
        std::optional<std::string> interface = text(ipv4.get(), "InterfaceName");
        if (!interface) interface = text(ipv6.get(), "InterfaceName");
        if (!interface) interface = device;
        std::optional<std::string> state, ssid, joining;
        if (interface) {
            CFRef<CFDictionaryRef> link = copy(interfaceKey(*interface, "Link"));
            state = text(link.get(), "OperationalState");
            CFRef<CFDictionaryRef> airport = copy(interfaceKey(*interface, "AirPort"));
            ssid = text(airport.get(), "SSID");
            joining = text(airport.get(), "State");
        }
        Json live = {{"interface", json(interface)},
                     {"operationalState", json(state)},
                     {"primary", primaryService_ == storedID},
                     {"ipv4", Json{{"addresses", list(ipv4.get(), "Addresses")},
                                   {"subnetMasks", list(ipv4.get(), "SubnetMasks")},
                                   {"router", json(text(ipv4.get(), "Router"))}}},
                     {"ipv6", Json{{"addresses", list(ipv6.get(), "Addresses")},
                                   {"prefixLengths", list(ipv6.get(), "PrefixLength")},
                                   {"router", json(text(ipv6.get(), "Router"))}}},
                     {"dns", Json{{"serverAddresses", list(dns.get(), "ServerAddresses")},
                                  {"searchDomains", list(dns.get(), "SearchDomains")}}}};
        // only a Wi-Fi device the engine reports on has it: joined (NetworkManager), or as wpa_supplicant has it
        if (ssid || joining) live["wifi"] = Json{{"ssid", json(ssid)}, {"state", json(joining)}};
        return live;
    }

private:
    // State:/Network/Interface/DEVICE/ENTITY.
    static CFRef<CFStringRef> interfaceKey(const std::string &device, const char *entity) {
        return CFRef<CFStringRef>(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@/%@/%@/%@/%s"),
                                                           kSCDynamicStoreDomainState, kSCCompNetwork, kSCCompInterface,
                                                           makeString(device).get(), entity));
    }
    // A service's entity, or the global one when id is null.
    static CFRef<CFStringRef> key(CFStringRef id, CFStringRef entity) {
        if (!id) return CFRef<CFStringRef>(SCDynamicStoreKeyCreateNetworkGlobalEntity(nullptr, kSCDynamicStoreDomainState, entity));
        return CFRef<CFStringRef>(
            SCDynamicStoreKeyCreateNetworkServiceEntity(nullptr, kSCDynamicStoreDomainState, id, entity));
    }
    CFRef<CFDictionaryRef> copy(CFRef<CFStringRef> key) const {
        if (!store_ || !key) return {};
        CFRef<CFTypeRef> value(SCDynamicStoreCopyValue(store_.get(), key.get()));
        if (!value || CFGetTypeID(value.get()) != CFDictionaryGetTypeID()) return {};
        return CFRef<CFDictionaryRef>(static_cast<CFDictionaryRef>(value.release()));
    }
    static std::optional<std::string> text(CFDictionaryRef entity, const char *name) {
        if (!entity) return std::nullopt;
        CFRef<CFStringRef> key = makeString(name);
        return stringValue(CFDictionaryGetValue(entity, key.get()));
    }
    static Json list(CFDictionaryRef entity, const char *name) {
        if (!entity) return Json::array();
        CFRef<CFStringRef> key = makeString(name);
        CFTypeRef value = CFDictionaryGetValue(entity, key.get());
        if (!value) return Json::array();
        Json converted = toJson(value, ShownPasswords::Masked);
        return converted.is_array() ? converted : Json::array({converted});
    }
    static Json json(const std::optional<std::string> &text) { return text ? Json(*text) : Json(); }

    CFRef<SCDynamicStoreRef> store_;
    std::optional<std::string> primaryService_;
    Json primary_;
    Json engine_;
    Json engineName_;
};

} // namespace

Json addLiveState(Json &records, Json *engine, Json *engineName) {
    LiveState live;
    if (engine) *engine = live.engine();
    if (engineName) *engineName = live.engineName();
    for (Json &record : records) {
        // a modem's device is a serial port, no network interface: its link is pppd's
        std::optional<std::string> device;
        const bool serial = record["kind"] == "Modem" || record["kind"] == "PPP";
        if (record["device"].is_string() && !serial) device = record["device"].get<std::string>();
        record["live"] = live.service(record["storedID"].get<std::string>(), device);
    }
    return live.primary();
}

} // namespace netprefs::cli
