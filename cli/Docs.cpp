// The manual page and the bash completion script, both made from the command
// table, so that neither can fall behind the commands.
#include "Cli.h"

#include <set>
#include <sstream>

namespace netprefs::cli {

namespace {

// roff text: a backslash is written \e, and a line may not start with . or '.
std::string roff(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::string synopsisOf(const Command &command) {
    std::string text = command.object;
    if (*command.name) text.append(" ").append(command.name);
    for (const Param &param : command.params) {
        std::string shown = param.name;
        if (param.many) shown.append("...");
        if (param.kind == Param::Option) shown.append(" ").append(placeholderOf(param));
        text.append(param.required ? " " : " [").append(shown).append(param.required ? "" : "]");
    }
    return text;
}

struct ExitStatus {
    int code;
    const char *meaning;
};

constexpr ExitStatus kExitStatuses[] = {
    {kExitSuccess, "success"},
    {kExitFailure, "any other failure (an ambiguous name, a missing entity, a link that is down, a value the "
                   "machine cannot be configured with, a try that was not confirmed and was put back, ...)"},
    {kExitUsage, "the command line is not valid"},
    {kExitBusy, "the preferences are locked by another program, or another program changed them between the "
                "command's read and its save (nothing was saved: run the command again); or another \\-\\-try is pending"},
    {kExitDenied, "access to the preferences was denied"},
    {kExitDamaged, "the preferences are damaged (not a property list, or values of the wrong shape)"},
    {kExitNoSuchObject, "no such location, service or port"},
};

} // namespace

std::string placeholderOf(const Param &param) {
    if (param.kind == Param::Positional) return param.name;
    return param.placeholder ? param.placeholder : "VALUE";
}

std::string manualPage() {
    std::ostringstream out;
    out << ".TH NETPREFS 1 \"\" \"netprefs\" \"User Commands\"\n"
        << ".SH NAME\nnetprefs \\- manage network locations, services and their settings\n"
        << ".SH SYNOPSIS\n.B netprefs\n[\\fIOPTIONS\\fR] \\fIOBJECT\\fR [\\fICOMMAND\\fR] [\\fIARGS\\fR]\n"
        << ".SH DESCRIPTION\n"
        << "Reads and changes the network preferences. Objects and commands may be shortened to a prefix that names "
           "one alone; a prefix of several is an error that lists them. A command that deletes takes at least three "
           "letters, and prints what it deleted. An object given alone runs the command marked \"alone\" below; "
           "one without such a command names its commands. Locations and services "
           "are named by ID, by name, or as \\fBid:\\fRID (always an ID); a name that more than one carries is an "
           "error that lists their IDs. A command that fails changes nothing; it prints nothing on standard output "
           "before its changes are saved.\n"
        << ".SH OPTIONS\n";
    for (const GlobalOption &option : globalOptions()) {
        out << ".TP\n.B " << roff(optionNames(option.shortName, option.name));
        if (option.placeholder) out << " \\fI" << option.placeholder << "\\fR";
        out << "\n" << roff(option.help) << "\n";
    }
    out << ".SH COMMANDS\n";
    for (const Object &object : objectTable()) {
        out << ".SS " << object.name << "\n" << roff(object.summary);
        if (object.defaultCommand && *object.defaultCommand) out << " (alone: " << object.defaultCommand << ")";
        out << ".\n";
        for (const Command &command : commandTable()) {
            if (command.object != std::string_view(object.name)) continue;
            out << ".TP\n.B " << roff(synopsisOf(command)) << "\n" << roff(command.summary) << ".\n";
            for (const Param &param : command.params)
                out << ".br\n\\fI" << roff(optionNames(param.shortName, param.name)) << "\\fR: " << roff(param.help) << "\n";
        }
    }
    out << ".SH OUTPUT\n"
        << "Text for people by default. With \\fB\\-\\-json\\fR one JSON document; its field names are stable: "
           "locations have \\fBid\\fR, \\fBname\\fR, \\fBcurrent\\fR, \\fBserviceCount\\fR (and, from "
           "\\fBlocation show\\fR, \\fBservices\\fR and \\fBglobal\\fR); services \\fBid\\fR, "
           "\\fBname\\fR, \\fBdevice\\fR, \\fBkind\\fR, \\fBactive\\fR, \\fBstoredID\\fR (and \\fBentities\\fR); "
           "ports \\fBdevice\\fR, \\fBname\\fR, \\fBkind\\fR, \\fBtype\\fR, \\fBsubType\\fR, \\fBmac\\fR, "
           "\\fBrank\\fR; modem scripts \\fBname\\fR, \\fBdefault\\fR; "
           "traffic \\fBservice\\fR, \\fBname\\fR, \\fBstatus\\fR (as \\fBstatus\\fR tells it), "
           "\\fBinterface\\fR, \\fBconnectedSince\\fR (seconds since 1970) and \\fBuptimeSeconds\\fR (null unless "
           "connected), \\fBbytesIn\\fR, \\fBbytesOut\\fR, \\fBpacketsIn\\fR, \\fBpacketsOut\\fR, "
           "\\fBerrorsIn\\fR, \\fBerrorsOut\\fR; "
           "the live state of a service of the current location (in location show, service show and status) "
           "\\fBlive\\fR with \\fBinterface\\fR, \\fBoperationalState\\fR, \\fBprimary\\fR, \\fBipv4\\fR "
           "(\\fBaddresses\\fR, \\fBsubnetMasks\\fR, \\fBrouter\\fR), \\fBipv6\\fR (\\fBaddresses\\fR, "
           "\\fBprefixLengths\\fR, \\fBrouter\\fR), \\fBdns\\fR (\\fBserverAddresses\\fR, "
           "\\fBsearchDomains\\fR), and beside the services \\fBprimary\\fR (\\fBservice\\fR, \\fBinterface\\fR, "
           "\\fBrouter\\fR), and in status \\fBengine\\fR (as in apply, or null where it could not be asked); apply \\fBlocation\\fR, \\fBname\\fR, \\fBreloaded\\fR, \\fBengine\\fR "
           "(\\fBrunning\\fR, \\fBnot running\\fR, \\fBnot answering\\fR, or \\fBnot asked\\fR with \\-\\-no\\-reload; \\fBnot running\\fR and \\fBnot answering\\fR also in location switch; the engine is systemd\\-networkd) and \\fBnetworkd\\fR, the same word under its former name. Values of entities keep their stored keys; data is "
           "{\"$data\": \"HEX\"} and dates {\"$date\": \"YYYY\\-MM\\-DDTHH:MM:SSZ\"}; integers above 2^63\\-1 "
           "{\"$unsigned\": \"DIGITS\"}, reals JSON has no word for {\"$real\": \"nan\"} (or \"inf\", \"\\-inf\"), and "
           "a dictionary of one key beginning with \"$\" {\"$dict\": {...}}: forms that import and \\-\\-from read "
           "back as the same values. JSON that does not parse, nests deeper than 512 levels or holds the character "
           "U+0000 is a usage error naming its line and column. "
           "With \\fB\\-\\-terse\\fR, lists are one record per line with tab\\-separated fields, "
           "other results one \"PATH<tab>VALUE\" line per value; a backslash, tab, newline and carriage return in a "
           "value are written \\e\\e, \\et, \\en and \\er, other control characters \\exHH (\\eu00HH for C1), "
           "as text for people writes every control character. Passwords are shown as ******** unless "
           "\\fB\\-s\\fR is given, and are never taken from the command line: \\fB\\-\\-password\\-stdin\\fR reads "
           "one line from standard input. \\fB\\-f\\fR \\fIFIELDS\\fR keeps the fields named, in their order (the "
           "columns of a table; the members of JSON); \\fB\\-g\\fR \\fIFIELDS\\fR prints their values alone, "
           "tab\\-separated as with \\fB\\-\\-terse\\fR, one line per record. A table's heading of a field "
           "writes its words apart: \\fBserviceCount\\fR heads SERVICE\\-COUNT. Output that cannot be written "
           "(a full disk) is exit status 1.\n";
    out << ".SH ENTITY KEYS\n"
        << "\\fIKEY\\fR=\\fIVALUE\\fR stores \\fIVALUE\\fR as the type of its key: a key below takes text, a "
           "flag (0 or 1; also false/true, no/yes, off/on; stored as a number), a whole number (within the range "
           "given), or a list (text items separated by commas). A value that does not fit is an error that names "
           "the key. Any other key takes text; \\fIKEY\\fR:=\\fIJSON\\fR gives another type, and for a key below "
           "must fit its type too. A key has one type in every entity.\n";
    for (size_t i = 0; i < knownKeys().size();) {
        const std::string_view entity = knownKeys()[i].entity;
        out << ".TP\n.B " << entity << "\n";
        for (bool first = true; i < knownKeys().size() && knownKeys()[i].entity == entity; ++i, first = false)
            out << (first ? "" : ", ") << roff(knownKeys()[i].key) << " (" << roff(shortKeyType(knownKeys()[i])) << ")";
        out << "\n";
    }
    out << ".SH EXIT STATUS\n";
    for (const ExitStatus &status : kExitStatuses) out << ".TP\n.B " << status.code << "\n" << roff(status.meaning) << "\n";
    out << ".PP\nErrors are printed on standard error as \"netprefs: WHAT: message (status N)\".\n";
    out << ".SH ENVIRONMENT\n.TP\n.B NETPREFS_ROOT\nThe folder every file is read and written under (default /); "
           "\\fB\\-\\-root\\fR overrides it.\n.TP\n.B NETPREFS_PPPD\nThe program \\fBconnect\\fR runs as the PPP "
           "daemon instead of /usr/sbin/pppd.\n.TP\n.B XDG_CONFIG_HOME\nWhere the user's modem scripts are "
           "looked for.\n";
    out << ".SH FILES\n.TP\n.I /etc/netprefs/preferences.plist\nThe network preferences (mode 0644: every user may "
           "read them).\n.TP\n.I /etc/netprefs/preferences.plist.lock\nIts lock file.\n.TP\n"
           ".I /etc/netprefs/secrets.plist\nThe secrets of the preferences, the PPP passwords, kept apart (mode "
           "0600).\n.TP\n.I /etc/ppp/pap\\-secrets, /etc/ppp/chap\\-secrets\nThe PPP accounts \\fBconnect\\fR "
           "hands to pppd: one line per service, other lines kept (mode 0600).\n.TP\n"
           ".I /run/netprefs/ppp\\-SERVICE.options\nThe pppd options of a service, written at each \\fBconnect\\fR "
           "(mode 0600).\n.TP\n.I /etc/netprefs/sysfs\\-overrides.plist\nChanges to the ports read from /sys: hide, "
           "rename, modem or RS\\-232. The serial console (/sys/class/tty/console/active) is no port unless a line "
           "matching it says Hide false.\n.TP\n"
           ".I /run/netprefs/dynamic\\-store.plist\n"
           "The dynamic store, where saved changes are published.\n.TP\n.I /run/ppp\\-SERVICE.pid\n"
           "The PPP daemon's link file of a service (pid and interface).\n.TP\n"
           ".I /sys/class/net/IF/statistics/\nThe interface counters traffic reads.\n.TP\n"
           ".I /etc/netprefs/registry.plist\nThe description of the machine's ports; without it they are read from "
           "/sys.\n.TP\n.I /etc/chatscripts/, /usr/share/netprefs/modem\\-scripts/\nThe modem scripts (and "
           "$XDG_CONFIG_HOME/netprefs/modem\\-scripts/ of the user).\n.TP\n"
           ".I /run/systemd/network/\nThe systemd\\-networkd units apply writes for the current location.\n.TP\n"
           ".I /run/netprefs/applied\\-preferences.plist\nThe preferences as the last apply configured the machine "
           "(passwords only as references to the secrets file): what \\fBapply \\-\\-try\\fR puts back.\n.TP\n"
           ".I /var/lib/netprefs/pending\\-try.plist\nThe try waiting for a confirmation: the location to put back (for "
           "\\fBapply \\-\\-try\\fR, as it was applied), the waiting process and its deadline. A try whose process is "
           "gone (killed, or the machine restarted) is put back by the next command, and at boot by the boot unit.\n.TP\n"
           ".I /lib/systemd/system/netprefs\\-apply.service\nWrites the units at boot, before systemd\\-networkd "
           "starts (\\fBsystemctl enable netprefs\\-apply.service\\fR).\n";
    out << ".SH EXAMPLES\n.nf\nnetprefs location list\nnetprefs loc clone Home \"Home copy\"\n"
           "netprefs \\-j \\-p service list \\-l Home\nnetprefs entity set global DNS "
           "'ServerAddresses:=[\"192.0.2.1\"]'\nnetprefs traffic\n.fi\n";
    return out.str();
}

std::string bashCompletion() {
    std::ostringstream out;
    std::string objects, globals;
    for (const Object &object : objectTable()) objects += std::string(object.name) + " ";
    // options of commands that take a value: the word after them is no positional
    std::set<std::string> withValues;
    auto insertBoth = [&withValues](const char *shortName, const char *name) {
        if (shortName) withValues.insert(shortName);
        withValues.insert(name);
    };
    for (const Command &command : commandTable())
        for (const Param &param : command.params)
            if (param.kind == Param::Option) insertBoth(param.shortName, param.name);
    for (const GlobalOption &option : globalOptions())
        if (option.value) insertBoth(option.shortName, option.name);
    std::string valueOptions;
    for (const std::string &name : withValues) valueOptions.append(valueOptions.empty() ? "" : "|").append(name);
    for (const GlobalOption &option : globalOptions())
        globals += (option.shortName ? std::string(option.shortName) + " " : std::string()) + option.name + " ";
    out << "# bash completion for netprefs; made from its command table.\n"
        << "_netprefs_ids() {\n"
        << "    # IDs (devices) and names of locations, services or ports (\"location\", \"service\", \"port\") in terse form, each once\n"
        << "    local root=()\n"
        << "    [ -n \"$_netprefs_root\" ] && root=(--root \"$_netprefs_root\")\n"
        << "    netprefs \"${root[@]}\" -t \"$1\" list 2>/dev/null | cut -f1,2 | tr '\\t' '\\n' | awk '!seen[$0]++'\n"
        << "}\n"
        << "_netprefs() {\n"
        << "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        << "    local object= command= i word positional=0 _netprefs_root=\n"
        << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        << "        word=${COMP_WORDS[i]}\n"
        << "        case $word in\n"
        << "            --root) _netprefs_root=${COMP_WORDS[i+1]}; ((i++)); continue ;;\n"
        << "            " << valueOptions << ") ((i++)); continue ;;\n"
        << "            -*) continue ;;\n"
        << "        esac\n"
        << "        if [ -z \"$object\" ]; then object=$word\n"
        << "        elif [ -z \"$command\" ]; then command=$word\n"
        << "        else ((positional++)); fi\n"
        << "    done\n"
        << "    local IFS=$'\\n'\n"
        << "    case $prev in\n"
        << "        --root) COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n"
        << "        --from) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
        << "        -l|--location) COMPREPLY=($(compgen -W \"$(_netprefs_ids location)\" -- \"$cur\")); return ;;\n"
        << "        " << valueOptions << ") return ;;  # a value of the user's own\n"
        << "    esac\n"
        << "    IFS=$' \\t\\n'\n"
        << "    if [ -z \"$object\" ]; then\n"
        << "        COMPREPLY=($(compgen -W \"" << globals << objects << "\" -- \"$cur\")); return\n"
        << "    fi\n"
        << "    case $object in\n";
    for (const Object &object : objectTable()) {
        std::string commands;
        bool selfCommand = object.defaultCommand && !*object.defaultCommand;
        for (const Command &command : commandTable())
            if (command.object == std::string_view(object.name) && *command.name) commands += std::string(command.name) + " ";
        out << "        " << object.name << ")\n";
        if (selfCommand) out << "            positional=$((positional + (${#command} > 0 ? 1 : 0))); command=\n";
        else out << "            if [ -z \"$command\" ]; then COMPREPLY=($(compgen -W \"" << commands << "\" -- \"$cur\")); return; fi\n";
        out << "            case $command in\n";
        for (const Command &command : commandTable()) {
            if (command.object != std::string_view(object.name)) continue;
            std::string options;
            std::vector<const Param *> positionals;
            for (const Param &param : command.params) {
                if (param.kind == Param::Positional) positionals.push_back(&param);
                else options += (param.shortName ? std::string(param.shortName) + " " : std::string()) + param.name + " ";
            }
            out << "                " << (*command.name ? command.name : "\"\"") << ")\n"
                << "                    case $cur in -*) COMPREPLY=($(compgen -W \"" << options << "\" -- \"$cur\")); return ;; esac\n"
                << "                    case $positional in\n";
            for (size_t index = 0; index < positionals.size(); ++index) {
                const Param &param = *positionals[index];
                std::string words;
                switch (param.completion) {
                case Completion::Location: words = "$(_netprefs_ids location)"; break;
                case Completion::Service: words = "$(_netprefs_ids service)"; break;
                case Completion::Port: words = "$(_netprefs_ids port)"; break;
                case Completion::ServiceOrGlobal: words = "global\n$(_netprefs_ids service)"; break;
                case Completion::Protocol: words = "AirPort AppleTalk DNS Ethernet FireWire IPv4 IPv6 Interface Modem NetInfo PPP PPPoE Proxies"; break;
                case Completion::Words: words = param.words ? param.words : ""; break;
                case Completion::File:
                case Completion::None: break;
                }
                out << "                        ";
                if (param.many && index == 0) out << "*";
                else out << index << (param.many ? "|*" : "");
                out << ") ";
                if (param.completion == Completion::File) out << "COMPREPLY=($(compgen -f -- \"$cur\"))";
                else if (!words.empty()) out << "IFS=$'\\n' COMPREPLY=($(compgen -W \"" << words << "\" -- \"$cur\"))";
                else out << ":";
                out << " ;;\n";
            }
            out << "                    esac ;;\n";
        }
        out << "            esac ;;\n";
    }
    out << "    esac\n}\ncomplete -F _netprefs netprefs\n";
    return out.str();
}

} // namespace netprefs::cli
