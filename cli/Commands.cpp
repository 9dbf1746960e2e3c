// The commands: each is one row of the command table and one handler built
// on the library's operations. main runs a handler inside the bracket the
// row asks for, so a handler only reads and writes.
#include "Cli.h"

#include <MoreSCF/MoreCFQ.h>
#include <MoreSCF/MoreSCF.h>
#include <MoreSCF/MoreSCFCCLScanner.h>
#include <MoreSCF/MoreSCFDigest.h>
#include <MoreSCF/MoreSCFHelpers.h>
#include <MoreSCF/MoreSCFPortScanner.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <arpa/inet.h>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace netprefs::cli {

namespace {

// ---- invocation values ----

constexpr char kLocationOption[] = "-l,--location";
// Text after this prefix is compared with IDs alone, never with names. It reaches an object whose
// ID would otherwise be read as something else, as id:global does for a service with the ID
// global.
constexpr std::string_view kForcedID = "id:";
// Compared before any service lookup in resolveServiceOrGlobal, so it wins over a service that has
// this word as its ID or name.
constexpr std::string_view kGlobal = "global";
// The Hardware value in a service's Interface entity by which modemService recognises a modem.
constexpr char kModemHardware[] = "Modem";

template <typename Ref>
CFRef<Ref> copied(OSStatus (*copy)(Ref *), std::string_view context = {}) {
    Ref value = nullptr;
    check(copy(&value), context);
    return CFRef<Ref>(value);
}

// A null array gives an empty vector. An element without a string value becomes an empty string
// instead of being skipped, so positions still match the array: callers pair local with stored
// IDs, and script names with the default's index, by position.
std::vector<std::string> strings(CFArrayRef array) {
    std::vector<std::string> out;
    for (CFIndex i = 0; array && i < CFArrayGetCount(array); ++i)
        out.push_back(stringValue(CFArrayGetValueAtIndex(array, i)).value_or(""));
    return out;
}

// A set without a name is not an error: the one status that reports it becomes nullopt, and any
// other failure goes to check. The text is copied into a std::string before held releases the
// CFString.
std::optional<std::string> nameOfSet(CFStringRef setID) {
    CFStringRef name = nullptr;
    OSStatus err = MoreSCCopyUserVisibleNameOfSet(setID, &name);
    if (err == coreFoundationUnknownErr) return std::nullopt;
    check(err);
    CFRef<CFStringRef> held(name);
    return utf8(name);
}

// Works as nameOfSet does, but a missing key also counts as having no name, so one service with
// incomplete data does not make a whole listing fail.
std::optional<std::string> nameOfService(CFStringRef setID, CFStringRef serviceID) {
    CFStringRef name = nullptr;
    OSStatus err = MoreSCCopyUserVisibleNameOfService(setID, serviceID, &name);
    if (err == coreFoundationUnknownErr || err == kCFQNoSuchKeyErr || err == kSCStatusNoKey) return std::nullopt;
    check(err);
    CFRef<CFStringRef> held(name);
    return utf8(name);
}

// ---- naming sets and services: an ID, a user-visible name, or id:ID ----

[[noreturn]] void ambiguous(const std::string &given, const std::vector<std::string> &ids) {
    // The message lists IDs and not names, because pick compares IDs before names: repeating the
    // command with one of them settles the choice.
    std::string list;
    for (const std::string &id : ids) list.append(list.empty() ? "" : ", ").append(id);
    fail(kExitFailure, "\"" + given + "\" names more than one: " + list + "; give one of these IDs");
}

// The one ID that ids holds or whose name is given; nullopt when none.
template <typename NameOf>
std::optional<std::string> pick(const std::string &given, const std::vector<std::string> &ids, NameOf nameOf) {
    // With the prefix, id:ABC is looked up as ABC among the IDs and the search ends there. A name
    // that happens to be ABC is not considered, and neither is one that is literally "id:ABC".
    if (given.starts_with(kForcedID)) {
        std::string id = given.substr(kForcedID.size());
        return std::find(ids.begin(), ids.end(), id) != ids.end() ? std::optional(id) : std::nullopt;
    }
    // An exact ID wins before names are read. If one object has the ID 5 and another the name 5,
    // giving 5 selects the first.
    if (std::find(ids.begin(), ids.end(), given) != ids.end()) return given;
    // Every match is collected instead of stopping at the first, since names need not be unique.
    // Two matches must end in an error: picking one silently could rename or delete the wrong
    // object. The comparison is exact, including case, and an object without a name never matches.
    std::vector<std::string> named;
    for (const std::string &id : ids)
        if (nameOf(id) == given) named.push_back(id);
    if (named.size() > 1) ambiguous(given, named);
    if (named.empty()) return std::nullopt;
    return named.front();
}

// Only a missing key means there is no current location, and it gets the exit code for a missing
// object. Other errors go through check, so a failure to read is not reported as an absence.
CFRef<CFStringRef> currentSet() {
    CFStringRef id = nullptr;
    OSStatus err = MoreSCCopyCurrentSet(&id);
    if (err == kCFQNoSuchKeyErr || err == kSCStatusNoKey) fail(kExitNoSuchObject, "there is no current location");
    check(err);
    return CFRef<CFStringRef>(id);
}

// With current given, the position of the current set in the returned list is asked for too. The
// caller presets that variable: locationList starts it at -1, which equals no position. A missing
// current set makes the first call fail as a whole, hence the second one without the index.
std::vector<std::string> allSetIDs(CFIndex *current = nullptr) {
    CFArrayRef ids = nullptr;
    OSStatus err = MoreSCCopySetIDs(&ids, current);
    // no current set is not no sets: list them, none marked
    if (current && (err == kCFQNoSuchKeyErr || err == kSCStatusNoKey)) err = MoreSCCopySetIDs(&ids, nullptr);
    // After the retry, a missing key means there are no sets at all. The empty list lets
    // resolveSet report an unknown location and locationList print an empty listing.
    if (err == kCFQNoSuchKeyErr || err == kSCStatusNoKey) return {};
    check(err);
    CFRef<CFArrayRef> held(ids);
    return strings(ids);
}

// The set a location argument names; the current set when there is none.
CFRef<CFStringRef> resolveSet(const std::optional<std::string> &given) {
    // Only this branch needs a current location. A location that is named can be resolved in
    // preferences that have none, since allSetIDs is called below without an index.
    if (!given) return currentSet();
    auto id = pick(*given, allSetIDs(), [](const std::string &id) { return nameOfSet(makeString(id).get()); });
    if (!id) fail(kExitNoSuchObject, "no such location: " + *given);
    return makeString(*id);
}

// Fetches two arrays that run in parallel: the IDs the set itself uses, which the other calls here
// take, and the stored IDs they stand for. Entry i of both describes the same service. A missing
// key gives an empty list and leaves resolved as the caller made it, so callers pass an empty
// vector.
std::vector<std::string> localServiceIDs(CFStringRef setID, std::vector<std::string> *resolved = nullptr) {
    CFArrayRef local = nullptr, targets = nullptr;
    OSStatus err = MoreSCCopyServiceIDs(setID, &local, &targets);
    if (err == kCFQNoSuchKeyErr || err == kSCStatusNoKey) return {};
    check(err);
    CFRef<CFArrayRef> heldLocal(local), heldTargets(targets);
    if (resolved) *resolved = strings(targets);
    return strings(local);
}

// The search is confined to the one set: a service of another location is not found even by its
// exact ID. Names are also read through this set, so the set must be resolved first.
CFRef<CFStringRef> resolveService(CFStringRef setID, const std::string &given) {
    auto id = pick(given, localServiceIDs(setID),
                   [setID](const std::string &id) { return nameOfService(setID, makeString(id).get()); });
    if (!id) fail(kExitNoSuchObject, "no such service in the location: " + given);
    return makeString(*id);
}

// "global" (unless forced as id:global) names the set's global entities: a null service.
CFRef<CFStringRef> resolveServiceOrGlobal(CFStringRef setID, const std::string &given) {
    // The null reference returned here is what the entity functions take as the set's global
    // entities, so it must not be treated as a failed lookup. The text id:global fails this
    // comparison, and pick then strips its prefix and looks for a service with that ID.
    if (given == kGlobal) return {};
    return resolveService(setID, given);
}

// The lookup key is the same constant with which kLocationParam is declared. A command that calls
// this should therefore list kLocationParam in its row; without the option it works on the current
// location.
CFRef<CFStringRef> locationOf(const Invocation &invocation) { return resolveSet(invocation.optional(kLocationOption)); }

// A name given for a location or service: one no later command could name
// (empty, or blanks alone) is refused before anything changes.
CFRef<CFStringRef> newName(const std::string &given) {
    // Only a name made up of blanks is refused. Blanks around other characters stay, so " Home "
    // is stored with them and must be given with them later, because pick compares exactly.
    if (given.find_first_not_of(" \t\n\r\f\v") == std::string::npos) fail(kExitUsage, "a name may not be empty or blank");
    return makeString(given);
}

// ---- records ----

std::optional<std::string> entityString(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, CFStringRef key) {
    // Any failure to read the entity, as well as a missing key, gives nullopt. That suits optional
    // columns and filters, but a caller cannot tell the causes apart. The string is extracted
    // before held releases the dictionary it lives in.
    CFDictionaryRef entity = nullptr;
    if (MoreSCCopyEntity(setID, serviceID, protocol, &entity) != noErr) return std::nullopt;
    CFRef<CFDictionaryRef> held(entity);
    return stringValue(CFDictionaryGetValue(entity, key));
}

// All lookups use localID, the ID within the set; storedID is only reported. Name, device and kind
// become JSON null when absent, so each record has the same keys.
Json serviceRecord(CFStringRef setID, const std::string &localID, const std::string &storedID) {
    CFRef<CFStringRef> id = makeString(localID);
    Boolean active = false;
    // The error is kept instead of passed to check: a service whose state cannot be read shows
    // null for active, and the rest of its record is still given.
    OSStatus err = MoreSCIsServiceActive(setID, id.get(), &active);
    auto optionalJson = [](const std::optional<std::string> &text) { return text ? Json(*text) : Json(); };
    // The hardware name is preferred because it is the more specific one. The interface type
    // stands in when the entity has no Hardware key.
    auto kind = entityString(setID, id.get(), kSCEntNetInterface, CFSTR("Hardware"));
    if (!kind) kind = entityString(setID, id.get(), kSCEntNetInterface, CFSTR("Type"));
    return Json{{"id", localID},
                {"name", optionalJson(nameOfService(setID, id.get()))},
                {"device", optionalJson(entityString(setID, id.get(), kSCEntNetInterface, CFSTR("DeviceName")))},
                {"kind", optionalJson(kind)},
                {"active", err == noErr ? Json(bool(active)) : Json()},
                {"storedID", storedID}};
}

// Keeps the set's service order, and relies on the two vectors from localServiceIDs matching by
// position to give each record its stored ID.
Json serviceRecords(CFStringRef setID) {
    std::vector<std::string> stored;
    std::vector<std::string> local = localServiceIDs(setID, &stored);
    Json records = Json::array();
    for (size_t i = 0; i < local.size(); ++i) records.push_back(serviceRecord(setID, local[i], stored[i]));
    return records;
}

// The columns for a list of services. The records also hold storedID, which is left out here.
const std::vector<std::string> kServiceColumns = {"id", "name", "device", "kind", "active"};

// Builds one object keyed by protocol name. Values that are not dictionaries are not entities and
// are skipped. The secrets argument is handed on to toJson and decides how passwords appear, so
// callers must choose it deliberately.
Json entitiesOf(CFStringRef setID, CFStringRef serviceID, Secrets secrets) {
    CFDictionaryRef all = nullptr;
    check(MoreSCCopyEntitiesDict(setID, serviceID, &all));
    CFRef<CFDictionaryRef> held(all);
    Json entities = Json::object();
    DictionaryEntries<> listing;
    listing.fetch(all);
    for (CFIndex i = 0; i < listing.count(); ++i)
        if (CFGetTypeID(listing.value(i)) == CFDictionaryGetTypeID())
            entities[stringValue(listing.key(i)).value_or("")] = toJson(listing.value(i), secrets);
    return entities;
}

// Without the option passwords are masked; with it they are decoded to readable text. Export and
// convert password do not use this choice: they show the stored bytes with Secrets::Raw.
Secrets shownSecrets(const Invocation &invocation) { return invocation.showSecrets ? Secrets::Decode : Secrets::Mask; }

// ---- location ----

Result locationList(const Invocation &) {
    // No position equals -1, so when there is no current location every record says false.
    CFIndex current = -1;
    std::vector<std::string> ids = allSetIDs(&current);
    Json records = Json::array();
    for (size_t i = 0; i < ids.size(); ++i) {
        CFRef<CFStringRef> id = makeString(ids[i]);
        auto name = nameOfSet(id.get());
        CFDictionaryRef services = nullptr;
        OSStatus err = MoreSCCopyServicesDict(id.get(), &services, nullptr);
        CFRef<CFDictionaryRef> held(services);
        // A location without a services dictionary is listed with a count of 0. Other errors stop
        // the listing. The reference is handed to held before this check, so it is released on
        // either path.
        if (err != kCFQNoSuchKeyErr && err != kSCStatusNoKey) check(err);
        records.push_back(Json{{"id", ids[i]},
                               {"name", name ? Json(*name) : Json()},
                               {"current", CFIndex(i) == current},
                               {"serviceCount", services ? CFDictionaryGetCount(services) : 0}});
    }
    Result result{records, {"id", "name", "current", "serviceCount"}, {}};
    return result;
}

Result locationShow(const Invocation &invocation) {
    auto given = invocation.optional("L");
    CFRef<CFStringRef> id = resolveSet(given);
    CFRef<CFStringRef> current;
    CFStringRef currentID = nullptr;
    // A failure here is tolerated: without a current location the shown one is simply marked as
    // not current.
    if (MoreSCCopyCurrentSet(&currentID) == noErr) current.reset(currentID);
    auto name = nameOfSet(id.get());
    Json global = Json::object();
    CFDictionaryRef globals = nullptr;
    // This first read finds out whether the set has global entities. entitiesOf treats a missing
    // key as an error, so it is called only after success; a missing key leaves the empty object
    // made above.
    OSStatus err = MoreSCCopyEntitiesDict(id.get(), nullptr, &globals);
    CFRef<CFDictionaryRef> held(globals);
    if (err == noErr) global = entitiesOf(id.get(), nullptr, shownSecrets(invocation));
    else if (err != kCFQNoSuchKeyErr && err != kSCStatusNoKey) check(err);
    const bool isCurrent = current && CFEqual(current.get(), id.get());
    Json services = serviceRecords(id.get());
    Json data{{"id", utf8(id.get())}, {"name", name ? Json(*name) : Json()}, {"current", isCurrent}};
    // only the current location is on the machine: only its services have a live state
    if (isCurrent) data["primary"] = addLiveState(services);
    // Stored only now because the assignment copies the records: addLiveState has to extend them
    // first, or the copy would lack the live state.
    data["services"] = services;
    data["global"] = global;
    return {data, {}, {}};
}

Result locationCurrent(const Invocation &) {
    CFRef<CFStringRef> id = currentSet();
    auto name = nameOfSet(id.get());
    Json data{{"id", utf8(id.get())}, {"name", name ? Json(*name) : Json()}};
    // The text form is the ID and the name separated by a tab, or the ID alone, without a tab,
    // when the location has no name.
    return {data, {}, utf8(id.get()) + (name ? "\t" + *name : "")};
}

Result locationSwitch(const Invocation &invocation) {
    CFRef<CFStringRef> id = resolveSet(invocation.one("L"));
    // Called while the preferences still name the previous location, the one --try promises to put
    // back. After the next line that ID could no longer be read from them.
    armLocationSwitch(invocation, id.get());
    check(MoreSCSetCurrentSet(id.get()));
    return {Json{{"id", utf8(id.get())}}, {}, std::nullopt};
}

Result locationClone(const Invocation &invocation) {
    CFRef<CFStringRef> id = resolveSet(invocation.one("L"));
    CFStringRef copy = nullptr;
    // newName refuses a blank name before the copy is made. The temporary string it returns lives
    // until the end of this statement, so the pointer from get() is valid during the call.
    check(MoreSCDuplicateSet(id.get(), newName(invocation.one("NAME")).get(), &copy));
    CFRef<CFStringRef> held(copy);
    return {Json{{"id", utf8(copy)}}, {}, utf8(copy)};
}

Result locationRename(const Invocation &invocation) {
    CFRef<CFStringRef> id = resolveSet(invocation.one("L"));
    check(MoreSCRenameSet(id.get(), newName(invocation.one("NAME")).get()));
    return {Json{{"id", utf8(id.get())}}, {}, std::nullopt};
}

Result locationDelete(const Invocation &invocation) {
    CFRef<CFStringRef> id = resolveSet(invocation.one("L"));
    CFStringRef current = nullptr;
    // The current set is refused before anything is deleted, since deleting it would leave
    // CurrentSet naming a location that no longer exists. When no current set can be read, there
    // is nothing to protect and the deletion goes on.
    if (MoreSCCopyCurrentSet(&current) == noErr) {
        CFRef<CFStringRef> held(current);
        if (CFEqual(current, id.get()))
            fail(kExitFailure, "the current location cannot be deleted; switch to another one first");
    }
    // Read before the deletion, because the name goes away with the set and is needed for the
    // message.
    auto name = nameOfSet(id.get());
    check(MoreSCDeleteSet(id.get()));
    return {Json{{"id", utf8(id.get())}, {"name", name ? Json(*name) : Json()}}, {},
            "deleted location " + name.value_or("") + " (" + utf8(id.get()) + ")"};
}

Result locationFind(const Invocation &invocation) {
    const std::string &name = invocation.one("NAME");
    Json matches = Json::array();
    // Unlike pick, this does not treat a shared name as an error: each location with the name
    // gives a record. Sets without a name never match, as an empty optional differs from every
    // string.
    for (const std::string &id : allSetIDs())
        if (nameOfSet(makeString(id).get()) == name) matches.push_back(Json{{"id", id}, {"name", name}});
    if (matches.empty()) fail(kExitNoSuchObject, "no location is named " + name);
    return {matches, {"id", "name"}, {}};
}

// ---- service ----

Result serviceList(const Invocation &invocation) {
    return {serviceRecords(locationOf(invocation).get()), kServiceColumns, {}};
}

Result serviceShow(const Invocation &invocation) {
    CFRef<CFStringRef> set = locationOf(invocation);
    CFRef<CFStringRef> id = resolveService(set.get(), invocation.one("S"));
    std::vector<std::string> stored;
    std::vector<std::string> local = localServiceIDs(set.get(), &stored);
    // Finds the position of the resolved ID to look up its stored ID at the same place in the
    // other vector. If the position is out of range, the local ID is shown instead.
    size_t index = size_t(std::find(local.begin(), local.end(), utf8(id.get())) - local.begin());
    Json record = serviceRecord(set.get(), utf8(id.get()), index < stored.size() ? stored[index] : utf8(id.get()));
    record["entities"] = entitiesOf(set.get(), id.get(), shownSecrets(invocation));
    CFStringRef currentID = nullptr;
    if (MoreSCCopyCurrentSet(&currentID) == noErr) {
        CFRef<CFStringRef> current(currentID);
        // Live state exists only for services of the current location; for another set the record
        // stays as the preferences give it.
        if (CFEqual(current.get(), set.get())) {
            // addLiveState works on an array of records, so the single record is wrapped in one
            // and the extended copy is taken back out.
            Json records = Json::array({record});
            addLiveState(records);
            record = records[0];
        }
    }
    return {record, {}, {}};
}

Result serviceClone(const Invocation &invocation) {
    CFRef<CFStringRef> set = locationOf(invocation);
    CFRef<CFStringRef> id = resolveService(set.get(), invocation.one("S"));
    auto name = invocation.optional("NAME");
    CFStringRef copy = nullptr;
    // Without NAME a null pointer is passed, and the copy keeps the original's name. A name that
    // is given but blank is still refused by newName before the service is duplicated.
    check(MoreSCDuplicateService(set.get(), id.get(), name ? newName(*name).get() : nullptr, &copy));
    CFRef<CFStringRef> held(copy);
    return {Json{{"id", utf8(copy)}}, {}, utf8(copy)};
}

Result serviceRename(const Invocation &invocation) {
    CFRef<CFStringRef> set = locationOf(invocation);
    CFRef<CFStringRef> id = resolveService(set.get(), invocation.one("S"));
    check(MoreSCRenameService(set.get(), id.get(), newName(invocation.one("NAME")).get()));
    return {Json{{"id", utf8(id.get())}}, {}, std::nullopt};
}

Result serviceDelete(const Invocation &invocation) {
    CFRef<CFStringRef> set = locationOf(invocation);
    CFRef<CFStringRef> id = resolveService(set.get(), invocation.one("S"));
    // The name has to be read while the service is still in the set; after the next line the
    // lookup would find nothing for the message.
    auto name = nameOfService(set.get(), id.get());
    check(MoreSCDeleteService(set.get(), id.get()));
    return {Json{{"id", utf8(id.get())}, {"name", name ? Json(*name) : Json()}}, {},
            "deleted service " + name.value_or("") + " (" + utf8(id.get()) + ")"};
}

// The common body of enable and disable. It changes the service's state in the chosen set, so -l
// can switch a service of a location that is not running.
Result serviceSetActive(const Invocation &invocation, bool active) {
    CFRef<CFStringRef> set = locationOf(invocation);
    CFRef<CFStringRef> id = resolveService(set.get(), invocation.one("S"));
    check(MoreSCSetServiceActive(set.get(), id.get(), active));
    return {Json{{"id", utf8(id.get())}, {"active", active}}, {}, std::nullopt};
}
Result serviceEnable(const Invocation &invocation) { return serviceSetActive(invocation, true); }
Result serviceDisable(const Invocation &invocation) { return serviceSetActive(invocation, false); }

// The services named come first, in the order given; the others follow in
// the order they had.
Result serviceOrder(const Invocation &invocation) {
    CFRef<CFStringRef> set = locationOf(invocation);
    std::vector<CFRef<CFStringRef>> first;
    for (const std::string &given : invocation.all("S")) {
        CFRef<CFStringRef> id = resolveService(set.get(), given);
        // Resolved IDs are compared, not the arguments, so naming one service by its ID and again
        // by its name is caught too. Without this the new order would hold the ID twice.
        for (const auto &already : first)
            if (CFEqual(already.get(), id.get())) fail(kExitUsage, "a service is named twice: " + given);
        first.push_back(id);
    }
    CFMutableArrayRef order = nullptr;
    // Only the order is fetched; the null argument leaves out the services dictionary. The order
    // array serves as the source here and is not edited itself.
    check(MoreSCCopyServicesDictMutable(set.get(), nullptr, &order));
    CFRef<CFMutableArrayRef> held(order);
    CFRef<CFMutableArrayRef> reordered(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    for (const auto &id : first) CFArrayAppendValue(reordered.get(), id.get());
    // Appends what was not named, in its old order. With A, B, C, D stored and the arguments D B,
    // the array starts as D, B and this loop adds A and C, giving D, B, A, C. Every service stays
    // in the list, so none drops out of the location.
    for (CFIndex i = 0; i < CFArrayGetCount(order); ++i) {
        CFTypeRef id = CFArrayGetValueAtIndex(order, i);
        bool named = std::any_of(first.begin(), first.end(), [id](const auto &f) { return CFEqual(f.get(), id); });
        if (!named) CFArrayAppendValue(reordered.get(), id);
    }
    check(MoreSCSetServicesDict(set.get(), nullptr, reordered.get()));
    Json ids = Json::array();
    for (const std::string &id : strings(reordered.get())) ids.push_back(id);
    return {Json{{"order", ids}}, {}, std::nullopt};
}

// ---- entity ----

struct EntityTarget {
    CFRef<CFStringRef> set;
    CFRef<CFStringRef> service;  // null: the set's global entities
    CFRef<CFStringRef> protocol;
};

// The set is resolved first because the service is searched for inside it. The protocol name is
// taken as given, without a check against a list, so a misspelled one shows up later as a missing
// entity or creates one under that name.
EntityTarget entityTarget(const Invocation &invocation) {
    EntityTarget target;
    target.set = locationOf(invocation);
    target.service = resolveServiceOrGlobal(target.set.get(), invocation.one("S"));
    target.protocol = makeString(invocation.one("PROTO"));
    return target;
}

// Returns a null reference when the entity does not exist, which entitySet takes as "create it"
// and entityAdd as permission to go on. Errors other than a missing key go to check and are not
// mistaken for absence.
CFRef<CFDictionaryRef> existingEntity(const EntityTarget &target) {
    CFDictionaryRef entity = nullptr;
    OSStatus err = MoreSCCopyEntity(target.set.get(), target.service.get(), target.protocol.get(), &entity);
    if (err == kCFQNoSuchKeyErr || err == kSCStatusNoKey) return {};
    check(err);
    return CFRef<CFDictionaryRef>(entity);
}

// Turns absence into an error message with the user's own words. entityDelete and entitySetActive
// call it for this check alone and drop the returned dictionary.
CFRef<CFDictionaryRef> requiredEntity(const EntityTarget &target, const Invocation &invocation) {
    CFRef<CFDictionaryRef> entity = existingEntity(target);
    if (!entity) fail(kExitFailure, "no " + invocation.one("PROTO") + " entity in " + invocation.one("S"));
    return entity;
}

Result entityShow(const Invocation &invocation) {
    EntityTarget target = entityTarget(invocation);
    return {toJson(requiredEntity(target, invocation).get(), shownSecrets(invocation)), {}, {}};
}

// Reads the password from standard input: one line, without its newline.
CFRef<CFStringRef> passwordFromStdin() {
    std::string password;
    // Input that ends before a character is refused. An empty line is different: getline succeeds
    // on it and the password is the empty string. A last line without a newline is accepted as
    // well.
    if (!std::getline(std::cin, password) && password.empty()) fail(kExitUsage, "no password on standard input");
    // Lines that end in CR LF keep the CR after getline. Left in, it would become an invisible
    // part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    // the message never quotes what was read: it is the password
    CFRef<CFStringRef> text(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(password.data()),
                                                    CFIndex(password.size()), kCFStringEncodingUTF8, false));
    if (!text) fail(kExitUsage, "the password on standard input is not valid UTF-8 text");
    // U+0000 is valid UTF-8, so the conversion above lets it through and it needs a test of its
    // own.
    if (password.find('\0') != std::string::npos) fail(kExitUsage, "the password on standard input holds the character U+0000");
    return text;
}

// KEY=VALUE stores VALUE as the key's type (text for a key not known);
// KEY:=JSON stores the JSON value ("$data"/"$date" objects for data and
// dates), which must fit a known key's type, and KEY:=null removes KEY.
void applyAssignment(CFMutableDictionaryRef entity, const std::string &assignment) {
    // Splits at the first equals sign, so the value may contain more of them: KEY=a=b stores
    // "a=b". The test for position 0 also protects the look at the preceding character below.
    size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) fail(kExitUsage, "expected KEY=VALUE or KEY:=JSON, got " + assignment);
    // For MTU:=1500 the equals sign is at 4 and a colon at 3, so the key is the first 3
    // characters, "MTU", and the text is "1500". For MTU=1500 the sign is at 3 and all 3
    // characters before it are the key. The input ":=5" leaves an empty key, which is refused
    // below.
    bool typed = assignment[equals - 1] == ':';
    std::string key = assignment.substr(0, typed ? equals - 1 : equals);
    std::string text = assignment.substr(equals + 1);
    if (key.empty()) fail(kExitUsage, "expected KEY=VALUE or KEY:=JSON, got " + assignment);
    // Checked before the value is parsed and for both forms, so even KEY:=null cannot be used on a
    // password. Command line arguments can be seen by other processes and end up in shell
    // histories.
    if (isPasswordKey(key)) fail(kExitUsage, "passwords are not taken from the command line; use --password-stdin");
    CFRef<CFStringRef> name = makeString(key);
    if (typed) {
        Json value = parseJson(text, key);
        // JSON null means removal and is never stored. Removing a key that the entity does not
        // have changes nothing and is not an error.
        if (value.is_null()) CFDictionaryRemoveValue(entity, name.get());
        else CFDictionarySetValue(entity, name.get(), checkedValueOfKey(key, fromJson(value, key), value).get());
        return;
    }
    CFDictionarySetValue(entity, name.get(), valueOfAssignment(key, text).get());
}

