// The current set parsed once into what the machine should be, every value
// checked on the way: a back end is handed only values its engine takes as
// meant. The first refused value of a service names it, its entity and key,
// and the service's later values are not read.
#include "SCLocationModelInternal.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <array>
#include <optional>
#include <set>
#include <span>

namespace netprefs::sc {

namespace {

// The kernel's limit on an interface name, without its NUL.
constexpr size_t kMaxInterfaceName = 15;

// Built by appending: g++ 12 at -O3 warns wrongly (-Wrestrict) about "text" + std::string.
std::string quoted(std::string_view text) { return std::string(1, '"').append(text).append(1, '"'); }

// Setting bit 0x20 folds upper case onto lower: "A" (0x41) becomes "a" (0x61). Bytes from 0x80 up
// stay above "z" and so fail, whatever the locale says of them.
bool isAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Why networkd's Domains= would drop name (with only a warning in its log);
// empty when it keeps it: labels of 1 to 63 letters, digits, "-" or "_"
// (a hyphen at either end is taken), at most 253 in all, one final dot allowed.
std::string_view whyNotDomainName(std::string_view name) {
    // One dot goes and no more: "example.com." is judged as "example.com", while "example.com.."
    // still ends in a dot and fails below for its empty last label.
    if (name.ends_with('.')) name.remove_suffix(1);
    // Counts the characters since the last dot, so it is 0 at the start of each label.
    size_t label = 0;
    for (unsigned char c : name) {
        if (c == '.') {
            if (label == 0) return "is not a domain name: it has an empty label";
            label = 0;
        } else if (!isAsciiAlnum(c) && c != '-' && c != '_') {
            // The bytes of a non-ASCII letter end here too: an internationalised name has to be
            // stored in its ASCII form.
            return "is not a domain name";
        } else if (++label > 63) {
            return "is not a domain name: a label is longer than 63 characters";
        }
    }
    // The loop checks a label when it meets the dot after it, so the last one is checked here.
    // This also refuses an empty name and a lone ".".
    if (label == 0) return "is not a domain name: it has an empty label";
    // The size is taken after the final dot was removed, so 253 characters and a dot still pass.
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
    // The kinds are single bits so that a use can join those it refuses in one mask. A host
    // address is 0, which no mask can match.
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
// kHostAddress has no row, as there is nothing to say against it. A kind added to the enum needs a
// row here, or refusedKind lets it through even when the mask names it.
constexpr AddressKindWords kAddressKindWords[] = {
    {kUnspecified, "is the unspecified address"},
    {kLoopback, "is a loopback address"},
    {kMulticast, "is a multicast address"},
    {kBroadcast, "is the broadcast address"},
};
// The kinds each use refuses: a resolver on this host (127.0.0.53) may serve DNS.
constexpr unsigned kNoHostAddress = kUnspecified | kLoopback | kMulticast | kBroadcast;
constexpr unsigned kNoRouter = kNoHostAddress;
// Differs from the host's mask by kLoopback alone.
constexpr unsigned kNoDNSServer = kUnspecified | kMulticast | kBroadcast;

// Gives exactly one kind per address, which is what lets refusedKind compare with == before it
// looks at the mask.
AddressKind kindOf(const Address &address) {
    const auto &b = address.bytes;
    if (address.family == AF_INET) {
        const uint32_t value = ipv4Value(address);
        if (value == 0) return kUnspecified;
        if (value == ~uint32_t(0)) return kBroadcast;
        if (b[0] == 127) return kLoopback;
        // The top four bits 1110 are 224 to 239 in the first byte.
        if ((b[0] & 0xf0) == 0xe0) return kMulticast;
        return kHostAddress;
    }
    if (b[0] == 0xff) return kMulticast;
    // With fifteen leading zero bytes the last one decides: 0 is "::", 1 is "::1", and anything
    // else, such as "::2", counts as a host's.
    if (std::all_of(b.begin(), b.end() - 1, [](unsigned char c) { return c == 0; }))
        return b[15] == 0 ? kUnspecified : b[15] == 1 ? kLoopback
                                                      : kHostAddress;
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
    // Besides sparing /31 and /32, this keeps the shift below between 2 and 31: a shift of a
    // 32-bit value by 32, as prefix 0 would need, is undefined.
    if (prefix < 1 || prefix > 30) return {};
    const uint32_t value = ipv4Value(address);
    const uint32_t mask = ~uint32_t(0) << (32 - prefix);
    if ((value & ~mask) != 0 && (value & ~mask) != ~mask) return {};
    // An in_addr holds network byte order while the arithmetic above is in the host's, hence
    // htonl.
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
    const uint32_t bits = ntohl(parsed.s_addr);
    const int prefix = __builtin_popcount(bits);
    // Returned before the comparison, whose shift would be by 32 and undefined. The caller has its
    // own refusal for a prefix of 0.
    if (prefix == 0) return 0;
    if (bits != ~uint32_t(0) << (32 - prefix)) return std::nullopt;
    return prefix;
}

// The mask of the address's class, for a manual address given without one.
int classfulPrefix(const std::string &address) {
    // The result of inet_pton is not looked at, so address must already have parsed as IPv4.
    // readFamily sees to that by calling reader.address before prefixOf.
    in_addr parsed;
    ::inet_pton(AF_INET, address.c_str(), &parsed);
    const uint32_t first = ntohl(parsed.s_addr) >> 24;
    return first < 128 ? 8 : first < 192 ? 16
                                         : 24;
}

// Reads one service's values, naming the service in every refusal.
class ServiceReader {
public:
    // The reader keeps a reference to the model and a borrowed, unretained service, so both must
    // outlive it. The name is read first because each refusal quotes it; when it is no string,
    // model.name stays as it was.
    ServiceReader(ServiceModel &model, CFDictionaryRef service) : model_(model), service_(service) {
        if (std::optional<std::string> name = utf8String(CFDictionaryGetValue(service, kSCPropUserDefinedName)))
            model_.name = *name;
    }

    // An entity as stored, active or not, or null.
    CFDictionaryRef stored(CFStringRef name) const {
        CFTypeRef value = CFDictionaryGetValue(service_, name);
        return isDictionary(value) ? static_cast<CFDictionaryRef>(value) : nullptr;
    }
    // An active entity, or null.
    CFDictionaryRef entity(CFStringRef name) const {
        // The inactive key counts by being there, whatever its value, so an entity that holds it
        // reads the same as one that is absent.
        CFTypeRef value = CFDictionaryGetValue(service_, name);
        if (!isDictionary(value) || CFDictionaryContainsKey(static_cast<CFDictionaryRef>(value), kSCResvInactive))
            return nullptr;
        return static_cast<CFDictionaryRef>(value);
    }

    // nullopt stands both for an absent key and for a refused value. A caller that treats the two
    // differently must ask refused() before it acts on the result.
    std::optional<std::string> string(CFDictionaryRef entity, std::string_view entityName, CFStringRef key) {
        CFTypeRef value = CFDictionaryGetValue(entity, key);
        if (!value) return std::nullopt;
        std::optional<std::string> text = utf8String(value);
        // The comma operator records the refusal first and then yields the nullopt that is
        // returned; the methods below use the same form.
        if (!text) return refuse(entityName, key, "is not a string"), std::nullopt;
        if (hasControlCharacter(*text)) return refuse(entityName, key, quoted(*text) + " holds a control character"), std::nullopt;
        return text;
    }
    // An absent key gives an empty list without a refusal. A bad element gives the elements before
    // it along with a refusal, so the list must not be used until refused() has been checked.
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
    // CFNumberGetValue reports failure when the conversion loses something, so 1.5 or 3000000000
    // is refused here rather than rounded or cut to 32 bits.
    std::optional<int> number(CFDictionaryRef entity, std::string_view entityName, CFStringRef key) {
        CFTypeRef value = CFDictionaryGetValue(entity, key);
        if (!value) return std::nullopt;
        int32_t n = 0;
        if (!hasType(value, CFNumberGetTypeID()) ||
            !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &n))
            return refuse(entityName, key, "is not a whole number"), std::nullopt;
        return n;
    }
    // Works as strings() does: on a bad element the numbers before it come back with the refusal
    // set.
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
        // For AF_UNSPEC the text is tried as IPv4 and then as IPv6. No text is both, so the order
        // changes nothing but which parse runs first.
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

    // The first refusal stays and later ones are dropped. That is why callers may read several
    // values in a row and check refused() once: what they report is the earliest fault. A null key
    // leaves the key out of the message.
    void refuse(std::string_view entityName, CFStringRef key, const std::string &what) {
        if (!model_.refusal) model_.refusal = model_.refusalAt(entityName, key ? utf8(key) : std::string(), what);
    }
    bool refused() const { return model_.refusal.has_value(); }

private:
    ServiceModel &model_;
    CFDictionaryRef service_;
};

// A family's entity as the model reads it: the methods it knows (in the
// order of the first that matches) and the keys of its static addresses.
struct FamilyKeys {
    // One row drives readFamily for either family. prefixes names an array of mask strings for
    // IPv4 and one of numbers for IPv6, so family also decides how that key is read.
    int family;
    std::string_view entityName;
    CFStringRef entity;
    std::span<const std::pair<std::string_view, AddressMethod>> methods;
    CFStringRef addresses, prefixes, router;
};
// The spans in FamilyKeys point into these tables without copying, which works because the tables
// live as long as the program.
constexpr std::pair<std::string_view, AddressMethod> kIPv4Methods[] = {
    {"DHCP", AddressMethod::DHCP},
    {"BOOTP", AddressMethod::BOOTP},
    {"Manual", AddressMethod::Manual},
    {"INFORM", AddressMethod::INFORM},
    {"LinkLocal", AddressMethod::LinkLocal},
};
constexpr std::pair<std::string_view, AddressMethod> kIPv6Methods[] = {
    {"Automatic", AddressMethod::Automatic},
    {"Manual", AddressMethod::Manual},
    {"LinkLocal", AddressMethod::LinkLocal},
};

// The word meant by a misspelt one: the same letters in another case, or
// one or two letters off; empty when none is that near.
template <typename Meaning>
std::string_view nearestWord(std::span<const std::pair<std::string_view, Meaning>> methods, std::string_view given) {
    // Folds ASCII letters alone, so the result does not depend on the locale.
    auto lower = [](char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    std::string_view nearest;
    // One more than the largest distance accepted. The test below is a strict "<", so of two words
    // equally near the earlier in the table is kept.
    size_t best = 3;
    for (const auto &[name, method] : methods) {
        // An edit distance kept in one row: row[j] is the number of edits between the characters
        // of given handled so far and the first j of name. Before any is handled that is j
        // insertions.
        std::vector<size_t> row(name.size() + 1);
        for (size_t j = 0; j <= name.size(); ++j) row[j] = j;
        for (size_t i = 1; i <= given.size(); ++i) {
            // The value row[j - 1] had for the previous character of given. It must be saved
            // before the row is overwritten, or the replacement case below would use the new one.
            size_t diagonal = row[0];
            row[0] = i;
            for (size_t j = 1; j <= name.size(); ++j) {
                const size_t above = row[j];
                // The cheapest of dropping a character of given, inserting one of name, or pairing
                // the two, which is free when they match but for case. "dhpc" is 2 from "DHCP" and
                // gets it suggested; "Manuel" is 1 from "Manual".
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (lower(given[i - 1]) == lower(name[j - 1]) ? 0 : 1)});
                diagonal = above;
            }
        }
        if (row[name.size()] < best) best = row[name.size()], nearest = name;
    }
    return nearest;
}

// Why text is none of a key's words: the words it takes, and the one meant.
template <typename Meaning>
std::string whyNotWord(std::span<const std::pair<std::string_view, Meaning>> methods, std::string_view text,
                       std::string_view what, std::string_view key) {
    // For "Dhcp" the whole reads: "Dhcp" is not a method; ConfigMethod takes DHCP, BOOTP, Manual,
    // INFORM, LinkLocal; did you mean DHCP?
    std::string why = quoted(text) + " is not " + std::string(what) + "; " + std::string(key) + " takes ";
    for (size_t i = 0; i < methods.size(); ++i) why.append(i ? ", " : "").append(methods[i].first);
    if (std::string_view nearest = nearestWord(methods, text); !nearest.empty())
        why.append("; did you mean ").append(nearest).append("?");
    return why;
}

// For the other methods readFamily stops after the method and never looks at the address, prefix
// or router keys.
bool hasStaticAddresses(AddressMethod method) { return method == AddressMethod::Manual || method == AddressMethod::INFORM; }

// A family's prefix for the address at index i of given: IPv4 from its
// subnet mask or its class, IPv6 from PrefixLength or 64 (one mask or length
// stored is every address's); nullopt, refused, when the stored one is none.
std::optional<int> prefixOf(ServiceReader &reader, const FamilyKeys &keys, const std::vector<std::string> &masks,
                            const std::vector<int> &lengths, const std::string &address, size_t i) {
    if (keys.family == AF_INET6) {
        // A single length serves every address; otherwise lengths pair with addresses by position,
        // and those beyond the list get 64. With lengths 48 and 56, a third address gets 64.
        const int prefix = lengths.size() == 1 ? lengths[0] : i < lengths.size() ? lengths[i]
                                                                                 : 64;
        // 0 would make the address's subnet every address: a default route
        if (prefix < 1 || prefix > 128) {
            reader.refuse(keys.entityName, keys.prefixes, std::to_string(prefix) + " is not a prefix length");
            return std::nullopt;
        }
        return prefix;
    }
    // A single mask serves every address, so the index is turned to it.
    if (masks.size() == 1) i = 0;
    if (i >= masks.size()) return classfulPrefix(address);
    std::optional<int> fromMask = prefixOfMask(masks[i]);
    if (!fromMask) {
        reader.refuse(keys.entityName, keys.prefixes, quoted(masks[i]) + " is not a subnet mask");
        return std::nullopt;
    }
    // a /0 "subnet" holds every address: the kernel makes it a default route
    if (*fromMask == 0) {
        reader.refuse(keys.entityName, keys.prefixes, quoted(masks[i]) + " leaves no network part");
        return std::nullopt;
    }
    return fromMask;
}

// One family's entity, or nullopt when the service has none (or it is
// refused: reader says so). A method the model does not know ends the reading.
std::optional<FamilyConfig> readFamily(ServiceReader &reader, const FamilyKeys &keys) {
    // An absent or inactive entity is not a refusal: the caller sees nullopt with refused() false
    // and goes on to the next family.
    CFDictionaryRef entity = reader.entity(keys.entity);
    if (!entity) return std::nullopt;
    FamilyConfig config;
    config.family = keys.family;
    // The IPv4 constant serves both families, since the key is spelt ConfigMethod in either
    // entity.
    std::optional<std::string> method = reader.string(entity, keys.entityName, kSCPropNetIPv4ConfigMethod);
    // string() returns nothing for a refused value as well, so this has to come before the "is
    // missing" case.
    if (reader.refused()) return std::nullopt;
    if (!method) {
        reader.refuse(keys.entityName, kSCPropNetIPv4ConfigMethod, "is missing");
        return std::nullopt;
    }
    config.methodText = *method;
    // The match is exact, case included: "dhcp" is refused, and the message then suggests "DHCP".
    const auto known = std::find_if(keys.methods.begin(), keys.methods.end(),
                                    [&](const auto &entry) { return entry.first == *method; });
    if (known == keys.methods.end()) {
        reader.refuse(keys.entityName, kSCPropNetIPv4ConfigMethod, whyNotWord(keys.methods, *method, "a method", "ConfigMethod"));
        return std::nullopt;
    }
    config.method = known->second;
    // Addresses left over from an earlier manual setting are therefore neither used nor refused
    // under DHCP.
    if (!hasStaticAddresses(config.method)) return config;

    // All three keys are read before refused() is asked, as the first refusal is the one kept.
    std::vector<std::string> given = reader.strings(entity, keys.entityName, keys.addresses);
    std::vector<std::string> masks;
    std::vector<int> lengths;
    if (keys.family == AF_INET) masks = reader.strings(entity, keys.entityName, keys.prefixes);
    else lengths = reader.numbers(entity, keys.entityName, keys.prefixes);
    std::optional<std::string> router = reader.string(entity, keys.entityName, keys.router);
    if (reader.refused()) return std::nullopt;
    if (given.empty()) reader.refuse(keys.entityName, keys.addresses, "a " + *method + " method needs an address");
    for (size_t i = 0; i < given.size() && !reader.refused(); ++i) {
        // This has to run before prefixOf, which may take the address's class and relies on the
        // text having parsed.
        std::optional<Address> address = reader.address(keys.entityName, keys.addresses, keys.family, given[i], kNoHostAddress);
        if (!address) break;
        std::optional<int> prefix = prefixOf(reader, keys, masks, lengths, given[i], i);
        if (!prefix) break;
        if (keys.family == AF_INET) {
            if (std::string why = whyNotInSubnet(*address, *prefix); !why.empty()) {
                reader.refuse(keys.entityName, keys.addresses, quoted(given[i]) + " " + why);
                break;
            }
        }
        // The text is kept as stored; the parsed form served for checking only.
        config.addresses.push_back({given[i], *prefix});
    }
    if (router && !reader.refused() && reader.address(keys.entityName, keys.router, keys.family, *router, kNoRouter))
        config.router = *router;
    // Drops a half-filled config, so a caller never gets the addresses that came before a refused
    // one.
    if (reader.refused()) return std::nullopt;
    return config;
}

// ---- the Wi-Fi network ----

constexpr size_t kMaxSSIDBytes = 32;

// An SSID's bytes: stored as a string (UTF-8) or, for bytes that are not
// text, as data; nullopt for another kind.
std::optional<std::string> ssidBytes(CFTypeRef value) {
    if (hasType(value, CFDataGetTypeID())) {
        auto data = static_cast<CFDataRef>(value);
        // Built from pointer and length, so zero bytes inside an SSID are kept rather than ending
        // it.
        return std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
    }
    return utf8String(value);
}

// A stored passphrase as text: a string, or the UTF-16 data entity set
// stores a password as; nullopt for another kind.
std::optional<std::string> passphraseText(CFTypeRef value) {
    if (hasType(value, CFDataGetTypeID())) {
        auto data = static_cast<CFDataRef>(value);
        // The bytes are read as little-endian whatever the machine's own order is, and the final
        // false says that no byte order mark is expected. Bytes that cannot be made a string give
        // null, which becomes nullopt.
        CFRef<CFStringRef> text(CFStringCreateWithBytes(nullptr, CFDataGetBytePtr(data), CFDataGetLength(data),
                                                        kCFStringEncodingUTF16LE, false));
        return text ? utf8String(text.get()) : std::nullopt;
    }
    return utf8String(value);
}

// Why WPA takes no such passphrase, never quoting it; empty when it takes it:
// 8 to 63 printable ASCII characters, or 64 hex digits (the key itself).
std::string_view whyNotPassphrase(std::string_view passphrase) {
    constexpr std::string_view kTakes = " (a passphrase is 8 to 63 printable ASCII characters, or 64 hex digits)";
    // The function returns views, so the composed messages must outlive the call; static storage
    // gives them that, and they are built once.
    static const std::string shorter = "is shorter than 8 characters" + std::string(kTakes),
                             longer = "is longer than 63 characters" + std::string(kTakes),
                             notHex = "is 64 characters but not 64 hex digits" + std::string(kTakes),
                             notAscii = "holds a character that is not printable ASCII" + std::string(kTakes);
    if (hasControlCharacter(passphrase)) return "holds a control character";
    // Exactly 64 characters can only be the key in hex, so this comes before the length limits,
    // which would call it too long. The lambda takes unsigned char because isxdigit is undefined
    // for negative values.
    if (passphrase.size() == 64)
        return std::all_of(passphrase.begin(), passphrase.end(), [](unsigned char c) { return std::isxdigit(c); })
                   ? std::string_view()
                   : notHex;
    // Tested before the lengths because size() counts bytes: a non-ASCII letter takes two or more,
    // and the length message would then speak of a count the user does not see.
    if (std::any_of(passphrase.begin(), passphrase.end(), [](unsigned char c) { return c < 0x20 || c > 0x7e; }))
        return notAscii;
    if (passphrase.size() < 8) return shorter;
    if (passphrase.size() > 63) return longer;
    return {};
}

// The value may be missing or of another type, so the type is asked first and CFEqual is reached
// for a string alone.
bool isStringEqual(CFTypeRef value, CFStringRef text) { return isString(value) && CFEqual(value, text); }

// Takes a null dictionary or key and gives null for it, so lookups can be nested without a test
// between them.
CFDictionaryRef dictionaryIn(CFDictionaryRef dict, CFTypeRef key) {
    CFTypeRef value = dict && key ? CFDictionaryGetValue(dict, key) : nullptr;
    return isDictionary(value) ? static_cast<CFDictionaryRef>(value) : nullptr;
}

// The network an active AirPort entity names, into model.wifi; nothing when
// it names none.
void readWifi(ServiceReader &reader, ServiceModel &model, CFDictionaryRef airport, CFDictionaryRef passwords) {
    // release() hands over the reference and nothing gives it back: the two keys are made once and
    // live as long as the process.
    static const CFStringRef kSecurity = makeString(kWifiSecurityKey).release(),
                             kHidden = makeString(kWifiHiddenKey).release();
    CFTypeRef network = CFDictionaryGetValue(airport, kSCPropNetAirPortPreferredNetwork);
    if (!network) return;
    const CFStringRef ssidKey = kSCPropNetAirPortPreferredNetwork;
    std::optional<std::string> ssid = ssidBytes(network);
    if (!ssid) return reader.refuse("AirPort", ssidKey, "is neither a string nor data");
    if (ssid->empty()) return reader.refuse("AirPort", ssidKey, "is empty: an SSID is 1 to 32 bytes");
    if (ssid->size() > kMaxSSIDBytes)
        return reader.refuse("AirPort", ssidKey,
                             quoted(ssidText(*ssid)) + " is " + std::to_string(ssid->size()) +
                                 " bytes: an SSID is 1 to 32 bytes");
    WifiSettings wifi;
    wifi.ssid = std::move(*ssid);
    std::optional<std::string> security = reader.string(airport, "AirPort", kSecurity);
    std::optional<int> hidden = reader.number(airport, "AirPort", kHidden);
    if (reader.refused()) return;
    if (hidden && *hidden != 0 && *hidden != 1)
        return reader.refuse("AirPort", kHidden, std::to_string(*hidden) + " is not 0 or 1");
    // An absent optional is not equal to 1, so a network without the key counts as visible.
    wifi.hidden = hidden == 1;

    // in a shared tree, a reference to the password file: the service ID it names
    CFTypeRef stored = CFDictionaryGetValue(airport, kSCPropNetPPPAuthPassword);
    if (isString(stored) && isStringEqual(CFDictionaryGetValue(airport, CFSTR("AuthPasswordEncryption")), CFSTR("Keychain"))) {
        // Follows the service ID to its entry, then its AirPort part, then the password. A null
        // passwords, an unknown ID or a missing part all end in null and in the one refusal below.
        CFDictionaryRef kept = dictionaryIn(dictionaryIn(passwords, stored), kSCEntNetAirPort);
        stored = kept ? CFDictionaryGetValue(kept, kSCPropNetPPPAuthPassword) : nullptr;
        if (!stored)
            return reader.refuse("AirPort", kSCPropNetPPPAuthPassword,
                                 "the stored passphrase cannot be read (the password file is root's)");
    }
    // By here stored is the passphrase itself, from the entity or from the password file, or null
    // when none is stored. Its value is checked even if the network turns out to be Open.
    if (stored) {
        std::optional<std::string> passphrase = passphraseText(stored);
        if (!passphrase) return reader.refuse("AirPort", kSCPropNetPPPAuthPassword, "is neither text nor a stored password");
        if (std::string_view why = whyNotPassphrase(*passphrase); !why.empty())
            return reader.refuse("AirPort", kSCPropNetPPPAuthPassword, std::string(why));
        wifi.passphrase = std::move(*passphrase);
    }
    if (security) {
        // The words are matched exactly, case included, as the methods are.
        const auto known = std::find_if(std::begin(kWifiSecurityWords), std::end(kWifiSecurityWords),
                                        [&](const auto &entry) { return entry.first == *security; });
        if (known == std::end(kWifiSecurityWords))
            return reader.refuse("AirPort", kSecurity,
                                 whyNotWord<WifiSecurity>(kWifiSecurityWords, *security, "a security", kWifiSecurityKey));
        wifi.security = known->second;
    } else {
        // Without a Security value the passphrase decides. This choice always agrees with stored,
        // so the two checks that follow can refuse only when Security was given.
        wifi.security = stored ? WifiSecurity::WPAPersonal : WifiSecurity::Open;
    }
    if (wifi.security == WifiSecurity::Open && stored)
        return reader.refuse("AirPort", kSCPropNetPPPAuthPassword, "a passphrase is stored, yet Security is Open");
    if (wifi.security != WifiSecurity::Open && !stored)
        return reader.refuse("AirPort", kSCPropNetPPPAuthPassword,
                             std::string("is missing: ") + std::string(security ? *security : "WPA2Personal") +
                                 " needs a passphrase");
    // Assigned as the last step, so a refused network leaves model.wifi untouched.
    model.wifi = std::move(wifi);
}

// Reads one service into model, stopping at its first refused value.
void readService(ServiceReader &reader, ServiceModel &model, CFDictionaryRef passwords) {
    // IPv4 comes first, so when both families hold a bad value the refusal names the IPv4 one.
    static const FamilyKeys kFamilies[] = {
        {AF_INET, "IPv4", kSCEntNetIPv4, kIPv4Methods, kSCPropNetIPv4Addresses, kSCPropNetIPv4SubnetMasks,
         kSCPropNetIPv4Router},
        {AF_INET6, "IPv6", kSCEntNetIPv6, kIPv6Methods, CFSTR("Addresses"), CFSTR("PrefixLength"), CFSTR("Router")},
    };
    // The ID is written into every refusal and is checked before anything else. There is no key to
    // name, hence the null.
    if (hasControlCharacter(model.id)) return reader.refuse("service ID", nullptr, "holds a control character");
    CFDictionaryRef interface = reader.entity(kSCEntNetInterface);
    // Without an active interface the model keeps its name, ID and place but has no device, which
    // servicesByDevice passes over. It is not a refusal.
    if (!interface) return;
    std::optional<std::string> type = reader.string(interface, "Interface", kSCPropNetInterfaceType);
    if (type && *type == "PPP") {
        // A dialled service is finished here: its device, addresses and DNS do not go into the
        // model's own fields. The Modem entity is taken through stored(), so it is read even when
        // inactive. The key at which the PPP read stopped is not used, so it raises no refusal.
        model.dialled = true;
        if (CFDictionaryRef ppp = reader.entity(kSCEntNetPPP))
            model.ppp = readPPPSettings(interface, ppp, reader.stored(kSCEntNetModem)).settings;
        return;
    }
    // A service whose address comes over PPP is pppd's whatever its interface says.
    if (CFDictionaryRef ipv4 = reader.entity(kSCEntNetIPv4)) {
        // A method of the wrong type is refused inside string(); the check after DeviceName is
        // what ends the reading then.
        std::optional<std::string> method = reader.string(ipv4, "IPv4", kSCPropNetIPv4ConfigMethod);
        if (method && *method == "PPP") {
            model.dialled = true;
            return;
        }
    }
    std::optional<std::string> device = reader.string(interface, "Interface", kSCPropNetInterfaceDeviceName);
    // Also catches a refusal left by Type or the IPv4 method above. A service that just names no
    // device ends here without one.
    if (reader.refused() || !device) return;
    if (!isInterfaceName(*device))
        return reader.refuse("Interface", kSCPropNetInterfaceDeviceName, quoted(*device) + " is not an interface name");
    model.device = *device;
    // how the port scanner marks a Wi-Fi port's service, and what it gives it
    model.wireless = reader.stored(kSCEntNetAirPort) ||
                     isStringEqual(CFDictionaryGetValue(interface, kSCPropNetInterfaceHardware), kSCEntNetAirPort);
    // wireless above is set by an inactive AirPort entity too, but a network is read from an
    // active one only. So a model can be wireless and have no wifi.
    if (CFDictionaryRef airport = reader.entity(kSCEntNetAirPort)) {
        readWifi(reader, model, airport, passwords);
        if (reader.refused()) return;
    }

    for (const FamilyKeys &keys : kFamilies) {
        std::optional<FamilyConfig> config = readFamily(reader, keys);
        if (reader.refused()) return;
        // The service does not configure this family, and the model's field for it stays empty.
        if (!config) continue;
        (keys.family == AF_INET ? model.ipv4 : model.ipv6) = std::move(config);
        if (model.unknownMethod()) return;
    }

    if (CFDictionaryRef dns = reader.entity(kSCEntNetDNS)) {
        std::vector<std::string> servers = reader.strings(dns, "DNS", kSCPropNetDNSServerAddresses);
        std::optional<std::string> domainName = reader.string(dns, "DNS", kSCPropNetDNSDomainName);
        std::vector<std::string> search = reader.strings(dns, "DNS", kSCPropNetDNSSearchDomains);
        if (reader.refused()) return;
        // The check is for the refusal alone: the parsed address is dropped and the texts are
        // stored as given, in their order. None are stored unless all pass.
        for (const std::string &server : servers)
            if (!reader.address("DNS", kSCPropNetDNSServerAddresses, AF_UNSPEC, server, kNoDNSServer)) return;
        model.dnsServers = std::move(servers);
        if (domainName) {
            if (std::string_view why = whyNotDomainName(*domainName); !why.empty())
                return reader.refuse("DNS", kSCPropNetDNSDomainName, quoted(*domainName) + " " + std::string(why));
            // The service's own domain goes in ahead of the search list.
            model.domains.push_back(*domainName);
        }
        for (const std::string &domain : search) {
            if (std::string_view why = whyNotDomainName(domain); !why.empty())
                return reader.refuse("DNS", kSCPropNetDNSSearchDomains, quoted(domain) + " " + std::string(why));
            // Drops repeats and keeps the first place: DomainName "a.example" with search domains
            // "b.example" and "a.example" gives a.example, b.example. The comparison is exact, so
            // names that differ in case both stay.
            if (std::find(model.domains.begin(), model.domains.end(), domain) == model.domains.end())
                model.domains.push_back(domain);
        }
    }
    if (CFDictionaryRef ethernet = reader.entity(kSCEntNetEthernet)) {
        std::optional<int> mtu = reader.number(ethernet, "Ethernet", CFSTR("MTU"));
        if (reader.refused()) return;
        // 68 is the smallest MTU IPv4 allows, and 65535 the most a 16-bit length can hold. An
        // absent value passes and leaves model.mtu empty.
        if (mtu && (*mtu < 68 || *mtu > 65535))
            return reader.refuse("Ethernet", CFSTR("MTU"), std::to_string(*mtu) + " is not an MTU (68 to 65535)");
        model.mtu = mtu;
    }
}

// A null entity is taken, so a service without a Modem needs no test. An absent key and a value
// that is not a string look the same here, which is why readPPPSettings asks for the key again.
std::optional<std::string> stringOf(CFDictionaryRef entity, CFStringRef key) {
    return utf8String(entity ? CFDictionaryGetValue(entity, key) : nullptr);
}

// Unlike ServiceReader::number it refuses nothing: a missing value, one of another type or one
// that does not fit 32 bits all give nullopt.
std::optional<int32_t> numberOf(CFDictionaryRef entity, CFStringRef key) {
    CFTypeRef value = entity ? CFDictionaryGetValue(entity, key) : nullptr;
    int32_t number = 0;
    if (!hasType(value, CFNumberGetTypeID()) || !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number))
        return std::nullopt;
    return number;
}


} // namespace

