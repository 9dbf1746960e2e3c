// entity: the protocol settings of a service, or a location's global ones.
#include "Commands.h"
#include "Names.h"
#include "Records.h"

#include <MoreSCF/MoreSCF.h>
#include <MoreSCF/MoreSCFDigest.h>

namespace netprefs::cli {

namespace {

constexpr Param kServiceOrGlobal{.kind = Param::Positional,
                                 .name = "S",
                                 .help = "a service (ID, name or id:ID), or global for the location's own entities",
                                 .required = true,
                                 .completion = Completion::ServiceOrGlobal};
constexpr Param kProtocol{.kind = Param::Positional,
                          .name = "PROTO",
                          .help = "the entity's protocol name, such as IPv4, DNS or PPP",
                          .required = true,
                          .completion = Completion::Protocol};
constexpr Param kAssignments{.kind = Param::Positional,
                             .name = "ASSIGNMENT",
                             .help = "KEY=VALUE (VALUE as the key's type: see ENTITY KEYS; text for other keys) or "
                                     "KEY:=JSON (KEY:=null removes KEY)",
                             .many = true,
                             .completion = Completion::Assignment};
constexpr Param kFrom{.kind = Param::Option,
                      .name = "--from",
                      .help = "read the whole entity from FILE (an XML property list or JSON)",
                      .completion = Completion::File,
                      .placeholder = "FILE"};
constexpr Param kPasswordStdin{
    .kind = Param::Flag, .name = "--password-stdin", .help = "read the PPP password (AuthPassword) from standard input"};

struct EntityTarget {
    CFRef<CFStringRef> set;
    CFRef<CFStringRef> service;  // null: the set's global entities
    CFRef<CFStringRef> protocol;
};

EntityTarget entityTarget(const Invocation &invocation) {
    EntityTarget target;
    target.set = locationOf(invocation);
    target.service = resolveServiceOrGlobal(target.set.get(), invocation.one(kServiceOrGlobal));
    target.protocol = makeString(invocation.one(kProtocol));
    return target;
}

CFRef<CFDictionaryRef> existingEntity(const EntityTarget &target) {
    auto entity = tryCopy(MoreSCCopyEntity, target.set.get(), target.service.get(), target.protocol.get());
    if (isMissing(entity.status)) return {};
    check(entity.status);
    return std::move(entity.value);
}

CFRef<CFDictionaryRef> requiredEntity(const EntityTarget &target, const Invocation &invocation) {
    CFRef<CFDictionaryRef> entity = existingEntity(target);
    if (!entity) fail(kExitFailure, "no " + invocation.one(kProtocol) + " entity in " + invocation.one(kServiceOrGlobal));
    return entity;
}

Result entityShow(const Invocation &invocation) {
    EntityTarget target = entityTarget(invocation);
    return {.data = toJson(requiredEntity(target, invocation).get(), shownPasswords(invocation))};
}

// KEY=VALUE stores VALUE as the key's type (text for a key not known);
// KEY:=JSON stores the JSON value ("$data"/"$date" objects for data and
// dates), which must fit a known key's type, and KEY:=null removes KEY.
void applyAssignment(CFMutableDictionaryRef entity, const std::string &assignment) {
    size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) fail(kExitUsage, "expected KEY=VALUE or KEY:=JSON, got " + assignment);
    bool typed = assignment[equals - 1] == ':';
    std::string key = assignment.substr(0, typed ? equals - 1 : equals);
    std::string text = assignment.substr(equals + 1);
    if (key.empty()) fail(kExitUsage, "expected KEY=VALUE or KEY:=JSON, got " + assignment);
    if (isPasswordKey(key)) fail(kExitUsage, "passwords are not taken from the command line; use --password-stdin");
    CFRef<CFStringRef> name = makeString(key);
    if (typed) {
        Json value = parseJson(text, key);
        if (value.is_null()) CFDictionaryRemoveValue(entity, name.get());
        else CFDictionarySetValue(entity, name.get(), checkedValueOfKey(key, fromJson(value, key), value).get());
        return;
    }
    CFDictionarySetValue(entity, name.get(), valueOfAssignment(key, text).get());
}

// The entity base with the invocation's --from file, assignments and password.
CFRef<CFDictionaryRef> editedEntity(CFDictionaryRef base, const Invocation &invocation) {
    CFRef<CFMutableDictionaryRef> entity(
        base ? CFDictionaryCreateMutableCopy(nullptr, 0, base)
             : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    if (auto from = invocation.optional(kFrom)) {
        if (invocation.has(kAssignments)) fail(kExitUsage, "give either --from FILE or KEY=VALUE assignments");
        CFRef<CFTypeRef> plist = readPropertyListFile(*from);
        if (CFGetTypeID(plist.get()) != CFDictionaryGetTypeID()) fail(kExitFailure, *from + ": an entity must be a dictionary");
        entity.reset(CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(plist.get())));
        // a masked password read back from our own output keeps the stored one
        CFTypeRef password = CFDictionaryGetValue(entity.get(), kSCPropNetPPPAuthPassword);
        if (stringValue(password) == std::string(kMask)) {
            CFTypeRef stored = base ? CFDictionaryGetValue(base, kSCPropNetPPPAuthPassword) : nullptr;
            if (stored) CFDictionarySetValue(entity.get(), kSCPropNetPPPAuthPassword, stored);
            else CFDictionaryRemoveValue(entity.get(), kSCPropNetPPPAuthPassword);
        }
    }
    for (const std::string &assignment : invocation.all(kAssignments)) applyAssignment(entity.get(), assignment);
    if (invocation.has(kPasswordStdin)) {
        CFRef<CFDataRef> encoded = copied(MoreSCFCopyEncodedPPPPassword, passwordFromStdin().get());
        CFDictionarySetValue(entity.get(), kSCPropNetPPPAuthPassword, encoded.get());
    }
    if (!invocation.has(kFrom) && !invocation.has(kAssignments) && !invocation.has(kPasswordStdin))
        fail(kExitUsage, "nothing to store: give KEY=VALUE assignments, --from FILE or --password-stdin");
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
        CFTypeRef before = base ? CFDictionaryGetValue(base, listing.key(i)) : nullptr;
        if (before && CFEqual(before, listing.value(i))) continue;
        if (!target.service)
            fail(kExitUsage, key + ": a location's global entities are readable by every user; passwords are kept only "
                                   "in a service's entities");
        if (!CFEqual(listing.key(i), kSCPropNetPPPAuthPassword))
            fail(kExitUsage, key + ": only AuthPassword is kept in the secrets file; this key would be readable by every user");
    }
}

