// The manual page and the bash completion script, both made from the command
// table, so that neither can fall behind the commands.
#include "Cli.h"

#include <set>
#include <sstream>

namespace netprefs::cli {

namespace {

// roff text: a backslash is written \e, and a line may not start with . or '.
std::string roff(std::string_view text) {
    // Takes plain text only: text that already holds roff escapes would have its backslashes
    // escaped again. Markup such as \fI is therefore written around a call, never passed through
    // it.
    std::string out;
    for (char c : text) {
        // A bare hyphen may be typeset as a typographic one; \- keeps the minus sign that a reader
        // can copy or search for in an option name. "a\b-c" becomes "a\eb\-c".
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    // \& prints nothing but takes the first place on the line, so that roff does not read the text
    // as a request. Only the start of the whole text is looked at, so text passed in should be a
    // single line.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// Optional parameters get brackets, and an option is followed by what its value is called. For
// apply, whose name is empty, the parts are "apply", " [--no-reload]" and " [--try SECONDS]". The
// result is plain text, which the caller still has to pass through roff().
std::string synopsisOf(const Command &command) {
    std::string text = command.object;
    if (*command.name) text.append(" ").append(command.name);
    for (const Param &param : command.params) {
        std::string shown = param.name;
        if (param.many) shown.append("...");
        if (param.kind == Param::Option) shown.append(" ").append(placeholderOf(param));
        // The space before a parameter belongs to its opening part, so a command without
        // parameters ends without a trailing blank.
        text.append(param.required ? " " : " [").append(shown).append(param.required ? "" : "]");
    }
    return text;
}

// Pairs a code with its words for the manual's EXIT STATUS section.
struct ExitStatus {
    int code;
    const char *meaning;
};

// The rows use the enumerators, so a changed number reaches the manual by itself. A new ExitCode
// does not: nothing ties the enum to this list, and it needs a row here. The order is the one
// printed.
constexpr ExitStatus kExitStatuses[] = {
    {kExitSuccess, "success"},
    {kExitFailure, "any other failure (an ambiguous name, a missing entity, a link that is down, a value the "
                   "machine cannot be configured with, a try that was not confirmed and was put back, ...)"},
    {kExitUsage, "the command line is not valid"},
    {kExitBusy, "the preferences are locked by another program, or another program changed them between the "
                "command's read and its save (nothing was saved: run the command again); or another --try is pending"},
    {kExitDenied, "access to the preferences was denied"},
    {kExitDamaged, "the preferences are damaged (not a property list, or values of the wrong shape)"},
    {kExitNoSuchObject, "no such location, service or port"},
};

} // namespace

// An option without a placeholder of its own is shown as taking VALUE, so the synopsis never
// prints an option as if it were a flag.
std::string placeholderOf(const Param &param) {
    if (param.kind == Param::Positional) return param.name;
    return param.placeholder ? param.placeholder : "VALUE";
}

// Writes the page from top to bottom into one stream. The fixed prose is roff source with its
// escapes already in place, while words from the tables go through roff() first. Each piece must
// end in a newline, because a request such as .SH or .TP counts only at the start of a line.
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
    // After .TP the next line is the tag and what follows is the indented body, so the names and
    // the help must be on separate lines. The placeholder is written past roff() because its \fI
    // and \fR must keep their backslashes.
    for (const GlobalOption &option : globalOptions()) {
        out << ".TP\n.B " << roff(optionNames(option.shortName, option.name));
        if (option.placeholder) out << " \\fI" << option.placeholder << "\\fR";
        out << "\n"
            << roff(option.help) << "\n";
    }
    out << ".SH COMMANDS\n";
    for (const Object &object : objectTable()) {
        out << ".SS " << object.name << "\n"
            << roff(object.summary);
        // The null test has to come before the look at the first character. "location" adds "
        // (alone: list)"; an object that is its own command, or one with no default, adds nothing.
        if (object.defaultCommand && *object.defaultCommand) out << " (alone: " << object.defaultCommand << ")";
        // The full stop is added here and after each command's summary, so summaries in the tables
        // are written without one. It follows the summary on the same line and so cannot be taken
        // for a request.
        out << ".\n";
        for (const Command &command : commandTable()) {
            // Both names are C strings, and comparing them directly would compare addresses; the
            // string_view makes it a comparison of text. A command whose object has no row in the
            // object table would appear in no section.
            if (command.object != std::string_view(object.name)) continue;
            out << ".TP\n.B " << roff(synopsisOf(command)) << "\n"
                << roff(command.summary) << ".\n";
            // .br starts a new output line, which keeps each parameter on its own under the
            // command instead of being filled into one paragraph. A positional has no short name,
            // so optionNames gives just its placeholder.
            for (const Param &param : command.params)
                out << ".br\n\\fI" << roff(optionNames(param.shortName, param.name)) << "\\fR: " << roff(param.help) << "\n";
        }
    }
    // This prose is written by hand, and so are the JSON field names in it. The lists in
    // kFieldsOfObjects, which the completion script offers for -f and -g, repeat many of them: a
    // field that is added or renamed has to be changed in both places.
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
           "\\fBrouter\\fR), and in status \\fBengine\\fR (as in apply, or null where it could not be asked), which text for people of \\fBstatus\\fR without a service sums up in one line a "
           "service (NAME, DEVICE, STATE, ADDRESS, PRIMARY) while \\fB\\-\\-json\\fR, \\fB\\-\\-terse\\fR, "
           "\\fB\\-f\\fR and \\fB\\-g\\fR keep the whole document; apply \\fBlocation\\fR, \\fBname\\fR, \\fBreloaded\\fR, \\fBengine\\fR "
           "(\\fBrunning\\fR, \\fBnot running\\fR, \\fBnot answering\\fR, or \\fBnot asked\\fR with \\-\\-no\\-reload and for a root the engine does not read, whether or not it runs; \\fBnot running\\fR, \\fBnot answering\\fR and \\fBnot asked\\fR also in location switch; the engine is systemd\\-networkd) and \\fBnetworkd\\fR, the same word under its former name. Values of entities keep their stored keys; data is "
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
    // Explains how assignments are read; the list of keys after it comes from the schema. The .PP
    // requests inside the text stand between newlines so that they begin a line, and a paragraph
    // added here needs the same.
    out << ".SH ENTITY KEYS\n"
        << "\\fIKEY\\fR=\\fIVALUE\\fR stores \\fIVALUE\\fR as the type of its key: a key below takes text, a "
           "flag (0 or 1; also false/true, no/yes, off/on; stored as a number), a whole number (within the range "
           "given), or a list (text items separated by commas). A value that does not fit is an error that names "
           "the key. \\fIKEY\\fR:=\\fIJSON\\fR must fit the key's type too. Entities and keys are named in any case "
           "and stored in the spelling below; a key the entity does not have is a usage error that names the key "
           "meant when one is near (Gateway: Router), unless \\fB\\-\\-force\\fR stores it as given, as text "
           "(\\fIKEY\\fR:=\\fIJSON\\fR: any type). A key has one type in every entity. One item given "
           "with \\fIKEY\\fR:=\\fIJSON\\fR where a list belongs (\\fBPrefixLength:=64\\fR) is the list of it.\n.PP\n"
           "A change to any location, the current one or one named with \\fB\\-l\\fR, is checked as apply checks "
           "it: a value the machine cannot take (a method the family has none of, an address or mask that is none, "
           "the subnet's own or broadcast address) is refused, exit status 2 for a value given to \\fBentity set\\fR "
           "or \\fBadd\\fR, naming service, entity and key and what the key takes. A value refused that was stored "
           "before does not stop an edit of another. \\fBAddresses=\\fR\\fIADDRESS\\fR/\\fILENGTH\\fR[,...] "
           "stores each address with its mask in \\fBSubnetMasks\\fR (IPv6: its \\fBPrefixLength\\fR); an address "
           "without one takes its class's mask (10.x /8, 172.16.x /16, 192.168.x /24; IPv6: 64), as apply does, and "
           "\\fBentity set\\fR says so on standard error. One mask or prefix length stored for several addresses "
           "is the mask of each.\n.PP\n"
           "Some settings are stored and not applied by the engine: Proxies (for programs that read them), the "
           "location's global DNS (each service's own DNS entity is applied) and AppleTalk. \\fBentity set\\fR and \\fBadd\\fR of one say "
           "so on standard error (with \\fB\\-\\-json\\fR too); \\fBlocation switch\\fR and \\fBapply\\fR name each "
           "the location holds, on standard error or in the JSON field \\fBnotApplied\\fR (a list of "
           "\\fBservice\\fR, null for the location's own, \\fBentity\\fR, \\fBkey\\fR and \\fBwhy\\fR).\n";
    // The outer loop has no step of its own: the inner one moves i past all rows of the entity.
    // The entity is read from row i itself, so the inner loop runs at least once and the outer one
    // always gets on. Rows of one entity must stand together in knownKeys(), or it would get a
    // second heading.
    for (size_t i = 0; i < knownKeys().size();) {
        const std::string_view entity = knownKeys()[i].entity;
        out << ".TP\n.B " << entity << "\n";
        // first is true for the first key of an entity only, which puts the comma before every key
        // but that one.
        for (bool first = true; i < knownKeys().size() && knownKeys()[i].entity == entity; ++i, first = false) {
            const KnownKey &known = knownKeys()[i];
            const std::string_view values = keyValues(known);
            const std::string type = shortKeyType(known);
            // A key whose type is "text" with the values "DHCP, BOOTP" is printed as "KEY (text:
            // DHCP, BOOTP)"; with no values listed it is "KEY (text)". The colon and the values
            // are joined before the escaping, so both parts are escaped once.
            out << (first ? "" : ", ") << roff(known.key) << " ("
                << roff(values.empty() ? type : type + ": " + std::string(values)) << ")";
        }
        out << "\n";
    }
    out << ".SH EXIT STATUS\n";
    for (const ExitStatus &status : kExitStatuses) out << ".TP\n.B " << status.code << "\n"
                                                       << roff(status.meaning) << "\n";
    out << ".PP\nErrors are printed on standard error as \"netprefs: WHAT: message\", followed by \" (status N)\" "
           "when a call of the library failed with status N (a usage error, or a name of nothing, has none).\n";
    out << ".SH ENVIRONMENT\n.TP\n.B NETPREFS_ROOT\nThe folder every file is read and written under (default /); "
           "\\fB\\-\\-root\\fR overrides it.\n.TP\n.B NETPREFS_PPPD\nThe program \\fBconnect\\fR runs as the PPP "
           "daemon instead of /usr/sbin/pppd.\n.TP\n.B XDG_CONFIG_HOME\nWhere the user's modem scripts are "
           "looked for.\n";
    // The paths in this section are plain text and not taken from the code that opens the files,
    // so a path that moves has to be changed here as well. Hyphens in them are escaped by hand, as
    // the text does not pass through roff().
    out << ".SH FILES\n.TP\n.I /etc/netprefs/preferences.plist\nThe network preferences (mode 0644: every user may "
           "read them).\n.TP\n.I /etc/netprefs/preferences.plist.lock\nIts lock file.\n.TP\n"
           ".I /etc/netprefs/secrets.plist\nThe secrets of the preferences, the PPP passwords and Wi\\-Fi "
           "passphrases, kept apart (mode 0600).\n.TP\n.I /etc/ppp/pap\\-secrets, /etc/ppp/chap\\-secrets\nThe PPP accounts \\fBconnect\\fR "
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
           ".I /usr/lib/systemd/system/netprefs\\-apply.service\nWrites the units at boot, before systemd\\-networkd "
           "starts (\\fBsystemctl enable netprefs\\-apply.service\\fR). Only systemd\\-networkd reads them, so it "
           "must be enabled too (\\fBsystemctl enable systemd\\-networkd\\fR).\n";
    // .nf turns off line filling so that each example command keeps its own line; .fi must turn it
    // on again before the next section's prose.
    out << ".SH EXAMPLES\n.nf\nnetprefs location list\nnetprefs loc clone Home \"Home copy\"\n"
           "netprefs \\-j \\-p service list \\-l Home\n"
           "netprefs entity set \"Built\\-in Ethernet\" IPv4 ConfigMethod=Manual Addresses=192.0.2.20/24 "
           "Router=192.0.2.1 \\-l Home\n"
           "netprefs entity set \"Built\\-in Ethernet\" DNS ServerAddresses=192.0.2.53,192.0.2.54 \\-l Home\n"
           "netprefs wifi join \"Wi\\-Fi\" Home \\-\\-password\\-stdin < passphrase.txt\n"
           "netprefs location switch Home\nnetprefs traffic\n.fi\n";
    out << ".SH SEE ALSO\n\\fBsystemd\\-networkd\\fR(8), \\fBpppd\\fR(8). In the source: README.md (a quick start), "
           "docs/APPLYING.md (entity keys as systemd\\-networkd unit lines, what apply checks, a try's record), "
           "docs/DIALLING.md (entity keys as pppd options), docs/COMMAND\\-LINE.md, docs/ARCHITECTURE.md (every "
           "file), docs/LIBRARY.md (the library from C).\n";
    return out.str();
}

namespace {

// The fields -f and -g take, by object: the stable names of its JSON records.
constexpr std::pair<const char *, const char *> kFieldsOfObjects[] = {
    {"location", "id name current serviceCount primary services global"},
    {"service", "id name device kind active storedID entities live"},
    {"port", "device name kind type subType mac rank"},
    {"modem-script", "name default"},
    {"traffic", "service name status interface connectedSince uptimeSeconds bytesIn bytesOut packetsIn packetsOut "
                "errorsIn errorsOut"},
    {"connect", "service name status interface"},
    {"disconnect", "service name status interface"},
    {"status", "service name status interface location primary services engine engineName"},
    {"appletalk", "location active"},
    {"apply", "location name reloaded engine networkd engineName"},
};

// The parts of the script that do not depend on the table. The line up to the
// cursor is read as the shell reads it (quotes, backslashes), not from
// COMP_WORDS, which splits KEY=VALUE and id:ID apart and keeps the quotes; a
// reply replaces the shell's own word (what follows its last break, = or :,
// or the quote open at the cursor), quoted unless a quote is open.
constexpr const char *kHelpers = R"SH(_netprefs_list() {
    # the first two fields of netprefs -t ARGS (IDs or devices, and names), each once
    local root=()
    [ -n "$_netprefs_root" ] && root=(--root "$_netprefs_root")
    netprefs "${root[@]}" -t "$@" 2>/dev/null | cut -f1,2 | tr '\t' '\n' | awk 'NF && !seen[$0]++'
}
_netprefs_split() {
    # $1 as the shell splits it: _netprefs_words unquoted, the last the one being completed;
    # _netprefs_quote the quote open at its end; _netprefs_break how much of the last word precedes the shell's word
    local line=$1 i c word= quote= inword=
    _netprefs_words=() _netprefs_break=0
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [ -n "$quote" ]; then
            if [ "$c" = "$quote" ]; then quote= _netprefs_break=${#word}
            elif [ "$quote" = '"' ] && [ "$c" = '\' ]; then ((i++)); word+=${line:i:1}
            else word+=$c; fi
            continue
        fi
        case $c in
            ' '|$'\t'|$'\n') [ -n "$inword" ] && _netprefs_words+=("$word"); word= inword= _netprefs_break=0 ;;
            '\') inword=1; ((i++)); word+=${line:i:1} ;;
            "'"|'"') inword=1; quote=$c; _netprefs_break=${#word} ;;
            '='|':') inword=1; word+=$c; _netprefs_break=${#word} ;;
            *) inword=1; word+=$c ;;
        esac
    done
    _netprefs_words+=("$word")
    _netprefs_quote=$quote
}
_netprefs_reply() {
    # COMPREPLY: the candidates of $1 (one a line) that begin with the word being completed
    local cur=${_netprefs_words[-1]} candidate
    COMPREPLY=()
    while IFS= read -r candidate; do
        [[ -n $candidate && $candidate == "$cur"* ]] || continue
        case $candidate in *=|*,) compopt -o nospace 2>/dev/null ;; esac
        candidate=${candidate:_netprefs_break}
        [ -n "$candidate" ] || continue
        if [ -n "$_netprefs_quote" ]; then COMPREPLY+=("$candidate")
        else
            # quoted for the shell; a comma needs no backslash outside braces, which are quoted
            candidate=$(printf '%q' "$candidate")
            COMPREPLY+=("${candidate//\\,/,}")
        fi
    done <<<"$1"
}
_netprefs_services() {
    # the services of the location given with -l, else of the current one
    _netprefs_list service list ${location:+--location "$location"}
}
_netprefs_expand() {
    # the one of the names after $1 that $1 is or begins; else $1
    local word=$1 name found= count=0
    shift
    for name; do
        [ "$name" = "$word" ] && { echo "$name"; return; }
        [[ $name == "$word"* ]] && { found=$name; ((count++)); }
    done
    ((count == 1)) && echo "$found" || echo "$word"
}
_netprefs_scan() {
    # object, command and positional (the index of the positional being completed) from the words given,
    # and the values of --root and --location
    local i word
    for ((i = 0; i < $#; i++)); do
        word=${@:i+1:1}
        case $word in
            --root) _netprefs_root=${@:i+2:1}; ((i++)); continue ;;
            -l|--location) location=${@:i+2:1}; ((i++)); continue ;;
            --location=*) location=${word#--location=}; continue ;;
)SH";

// Carries on inside the case that kHelpers leaves open, after the value options bashCompletion
// writes between the two. Those must come first: the shell takes the first pattern that matches,
// and -* would skip an option but leave its value to be counted as a word. An object that is its
// own command gets "-" as its command. In "port eth0" the second word names no command, so command
// becomes "list" and positional goes from 0 to 1, the index of the next argument.
constexpr const char *kScanEnd = R"SH(            -*) continue ;;
        esac
        if [ -z "$object" ]; then
            object=$(_netprefs_expand "$word" $(_netprefs_commands))
            _netprefs_self "$object" && command=-
        elif [ -z "$command" ]; then
            command=$(_netprefs_expand "$word" $(_netprefs_commands "$object"))
            if ! [[ " $(_netprefs_commands "$object") " == *" $command "* ]]; then
                # a word that names no command is the argument of the object's command alone
                command=$(_netprefs_alone "$object"); ((positional++)); _netprefs_positionals+=("$word")
            fi
        else ((positional++)); _netprefs_positionals+=("$word"); fi
    done
}
)SH";

