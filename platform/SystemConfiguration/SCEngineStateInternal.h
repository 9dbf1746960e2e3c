// What the back ends publish into State: keys: the same keys whichever
// engine answered. Not installed.
#ifndef NETPREFS_SCENGINESTATE_H
#define NETPREFS_SCENGINESTATE_H

#include "SCInternal.h"

#include <string>
#include <utility>
#include <vector>

namespace netprefs::sc {

// "255.255.255.0" for 24.
std::string maskOfPrefix(unsigned prefix);

// Builds a dictionary key by key.
class Values {
public:
    Values &string(CFStringRef key, const std::string &text) {
        entries_.emplace_back(CFRetain(key), makeString(text).release());
        return *this;
    }
    Values &strings(CFStringRef key, const std::vector<std::string> &texts) {
        std::vector<CFTypeRef> items;
        for (const std::string &text : texts) items.push_back(makeString(text).release());
        entries_.emplace_back(CFRetain(key), createArrayAdopting(std::move(items), false));
        return *this;
    }
    Values &numbers(CFStringRef key, const std::vector<int> &values) {
        std::vector<CFTypeRef> items;
        for (int value : values) {
            int32_t n = value;
            items.push_back(CFNumberCreate(nullptr, kCFNumberSInt32Type, &n));
        }
        entries_.emplace_back(CFRetain(key), createArrayAdopting(std::move(items), false));
        return *this;
    }
    CFRef<CFDictionaryRef> make() { return CFRef<CFDictionaryRef>(createDictionaryAdopting(std::move(entries_), false)); }

private:
    std::vector<std::pair<CFTypeRef, CFTypeRef>> entries_;
};

using StateEntries = std::vector<std::pair<std::string, CFRef<CFDictionaryRef>>>;

// Replaces the State: keys the back ends own (a service's IPv4, IPv6 and
// DNS, an interface's Link and AirPort, Global/IPv4) by entries.
int publishState(const std::string &root, const StateEntries &entries);

} // namespace netprefs::sc

#endif
