// The State: keys the back ends own, replaced as one (SCEngineStateInternal.h).
#include "SCEngineStateInternal.h"

#include <arpa/inet.h>
#include <regex.h>

namespace netprefs::sc {

namespace {

// The State: keys published here, and no others.
constexpr const char *kOwnedKeys =
    "^State:/Network/(Service/[^/]+/(IPv4|IPv6|DNS)|Interface/[^/]+/(Link|AirPort)|Global/IPv4)$";

} // namespace

std::string maskOfPrefix(unsigned prefix) {
    const uint32_t bits = prefix == 0 ? 0 : ~uint32_t(0) << (32 - std::min(prefix, 32u));
    in_addr mask{htonl(bits)};
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &mask, text, sizeof text);
    return text;
}

// Stale keys are removed and new values set within one store edit. A key in entries that
// kOwnedKeys does not match is still written, but a later call would not remove it, so the pattern
// has to cover each key a back end publishes.
int publishState(const std::string &root, const StateEntries &entries) {
    regex_t owned;
    if (regcomp(&owned, kOwnedKeys, REG_EXTENDED | REG_NOSUB) != 0) return kSCStatusFailed;
    struct Freer {
        regex_t *compiled;
        ~Freer() { regfree(compiled); }
    } freer{&owned};
    return editDynamicStore(root, [&](CFMutableDictionaryRef contents, bool &changed) {
        CFRef<CFMutableDictionaryRef> wanted(
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        for (const auto &[key, value] : entries) CFDictionarySetValue(wanted.get(), makeString(key).get(), value.get());
        DictionaryEntries<> listing;
        listing.fetchKeys(contents);
        // The keys were listed beforehand, so removing from contents does not disturb this loop.
        for (const void *key : listing.keys()) {
            std::optional<std::string> text = utf8String(key);
            if (text && regexec(&owned, text->c_str(), 0, nullptr, 0) == 0 && !CFDictionaryContainsKey(wanted.get(), key)) {
                CFDictionaryRemoveValue(contents, key);
                changed = true;
            }
        }
        for (const auto &[key, value] : entries) {
            CFRef<CFStringRef> keyString = makeString(key);
            // Equal values are left alone: publishing the same entries again leaves changed false,
            // and the store is not saved.
            if (!CFEqual(CFDictionaryGetValue(contents, keyString.get()), value.get())) {
                CFDictionarySetValue(contents, keyString.get(), value.get());
                changed = true;
            }
        }
        return int(kSCStatusOK);
    });
}

} // namespace netprefs::sc
