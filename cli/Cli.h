// What the parts of the command line share: the command table, the parsed
// invocation, failures with their exit codes, and conversions between
// property-list values, text and JSON.
#ifndef NETPREFS_CLI_CLI_H
#define NETPREFS_CLI_CLI_H

#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/CFRefPrivate.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace netprefs::cli {

using Json = nlohmann::ordered_json;

// Documented exit statuses.
enum ExitCode {
    kExitSuccess = 0,
    kExitFailure = 1,
    kExitUsage = 2,
    kExitBusy = 3, // the store is locked by another program, or changed under us
    kExitDenied = 4,
    kExitDamaged = 5,
    kExitNoSuchObject = 10,
};

// A command that cannot go on; main prints it and exits with exitCode.
struct Failure {
    int exitCode;
    std::string message;
    std::optional<OSStatus> status;
};

[[noreturn]] void fail(int exitCode, std::string message);
// Throws a Failure telling what the status means, when err is not noErr.
void check(OSStatus err, std::string_view context = {});
// The exit code and the words a user understands for a status.
int exitCodeOf(OSStatus status);
std::string explain(OSStatus status);

// ---- the command table ----

// What a shell may offer for a parameter's value.
// Assignment: KEY= for the known keys of the entity named by the positional before it.
enum class Completion {
    None,
    Location,
    Service,
    ServiceOrGlobal,
    Protocol,
    Port,
    File,
    Words,
    Assignment
};

struct Param {
    enum Kind {
        Positional,
        Option,
        Flag
    };
    Kind kind;
    const char *shortName = nullptr; // option and flag: "-x", or null
    const char *name;                // positional: its placeholder; option and flag: "--long"
    const char *help;
    bool required = false;
    bool many = false; // positional only: takes every remaining word
    Completion completion = Completion::None;
    const char *words = nullptr;       // Completion::Words: the choices, space-separated
    const char *placeholder = nullptr; // option: what its value is called ("L", "SECONDS", "FILE")
};

// "-x,--long" as the parser takes it, or "--long" alone.
std::string optionNames(const char *shortName, const char *name);

// What a command prints: data, as one JSON document with --json; else a
// table of columns when columns are given (data is an array of objects),
// else one line when line is set, else the data as "key: value" lines.
// A summary, when set, is what text for people prints instead: a table of
// a detailed document, which --json, --terse, -f and -g keep whole.
struct Summary {
    Json rows;
    std::vector<std::string> columns;
};
struct Result {
    Json data;
    std::vector<std::string> columns = {};
    std::optional<std::string> line = {};
    std::optional<Summary> summary = {};
};

// A word to the user, told on standard error once the command has
// succeeded (not with --json, whose document says it); one line each.
// evenWithJson: for a command whose JSON is a stored value, where no field could say it.
void noticeOnSuccess(std::string text, bool evenWithJson = false);
const std::vector<std::string> &pendingNotices(bool json);

struct Invocation;
using Handler = Result (*)(const Invocation &);

// What bracket of the preferences main runs a command in: none, one that
// saves nothing, or one that saves the command's changes. A command whose
// changes must be saved in steps of their own (SavesInSteps) gets no bracket
// and honours --dry-run itself; it prints like a write.
enum class Bracket {
    None,
    Read,
    Write,
    SavesInSteps
};

// What main does around a command for the machine's engine and a try.
enum class Applying {
    None,
    Switches, // configures the machine with another location: told what the engine made of it
    Confirms, // settles a pending try itself: an abandoned try is not put back before it runs
};

struct Command {
    const char *object;
    const char *name; // "" for an object that is its own command
    const char *summary;
    std::vector<Param> params = {};
    Handler run;
    Bracket bracket;
    Applying applying = Applying::None;
    bool givesValues = false;     // its values are the user's own: one the machine cannot take is a usage error
    bool notesNotApplied = false; // configures the machine: names what the current location holds that is not applied
};

