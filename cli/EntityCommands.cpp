// entity: the protocol settings of a service, or a location's global ones.
#include "Commands.h"
#include "Names.h"
#include "Records.h"

#include <MoreSCF/MoreSCF.h>
#include <MoreSCF/MoreSCFDigest.h>

#include <arpa/inet.h>
#include <charconv>

namespace netprefs::cli {

namespace {

// Shows, edits, adds, deletes and switches on or off one protocol entity, of a service or of a
// location as a whole. Each handler first turns its arguments into an EntityTarget, which the
// later steps use to address the stored entity. For set and add, editedEntity builds the complete
// new dictionary apart from the stored one, refuseSharedPasswords judges it, and only then does a
// single MoreSC call store it, so a refused key or value leaves the stored entity as it was.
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
// Not marked required, since --from or --password-stdin can stand in for assignments; editedEntity
// refuses a call that gives none of the three.
constexpr Param kAssignments{.kind = Param::Positional,
                             .name = "ASSIGNMENT",
                             .help = "KEY=VALUE (VALUE as the key's type: see ENTITY KEYS; a key the entity does "
                                     "not know needs --force, and is text) or KEY:=JSON (KEY:=null removes KEY)",
                             .many = true,
                             .completion = Completion::Assignment};
constexpr Param kFrom{.kind = Param::Option,
                      .name = "--from",
                      .help = "read the whole entity from FILE (an XML property list or JSON)",
                      .completion = Completion::File,
                      .placeholder = "FILE"};
constexpr Param kForce{.kind = Param::Flag,
                       .name = "--force",
                       .help = "store keys the entity does not know as given (keys of your own); apply reads "
                               "none of them"};
constexpr Param kPasswordStdin{
    .kind = Param::Flag, .name = "--password-stdin", .help = "read the PPP password (AuthPassword) from standard input"};

// The address of one entity. name and protocol hold the same spelling: the first serves messages
// and schema look-ups, the second the MoreSC calls.
struct EntityTarget {
    CFRef<CFStringRef> set;
    CFRef<CFStringRef> service; // null: the set's global entities
    std::string name;           // as stored
    CFRef<CFStringRef> protocol;
};

// Any status but noErr counts as not stored, so a failed read also sends entityTarget on to the
// schema's spelling.
bool storedUnder(const EntityTarget &target, const std::string &name) {
    return tryCopy(MoreSCCopyEntity, target.set.get(), target.service.get(), makeString(name).get()).status == noErr;
}

// An entity is named in the schema's spelling, in any case: "ipv4" is the
// IPv4 that apply reads. A command that only reads or removes takes a name
// stored as given first, so that an entity of another spelling can be seen and
// removed.
EntityTarget entityTarget(const Invocation &invocation, bool writes = false) {
    EntityTarget target;
    target.set = locationOf(invocation);
    target.service = resolveServiceOrGlobal(target.set.get(), invocation.one(kServiceOrGlobal));
    const std::string &given = invocation.one(kProtocol);
    // With writes set, a stored spelling is passed over, so set and add address schema names only:
    // given ipv4, they work on IPv4 even where an entity is stored as ipv4.
    if (!writes && storedUnder(target, given)) {
        target.name = given;
    } else if (auto schema = schemaEntity(given)) {
        target.name = *schema;
    } else {
        std::string names;
        for (std::string_view entity : schemaEntities()) names.append(names.empty() ? "" : ", ").append(entity);
        fail(kExitUsage,
             "no such entity: " + given + didYouMean(given, schemaEntities()) + "; the entities are " + names);
    }
    target.protocol = makeString(target.name);
    return target;
}

// A missing entity comes back as a null reference, which callers must test; any other bad status
// goes to check, so that an unreadable entity is not taken for an absent one.
CFRef<CFDictionaryRef> existingEntity(const EntityTarget &target) {
    auto entity = tryCopy(MoreSCCopyEntity, target.set.get(), target.service.get(), target.protocol.get());
    if (isMissing(entity.status)) return {};
    check(entity.status);
    return std::move(entity.value);
}

// Turns the null of existingEntity into a failure that names the service as the user gave it.
// Handlers that need a stored entity call this before they act.
CFRef<CFDictionaryRef> requiredEntity(const EntityTarget &target, const Invocation &invocation) {
    CFRef<CFDictionaryRef> entity = existingEntity(target);
    if (!entity) fail(kExitFailure, "no " + target.name + " entity in " + invocation.one(kServiceOrGlobal));
    return entity;
}

Result entityShow(const Invocation &invocation) {
    EntityTarget target = entityTarget(invocation);
    return {.data = toJson(requiredEntity(target, invocation).get(), shownPasswords(invocation))};
}

// The key as the entity stores it: the schema's spelling, or with --force a
// key of one's own as given; else a usage Failure that says what was meant.
std::string storedKey(const EntityTarget &target, const std::string &key, const Invocation &invocation) {
    // The schema is asked before --force is looked at, so a key it knows is stored in its spelling
    // even when the flag is given.
    if (auto schema = schemaKey(target.name, key)) return std::string(*schema);
    if (!invocation.has(kForce)) unknownKey(target.name, key);
    return key;
}

// The prefix length of an IPv4 address's class: apply's mask for an address stored without one.
int classPrefix(std::string_view address) {
    int first = 0;
    std::from_chars(address.data(), address.data() + address.size(), first);
    return first < 128 ? 8 : first < 192 ? 16
                                         : 24;
}

std::string maskOfPrefix(int prefix) {
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. For 20 the
    // shift is by 12, which leaves 0xFFFFF000; htonl puts it in network order and the text is
    // 255.255.240.0. The prefix must lie in 0 to 32.
    const in_addr mask{htonl(prefix ? ~uint32_t(0) << (32 - prefix) : 0)};
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &mask, text, sizeof text);
    return text;
}

// Compares exactly, which suits the schema spelling that set and add put in target.name.
bool isAddressFamily(const EntityTarget &target) { return target.name == "IPv4" || target.name == "IPv6"; }

// Addresses=ADDRESS/LENGTH,...: each address stored with its mask (IPv4) or
// prefix length (IPv6); one given without takes the class's mask or 64, as
// apply would, and says so.
void storeAddressesWithPrefixes(const EntityTarget &target, CFMutableDictionaryRef entity, std::string_view text) {
    const bool ipv6 = target.name == "IPv6";
    CFRef<CFMutableArrayRef> addresses(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFRef<CFMutableArrayRef> prefixes(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    for (size_t start = 0; start <= text.size();) {
        const size_t comma = std::min(text.find(',', start), text.size());
        // Without a slash, find returns npos and address is the whole item; the size comparison
        // below relies on this to tell whether a length was given.
        const std::string_view item = text.substr(start, comma - start), address = item.substr(0, item.find('/'));
        start = comma + 1;
        // This default stays only for an item without a slash; a given length overwrites it or
        // fails the command.
        int prefix = ipv6 ? 64 : classPrefix(address);
        if (address.size() < item.size()) {
            const std::string_view length = item.substr(address.size() + 1);
            auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), prefix);
            if (length.empty() || error != std::errc() || end != length.data() + length.size() || prefix < 1 ||
                prefix > (ipv6 ? 128 : 32))
                fail(kExitUsage, std::string("Addresses: \"").append(item).append("\": ").append(length) +
                                     (ipv6 ? " is no prefix length of an IPv6 address (1 to 128)"
                                           : " is no prefix length of an IPv4 address (1 to 32)"));
        } else if (ipv6) {
            noticeOnSuccess("note: Addresses: " + std::string(address) + " has no prefix length; it takes /64");
        } else {
            noticeOnSuccess("note: Addresses: " + std::string(address) + " has no subnet mask; it takes its class's, " +
                            maskOfPrefix(prefix) + " (/" + std::to_string(prefix) + ")");
        }
        // Both arrays grow by one for each item, so the address at an index pairs with the prefix
        // at the same index. The arrays retain what they are given, so the temporaries may go at
        // the end of each statement.
        CFArrayAppendValue(addresses.get(), makeString(address).get());
        // IPv6 lengths are stored as numbers, IPv4 ones as dotted masks: /20 becomes the text
        // 255.255.240.0.
        if (ipv6) CFArrayAppendValue(prefixes.get(), CFRef<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberIntType, &prefix)).get());
        else CFArrayAppendValue(prefixes.get(), makeString(maskOfPrefix(prefix)).get());
    }
    // The two keys are replaced together. Setting Addresses alone would leave the masks or lengths
    // of the former addresses to pair with the new ones.
    CFDictionarySetValue(entity, CFSTR("Addresses"), addresses.get());
    CFDictionarySetValue(entity, ipv6 ? CFSTR("PrefixLength") : CFSTR("SubnetMasks"), prefixes.get());
}

