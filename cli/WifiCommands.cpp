// wifi: the Wi-Fi network a location's service joins, kept in its AirPort
// entity: PreferredNetwork (the SSID), Security, HiddenNetwork and the
// passphrase as AuthPassword, which the store keeps in its password file.
#include "Commands.h"
#include "Names.h"
#include "Records.h"

#include <MoreSCF/MoreSCF.h>

namespace netprefs::cli {

namespace {

// The keys of the AirPort entity a network is; the rest of the entity stays.
constexpr const char *kSsidKey = "PreferredNetwork";
constexpr const char *kSecurityKey = "Security";
constexpr const char *kHiddenKey = "HiddenNetwork";
constexpr const char *kPasswordKey = "AuthPassword";
// AuthPasswordEncryption is cleared along with the rest though wifiJoin never sets it; left
// behind, it would describe a passphrase that is gone.
constexpr const char *kNetworkKeys[] = {kSsidKey, kSecurityKey, kHiddenKey, kPasswordKey, "AuthPasswordEncryption"};
// Security's words as stored; apply takes these alone.
constexpr std::string_view kSecurityWords[] = {"Open", "WPA2Personal", "WPA3Personal"};

constexpr Param kWifiService{.kind = Param::Positional,
                             .name = "S",
                             .help = "a Wi-Fi service of the location: its ID, its name or id:ID",
                             .required = true,
                             .completion = Completion::Service};
constexpr Param kSsid{.kind = Param::Positional,
                      .name = "SSID",
                      .help = "the network's name, 1 to 32 bytes (bytes that are not UTF-8 text are stored as data)",
                      .required = true};
// A flag carries no value: its presence makes wifiJoin read the passphrase. main.cpp looks for
// this exact name to decide that stray words may be a password and must not be echoed, so the two
// spellings have to agree.
constexpr Param kWifiPasswordStdin{.kind = Param::Flag,
                                   .name = "--password-stdin",
                                   .help = "read the passphrase from standard input (one line): 8 to 63 printable "
                                           "ASCII characters, or 64 hex digits"};
constexpr Param kHidden{.kind = Param::Flag, .name = "--hidden", .help = "the network does not announce itself: ask for it by name"};
// The default is not written to the entity; networkRecord works it out when it prints. The words
// here, in kSecurityWords and in wifiJoin's error message have to stay in step.
constexpr Param kSecurity{.kind = Param::Option,
                          .name = "--security",
                          .help = "Open, WPA2Personal or WPA3Personal (default: WPA2Personal with a passphrase, else Open)",
                          .completion = Completion::Words,
                          .words = "Open WPA2Personal WPA3Personal",
                          .placeholder = "WORD"};

// Gives an owned copy of the entity, or an empty reference when there is none. Other failures go
// to check, so a read error is not mistaken for a missing entity.
CFRef<CFDictionaryRef> storedEntity(CFStringRef set, CFStringRef service, const char *name) {
    auto entity = tryCopy(MoreSCCopyEntity, set, service, makeString(name).get());
    if (isMissing(entity.status)) return {};
    check(entity.status);
    return std::move(entity.value);
}

// Whether a service is one of a Wi-Fi port: the scanner's Hardware AirPort, or an AirPort entity.
bool isWifiService(CFStringRef set, CFStringRef service) {
    // The entity's presence is enough, whatever it holds, so a service that has left its network
    // still counts.
    if (storedEntity(set, service, "AirPort")) return true;
    // An absent Hardware value is nullopt, which compares unequal to the string, so such a service
    // is not Wi-Fi.
    return entityString(set, service, CFSTR("Interface"), CFSTR("Hardware")) == std::string("AirPort");
}

// An SSID as text: UTF-8 as it is, other bytes (and the backslash) as \xNN (\\).
std::string shownSsid(CFTypeRef value) {
    if (std::optional<std::string> text = stringValue(value)) return *text;
    // Null has to be ruled out before CFGetTypeID, which cannot take it. A value that is neither
    // text nor data shows as an empty string.
    if (!value || CFGetTypeID(value) != CFDataGetTypeID()) return {};
    auto data = static_cast<CFDataRef>(value);
    // Decoded only as a test of the whole value: one invalid byte makes every byte from 0x80 up
    // appear escaped. The bytes 43 61 66 e9 show as Caf\xe9, while 43 61 66 c3 a9 0a is valid
    // UTF-8 and shows as Café\x0a.
    CFRef<CFStringRef> decoded(CFStringCreateWithBytes(nullptr, CFDataGetBytePtr(data), CFDataGetLength(data),
                                                       kCFStringEncodingUTF8, false));
    std::string bytes(reinterpret_cast<const char *>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
    std::string shown;
    static constexpr char kDigits[] = "0123456789abcdef";
    for (unsigned char c : bytes) {
        // Doubling the backslash keeps a name that really contains the characters \x0a distinct
        // from an escaped byte.
        if (c == '\\') shown += "\\\\";
        else if ((decoded && c >= 0x80) || (c >= 0x20 && c < 0x7f)) shown += char(c);
        else shown.append("\\x").append(1, kDigits[c >> 4]).append(1, kDigits[c & 15]);
    }
    return shown;
}

// A service's network as the commands print it.
Json networkRecord(CFStringRef set, CFStringRef service, const Invocation &invocation) {
    // Read afresh from the store, so after a join or leave the record shows what was stored, not
    // what was typed. The values taken from it below are borrowed and live only as long as this
    // reference.
    CFRef<CFDictionaryRef> airport = storedEntity(set, service, "AirPort");
    CFTypeRef ssid = airport ? CFDictionaryGetValue(airport.get(), makeString(kSsidKey).get()) : nullptr;
    CFTypeRef password = airport ? CFDictionaryGetValue(airport.get(), makeString(kPasswordKey).get()) : nullptr;
    std::optional<std::string> security =
        airport ? stringValue(CFDictionaryGetValue(airport.get(), makeString(kSecurityKey).get())) : std::nullopt;
    // Stays 0 when the key is absent or not a number, and only the value 1 is reported as hidden.
    int32_t hidden = 0;
    CFTypeRef flag = airport ? CFDictionaryGetValue(airport.get(), makeString(kHiddenKey).get()) : nullptr;
    if (flag && CFGetTypeID(flag) == CFNumberGetTypeID()) CFNumberGetValue(static_cast<CFNumberRef>(flag), kCFNumberSInt32Type, &hidden);
    // Without an SSID, ssid and security are null, not empty strings. With one but no stored
    // Security, a passphrase gives WPA2Personal and its absence gives Open.
    return Json{{"id", utf8(service)},
                {"name", nameOfService(set, service).value_or("")},
                {"device", entityString(set, service, CFSTR("Interface"), CFSTR("DeviceName")).value_or("")},
                {"ssid", ssid ? Json(shownSsid(ssid)) : Json()},
                {"security", ssid ? Json(security.value_or(password ? "WPA2Personal" : "Open")) : Json()},
                {"hidden", hidden == 1},
                {"passphrase", password ? toJson(password, shownPasswords(invocation), kPasswordKey) : Json()}};
}

// Join and leave both come through here before they touch the entity, so a service of another kind
// is refused before an AirPort entity could be added to it.
CFRef<CFStringRef> wifiServiceOf(CFStringRef set, const Invocation &invocation) {
    CFRef<CFStringRef> service = resolveService(set, invocation.one(kWifiService));
    if (!isWifiService(set, service.get()))
        fail(kExitFailure, invocation.one(kWifiService) + " is not a Wi-Fi service (no AirPort entity, Interface "
                                                          "Hardware not AirPort)");
    return service;
}

// The AirPort entity with its network's keys taken out (a new one when there is none).
CFRef<CFMutableDictionaryRef> entityWithoutNetwork(CFDictionaryRef stored) {
    // Works on a copy, so the caller's stored entity is unchanged. The type callbacks of a new
    // dictionary retain keys and values, which lets callers pass temporaries.
    CFRef<CFMutableDictionaryRef> entity(
        stored ? CFDictionaryCreateMutableCopy(nullptr, 0, stored)
               : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // Removing a key that is not there does nothing, so a partial or new entity needs no test.
    for (const char *key : kNetworkKeys) CFDictionaryRemoveValue(entity.get(), makeString(key).get());
    return entity;
}

// The SSID as stored: text when it is UTF-8 without control characters, else its bytes as data.
CFRef<CFTypeRef> storedSsid(const std::string &given) {
    // The unsigned parameter matters: as signed chars, UTF-8 bytes from 0x80 up would be negative
    // and count as control characters.
    const bool plain = std::none_of(given.begin(), given.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    if (plain) {
        // Creation gives null for bytes that are not valid UTF-8, such as a lone e9, and the name
        // then falls through to be stored as data.
        CFRef<CFStringRef> text(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(given.data()),
                                                        CFIndex(given.size()), kCFStringEncodingUTF8, false));
        if (text) return CFRef<CFTypeRef>(text.release());
    }
    return CFRef<CFTypeRef>(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(given.data()), CFIndex(given.size())));
}

// Everything is assembled in a private copy and stored in one call near the end, so a bad security
// word or a failed passphrase read leaves the entity as it was. Saving to disk is left to
// runInBracket.
Result wifiJoin(const Invocation &invocation) {
    CFRef<CFStringRef> set = locationOf(invocation);
    CFRef<CFStringRef> service = wifiServiceOf(set.get(), invocation);
    const std::string &ssid = invocation.one(kSsid);
    CFRef<CFDictionaryRef> stored = storedEntity(set.get(), service.get(), "AirPort");
    // a network is joined whole: a passphrase not given now is not an earlier network's
    CFRef<CFMutableDictionaryRef> entity = entityWithoutNetwork(stored.get());
    CFDictionarySetValue(entity.get(), makeString(kSsidKey).get(), storedSsid(ssid).get());
    // Without the option no Security key is stored, not even one carried over from the earlier
    // network.
    if (std::optional<std::string> word = invocation.optional(kSecurity)) {
        const auto known = std::find_if(std::begin(kSecurityWords), std::end(kSecurityWords),
                                        [&](std::string_view candidate) { return sameLetters(candidate, *word); });
        if (known == std::end(kSecurityWords))
            fail(kExitUsage, "--security: \"" + *word + "\" is not a security: Open, WPA2Personal or WPA3Personal" +
                                 didYouMean(*word, kSecurityWords));
        // Stores the table's spelling, not the user's, since sameLetters may accept a word written
        // differently.
        CFDictionarySetValue(entity.get(), makeString(kSecurityKey).get(), makeString(*known).get());
    }
    // Without the flag the key stays absent, which networkRecord reports as false.
    if (invocation.has(kHidden)) {
        const int32_t on = 1;
        CFRef<CFNumberRef> flag(CFNumberCreate(nullptr, kCFNumberSInt32Type, &on));
        CFDictionarySetValue(entity.get(), makeString(kHiddenKey).get(), flag.get());
    }
    // Read last, so a wrong service or security word fails before standard input is consumed. The
    // SSID is passed in its printable form, with control bytes escaped.
    if (invocation.has(kWifiPasswordStdin))
        CFDictionarySetValue(entity.get(), makeString(kPasswordKey).get(), passwordFromStdin(shownSsid(storedSsid(ssid).get())).get());
    // The choice rests on the read made at the start: an existing entity is replaced, a missing
    // one is created.
    if (stored) check(MoreSCSetEntity(set.get(), service.get(), CFSTR("AirPort"), entity.get()));
    else check(MoreSCNewEntity(set.get(), service.get(), CFSTR("AirPort"), entity.get()));
    return {.data = networkRecord(set.get(), service.get(), invocation)};
}

Result wifiLeave(const Invocation &invocation) {
    CFRef<CFStringRef> set = locationOf(invocation);
    CFRef<CFStringRef> service = wifiServiceOf(set.get(), invocation);
    CFRef<CFDictionaryRef> stored = storedEntity(set.get(), service.get(), "AirPort");
    // An entity without an SSID counts as no network, even if it holds other settings.
    if (!stored || !CFDictionaryContainsKey(stored.get(), makeString(kSsidKey).get()))
        fail(kExitFailure, invocation.one(kWifiService) + " joins no Wi-Fi network");
    // The entity is written back without its network keys instead of being removed: its other
    // settings survive, and isWifiService can still recognise the service by it.
    check(MoreSCSetEntity(set.get(), service.get(), CFSTR("AirPort"), entityWithoutNetwork(stored.get()).get()));
    return {.data = networkRecord(set.get(), service.get(), invocation)};
}

Result wifiShow(const Invocation &invocation) {
    CFRef<CFStringRef> set = locationOf(invocation);
    // Starts as an empty array, so a location without Wi-Fi services still gives a list, the form
    // the rendering code in main.cpp tests for.
    Json records = Json::array();
    for (const std::string &id : localServiceIDs(set.get())) {
        CFRef<CFStringRef> service = makeString(id);
        if (isWifiService(set.get(), service.get())) records.push_back(networkRecord(set.get(), service.get(), invocation));
    }
    // The columns leave out id and passphrase, but both stay in the records, and chosenFields
    // accepts them by name.
    return {.data = records, .columns = {"name", "device", "ssid", "security", "hidden"}};
}

} // namespace

// The bracket decides how runInBracket treats each command: show is Read and takes no snapshot,
// while join and leave are Write and are checked, then saved or rolled back. givesValues makes a
// refused join a usage error, since its values came from the command line; leave only removes
// values and does not set it.
std::vector<Command> wifiCommands() {
    return {
        // clang-format off
        {.object = "wifi", .name = "show", .summary = "the Wi-Fi services of a location and the network each joins",
         .params = {kLocationParam}, .run = wifiShow, .bracket = Bracket::Read},
        {.object = "wifi", .name = "join",
         .summary = "set the network a Wi-Fi service joins, replacing the one before (a passphrase from standard input alone)",
         .params = {kWifiService, kSsid, kWifiPasswordStdin, kHidden, kSecurity, kLocationParam}, .run = wifiJoin,
         .bracket = Bracket::Write, .givesValues = true},
        {.object = "wifi", .name = "leave", .summary = "join no network on a Wi-Fi service (its passphrase goes too)",
         .params = {kWifiService, kLocationParam}, .run = wifiLeave, .bracket = Bracket::Write},
        // clang-format on
    };
}

} // namespace netprefs::cli