// The kernel's rule for an interface name, and nothing networkd's Name=
// would read as a pattern or a list.
bool isInterfaceName(std::string_view name) {
    if (name.empty() || name.size() > kMaxInterfaceName || name == "." || name == "..") return false;
    // Walked as unsigned char: where char is signed, bytes from 0x80 up would be negative, fall
    // under the "<= 0x20" test and make every non-ASCII name fail.
    for (unsigned char c : name)
        if (c <= 0x20 || c == 0x7f || c == '/' || c == ':' || c == '*' || c == '?' || c == '[' || c == ']' ||
            c == '!' || c == '\\' || c == '"' || c == '\'')
            return false;
    return true;
}


bool isPlainName(std::string_view name) {
    // Two dots in a row are refused anywhere, so "a..b" fails as well as "..", and so does a
    // leading dot.
    return isPathComponent(name) && name.size() <= 255 && name.find("..") == std::string_view::npos &&
           name.front() != '.' && !hasControlCharacter(name);
}

// Returns the settings with a null key, or empty settings with the name of the key it stopped at.
// It works without a ServiceReader and records no refusal itself, so what a bad value means is
// left to the caller.
PPPRead readPPPSettings(CFDictionaryRef interface, CFDictionaryRef ppp, CFDictionaryRef modem) {
    PPPSettings settings;
    settings.pppoe = stringOf(interface, kSCPropNetInterfaceSubType) == std::string("PPPoE");
    std::optional<std::string> device = stringOf(interface, kSCPropNetInterfaceDeviceName);
    // PPPoE runs over a network interface, so its device must also pass the stricter interface
    // rule. For other kinds a plain name is enough.
    if (!device || !isPlainName(*device) || (settings.pppoe && !isInterfaceName(*device))) return {{}, "DeviceName"};
    settings.device = *device;

    // Every text that reaches a file must stay on its line.
    settings.user = stringOf(ppp, kSCPropNetPPPAuthName);
    settings.number = stringOf(ppp, kSCPropNetPPPCommRemoteAddress);
    settings.logfile = stringOf(ppp, kSCPropNetPPPLogfile);
    // Pointers to the fields just filled, paired with their key names, so one loop can check them
    // in place and report the one that fails.
    const std::pair<const std::optional<std::string> *, const char *> texts[] = {
        {&settings.user, "AuthName"}, {&settings.number, "CommRemoteAddress"}, {&settings.logfile, "Logfile"}};
    for (const auto &[text, key] : texts) {
        if (*text && hasControlCharacter(**text)) return {{}, key};
        // a number where text belongs (a phone number stored as one) would be left out without a word
        if (!*text && CFDictionaryContainsKey(ppp, makeString(key).get())) return {{}, key};
    }
    // An absent log file passes. A stored one must be an absolute path with no ".." component:
    // "/var/log/../x" and "/var/.." fail, while "/var/log/a..b" passes.
    if (const std::optional<std::string> &logfile = settings.logfile;
        logfile && (logfile->empty() || logfile->front() != '/' || logfile->find("/../") != std::string::npos ||
                    logfile->ends_with("/..")))
        return {{}, "Logfile"};
    settings.connectionScript = stringOf(modem, kSCPropNetModemConnectionScript);
    settings.accessPointName = stringOf(modem, CFSTR("AccessPointName"));
    // With a string stored, its characters decide; with none, the key being there at all means a
    // value of another type, which is refused as for the texts above.
    if (settings.accessPointName ? hasControlCharacter(*settings.accessPointName)
                                 : modem && CFDictionaryContainsKey(modem, CFSTR("AccessPointName")))
        return {{}, "AccessPointName"};

    // Each row ties a field to its key through a member pointer, so a new numeric setting needs a
    // field and a row here.
    const std::pair<std::optional<int32_t> PPPSettings::*, CFStringRef> numbers[] = {
        {&PPPSettings::disconnectOnIdle, kSCPropNetPPPDisconnectOnIdle},
        {&PPPSettings::idleSeconds, kSCPropNetPPPDisconnectOnIdleTimer},
        {&PPPSettings::redial, kSCPropNetPPPCommRedialEnabled},
        {&PPPSettings::redialCount, kSCPropNetPPPCommRedialCount},
        {&PPPSettings::redialInterval, kSCPropNetPPPCommRedialInterval},
        {&PPPSettings::lcpEcho, kSCPropNetPPPLCPEchoEnabled},
        {&PPPSettings::lcpEchoInterval, kSCPropNetPPPLCPEchoInterval},
        {&PPPSettings::lcpEchoFailure, kSCPropNetPPPLCPEchoFailure},
        {&PPPSettings::compressionVJ, kSCPropNetPPPIPCPCompressionVJ},
        {&PPPSettings::dialOnDemand, kSCPropNetPPPDialOnDemand},
        {&PPPSettings::verboseLogging, kSCPropNetPPPVerboseLogging},
    };
    // A missing or mistyped number leaves its field empty and the read goes on, where a mistyped
    // text above ends it.
    for (const auto &[field, key] : numbers) settings.*field = numberOf(ppp, key);
    return {std::move(settings), nullptr};
}

