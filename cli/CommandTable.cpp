// The one command table, assembled from the rows each object's source
// exports: it drives parsing, the manual page and the completion script.
// Also the global options.
#include "Commands.h"

#include <algorithm>
#include <iterator>

namespace netprefs::cli {

// Holds the tables that describe the command line: the objects, the commands and the global
// options. Each is a function-local static, built on the first call and returned by const
// reference, so pointers to its rows stay valid while the program runs. Objects and commands are
// joined only by the object's name, compared as text, so the two spellings must agree. A global
// option names the Invocation field it sets through a member pointer, which lets a caller store a
// value without knowing the option. optionNames joins the spellings of an option: "-l" and
// "--location" give "-l,--location", a null short name "--location" alone.
std::string optionNames(const char *shortName, const char *name) {
    return shortName ? std::string(shortName) + "," + name : std::string(name);
}

const std::vector<Object> &objectTable() {
    // The third field has three meanings: a name is the command the bare object runs ("location"
    // runs "list"), "" marks an object that is its own command, whose row in the command table has
    // an empty name, and nullptr says the bare object runs nothing. The order of the rows is the
    // order of the manual's sections.
    static const std::vector<Object> objects = {
        {"location", "network locations (sets of services)", "list"},
        {"service", "the network services of a location", "list"},
        {"entity", "the entities (protocol settings) of a service or of a location", nullptr},
        {"traffic", "the statistics of a service's PPP link", ""},
        {"export", "write the locations and services as a property list", ""},
        {"import", "replace the locations and services by those of a file", ""},
        {"convert", "the address and password conversions", nullptr},
        {"wifi", "the Wi-Fi network each Wi-Fi service of a location joins", "show"},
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
        {"engine", "which engine configures the machine: systemd-networkd or NetworkManager", "show"},
    };
    return objects;
}

// An object's commands keep the order of their source's rows: it is the
// order of the help, the manual and the completion.
const std::vector<Command> &commandTable() {
    static const std::vector<Command> commands = [] {
        std::vector<Command> all;
        // The list holds function pointers, so every group must have the same signature. Each call
        // returns a temporary vector that lives until the move ends, so the rows, with their
        // parameter vectors, are moved out and not copied.
        for (auto rows : {locationCommands, serviceCommands, entityCommands, linkCommands, transferCommands,
                          wifiCommands, portCommands, recipeCommands, applyCommands, engineCommands})
            std::ranges::move(rows(), std::back_inserter(all));
        return all;
    }();
    return commands;
}

const std::vector<GlobalOption> &globalOptions() {
    // A row sets either flag or value, never both. An option with a value needs a placeholder too:
    // the manual tells the two kinds apart by placeholder, the completion script by value.
    static const std::vector<GlobalOption> options = {
        // clang-format off
        {.shortName = "-j", .name = "--json", .help = "print one JSON document on standard output", .flag = &Invocation::json},
        {.shortName = "-p", .name = "--pretty", .help = "indent the JSON output", .flag = &Invocation::pretty},
        {.shortName = "-t", .name = "--terse",
         .help = "print tab-separated lines for scripts (\\t, \\n, \\r and \\\\ escaped)", .flag = &Invocation::terse},
        {.shortName = "-s", .name = "--show-secrets", .help = "show passwords instead of ********",
         .flag = &Invocation::showPasswords},
        {.shortName = "-n", .name = "--dry-run", .help = "do everything but save the changes", .flag = &Invocation::dryRun},
        {.name = "--lock", .help = "hold the preferences lock for the whole command (waiting for it)", .flag = &Invocation::lock},
        {.name = "--root", .placeholder = "DIR", .help = "the root folder of every file read or written (as NETPREFS_ROOT)",
         .value = &Invocation::root},
        {.shortName = "-f", .name = "--fields", .placeholder = "FIELDS",
         .help = "print only these fields (comma-separated), in this order: columns of a list, fields of a record, "
                 "also with --json",
         .value = &Invocation::fields},
        {.shortName = "-g", .name = "--get-values", .placeholder = "FIELDS",
         .help = "print only the values of these fields, tab-separated, a line per record (for scripts)",
         .value = &Invocation::getValues},
        {.shortName = "-V", .name = "--version", .help = "print the version and exit", .flag = &Invocation::version},
        // clang-format on
    };
    return options;
}

} // namespace netprefs::cli