// The entity base with the invocation's --from file, assignments and password.
CFRef<CFDictionaryRef> editedEntity(CFDictionaryRef base, const Invocation &invocation) {
    // The order of the steps decides what wins. A copy of base, or an empty dictionary, comes
    // first; --from then replaces it, or assignments change single keys; a password from standard
    // input is stored last. Only the copy is edited, so base stays usable for comparing
    // afterwards.
    CFRef<CFMutableDictionaryRef> entity(
        base ? CFDictionaryCreateMutableCopy(nullptr, 0, base)
             : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    if (auto from = invocation.optional("--from")) {
        if (invocation.has("ASSIGNMENT")) fail(kExitUsage, "give either --from FILE or KEY=VALUE assignments");
        CFRef<CFTypeRef> plist = readPropertyListFile(*from);
        if (CFGetTypeID(plist.get()) != CFDictionaryGetTypeID()) fail(kExitFailure, *from + ": an entity must be a dictionary");
        // The file replaces the copy of base entirely: a key that base has and the file lacks is
        // gone from the result. Assignments, in contrast, leave the other keys alone.
        entity.reset(CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(plist.get())));
        // a masked password read back from our own output keeps the stored one
        CFTypeRef password = CFDictionaryGetValue(entity.get(), kSCPropNetPPPAuthPassword);
        if (stringValue(password) == std::string(kMask)) {
            // Takes the real password from base, so output of entity show can be edited and read
            // back without storing the mask as the password. With no stored password, as is the
            // case for entityAdd where base is null, the key is dropped.
            CFTypeRef stored = base ? CFDictionaryGetValue(base, kSCPropNetPPPAuthPassword) : nullptr;
            if (stored) CFDictionarySetValue(entity.get(), kSCPropNetPPPAuthPassword, stored);
            else CFDictionaryRemoveValue(entity.get(), kSCPropNetPPPAuthPassword);
        }
    }
    for (const std::string &assignment : invocation.all("ASSIGNMENT")) applyAssignment(entity.get(), assignment);
    if (invocation.has("--password-stdin")) {
        CFDataRef encoded = nullptr;
        check(MoreSCFCopyEncodedPPPPassword(passwordFromStdin().get(), &encoded));
        CFRef<CFDataRef> held(encoded);
        // Comes after --from, so a password read here replaces the one in the file. The dictionary
        // retains the data, which allows held to release its own reference.
        CFDictionarySetValue(entity.get(), kSCPropNetPPPAuthPassword, encoded);
    }
    // Refuses a call without any input, which would otherwise store an unchanged entity, or an
    // empty one for entity add. Nothing has been written yet, as this function only builds a
    // dictionary.
    if (!invocation.has("--from") && !invocation.has("ASSIGNMENT") && !invocation.has("--password-stdin"))
        fail(kExitUsage, "nothing to store: give KEY=VALUE assignments, --from FILE or --password-stdin");
    // release hands over the one reference the mutable owner holds, so the returned object owns it
    // without another retain.
    return CFRef<CFDictionaryRef>(entity.release());
}