std::string ServiceModel::refusalAt(std::string_view entity, std::string_view key, std::string_view what) const {
    std::string where = std::string("service ").append(quoted(name)).append(" (").append(id).append("): ");
    where.append(entity);
    if (!key.empty()) where.append(" ").append(key);
    return where.append(": ").append(what);
}

// The pointer leads into this model, so it is good only while the model lives and the family's
// field is not replaced. IPv4 is looked at first.
const FamilyConfig *ServiceModel::unknownMethod() const {
    for (const std::optional<FamilyConfig> *config : {&ipv4, &ipv6})
        if (*config && (*config)->method == AddressMethod::Other) return &**config;
    return nullptr;
}

EngineWork &engineWork() {
    // One counter set per thread: no lock is needed, and a thread sees only the work it did
    // itself.
    thread_local EngineWork work;
    return work;
}

// Text stays as it is, and each control character or byte that is not UTF-8 becomes \x and two hex
// digits. "caf" followed by the bytes c3 a9 is kept, while "caf" followed by a lone e9 becomes
// caf\xe9.
std::string ssidText(std::string_view ssid) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // the length of the well-formed UTF-8 character at i; 0 when there is none
    const auto characterAt = [&](size_t i) -> size_t {
        const auto c = static_cast<unsigned char>(ssid[i]);
        if (c < 0x80) return 1;
        // The lead byte's top bits give the length: 110 is 2, 1110 is 3, 11110 is 4. A
        // continuation byte (10...) or f8 and above starts no character.
        const size_t length = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3
                                                : (c >> 3) == 0x1e  ? 4
                                                                    : 0;
        // A character cut off by the end of the SSID is not one, and this keeps the loop below
        // from reading past it.
        if (length == 0 || i + length > ssid.size()) return 0;
        // Masks off the length bits: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4. Each continuation
        // byte then adds six bits, so c3 a9 gives 3 << 6 | 0x29 = 0xe9.
        uint32_t point = c & (0x7f >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(ssid[i + k]);
            if ((next & 0xc0) != 0x80) return 0;
            point = point << 6 | (next & 0x3f);
        }
        // The smallest code point that needs each length, indexed by it. A smaller one is an
        // overlong form: c0 af decodes to 0x2f, below 0x80, and is refused, as are surrogates and
        // values above 0x10ffff.
        constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < kLeast[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return 0;
        return length;
    };
    std::string text;
    for (size_t i = 0; i < ssid.size();) {
        const auto c = static_cast<unsigned char>(ssid[i]);
        const size_t length = characterAt(i);
        if (length > 1 || (length == 1 && !isControlCharacter(c) && c != '\\')) {
            text.append(ssid.substr(i, length));
            i += length;
            continue;
        }
        // A backslash is doubled so that one stored in the SSID cannot be mistaken for the start
        // of an escape.
        if (c == '\\') text += "\\\\";
        else text.append("\\x").append(1, kDigits[c >> 4]).append(1, kDigits[c & 15]);
        // One byte at a time, even after a broken sequence, so the next byte gets its own chance
        // to start a character.
        ++i;
    }
    return text;
}