Result entitySet(const Invocation &invocation) {
    EntityTarget target = entityTarget(invocation);
    CFRef<CFDictionaryRef> base = existingEntity(target);
    CFRef<CFDictionaryRef> entity = editedEntity(base.get(), invocation);
    refuseSharedPasswords(target, base.get(), entity.get());
    check(MoreSCSetEntity(target.set.get(), target.service.get(), target.protocol.get(), entity.get()));
    return {.data = toJson(entity.get(), shownPasswords(invocation))};
}

Result entityAdd(const Invocation &invocation) {
    EntityTarget target = entityTarget(invocation);
    if (existingEntity(target))
        fail(kExitFailure,
             invocation.one(kServiceOrGlobal) + " already has a " + invocation.one(kProtocol) + " entity; use entity set");
    CFRef<CFDictionaryRef> entity = editedEntity(nullptr, invocation);
    refuseSharedPasswords(target, nullptr, entity.get());
    check(MoreSCNewEntity(target.set.get(), target.service.get(), target.protocol.get(), entity.get()));
    return {.data = toJson(entity.get(), shownPasswords(invocation))};
}

Result entityDelete(const Invocation &invocation) {
    EntityTarget target = entityTarget(invocation);
    requiredEntity(target, invocation);
    check(MoreSCDeleteEntity(target.set.get(), target.service.get(), target.protocol.get()));
    const std::string &protocol = invocation.one(kProtocol);
    std::string what = target.service ? "the " + protocol + " entity of " +
                                            nameOfService(target.set.get(), target.service.get())
                                                .value_or(invocation.one(kServiceOrGlobal))
                                      : "the global " + protocol + " entity of " +
                                            nameOfSet(target.set.get()).value_or(utf8(target.set.get()));
    return {.data = Json{{"protocol", protocol}}, .line = "deleted " + what};
}

Result entitySetActive(const Invocation &invocation, bool active) {
    EntityTarget target = entityTarget(invocation);
    requiredEntity(target, invocation);
    check(MoreSCSetEntityActive(target.set.get(), target.service.get(), target.protocol.get(), active));
    return {.data = Json{{"active", active}}};
}
Result entityEnable(const Invocation &invocation) { return entitySetActive(invocation, true); }
Result entityDisable(const Invocation &invocation) { return entitySetActive(invocation, false); }

} // namespace

std::vector<Command> entityCommands() {
    return {
        {.object = "entity", .name = "show", .summary = "one entity", .params = {kServiceOrGlobal, kProtocol, kLocationParam},
         .run = entityShow, .bracket = Bracket::Read},
        {.object = "entity", .name = "set", .summary = "change keys of an entity (made when missing), or replace it --from a file",
         .params = {kServiceOrGlobal, kProtocol, kAssignments, kFrom, kPasswordStdin, kLocationParam}, .run = entitySet,
         .bracket = Bracket::Write},
        {.object = "entity", .name = "add", .summary = "add an entity the service does not have yet",
         .params = {kServiceOrGlobal, kProtocol, kAssignments, kFrom, kPasswordStdin, kLocationParam}, .run = entityAdd,
         .bracket = Bracket::Write},
        {.object = "entity", .name = "delete", .summary = "remove an entity",
         .params = {kServiceOrGlobal, kProtocol, kLocationParam}, .run = entityDelete, .bracket = Bracket::Write},
        {.object = "entity", .name = "enable", .summary = "make an entity active",
         .params = {kServiceOrGlobal, kProtocol, kLocationParam}, .run = entityEnable, .bracket = Bracket::Write},
        {.object = "entity", .name = "disable", .summary = "make an entity inactive",
         .params = {kServiceOrGlobal, kProtocol, kLocationParam}, .run = entityDisable, .bracket = Bracket::Write},
    };
}

} // namespace netprefs::cli