// Only a service's AuthPassword is kept apart from the file every user reads;
// a password anywhere else would be stored for all to see, so it is refused.
void refuseSharedPasswords(const EntityTarget &target, CFDictionaryRef base, CFDictionaryRef entity) {
    DictionaryEntries<> listing;
    listing.fetch(entity);
    for (CFIndex i = 0; i < listing.count(); ++i) {
        std::string key = stringValue(listing.key(i)).value_or("");
        if (!isPasswordKey(key)) continue;
        // A password that is already stored with the same value is let through, so other keys of
        // such an entity can still be changed. With a null base, as in entityAdd, each password
        // counts as new.
        CFTypeRef before = base ? CFDictionaryGetValue(base, listing.key(i)) : nullptr;
        if (before && CFEqual(before, listing.value(i))) continue;
        // This test comes first, as for global entities not even AuthPassword is allowed. The next
        // test then limits services to that one key.
        if (!target.service)
            fail(kExitUsage, key + ": a location's global entities are readable by every user; passwords are kept only "
                                   "in a service's entities");
        if (!CFEqual(listing.key(i), kSCPropNetPPPAuthPassword))
            fail(kExitUsage, key + ": only AuthPassword is kept in the secrets file; this key would be readable by every user");
    }
}

// base is used twice: editedEntity starts from it, and refuseSharedPasswords compares with it to
// see which passwords are new. The refusal must come before MoreSCSetEntity, which is the first
// write. A missing entity gives a null base and is thus created.
Result entitySet(const Invocation &invocation) {
    EntityTarget target = entityTarget(invocation);
    CFRef<CFDictionaryRef> base = existingEntity(target);
    CFRef<CFDictionaryRef> entity = editedEntity(base.get(), invocation);
    refuseSharedPasswords(target, base.get(), entity.get());
    check(MoreSCSetEntity(target.set.get(), target.service.get(), target.protocol.get(), entity.get()));
    return {toJson(entity.get(), shownSecrets(invocation)), {}, std::nullopt};
}