// Says which mask (IPv4) or prefix length (IPv6) apply gives each static
// address stored without one: one stored is every address's, else the
// class's mask or 64.
void noteMasksTaken(const EntityTarget &target, CFDictionaryRef entity) {
    if (!isAddressFamily(target)) return;
    const bool ipv6 = target.name == "IPv6";
    const std::optional<std::string> method = stringValue(CFDictionaryGetValue(entity, CFSTR("ConfigMethod")));
    // Only static addresses need the note: Manual for both families, and INFORM for IPv4 alone. An
    // entity with no ConfigMethod compares unequal to both and returns here too.
    if (method != "Manual" && (ipv6 || method != "INFORM")) return;
    // Gives a borrowed pointer, valid while entity is unchanged. A value that is not an array
    // counts as absent, so the count calls below get only arrays.
    auto list = [&](CFStringRef key) {
        CFTypeRef value = CFDictionaryGetValue(entity, key);
        return value && CFGetTypeID(value) == CFArrayGetTypeID() ? static_cast<CFArrayRef>(value) : nullptr;
    };
    CFArrayRef addresses = list(CFSTR("Addresses")), prefixes = list(ipv6 ? CFSTR("PrefixLength") : CFSTR("SubnetMasks"));
    const CFIndex given = prefixes ? CFArrayGetCount(prefixes) : 0;
    if (!addresses || given == 1) return;
    // Starts at the first address without a partner: with three addresses and two masks only index
    // 2 is noted, and with none stored each address is. Lists written by
    // storeAddressesWithPrefixes are equally long, so their items are not noted twice.
    for (CFIndex i = given; i < CFArrayGetCount(addresses); ++i) {
        const std::string address = stringValue(CFArrayGetValueAtIndex(addresses, i)).value_or("");
        if (ipv6) {
            noticeOnSuccess("note: Addresses: " + address + " has no prefix length; it takes /64");
        } else {
            const int prefix = classPrefix(address);
            noticeOnSuccess("note: Addresses: " + address + " has no subnet mask; it takes its class's, " +
                            maskOfPrefix(prefix) + " (/" + std::to_string(prefix) + ")");
        }
    }
}