// The helpers assign to variables declared local here, which bash lets called functions see, so a
// name changed here must change there too. For "netprefs loc show H", n is 4: the scan gets "loc"
// and "show", prev is "show" and cur is "H". The n >= 2 tests keep the slice's length from going
// negative. After -f the rest of the line may be scanned for the object, and the first split is
// then repeated because _netprefs_reply needs its word and break. The text ends inside the case,
// which bashCompletion closes.
constexpr const char *kMain = R"SH(_netprefs() {
    # the shell sets COMP_LINE and COMP_POINT; a caller that sets only COMP_WORDS gets its words read back
    local line=${COMP_LINE-} point=${COMP_POINT-} _netprefs_words _netprefs_quote _netprefs_break
    if [ -z "${COMP_LINE+set}" ]; then line="${COMP_WORDS[*]:0:COMP_CWORD+1}" point=${#line}; fi
    _netprefs_split "${line:0:point}"
    local n=${#_netprefs_words[@]} object= command= positional=0 location= _netprefs_root= _netprefs_positionals=()
    local cur=${_netprefs_words[n-1]} prev=
    ((n >= 2)) && prev=${_netprefs_words[n-2]}
    ((n >= 2)) && _netprefs_scan "${_netprefs_words[@]:1:n-2}"
    case $prev in
        --root) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --from) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")); return ;;
        -l|--location) _netprefs_reply "$(_netprefs_list location list)"; return ;;
        -f|--fields|-g|--get-values)
            # the object may come after the fields
            if [ -z "$object" ]; then
                _netprefs_split "${line:point}"
                _netprefs_scan "${_netprefs_words[@]}"
                _netprefs_split "${line:0:point}"
            fi
            local field list= chosen=
            [[ $cur == *,* ]] && chosen=${cur%,*},
            for field in $(_netprefs_fields "$object"); do list+=$chosen$field$'\n'; done
            _netprefs_reply "$list"; return ;;
)SH";