// The existence check keeps this command from overwriting an entity. The null base passed on means
// that the result holds only what this call gives, and that a masked password in a --from file is
// dropped.
Result entityAdd(const Invocation &invocation) {
    EntityTarget target = entityTarget(invocation);
    if (existingEntity(target))
        fail(kExitFailure, invocation.one("S") + " already has a " + invocation.one("PROTO") + " entity; use entity set");
    CFRef<CFDictionaryRef> entity = editedEntity(nullptr, invocation);
    refuseSharedPasswords(target, nullptr, entity.get());
    check(MoreSCNewEntity(target.set.get(), target.service.get(), target.protocol.get(), entity.get()));
    return {toJson(entity.get(), shownSecrets(invocation)), {}, std::nullopt};
}

Result entityDelete(const Invocation &invocation) {
    EntityTarget target = entityTarget(invocation);
    requiredEntity(target, invocation);
    check(MoreSCDeleteEntity(target.set.get(), target.service.get(), target.protocol.get()));
    const std::string &protocol = invocation.one("PROTO");
    // Read after the deletion, which is fine here: the entity is gone, but the service or the
    // location that held it still has its name. Without a name the message falls back to the
    // argument or the set's ID.
    std::string what = target.service ? "the " + protocol + " entity of " +
                                            nameOfService(target.set.get(), target.service.get()).value_or(invocation.one("S"))
                                      : "the global " + protocol + " entity of " +
                                            nameOfSet(target.set.get()).value_or(utf8(target.set.get()));
    return {Json{{"protocol", protocol}}, {}, "deleted " + what};
}

Result entitySetActive(const Invocation &invocation, bool active) {
    EntityTarget target = entityTarget(invocation);
    // Called only to fail with a clear message when the entity is missing; the dictionary itself
    // is not used.
    requiredEntity(target, invocation);
    check(MoreSCSetEntityActive(target.set.get(), target.service.get(), target.protocol.get(), active));
    return {Json{{"active", active}}, {}, std::nullopt};
}
Result entityEnable(const Invocation &invocation) { return entitySetActive(invocation, true); }
Result entityDisable(const Invocation &invocation) { return entitySetActive(invocation, false); }

// ---- traffic ----

// The modem's service: the first active one in the current set's order whose
// interface is a modem.
CFRef<CFStringRef> modemService(CFStringRef setID) {
    // The search follows the location's order, so service order decides which of several modem
    // services is the default. Inactive services are passed over, and so are those whose state
    // cannot be read.
    for (const std::string &local : localServiceIDs(setID)) {
        CFRef<CFStringRef> id = makeString(local);
        Boolean active = false;
        if (MoreSCIsServiceActive(setID, id.get(), &active) != noErr || !active) continue;
        if (entityString(setID, id.get(), kSCEntNetInterface, CFSTR("Hardware")) == kModemHardware) return id;
    }
    fail(kExitNoSuchObject, "the location has no active modem service");
}

// One reading of a link's counters. Each name in kCounterKeys has an entry in values after
// readCounters; an empty optional means the link gave no usable number, which is different from 0.
struct Counters {
    std::string interface;
    std::optional<double> startTime;  // seconds since 1970
    std::map<std::string, std::optional<int64_t>> values;
};

// These names are used again in traffic, for the rates and the output fields. The two places must
// agree: values is a map read with operator[], so a name that is not here would quietly come out
// as null.
const char *const kCounterKeys[] = {"BytesIn", "BytesOut", "PacketsIn", "PacketsOut", "ErrorsIn", "ErrorsOut"};

// Returns nullopt when the connection, its statistics or their PPP dictionary is missing. traffic
// takes any of these as a link that is not up. A single missing counter does not fail the reading;
// it only leaves that entry empty.
std::optional<Counters> readCounters(CFStringRef serviceID) {
    CFRef<SCNetworkConnectionRef> connection(SCNetworkConnectionCreateWithServiceID(nullptr, serviceID, nullptr, nullptr));
    if (!connection) return std::nullopt;
    CFRef<CFDictionaryRef> statistics(SCNetworkConnectionCopyExtendedStatistics(connection.get()));
    if (!statistics) return std::nullopt;
    CFTypeRef ppp = CFDictionaryGetValue(statistics.get(), kSCEntNetPPP);
    if (!ppp || CFGetTypeID(ppp) != CFDictionaryGetTypeID()) return std::nullopt;
    auto link = static_cast<CFDictionaryRef>(ppp);
    Counters counters;
    counters.interface = stringValue(CFDictionaryGetValue(link, CFSTR("Interface"))).value_or("");
    CFTypeRef start = CFDictionaryGetValue(link, CFSTR("StartTime"));
    // CFDate counts seconds from the start of 2001 and the rest of the code from 1970, so the
    // offset is added: an absolute time of 0 becomes 978307200. A value of another type leaves
    // startTime empty.
    if (start && CFGetTypeID(start) == CFDateGetTypeID())
        counters.startTime = CFDateGetAbsoluteTime(static_cast<CFDateRef>(start)) + kCFAbsoluteTimeIntervalSince1970;
    for (const char *key : kCounterKeys) {
        CFTypeRef value = CFDictionaryGetValue(link, makeString(key).get());
        int64_t number = 0;
        // The type is tested before the cast, as statistics can hold other objects.
        // CFNumberGetValue returns false when the number does not fit 64 bits without loss, and
        // the counter is then left empty instead of wrong.
        if (value && CFGetTypeID(value) == CFNumberGetTypeID() &&
            CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number))
            counters.values[key] = number;
        else counters.values[key] = std::nullopt;
    }
    return counters;
}

Result traffic(const Invocation &invocation) {
    CFRef<CFStringRef> set = locationOf(invocation);
    auto given = invocation.optional("S");
    // A named service may be of any kind or state; the default search accepts only an active modem
    // service. Both end in an error when nothing is found, so id is not null below.
    CFRef<CFStringRef> id = given ? resolveService(set.get(), *given) : modemService(set.get());
    auto name = nameOfService(set.get(), id.get());
    std::optional<Counters> counters = readCounters(id.get());
    if (!counters) fail(kExitFailure, "the service " + utf8(id.get()) + " has no PPP link up");

    if (auto watch = invocation.optional("--watch")) {
        // The whole argument has to be a number: for "5s" parsing stops at the s and end is not
        // the end of the text. Values too large for int set error. 0 is refused because the rates
        // are divided by this number.
        int seconds = 0;
        auto [end, error] = std::from_chars(watch->data(), watch->data() + watch->size(), seconds);
        if (error != std::errc() || end != watch->data() + watch->size() || seconds < 1)
            fail(kExitUsage, "--watch takes a whole number of seconds, at least 1");
        // The store is not held while watching: main's bracket is closed only
        // at the end, so the values are read from the link alone.
        std::cout << (invocation.json ? "" : "BYTES-IN/S\tBYTES-OUT/S\n") << std::flush;
        // The baseline for the first line. It is the reading taken before the option was parsed,
        // so the first rate covers one interval and not the time since the link came up.
        Counters before = *counters;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            std::optional<Counters> now = readCounters(id.get());
            // The loop has no normal end: it stops when the link goes away, when output fails, or
            // when the process is interrupted. A link that goes down is therefore reported as a
            // failure.
            if (!now) fail(kExitFailure, "the PPP link went down");
            auto rate = [&](const char *key) {
                // Whole bytes per second, by integer division: from 1000 to 6000 bytes in 10
                // seconds is 500, and 1000 bytes in 3 seconds is 333. The divisor is the requested
                // interval, not a measured one. A missing counter counts as 0.
                return (now->values[key].value_or(0) - before.values[key].value_or(0)) / seconds;
            };
            if (invocation.json)
                std::cout << Json{{"bytesInPerSecond", rate("BytesIn")}, {"bytesOutPerSecond", rate("BytesOut")}}.dump()
                          << std::endl;
            else std::cout << rate("BytesIn") << "\t" << rate("BytesOut") << std::endl;
            // endl flushes each line, so a failed write is visible here at once. Without this test
            // the loop would go on reading counters that nobody receives.
            if (!std::cout) fail(kExitFailure, "cannot write standard output");
            before = *now;
        }
    }

    // up as status tells it: the link file alone may outlive its daemon
    CFRef<SCNetworkConnectionRef> connection(SCNetworkConnectionCreateWithServiceID(nullptr, id.get(), nullptr, nullptr));
    // When no connection object can be made the status is Invalid, so the uptime fields below
    // become null instead of being computed.
    const SCNetworkConnectionStatus status =
        connection ? SCNetworkConnectionGetStatus(connection.get()) : kSCNetworkConnectionInvalid;
    Json data{{"service", utf8(id.get())}, {"name", name ? Json(*name) : Json()}, {"status", statusName(status)},
              {"interface", counters->interface}};
    // Both conditions are needed: a start time may be left over after the link has ended, and an
    // uptime counted from it would keep growing.
    if (counters->startTime && status == kSCNetworkConnectionConnected) {
        data["connectedSince"] = int64_t(*counters->startTime);
        // The fraction is cut off, so a start at 1000.5 and a clock at 1060 give 59. The lower
        // limit of 0 covers a clock that was set back after the link came up.
        data["uptimeSeconds"] = std::max<int64_t>(0, int64_t(double(time(nullptr)) - *counters->startTime));
    } else {
        data["connectedSince"] = nullptr;
        data["uptimeSeconds"] = nullptr;
    }
    // Pairs each output field with its counter name. An empty counter is written as null, so a
    // script can tell "not known" from 0.
    const std::pair<const char *, const char *> fields[] = {{"bytesIn", "BytesIn"},     {"bytesOut", "BytesOut"},
                                                            {"packetsIn", "PacketsIn"}, {"packetsOut", "PacketsOut"},
                                                            {"errorsIn", "ErrorsIn"},   {"errorsOut", "ErrorsOut"}};
    for (const auto &[field, key] : fields) {
        const auto &value = counters->values[key];
        data[field] = value ? Json(*value) : Json();
    }
    return {data, {}, {}};
}

// ---- export, import ----

CFTypeRef topValue(CFStringRef key) { return SCPreferencesGetValue(MoreSCGetSCPreferencesRef(), key); }

