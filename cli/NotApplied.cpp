// What a location stores that no engine here applies, told where it is
// given, at a switch and at apply: nothing stored is silently ignored.
#include "Commands.h"
#include "Names.h"

#include <MoreSCF/MoreSCF.h>

namespace netprefs::cli {

namespace {

constexpr std::string_view kProxiesWhy =
    "no engine here applies proxy settings; programs that read them take them from the preferences";
constexpr std::string_view kAppleTalkWhy = "no engine here speaks AppleTalk";

// An entity (or only its key) of a service's or of the location's own that
// apply does not read, with every engine or only with the one named.
constexpr struct {
    std::string_view entity;
    std::string_view key; // empty: the whole entity
    bool global;
    std::string_view why;
    std::string_view engine = {}; // empty: every engine
} kNotApplied[] = {
    {"Proxies", "", false, kProxiesWhy},
    {"Proxies", "", true, kProxiesWhy},
    {"AppleTalk", "", false, kAppleTalkWhy},
    {"AppleTalk", "", true, kAppleTalkWhy},
    {"DNS", "", true, "apply gives each service its own DNS entity, not the location's"},
};

// The engine that configures the machine now, asked once a command.
const std::string &engineInUse() {
    static const std::string name = [] {
        CFRef<CFStringRef> engine(SCPreferencesCopyEngineName(MoreSCGetSCPreferencesRef()));
        return engine ? utf8(engine.get()) : std::string();
    }();
    return name;
}

// Whether a proxy entity names a proxy in use: one switched on, or one given
// a host. A new service's own, all off, configures nothing to leave out.
bool namesAProxy(CFDictionaryRef entity) {
    bool found = false;
    CFDictionaryApplyFunction(
        entity,
        [](const void *key, const void *value, void *context) {
            if (CFGetTypeID(key) != CFStringGetTypeID()) return;
            const std::string name = utf8(static_cast<CFStringRef>(key));
            int32_t on = 0;
            if (name.ends_with("Enable") && CFGetTypeID(value) == CFNumberGetTypeID() &&
                CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &on) && on != 0)
                *static_cast<bool *>(context) = true;
            if (name.ends_with("Proxy") && CFGetTypeID(value) == CFStringGetTypeID() &&
                CFStringGetLength(static_cast<CFStringRef>(value)) > 0)
                *static_cast<bool *>(context) = true;
        },
        &found);
    return found;
}

CFRef<CFDictionaryRef> storedEntity(CFStringRef set, CFStringRef service, std::string_view name) {
    auto entity = tryCopy(MoreSCCopyEntity, set, service, makeString(name).get());
    return entity.status == noErr ? std::move(entity.value) : CFRef<CFDictionaryRef>();
}

} // namespace

std::optional<NotApplied> notApplied(CFStringRef set, CFStringRef service, std::string_view name, CFDictionaryRef entity) {
    if (!entity || CFDictionaryContainsKey(entity, CFSTR("__INACTIVE__"))) return std::nullopt;
    for (const auto &rule : kNotApplied) {
        if (rule.entity != name || rule.global != !service) continue;
        if (!rule.key.empty() && !CFDictionaryContainsKey(entity, makeString(rule.key).get())) continue;
        if (rule.key.empty() && CFDictionaryGetCount(entity) == 0) continue;
        if (name == "Proxies" && !namesAProxy(entity)) continue;
        if (!rule.engine.empty() && engineInUse() != rule.engine) continue;
        NotApplied found{.service = {}, .entity = std::string(name), .key = {}, .why = std::string(rule.why)};
        if (service) found.service = nameOfService(set, service).value_or(utf8(service));
        if (!rule.key.empty()) found.key = std::string(rule.key);
        return found;
    }
    return std::nullopt;
}

std::vector<NotApplied> notAppliedIn(CFStringRef set) {
    std::vector<NotApplied> found;
    auto add = [&](CFStringRef service, std::string_view name) {
        if (auto one = notApplied(set, service, name, storedEntity(set, service, name).get())) found.push_back(std::move(*one));
    };
    CFRef<CFDictionaryRef> global = storedEntity(set, nullptr, "IPv4");
    CFTypeRef order = global ? CFDictionaryGetValue(global.get(), CFSTR("ServiceOrder")) : nullptr;
    if (order && CFGetTypeID(order) == CFArrayGetTypeID()) {
        for (const std::string &id : strings(static_cast<CFArrayRef>(order))) {
            CFRef<CFStringRef> service = makeString(id);
            Boolean active = false;
            if (MoreSCIsServiceActive(set, service.get(), &active) != noErr || !active) continue;
            for (std::string_view name : {"Proxies", "AppleTalk", "AirPort"}) add(service.get(), name);
        }
    }
    for (std::string_view name : {"DNS", "Proxies", "AppleTalk"}) add(nullptr, name);
    return found;
}

std::string describe(const NotApplied &item) {
    std::string where = item.service ? "service \"" + *item.service + "\" " : std::string("the location's global ");
    return "note: not applied: " + where + item.entity + (item.key ? " " + *item.key : "") + ": " + item.why;
}

Json notAppliedJson(const std::vector<NotApplied> &items) {
    Json list = Json::array();
    for (const NotApplied &item : items)
        list.push_back({{"service", item.service ? Json(*item.service) : Json()},
                        {"entity", item.entity},
                        {"key", item.key ? Json(*item.key) : Json()},
                        {"why", item.why}});
    return list;
}

} // namespace netprefs::cli
