// location and appletalk: the sets of services, and AppleTalk across a set's services.
#include "Commands.h"
#include "Names.h"
#include "Records.h"

#include <MoreSCF/MoreSCF.h>
#include <MoreSCF/MoreSCFHelpers.h>

namespace netprefs::cli {

namespace {

// location show, appletalk
constexpr Param kOptionalLocation{.kind = Param::Positional,
                                  .name = "L",
                                  .help = "the location (ID, name or id:ID); default: the current one",
                                  .completion = Completion::Location};
// The same Param object serves twice: the command table lists it in .params, and the handler hands
// it to invocation.one() to fetch the value. The required ones are read with one();
// kOptionalLocation, which may be left out, is read with optional(). A handler that asks for
// another Param needs it in its table entry too.
constexpr Param kClonedLocation{
    .kind = Param::Positional, .name = "L", .help = "the location to copy", .required = true, .completion = Completion::Location};
constexpr Param kRenamedLocation{
    .kind = Param::Positional, .name = "L", .help = "the location", .required = true, .completion = Completion::Location};
// The parameter only says that the current location is excluded; locationDelete itself compares
// the IDs and refuses.
constexpr Param kDeletedLocation{.kind = Param::Positional,
                                 .name = "L",
                                 .help = "the location (not the current one)",
                                 .required = true,
                                 .completion = Completion::Location};
constexpr Param kCopyName{.kind = Param::Positional, .name = "NAME", .help = "the copy's name", .required = true};
constexpr Param kNewName{.kind = Param::Positional, .name = "NAME", .help = "the new name", .required = true};
constexpr Param kFoundName{.kind = Param::Positional, .name = "NAME", .help = "the name", .required = true};
constexpr Param kAddedName{.kind = Param::Positional, .name = "NAME", .help = "the location's name", .required = true};

// A location without a name gives null, not an empty string, so the "name" member is present in
// each record that uses this.
Json optionalName(const std::optional<std::string> &name) { return name ? Json(*name) : Json(); }

Result locationList(const Invocation &) {
    // Indexes start at 0, so if no current set is reported and this stays -1, no record is marked
    // current.
    CFIndex current = -1;
    std::vector<std::string> ids = allSetIDs(&current);
    Json records = Json::array();
    for (size_t i = 0; i < ids.size(); ++i) {
        CFRef<CFStringRef> id = makeString(ids[i]);
        auto name = nameOfSet(id.get());
        CFDictionaryRef services = nullptr;
        // The dictionary is fetched only to be counted. held takes over the reference before the
        // status is looked at, so it is released on every way out of the iteration.
        OSStatus err = MoreSCCopyServicesDict(id.get(), &services, nullptr);
        CFRef<CFDictionaryRef> held(services);
        // A location with no services dictionary is not an error: it stays in the list, and the
        // null test in the record gives it a serviceCount of 0. Any other status goes to check.
        if (!isMissing(err)) check(err);
        records.push_back(Json{{"id", ids[i]},
                               {"name", optionalName(name)},
                               {"current", CFIndex(i) == current},
                               {"serviceCount", services ? CFDictionaryGetCount(services) : 0}});
    }
    return {.data = records, .columns = {"id", "name", "current", "serviceCount"}};
}

Result locationShow(const Invocation &invocation) {
    CFRef<CFStringRef> id = resolveSet(invocation.optional(kOptionalLocation));
    // A named location can be shown even when the preferences have no current one, hence the
    // variant that may return null.
    CFRef<CFStringRef> current = currentSetIfAny();
    auto name = nameOfSet(id.get());
    Json global = Json::object();
    // Only the status of this copy is used, to tell absent global entities from a real error. The
    // null service ID selects the entities of the set itself; entitiesOf then reads them again,
    // with passwords shown or masked as the invocation asks. When they are missing, global remains
    // an empty object.
    const OSStatus globals = tryCopy(MoreSCCopyEntitiesDict, id.get(), CFStringRef(nullptr)).status;
    if (globals == noErr) global = entitiesOf(id.get(), nullptr, shownPasswords(invocation));
    else if (!isMissing(globals)) check(globals);
    // CFEqual must not be given null, so current is tested first.
    const bool isCurrent = current && CFEqual(current.get(), id.get());
    Json services = serviceRecords(id.get());
    Json data{{"id", utf8(id.get())}, {"name", optionalName(name)}, {"current", isCurrent}};
    // only the current location is on the machine: only its services have a live state
    if (isCurrent) data["primary"] = addLiveState(services);
    // services is copied into data here, after addLiveState has written a "live" member into each
    // record; copied earlier, the output would lack them. "primary" is absent for a location that
    // is not current, but null for the current one when the store has no global IPv4 entity.
    data["services"] = services;
    data["global"] = global;
    return {.data = data};
}

Result locationCurrent(const Invocation &) {
    CFRef<CFStringRef> id = currentSet();
    auto name = nameOfSet(id.get());
    // The plain line is the ID, a tab and the name; without a name it is the ID alone, with no
    // trailing tab.
    return {.data = Json{{"id", utf8(id.get())}, {"name", optionalName(name)}},
            .line = utf8(id.get()) + (name ? "\t" + *name : "")};
}

// Checks the location (armLocationSwitch) and makes it current; the write
// bracket saves it and its close applies it, from the model this check parsed.
Result locationSwitch(const Invocation &invocation) {
    CFRef<CFStringRef> id = resolveSet(invocation.one(kSwitchLocationParam));
    // The check comes before the change, so a location it refuses is not made current.
    armLocationSwitch(invocation, id.get());
    check(MoreSCSetCurrentSet(id.get()));
    return {.data = Json{{"id", utf8(id.get())}}};
}

Result locationClone(const Invocation &invocation) {
    CFRef<CFStringRef> id = resolveSet(invocation.one(kClonedLocation));
    // The CFRef that newSetName returns is a temporary; it lives until the end of the full
    // expression, so the name stays valid throughout the copied call.
    CFRef<CFStringRef> copy = copied(MoreSCDuplicateSet, id.get(), newSetName(invocation.one(kCopyName)).get());
    return {.data = Json{{"id", utf8(copy.get())}}, .line = utf8(copy.get())};
}

Result locationRename(const Invocation &invocation) {
    CFRef<CFStringRef> id = resolveSet(invocation.one(kRenamedLocation));
    // The location's own ID goes along with the new name; clone and add pass none, as their
    // location does not exist yet.
    check(MoreSCRenameSet(id.get(), newSetName(invocation.one(kNewName), id.get()).get()));
    return {.data = Json{{"id", utf8(id.get())}}};
}

Result locationDelete(const Invocation &invocation) {
    CFRef<CFStringRef> id = resolveSet(invocation.one(kDeletedLocation));
    // Without a current location current is null, and this test bars nothing.
    if (CFRef<CFStringRef> current = currentSetIfAny(); current && CFEqual(current.get(), id.get()))
        fail(kExitFailure, "the current location cannot be deleted; switch to another one first");
    if (std::optional<std::string> why = triedAwayFrom(utf8(id.get())))
        fail(kExitFailure, "the location cannot be deleted while a try may go back to it: " + *why);
    // The name is read before the deletion, since afterwards there is no set to read it from; the
    // result still reports it.
    auto name = nameOfSet(id.get());
    check(MoreSCDeleteSet(id.get()));
    return {.data = Json{{"id", utf8(id.get())}, {"name", optionalName(name)}},
            .line = "deleted location " + name.value_or("") + " (" + utf8(id.get()) + ")"};
}

Result locationFind(const Invocation &invocation) {
    const std::string &name = invocation.one(kFoundName);
    Json matches = Json::array();
    // Names need not be unique here, so the search goes through all sets and collects every match.
    // The comparison is exact, and a set without a name equals no string, not even an empty one.
    for (const std::string &id : allSetIDs())
        if (nameOfSet(makeString(id).get()) == name) matches.push_back(Json{{"id", id}, {"name", name}});
    // No match is a failure with its own exit status, not an empty list, so a script can test for
    // it.
    if (matches.empty()) fail(kExitNoSuchObject, "no location is named " + name);
    return {.data = matches, .columns = {"id", "name"}};
}

// The first location of preferences without a current one becomes current:
// otherwise every command of the current location would fail on it.
Result locationAdd(const Invocation &invocation) {
    CFRef<CFStringRef> name = newSetName(invocation.one(kAddedName));
    // Whether there is a current location is asked before the new set is made. An error other than
    // a missing one stops the command at the check below, with nothing created.
    const OSStatus current = tryCopy(MoreSCCopyCurrentSet).status;
    const bool noCurrent = isMissing(current);
    if (!noCurrent) check(current);
    CFRef<CFStringRef> id = copied(MoreSCNewSet, name.get());
    if (noCurrent) {
        check(MoreSCSetCurrentSet(id.get()));
        // For a location added as Work the notice reads "Work is now the current location (there
        // was none)", or "Work would be the current location (there was none)" in a dry run.
        noticeOnSuccess(invocation.one(kAddedName) + (invocation.dryRun ? " would be" : " is now") +
                        " the current location (there was none)");
    }
    // "current" is true only when this command made the new location current.
    return {.data = Json{{"id", utf8(id.get())}, {"current", noCurrent}}, .line = utf8(id.get())};
}

// ---- AppleTalk ----

Result appleTalkStatus(const Invocation &invocation) {
    CFRef<CFStringRef> set = resolveSet(invocation.optional(kOptionalLocation));
    Boolean active = false;
    check(MoreSCIsAppleTalkActive(set.get(), &active));
    // Boolean is an unsigned char, which Json would store as a number; the cast makes it true or
    // false.
    return {.data = Json{{"location", utf8(set.get())}, {"active", bool(active)}}, .line = active ? "on" : "off"};
}

// Shared by on and off. The "active" it returns is the value asked for, not one read back from the
// services.
Result appleTalkSet(const Invocation &invocation, bool active) {
    CFRef<CFStringRef> set = resolveSet(invocation.optional(kOptionalLocation));
    check(MoreSCSetAppleTalkActive(set.get(), active));
    return {.data = Json{{"location", utf8(set.get())}, {"active", active}}};
}
// A command's run takes the invocation alone, so these two wrappers supply the flag.
Result appleTalkOn(const Invocation &invocation) { return appleTalkSet(invocation, true); }
Result appleTalkOff(const Invocation &invocation) { return appleTalkSet(invocation, false); }

} // namespace

// The bracket must fit the handler: those that change the preferences need Bracket::Write, which
// saves them, as the handlers do not save anything themselves. Only switch sets .applying.
// Designated initializers have to follow the order in which Command declares its members, so a new
// field cannot be put just anywhere in an entry.
std::vector<Command> locationCommands() {
    return {
        // clang-format off
        {.object = "location", .name = "list", .summary = "list the locations: ID, name, current mark, service count",
         .run = locationList, .bracket = Bracket::Read},
        {.object = "location", .name = "show", .summary = "a location's services in order and its global entities",
         .params = {kOptionalLocation}, .run = locationShow, .bracket = Bracket::Read},
        {.object = "location", .name = "current", .summary = "the current location", .run = locationCurrent,
         .bracket = Bracket::Read},
        {.object = "location", .name = "switch", .summary = "make a location the current one and configure the machine with it",
         .params = {kSwitchLocationParam, kTryParam}, .run = locationSwitch, .bracket = Bracket::Write,
         .applying = Applying::Switches},
        {.object = "location", .name = "clone", .summary = "duplicate a location with services of its own; prints the new ID",
         .params = {kClonedLocation, kCopyName}, .run = locationClone, .bracket = Bracket::Write},
        {.object = "location", .name = "rename", .summary = "rename a location", .params = {kRenamedLocation, kNewName},
         .run = locationRename, .bracket = Bracket::Write},
        {.object = "location", .name = "delete", .summary = "delete a location and the services only it used",
         .params = {kDeletedLocation}, .run = locationDelete, .bracket = Bracket::Write},
        {.object = "location", .name = "find", .summary = "the IDs of the locations with a name; exit status 10 when there is none",
         .params = {kFoundName}, .run = locationFind, .bracket = Bracket::Read},
        {.object = "location", .name = "add", .summary = "a new location with a service for each port of the machine; prints the new ID",
         .params = {kAddedName}, .run = locationAdd, .bracket = Bracket::Write},

        {.object = "appletalk", .name = "status", .summary = "on when an active service of the location has AppleTalk on, else off",
         .params = {kOptionalLocation}, .run = appleTalkStatus, .bracket = Bracket::Read},
        {.object = "appletalk", .name = "on", .summary = "switch AppleTalk on for every service of the location that has it",
         .params = {kOptionalLocation}, .run = appleTalkOn, .bracket = Bracket::Write},
        {.object = "appletalk", .name = "off", .summary = "switch AppleTalk off for every service of the location",
         .params = {kOptionalLocation}, .run = appleTalkOff, .bracket = Bracket::Write},
        // clang-format on
    };
}

} // namespace netprefs::cli