Result exportPreferences(const Invocation &invocation) {
    CFRef<CFMutableDictionaryRef> whole(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // Only these three top-level keys are exported, and they are the ones importPreferences reads.
    // A key that is not set is left out. The values are borrowed from the preferences, and the
    // dictionary retains them.
    for (CFStringRef key : {kSCPrefCurrentSet, kSCPrefNetworkServices, kSCPrefSets})
        if (CFTypeRef value = topValue(key)) CFDictionarySetValue(whole.get(), key, value);
    // Raw shows the stored form of a password, where most commands would decode it with
    // Secrets::Decode. Without the option the mask is written, which restoreMaskedPasswords
    // understands on import.
    Secrets secrets = invocation.showSecrets ? Secrets::Raw : Secrets::Mask;
    Json data = toJson(whole.get(), secrets);
    // With --json the structured data is the whole answer, so the XML below is not built.
    if (invocation.json) return {data, {}, {}};
    // The XML form: masking goes through the JSON form, which holds every kind.
    CFRef<CFTypeRef> shown = secrets == Secrets::Raw ? CFRef<CFTypeRef>::retain(whole.get()) : fromJson(data, "export");
    CFRef<CFDataRef> xml(CFPropertyListCreateXMLData(nullptr, shown.get()));
    if (!xml) fail(kExitFailure, "the preferences cannot be written as a property list");
    // The length is passed explicitly because the bytes of a CFData do not end in a zero.
    std::string text(reinterpret_cast<const char *>(CFDataGetBytePtr(xml.get())), size_t(CFDataGetLength(xml.get())));
    if (text.ends_with('\n')) text.pop_back();
    return {data, {}, text};
}

// Masked passwords (as export writes them without -s) keep the password the
// same service has stored now, or are left out.
void restoreMaskedPasswords(CFMutableDictionaryRef services) {
    // The stored services are read from the preferences, so this must run before importPreferences
    // replaces them. If the stored value is missing or is not a dictionary, stored remains null
    // and each masked password is removed.
    CFDictionaryRef stored = nullptr;
    CFTypeRef current = topValue(kSCPrefNetworkServices);
    if (current && CFGetTypeID(current) == CFDictionaryGetTypeID()) stored = static_cast<CFDictionaryRef>(current);
    DictionaryEntries<> listing;
    listing.fetchKeys(services);
    // The loop goes over a list of keys fetched beforehand, because it changes services as it runs
    // and a dictionary must not be changed while it is being enumerated.
    for (const void *id : listing.keys()) {
        // The three steps from the services dictionary to one password: service ID, PPP entity,
        // AuthPassword. The 3 in the calls below is the length of this array. Since the first step
        // is the ID, a masked password finds its stored one only if the service has the same ID in
        // both places.
        const void *path[] = {id, kSCEntNetPPP, kSCPropNetPPPAuthPassword};
        const void *password = nullptr;
        if (CFQDictionaryGetValueAtPath(services, path, 3, &password) != noErr) continue;
        // Any other value is a password the file really brings and is left as it is. Only the
        // exact mask text is replaced.
        if (stringValue(password) != std::string(kMask)) continue;
        const void *kept = nullptr;
        if (stored && CFQDictionaryGetValueAtPath(stored, path, 3, &kept) == noErr)
            check(CFQDictionarySetValueAtPath(services, path, 3, kept));
        else check(CFQDictionaryRemoveValueAtPath(services, path, 3));
    }
}

// The path of the first password below value that the store would keep in
// the file every user reads: any but a service entity's AuthPassword, which
// sits at authPasswordDepth (-1: none may be there).
std::optional<std::string> sharedPassword(CFTypeRef value, const std::string &path, int depth, int authPasswordDepth) {
    // Array elements are searched with an allowed depth of -1, so even an AuthPassword inside an
    // array is reported: the exception holds only for a plain chain of dictionaries. The index
    // becomes part of the path, as in "Sets/x/0/key".
    if (value && CFGetTypeID(value) == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(value);
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
            if (auto found = sharedPassword(CFArrayGetValueAtIndex(array, i), path + "/" + std::to_string(i), depth + 1, -1))
                return found;
        return std::nullopt;
    }
    // Strings, numbers and other single values hold no keys, so the recursion ends here. So does a
    // null value.
    if (!value || CFGetTypeID(value) != CFDictionaryGetTypeID()) return std::nullopt;
    DictionaryEntries<> listing;
    listing.fetch(static_cast<CFDictionaryRef>(value));
    for (CFIndex i = 0; i < listing.count(); ++i) {
        std::string key = stringValue(listing.key(i)).value_or("");
        // depth counts the dictionaries above this one. Under NetworkServices the service IDs are
        // at 0, the entity names at 1 and the entity's keys at 2, so with an allowed depth of 2
        // NetworkServices/ID/PPP/AuthPassword passes. An AuthPassword directly in a service is at
        // 1 and is reported, and a different password key is reported at any depth.
        if (isPasswordKey(key) && !(depth == authPasswordDepth && CFEqual(listing.key(i), kSCPropNetPPPAuthPassword)))
            return path + "/" + key;
        if (auto found = sharedPassword(listing.value(i), path + "/" + key, depth + 1, authPasswordDepth)) return found;
    }
    return std::nullopt;
}

Result importPreferences(const Invocation &invocation) {
    const std::string &file = invocation.one("FILE");
    CFRef<CFTypeRef> plist = readPropertyListFile(file);
    // The null test matters: CFDictionaryGetValue returns null for a missing key, and CFGetTypeID
    // may not be called on that.
    auto isDict = [](CFTypeRef value) { return value && CFGetTypeID(value) == CFDictionaryGetTypeID(); };
    if (!isDict(plist.get())) fail(kExitFailure, file + ": must hold a dictionary");
    auto whole = static_cast<CFDictionaryRef>(plist.get());
    CFTypeRef sets = CFDictionaryGetValue(whole, kSCPrefSets);
    CFTypeRef services = CFDictionaryGetValue(whole, kSCPrefNetworkServices);
    CFTypeRef current = CFDictionaryGetValue(whole, kSCPrefCurrentSet);
    if (!isDict(sets) || !isDict(services))
        fail(kExitFailure, file + ": must hold the dictionaries \"Sets\" and \"NetworkServices\"");
    // CurrentSet may be absent, in which case the stored value is left as it is further down. If
    // present it must be a string, like the set IDs it is compared with.
    if (current && CFGetTypeID(current) != CFStringGetTypeID()) fail(kExitFailure, file + ": \"CurrentSet\" must be a string");
    // No password at all is allowed under Sets, hence -1. Under NetworkServices the depth of 2 is
    // where the keys of a service's entities are.
    auto found = sharedPassword(sets, "Sets", 0, -1);
    if (!found) found = sharedPassword(services, "NetworkServices", 0, 2);
    if (found)
        fail(kExitUsage, file + ": " + *found + ": only a service entity's AuthPassword is kept apart; this password "
                                              "would be readable by every user");
    // The file's dictionary may be immutable, so restoreMaskedPasswords gets a mutable copy. All
    // checks and this preparation come before the first write: a file that is refused leaves the
    // preferences as they were.
    CFRef<CFMutableDictionaryRef> newServices(CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(services)));
    restoreMaskedPasswords(newServices.get());

    check(MoreSCSetSetsDict(static_cast<CFDictionaryRef>(sets)));
    SCPreferencesRef prefs = MoreSCGetSCPreferencesRef();
    // SCPreferencesSetValue only returns true or false; MoreSCErrorBoolean turns that into a
    // status that check can take. The dictionary written is the one with the masked passwords
    // resolved, not the one from the file.
    check(MoreSCErrorBoolean(SCPreferencesSetValue(prefs, kSCPrefNetworkServices, newServices.get())));
    if (current) check(MoreSCErrorBoolean(SCPreferencesSetValue(prefs, kSCPrefCurrentSet, current)));
    return {Json{{"sets", CFDictionaryGetCount(static_cast<CFDictionaryRef>(sets))},
                 {"services", CFDictionaryGetCount(newServices.get())}},
            {}, std::nullopt};
}

// ---- convert ----

Result convertMac(const Invocation &invocation) {
    // The text is parsed into six bytes and written again from them, so the output has one uniform
    // form however the input was spelled. A parse error is reported as wrong usage with the given
    // text, not through check.
    UInt8 bytes[6] = {};
    OSStatus err = MoreSCFStringToMacAddress(makeString(invocation.one("VALUE")).get(), bytes);
    if (err != noErr) fail(kExitUsage, "not a MAC address: " + invocation.one("VALUE"));
    CFStringRef text = nullptr;
    check(MoreSCFCreateStringWithMacAddress(bytes, &text));
    CFRef<CFStringRef> held(text);
    return {Json{{"mac", utf8(text)}}, {}, utf8(text)};
}

// A 32-bit address given as a number (decimal or 0x hexadecimal) in dotted form.
Result convertInet(const Invocation &invocation) {
    const std::string &given = invocation.one("VALUE");
    bool hex = given.starts_with("0x") || given.starts_with("0X");
    // from_chars does not accept a 0x prefix even in base 16, so it is cut off here. Digits
    // without the prefix are read as decimal, which means hexadecimal input has to carry it.
    std::string_view digits = std::string_view(given).substr(hex ? 2 : 0);
    uint32_t address = 0;
    // Parsing into uint32_t gives the range check: 4294967296 sets error, and a minus sign is not
    // accepted. As in --watch, text left over after the digits is refused.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), address, hex ? 16 : 10);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        fail(kExitUsage, "not a 32-bit number: " + given);
    CFStringRef text = nullptr;
    // The function takes the address in network byte order, while the parsed number is in the
    // machine's; without htonl the parts would come out reversed on little-endian hardware.
    // 0x7f000001, or 2130706433 in decimal, gives 127.0.0.1.
    check(MoreSCFCreateStringWithInetAddress(htonl(address), &text));
    CFRef<CFStringRef> held(text);
    return {Json{{"inet", utf8(text)}}, {}, utf8(text)};
}

// The stored form of a password read from standard input; it is the
// password itself in another spelling, so it is shown only with -s.
Result convertPassword(const Invocation &invocation) {
    CFDataRef encoded = nullptr;
    check(MoreSCFCopyEncodedPPPPassword(passwordFromStdin().get(), &encoded));
    CFRef<CFDataRef> held(encoded);
    Json value = toJson(encoded, invocation.showSecrets ? Secrets::Raw : Secrets::Mask, "AuthPassword");
    // toJson gives two shapes: the mask is a plain string, and the raw bytes are an object with
    // the text under "$data". Both have to be handled to get one line of text.
    std::string text = value.is_string() ? value.get<std::string>() : value["$data"].get<std::string>();
    return {Json{{"password", value}}, {}, text};
}

// ---- ports ----

std::optional<std::string> portText(CFDictionaryRef port, CFStringRef key) {
    return stringValue(CFDictionaryGetValue(port, key));
}

CFRef<CFArrayRef> scannedPorts() {
    CFArrayRef ports = nullptr;
    check(MoreSCCreatePortArray(&ports), "scanning the ports");
    return CFRef<CFArrayRef>(ports);
}

Json portRecord(CFDictionaryRef port) {
    auto optionalJson = [](const std::optional<std::string> &text) { return text ? Json(*text) : Json(); };
    // rank stays 0 when the key is missing or is not a number, so ranked decides whether it is
    // shown. This way a port without a rank gives null and is not confused with one ranked 0.
    int32_t rank = 0;
    CFTypeRef order = CFDictionaryGetValue(port, CFSTR(kMoreSCFPortSortOrderKey));
    bool ranked = order && CFGetTypeID(order) == CFNumberGetTypeID() &&
                  CFNumberGetValue(static_cast<CFNumberRef>(order), kCFNumberSInt32Type, &rank);
    return Json{{"device", optionalJson(portText(port, kSCPropNetInterfaceDeviceName))},
                {"name", optionalJson(portText(port, kSCPropUserDefinedName))},
                {"kind", optionalJson(portText(port, kSCPropNetInterfaceHardware))},
                {"type", optionalJson(portText(port, kSCPropNetInterfaceType))},
                {"subType", optionalJson(portText(port, kSCPropNetInterfaceSubType))},
                {"mac", optionalJson(portText(port, kSCPropMACAddress))},
                {"rank", ranked ? Json(rank) : Json()}};
}

// Keeps the order of the scan. The records also carry subType and rank, which are not among the
// columns named here.
Result portList(const Invocation &) {
    CFRef<CFArrayRef> ports = scannedPorts();
    Json records = Json::array();
    for (CFIndex i = 0; i < CFArrayGetCount(ports.get()); ++i)
        records.push_back(portRecord(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(ports.get(), i))));
    return {records, {"device", "name", "kind", "type", "mac"}, {}};
}

