// export, import and convert: the preferences as a whole file, and the
// address and password conversions.
#include "Commands.h"
#include "Names.h"

#include <MoreSCF/MoreSCF.h>
#include <MoreSCF/MoreSCFDigest.h>
#include <MoreSCF/MoreSCFHelpers.h>

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <tuple>

namespace netprefs::cli {

namespace {

// Writes the network preferences out as one property list or JSON document, reads such a document
// back in, and converts single values to their stored or dotted form. Export masks passwords
// unless told otherwise, so import has to deal with masks: restoreMaskedPasswords swaps each for
// the password stored now or drops the key. Before that, sharedPassword refuses a file with a
// password in any place but the one that is kept apart. Import finishes these checks before it
// replaces anything. The conversions run without a bracket, as they touch no preferences.
constexpr Param kImportedFile{.kind = Param::Positional,
                              .name = "FILE",
                              .help = "an XML property list or JSON document",
                              .required = true,
                              .completion = Completion::File};
constexpr Param kMacValue{
    .kind = Param::Positional, .name = "VALUE", .help = "six fields of hexadecimal digits separated by colons", .required = true};
constexpr Param kInetValue{
    .kind = Param::Positional, .name = "VALUE", .help = "decimal, or hexadecimal after 0x", .required = true};

// The value is borrowed from the preferences: the caller must not release it, and must not count
// on it once the key has been set anew. It is null when the key is absent.
CFTypeRef topValue(CFStringRef key) { return SCPreferencesGetValue(MoreSCGetSCPreferencesRef(), key); }

Result exportPreferences(const Invocation &invocation) {
    CFRef<CFMutableDictionaryRef> whole(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // A key the preferences do not hold is left out of the export. The collection callbacks of the
    // dictionary retain the values put in.
    for (CFStringRef key : {kSCPrefCurrentSet, kSCPrefNetworkServices, kSCPrefSets})
        if (CFTypeRef value = topValue(key)) CFDictionarySetValue(whole.get(), key, value);
    const ShownPasswords passwords = invocation.showPasswords ? ShownPasswords::Raw : ShownPasswords::Masked;
    Json data = toJson(whole.get(), passwords);
    // JSON output needs only the data, so the property list is not built for it.
    if (invocation.json) return {.data = data};
    // The XML form: masking goes through the JSON form, which holds every kind.
    CFRef<CFTypeRef> shown =
        passwords == ShownPasswords::Raw ? CFRef<CFTypeRef>::retain(whole.get()) : fromJson(data, "export");
    CFRef<CFDataRef> xml(CFPropertyListCreateXMLData(nullptr, shown.get()));
    if (!xml) fail(kExitFailure, "the preferences cannot be written as a property list");
    std::string text(reinterpret_cast<const char *>(CFDataGetBytePtr(xml.get())), size_t(CFDataGetLength(xml.get())));
    // render adds a newline after the line, so the one that ends the XML is taken off; otherwise
    // the output would end in an empty line.
    if (text.ends_with('\n')) text.pop_back();
    return {.data = data, .line = text};
}

// A masked password stands for none: where an entity of the same service has
// one stored now, that one stays; else the key goes, and the entity is told.
struct LostPassword {
    // service is the ID, and name falls back to that ID when the service has no name of its own,
    // so a message always has something to call it by.
    std::string service, name, entity;
};

// Changes services in place and returns the passwords that could not be recovered. It has to run
// before the import writes NetworkServices, because it takes the stored passwords from there.
std::vector<LostPassword> restoreMaskedPasswords(CFMutableDictionaryRef services) {
    CFTypeRef current = topValue(kSCPrefNetworkServices);
    CFDictionaryRef stored =
        current && CFGetTypeID(current) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(current) : nullptr;
    std::vector<LostPassword> lost;
    DictionaryEntries<> serviceList;
    serviceList.fetch(services);
    for (CFIndex s = 0; s < serviceList.count(); ++s) {
        // Values that are not dictionaries can hold no entity or key, so they are passed over and
        // imported as they stand. The same goes for the entities below.
        if (CFGetTypeID(serviceList.value(s)) != CFDictionaryGetTypeID()) continue;
        auto service = static_cast<CFDictionaryRef>(serviceList.value(s));
        DictionaryEntries<> entityList;
        entityList.fetch(service);
        for (CFIndex e = 0; e < entityList.count(); ++e) {
            if (CFGetTypeID(entityList.value(e)) != CFDictionaryGetTypeID()) continue;
            DictionaryEntries<> keyList;
            keyList.fetch(static_cast<CFDictionaryRef>(entityList.value(e)));
            for (CFIndex k = 0; k < keyList.count(); ++k) {
                // Only a string equal to the mask is treated. A real password in the file, as a
                // string or as data, fails the second comparison and is imported unchanged.
                if (!isPasswordKey(stringValue(keyList.key(k)).value_or("")) ||
                    stringValue(keyList.value(k)) != std::string(kMask))
                    continue;
                const void *path[] = {serviceList.key(s), entityList.key(e), keyList.key(k)};
                const void *kept = nullptr;
                // Both documents have the same shape, so one path of service, entity and key
                // serves for the lookup and for the write. A stored value that is itself the mask
                // is no password and does not count as found.
                if (stored && CFQDictionaryGetValueAtPath(stored, path, 3, &kept) == noErr &&
                    stringValue(kept) != std::string(kMask)) {
                    check(CFQDictionarySetValueAtPath(services, path, 3, kept));
                    continue;
                }
                // The mask must not be stored, or it would be taken for the password itself.
                // Removing the key leaves the entity without one.
                check(CFQDictionaryRemoveValueAtPath(services, path, 3));
                const std::string id = stringValue(serviceList.key(s)).value_or("");
                lost.push_back({id, stringValue(CFDictionaryGetValue(service, kSCPropUserDefinedName)).value_or(id),
                                stringValue(entityList.key(e)).value_or("")});
            }
        }
    }
    // Sorted by name, then ID, then entity, so the notice reads the same on each run; a
    // CFDictionary lists its entries in no fixed order.
    std::ranges::sort(lost, {}, [](const LostPassword &one) { return std::tie(one.name, one.service, one.entity); });
    return lost;
}

// The path of the first password below value that the store would keep in
// the file every user reads: any but a service entity's AuthPassword, which
// sits at authPasswordDepth (-1: none may be there).
std::optional<std::string> sharedPassword(CFTypeRef value, const std::string &path, int depth, int authPasswordDepth) {
    if (value && CFGetTypeID(value) == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(value);
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
            if (auto found = sharedPassword(CFArrayGetValueAtIndex(array, i), path + "/" + std::to_string(i), depth + 1, -1))
                return found;
        return std::nullopt;
    }
    // Plain values and null end the descent; only arrays and dictionaries can hold further keys.
    if (!value || CFGetTypeID(value) != CFDictionaryGetTypeID()) return std::nullopt;
    DictionaryEntries<> listing;
    listing.fetch(static_cast<CFDictionaryRef>(value));
    for (CFIndex i = 0; i < listing.count(); ++i) {
        std::string key = stringValue(listing.key(i)).value_or("");
        // Example for NetworkServices with a permitted depth of 2: in 100/PPP/AuthPassword the
        // service 100 is at depth 0, PPP at 1 and AuthPassword at 2, so it passes. The same key
        // directly under 100 is at depth 1 and is reported. The key alone decides, so a masked
        // value is refused like a real one.
        if (isPasswordKey(key) && !(depth == authPasswordDepth && CFEqual(listing.key(i), kSCPropNetPPPAuthPassword)))
            return path + "/" + key;
        if (auto found = sharedPassword(listing.value(i), path + "/" + key, depth + 1, authPasswordDepth)) return found;
    }
    return std::nullopt;
}

Result importPreferences(const Invocation &invocation) {
    const std::string &file = invocation.one(kImportedFile);
    CFRef<CFTypeRef> plist = readPropertyListFile(file);
    auto isDict = [](CFTypeRef value) { return value && CFGetTypeID(value) == CFDictionaryGetTypeID(); };
    if (!isDict(plist.get())) fail(kExitFailure, file + ": must hold a dictionary");
    auto whole = static_cast<CFDictionaryRef>(plist.get());
    CFTypeRef sets = CFDictionaryGetValue(whole, kSCPrefSets);
    CFTypeRef services = CFDictionaryGetValue(whole, kSCPrefNetworkServices);
    CFTypeRef current = CFDictionaryGetValue(whole, kSCPrefCurrentSet);
    if (!isDict(sets) || !isDict(services))
        fail(kExitFailure, file + ": must hold the dictionaries \"Sets\" and \"NetworkServices\"");
    // CurrentSet may be missing, but if present it must be a string, since it is stored as it is.
    if (current && CFGetTypeID(current) != CFStringGetTypeID()) fail(kExitFailure, file + ": \"CurrentSet\" must be a string");
    // Sets are searched with -1, so no password at all is accepted there. Services allow
    // AuthPassword at depth 2, the level of an entity's keys.
    auto found = sharedPassword(sets, "Sets", 0, -1);
    if (!found) found = sharedPassword(services, "NetworkServices", 0, 2);
    if (found)
        fail(kExitUsage, file + ": " + *found + ": only a service entity's AuthPassword is kept apart; this password "
                                                "would be readable by every user");
    // The parsed file is only read, so the changes go to a mutable copy. That copy is shallow: the
    // service dictionaries are shared with plist, which stays alive to the end of the function.
    CFRef<CFMutableDictionaryRef> newServices(CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(services)));
    const std::vector<LostPassword> lost = restoreMaskedPasswords(newServices.get());

    // Writing starts here, after the checks and the recovery of passwords, so a file refused above
    // leaves the preferences untouched.
    check(MoreSCSetSetsDict(static_cast<CFDictionaryRef>(sets)));
    SCPreferencesRef prefs = MoreSCGetSCPreferencesRef();
    check(MoreSCErrorBoolean(SCPreferencesSetValue(prefs, kSCPrefNetworkServices, newServices.get())));
    // A file without CurrentSet leaves the current location's setting as it was.
    if (current) check(MoreSCErrorBoolean(SCPreferencesSetValue(prefs, kSCPrefCurrentSet, current)));
    Json data{{"sets", CFDictionaryGetCount(static_cast<CFDictionaryRef>(sets))},
              {"services", CFDictionaryGetCount(newServices.get())}};
    // Dropped passwords do not fail the import. They are listed in the data for scripts and named
    // in a notice for people, each with its entity, as one service may have several.
    if (!lost.empty()) {
        std::string list;
        Json &told = data["passwordsNotImported"] = Json::array();
        for (const LostPassword &one : lost) {
            list.append(list.empty() ? "" : ", ").append(one.name + " (" + one.entity + ")");
            told.push_back({{"service", one.service}, {"name", one.name}, {"entity", one.entity}});
        }
        noticeOnSuccess("the file holds masked passwords, which are not imported: " + list + "; export with -s to carry them");
    }
    return {.data = data};
}

// ---- convert ----

Result convertMac(const Invocation &invocation) {
    UInt8 bytes[6] = {};
    const std::string &given = invocation.one(kMacValue);
    // The text is parsed into six bytes and then formatted from them, so different spellings of
    // one address give the same output.
    OSStatus err = MoreSCFStringToMacAddress(makeString(given).get(), bytes);
    if (err != noErr) fail(kExitUsage, "not a MAC address: " + given);
    CFRef<CFStringRef> text = copied(MoreSCFCreateStringWithMacAddress, bytes);
    return {.data = Json{{"mac", utf8(text.get())}}, .line = utf8(text.get())};
}

// A 32-bit address given as a number (decimal or 0x hexadecimal) in dotted form.
Result convertInet(const Invocation &invocation) {
    const std::string &given = invocation.one(kInetValue);
    bool hex = given.starts_with("0x") || given.starts_with("0X");
    // from_chars does not accept a 0x prefix, so it is cut off here and the base is passed
    // instead.
    std::string_view digits = std::string_view(given).substr(hex ? 2 : 0);
    uint32_t address = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), address, hex ? 16 : 10);
    // The whole text must be used up: "12ab" stops early in decimal and is refused, as are a sign,
    // a bare 0x and a number over 32 bits, which from_chars reports as out of range.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        fail(kExitUsage, "not a 32-bit number: " + given);
    // The number is in the machine's byte order and the call is given network order, so htonl
    // swaps where needed. Both 0x01020304 and 16909060 give the fields 1, 2, 3 and 4 in that
    // order; without the swap a little-endian machine would reverse them.
    CFRef<CFStringRef> text = copied(MoreSCFCreateStringWithInetAddress, htonl(address));
    return {.data = Json{{"inet", utf8(text.get())}}, .line = utf8(text.get())};
}

