// Resolving what a user names: a location or service by ID, by name or as
// id:ID, a port by device or name; the current location and its modem.
#include "Names.h"

#include "Commands.h"

#include <MoreSCF/MoreSCF.h>
#include <MoreSCF/MoreSCFCCLScanner.h>
#include <MoreSCF/MoreSCFPortScanner.h>

#include <algorithm>
#include <cctype>
#include <functional>

namespace netprefs::cli {

namespace {

// Turns what a user typed into the ID of a location or service, or into a port's dictionary, and
// ends in fail() with an exit code when nothing fits. Locations and services are gathered as Named
// records and handed to pick, which tries the ID first, then names, then the device; a miss adds a
// near name to the message. The checks for new names read the same records the other way round, to
// refuse a name already held. A service is looked up within one location, so the location's ID has
// to be settled first.
constexpr std::string_view kForcedID = "id:";
constexpr std::string_view kGlobal = "global";
constexpr char kModemHardware[] = "Modem";

// What a user may name an object by, beside its ID: its name, and a
// service's device.
struct Named {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> device;
};

// Two services named Ethernet, with IDs 100 and 101 on en0 and en1, are listed as "100 (en0), 101
// (en1)", so the user can repeat the command with an ID.
[[noreturn]] void ambiguous(const std::string &given, const std::vector<const Named *> &candidates) {
    std::string list;
    for (const Named *one : candidates) {
        list.append(list.empty() ? "" : ", ").append(one->id);
        if (one->device) list.append(" (" + *one->device + ")");
    }
    fail(kExitFailure, "\"" + given + "\" names more than one: " + list + "; give one of these IDs");
}

// The one ID whose object given names: the ID itself, else the name as
// written, else the name in any case, else the device; nullopt when none. A
// name of several at the first of these that matches is an ambiguity.
std::optional<std::string> pick(const std::string &given, const std::vector<Named> &all) {
    // The prefix commits to an ID: when none matches, the answer is nullopt and no name is tried.
    if (given.starts_with(kForcedID)) {
        std::string id = given.substr(kForcedID.size());
        return std::ranges::any_of(all, [&](const Named &one) { return one.id == id; }) ? std::optional(id) : std::nullopt;
    }
    // A bare ID outranks names: given "5", the object with ID 5 wins over another one named "5".
    if (std::ranges::any_of(all, [&](const Named &one) { return one.id == given; })) return given;
    // The order decides. With locations Home and home, "home" matches one at the first way, while
    // "HOME" reaches the second way and matches both. An absent name or device compares unequal to
    // given; only the second way dereferences the name, so it tests for one first.
    const std::function<bool(const Named &)> ways[] = {
        [&](const Named &one) { return one.name == given; },
        [&](const Named &one) { return one.name && sameLetters(*one.name, given); },
        [&](const Named &one) { return one.device == given; },
    };
    for (const auto &names : ways) {
        std::vector<const Named *> named;
        for (const Named &one : all)
            if (names(one)) named.push_back(&one);
        // Several matches stop the search here; a later, looser way is not asked to break the tie.
        if (named.size() > 1) ambiguous(given, named);
        if (named.size() == 1) return named.front()->id;
    }
    return std::nullopt;
}

std::vector<Named> namedSets() {
    std::vector<Named> all;
    for (const std::string &id : allSetIDs()) all.push_back({id, nameOfSet(makeString(id).get()), std::nullopt});
    return all;
}

std::vector<Named> namedServices(CFStringRef setID) {
    std::vector<Named> all;
    // Records keep the order of localServiceIDs, which is also the order in which an ambiguity
    // lists them.
    for (const std::string &id : localServiceIDs(setID)) {
        CFRef<CFStringRef> service = makeString(id);
        all.push_back({id, nameOfService(setID, service.get()),
                       entityString(setID, service.get(), kSCEntNetInterface, kSCPropNetInterfaceDeviceName)});
    }
    return all;
}

std::string nearestName(const std::string &given, const std::vector<Named> &all) {
    std::vector<std::string> names;
    for (const Named &one : all)
        if (one.name) names.push_back(*one.name);
    return didYouMean(given, names);
}

// A name no other object of all carries in any case (renamed keeps its own).
CFRef<CFStringRef> untakenName(const std::string &given, const std::vector<Named> &all, CFStringRef renamed,
                               const std::string &what) {
    // Comes first so that a blank name is refused before any comparison.
    CFRef<CFStringRef> name = newName(given);
    std::string holders, taken;
    for (const Named &one : all) {
        // The renamed object is skipped by ID, so changing Home to HOME passes unless a different
        // object holds that name.
        if (!one.name || !sameLetters(*one.name, given) || (renamed && one.id == utf8(renamed))) continue;
        holders.append(holders.empty() ? "" : ", ").append(one.id);
        taken = *one.name;
    }
    if (!holders.empty()) fail(kExitUsage, what + " is named " + taken + " already (" + holders + "); give another name");
    return name;
}

} // namespace

bool sameLetters(std::string_view a, std::string_view b) {
    // Equal bytes skip building two CFStrings; otherwise Core Foundation folds the case, also
    // beyond ASCII.
    return a == b || CFStringCompare(makeString(a).get(), makeString(b).get(), kCFCompareCaseInsensitive) == kCFCompareEqualTo;
}

// Levenshtein distance in a single row, counted in bytes with case ignored, so a letter of several
// UTF-8 bytes may cost more than one. For "hom" and "Home" the row starts as 0 1 2 3 4 and ends as
// 3 2 1 0 1, giving 1.
size_t editDistance(std::string_view a, std::string_view b) {
    // tolower is undefined for negative values other than EOF, hence the casts for bytes above
    // 127.
    auto same = [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); };
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Kept before the cell is overwritten, because the next column needs the previous
            // row's value as its diagonal.
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::vector<std::string> strings(CFArrayRef array) {
    std::vector<std::string> out;
    // An element that yields no string becomes "" and is not dropped, so positions still match
    // indexes into the array. A null array gives an empty list.
    for (CFIndex i = 0; array && i < CFArrayGetCount(array); ++i)
        out.push_back(stringValue(CFArrayGetValueAtIndex(array, i)).value_or(""));
    return out;
}

std::optional<std::string> nameOfSet(CFStringRef setID) {
    auto name = tryCopy(MoreSCCopyUserVisibleNameOfSet, setID);
    // This status is read as "has no name"; other failures go to check().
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
    // Covers the empty string too, since the search finds nothing there either. The name is not
    // trimmed: " Home" keeps its space.
    if (given.find_first_not_of(" \t\n\r\f\v") == std::string::npos) fail(kExitUsage, "a name may not be empty or blank");
    return makeString(given);
}

CFRef<CFStringRef> currentSet() {
    auto id = tryCopy(MoreSCCopyCurrentSet);
    // Tested before check() so that a missing current location gets its own message and exit code.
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
    // Takes over the reference the Copy call returned, so it is released even if the conversion
    // throws.
    CFRef<CFArrayRef> held(ids);
    return strings(ids);
}

CFRef<CFStringRef> resolveSet(const std::optional<std::string> &given) {
    if (!given) return currentSet();
    std::vector<Named> all = namedSets();
    auto id = pick(*given, all);
    if (!id) fail(kExitNoSuchObject, "no such location: " + *given + nearestName(*given, all));
    return makeString(*id);
}

CFRef<CFStringRef> newSetName(const std::string &given, CFStringRef renamed) {
    return untakenName(given, namedSets(), renamed, "a location");
}

CFRef<CFStringRef> newServiceName(CFStringRef setID, const std::string &given, CFStringRef renamed) {
    // Only this location's services are compared; one in another location may carry the same name.
    return untakenName(given, namedServices(setID), renamed, "a service of the location");
}

CFRef<CFStringRef> locationOf(const Invocation &invocation) { return resolveSet(invocation.optional(kLocationParam)); }

std::vector<std::string> localServiceIDs(CFStringRef setID, std::vector<std::string> *resolved) {
    CFArrayRef local = nullptr, targets = nullptr;
    OSStatus err = MoreSCCopyServiceIDs(setID, &local, &targets);
    // Returns before *resolved is written, so the caller's vector keeps what it held.
    if (isMissing(err)) return {};
    check(err);
    CFRef<CFArrayRef> heldLocal(local), heldTargets(targets);
    if (resolved) *resolved = strings(targets);
    return strings(local);
}

CFRef<CFStringRef> resolveService(CFStringRef setID, const std::string &given) {
    std::vector<Named> all = namedServices(setID);
    auto id = pick(given, all);
    if (!id) fail(kExitNoSuchObject, "no such service in the location: " + given + nearestName(given, all));
    return makeString(*id);
}

CFRef<CFStringRef> resolveServiceOrGlobal(CFStringRef setID, const std::string &given) {
    // Matched exactly, in lower case: "Global" goes on to the service lookup. Null here means the
    // global entities, never a failed lookup, which ends in fail().
    if (given == kGlobal) return {};
    return resolveService(setID, given);
}

// In the set's order: the first service is the one the machine prefers.
CFRef<CFStringRef> modemService(CFStringRef setID) {
    for (const std::string &local : localServiceIDs(setID)) {
        CFRef<CFStringRef> id = makeString(local);
        Boolean active = false;
        // A service whose state cannot be read is passed over like an inactive one, and the search
        // goes on.
        if (MoreSCIsServiceActive(setID, id.get(), &active) != noErr || !active) continue;
        if (entityString(setID, id.get(), kSCEntNetInterface, CFSTR("Hardware")) == kModemHardware) return id;
    }
    fail(kExitNoSuchObject, "the location has no active modem service");
}

std::optional<std::string> entityString(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, CFStringRef key) {
    auto entity = tryCopy(MoreSCCopyEntity, setID, serviceID, protocol);
    // A failed read and a missing entity look the same to callers: both give nullopt.
    if (entity.status != noErr) return std::nullopt;
    // The value is borrowed from entity, so it is turned into a std::string before entity is
    // released.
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
    // Borrowed pointers, good only while ports holds the array.
    std::vector<CFDictionaryRef> named;
    for (CFIndex i = 0; i < CFArrayGetCount(ports.get()); ++i) {
        auto port = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(ports.get(), i));
        // A device match returns at once, even after name matches were collected, so a port merely
        // named "en1" does not hide the device en1. Retained because the array is released on
        // return.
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
    // Owns the array only after check() has passed; strings() copies the names out before it is
    // released.
    CFRef<CFMutableArrayRef> held(scripts);
    return strings(scripts);
}

} // namespace netprefs::cli