// A port named by its device name, or else by its user-visible name (which
// several ports of one device may share).
CFRef<CFDictionaryRef> resolvePort(const std::string &given) {
    CFRef<CFArrayRef> ports = scannedPorts();
    std::vector<CFDictionaryRef> named;
    for (CFIndex i = 0; i < CFArrayGetCount(ports.get()); ++i) {
        auto port = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(ports.get(), i));
        // A device name decides at once, even if ports seen earlier matched by their visible name.
        // The port is retained because the array that owns it is released when this function
        // returns.
        if (portText(port, kSCPropNetInterfaceDeviceName) == given) return CFRef<CFDictionaryRef>::retain(port);
        if (portText(port, kSCPropUserDefinedName) == given) named.push_back(port);
    }
    if (named.empty()) fail(kExitNoSuchObject, "no such port: " + given);
    // The message lists device names, since the visible name is what failed to tell the ports
    // apart.
    if (named.size() > 1) {
        std::string devices;
        for (CFDictionaryRef port : named)
            devices.append(devices.empty() ? "" : ", ").append(portText(port, kSCPropNetInterfaceDeviceName).value_or(""));
        fail(kExitFailure, "\"" + given + "\" names more than one port: " + devices + "; give its device name");
    }
    return CFRef<CFDictionaryRef>::retain(named.front());
}

// The kinds are the hardware names ports carry (kSCEntNetEthernet ...).
constexpr std::string_view kPortKinds[] = {"Ethernet", "AirPort", "FireWire", "Modem"};

