// netprefs: the command line over the network configuration library.
//
// netprefs [OPTIONS] OBJECT [COMMAND] [ARGS]. Objects and commands may be
// shortened to a prefix that names one alone; a command that deletes takes
// at least three letters. A command runs inside one bracket of the
// preferences: it saves its changes only when it succeeds and is not a dry
// run, and prints only once they are saved.
#include "Commands.h"
#include "Names.h"
#include "ProcessHeap.h"

#include <Layout/LayoutPrivate.h>
#include <MoreSCF/MoreSCF.h>
#include <MoreSCF/MoreSCFPrivate.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <unistd.h>

namespace netprefs::cli {

namespace {

// The top-level values of the preferences as the bracket first read them, put
// back to undo the edits of a failed command or a dry run: the store then
// finds nothing to save.
class Snapshot {
public:
    Snapshot() {
        SCPreferencesRef prefs = MoreSCGetSCPreferencesRef();
        CFRef<CFArrayRef> keys(SCPreferencesCopyKeyList(prefs));
        for (CFIndex i = 0; keys && i < CFArrayGetCount(keys.get()); ++i) {
            auto key = static_cast<CFStringRef>(CFArrayGetValueAtIndex(keys.get(), i));
            values_.emplace_back(CFRef<CFStringRef>::retain(key), CFRef<CFTypeRef>::retain(SCPreferencesGetValue(prefs, key)));
        }
    }
    void restore() const {
        SCPreferencesRef prefs = MoreSCGetSCPreferencesRef();
        CFRef<CFArrayRef> keys(SCPreferencesCopyKeyList(prefs));
        for (CFIndex i = 0; keys && i < CFArrayGetCount(keys.get()); ++i) {
            auto key = static_cast<CFStringRef>(CFArrayGetValueAtIndex(keys.get(), i));
            bool kept = std::any_of(values_.begin(), values_.end(), [key](const auto &v) { return CFEqual(v.first.get(), key); });
            if (!kept) SCPreferencesRemoveValue(prefs, key);
        }
        for (const auto &[key, value] : values_) {
            CFTypeRef now = SCPreferencesGetValue(prefs, key.get());
            if (!now || !CFEqual(now, value.get())) SCPreferencesSetValue(prefs, key.get(), value.get());
        }
    }

private:
    std::vector<std::pair<CFRef<CFStringRef>, CFRef<CFTypeRef>>> values_;
};

std::string preferencesPath() { return layout::underCurrentRoot(layout::kPreferencesFile); }

// Why the preferences could not be opened: a file that does not parse is
// damaged, and the library says where.
[[noreturn]] void failToOpen(OSStatus err) {
    if (err == kSCStatusFailed) {
        CFRef<CFStringRef> message(SCCopyLastErrorMessage());
        if (message) throw Failure{kExitDamaged, "the preferences file is damaged: " + utf8(message.get()), err};
    }
    check(err, "opening the preferences");
    throw Failure{kExitFailure, "the preferences cannot be opened", err};
}

// A dry run reads only; it tells a user who could not save the change so.
void warnIfSavingWouldBeDenied() {
    // a save replaces the file in its folder (made when missing)
    std::filesystem::path folder = std::filesystem::path(preferencesPath()).parent_path();
    while (folder.has_relative_path() && ::access(folder.c_str(), F_OK) != 0) folder = folder.parent_path();
    if (::access(folder.c_str(), W_OK) != 0)
        std::cerr << "netprefs: dry run: nothing was saved; saving the change would be denied to this user "
                     "(exit status 4 without -n)\n";
}

// Why the machine could not be configured with the location setID (null: the
// current one) as the bracket's reference holds it now; nullopt when it could.
std::optional<std::string> applyRefusal(CFStringRef setID = nullptr) {
    if (SCPreferencesCheckApply(MoreSCGetSCPreferencesRef(), setID)) return std::nullopt;
    const int status = SCError();
    if (status != kSCStatusInvalidArgument) return std::nullopt; // not a value refused: the apply itself says what
    CFRef<CFStringRef> message(SCCopyLastErrorMessage());
    return message ? utf8(message.get()) : explain(status);
}

// The path of the entity a refusal names ("service "NAME" (ID): ENTITY KEY:
// what"), for a service of the preferences; nullopt for another refusal.
std::optional<CFRef<CFStringRef>> refusedEntityPath(const std::string &refusal) {
    auto services = static_cast<CFDictionaryRef>(SCPreferencesGetValue(MoreSCGetSCPreferencesRef(), kSCPrefNetworkServices));
    if (!services || CFGetTypeID(services) != CFDictionaryGetTypeID()) return std::nullopt;
    const CFIndex count = CFDictionaryGetCount(services);
    std::vector<const void *> ids(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(services, ids.data(), nullptr);
    for (const void *id : ids) {
        if (CFGetTypeID(id) != CFStringGetTypeID()) continue;
        const std::string tag = " (" + utf8(static_cast<CFStringRef>(id)) + "): ";
        const size_t at = refusal.find(tag);
        if (!refusal.starts_with("service ") || at == std::string::npos) continue;
        const size_t start = at + tag.size(), end = refusal.find_first_of(" :", start);
        if (end == std::string::npos || end == start) return std::nullopt;
        const std::string entity = refusal.substr(start, end - start);
        return CFRef<CFStringRef>(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("/%@/%@/%s"), kSCPrefNetworkServices,
                                                           static_cast<CFStringRef>(id), entity.c_str()));
    }
    return std::nullopt;
}

// Every refusal of the location setID (null: the current one). Apply names a service's first
// refused value only, so each entity named is set aside in turn to find the
// next; the preferences are left as they were.
std::set<std::string> everyRefusal(CFStringRef setID) {
    std::set<std::string> found;
    const Snapshot untouched;
    for (std::optional<std::string> refusal = applyRefusal(setID); refusal && found.insert(*refusal).second;
         refusal = applyRefusal(setID)) {
        std::optional<CFRef<CFStringRef>> path = refusedEntityPath(*refusal);
        if (!path || !SCPreferencesPathRemoveValue(MoreSCGetSCPreferencesRef(), path->get())) break;
    }
    untouched.restore();
    return found;
}

// A refusal the change brings that the location did not have before it
// (before: the snapshot taken then). Asked only once the change is refused,
// so that a change the machine takes is parsed and checked once.
std::optional<std::string> refusalAdded(const Snapshot &before, CFStringRef setID) {
    const std::set<std::string> after = everyRefusal(setID);
    const Snapshot changed;
    before.restore();
    const std::set<std::string> had = everyRefusal(setID);
    changed.restore();
    for (const std::string &refusal : after)
        if (!had.contains(refusal)) return refusal;
    return std::nullopt;
}

// The location a command names (-l) when it is not the current one: its
// change is checked as if it were current, since a switch would apply it.
CFRef<CFStringRef> otherLocationNamed(const Invocation &invocation) {
    if (!invocation.takes(kLocationParam) || !invocation.has(kLocationParam)) return {};
    CFRef<CFStringRef> named = resolveSet(invocation.optional(kLocationParam));
    CFRef<CFStringRef> current = currentSetIfAny();
    if (current && CFEqual(current.get(), named.get())) return {};
    return named;
}

// A refusal the command's change adds, in the current location (whose
// refusal now is current) or in the other one it names; nullopt when it adds none.
std::optional<std::string> refusalOfChange(const Invocation &invocation, const Snapshot &before,
                                           const std::optional<std::string> &current) {
    if (current)
        if (std::optional<std::string> added = refusalAdded(before, nullptr)) return added;
    CFRef<CFStringRef> other = otherLocationNamed(invocation);
    if (other && applyRefusal(other.get())) return refusalAdded(before, other.get());
    return std::nullopt;
}

Result runInBracket(const Invocation &invocation, bool lock) {
    const Command &command = *invocation.command;
    if (command.bracket == Bracket::SavesInSteps && lock)
        fail(kExitUsage, "this command saves in steps of their own; --lock cannot hold the preferences across them");
    if (command.bracket == Bracket::None || command.bracket == Bracket::SavesInSteps) return command.run(invocation);
    MoreSCSetClient(CFSTR("netprefs"));
    OSStatus err = MoreSCOpen(lock, lock);
    if (err != noErr) {
        MoreSCClose(&err, false);
        failToOpen(err);
    }
    std::optional<Snapshot> snapshot;
    if (command.bracket == Bracket::Write) snapshot.emplace();
    Result result;
    std::optional<Failure> failure;
    try {
        result = command.run(invocation);
        if (command.notesNotApplied || command.applying == Applying::Switches) {
            const std::vector<NotApplied> notApplied = notAppliedIn(currentSet().get());
            // --json's document carries them; a table or text is told on standard error
            if (invocation.json && result.data.is_object()) result.data["notApplied"] = notAppliedJson(notApplied);
            for (const NotApplied &item : notApplied) noticeOnSuccess(describe(item));
        }
    } catch (const Failure &caught) {
        failure = caught;
    }
    bool save = !failure && !invocation.dryRun && command.bracket == Bracket::Write;
    // A change the machine cannot take is not saved: the saved preferences
    // never gain a value the machine cannot be configured with. An edit that
    // adds no refusal to those the location had (of another value, or towards
    // mending one) is saved, though the location cannot be applied yet.
    // A location other than the current one is checked the same: it is applied
    // once switched to. A value given on the command line that is refused is a
    // usage error; a change that brings back a value stored before is not.
    std::optional<std::string> refusedBefore;
    if (save) {
        refusedBefore = applyRefusal();
        if (std::optional<std::string> added = refusalOfChange(invocation, *snapshot, refusedBefore)) {
            failure = Failure{command.givesValues ? kExitUsage : exitCodeOf(kSCStatusInvalidArgument),
                              "the change cannot be applied, so nothing was saved: " + *added, kSCStatusInvalidArgument};
            save = false;
            refusedBefore.reset();
        }
    }
    if (snapshot && !save) {
        snapshot->restore();
        // the library's own brackets marked their changes: nothing is to be saved or applied
        MoreSCRestoreChangeMark(false);
    }
    snapshot.reset();
    err = failure ? failure->status.value_or(kSCStatusFailed) : noErr;
    // Saved before the bracket closes, so that a failure is known to come
    // before the save (nothing of this command's to take back) or after it.
    if (save) {
        if (SCPreferencesCommitChanges(MoreSCGetSCPreferencesRef())) {
            markTryChangedMachine();
        } else {
            err = SCError();
            save = false;
            MoreSCRestoreChangeMark(false);
            // a tree the store refuses to save: the library says what and where
            CFRef<CFStringRef> message(err == kSCStatusInvalidArgument ? SCCopyLastErrorMessage() : nullptr);
            if (message) failure = Failure{exitCodeOf(err), "nothing was saved: " + utf8(message.get()), err};
        }
    }
    MoreSCClose(&err, save);
    if (failure) throw *failure;
    if (err == kSCStatusInvalidArgument && save && refusedBefore) {
        // the command did what it was asked; what keeps the location off the machine was there before it
        std::cerr << "netprefs: note: saved; the current location is not applied while it holds a value the machine "
                     "cannot take: "
                  << *refusedBefore << "\n";
        err = noErr;
    }
    if (err != noErr && save) {
        // saved (the commit came first): applying failed, and the library says what and where
        CFRef<CFStringRef> message(SCCopyLastErrorMessage());
        if (message) throw Failure{exitCodeOf(err), "applying the preferences: " + utf8(message.get()), err};
    }
    check(err, "saving the preferences");
    if (invocation.dryRun && command.bracket == Bracket::Write) warnIfSavingWouldBeDenied();
    return result;
}

// ---- the command line ----

struct Parsed {
    std::map<const Command *, std::map<std::string, std::vector<std::string>>> values;
    std::map<const Command *, std::map<std::string, std::string>> single;
    std::map<const Command *, std::map<std::string, CLI::Option *>> options;
    std::map<const Command *, std::map<std::string, bool>> flags;
    std::map<const Command *, CLI::App *> apps;
    std::map<std::string, CLI::App *> objectApps;
};

std::set<std::string> optionsWithValues() {
    std::set<std::string> names;
    auto insertBoth = [&names](const char *shortName, const char *name) {
        if (shortName) names.insert(shortName);
        names.insert(name);
    };
    for (const GlobalOption &option : globalOptions())
        if (option.value) insertBoth(option.shortName, option.name);
    for (const Command &command : commandTable())
        for (const Param &param : command.params)
            if (param.kind == Param::Option) insertBoth(param.shortName, param.name);
    return names;
}

constexpr std::string_view kDeleteCommand = "delete";
constexpr size_t kShortestDelete = 3;

// The name word stands for among names: itself, or the one name it begins.
// Null when it names none; a usage Failure when it begins several, or
// shortens a command that deletes below three letters.
const char *matchWord(const std::string &word, const std::vector<const char *> &names) {
    std::vector<const char *> matches;
    for (const char *name : names) {
        if (word == name) return name;
        if (!word.empty() && std::string_view(name).starts_with(word)) matches.push_back(name);
    }
    if (matches.size() > 1) {
        std::string list;
        for (const char *name : matches) list.append(list.empty() ? "" : ", ").append(name);
        fail(kExitUsage, word + " is ambiguous: " + list);
    }
    if (matches.empty()) return nullptr;
    if (matches.front() == kDeleteCommand && word.size() < kShortestDelete)
        fail(kExitUsage, word + ": a command that deletes takes at least three letters (" +
                             std::string(kDeleteCommand.substr(0, kShortestDelete)) + ")");
    return matches.front();
}

bool takesPositional(const char *object, const char *commandName) {
    for (const Command &command : commandTable())
        if (command.object == std::string_view(object) && command.name == std::string_view(commandName))
            return std::any_of(command.params.begin(), command.params.end(),
                               [](const Param &param) { return param.kind == Param::Positional; });
    return false;
}

// Shortened object and command words made whole; object and command are the
// ones named. A word that names nothing, or more than one, is a usage Failure.
void expandAbbreviations(std::vector<std::string> &args, const Object *&object, const char *&commandName) {
    const std::set<std::string> withValues = optionsWithValues();
    std::vector<const char *> objectNames;
    for (const Object &candidate : objectTable()) objectNames.push_back(candidate.name);
    size_t objectIndex = 0;
    bool help = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--") break;
        if (arg.size() > 1 && arg[0] == '-') {
            if (withValues.count(arg)) ++i;
            help = help || arg == "-h" || arg == "--help";
            continue;
        }
        if (!object) {
            const char *name = matchWord(arg, objectNames);
            if (!name) fail(kExitUsage, "no such object: " + arg + didYouMean(arg, objectNames));
            for (const Object &candidate : objectTable())
                if (candidate.name == std::string_view(name)) object = &candidate;
            objectIndex = i;
            args[i] = name;
            if (!object->defaultCommand || *object->defaultCommand) continue;
            commandName = ""; // the object is its own command
            return;
        }
        std::vector<const char *> commandNames;
        for (const Command &command : commandTable())
            if (command.object == std::string_view(object->name)) commandNames.push_back(command.name);
        if (const char *name = matchWord(arg, commandNames)) {
            args[i] = name;
            commandName = name;
            return;
        }
        // a word that names no command is the default command's argument ("appletalk Home")
        if (object->defaultCommand && takesPositional(object->name, object->defaultCommand)) {
            args.insert(args.begin() + std::ptrdiff_t(i), object->defaultCommand);
            commandName = object->defaultCommand;
            return;
        }
        fail(kExitUsage, "no such " + std::string(object->name) + " command: " + arg + didYouMean(arg, commandNames));
    }
    if (!object || help) return;
    // a bare object runs its default command, which takes the options given after it
    if (object->defaultCommand && *object->defaultCommand) {
        args.insert(args.begin() + std::ptrdiff_t(objectIndex) + 1, object->defaultCommand);
        commandName = object->defaultCommand;
        return;
    }
    if (!object->defaultCommand) {
        std::string list;
        for (const Command &command : commandTable())
            if (command.object == std::string_view(object->name)) list.append(list.empty() ? "" : ", ").append(command.name);
        fail(kExitUsage, std::string(object->name) + " needs a command: " + list);
    }
}

void addParams(CLI::App &app, const Command &command, Parsed &parsed) {
    auto &flags = parsed.flags[&command];
    for (const Param &param : command.params) {
        const std::string names = optionNames(param.shortName, param.name);
        if (param.kind == Param::Flag) {
            app.add_flag(names, flags[param.name], param.help);
            continue;
        }
        const std::string name = param.name;
        CLI::Option *option = nullptr;
        if (param.many) {
            option = app.add_option(names, parsed.values[&command][name], param.help);
            option->expected(param.required ? 1 : 0, CLI::detail::expected_max_vector_size);
        } else {
            option = app.add_option(names, parsed.single[&command][name], param.help);
        }
        parsed.options[&command][name] = option;
        if (param.required) option->required();
        if (param.kind == Param::Option) option->type_name(placeholderOf(param));
    }
}

// Standard output written whole, or exit status 1 with why: a listing or
// an export cut short by a full disk must not pass for one.
int flushed(int status, const std::string &what) {
    std::cout.flush();
    if (std::cout && std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    const int error = errno;
    std::cerr << "netprefs: " << (what.empty() ? "" : what + ": ") << "cannot write standard output"
              << (error ? std::string(": ") + std::strerror(error) : std::string()) << "\n";
    return kExitFailure;
}

// The version, asked for before any object.
bool asksVersion(const std::vector<std::string> &args) {
    const std::set<std::string> withValues = optionsWithValues();
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-V" || args[i] == "--version") return true;
        if (args[i] == "--" || args[i].empty() || args[i][0] != '-') return false;
        if (withValues.count(args[i])) ++i;
    }
    return false;
}

// The fields named, each one the result has; a usage Failure naming the ones it has otherwise.
std::vector<std::string> chosenFields(const std::string &list, const Result &result) {
    std::vector<std::string> have = result.columns;
    const Json &first = result.data.is_array() ? (result.data.empty() ? Json() : result.data.front()) : result.data;
    if (first.is_object())
        for (const auto &[key, value] : first.items())
            if (std::find(have.begin(), have.end(), key) == have.end()) have.push_back(key);
    std::vector<std::string> chosen;
    for (size_t start = 0; start <= list.size();) {
        size_t comma = list.find(',', start);
        std::string field = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? list.size() + 1 : comma + 1;
        if (std::find(have.begin(), have.end(), field) == have.end()) {
            std::string names;
            for (const std::string &name : have) names.append(names.empty() ? "" : ", ").append(name);
            fail(kExitUsage, "no field " + field + "; the fields are " + names);
        }
        chosen.push_back(field);
    }
    return chosen;
}

// The result with only the fields chosen, in their order.
Result withFields(const Result &result, const std::vector<std::string> &fields) {
    auto pick = [&](const Json &record) {
        if (!record.is_object()) return record;
        Json picked = Json::object();
        for (const std::string &field : fields) picked[field] = record.contains(field) ? record[field] : Json();
        return picked;
    };
    Result out;
    if (result.data.is_array()) {
        out.data = Json::array();
        for (const Json &record : result.data) out.data.push_back(pick(record));
        out.columns = fields;
    } else {
        out.data = pick(result.data);
    }
    return out;
}

// -g: the values alone, tab-separated, a line per record.
std::string valuesOnly(const Result &result, const Invocation &invocation) {
    if (result.data.is_array()) return render(result, invocation);
    Result line;
    line.data = Json::array({result.data});
    for (const auto &[key, value] : result.data.items()) line.columns.push_back(key);
    return render(line, invocation);
}

int run(int argc, char **argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--generate") {
        std::string_view what = argv[2];
        if (what == "man") std::cout << manualPage();
        else if (what == "bash-completion") std::cout << bashCompletion();
        else return kExitUsage;
        return flushed(kExitSuccess, "");
    }