// The stored form of a password read from standard input; it is the
// password itself in another spelling, so it is shown only with -s.
Result convertPassword(const Invocation &invocation) {
    CFRef<CFDataRef> encoded = copied(MoreSCFCopyEncodedPPPPassword, passwordFromStdin().get());
    // The encoded bytes stand alone here, with no dictionary around them, so the key name is
    // passed along to mark them as a password.
    Json value = toJson(encoded.get(), invocation.showPasswords ? ShownPasswords::Raw : ShownPasswords::Masked, "AuthPassword");
    // The masked form is a string, while the raw form is an object with the bytes under $data; the
    // line needs plain text in both cases.
    std::string text = value.is_string() ? value.get<std::string>() : value["$data"].get<std::string>();
    return {.data = Json{{"password", value}}, .line = text};
}

} // namespace

// Import replaces several top-level keys, and its write bracket covers them together. The
// conversions have no bracket because they work on their argument or on standard input alone.
std::vector<Command> transferCommands() {
    return {
        // clang-format off
        {.object = "export", .name = "",
         .summary = "the locations, services and current location as an XML property list (JSON with --json)",
         .run = exportPreferences, .bracket = Bracket::Read},
        {.object = "import", .name = "",
         .summary = "replace the locations, services and current location by those of FILE (as export writes it)",
         .params = {kImportedFile}, .run = importPreferences, .bracket = Bracket::Write},

        {.object = "convert", .name = "mac", .summary = "a MAC address in its stored form (xx:xx:xx:xx:xx:xx)",
         .params = {kMacValue}, .run = convertMac, .bracket = Bracket::None},
        {.object = "convert", .name = "inet", .summary = "a 32-bit IPv4 address number in dotted form",
         .params = {kInetValue}, .run = convertInet, .bracket = Bracket::None},
        {.object = "convert", .name = "password",
         .summary = "the stored form of a PPP password read from standard input (hexadecimal; shown only with -s)",
         .run = convertPassword, .bracket = Bracket::None},
        // clang-format on
    };
}

} // namespace netprefs::cli
