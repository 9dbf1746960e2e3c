// service and dhcp: the services of a location, and their DHCP leases.
#include "Commands.h"
#include "Names.h"
#include "Records.h"

#include <MoreSCF/MoreSCF.h>
#include <MoreSCF/MoreSCFHelpers.h>

#include <algorithm>

namespace netprefs::cli {

namespace {

// Lists and changes the services of a location, and shows and releases DHCP leases. Commands that
// act on a service first find the location, then resolve what the user typed to an ID inside it,
// make the MoreSCF call and return a Result for printing. A service has a local ID within its
// location and a stored ID; localServiceIDs fills two lists in step, and show and dhcp list cross
// from one to the other by position. The table at the end ties each function to its parameters and
// its bracket; dhcp release alone saves in steps.
constexpr Param kCopyName{.kind = Param::Positional, .name = "NAME", .help = "the copy's name (default: the original's)"};
constexpr Param kNewName{.kind = Param::Positional, .name = "NAME", .help = "the new name", .required = true};
constexpr Param kOrderedServices{.kind = Param::Positional,
                                 .name = "S",
                                 .help = "services (ID, name or id:ID)",
                                 .required = true,
                                 .many = true,
                                 .completion = Completion::Service};

// A service without a name gives JSON null, which stays distinct from an empty name.
Json optionalName(const std::optional<std::string> &name) { return name ? Json(*name) : Json(); }

Result serviceList(const Invocation &invocation) {
    // The temporary that locationOf returns lives until the end of the whole statement, long
    // enough for serviceRecords to use its reference.
    return {.data = serviceRecords(locationOf(invocation).get()), .columns = serviceColumns()};
}

Result serviceShow(const Invocation &invocation) {
    CFRef<CFStringRef> set = locationOf(invocation);
    CFRef<CFStringRef> id = resolveService(set.get(), invocation.one(kServiceParam));
    std::vector<std::string> stored;
    std::vector<std::string> local = localServiceIDs(set.get(), &stored);
    // Example: with local IDs {A, B} and stored IDs {7, 9}, B is found at index 1 and its stored
    // ID is 9. An ID that is not in the list gives an index past the end, and the local ID then
    // stands in for the stored one.
    size_t index = size_t(std::find(local.begin(), local.end(), utf8(id.get())) - local.begin());
    Json record = serviceRecord(set.get(), utf8(id.get()), index < stored.size() ? stored[index] : utf8(id.get()));
    record["entities"] = entitiesOf(set.get(), id.get(), shownPasswords(invocation));
    // Live state describes the running setup, so it is added only when the location shown is the
    // current one. With no current location the test fails and the record stays as it is.
    if (CFRef<CFStringRef> current = currentSetIfAny(); current && CFEqual(current.get(), set.get())) {
        // addLiveState works on an array of records, so the single record is wrapped for it and
        // taken out again.
        Json records = Json::array({record});
        addLiveState(records);
        record = records[0];
    }
    return {.data = record};
}

Result serviceClone(const Invocation &invocation) {
    CFRef<CFStringRef> set = locationOf(invocation);
    CFRef<CFStringRef> id = resolveService(set.get(), invocation.one(kServiceParam));
    auto name = invocation.optional(kCopyName);
    // Without a NAME a null goes to the call. With one, the temporary string from newServiceName
    // lives until the statement ends, so its reference holds for the whole call.
    CFRef<CFStringRef> copy =
        copied(MoreSCDuplicateService, set.get(), id.get(), name ? newServiceName(set.get(), *name).get() : CFStringRef(nullptr));
    return {.data = Json{{"id", utf8(copy.get())}}, .line = utf8(copy.get())};
}

Result serviceRename(const Invocation &invocation) {
    CFRef<CFStringRef> set = locationOf(invocation);
    CFRef<CFStringRef> id = resolveService(set.get(), invocation.one(kServiceParam));
    check(MoreSCRenameService(set.get(), id.get(), newServiceName(set.get(), invocation.one(kNewName), id.get()).get()));
    return {.data = Json{{"id", utf8(id.get())}}};
}

Result serviceDelete(const Invocation &invocation) {
    CFRef<CFStringRef> set = locationOf(invocation);
    CFRef<CFStringRef> id = resolveService(set.get(), invocation.one(kServiceParam));
    // The name has to be read before the deletion, as the service is no longer there to ask
    // afterwards.
    auto name = nameOfService(set.get(), id.get());
    check(MoreSCDeleteService(set.get(), id.get()));
    return {.data = Json{{"id", utf8(id.get())}, {"name", optionalName(name)}},
            .line = "deleted service " + name.value_or("") + " (" + utf8(id.get()) + ")"};
}

// Shared by enable and disable. The present state is not looked at: the call is made even when the
// service already has the state asked for.
Result serviceSetActive(const Invocation &invocation, bool active) {
    CFRef<CFStringRef> set = locationOf(invocation);
    CFRef<CFStringRef> id = resolveService(set.get(), invocation.one(kServiceParam));
    check(MoreSCSetServiceActive(set.get(), id.get(), active));
    return {.data = Json{{"id", utf8(id.get())}, {"active", active}}};
}
Result serviceEnable(const Invocation &invocation) { return serviceSetActive(invocation, true); }
Result serviceDisable(const Invocation &invocation) { return serviceSetActive(invocation, false); }

// The services named come first, in the order given; the others follow in
// the order they had.
Result serviceOrder(const Invocation &invocation) {
    CFRef<CFStringRef> set = locationOf(invocation);
    std::vector<CFRef<CFStringRef>> first;
    for (const std::string &given : invocation.all(kOrderedServices)) {
        CFRef<CFStringRef> id = resolveService(set.get(), given);
        // The comparison is between resolved IDs, not between the words typed, so a service given
        // once by name and once by ID is still caught as named twice. This happens before anything
        // is written.
        for (const auto &already : first)
            if (CFEqual(already.get(), id.get())) fail(kExitUsage, "a service is named twice: " + given);
        first.push_back(id);
    }
    CFRef<CFMutableArrayRef> order = copied(MoreSCCopyServicesDictMutable, set.get(), nullptr);
    // Example: the order is A, B, C, D and the user names C and A. The first loop appends C, A;
    // the second walks the old order, skips A and C, and appends B, D. The result is C, A, B, D.
    CFRef<CFMutableArrayRef> reordered(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    for (const auto &id : first) CFArrayAppendValue(reordered.get(), id.get());
    for (CFIndex i = 0; i < CFArrayGetCount(order.get()); ++i) {
        CFTypeRef id = CFArrayGetValueAtIndex(order.get(), i);
        bool named = std::any_of(first.begin(), first.end(), [id](const auto &f) { return CFEqual(f.get(), id); });
        if (!named) CFArrayAppendValue(reordered.get(), id);
    }
    // The new array replaces the location's whole order, so it must hold the services that were
    // not named as well; one left out would be missing from the order.
    check(MoreSCSetServicesDict(set.get(), nullptr, reordered.get()));
    Json ids = Json::array();
    for (const std::string &id : strings(reordered.get())) ids.push_back(id);
    return {.data = Json{{"order", ids}}};
}

Result serviceAdd(const Invocation &invocation) {
    CFRef<CFStringRef> set = locationOf(invocation);
    CFRef<CFDictionaryRef> port = resolvePort(invocation.one(kPortParam));
    CFRef<CFStringRef> id = copied(MoreSCNewService, set.get(), port.get());
    // The ID is also the line, so text output is the bare ID, ready for use in a next command.
    return {.data = Json{{"id", utf8(id.get())}}, .line = utf8(id.get())};
}

// ---- DHCP ----

// The dynamic store names services by their stored IDs; their names are
// those the current location gives them.
Result dhcpList(const Invocation &) {
    CFRef<CFArrayRef> active = copiedFor("reading the running setup", MoreSCCreateActiveDHCPServicesArray);
    std::vector<std::string> local, stored;
    CFRef<CFStringRef> current = currentSetIfAny();
    // Without a current location both lists stay empty, and the active services are then listed by
    // ID with null names.
    if (current) local = localServiceIDs(current.get(), &stored);
    Json records = Json::array();
    for (const std::string &id : strings(active.get())) {
        // The search runs in stored, because the active IDs are stored ones, and the index is then
        // used in local, because nameOfService takes a local ID. This relies on both lists having
        // the same length and order. An ID not found gives stored.size(), which the next line
        // turns into no name.
        size_t index = size_t(std::find(stored.begin(), stored.end(), id) - stored.begin());
        auto name = index < local.size() ? nameOfService(current.get(), makeString(local[index]).get()) : std::nullopt;
        records.push_back(Json{{"id", id}, {"name", optionalName(name)}});
    }
    return {.data = records, .columns = {"id", "name"}};
}

// The lease is released by switching the service's IPv4 entity off and on,
// each saved and applied by itself: in one bracket the two would cancel out
// before anything ran. So main opens no bracket around it.
Result dhcpRelease(const Invocation &invocation) {
    // This command runs without main's bracket, so the client name is set here, ahead of the first
    // look at the preferences.
    MoreSCSetClient(CFSTR("netprefs"));
    // The release call takes a service ID and no location, so the service is looked up in the
    // current location and the command offers no -l.
    CFRef<CFStringRef> set = currentSet();
    const std::string &given = invocation.one(kServiceParam);
    CFRef<CFStringRef> id = resolveService(set.get(), given);
    auto method = entityString(set.get(), id.get(), kSCEntNetIPv4, kSCPropNetIPv4ConfigMethod);
    // The two tests tell a service without an IPv4 entity from one set up another way, such as by
    // hand. The release works by switching that entity, so it is not tried on either.
    if (!method) fail(kExitFailure, given + " has no IPv4 entity");
    if (*method != utf8(kSCValNetIPv4ConfigMethodDHCP))
        fail(kExitFailure, given + " does not use DHCP (its IPv4 method is " + *method + ")");
    // The release saves by itself, so a dry run has to be stopped here. The tests above have
    // already run, so a dry run reports the same unsuitable services as a real one.
    if (!invocation.dryRun) check(MoreSCDHCPRelease(id.get()));
    return {.data = Json{{"id", utf8(id.get())}}};
}

} // namespace

// The bracket column has to fit what a function does: Read for those that only look, Write for
// those that change the preferences, SavesInSteps for release, whose two steps must each be saved
// by themselves.
std::vector<Command> serviceCommands() {
    return {
        // clang-format off
        {.object = "service", .name = "list", .summary = "a location's services in order: ID, name, device, kind, active",
         .params = {kLocationParam}, .run = serviceList, .bracket = Bracket::Read},
        {.object = "service", .name = "show", .summary = "one service and its entities",
         .params = {kServiceParam, kLocationParam}, .run = serviceShow, .bracket = Bracket::Read},
        {.object = "service", .name = "clone", .summary = "duplicate a service at the end of the location's order; prints the new ID",
         .params = {kServiceParam, kCopyName, kLocationParam}, .run = serviceClone, .bracket = Bracket::Write},
        {.object = "service", .name = "rename", .summary = "rename a service",
         .params = {kServiceParam, kNewName, kLocationParam}, .run = serviceRename, .bracket = Bracket::Write},
        {.object = "service", .name = "delete", .summary = "remove a service from the location",
         .params = {kServiceParam, kLocationParam}, .run = serviceDelete, .bracket = Bracket::Write},
        {.object = "service", .name = "enable", .summary = "make a service active",
         .params = {kServiceParam, kLocationParam}, .run = serviceEnable, .bracket = Bracket::Write},
        {.object = "service", .name = "disable", .summary = "make a service inactive",
         .params = {kServiceParam, kLocationParam}, .run = serviceDisable, .bracket = Bracket::Write},
        {.object = "service", .name = "order", .summary = "put the services named first, in that order; the others follow as they were",
         .params = {kOrderedServices, kLocationParam}, .run = serviceOrder, .bracket = Bracket::Write},
        {.object = "service", .name = "add", .summary = "a new service for a port, last in the location's order; prints the new ID",
         .params = {kPortParam, kLocationParam}, .run = serviceAdd, .bracket = Bracket::Write},

        {.object = "dhcp", .name = "list", .summary = "the services the running setup configures by DHCP: ID and name",
         .run = dhcpList, .bracket = Bracket::Read},
        {.object = "dhcp", .name = "release",
         .summary = "release a DHCP lease of a service of the current location (its IPv4 is switched off and on, "
                    "each saved by itself)",
         .params = {kServiceParam}, .run = dhcpRelease, .bracket = Bracket::SavesInSteps},
        // clang-format on
    };
}

} // namespace netprefs::cli