    CLI::App app{"netprefs: network locations, services and their settings", "netprefs"};
    app.footer("Objects and commands may be shortened to a prefix that names one alone (a command that deletes: at "
               "least three letters). See netprefs(1).");
    app.require_subcommand(1);
    app.allow_extras();
    Invocation invocation;
    for (const GlobalOption &option : globalOptions()) {
        const std::string names = optionNames(option.shortName, option.name);
        if (option.value) app.add_option(names, invocation.*option.value, option.help)->type_name(option.placeholder);
        else app.add_flag(names, invocation.*option.flag, option.help);
    }

    Parsed parsed;
    for (const Object &object : objectTable()) {
        CLI::App *sub = app.add_subcommand(object.name, object.summary);
        sub->fallthrough();
        sub->allow_extras();
        parsed.objectApps[object.name] = sub;
        if (!object.defaultCommand) sub->require_subcommand(1);
        else if (*object.defaultCommand) sub->require_subcommand(0, 1);
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    if (asksVersion(args)) {
        std::cout << "netprefs " NETPREFS_VERSION "\n";
        return flushed(kExitSuccess, "");
    }
    const Object *named = nullptr;
    const char *namedCommand = nullptr;
    try {
        expandAbbreviations(args, named, namedCommand);
    } catch (const Failure &failure) {
        std::cerr << "netprefs: usage: " << failure.message << " (see netprefs --help)\n";
        return kExitUsage;
    }
    // Only the object named gets its commands, and only the command named its
    // parameters: making them all costs more than a short read-only command.
    for (const Command &command : commandTable()) {
        if (named && command.object != std::string_view(named->name)) continue;
        if (namedCommand && command.name != std::string_view(namedCommand)) {
            parsed.objectApps.at(command.object)->add_subcommand(command.name, command.summary);
            continue;
        }
        CLI::App *objectApp = parsed.objectApps.at(command.object);
        CLI::App *sub = objectApp;
        if (*command.name) {
            sub = objectApp->add_subcommand(command.name, command.summary);
            sub->fallthrough();
            sub->allow_extras();
        }
        addParams(*sub, command, parsed);
        parsed.apps[&command] = sub;
    }

    // CLI11 takes the words as a stack: the last one first
    std::reverse(args.begin(), args.end());
    try {
        app.parse(args);
    } catch (const CLI::ParseError &error) {
        if (error.get_exit_code() == 0) return flushed(app.exit(error), "");
        std::cerr << "netprefs: usage: " << error.what() << " (see netprefs --help)\n";
        return kExitUsage;
    }
    if (invocation.version) { // given after the object
        std::cout << "netprefs " NETPREFS_VERSION "\n";
        return flushed(kExitSuccess, "");
    }
    // told in the order given (the parser's own message turns them around)
    if (std::vector<std::string> stray = app.remaining(true); !stray.empty()) {
        // a word given where a command takes a password from standard input may be that password: never repeated
        const bool takesPassword = std::any_of(parsed.apps.begin(), parsed.apps.end(), [](const auto &entry) {
            return entry.second->parsed() && std::any_of(entry.first->params.begin(), entry.first->params.end(),
                                                         [](const Param &param) { return std::string_view(param.name) == "--password-stdin"; });
        });
        std::string words;
        for (const std::string &word : stray) words.append(words.empty() ? "" : " ").append(word);
        if (takesPassword)
            words = std::to_string(stray.size()) + (stray.size() == 1 ? " word" : " words") +
                    ", not shown: a password is taken from standard input alone (--password-stdin)";
        std::cerr << "netprefs: usage: unexpected words: " << words << " (see netprefs --help)\n";
        return kExitUsage;
    }

    std::string what;
    for (const auto &[commandPointer, sub] : parsed.apps) {
        const Command &command = *commandPointer;
        if (!sub->parsed()) continue;
        if (!*command.name && !sub->get_subcommands().empty()) continue;
        invocation.command = &command;
        invocation.values = parsed.values[&command];
        for (const auto &[name, option] : parsed.options[&command])
            if (option->count() > 0 && parsed.single[&command].count(name))
                invocation.values[name] = {parsed.single[&command][name]};
        for (const auto &[name, set] : parsed.flags[&command])
            if (set) invocation.values[name] = {"1"};
        what = std::string(command.object) + (*command.name ? " " + std::string(command.name) : "");
        break;
    }
    if (!invocation.command) {
        std::cerr << "netprefs: usage: no command (see netprefs --help)\n";
        return kExitUsage;
    }
    const std::string &root = invocation.root, &fields = invocation.fields, &values = invocation.getValues;

    try {
        if (invocation.pretty && !invocation.json) fail(kExitUsage, "--pretty goes with --json");
        if (invocation.json && invocation.terse) fail(kExitUsage, "give either --json or --terse");
        if (!values.empty() && (invocation.json || invocation.terse || !fields.empty()))
            fail(kExitUsage, "--get-values goes with neither --json, --terse nor --fields");
        if (!root.empty()) {
            std::error_code ignored;
            if (!std::filesystem::is_directory(root, ignored)) fail(kExitFailure, "no such root folder: " + root);
            setenv(layout::kRootVariable, layout::rootFrom(root.c_str()).c_str(), 1);
        }
        // a try whose waiting process is gone is put back before anything else
        // reads or changes the location (confirm says so itself)
        // (at boot, apply --no-reload, without asking the engine, which is not running yet)
        const bool engineAsked = !(invocation.takes(kNoReloadParam) && invocation.has(kNoReloadParam));
        if (invocation.command->applying != Applying::Confirms) revertAbandonedTry(engineAsked);
        Result result;
        try {
            result = runInBracket(invocation, invocation.lock);
        } catch (const Failure &) {
            abandonArmedTry();
            throw;
        }
        if (tryArmed()) settleTry(result);
        else if (invocation.command->applying == Applying::Switches) noteSwitch(invocation, result);
        if (invocation.command->applying == Applying::Switches && !tryArmed()) dialOnDemandServices(invocation);
        // a change is told by its exit status; only what it made (a new ID) is printed
        const Bracket bracket = invocation.command->bracket;
        bool quiet = (bracket == Bracket::Write || bracket == Bracket::SavesInSteps) && !invocation.json && !result.line;
        if (!fields.empty() || !values.empty()) {
            result = withFields(result, chosenFields(fields.empty() ? values : fields, result));
            quiet = false;
        }
        if (!values.empty()) {
            invocation.terse = true;
            std::cout << valuesOnly(result, invocation);
        } else if (!quiet) {
            std::cout << render(result, invocation);
        }
        const int status = flushed(kExitSuccess, what);
        if (status == kExitSuccess)
            for (const std::string &notice : pendingNotices(invocation.json))
                std::cerr << "netprefs: " << what << ": " << notice << "\n";
        return status;
    } catch (const Failure &failure) {
        std::cerr << "netprefs: " << what << ": " << failure.message;
        if (failure.status) std::cerr << " (status " << *failure.status << ")";
        std::cerr << "\n";
        return failure.exitCode;
    }
}

} // namespace

} // namespace netprefs::cli

int main(int argc, char **argv) {
    // Each run reads the preferences file once, and it may be tens of megabytes.
    ProcessHeapPrepareForLargeReads();
    return netprefs::cli::run(argc, argv);
}
