// netprefs: the command line over the network configuration library.
//
// netprefs [OPTIONS] OBJECT [COMMAND] [ARGS]. Objects and commands may be
// shortened to any prefix; the first in the table's order that matches is
// taken, as iproute2 does. A command runs inside one bracket of the
// preferences: it saves its changes only when it succeeds and is not a dry
// run, and prints only once they are saved.
#include "Cli.h"
#include "ProcessHeap.h"

#include <MoreSCF/MoreSCF.h>
#include <MoreSCF/MoreSCFInternal.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <set>
#include <unistd.h>

namespace netprefs::cli {

bool Invocation::has(const std::string &name) const {
    auto found = values.find(name);
    return found != values.end() && !found->second.empty();
}

const std::string &Invocation::one(const std::string &name) const { return values.at(name).front(); }

std::optional<std::string> Invocation::optional(const std::string &name) const {
    return has(name) ? std::optional(one(name)) : std::nullopt;
}

const std::vector<std::string> &Invocation::all(const std::string &name) const {
    static const std::vector<std::string> none;
    auto found = values.find(name);
    return found == values.end() ? none : found->second;
}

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

std::string preferencesPath() {
    const char *root = std::getenv("NETPREFS_ROOT");
    return (std::filesystem::path(root && *root ? root : "/") / "etc/netprefs/preferences.plist").string();
}

// Why the preferences could not be opened: a file that does not parse is
// damaged, and the parser says where.
[[noreturn]] void failToOpen(OSStatus err) {
    if (err == kSCStatusFailed) {
        std::error_code ignored;
        std::string path = preferencesPath();
        if (std::filesystem::exists(path, ignored)) {
            std::string text;
            try {
                text = readTextFile(path);
            } catch (const Failure &) {
                throw Failure{kExitDenied, path + ": cannot be read", err};
            }
            CFRef<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(text.data()), CFIndex(text.size())));
            CFStringRef error = nullptr;
            CFRef<CFTypeRef> plist(CFPropertyListCreateFromXMLData(nullptr, data.get(), kCFPropertyListImmutable, &error));
            CFRef<CFStringRef> heldError(error);
            if (!plist) throw Failure{kExitDamaged, "the preferences file is damaged: " + utf8(error), err};
            if (CFGetTypeID(plist.get()) != CFDictionaryGetTypeID())
                throw Failure{kExitDamaged, "the preferences file is damaged: it does not hold a dictionary", err};
        }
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

Result runInBracket(const Invocation &invocation, bool lock) {
    const Command &command = *invocation.command;
    if (command.store == Store::SavesInSteps && lock)
        fail(kExitUsage, "this command saves in steps of their own; --lock cannot hold the preferences across them");
    if (command.store == Store::None || command.store == Store::SavesInSteps) return command.run(invocation);
    MoreSCSetClient(CFSTR("netprefs"));
    OSStatus err = MoreSCOpen(lock, lock);
    if (err != noErr) {
        MoreSCClose(&err, false);
        failToOpen(err);
    }
    std::optional<Snapshot> snapshot;
    if (command.store == Store::Write) snapshot.emplace();
    Result result;
    std::optional<Failure> failure;
    try {
        result = command.run(invocation);
    } catch (const Failure &caught) {
        failure = caught;
    }
    const bool save = !failure && !invocation.dryRun && command.store == Store::Write;
    if (snapshot && !save) {
        snapshot->restore();
        // the library's own brackets marked their changes: nothing is to be saved or applied
        MoreSCRestoreChangeMark(false);
    }
    snapshot.reset();
    err = failure ? failure->status.value_or(kSCStatusFailed) : noErr;
    MoreSCClose(&err, save);
    if (failure) throw *failure;
    if (err == kSCStatusInvalidArgument) {
        // saved, but a value the machine cannot be configured with: the library names it
        CFRef<CFStringRef> message(SCCopyLastErrorMessage());
        if (message) throw Failure{exitCodeOf(err), "applying the preferences: " + utf8(message.get()), err};
    }
    check(err, "saving the preferences");
    if (invocation.dryRun && command.store == Store::Write) warnIfSavingWouldBeDenied();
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

std::string longName(const char *name) {
    std::string text = name;
    size_t comma = text.find(',');
    return comma == std::string::npos ? text : text.substr(comma + 1);
}

std::set<std::string> optionsWithValues() {
    std::set<std::string> names;
    for (const GlobalOption &option : globalOptions())
        if (option.placeholder) names.insert(longName(option.name));
    for (const Command &command : commandTable())
        for (const Param &param : command.params)
            if (param.kind == Param::Option) {
                std::string text = param.name;
                for (size_t start = 0; start < text.size();) {
                    size_t comma = text.find(',', start);
                    names.insert(text.substr(start, comma - start));
                    start = comma == std::string::npos ? text.size() : comma + 1;
                }
            }
    return names;
}

// Shortened object and command words made whole; object and command are the
// ones named. Returns the first word that names no object, if any.
std::optional<std::string> expandAbbreviations(std::vector<std::string> &args, const Object *&object,
                                               const char *&commandName) {
    const std::set<std::string> withValues = optionsWithValues();
    size_t objectIndex = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--") break;
        if (arg.size() > 1 && arg[0] == '-') {
            if (withValues.count(arg)) ++i;
            continue;
        }
        if (!object) {
            for (const Object &candidate : objectTable())
                if (std::string_view(candidate.name).starts_with(arg)) {
                    object = &candidate;
                    objectIndex = i;
                    args[i] = candidate.name;
                    break;
                }
            if (!object) return arg;
            if (!object->defaultCommand || *object->defaultCommand) continue;
            commandName = "";  // the object is its own command
            return std::nullopt;
        }
        for (const Command &command : commandTable())
            if (command.object == std::string_view(object->name) && std::string_view(command.name).starts_with(arg)) {
                args[i] = command.name;
                commandName = command.name;
                return std::nullopt;
            }
        // a word that names no command is the default command's argument ("appletalk Home")
        if (object->defaultCommand && *object->defaultCommand) {
            args.insert(args.begin() + std::ptrdiff_t(i), object->defaultCommand);
            commandName = object->defaultCommand;
        }
        return std::nullopt;
    }
    // a bare object runs its default command, which takes the options given after it
    if (object && object->defaultCommand && *object->defaultCommand) {
        args.insert(args.begin() + std::ptrdiff_t(objectIndex) + 1, object->defaultCommand);
        commandName = object->defaultCommand;
    }
    return std::nullopt;
}

void addParams(CLI::App &app, const Command &command, Parsed &parsed) {
    auto &flags = parsed.flags[&command];
    for (const Param &param : command.params) {
        if (param.kind == Param::Flag) {
            app.add_flag(param.name, flags[param.name], param.help);
            continue;
        }
        std::string name = param.name;
        CLI::Option *option = nullptr;
        if (param.many) {
            option = app.add_option(name, parsed.values[&command][name], param.help);
            option->expected(param.required ? 1 : 0, CLI::detail::expected_max_vector_size);
        } else {
            option = app.add_option(name, parsed.single[&command][name], param.help);
        }
        parsed.options[&command][name] = option;
        if (param.required) option->required();
        if (param.kind == Param::Option) option->type_name(placeholderOf(param));
    }
}

int run(int argc, char **argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--generate") {
        std::string_view what = argv[2];
        if (what == "man") std::cout << manualPage();
        else if (what == "bash-completion") std::cout << bashCompletion();
        else return kExitUsage;
        return kExitSuccess;
    }