// The kind is taken in any case: "modem" is Modem.
std::string_view portKind(const std::string &given) {
    // The form of std::equal with four iterators also compares lengths, so "mod" does not match
    // Modem. The cast to unsigned char is required: tolower is undefined for negative char values,
    // which bytes outside ASCII can be.
    auto sameLetters = [&](std::string_view name) {
        return std::equal(name.begin(), name.end(), given.begin(), given.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    };
    for (std::string_view kind : kPortKinds)
        if (sameLetters(kind)) return kind;
    fail(kExitUsage, "no such kind of port: " + given + " (Ethernet, AirPort, FireWire or Modem)");
}

Result portDefault(const Invocation &invocation) {
    const std::string kind(portKind(invocation.one("KIND")));
    CFStringRef device = nullptr;
    check(MoreSCFCopyDefaultPortBSDName(makeString(kind).get(), &device), "scanning the ports");
    CFRef<CFStringRef> held(device);
    // The scan can succeed and still find no port of the kind, which leaves device null. That is
    // reported as a missing object, apart from a failed scan, which check has already handled.
    if (!device) fail(kExitNoSuchObject, "this machine has no " + kind + " port");
    return {Json{{"kind", kind}, {"device", utf8(device)}}, {}, utf8(device)};
}

// ---- modem scripts ----

std::vector<std::string> installedModemScripts(CFIndex *defaultIndex = nullptr) {
    // The index written to defaultIndex is a position in the returned list, so the two belong
    // together. Callers that need only the names pass nothing.
    CFMutableArrayRef scripts = nullptr;
    check(MoreSCCreateCCLArray(&scripts, defaultIndex), "listing the modem scripts");
    CFRef<CFMutableArrayRef> held(scripts);
    return strings(scripts);
}

// The default is the script a new modem service gets.
Result modemScriptList(const Invocation &) {
    CFIndex defaultIndex = 0;
    std::vector<std::string> names = installedModemScripts(&defaultIndex);
    Json records = Json::array();
    for (size_t i = 0; i < names.size(); ++i)
        records.push_back(Json{{"name", names[i]}, {"default", CFIndex(i) == defaultIndex}});
    return {records, {"name", "default"}, {}};
}

// ---- new locations and services ----

// The first location of preferences without a current one becomes current:
// otherwise every command of the current location would fail on it.
Result locationAdd(const Invocation &invocation) {
    // The name is checked first, before anything is read or created, so a blank one leaves no
    // half-made location behind.
    CFRef<CFStringRef> name = newName(invocation.one("NAME"));
    CFStringRef current = nullptr;
    OSStatus err = MoreSCCopyCurrentSet(&current);
    CFRef<CFStringRef> heldCurrent(current);
    // This has to be determined before the new set exists and must rest on a missing key alone. If
    // any error counted as "none", a failed read would make the new location replace the user's
    // current one.
    const bool noCurrent = err == kCFQNoSuchKeyErr || err == kSCStatusNoKey;
    if (!noCurrent) check(err);
    CFStringRef id = nullptr;
    check(MoreSCNewSet(name.get(), &id));
    CFRef<CFStringRef> held(id);
    if (noCurrent) {
        check(MoreSCSetCurrentSet(id));
        // The wording depends on the dry run, in which the change is made but not saved, so the
        // message must not claim that it took effect.
        noticeOnSuccess(invocation.one("NAME") + (invocation.dryRun ? " would be" : " is now") +
                        " the current location (there was none)");
    }
    return {Json{{"id", utf8(id)}, {"current", noCurrent}}, {}, utf8(id)};
}

Result serviceAdd(const Invocation &invocation) {
    CFRef<CFStringRef> set = locationOf(invocation);
    // The set is resolved before the port, so an unknown location is reported before the ports are
    // scanned.
    CFRef<CFDictionaryRef> port = resolvePort(invocation.one("PORT"));
    CFStringRef id = nullptr;
    check(MoreSCNewService(set.get(), port.get(), &id));
    CFRef<CFStringRef> held(id);
    return {Json{{"id", utf8(id)}}, {}, utf8(id)};
}

// ---- dial-up and PPPoE ----

// The services of the current location on a port's device: the ones a
// recipe configures.
std::vector<std::string> servicesOnPort(CFStringRef setID, const std::string &device) {
    // Several services can sit on one device, and all of them are returned. The result is never
    // empty, as an empty one fails below; modemScriptFor relies on that when it takes the first
    // entry.
    std::vector<std::string> found;
    for (const std::string &local : localServiceIDs(setID))
        if (entityString(setID, makeString(local).get(), kSCEntNetInterface, kSCPropNetInterfaceDeviceName) == device)
            found.push_back(local);
    if (found.empty())
        fail(kExitNoSuchObject, "the current location has no service on " + device + "; add one with service add " + device);
    return found;
}

// The recipes write the whole PPP entity: a service's stored password is
// kept when no new one is given.
class KeptPasswords {
public:
    // Must be built before the recipe runs, since the recipe overwrites the entities read here.
    // Services without a PPP entity or without a password are skipped, so restore adds no password
    // where none was stored. The references are retained, as the dictionaries they come from are
    // released on each turn of the loop.
    KeptPasswords(CFStringRef setID, const std::vector<std::string> &services) : set_(CFRef<CFStringRef>::retain(setID)) {
        for (const std::string &local : services) {
            CFRef<CFStringRef> id = makeString(local);
            CFDictionaryRef ppp = nullptr;
            if (MoreSCCopyEntity(setID, id.get(), kSCEntNetPPP, &ppp) != noErr) continue;
            CFRef<CFDictionaryRef> held(ppp);
            if (CFTypeRef password = CFDictionaryGetValue(ppp, kSCPropNetPPPAuthPassword))
                kept_.emplace_back(id, CFRef<CFTypeRef>::retain(password));
        }
    }
    // Reads each entity again after the recipe has written it and changes only the password.
    // Writing back the old entity would undo the new account and number. Call it only when the
    // recipe succeeded and no new password was given, or it would replace the new one.
    void restore() const {
        for (const auto &[id, password] : kept_) {
            CFMutableDictionaryRef ppp = nullptr;
            check(MoreSCCopyEntityMutable(set_.get(), id.get(), kSCEntNetPPP, &ppp));
            CFRef<CFMutableDictionaryRef> held(ppp);
            CFDictionarySetValue(ppp, kSCPropNetPPPAuthPassword, password.get());
            check(MoreSCSetEntity(set_.get(), id.get(), kSCEntNetPPP, ppp));
        }
    }

private:
    CFRef<CFStringRef> set_;
    // Each pair owns its service ID and its password, so they stay valid after the recipe has
    // replaced the entities they were read from.
    std::vector<std::pair<CFRef<CFStringRef>, CFRef<CFTypeRef>>> kept_;
};

// What a recipe is told and what it reports, shared by dialup and pppoe.
struct Connection {
    CFRef<CFStringRef> set;
    std::string device;
    std::vector<std::string> services;
    CFRef<CFStringRef> account;
    CFRef<CFStringRef> password;  // null without --password-stdin
};

Connection connectionOn(const Invocation &invocation, CFDictionaryRef port, CFStringRef requiredType, const char *what) {
    Connection connection;
    connection.device = portText(port, kSCPropNetInterfaceDeviceName).value_or("");
    auto type = stringValue(CFDictionaryGetValue(port, kSCPropNetInterfaceType));
    auto hardware = stringValue(CFDictionaryGetValue(port, kSCPropNetInterfaceHardware));
    // One match is enough: a port passes if either its type or its hardware name is the required
    // one. A missing value counts as different, so a port with neither is refused.
    if (type != utf8(requiredType) && hardware != utf8(requiredType))
        fail(kExitFailure, connection.device + " is not " + what);
    connection.set = currentSet();
    connection.services = servicesOnPort(connection.set.get(), connection.device);
    connection.account = makeString(invocation.one("--account"));
    // The password is read last, after the port, the location and its services have been checked.
    // A command that is bound to fail thus ends without waiting for input. If the flag is absent,
    // the reference stays null, which dialup and pppoe take as "keep the stored one".
    if (invocation.has("--password-stdin")) connection.password = passwordFromStdin();
    return connection;
}

// Takes the recipe's status so that both recipes report errors and results in the same way. The
// list holds all services on the device, not only the first.
Result connectionResult(const Connection &connection, OSStatus err) {
    check(err);
    Json services = Json::array();
    for (const std::string &id : connection.services) services.push_back(id);
    return {Json{{"location", utf8(connection.set.get())}, {"device", connection.device}, {"services", services}}, {},
            std::nullopt};
}

// The modem script to dial with: the one named, else the one the port's
// first service has, else the default one.
CFRef<CFStringRef> modemScriptFor(const Invocation &invocation, const Connection &connection) {
    if (auto named = invocation.optional("--script")) {
        std::vector<std::string> installed = installedModemScripts();
        // The name must match an installed script exactly, including case. This check applies only
        // to a script named on the command line; the one a service already has is used below
        // without it.
        if (std::find(installed.begin(), installed.end(), *named) == installed.end())
            fail(kExitFailure, "no such modem script: " + *named + " (see netprefs modem-script list)");
        return makeString(*named);
    }
    // front() needs at least one service, which servicesOnPort has made certain.
    CFRef<CFStringRef> first = makeString(connection.services.front());
    if (auto current = entityString(connection.set.get(), first.get(), kSCEntNetModem, kSCPropNetModemConnectionScript))
        return makeString(*current);
    CFIndex defaultIndex = 0;
    std::vector<std::string> installed = installedModemScripts(&defaultIndex);
    // With no script installed an empty name is passed on instead of indexing into an empty list.
    return makeString(installed.empty() ? "" : installed[size_t(defaultIndex)]);
}

Result dialup(const Invocation &invocation) {
    CFRef<CFDictionaryRef> port = resolvePort(invocation.one("PORT"));
    Connection connection = connectionOn(invocation, port.get(), kSCEntNetModem, "a modem port");
    // Built here because MoreSCMakeNewDialupSet below writes the PPP entities anew. The stored
    // passwords could not be read after that call.
    KeptPasswords kept(connection.set.get(), connection.services);
    CFRef<CFStringRef> script = modemScriptFor(invocation, connection);
    CFRef<CFStringRef> number = makeString(invocation.one("--number"));
    // Starts from a copy of the defaults and changes only the script. The digests hold plain
    // pointers without owning them, so script, number and connection must stay alive until the
    // recipe has returned.
    MoreSCModemDigest modem = kMoreSCModemDigestDefault;
    modem.connectionScript = script.get();
    // The empty braces set every field to zero or null first, so what is not filled in below is
    // not left undefined. A null authPassword means none was given.
    MoreSCPPPDigest ppp{};
    ppp.active = true;
    ppp.authName = connection.account.get();
    ppp.authPassword = connection.password.get();
    ppp.commRemoteAddress = number.get();
    // the recipes require a name for the set and leave it unused: the device's
    CFRef<CFStringRef> device = makeString(connection.device);
    CFStringRef setID = nullptr;
    OSStatus err = MoreSCMakeNewDialupSet(device.get(), device.get(), &modem, &ppp, nullptr, nullptr, &setID);
    CFRef<CFStringRef> held(setID);
    // Restoring is right only after success: after an error the entities may not be in the state
    // restore expects. The status itself is checked in connectionResult.
    if (err == noErr && !connection.password) kept.restore();
    return connectionResult(connection, err);
}

Result pppoe(const Invocation &invocation) {
    CFRef<CFDictionaryRef> port;
    if (auto given = invocation.optional("PORT")) {
        port = resolvePort(*given);
    } else {
        // Without PORT the scan gives just the device name of the first Ethernet port. resolvePort
        // then turns it into the full port dictionary, so both branches continue with the same
        // kind of value.
        CFStringRef device = nullptr;
        check(MoreSCFCopyDefaultPortBSDName(kSCEntNetEthernet, &device), "scanning the ports");
        CFRef<CFStringRef> held(device);
        if (!device) fail(kExitNoSuchObject, "this machine has no Ethernet port");
        port = resolvePort(utf8(device));
    }
    Connection connection = connectionOn(invocation, port.get(), kSCValNetInterfaceTypeEthernet, "an Ethernet port");
    // As in dialup, the stored passwords must be collected before the recipe overwrites the PPP
    // entities, and they are put back only if it succeeds without a new password.
    KeptPasswords kept(connection.set.get(), connection.services);
    MoreSCPPPDigest ppp{};
    // value initialization above has cleared the other fields. Unlike dialup there is no number to
    // set, and the options come from the library's defaults.
    ppp.active = true;
    ppp.authName = connection.account.get();
    ppp.authPassword = connection.password.get();
    ppp.options = MoreSCGetDefaultPPPOptions(true);
    CFRef<CFStringRef> device = makeString(connection.device);
    CFStringRef setID = nullptr;
    OSStatus err = MoreSCMakeNewPPPoESet(device.get(), device.get(), &ppp, nullptr, nullptr, &setID);
    CFRef<CFStringRef> held(setID);
    if (err == noErr && !connection.password) kept.restore();
    return connectionResult(connection, err);
}

// ---- AppleTalk and DHCP ----

Result appleTalkStatus(const Invocation &invocation) {
    // The AppleTalk commands take the location as a plain argument named L and not through -l, so
    // locationOf would not find it.
    CFRef<CFStringRef> set = resolveSet(invocation.optional("L"));
    Boolean active = false;
    check(MoreSCIsAppleTalkActive(set.get(), &active));
    return {Json{{"location", utf8(set.get())}, {"active", bool(active)}}, {}, active ? "on" : "off"};
}

// The common body of on and off. It acts on the whole location, and leaves the choice of the
// services concerned to MoreSCSetAppleTalkActive.
Result appleTalkSet(const Invocation &invocation, bool active) {
    CFRef<CFStringRef> set = resolveSet(invocation.optional("L"));
    check(MoreSCSetAppleTalkActive(set.get(), active));
    return {Json{{"location", utf8(set.get())}, {"active", active}}, {}, std::nullopt};
}
Result appleTalkOn(const Invocation &invocation) { return appleTalkSet(invocation, true); }
Result appleTalkOff(const Invocation &invocation) { return appleTalkSet(invocation, false); }

// The dynamic store names services by their stored IDs; their names are
// those the current location gives them.
Result dhcpList(const Invocation &) {
    CFArrayRef active = nullptr;
    check(MoreSCCreateActiveDHCPServicesArray(&active), "reading the running setup");
    CFRef<CFArrayRef> held(active);
    std::vector<std::string> local, stored;
    CFRef<CFStringRef> current;
    CFStringRef currentID = nullptr;
    // The running setup can be listed without a current location: both vectors then stay empty and
    // each name below becomes null.
    if (MoreSCCopyCurrentSet(&currentID) == noErr) {
        current.reset(currentID);
        local = localServiceIDs(currentID, &stored);
    }
    Json records = Json::array();
    for (const std::string &id : strings(active)) {
        // Goes from the stored ID to its position, then to the local ID at that position, and from
        // there to the name. An ID that the current location does not have gives the size of
        // stored, which fails the range test below and leaves the name null.
        size_t index = size_t(std::find(stored.begin(), stored.end(), id) - stored.begin());
        auto name = index < local.size() ? nameOfService(current.get(), makeString(local[index]).get()) : std::nullopt;
        records.push_back(Json{{"id", id}, {"name", name ? Json(*name) : Json()}});
    }
    return {records, {"id", "name"}, {}};
}

// ---- status ----

// A service named: its PPP link. None: the modem's link when the location has
// a modem, and the live state of every service of the current location.
Result status(const Invocation &invocation) {
    // For a named service any failure is passed on, including an unknown name. The tolerance below
    // is only for the default case.
    if (invocation.has("S")) return connectionStatus(invocation);
    Json data = Json::object();
    try {
        data = connectionStatus(invocation).data;
    } catch (const Failure &failure) {
        // Only a missing object is swallowed, such as a location without an active modem service;
        // data then stays an empty object and the services still follow. Any other failure is
        // thrown again.
        if (failure.exitCode != kExitNoSuchObject) throw;
    }
    // Outside the try block on purpose: with no current location there is nothing left to show,
    // and the failure raised here must end the command.
    CFRef<CFStringRef> set = currentSet();
    auto name = nameOfSet(set.get());
    Json services = serviceRecords(set.get());
    data["location"] = Json{{"id", utf8(set.get())}, {"name", name ? Json(*name) : Json()}};
    // Has to come before the records are stored in the next line, since addLiveState extends them
    // in place and the assignment copies them.
    data["primary"] = addLiveState(services);
    data["services"] = services;
    return {data, {}, {}};
}

// The lease is released by switching the service's IPv4 entity off and on,
// each saved and applied by itself: in one bracket the two would cancel out
// before anything ran. So main opens no bracket around it.
Result dhcpRelease(const Invocation &invocation) {
    // Names this program to the library as its client. It is done here because no bracket is
    // opened for this command, and before the first call that reads the preferences.
    MoreSCSetClient(CFSTR("netprefs"));
    CFRef<CFStringRef> set = currentSet();
    CFRef<CFStringRef> id = resolveService(set.get(), invocation.one("S"));
    auto method = entityString(set.get(), id.get(), kSCEntNetIPv4, kSCPropNetIPv4ConfigMethod);
    // Service and method are checked in advance, so a service with a manual address is never
    // switched off and on. entityString gives nothing for a missing entity and for one without a
    // method, and both end here.
    if (!method) fail(kExitFailure, invocation.one("S") + " has no IPv4 entity");
    if (*method != utf8(kSCValNetIPv4ConfigMethodDHCP))
        fail(kExitFailure, invocation.one("S") + " does not use DHCP (its IPv4 method is " + *method + ")");
    // A dry run has to be handled in this place: the release saves by itself, so there is no later
    // save to leave out. The checks above run all the same.
    if (!invocation.dryRun) check(MoreSCDHCPRelease(id.get()));
    return {Json{{"id", utf8(id.get())}}, {}, std::nullopt};
}

// ---- the tables ----

using P = Param;
// The two booleans say whether the argument is required and whether it may be repeated: false,
// false here, while the S of service order is true, true. The last field selects what the shell
// completion offers.
const Param kLocationParam{P::Option, kLocationOption, "the location (ID, name or id:ID); default: the current one",
                           false, false, Completion::Location};
const Param kServiceParam{P::Positional, "S", "a service of the location: its ID, its name or id:ID", true, false,
                          Completion::Service};
// Differs from kServiceParam in accepting global, so it belongs only in commands that resolve S
// through resolveServiceOrGlobal. Others would look for a service of that name.
const Param kServiceOrGlobalParam{P::Positional, "S", "a service (ID, name or id:ID), or global for the location's own entities",
                                  true, false, Completion::ServiceOrGlobal};
const Param kProtocolParam{P::Positional, "PROTO", "the entity's protocol name, such as IPv4, DNS or PPP", true, false,
                           Completion::Protocol};
// Optional and repeatable: editedEntity goes through all of them in the order given, so a later
// assignment to the same key wins. It also makes sure that assignments and --from are not
// combined.
const Param kAssignmentsParam{P::Positional, "ASSIGNMENT", "KEY=VALUE (VALUE as the key's type: see ENTITY KEYS; text for other keys) or KEY:=JSON (KEY:=null removes KEY)",
                              false, true};
const Param kFromParam{P::Option, "--from", "read the whole entity from FILE (an XML property list or JSON)", false, false,
                       Completion::File};
const Param kConnectionServiceParam{P::Positional, "S",
                                    "a service of the current location (default: the first active modem service)",
                                    false, false, Completion::Service};
// The same flag as in kLinkPasswordParam with a different text. Here it stores the password in the
// edited entity; leaving it out changes nothing about a password.
const Param kPasswordParam{P::Flag, "--password-stdin", "read the PPP password (AuthPassword) from standard input"};
const Param kPortParam{P::Positional, "PORT", "a port of the machine: its device name or its name", true, false,
                       Completion::Port};
const Param kAccountParam{P::Option, "--account", "the account name the link logs in with", true};
// For dialup and pppoe, which write the PPP entity anew. The promise in this text is kept by
// KeptPasswords.
const Param kLinkPasswordParam{P::Flag, "--password-stdin",
                               "read the account's password from standard input (without it the stored one is kept)"};
const Param kTryParam{P::Option, "--try",
                      "apply on trial: unless confirmed (Enter, or netprefs confirm) within SECONDS, the previous "
                      "location is put back"};
const Param kOptionalLocationParam{P::Positional, "L", "the location (ID, name or id:ID); default: the current one",
                                   false, false, Completion::Location};

} // namespace

// Resolves a service in the current location only, as no other location can have a link up. The
// pointer name must not be null, since it is written without a test; it receives an empty optional
// for a service without a name.
CFRef<CFStringRef> connectionService(const std::optional<std::string> &given, std::optional<std::string> *name) {
    CFRef<CFStringRef> set = currentSet();
    CFRef<CFStringRef> id = given ? resolveService(set.get(), *given) : modemService(set.get());
    *name = nameOfService(set.get(), id.get());
    return id;
}

