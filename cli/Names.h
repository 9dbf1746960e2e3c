// Locations, services and ports as a user names them, and the library's
// values the commands read by those names.
#ifndef NETPREFS_CLI_NAMES_H
#define NETPREFS_CLI_NAMES_H

#include "Cli.h"

#include <MoreSCF/MoreCFQ.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <cstddef>
#include <tuple>
#include <type_traits>

namespace netprefs::cli {

// ---- the library's calls ----

// The library's "no such entry": its own status or the store's.
constexpr bool isMissing(OSStatus status) { return status == kCFQNoSuchKeyErr || status == kSCStatusNoKey; }

// A Copy or Create call whose last argument is its result: its status, and
// what it handed over, held (null on failure: the library writes no result then). tryCopy(MoreSCCopyEntity, set,
// service, protocol) reads as the call it makes.
template <typename Value>
struct Copied {
    OSStatus status;
    CFRef<Value> value;
};

template <typename... Params, typename... Args>
auto tryCopy(OSStatus (*copy)(Params...), Args &&...args) {
    using Value = std::remove_pointer_t<std::tuple_element_t<sizeof...(Params) - 1, std::tuple<Params...>>>;
    Value value = nullptr;
    const OSStatus status = copy(std::forward<Args>(args)..., &value);
    return Copied<Value>{status, CFRef<Value>(value)};
}

// The same where a failure cannot be gone on from: it is thrown as check() tells it.
template <typename... Params, typename... Args>
auto copiedFor(std::string_view context, OSStatus (*copy)(Params...), Args &&...args) {
    auto result = tryCopy(copy, std::forward<Args>(args)...);
    check(result.status, context);
    return std::move(result.value);
}

template <typename... Params, typename... Args>
auto copied(OSStatus (*copy)(Params...), Args &&...args) {
    return copiedFor({}, copy, std::forward<Args>(args)...);
}

std::vector<std::string> strings(CFArrayRef array);

// ---- names of sets and services ----

std::optional<std::string> nameOfSet(CFStringRef setID);
std::optional<std::string> nameOfService(CFStringRef setID, CFStringRef serviceID);

// A given name made a string; one no later command could name (empty, or
// blanks alone) is refused before anything changes.
CFRef<CFStringRef> newName(const std::string &given);
// The same, refused (usage) when another location, or another service of
// the set, has the name in any case; renamed, when given, may keep its own.
CFRef<CFStringRef> newSetName(const std::string &given, CFStringRef renamed = nullptr);
CFRef<CFStringRef> newServiceName(CFStringRef setID, const std::string &given, CFStringRef renamed = nullptr);

// ---- naming sets and services: an ID, a user-visible name (in any case when
// that is unique), a service's device, or id:ID ----

CFRef<CFStringRef> currentSet();
// The current set, or null when there is none or it cannot be read.
CFRef<CFStringRef> currentSetIfAny();
// Every set's ID; *current gets the index of the current one (-1 for none).
std::vector<std::string> allSetIDs(CFIndex *current = nullptr);
// The set a location argument names; the current set when there is none.
CFRef<CFStringRef> resolveSet(const std::optional<std::string> &given);
// The set the command's --location names, else the current one.
CFRef<CFStringRef> locationOf(const Invocation &invocation);

// The set's service IDs in its order; *resolved gets the IDs they link to.
std::vector<std::string> localServiceIDs(CFStringRef setID, std::vector<std::string> *resolved = nullptr);
CFRef<CFStringRef> resolveService(CFStringRef setID, const std::string &given);
// "global" (unless forced as id:global) names the set's global entities: a null service.
CFRef<CFStringRef> resolveServiceOrGlobal(CFStringRef setID, const std::string &given);
// The first active service of the set whose interface is a modem.
CFRef<CFStringRef> modemService(CFStringRef setID);

// A string value of an entity of a service (null: of the set), or nullopt.
std::optional<std::string> entityString(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, CFStringRef key);

// ---- ports ----

CFRef<CFArrayRef> scannedPorts();
std::optional<std::string> portText(CFDictionaryRef port, CFStringRef key);
// A port named by its device name, or else by its user-visible name.
CFRef<CFDictionaryRef> resolvePort(const std::string &given);
// The modem scripts' names; *defaultIndex gets the default one's index.
std::vector<std::string> installedModemScripts(CFIndex *defaultIndex = nullptr);

// A setting stored that no engine here applies: service null for the location's own entity.
struct NotApplied {
    std::optional<std::string> service; // its name
    std::string entity;
    std::optional<std::string> key; // null: the whole entity
    std::string why;
};
// The entity name of the service (null: global) of set, as stored, when no engine applies it.
std::optional<NotApplied> notApplied(CFStringRef set, CFStringRef service, std::string_view name, CFDictionaryRef entity);
// Every such setting of set: its active services' in service order, then its own.
std::vector<NotApplied> notAppliedIn(CFStringRef set);
std::string describe(const NotApplied &item); // "note: not applied: WHERE ENTITY [KEY]: why"
Json notAppliedJson(const std::vector<NotApplied> &items);

} // namespace netprefs::cli

#endif