// _netprefs_reply reads one candidate per line, so lists kept with spaces are turned into lines.
// "id name " becomes "id" and "name" followed by an empty line, which the reply skips; the
// trailing blank the callers leave is therefore harmless.
std::string wordsOf(std::string_view text) {
    std::string out;
    for (char c : text) out += c == ' ' ? '\n' : c;
    return out;
}

} // namespace

// Collects the words from the tables first, then writes the script: the helpers, the lookup
// functions made from the tables, and the main function with a branch for each command. Names and
// word lists go unescaped into case patterns and double-quoted strings, so they must hold no
// character that is special to the shell there, such as a quote, a dollar sign or a backquote.
std::string bashCompletion() {
    std::ostringstream out;
    // options that take a value: the word after them is no positional
    std::set<std::string> withValues;
    // Many options have no short name, and building a std::string from a null pointer is
    // undefined, hence the test.
    auto insertBoth = [&withValues](const char *shortName, const char *name) {
        if (shortName) withValues.insert(shortName);
        withValues.insert(name);
    };
    // The script skips option values before it knows which command they belong to, so one list
    // serves all commands. An option name that takes a value in one command must take one in every
    // other, or the scan would swallow the word after it. The set drops the repeats of options
    // that several commands share, such as --location.
    for (const Command &command : commandTable())
        for (const Param &param : command.params)
            if (param.kind == Param::Option) insertBoth(param.shortName, param.name);
    for (const GlobalOption &option : globalOptions())
        if (option.value) insertBoth(option.shortName, option.name);
    std::string valueOptions;
    // Joined with "|", the names form a single case pattern, such as "--fields|--root|-f", which
    // is used both in the scan and in the main function.
    for (const std::string &name : withValues) valueOptions.append(valueOptions.empty() ? "" : "|").append(name);
    std::string objects, globals;
    for (const Object &object : objectTable()) objects += std::string(object.name) + " ";
    for (const GlobalOption &option : globalOptions())
        globals += (option.shortName ? std::string(option.shortName) + " " : std::string()) + option.name + " ";

    // The three pieces after the heading make up one shell function and must stay adjacent and in
    // this order. --root and --location are in the generated pattern too, but kHelpers handles
    // them earlier in the same case, so their values are kept and not merely skipped.
    out << "# bash completion for netprefs; made from its command table.\n"
        << kHelpers
        << "            " << valueOptions << ") ((i++)); continue ;;\n"
        << kScanEnd;
    // the objects, each one's commands, which objects are their own command, and each one's command alone
    out << "_netprefs_commands() {\n    case $1 in\n        '') echo \"" << objects << "\" ;;\n";
    // Every object gets a branch, even when it lists nothing: for "traffic", whose command has an
    // empty name, the branch echoes an empty string. The scan then relies on _netprefs_self to
    // pick the command.
    for (const Object &object : objectTable()) {
        std::string commands;
        for (const Command &command : commandTable())
            if (command.object == std::string_view(object.name) && *command.name) commands += std::string(command.name) + " ";
        out << "        " << object.name << ") echo \"" << commands << "\" ;;\n";
    }
    out << "    esac\n}\n_netprefs_self() {\n    case $1 in\n";
    // Only an empty default command counts here. A null one means that the object needs a command
    // word, so such an object gets no branch and the function returns 1.
    for (const Object &object : objectTable())
        if (object.defaultCommand && !*object.defaultCommand) out << "        " << object.name << ") return 0 ;;\n";
    out << "    esac\n    return 1\n}\n_netprefs_alone() {\n    case $1 in\n";
    // Objects without a named default get no branch, so the function prints nothing for "entity"
    // or "convert". The main function takes that empty answer as having no more to offer.
    for (const Object &object : objectTable())
        if (object.defaultCommand && *object.defaultCommand)
            out << "        " << object.name << ") echo " << object.defaultCommand << " ;;\n";
    out << "    esac\n}\n_netprefs_fields() {\n    case $1 in\n";
    // Gathers the fields of all objects, each once and sorted, for the branch that matches
    // anything else. It serves a line with no object yet, as in "netprefs -f ", and objects that
    // have no row in kFieldsOfObjects, such as "wifi".
    std::set<std::string> allFields;
    for (const auto &[object, fields] : kFieldsOfObjects) {
        out << "        " << object << ") echo \"" << fields << "\" ;;\n";
        std::istringstream words{std::string(fields)};
        for (std::string field; words >> field;) allFields.insert(field);
    }
    std::string every;
    for (const std::string &field : allFields) every += field + " ";
    out << "        *) echo \"" << every << "\" ;;\n    esac\n}\n";
    // the keys KEY=VALUE knows, by entity
    out << "_netprefs_keys() {\n    case ${1,,} in\n";
    // Walks the schema by runs of one entity, as the manual does. Here a split run would lose
    // keys, since the shell uses only the first branch with a matching label.
    for (size_t i = 0; i < knownKeys().size();) {
        const std::string_view entity = knownKeys()[i].entity;
        std::string lower(entity);
        // The script lowers the entity the user typed before matching, so the labels must be lower
        // case as well. The cast is needed because std::tolower is undefined for negative values,
        // which a plain char can have.
        for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        out << "        " << lower << ") echo \"";
        for (; i < knownKeys().size() && knownKeys()[i].entity == entity; ++i) out << knownKeys()[i].key << " ";
        out << "\" ;;\n";
    }
    out << "    esac\n}\n_netprefs_flags() {\n    # the keys that take 0 or 1\n    echo \"";
    // The list does not say which entity a flag belongs to. That is enough, because the reply
    // keeps only candidates that begin with the key already typed.
    for (const KnownKey &known : knownKeys())
        if (known.type == KeyType::Flag) out << known.key << " ";
    out << "\"\n}\n";

    // Closes the case on the previous word: an option whose value cannot be guessed ends the
    // completion with nothing offered. Then the first missing part decides: without an object, the
    // global options and objects are offered; without a command, the object's commands. When no
    // command begins with the word, as in "wifi Ho", the default command "show" is taken and the
    // word is completed as its argument further down.
    out << kMain << "        " << valueOptions << ") return ;;  # a value of the user's own\n"
        << "    esac\n"
        << "    if [ -z \"$object\" ]; then\n"
        << "        _netprefs_reply \"" << wordsOf(globals + objects) << "\"; return\n"
        << "    fi\n"
        << "    if [ -z \"$command\" ]; then\n"
        << "        case $cur in -*) _netprefs_reply \"" << wordsOf(globals) << "\"; return ;; esac\n"
        << "        _netprefs_reply \"$(_netprefs_commands \"$object\" | tr ' ' '\\n')\"\n"
        << "        # a word that begins no command is the argument of the object's command alone\n"
        << "        ((${#COMPREPLY[@]} == 0)) || return\n"
        << "        command=$(_netprefs_alone \"$object\")\n"
        << "        [ -n \"$command\" ] || return\n"
        << "    fi\n"
        << "    case $object/$command in\n";
    // One branch is written for each command, labelled as the scan leaves the two variables:
    // "location/list", or "apply/-" for an object that is its own command.
    for (const Command &command : commandTable()) {
        std::string options;
        std::vector<const Param *> positionals;
        // Positionals are numbered among themselves, without the options between them, because the
        // shell's counter skips options too. The pointers refer to the static command table and so
        // outlive the loop.
        for (const Param &param : command.params) {
            if (param.kind == Param::Positional) positionals.push_back(&param);
            else options += (param.shortName ? std::string(param.shortName) + " " : std::string()) + param.name + " ";
        }
        // A word that begins with a hyphen is settled before the positionals are looked at, so
        // options are offered at any place in the command. Only the command's own options are
        // listed there.
        out << "        " << command.object << "/" << (*command.name ? command.name : "-") << ")\n"
            << "            case $cur in -*) _netprefs_reply \"" << wordsOf(options) << "\"; return ;; esac\n"
            << "            case $positional in\n";
        for (size_t index = 0; index < positionals.size(); ++index) {
            const Param &param = *positionals[index];
            std::string words;
            // words becomes shell text inside double quotes. The $(...) forms run when the user
            // asks for a completion, so locations, services and ports are those of that moment,
            // while entity names and fixed choices are written into the script when it is made.
            switch (param.completion) {
            case Completion::Location: words = "$(_netprefs_list location list)"; break;
            case Completion::Service: words = "$(_netprefs_services)"; break;
            case Completion::Port: words = "$(_netprefs_list port list)"; break;
            case Completion::ServiceOrGlobal: words = "global\n$(_netprefs_services)"; break;
            case Completion::Protocol:
                for (std::string_view entity : schemaEntities()) words.append(words.empty() ? "" : " ").append(entity);
                words = wordsOf(words);
                break;
            case Completion::Words: words = wordsOf(param.words ? param.words : ""); break;
            // The entity is the positional just before this one: for a parameter at index 2 the
            // keys are looked up with _netprefs_positionals[1]. The index stays fixed for a
            // repeated parameter, so later assignments still use the same entity. Index 0 has
            // nothing before it, and the test keeps the unsigned subtraction from wrapping. When a
            // flag's "KEY=" is typed, "KEY=" itself is cut to nothing and dropped by the reply,
            // while "KEY=0" and "KEY=1" leave "0" and "1".
            case Completion::Assignment:
                // KEY= for the keys of the entity named before, and 0 or 1 after a flag's
                words = "$(for key in $(_netprefs_keys \"${_netprefs_positionals[" + std::to_string(index ? index - 1 : 0) +
                        "]}\"); do echo \"$key=\"; done; [[ $cur == *=* ]] && for key in $(_netprefs_flags); do "
                        "echo \"$key=0\"; echo \"$key=1\"; done)";
                break;
            case Completion::File:
            case Completion::None: break;
            }
            out << "                ";
            // A parameter that takes all remaining words gets the pattern *, which matches its own
            // index and every later one. Earlier positionals keep their numbers because their
            // branches are written first.
            if (param.many) out << "*";
            else out << index;
            out << ") ";
            // File names come straight from compgen, with the filenames option telling bash to
            // treat them as paths, for instance by adding a slash to a folder. A parameter with no
            // words gets ":", which does nothing, so the user sees no candidates.
            if (param.completion == Completion::File)
                out << "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\"))";
            else if (!words.empty()) out << "_netprefs_reply \"" << words << "\"";
            else out << ":";
            out << " ;;\n";
            // Nothing after a * branch could ever match, so the remaining positionals are not
            // written.
            if (param.many) break;
        }
        out << "            esac ;;\n";
    }
    // Closes the case on object and command and the function itself, then ties the function to the
    // program's name; until that last line is read, the shell would not call it.
    out << "    esac\n}\ncomplete -F _netprefs netprefs\n";
    return out.str();
}

} // namespace netprefs::cli