// KEY=VALUE stores VALUE as the key's type (text for a key of one's own);
// KEY:=JSON stores the JSON value ("$data"/"$date" objects for data and
// dates), which must fit a known key's type, and KEY:=null removes KEY.
void applyAssignment(const EntityTarget &target, CFMutableDictionaryRef entity, const std::string &assignment,
                     const Invocation &invocation) {
    // The first equals sign splits the text, so the value may hold more of them: A=b=c gives key A
    // and text b=c. Refusing position 0 also keeps the look at equals - 1 inside the string.
    size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) fail(kExitUsage, "expected KEY=VALUE or KEY:=JSON, got " + assignment);
    bool typed = assignment[equals - 1] == ':';
    std::string key = assignment.substr(0, typed ? equals - 1 : equals);
    std::string text = assignment.substr(equals + 1);
    // Catches :=5, where the sign is at 1 and the colon before it leaves no key.
    if (key.empty()) fail(kExitUsage, "expected KEY=VALUE or KEY:=JSON, got " + assignment);
    // Tested before either form is handled, so KEY:=JSON cannot bring in a password, nor can
    // KEY:=null remove one.
    if (isPasswordKey(key)) fail(kExitUsage, "passwords are not taken from the command line; use --password-stdin");
    if (typed) {
        Json value = parseJson(text, key);
        if (value.is_null()) {
            // any key that is there may go, one of one's own too: as written, else in the schema's spelling
            CFRef<CFStringRef> name = makeString(key);
            // The name as written goes first, so a key stored in a spelling of its own can be
            // removed without --force. Removing a key that is absent changes nothing.
            if (!CFDictionaryContainsKey(entity, name.get()))
                name = makeString(schemaKey(target.name, key).value_or(key));
            CFDictionaryRemoveValue(entity, name.get());
            return;
        }
        CFRef<CFTypeRef> made = fromJson(value, key);
        const std::string stored = storedKey(target, key, invocation);
        // one item typed where a list belongs (PrefixLength:=64) is the list of it; a file's entity is as written
        if (const KnownKey *known = knownKey(stored); known && (known->type == KeyType::TextList || known->type == KeyType::NumberList) &&
                                                      CFGetTypeID(made.get()) != CFArrayGetTypeID()) {
            // The new array retains the item before the assignment drops the old reference in
            // made, so the item outlives the change. PrefixLength:=64 thus becomes a list holding
            // 64.
            CFTypeRef item = made.get();
            made = CFRef<CFTypeRef>(CFArrayCreate(nullptr, &item, 1, &kCFTypeArrayCallBacks));
        }
        // What is stored is the value checkedValueOfKey returns, not the one parsed; the original
        // JSON goes along as its third argument.
        CFDictionarySetValue(entity, makeString(stored).get(), checkedValueOfKey(stored, std::move(made), value).get());
        return;
    }
    const std::string stored = storedKey(target, key, invocation);
    // One slash anywhere sends the whole list to the paired form, which writes Addresses and its
    // masks or lengths itself. A list without any slash is stored as a plain value and leaves the
    // masks alone; noteMasksTaken then reports what the addresses take.
    if (stored == "Addresses" && isAddressFamily(target) && text.find('/') != std::string::npos)
        return storeAddressesWithPrefixes(target, entity, text);
    CFDictionarySetValue(entity, makeString(stored).get(), valueOfAssignment(stored, text).get());
}