struct Object {
    const char *name;
    const char *summary;
    const char *defaultCommand; // what the bare object runs
};

const std::vector<Object> &objectTable();
const std::vector<Command> &commandTable();

// A command as given: the command, its parameters' values and the global
// options. A value is read through its Param; a lookup that the command does
// not allow, or of a required value not given, is a Failure, never an
// exception of the container.
struct Invocation {
    const Command *command = nullptr;
    std::map<std::string, std::vector<std::string>> values; // by the param's name

    // the global options (see globalOptions())
    bool json = false;
    bool pretty = false;
    bool terse = false;
    bool showPasswords = false; // --show-secrets
    bool dryRun = false;
    bool lock = false;
    bool version = false;
    std::string root;
    std::string fields;
    std::string getValues;

    // Whether the command has param at all (asking a command for one it does not take is a fault).
    bool takes(const Param &param) const;
    bool has(const Param &param) const;
    const std::string &one(const Param &param) const;
    std::optional<std::string> optional(const Param &param) const;
    const std::vector<std::string> &all(const Param &param) const;

private:
    const std::vector<std::string> *given(const Param &param) const;
};

// Global options, documented with the table; each names the Invocation field it sets.
struct GlobalOption {
    const char *shortName = nullptr;   // "-x", or null
    const char *name;                  // "--long"
    const char *placeholder = nullptr; // null for a flag
    const char *help;
    bool Invocation::*flag = nullptr;         // a flag's field
    std::string Invocation::*value = nullptr; // an option's field
};
const std::vector<GlobalOption> &globalOptions();

// ---- applying the current location ----

// Puts back a try whose waiting process is gone, and says so (main, before a
// command); reload: the engine is asked to take the put-back at once.
void revertAbandonedTry(bool reload);
// A try was recorded by this command (location switch --try, apply --try);
// main then settles it once the command's changes are saved: it waits for a
// confirmation, or puts the previous location back and throws a Failure.
bool tryArmed();
void settleTry(Result &result);
// This command's own change is saved (or handed to the engine): from here a
// failure puts the previous location back.
void markTryChangedMachine();
// The command failed after recording its try: the previous location is put
// back when the command changed anything, else only the record goes.
void abandonArmedTry();
// Why setID must stay: a pending try goes back to it; nullopt when none does.
std::optional<std::string> triedAwayFrom(const std::string &setID);
// After a saved location switch: a note when networkd is not running.
void noteSwitch(const Invocation &invocation, Result &result);
// After a switch is applied: dials the current location's active PPP services
// that dial on demand and are down (LinkCommands.cpp); one note on standard
// error for each that cannot be started, saying why.
void dialOnDemandServices(const Invocation &invocation);
// location switch: records the try, when asked for, before the switch.
void armLocationSwitch(const Invocation &invocation, CFStringRef target);
Result applyCurrent(const Invocation &invocation);
Result confirmTry(const Invocation &invocation);
// Adds "live" (interface, operational state, addresses, routers, DNS, primary)
// to service records of the current location; returns the primary service's
// record ({service, interface, router}), or null; engine, when given, is set to
// what the engine is as the refresh found it ("running", "not running", "not
// answering", or null).
Json addLiveState(Json &records, Json *engine = nullptr, Json *engineName = nullptr);

// ---- strings ----

CFRef<CFStringRef> makeString(std::string_view text);
std::string utf8(CFStringRef string);
// The string value of a property-list value, or nullopt for another kind.
std::optional<std::string> stringValue(CFTypeRef value);
std::string readTextFile(const std::string &path);
// Whether two names are the same in any case ("ipv4" is IPv4, "büro" Büro).
bool sameLetters(std::string_view a, std::string_view b);

// ---- what a user may have meant ----

