// The type of each entity key the library and its entity builders know, so
// that KEY=VALUE stores a phone number or an account name as text and a
// redial count as a number. The manual lists the same table.
#include "Cli.h"

#include <charconv>

namespace netprefs::cli {

namespace {

// The upper bound of the number keys that have no narrower one. describeKeyType and shortKeyType
// recognise the pair 0 and kInt32Max and leave the bound out of their text, so a row meant to read
// as unlimited must use exactly these two values.
constexpr int64_t kInt32Max = INT32_MAX;

// The three keys of one proxy, joined from string literals, so P must be a literal: PROXY("FTP")
// gives FTPEnable, FTPProxy and FTPPort. It ends without a comma; the place that uses it supplies
// one.
#define PROXY(P) \
    {"Proxies", P "Enable", KeyType::Flag}, {"Proxies", P "Proxy", KeyType::Text}, \
    { \
        "Proxies", P "Port", KeyType::Number, 0, 65535 \
    }

// One row for each entity and key, with a range for the numeric types. knownKey searches by key
// alone and takes the first row, so a key that several entities share must have the same type and
// range in each of them, as ConfigMethod, Addresses, Router and MACAddress do here.
const KnownKey kKnownKeys[] = {
    {"Interface", "DeviceName", KeyType::Text},
    {"Interface", "Hardware", KeyType::Text},
    {"Interface", "HardwareVariant", KeyType::Text},
    {"Interface", "Type", KeyType::Text},
    {"Interface", "SubType", KeyType::Text},
    {"Interface", "SupportsModemOnHold", KeyType::Flag},
    {"Interface", "UserDefinedName", KeyType::Text},

    {"IPv4", "ConfigMethod", KeyType::Text},
    {"IPv4", "Addresses", KeyType::TextList},
    {"IPv4", "SubnetMasks", KeyType::TextList},
    {"IPv4", "Router", KeyType::Text},
    {"IPv4", "DHCPClientID", KeyType::Text},
    {"IPv4", "ServiceOrder", KeyType::TextList},
    {"IPv4", "PPPOverridePrimary", KeyType::Flag},

    {"IPv6", "ConfigMethod", KeyType::Text},
    {"IPv6", "Addresses", KeyType::TextList},
    {"IPv6", "PrefixLength", KeyType::NumberList, 1, 128},
    {"IPv6", "Router", KeyType::Text},

    {"DNS", "ServerAddresses", KeyType::TextList},
    {"DNS", "SearchDomains", KeyType::TextList},
    {"DNS", "DomainName", KeyType::Text},

    {"Proxies", "ExceptionsList", KeyType::TextList},
    {"Proxies", "FTPPassive", KeyType::Flag},
    PROXY("FTP"),
    PROXY("Gopher"),
    PROXY("HTTP"),
    PROXY("HTTPS"),
    PROXY("RTSP"),
    PROXY("SOCKS"),
    {"Proxies", "ExcludeSimpleHostnames", KeyType::Flag},
    {"Proxies", "ProxyAutoDiscoveryEnable", KeyType::Flag},

    {"AppleTalk", "ConfigMethod", KeyType::Text},
    {"AppleTalk", "DefaultZone", KeyType::Text},
    {"AppleTalk", "NetworkID", KeyType::Number, 0, 65535},
    {"AppleTalk", "NodeID", KeyType::Number, 0, 255},

    {"PPP", "ACSPEnabled", KeyType::Flag},
    {"PPP", "AuthName", KeyType::Text},
    {"PPP", "AuthPasswordEncryption", KeyType::Text},
    {"PPP", "CommAlternateRemoteAddress", KeyType::Text},
    {"PPP", "CommDisplayTerminalWindow", KeyType::Flag},
    {"PPP", "CommRedialCount", KeyType::Number, 0, kInt32Max},
    {"PPP", "CommRedialEnabled", KeyType::Flag},
    {"PPP", "CommRedialInterval", KeyType::Number, 0, kInt32Max},
    {"PPP", "CommRemoteAddress", KeyType::Text},
    {"PPP", "CommUseTerminalScript", KeyType::Flag},
    {"PPP", "DialOnDemand", KeyType::Flag},
    {"PPP", "DisconnectOnFastUserSwitch", KeyType::Flag},
    {"PPP", "DisconnectOnIdle", KeyType::Flag},
    {"PPP", "DisconnectOnIdleTimer", KeyType::Number, 0, kInt32Max},
    {"PPP", "DisconnectOnLogout", KeyType::Flag},
    {"PPP", "DisconnectOnSleep", KeyType::Flag},
    {"PPP", "IPCPCompressionVJ", KeyType::Flag},
    {"PPP", "IdleReminder", KeyType::Flag},
    {"PPP", "IdleReminderTimer", KeyType::Number, 0, kInt32Max},
    {"PPP", "LCPEchoEnabled", KeyType::Flag},
    {"PPP", "LCPEchoFailure", KeyType::Number, 0, kInt32Max},
    {"PPP", "LCPEchoInterval", KeyType::Number, 0, kInt32Max},
    {"PPP", "Logfile", KeyType::Text},
    {"PPP", "VerboseLogging", KeyType::Flag},

    {"Modem", "ConnectionScript", KeyType::Text},
    {"Modem", "AccessPointName", KeyType::Text}, // our own: mobile data's APN
    {"Modem", "DataCompression", KeyType::Flag},
    {"Modem", "DialMode", KeyType::Text},
    {"Modem", "ErrorCorrection", KeyType::Flag},
    {"Modem", "HoldCallWaitingAudibleAlert", KeyType::Flag},
    {"Modem", "HoldDisconnectOnAnswer", KeyType::Flag},
    {"Modem", "HoldEnabled", KeyType::Flag},
    {"Modem", "HoldReminder", KeyType::Flag},
    {"Modem", "HoldReminderTime", KeyType::Number, 0, kInt32Max},
    {"Modem", "PulseDial", KeyType::Flag},
    {"Modem", "Speaker", KeyType::Flag},

    {"AirPort", "PreferredNetwork", KeyType::Text},
    {"AirPort", "Security", KeyType::Text},
    {"AirPort", "HiddenNetwork", KeyType::Flag},
    {"AirPort", "MACAddress", KeyType::Text},
    {"Ethernet", "MACAddress", KeyType::Text},
    {"Ethernet", "MTU", KeyType::Number, 68, 65535},
};

// The words people use for a key, by entity: a did-you-mean an edit away would not find them.
constexpr struct {
    // The word counts only under its own entity: Gateway leads to Router for IPv4 and for IPv6,
    // but not for DNS. The key is printed as the suggestion just as it stands here, so it has to
    // be spelled as in kKnownKeys.
    std::string_view entity, word, key;
} kKeyWords[] = {
    {"IPv4", "Gateway", "Router"},
    {"IPv6", "Gateway", "Router"},
    {"IPv4", "Netmask", "SubnetMasks"},
    {"IPv4", "Mask", "SubnetMasks"},
    {"IPv4", "Method", "ConfigMethod"},
    {"IPv6", "Method", "ConfigMethod"},
    {"IPv6", "Prefix", "PrefixLength"},
    {"DNS", "Nameservers", "ServerAddresses"},
    {"DNS", "Servers", "ServerAddresses"},
    {"DNS", "Search", "SearchDomains"},
    {"DNS", "Domain", "DomainName"},
    {"AirPort", "SSID", "PreferredNetwork"},
    {"PPP", "Phone", "CommRemoteAddress"},
    {"PPP", "Number", "CommRemoteAddress"},
    {"PPP", "User", "AuthName"},
    {"PPP", "Account", "AuthName"},
    {"Interface", "Device", "DeviceName"},
    {"Modem", "Script", "ConnectionScript"},
};

#undef PROXY

// What apply takes of the keys it reads, for the manual (the location model
// checks them): methods, addresses and their forms.
constexpr struct {
    // Text for readers only: neither valueOfAssignment nor checkedValueOfKey consults it.
    // keyValues compares entity and key exactly, so a row spelled otherwise than in kKnownKeys
    // would never be found.
    std::string_view entity, key, values;
} kKeyValues[] = {
    {"IPv4", "ConfigMethod", "DHCP, BOOTP, Manual, INFORM, LinkLocal; PPP for a dialled service"},
    {"IPv4", "Addresses", "IPv4 addresses, each ADDRESS or ADDRESS/LENGTH"},
    {"IPv4", "SubnetMasks", "masks such as 255.255.255.0, one for each address or one for all"},
    {"IPv4", "Router", "an IPv4 address"},
    {"IPv6", "ConfigMethod", "Automatic, Manual, LinkLocal"},
    {"IPv6", "Addresses", "IPv6 addresses, each ADDRESS or ADDRESS/LENGTH"},
    {"IPv6", "PrefixLength", "one for each address or one for all"},
    {"IPv6", "Router", "an IPv6 address"},
    {"DNS", "ServerAddresses", "IPv4 or IPv6 addresses"},
    {"DNS", "SearchDomains", "domain names"},
    {"DNS", "DomainName", "a domain name"},
    {"Interface", "DeviceName", "an interface name (a serial port's for a modem)"},
    {"AirPort", "PreferredNetwork", "the SSID, 1 to 32 bytes (data for bytes that are not text)"},
    {"AirPort", "Security", "Open, WPA2Personal, WPA3Personal (none: WPA2Personal with a passphrase, else Open)"},
    {"Interface", "Type", "Ethernet, FireWire, PPP"},
    {"Interface", "SubType", "PPPSerial, PPPoE"},
    {"AppleTalk", "ConfigMethod", "Node"},
    {"Modem", "DialMode", "WaitForDialTone, IgnoreDialTone"},
    {"PPP", "Logfile", "an absolute path"},
};

// The entities kSCEntNet... names.
constexpr std::string_view kSchemaEntities[] = {"AirPort", "AppleTalk", "DNS", "Ethernet", "FireWire",
                                                "IPv4", "IPv6", "Interface", "Modem", "NetInfo",
                                                "PPP", "PPPoE", "Proxies"};

// Flags are stored as the numbers 0 and 1; these words are taken for them too.
constexpr std::pair<std::string_view, int32_t> kFlagWords[] = {
    {"0", 0}, {"1", 1}, {"false", 0}, {"true", 1}, {"no", 0}, {"yes", 1}, {"off", 0}, {"on", 1}};

// The text as given, in quotes; built piece by piece: g++ 12 at -O3 warns
// wrongly (-Wrestrict) about "text" + std::string.
std::string quoted(std::string_view text) {
    // Parentheses are needed here: they mean one character, a quote, whereas braces would make a
    // string of two characters.
    std::string out(1, '"');
    out.append(text).append(1, '"');
    return out;
}

// Does not return, which is why its callers need no return or break after it. The given text is
// printed unchanged, so a caller that wants quotes adds them first: NodeID takes a whole number
// from 0 to 255, not "300".
[[noreturn]] void unfit(std::string_view key, const KnownKey &known, std::string_view given) {
    fail(kExitUsage, std::string(key) + " takes " + describeKeyType(known) + ", not " + std::string(given));
}

// CFNumberCreate copies the value during the call, so the address of the parameter is enough; the
// CFRef takes over the new reference.
CFRef<CFTypeRef> number(int32_t value) { return CFRef<CFTypeRef>(CFNumberCreate(nullptr, kCFNumberSInt32Type, &value)); }

// text as a number in the key's range; a failure quotes all of what was given.
CFRef<CFTypeRef> wholeNumber(std::string_view key, const KnownKey &known, std::string_view text, std::string_view given) {
    // Parsed in 64 bits so that a number too big for the key still parses and is then refused by
    // its range: 70000 for a port is read in full and exceeds 65535. A number beyond 64 bits is
    // refused through the error code.
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: 80x stops before the end. from_chars skips no blanks and
    // takes no plus sign, so " 80" and +80 are refused as well.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < known.min || value > known.max)
        unfit(key, known, quoted(given));
    // The cast loses nothing, because the number rows of kKnownKeys have bounds between 0 and
    // INT32_MAX. A row with a higher maximum would need a wider type here and in number.
    return number(int32_t(value));
}

} // namespace

std::span<const std::string_view> schemaEntities() { return kSchemaEntities; }

// Returns the table's own spelling rather than the user's, so that what is stored under it has the
// schema's name.
std::optional<std::string_view> schemaEntity(std::string_view given) {
    for (std::string_view entity : kSchemaEntities)
        if (sameLetters(entity, given)) return entity;
    return std::nullopt;
}

std::span<const KnownKey> knownKeys() { return kKnownKeys; }

// Gives the table's spelling of a key of this entity. AirPort's keys are not found under IPv4, and
// an entity without rows, such as FireWire, NetInfo or PPPoE, has no key here but the exempt ones.
std::optional<std::string_view> schemaKey(std::string_view entity, std::string_view key) {
    // These keys are in no row and pass under any entity exactly as given. The view returned is
    // then the caller's own text and lives only as long as that does; the views from the table
    // last for the whole program.
    if (key == "__INACTIVE__" || isPasswordKey(key)) return key;
    for (const KnownKey &known : kKnownKeys)
        if (entity == known.entity && sameLetters(key, known.key)) return known.key;
    return std::nullopt;
}

// Ends in a failure in every case. The table of usual words is tried first and the spelling search
// only when it has nothing: IPv4 with Gateway says "did you mean Router?".
void unknownKey(std::string_view entity, std::string_view key) {
    std::string suggestion;
    for (const auto &word : kKeyWords)
        if (word.entity == entity && sameLetters(word.word, key)) suggestion = " (did you mean " + std::string(word.key) + "?)";
    if (suggestion.empty()) {
        // Only the keys of the same entity are candidates, so that a near miss does not suggest a
        // key that schemaKey would refuse here.
        std::vector<std::string_view> keys;
        for (const KnownKey &known : kKnownKeys)
            if (entity == known.entity) keys.push_back(known.key);
        suggestion = didYouMean(key, keys);
    }
    fail(kExitUsage, std::string(entity) + " has no key " + std::string(key) + suggestion +
                         "; --force stores a key of your own");
}

// The comparison is exact and ignores the entity, so callers should pass the spelling schemaKey
// returned. A null result means a key without a known type, which the value functions below let
// through unchecked.
const KnownKey *knownKey(std::string_view key) {
    for (const KnownKey &known : kKnownKeys)
        if (key == known.key) return &known;
    return nullptr;
}

std::string describeKeyType(const KnownKey &known) {
    switch (known.type) {
    case KeyType::Text: return "text";
    case KeyType::TextList: return "a list of text (comma-separated)";
    case KeyType::NumberList:
        return "a list of whole numbers from " + std::to_string(known.min) + " to " + std::to_string(known.max) +
               " (comma-separated)";
    case KeyType::Flag: return "a flag (0 or 1; also false/true, no/yes, off/on)";
    case KeyType::Number:
        // The full range is worded as a lower bound alone; other ranges are spelled out, as "a
        // whole number from 68 to 65535" for MTU.
        if (known.min == 0 && known.max == kInt32Max) return "a whole number of at least 0";
        return "a whole number from " + std::to_string(known.min) + " to " + std::to_string(known.max);
    }
    // The cases above cover each KeyType listed in them; this return serves only a value outside
    // them.
    return {};
}

// An empty result means that there is nothing to say beyond the type, as for the proxy keys.
std::string_view keyValues(const KnownKey &known) {
    for (const auto &entry : kKeyValues)
        if (entry.entity == known.entity && entry.key == known.key) return entry.values;
    return {};
}

// The brief form of describeKeyType: "number 0 to 255" for NodeID, "list of numbers 1 to 128" for
// PrefixLength. A new KeyType needs a case in both.
std::string shortKeyType(const KnownKey &known) {
    switch (known.type) {
    case KeyType::Text: return "text";
    case KeyType::TextList: return "list";
    case KeyType::NumberList: return "list of numbers " + std::to_string(known.min) + " to " + std::to_string(known.max);
    case KeyType::Flag: return "flag";
    case KeyType::Number:
        if (known.min == 0 && known.max == kInt32Max) return "number";
        return "number " + std::to_string(known.min) + " to " + std::to_string(known.max);
    }
    return {};
}

// Turns the text of KEY=VALUE into the property list type its key calls for. The caller owns the
// result; text that does not fit the type ends in unfit.
CFRef<CFTypeRef> valueOfAssignment(std::string_view key, std::string_view text) {
    const KnownKey *known = knownKey(key);
    // A key in no row is stored as text, even when it looks like a number.
    if (!known || known->type == KeyType::Text) return CFRef<CFTypeRef>(makeString(text).release());
    switch (known->type) {
    case KeyType::Flag:
        // The words are compared exactly, so True or YES is refused.
        for (const auto &[word, value] : kFlagWords)
            if (text == word) return number(value);
        unfit(key, *known, quoted(text));
    case KeyType::Number: return wholeNumber(key, *known, text, text);
    case KeyType::TextList:
    case KeyType::NumberList: {
        // With these callbacks the array retains what it is given, so the temporary references
        // made in the loop may be released after each append.
        CFRef<CFMutableArrayRef> list(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        // Empty text makes an empty list. A trailing comma makes an empty last item: for "a," the
        // second pass starts at 2, which equals the size, and appends "". In a list of numbers
        // that empty item is refused.
        for (size_t start = 0; !text.empty() && start <= text.size();) {
            size_t comma = text.find(',', start);
            // Blanks around a comma are kept: "a, b" gives "a" and " b".
            std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
            // The item is what is parsed, but the whole text goes along for the message, so the
            // user sees the list as typed.
            if (known->type == KeyType::NumberList) CFArrayAppendValue(list.get(), wholeNumber(key, *known, item, text).get());
            else CFArrayAppendValue(list.get(), makeString(item).get());
            // One past the size ends the loop after the last item; the size itself would add an
            // empty one.
            start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
        }
        return CFRef<CFTypeRef>(list.release());
    }
    // Text has already returned above; the case only keeps the switch complete.
    case KeyType::Text: break;
    }
    return CFRef<CFTypeRef>(makeString(text).release());
}

// The counterpart of valueOfAssignment for a value that already has a type. It checks rather than
// converts, except that a boolean for a flag becomes a number. The JSON given serves only the
// error message.
CFRef<CFTypeRef> checkedValueOfKey(std::string_view key, CFRef<CFTypeRef> value, const Json &given) {
    const KnownKey *known = knownKey(key);
    if (!known) return value;
    // For a known key the value must not be null, since its type is read here.
    CFTypeID type = CFGetTypeID(value.get());
    auto isWhole = [&] {
        // A floating-point number is refused even when its value is whole, such as 5.0. A boolean
        // has a type of its own and is no number either.
        return type == CFNumberGetTypeID() && !CFNumberIsFloatType(static_cast<CFNumberRef>(value.get()));
    };
    auto wholeIn = [&](int64_t min, int64_t max) {
        int64_t whole = 0;
        return isWhole() && CFNumberGetValue(static_cast<CFNumberRef>(value.get()), kCFNumberSInt64Type, &whole) &&
               whole >= min && whole <= max;
    };
    bool fits = false;
    switch (known->type) {
    case KeyType::Text: fits = type == CFStringGetTypeID(); break;
    case KeyType::Number: fits = wholeIn(known->min, known->max); break;
    case KeyType::Flag:
        // Flags are stored as numbers, so true becomes 1 and false 0, the same as
        // valueOfAssignment makes of these words.
        if (type == CFBooleanGetTypeID()) return number(CFBooleanGetValue(static_cast<CFBooleanRef>(value.get())) ? 1 : 0);
        fits = wholeIn(0, 1);
        break;
    case KeyType::TextList: {
        fits = type == CFArrayGetTypeID();
        // The cast comes before the type is certain, but the list is touched only while fits is
        // true. An empty list fits.
        auto list = static_cast<CFArrayRef>(value.get());
        for (CFIndex i = 0; fits && i < CFArrayGetCount(list); ++i)
            fits = CFGetTypeID(CFArrayGetValueAtIndex(list, i)) == CFStringGetTypeID();
        break;
    }
    case KeyType::NumberList: {
        fits = type == CFArrayGetTypeID();
        auto list = static_cast<CFArrayRef>(value.get());
        for (CFIndex i = 0; fits && i < CFArrayGetCount(list); ++i) {
            int64_t whole = 0;
            auto item = static_cast<CFNumberRef>(CFArrayGetValueAtIndex(list, i));
            // The type is tested first; the number functions after it are reached only if the item
            // really is a number. Both bounds count as inside, so a prefix length of 1 or 128
            // fits.
            fits = CFGetTypeID(item) == CFNumberGetTypeID() && !CFNumberIsFloatType(item) &&
                   CFNumberGetValue(item, kCFNumberSInt64Type, &whole) && whole >= known->min && whole <= known->max;
        }
        break;
    }
    }
    if (!fits) unfit(key, *known, given.dump());
    return value;
}

} // namespace netprefs::cli