// A whole entity read from a file takes the same checks as assignments: its
// keys the entity's (stored in their schema spelling), each value of its key's type.
CFRef<CFMutableDictionaryRef> entityOfFile(const EntityTarget &target, CFDictionaryRef file, const Invocation &invocation) {
    // Starts empty rather than from the stored entity: a file replaces it whole, and keys the file
    // leaves out are gone.
    CFRef<CFMutableDictionaryRef> entity(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    DictionaryEntries<> listing;
    listing.fetch(file);
    for (CFIndex i = 0; i < listing.count(); ++i) {
        // A key that is not text becomes the empty string and goes through the same key check as
        // the others.
        std::string key = stringValue(listing.key(i)).value_or("");
        // Password keys skip the schema and type checks and keep their spelling;
        // refuseSharedPasswords decides later whether they may be stored.
        if (!isPasswordKey(key)) {
            key = storedKey(target, key, invocation);
            // Called only for its refusal of a wrong type. Its result is dropped, and the value
            // from the file is what gets stored below.
            checkedValueOfKey(key, CFRef<CFTypeRef>::retain(listing.value(i)), toJson(listing.value(i), ShownPasswords::Raw));
        }
        CFDictionarySetValue(entity.get(), makeString(key).get(), listing.value(i));
    }
    return entity;
}

// The entity base with the invocation's --from file, assignments and password.
CFRef<CFDictionaryRef> editedEntity(const EntityTarget &target, CFDictionaryRef base, const Invocation &invocation) {
    // Edits go to a mutable copy, so base keeps the old values that the mask step below and
    // refuseSharedPasswords compare with. With no base, as for add, the entity starts empty.
    CFRef<CFMutableDictionaryRef> entity(
        base ? CFDictionaryCreateMutableCopy(nullptr, 0, base)
             : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    if (auto from = invocation.optional(kFrom)) {
        // Refused before the file is read. It also means the assignment loop below has nothing to
        // do when --from is given.
        if (invocation.has(kAssignments)) fail(kExitUsage, "give either --from FILE or KEY=VALUE assignments");
        CFRef<CFTypeRef> plist = readPropertyListFile(*from);
        if (CFGetTypeID(plist.get()) != CFDictionaryGetTypeID()) fail(kExitFailure, *from + ": an entity must be a dictionary");
        entity = entityOfFile(target, static_cast<CFDictionaryRef>(plist.get()), invocation);
        // a masked password read back from our own output keeps the stored one
        CFTypeRef password = CFDictionaryGetValue(entity.get(), kSCPropNetPPPAuthPassword);
        // Show can print the mask in place of the password, and such output may be fed back by
        // --from. Storing the mask would overwrite the real password; with no stored one the key
        // is dropped instead.
        if (stringValue(password) == std::string(kMask)) {
            CFTypeRef stored = base ? CFDictionaryGetValue(base, kSCPropNetPPPAuthPassword) : nullptr;
            if (stored) CFDictionarySetValue(entity.get(), kSCPropNetPPPAuthPassword, stored);
            else CFDictionaryRemoveValue(entity.get(), kSCPropNetPPPAuthPassword);
        }
    }
    for (const std::string &assignment : invocation.all(kAssignments))
        applyAssignment(target, entity.get(), assignment, invocation);
    // Comes after the file and the assignments, so a password from standard input wins over an
    // AuthPassword in the file. It is stored in the encoded form, as data.
    if (invocation.has(kPasswordStdin)) {
        CFRef<CFDataRef> encoded = copied(MoreSCFCopyEncodedPPPPassword, passwordFromStdin().get());
        CFDictionarySetValue(entity.get(), kSCPropNetPPPAuthPassword, encoded.get());
    }
    // An empty edit is an error, not a rewrite of the same entity. For add it also prevents the
    // creation of an entity with no keys by mistake.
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
        // A password that was already stored and has not changed is let through, so that other
        // keys of such an entity can still be edited. With a null base, as entityAdd passes, each
        // password key is judged.
        CFTypeRef before = base ? CFDictionaryGetValue(base, listing.key(i)) : nullptr;
        if (before && CFEqual(before, listing.value(i))) continue;
        // The global case is tested first, so there even AuthPassword is refused.
        if (!target.service)
            fail(kExitUsage, key + ": a location's global entities are readable by every user; passwords are kept only "
                                   "in a service's entities");
        // The comparison is exact: an AuthPassword in another spelling is refused too, since it
        // would be a different key.
        if (!CFEqual(listing.key(i), kSCPropNetPPPAuthPassword))
            fail(kExitUsage, key + ": only AuthPassword is kept in the secrets file; this key would be readable by every user");
    }
}

// An entity no engine applies is said to be so; its JSON is the entity, so standard error says it with --json too.
void noteNotApplied(const EntityTarget &target, CFDictionaryRef entity) {
    // notApplied yields an item only when there is something to say; otherwise the command stays
    // silent.
    if (auto item = notApplied(target.set.get(), target.service.get(), target.name, entity)) noticeOnSuccess(describe(*item), true);
}

// A missing entity is no error: base is then null and set creates the entity. The password check
// must come before MoreSCSetEntity, since after it the value would already be stored. The result
// shows the entity built here, not one read back.
Result entitySet(const Invocation &invocation) {
    EntityTarget target = entityTarget(invocation, true);
    CFRef<CFDictionaryRef> base = existingEntity(target);
    CFRef<CFDictionaryRef> entity = editedEntity(target, base.get(), invocation);
    refuseSharedPasswords(target, base.get(), entity.get());
    noteMasksTaken(target, entity.get());
    check(MoreSCSetEntity(target.set.get(), target.service.get(), target.protocol.get(), entity.get()));
    noteNotApplied(target, entity.get());
    return {.data = toJson(entity.get(), shownPasswords(invocation))};
}

Result entityAdd(const Invocation &invocation) {
    EntityTarget target = entityTarget(invocation, true);
    // Refuses an existing entity before the file or standard input is read, and points to set,
    // which would merge assignments into it.
    if (existingEntity(target))
        fail(kExitFailure, invocation.one(kServiceOrGlobal) + " already has a " + target.name + " entity; use entity set");
    // The null base means an empty start, and a masked password in a --from file has no stored one
    // to fall back on.
    CFRef<CFDictionaryRef> entity = editedEntity(target, nullptr, invocation);
    refuseSharedPasswords(target, nullptr, entity.get());
    noteMasksTaken(target, entity.get());
    check(MoreSCNewEntity(target.set.get(), target.service.get(), target.protocol.get(), entity.get()));
    noteNotApplied(target, entity.get());
    return {.data = toJson(entity.get(), shownPasswords(invocation))};
}

Result entityDelete(const Invocation &invocation) {
    EntityTarget target = entityTarget(invocation);
    // Called for its failure alone: a missing entity is reported by name before the delete is
    // tried.
    requiredEntity(target, invocation);
    check(MoreSCDeleteEntity(target.set.get(), target.service.get(), target.protocol.get()));
    const std::string &protocol = target.name;
    // The names are looked up after the delete, which works because only the entity is gone, not
    // its service or location. A service without a name is shown as the user gave it, a location
    // without one by its ID.
    std::string what = target.service ? "the " + protocol + " entity of " +
                                            nameOfService(target.set.get(), target.service.get())
                                                .value_or(invocation.one(kServiceOrGlobal))
                                      : "the global " + protocol + " entity of " +
                                            nameOfSet(target.set.get()).value_or(utf8(target.set.get()));
    return {.data = Json{{"protocol", protocol}}, .line = "deleted " + what};
}

// Shared by enable and disable. The entity must exist, but its present state is not looked at, so
// enabling an active one makes the same call again.
Result entitySetActive(const Invocation &invocation, bool active) {
    EntityTarget target = entityTarget(invocation);
    requiredEntity(target, invocation);
    check(MoreSCSetEntityActive(target.set.get(), target.service.get(), target.protocol.get(), active));
    return {.data = Json{{"active", active}}};
}
// The command table takes handlers of one argument, so these two fix the flag.
Result entityEnable(const Invocation &invocation) { return entitySetActive(invocation, true); }
Result entityDisable(const Invocation &invocation) { return entitySetActive(invocation, false); }

} // namespace