// The third field refers to a row of commandTable: the command called list or status, or the empty
// name for objects such as traffic and apply that have a single unnamed command. It is null for
// entity and convert, where no command is the default. A new object needs matching rows there.
const std::vector<Object> &objectTable() {
    static const std::vector<Object> objects = {
        {"location", "network locations (sets of services)", "list"},
        {"service", "the network services of a location", "list"},
        {"entity", "the entities (protocol settings) of a service or of a location", nullptr},
        {"traffic", "the statistics of a service's PPP link", ""},
        {"export", "write the locations and services as a property list", ""},
        {"import", "replace the locations and services by those of a file", ""},
        {"convert", "the address and password conversions", nullptr},
        {"port", "the machine's network and serial ports", "list"},
        {"modem-script", "the installed modem scripts", "list"},
        {"dialup", "set up the current location to dial out over a modem port", ""},
        {"pppoe", "set up the current location for PPPoE over an Ethernet port", ""},
        {"appletalk", "AppleTalk of a location's services", "status"},
        {"dhcp", "the services set up for DHCP, and their leases", "list"},
        {"connect", "dial a PPP service of the current location through pppd", ""},
        {"disconnect", "hang up a PPP service's link", ""},
        {"status", "what is live: a PPP service's link, or every service of the current location", ""},
        {"apply", "configure the machine with the current location again", ""},
        {"confirm", "keep the location a --try applied", ""},
    };
    return objects;
}

// Ties each command to its parameters, its handler and its access to the store. Handlers fetch
// arguments by the names written here, such as "L", "NAME" or "--from", so renaming one means
// changing both places. A handler that changes preferences needs Store::Write, one that reads them
// at least Store::Read, and Store::None is for work without them. dhcp release alone uses
// Store::SavesInSteps.
const std::vector<Command> &commandTable() {
    static const std::vector<Command> commands = {
        {"location", "list", "list the locations: ID, name, current mark, service count", {}, locationList, Store::Read},
        {"location", "show", "a location's services in order and its global entities",
         {{P::Positional, "L", "the location (ID, name or id:ID); default: the current one", false, false, Completion::Location}},
         locationShow, Store::Read},
        {"location", "current", "the current location", {}, locationCurrent, Store::Read},
        {"location", "switch", "make a location the current one and configure the machine with it",
         {{P::Positional, "L", "the location", true, false, Completion::Location}, kTryParam}, locationSwitch,
         Store::Write},
        {"location", "clone", "duplicate a location with services of its own; prints the new ID",
         {{P::Positional, "L", "the location to copy", true, false, Completion::Location},
          {P::Positional, "NAME", "the copy's name", true}},
         locationClone, Store::Write},
        {"location", "rename", "rename a location",
         {{P::Positional, "L", "the location", true, false, Completion::Location},
          {P::Positional, "NAME", "the new name", true}},
         locationRename, Store::Write},
        {"location", "delete", "delete a location and the services only it used",
         {{P::Positional, "L", "the location (not the current one)", true, false, Completion::Location}},
         locationDelete, Store::Write},
        {"location", "find", "the IDs of the locations with a name; exit status 10 when there is none",
         {{P::Positional, "NAME", "the name", true}}, locationFind, Store::Read},

        {"service", "list", "a location's services in order: ID, name, device, kind, active", {kLocationParam},
         serviceList, Store::Read},
        {"service", "show", "one service and its entities", {kServiceParam, kLocationParam}, serviceShow, Store::Read},
        {"service", "clone", "duplicate a service at the end of the location's order; prints the new ID",
         {kServiceParam, {P::Positional, "NAME", "the copy's name (default: the original's)"}, kLocationParam},
         serviceClone, Store::Write},
        {"service", "rename", "rename a service",
         {kServiceParam, {P::Positional, "NAME", "the new name", true}, kLocationParam}, serviceRename, Store::Write},
        {"service", "delete", "remove a service from the location", {kServiceParam, kLocationParam}, serviceDelete,
         Store::Write},
        {"service", "enable", "make a service active", {kServiceParam, kLocationParam}, serviceEnable, Store::Write},
        {"service", "disable", "make a service inactive", {kServiceParam, kLocationParam}, serviceDisable, Store::Write},
        {"service", "order", "put the services named first, in that order; the others follow as they were",
         {{P::Positional, "S", "services (ID, name or id:ID)", true, true, Completion::Service}, kLocationParam},
         serviceOrder, Store::Write},

        {"entity", "show", "one entity", {kServiceOrGlobalParam, kProtocolParam, kLocationParam}, entityShow,
         Store::Read},
        {"entity", "set", "change keys of an entity (made when missing), or replace it --from a file",
         {kServiceOrGlobalParam, kProtocolParam, kAssignmentsParam, kFromParam, kPasswordParam, kLocationParam},
         entitySet, Store::Write},
        {"entity", "add", "add an entity the service does not have yet",
         {kServiceOrGlobalParam, kProtocolParam, kAssignmentsParam, kFromParam, kPasswordParam, kLocationParam},
         entityAdd, Store::Write},
        {"entity", "delete", "remove an entity", {kServiceOrGlobalParam, kProtocolParam, kLocationParam}, entityDelete,
         Store::Write},
        {"entity", "enable", "make an entity active", {kServiceOrGlobalParam, kProtocolParam, kLocationParam},
         entityEnable, Store::Write},
        {"entity", "disable", "make an entity inactive", {kServiceOrGlobalParam, kProtocolParam, kLocationParam},
         entityDisable, Store::Write},

        {"traffic", "", "bytes, packets and errors in and out of a service's PPP link (64-bit), its interface and uptime",
         {{P::Positional, "S", "the service (default: the first active modem service)", false, false, Completion::Service},
          kLocationParam,
          {P::Option, "--watch", "print the byte rates every SECONDS seconds until interrupted"}},
         traffic, Store::Read},
        {"export", "", "the locations, services and current location as an XML property list (JSON with --json)", {},
         exportPreferences, Store::Read},
        {"import", "", "replace the locations, services and current location by those of FILE (as export writes it)",
         {{P::Positional, "FILE", "an XML property list or JSON document", true, false, Completion::File}},
         importPreferences, Store::Write},

        {"convert", "mac", "a MAC address in its stored form (xx:xx:xx:xx:xx:xx)",
         {{P::Positional, "VALUE", "six fields of hexadecimal digits separated by colons", true}}, convertMac, Store::None},
        {"convert", "inet", "a 32-bit IPv4 address number in dotted form",
         {{P::Positional, "VALUE", "decimal, or hexadecimal after 0x", true}}, convertInet, Store::None},
        {"convert", "password", "the stored form of a PPP password read from standard input (hexadecimal; shown only with -s)",
         {}, convertPassword, Store::None},

        {"port", "list", "the ports in the order new locations take them: device, name, kind, type, MAC address", {},
         portList, Store::None},
        {"port", "default", "the device of the first port of a kind; exit status 10 when the machine has none",
         {{P::Positional, "KIND", "Ethernet, AirPort, FireWire or Modem", true, false, Completion::Words,
           "Ethernet AirPort FireWire Modem"}},
         portDefault, Store::None},
        {"modem-script", "list", "the modem scripts by name, the default one (a new modem service's) marked", {},
         modemScriptList, Store::None},
        {"location", "add", "a new location with a service for each port of the machine; prints the new ID",
         {{P::Positional, "NAME", "the location's name", true}}, locationAdd, Store::Write},
        {"service", "add", "a new service for a port, last in the location's order; prints the new ID",
         {kPortParam, kLocationParam}, serviceAdd, Store::Write},
        {"dialup", "", "switch on the current location's services on a modem port and make them dial NUMBER; the "
                       "modem's other ports' services are switched off",
         {kPortParam, {P::Option, "--number", "the number to dial", true}, kAccountParam, kLinkPasswordParam,
          {P::Option, "--script", "the modem script (default: the service's own, else the default one)"}},
         dialup, Store::Write},
        {"pppoe", "", "switch on the current location's services on an Ethernet port and make them PPPoE links",
         {{P::Positional, "PORT", "an Ethernet port: its device name or its name (default: the first Ethernet port)",
           false, false, Completion::Port},
          kAccountParam, kLinkPasswordParam},
         pppoe, Store::Write},
        {"appletalk", "status", "on when an active service of the location has AppleTalk on, else off",
         {kOptionalLocationParam}, appleTalkStatus, Store::Read},
        {"appletalk", "on", "switch AppleTalk on for every service of the location that has it", {kOptionalLocationParam},
         appleTalkOn, Store::Write},
        {"appletalk", "off", "switch AppleTalk off for every service of the location", {kOptionalLocationParam},
         appleTalkOff, Store::Write},
        {"dhcp", "list", "the services the running setup configures by DHCP: ID and name", {}, dhcpList, Store::Read},
        {"dhcp", "release", "release a DHCP lease of a service of the current location (its IPv4 is switched off and on, "
                            "each saved by itself)",
         {kServiceParam}, dhcpRelease, Store::SavesInSteps},
        {"connect", "", "dial the service through pppd and wait until its link is up or pppd gives up",
         {kConnectionServiceParam}, connectionConnect, Store::Read},
        {"disconnect", "", "hang up the service's link: stop the pppd that runs it", {kConnectionServiceParam},
         connectionDisconnect, Store::Read},
        {"status", "", "a service's link: disconnected, connecting, connected or disconnecting, and its interface; "
                       "without a service also each service of the current location as networkd has it: interface, "
                       "operational state, addresses, routers, DNS, and which is primary",
         {{P::Positional, "S", "a PPP service of the current location (default: the first active modem service, "
                               "and the live state of every service)", false, false, Completion::Service}},
         status, Store::Read},
        {"apply", "", "configure the machine with the current location as saved (after an edit by another program, "
                      "or at boot), without changing the preferences",
         {{P::Flag, "--no-reload", "only write systemd-networkd's units; ask networkd nothing (at boot, before it starts)"},
          kTryParam},
         applyCurrent, Store::Read},
        {"confirm", "", "keep what a pending --try applied; it is put back otherwise", {}, confirmTry, Store::None},
    };
    return commands;
}

// The second field is the placeholder for the option's value and is null for plain flags: --root
// takes DIR, --json takes nothing. Both spellings are in one string, separated by a comma, as in
// kLocationOption.
const std::vector<GlobalOption> &globalOptions() {
    static const std::vector<GlobalOption> options = {
        {"-j,--json", nullptr, "print one JSON document on standard output"},
        {"-p,--pretty", nullptr, "indent the JSON output"},
        {"-t,--terse", nullptr, "print tab-separated lines for scripts (\\t, \\n, \\r and \\\\ escaped)"},
        {"-s,--show-secrets", nullptr, "show passwords instead of ********"},
        {"-n,--dry-run", nullptr, "do everything but save the changes"},
        {"--lock", nullptr, "hold the preferences lock for the whole command (waiting for it)"},
        {"--root", "DIR", "the root folder of every file read or written (as NETPREFS_ROOT)"},
        {"-f,--fields", "FIELDS", "print only these fields (comma-separated), in this order: columns of a list, "
                                  "fields of a record, also with --json"},
        {"-g,--get-values", "FIELDS", "print only the values of these fields, tab-separated, a line per record (for scripts)"},
        {"-V,--version", nullptr, "print the version and exit"},
    };
    return options;
}

} // namespace netprefs::cli
