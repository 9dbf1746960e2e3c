// Resolving what a user names: a location or service by ID, by name or as
// id:ID, a port by device or name; the current location and its modem.
#include "Names.h"

#include "Commands.h"

#include <MoreSCF/MoreSCF.h>
#include <MoreSCF/MoreSCFCCLScanner.h>
#include <MoreSCF/MoreSCFPortScanner.h>

#include <algorithm>
#include <cctype>

namespace netprefs::cli {

namespace {

constexpr std::string_view kForcedID = "id:";
constexpr std::string_view kGlobal = "global";
constexpr char kModemHardware[] = "Modem";

[[noreturn]] void ambiguous(const std::string &given, const std::vector<std::string> &ids) {
    std::string list;
    for (const std::string &id : ids) list.append(list.empty() ? "" : ", ").append(id);
    fail(kExitFailure, "\"" + given + "\" names more than one: " + list + "; give one of these IDs");
}

// The one ID that ids holds or whose name is given; nullopt when none.
template <typename NameOf>
std::optional<std::string> pick(const std::string &given, const std::vector<std::string> &ids, NameOf nameOf) {
    if (given.starts_with(kForcedID)) {
        std::string id = given.substr(kForcedID.size());
        return std::find(ids.begin(), ids.end(), id) != ids.end() ? std::optional(id) : std::nullopt;
    }
    if (std::find(ids.begin(), ids.end(), given) != ids.end()) return given;
    std::vector<std::string> named;
    for (const std::string &id : ids)
        if (nameOf(id) == given) named.push_back(id);
    if (named.size() > 1) ambiguous(given, named);
    if (named.empty()) return std::nullopt;
    return named.front();
}

} // namespace

bool sameLetters(std::string_view a, std::string_view b) {
    return a == b || CFStringCompare(makeString(a).get(), makeString(b).get(), kCFCompareCaseInsensitive) == kCFCompareEqualTo;
}

size_t editDistance(std::string_view a, std::string_view b) {
    auto same = [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); };
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::vector<std::string> strings(CFArrayRef array) {
    std::vector<std::string> out;
    for (CFIndex i = 0; array && i < CFArrayGetCount(array); ++i)
        out.push_back(stringValue(CFArrayGetValueAtIndex(array, i)).value_or(""));
    return out;
}

std::optional<std::string> nameOfSet(CFStringRef setID) {
    auto name = tryCopy(MoreSCCopyUserVisibleNameOfSet, setID);
    if (name.status == coreFoundationUnknownErr) return std::nullopt;
    check(name.status);
    return utf8(name.value.get());
}

std::optional<std::string> nameOfService(CFStringRef setID, CFStringRef serviceID) {
    auto name = tryCopy(MoreSCCopyUserVisibleNameOfService, setID, serviceID);
    if (name.status == coreFoundationUnknownErr || isMissing(name.status)) return std::nullopt;
    check(name.status);
    return utf8(name.value.get());
}

CFRef<CFStringRef> newName(const std::string &given) {
    if (given.find_first_not_of(" \t\n\r\f\v") == std::string::npos) fail(kExitUsage, "a name may not be empty or blank");
    return makeString(given);
}

CFRef<CFStringRef> currentSet() {
    auto id = tryCopy(MoreSCCopyCurrentSet);
    if (isMissing(id.status)) fail(kExitNoSuchObject, "there is no current location");
    check(id.status);
    return std::move(id.value);
}

CFRef<CFStringRef> currentSetIfAny() { return tryCopy(MoreSCCopyCurrentSet).value; }

std::vector<std::string> allSetIDs(CFIndex *current) {
    CFArrayRef ids = nullptr;
    OSStatus err = MoreSCCopySetIDs(&ids, current);
    // no current set is not no sets: list them, none marked
    if (current && isMissing(err)) err = MoreSCCopySetIDs(&ids, nullptr);
    if (isMissing(err)) return {};
    check(err);
    CFRef<CFArrayRef> held(ids);
    return strings(ids);
}

CFRef<CFStringRef> resolveSet(const std::optional<std::string> &given) {
    if (!given) return currentSet();
    auto id = pick(*given, allSetIDs(), [](const std::string &id) { return nameOfSet(makeString(id).get()); });
    if (!id) fail(kExitNoSuchObject, "no such location: " + *given);
    return makeString(*id);
}

CFRef<CFStringRef> locationOf(const Invocation &invocation) { return resolveSet(invocation.optional(kLocationParam)); }

std::vector<std::string> localServiceIDs(CFStringRef setID, std::vector<std::string> *resolved) {
    CFArrayRef local = nullptr, targets = nullptr;
    OSStatus err = MoreSCCopyServiceIDs(setID, &local, &targets);
    if (isMissing(err)) return {};
    check(err);
    CFRef<CFArrayRef> heldLocal(local), heldTargets(targets);
    if (resolved) *resolved = strings(targets);
    return strings(local);
}

CFRef<CFStringRef> resolveService(CFStringRef setID, const std::string &given) {
    auto id = pick(given, localServiceIDs(setID),
                   [setID](const std::string &id) { return nameOfService(setID, makeString(id).get()); });
    if (!id) fail(kExitNoSuchObject, "no such service in the location: " + given);
    return makeString(*id);
}

CFRef<CFStringRef> resolveServiceOrGlobal(CFStringRef setID, const std::string &given) {
    if (given == kGlobal) return {};
    return resolveService(setID, given);
}

// In the set's order: the first service is the one the machine prefers.
CFRef<CFStringRef> modemService(CFStringRef setID) {
    for (const std::string &local : localServiceIDs(setID)) {
        CFRef<CFStringRef> id = makeString(local);
        Boolean active = false;
        if (MoreSCIsServiceActive(setID, id.get(), &active) != noErr || !active) continue;
        if (entityString(setID, id.get(), kSCEntNetInterface, CFSTR("Hardware")) == kModemHardware) return id;
    }
    fail(kExitNoSuchObject, "the location has no active modem service");
}

std::optional<std::string> entityString(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, CFStringRef key) {
    auto entity = tryCopy(MoreSCCopyEntity, setID, serviceID, protocol);
    if (entity.status != noErr) return std::nullopt;
    return stringValue(CFDictionaryGetValue(entity.value.get(), key));
}

// ---- ports ----

std::optional<std::string> portText(CFDictionaryRef port, CFStringRef key) {
    return stringValue(CFDictionaryGetValue(port, key));
}

CFRef<CFArrayRef> scannedPorts() { return copiedFor("scanning the ports", MoreSCCreatePortArray); }

// Several ports of one device may share a user-visible name: the device name is sure.
CFRef<CFDictionaryRef> resolvePort(const std::string &given) {
    CFRef<CFArrayRef> ports = scannedPorts();
    std::vector<CFDictionaryRef> named;
    for (CFIndex i = 0; i < CFArrayGetCount(ports.get()); ++i) {
        auto port = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(ports.get(), i));
        if (portText(port, kSCPropNetInterfaceDeviceName) == given) return CFRef<CFDictionaryRef>::retain(port);
        if (portText(port, kSCPropUserDefinedName) == given) named.push_back(port);
    }
    if (named.empty()) fail(kExitNoSuchObject, "no such port: " + given);
    if (named.size() > 1) {
        std::string devices;
        for (CFDictionaryRef port : named)
            devices.append(devices.empty() ? "" : ", ").append(portText(port, kSCPropNetInterfaceDeviceName).value_or(""));
        fail(kExitFailure, "\"" + given + "\" names more than one port: " + devices + "; give its device name");
    }
    return CFRef<CFDictionaryRef>::retain(named.front());
}

std::vector<std::string> installedModemScripts(CFIndex *defaultIndex) {
    CFMutableArrayRef scripts = nullptr;
    check(MoreSCCreateCCLArray(&scripts, defaultIndex), "listing the modem scripts");
    CFRef<CFMutableArrayRef> held(scripts);
    return strings(scripts);
}

} // namespace netprefs::cli