// The edits that turn one word into another, in any case: how near a misspelt word is.
size_t editDistance(std::string_view a, std::string_view b);
// " (did you mean NAME?)" for the name nearest word, when one is near enough.
template <typename Names>
std::string didYouMean(std::string_view word, const Names &names) {
    std::string best;
    size_t bestDistance = std::min<size_t>(2, word.size() / 2);
    for (std::string_view name : names) {
        size_t distance = editDistance(word, name);
        if (distance <= bestDistance && (best.empty() || distance < bestDistance)) {
            best = name;
            bestDistance = distance;
        }
    }
    return best.empty() ? std::string() : " (did you mean " + best + "?)";
}
// The password on standard input: one line, without its newline. On a
// terminal it is asked for ("Password for LOCATION: " on standard error, or
// "Password: " without one) and not echoed.
CFRef<CFStringRef> passwordFromStdin(const std::string &location = {});

// ---- values ----

// How password values leave the program: masked, decoded to text, or as stored.
enum class ShownPasswords {
    Masked,
    Decoded,
    Raw
};
constexpr std::string_view kMask = "********";
bool isPasswordKey(std::string_view key);

Json toJson(CFTypeRef value, ShownPasswords shown, std::string_view key = {});
// Throws a Failure naming where for what a property list cannot hold.
CFRef<CFTypeRef> fromJson(const Json &value, const std::string &where);
// The JSON document text holds; a usage failure naming where and the place
// in the text, never quoting it, for text that is not JSON or nests too deep.
Json parseJson(const std::string &text, const std::string &where);
// A file holding an XML property list or a JSON document.
CFRef<CFTypeRef> readPropertyListFile(const std::string &path);

// ---- the types of the entity keys the library knows ----

// Text is a string; a flag the number 0 or 1; a number a 32-bit integer in
// [min, max]; a text list an array of strings.
enum class KeyType {
    Text,
    Number,
    Flag,
    TextList,
    NumberList
};

struct KnownKey {
    const char *entity; // where the library writes it (the manual groups by it)
    const char *key;
    KeyType type;
    int64_t min = 0;
    int64_t max = INT32_MAX;
};

// The schema's entity names, as the store spells them.
std::span<const std::string_view> schemaEntities();
// The schema's spelling of an entity named in any case; nullopt when the schema has none of the name.
std::optional<std::string_view> schemaEntity(std::string_view given);

std::span<const KnownKey> knownKeys();
// The schema's spelling of a key of entity named in any case; nullopt when
// the entity has no such key (the store's __INACTIVE__ and passwords are keys of every entity).
std::optional<std::string_view> schemaKey(std::string_view entity, std::string_view key);
// The usage Failure for a key the entity does not have: a did-you-mean among
// its keys and the words people use for them ("Gateway": Router).
[[noreturn]] void unknownKey(std::string_view entity, std::string_view key);
// The key by its name, whatever the entity (a name has one type everywhere); null when unknown.
const KnownKey *knownKey(std::string_view key);
// "text", "a flag (0 or 1 ...)", "a whole number from 0 to 65535" ...
std::string describeKeyType(const KnownKey &known);
// The same in a word or two for the manual's list: "text", "flag", "number 0 to 65535" ...
std::string shortKeyType(const KnownKey &known);
// What apply takes of the key ("DHCP, BOOTP, ..."), for the manual; empty when its type says all.
std::string_view keyValues(const KnownKey &known);
// What KEY=TEXT stores: a value of the key's type (text for an unknown key);
// a usage Failure naming the key when the text does not fit.
CFRef<CFTypeRef> valueOfAssignment(std::string_view key, std::string_view text);
// What KEY:=JSON stores: value (made from given) when it fits a known key's
// type, a flag given as a boolean as its number; else a usage Failure.
CFRef<CFTypeRef> checkedValueOfKey(std::string_view key, CFRef<CFTypeRef> value, const Json &given);

// ---- output ----

std::string render(const Result &result, const Invocation &invocation);

// ---- the manual and the completion script, from the tables ----

// What a parameter's value is called: a positional's name, an option's placeholder.
std::string placeholderOf(const Param &param);

std::string manualPage();
std::string bashCompletion();

} // namespace netprefs::cli

#endif