// Walks from the current set to its service order and reads each listed service in turn. A refusal
// stays with its service's model and does not stop the others. What the model keeps of names and
// values are C++ copies.
LocationModel parseLocation(CFDictionaryRef tree, const PreferencesLookup &valueAt, CFDictionaryRef passwords) {
    ++engineWork().parses;
    LocationModel location;
    CFTypeRef currentSet = CFDictionaryGetValue(tree, kSCPrefCurrentSet);
    CFTypeRef globalIPv4 = nullptr;
    // Without a current set globalIPv4 stays null, so the order is empty and no service is read.
    // Hence the loop below can cast currentSet to a string without asking again.
    if (isString(currentSet)) {
        CFRef<CFStringRef> globalPath(
            createJoinedPath({static_cast<CFStringRef>(currentSet), kSCCompNetwork, kSCCompGlobal, kSCEntNetIPv4}));
        globalIPv4 = valueAt(globalPath.get());
        CFTypeRef set = valueAt(static_cast<CFStringRef>(currentSet));
        if (isDictionary(set))
            if (std::optional<std::string> name =
                    utf8String(CFDictionaryGetValue(static_cast<CFDictionaryRef>(set), kSCPropUserDefinedName)))
                location.name = *name;
    }
    // This list alone decides which services are read and in what order; one that is stored in the
    // set but not listed is left out.
    CFTypeRef order = isDictionary(globalIPv4)
                          ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(globalIPv4), kSCPropNetServiceOrder)
                          : nullptr;
    const CFIndex count = isArray(order) ? CFArrayGetCount(static_cast<CFArrayRef>(order)) : 0;
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef listed = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(order), i);
        // Asked before the cast and the join below, so an entry that cannot be one step of a path
        // is skipped without a refusal.
        if (!isPathComponentString(listed)) continue;
        CFRef<CFStringRef> servicePath(createJoinedPath(
            {static_cast<CFStringRef>(currentSet), kSCCompNetwork, kSCCompService, static_cast<CFStringRef>(listed)}));
        CFTypeRef service = valueAt(servicePath.get());
        if (!isDictionary(service) || CFDictionaryContainsKey(static_cast<CFDictionaryRef>(service), kSCResvInactive))
            continue;
        // The reference is used in this round only, before another emplace_back could move the
        // services.
        ServiceModel &model = location.services.emplace_back();
        model.id = utf8(static_cast<CFStringRef>(listed));
        // The position among the services kept, equal to the index in location.services and not
        // the one in the stored order: for A, an inactive B and C, C gets 1.
        model.place = int(location.services.size()) - 1;
        ServiceReader reader(model, static_cast<CFDictionaryRef>(service));
        readService(reader, model, passwords);
    }
    return location;
}

// Picks at most one service per device, the first in order, and returns indexes into
// location.services. refused must hold an entry for each service, and takes may be null to take
// them all.
std::vector<size_t> servicesByDevice(const LocationModel &location, const std::vector<bool> &refused,
                                     bool (*takes)(const ServiceModel &)) {
    std::vector<size_t> chosen;
    std::set<std::string> devices;
    for (size_t i = 0; i < location.services.size(); ++i) {
        const ServiceModel &service = location.services[i];
        if (refused[i]) {
            // A refused service still claims its device, so a later one does not step in for it.
            // With eth0 refused, then eth0 and wlan0, only index 2 is chosen. One refused before
            // its device was read claims nothing.
            if (service.device) devices.insert(*service.device);
            continue;
        }
        // These are passed over without claiming the device, so a later service on it can still be
        // chosen.
        if (service.dialled || !service.device || (takes && !takes(service))) continue;
        // insert reports true only for a device not seen before, so this both tests and claims it.
        if (devices.insert(*service.device).second) chosen.push_back(i);
    }
    return chosen;
}

} // namespace netprefs::sc