// Only show asks for a Read bracket; the commands that change something ask for Write. set and add
// take the same parameters because both build their entity through editedEntity, which reads each
// of the options.
std::vector<Command> entityCommands() {
    return {
        // clang-format off
        {.object = "entity", .name = "show", .summary = "one entity", .params = {kServiceOrGlobal, kProtocol, kLocationParam},
         .run = entityShow, .bracket = Bracket::Read},
        {.object = "entity", .name = "set", .summary = "change keys of an entity (made when missing), or replace it --from a file",
         .params = {kServiceOrGlobal, kProtocol, kAssignments, kFrom, kForce, kPasswordStdin, kLocationParam}, .run = entitySet,
         .bracket = Bracket::Write, .givesValues = true},
        {.object = "entity", .name = "add", .summary = "add an entity the service does not have yet",
         .params = {kServiceOrGlobal, kProtocol, kAssignments, kFrom, kForce, kPasswordStdin, kLocationParam}, .run = entityAdd,
         .bracket = Bracket::Write, .givesValues = true},
        {.object = "entity", .name = "delete", .summary = "remove an entity",
         .params = {kServiceOrGlobal, kProtocol, kLocationParam}, .run = entityDelete, .bracket = Bracket::Write},
        {.object = "entity", .name = "enable", .summary = "make an entity active",
         .params = {kServiceOrGlobal, kProtocol, kLocationParam}, .run = entityEnable, .bracket = Bracket::Write},
        {.object = "entity", .name = "disable", .summary = "make an entity inactive",
         .params = {kServiceOrGlobal, kProtocol, kLocationParam}, .run = entityDisable, .bracket = Bracket::Write},
        // clang-format on
    };
}

} // namespace netprefs::cli