    CLI::App app{"netprefs: network locations, services and their settings", "netprefs"};
    app.footer("Objects and commands may be shortened. See netprefs(1).");
    app.require_subcommand(1);
    bool json = false, pretty = false, terse = false, secrets = false, dryRun = false, lock = false;
    std::string root;
    bool *globalFlags[] = {&json, &pretty, &terse, &secrets, &dryRun, &lock};
    size_t flagIndex = 0;
    for (const GlobalOption &option : globalOptions()) {
        if (option.placeholder) app.add_option(option.name, root, option.help)->type_name(option.placeholder);
        else app.add_flag(option.name, *globalFlags[flagIndex++], option.help);
    }

    Parsed parsed;
    for (const Object &object : objectTable()) {
        CLI::App *sub = app.add_subcommand(object.name, object.summary);
        sub->fallthrough();
        parsed.objectApps[object.name] = sub;
        if (!object.defaultCommand) sub->require_subcommand(1);
        else if (*object.defaultCommand) sub->require_subcommand(0, 1);
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    const Object *named = nullptr;
    const char *namedCommand = nullptr;
    if (auto unknown = expandAbbreviations(args, named, namedCommand)) {
        std::cerr << "netprefs: usage: no such object: " << *unknown << " (see netprefs --help)\n";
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
        }
        addParams(*sub, command, parsed);
        parsed.apps[&command] = sub;
    }

    std::reverse(args.begin(), args.end());
    try {
        app.parse(args);
    } catch (const CLI::ParseError &error) {
        if (error.get_exit_code() == 0) return app.exit(error);
        std::cerr << "netprefs: usage: " << error.what() << " (see netprefs --help)\n";
        return kExitUsage;
    }

    Invocation invocation;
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
    invocation.json = json;
    invocation.pretty = pretty;
    invocation.terse = terse;
    invocation.showSecrets = secrets;
    invocation.dryRun = dryRun;

    try {
        if (pretty && !json) fail(kExitUsage, "--pretty goes with --json");
        if (json && terse) fail(kExitUsage, "give either --json or --terse");
        if (!root.empty()) {
            std::error_code ignored;
            if (!std::filesystem::is_directory(root, ignored)) fail(kExitFailure, "no such root folder: " + root);
            setenv("NETPREFS_ROOT", std::filesystem::absolute(root).c_str(), 1);
        }
        // a try whose waiting process is gone is put back before anything else
        // reads or changes the location (confirm says so itself)
        if (invocation.command->object != std::string_view("confirm")) revertAbandonedTry();
        Result result;
        try {
            result = runInBracket(invocation, lock);
        } catch (const Failure &) {
            abandonArmedTry();
            throw;
        }
        if (tryArmed()) settleTry(result);
        else if (what == "location switch") noteSwitch(invocation, result);
        // a change is told by its exit status; only what it made (a new ID) is printed
        const Store store = invocation.command->store;
        bool quiet = (store == Store::Write || store == Store::SavesInSteps) && !invocation.json && !result.line;
        if (!quiet) std::cout << render(result, invocation);
        std::cout.flush();
        return kExitSuccess;
    } catch (const Failure &failure) {
        std::cerr << "netprefs: " << what << ": " << failure.message;
        if (failure.status) std::cerr << " (status " << *failure.status << ")";
        std::cerr << "\n";
        return failure.exitCode;
    }
}

} // namespace

} // namespace netprefs::cli

int main(int argc, char **argv)
{
    // Each run reads the preferences file once, and it may be tens of megabytes.
    ProcessHeapPrepareForLargeReads();
    return netprefs::cli::run(argc, argv);
}
