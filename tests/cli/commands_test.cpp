// netprefs commands against the realistic fixture root, on a machine whose
// ports and modem scripts are described beside it: whole outputs, exit
// statuses, and the preferences file afterwards.
#include "CliRun.h"
#include "RegistryBuilder.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using netprefs::test::CopyFixture;
using netprefs::test::kPrefsFile;
using netprefs::test::MachineRoot;
using netprefs::test::RunCli;
using netprefs::test::RunCliOnTerminal;
using netprefs::test::ScopedEnv;
using netprefs::test::TempRoot;
using Json = nlohmann::json; // objects compare as data, whatever their key order

namespace {

// The first three IDs are Home's services in their listed order. The AirPort one is listed in
// Office and TRAVEL-B as well, under the same stored ID, so checks on it have to say which
// location they mean. Like the others it is joined into patterns unescaped.
const std::string kEthernet = "6F1C2D3E-0001-4A5B-8C9D-0E1F2A3B4C01";
const std::string kAirPort = "6F1C2D3E-0002-4A5B-8C9D-0E1F2A3B4C02";
const std::string kModem = "6F1C2D3E-0003-4A5B-8C9D-0E1F2A3B4C03";
// Uses en0 just as Home's Ethernet service does, but is a service of its own, so the device name
// leads to a different ID in each location.
const std::string kOffice = "6F1C2D3E-0004-4A5B-8C9D-0E1F2A3B4C04";
// Shares its device and name with Home's modem service and is stored inactive. The tests that
// prepare TRAVEL-B use it to show that the other location's service is the one changed.
const std::string kTravelModem = "6F1C2D3E-0005-4A5B-8C9D-0E1F2A3B4C05";
// The password the fixture stores for Mobile Modem, in plain text. Rows that feed a password on
// standard input use the same word, so one search of the output covers both the stored and the
// typed one.
const std::string kPassword = "hunter2";

// A row with neither out nor json still checks the status, standard error, the unchanged file and
// the absence of the password. That is enough where the output holds a newly made ID or is
// examined by another test.
struct Invocation {
    const char *desc;
    std::vector<std::string> args;
    // Reaches the command through a file, not a terminal, so a password is read from it without a
    // prompt. When empty, the command meets the end of input at once and cannot wait for an
    // answer.
    std::string input;
    std::optional<std::string> out; // whole standard output, when checked as text
    std::optional<Json> json;       // standard output parsed, when checked as data
    std::string err;                // pattern standard error must match whole
    int status;
};

// Takes reads, refusals and dry runs in one table, because they share a rule: the preferences file
// must be the same text afterwards. A row for a command that saves belongs in a test of its own.
TEST(Commands, PrintWhatTheTableSaysAndChangeNothing)
{
    // Each column is as wide as its longest value plus two spaces. An ID has 36 characters, so
    // NAME starts after 38; ZALTORMobile-Modem has 18, so KIND starts 20 after DEVICE. A longer
    // name in the fixture moves everything to its right.
    const std::string serviceTable =
        "ID                                    NAME               DEVICE              KIND      ACTIVE\n" + kEthernet +
        "  Built-in Ethernet  en0                 Ethernet  yes\n" + kAirPort +
        "  AirPort            wlan0               AirPort   yes\n" + kModem +
        "  Mobile Modem       ZALTORMobile-Modem  Modem     yes\n";
    // Two locations share the name Travel on purpose. The rows about ambiguous names rest on that
    // pair, and rows that need one of them have to give its ID. The field serviceCount appears as
    // SERVICE-COUNT in the heading, but keeps its own spelling for -f and in JSON.
    const std::string locationTable = "ID        NAME    CURRENT  SERVICE-COUNT\n"
                                      "HOME      Home    yes      3\n"
                                      "OFFICE    Office  no       2\n"
                                      "TRAVEL-A  Travel  no       1\n"
                                      "TRAVEL-B  Travel  no       2\n";
    // The statuses form a scheme scripts can rely on: 10 for a location, service or port that is
    // not found, 2 for wrong usage or a value that cannot be accepted, 1 for a request that is
    // well formed but cannot be met, such as an ambiguous name. The err column is a pattern, so
    // literal brackets, question marks and dots are escaped, and usage errors end in .* where
    // further text follows.
    const Invocation cases[] = {
        // clang-format off
        {"location list as a table", {"location", "list"}, "", locationTable, {}, "", 0},
        {"a bare, shortened object lists", {"l"}, "", locationTable, {}, "", 0},
        {"location list as JSON",
         {"-j", "location"},
         "",
         {},
         Json::parse(R"([{"id":"HOME","name":"Home","current":true,"serviceCount":3},
                         {"id":"OFFICE","name":"Office","current":false,"serviceCount":2},
                         {"id":"TRAVEL-A","name":"Travel","current":false,"serviceCount":1},
                         {"id":"TRAVEL-B","name":"Travel","current":false,"serviceCount":2}])"),
         "",
         0},
        {"location list terse", {"-t", "loc", "li"}, "", "HOME\tHome\ttrue\t3\nOFFICE\tOffice\tfalse\t2\nTRAVEL-A\tTravel\tfalse\t1\nTRAVEL-B\tTravel\tfalse\t2\n", {}, "", 0},
        {"services of the current location", {"service"}, "", serviceTable, {}, "", 0},
        {"services of a location named, options after a bare object",
         {"se", "-l", "Office", "--json"},
         "",
         {},
         Json::parse(R"([{"id":")" + kOffice + R"(","name":"Office Ethernet","device":"en0","kind":"Ethernet","active":true,"storedID":")" + kOffice + R"("},
                         {"id":")" + kAirPort + R"(","name":"AirPort","device":"wlan0","kind":"AirPort","active":true,"storedID":")" + kAirPort + R"("}])"),
         "",
         0},
        {"an inactive service", {"-t", "service", "list", "-l", "TRAVEL-B"}, "",
         "6F1C2D3E-0005-4A5B-8C9D-0E1F2A3B4C05\tMobile Modem\tZALTORMobile-Modem\tModem\tfalse\n" + kAirPort +
             "\tAirPort\twlan0\tAirPort\ttrue\n",
         {}, "", 0},
        {"location current", {"location", "current"}, "", "HOME\tHome\n", {}, "", 0},
        {"location find lists every location of the name", {"-j", "location", "find", "Travel"}, "", {},
         Json::parse(R"([{"id":"TRAVEL-A","name":"Travel"},{"id":"TRAVEL-B","name":"Travel"}])"), "", 0},
        {"location find of a name nobody has", {"location", "find", "Moon"}, "", "", {},
         "netprefs: location find: no location is named Moon\n", 10},
        {"an ambiguous location name lists the IDs", {"location", "show", "Travel"}, "", "", {},
         "netprefs: location show: \"Travel\" names more than one: TRAVEL-A, TRAVEL-B; give one of these IDs\n", 1},
        {"id: forces an ID", {"-t", "location", "show", "id:TRAVEL-A"}, "", {}, {}, "", 0},
        {"a location named in another case", {"-g", "id", "location", "show", "office"}, "", "OFFICE\n", {}, "", 0},
        {"a name in another case that two locations share", {"location", "show", "travel"}, "", "", {},
         "netprefs: location show: \"travel\" names more than one: TRAVEL-A, TRAVEL-B; give one of these IDs\n", 1},
        {"a misspelt location", {"service", "list", "-l", "Ofice"}, "", "", {},
         "netprefs: service list: no such location: Ofice \\(did you mean Office\\?\\)\n", 10},
        {"a misspelt service", {"entity", "show", "AirPrt", "IPv4"}, "", "", {},
         "netprefs: entity show: no such service in the location: AirPrt \\(did you mean AirPort\\?\\)\n", 10},
        {"a service named by its device", {"-g", "id", "service", "show", "en0", "-l", "Office"}, "", kOffice + "\n", {}, "", 0},
        {"a service named in another case", {"-g", "id", "service", "show", "mobile modem"}, "", kModem + "\n", {}, "", 0},
        {"a new location of a name taken, in any case", {"location", "add", "office"}, "", "", {},
         "netprefs: location add: a location is named Office already \\(OFFICE\\); give another name\n", 2},
        {"a copy of a name two locations have", {"location", "clone", "Home", "Travel"}, "", "", {},
         "netprefs: location clone: a location is named Travel already \\(TRAVEL-A, TRAVEL-B\\); give another name\n", 2},
        {"a location renamed to another's name", {"location", "rename", "Home", "Office"}, "", "", {},
         "netprefs: location rename: a location is named Office already \\(OFFICE\\); give another name\n", 2},
        {"a service renamed to the name of another of its location", {"service", "rename", "AirPort", "Mobile Modem"}, "", "",
         {}, "netprefs: service rename: a service of the location is named Mobile Modem already \\(" + kModem +
                 "\\); give another name\n", 2},
        {"an unknown ID after id:", {"location", "switch", "id:Travel"}, "", "", {},
         "netprefs: location switch: no such location: id:Travel\n", 10},
        {"an unknown service", {"service", "show", "Token Ring"}, "", "", {},
         "netprefs: service show: no such service in the location: Token Ring\n", 10},
        {"an entity, its password masked", {"entity", "show", "Mobile Modem", "PPP"}, "",
         "AuthName: web\nAuthPassword: ********\nCommRemoteAddress: *99#\nDialOnDemand: 0\n", {}, "", 0},
        {"a global entity as JSON", {"-j", "entity", "show", "global", "DNS", "-l", "Home"}, "", {},
         Json::parse(R"({"SearchDomains":["home.example"],"ServerAddresses":["192.0.2.53"]})"), "", 0},
        {"terse escapes a tab in a value", {"-t", "entity", "show", "AirPort", "AirPort"}, "",
         "PreferredNetwork\tHome\\tNet\n", {}, "", 0},
        {"a missing entity", {"entity", "show", "AirPort", "PPP"}, "", "", {},
         "netprefs: entity show: no PPP entity in AirPort\n", 1},
        {"traffic of the modem: 64-bit counters past 2^32", {"-j", "traffic"}, "", {}, {}, "", 0},
        {"traffic of a service without a link", {"traffic", "AirPort"}, "", "", {},
         "netprefs: traffic: the service " + kAirPort + " has no PPP link up\n", 1},
        {"a password is not taken from the command line", {"entity", "set", "Mobile Modem", "PPP", "AuthPassword=x"}, "",
         "", {}, "netprefs: entity set: passwords are not taken from the command line; use --password-stdin\n", 2},
        {"the current location cannot be deleted", {"location", "delete", "Home"}, "", "", {},
         "netprefs: location delete: the current location cannot be deleted; switch to another one first\n", 1},
        {"an entity that is there cannot be added", {"entity", "add", "AirPort", "IPv4", "ConfigMethod=Manual"}, "", "",
         {}, "netprefs: entity add: AirPort already has a IPv4 entity; use entity set\n", 1},
        {"an unknown object", {"router"}, "", "", {}, "netprefs: usage: no such object: router .*\n", 2},
        {"a missing argument", {"location", "clone", "Home"}, "", "", {}, "netprefs: usage: NAME is required.*\n", 2},
        {"a bad assignment", {"entity", "set", "AirPort", "IPv4", "Method"}, "", "", {},
         "netprefs: entity set: expected KEY=VALUE or KEY:=JSON, got Method\n", 2},
        {"convert mac", {"convert", "mac", "0:a:95:9D:68:16"}, "", "00:0a:95:9d:68:16\n", {}, "", 0},
        {"convert inet", {"-j", "convert", "inet", "0xC0000201"}, "", {}, Json{{"inet", "192.0.2.1"}}, "", 0},
        {"convert password hides it without -s", {"convert", "password"}, "pw\n", "********\n", {}, "", 0},
        {"convert password with -s", {"-s", "convert", "password"}, "pw\n", "70007700\n", {}, "", 0},
        {"a dry run prints what a write prints and saves nothing", {"-n", "-j", "location", "rename", "HOME", "Casa"}, "",
         {}, Json{{"id", "HOME"}}, "", 0},
        {"a failure halfway through a command", {"service", "order", "AirPort", "Nope"}, "", "", {},
         "netprefs: service order: no such service in the location: Nope\n", 10},
        {"a try of the current location", {"location", "switch", "Home", "--try", "5"}, "", "", {},
         "netprefs: location switch: Home \\(HOME\\) is the current location already: there is nothing to try\n", 1},
        {"a try of no seconds", {"location", "switch", "Office", "--try", "0"}, "", "", {},
         "netprefs: location switch: --try takes a number of seconds from 1 to 86400, not 0\n", 2},
        {"a try of words", {"location", "switch", "Office", "--try", "5s"}, "", "", {},
         "netprefs: location switch: --try takes a number of seconds from 1 to 86400, not 5s\n", 2},
        {"a try that would not be saved", {"-n", "location", "switch", "Office", "--try", "5"}, "", "", {},
         "netprefs: location switch: --try and --dry-run do not go together\n", 2},
        {"a try of units networkd is not asked to read", {"apply", "--no-reload", "--try", "5"}, "", "", {},
         "netprefs: apply: --try and --no-reload do not go together: a try needs networkd to apply it\n", 2},
        {"apply --try with no earlier apply to go back to", {"apply", "--try", "5"}, "", "", {},
         "netprefs: apply: apply --try goes back to what netprefs applied last, and nothing is known to be applied "
         "here; run netprefs apply first\n", 1},
        {"confirm with no try pending", {"confirm"}, "", "", {}, "netprefs: confirm: no try is pending\n", 10},

        {"ports in the scanner's order", {"port"}, "",
         "DEVICE              NAME               KIND      TYPE      MAC\n"
         "ZALTORMobile-Modem  ZALTOR Mobile      Modem     PPP       -\n"
         "ZALTORMobile-Diag   ZALTOR Mobile      Modem     PPP       -\n"
         "en0                 Built-in Ethernet  Ethernet  Ethernet  00:0a:95:9d:68:16\n"
         "wlan0               AirPort            AirPort   Ethernet  00:0a:95:aa:bb:cc\n",
         {}, "", 0},
        {"ports as JSON", {"-j", "port", "list"}, "", {},
         Json::parse(R"([{"device":"ZALTORMobile-Modem","name":"ZALTOR Mobile","kind":"Modem","type":"PPP","subType":"PPPSerial","mac":null,"rank":1},
                         {"device":"ZALTORMobile-Diag","name":"ZALTOR Mobile","kind":"Modem","type":"PPP","subType":"PPPSerial","mac":null,"rank":5},
                         {"device":"en0","name":"Built-in Ethernet","kind":"Ethernet","type":"Ethernet","subType":null,"mac":"00:0a:95:9d:68:16","rank":6},
                         {"device":"wlan0","name":"AirPort","kind":"AirPort","type":"Ethernet","subType":null,"mac":"00:0a:95:aa:bb:cc","rank":10}])"),
         "", 0},
        {"ports terse: an absent value is an empty field", {"-t", "po"}, "",
         "ZALTORMobile-Modem\tZALTOR Mobile\tModem\tPPP\t\nZALTORMobile-Diag\tZALTOR Mobile\tModem\tPPP\t\n"
         "en0\tBuilt-in Ethernet\tEthernet\tEthernet\t00:0a:95:9d:68:16\nwlan0\tAirPort\tAirPort\tEthernet\t00:0a:95:aa:bb:cc\n",
         {}, "", 0},
        {"the default port of a kind, in any case", {"port", "default", "modem"}, "", "ZALTORMobile-Modem\n", {}, "", 0},
        {"the default port as JSON", {"-j", "port", "def", "AirPort"}, "", {}, Json{{"kind", "AirPort"}, {"device", "wlan0"}}, "", 0},
        {"no port of the kind", {"port", "default", "FireWire"}, "", "", {},
         "netprefs: port default: this machine has no FireWire port\n", 10},
        {"no such kind of port", {"port", "default", "TokenRing"}, "", "", {},
         "netprefs: port default: no such kind of port: TokenRing \\(Ethernet, AirPort, FireWire or Modem\\)\n", 2},
        {"modem scripts of every folder, the default marked", {"modem-script"}, "",
         "NAME                             DEFAULT\n"
         "Apple Internal 56K Modem (v.90)  yes\n"
         "Generic GPRS                     no\n"
         "my modem                         no\n"
         "ZALTOR                           no\n",
         {}, "", 0},
        {"modem scripts as JSON", {"-j", "m"}, "", {},
         Json::parse(R"J([{"name":"Apple Internal 56K Modem (v.90)","default":true},{"name":"Generic GPRS","default":false},
                          {"name":"my modem","default":false},{"name":"ZALTOR","default":false}])J"),
         "", 0},
        {"a new location, dry run", {"-n", "location", "add", "Beach"}, "", {}, {}, "", 0},
        {"a port name two ports share", {"service", "add", "ZALTOR Mobile"}, "", "", {},
         "netprefs: service add: \"ZALTOR Mobile\" names more than one port: ZALTORMobile-Modem, ZALTORMobile-Diag; "
         "give its device name\n", 1},
        {"an unknown port", {"service", "add", "eth9", "-l", "Office"}, "", "", {}, "netprefs: service add: no such port: eth9\n", 10},
        {"a service for an unknown location", {"service", "add", "en0", "-l", "Moon"}, "", "", {},
         "netprefs: service add: no such location: Moon\n", 10},
        {"dial-up over a port that is no modem", {"dialup", "en0", "--number", "1", "--account", "a"}, "", "", {},
         "netprefs: dialup: en0 is not a modem port\n", 1},
        {"dial-up over a port no service of the location uses", {"dialup", "ZALTORMobile-Diag", "--number", "1", "--account", "a"},
         "", "", {},
         "netprefs: dialup: the current location has no service on ZALTORMobile-Diag; add one with service add ZALTORMobile-Diag\n", 10},
        {"dial-up needs a number", {"dialup", "ZALTORMobile-Modem", "--account", "a"}, "", "", {},
         "netprefs: usage: --number is required.*\n", 2},
        {"dial-up with a script that is not installed",
         {"dialup", "ZALTORMobile-Modem", "--number", "1", "--account", "a", "--script", "Nope"}, "", "", {},
         "netprefs: dialup: no such modem script: Nope \\(see netprefs modem-script list\\)\n", 1},
        {"dial-up, dry run: the password read is not shown",
         {"-n", "-j", "dialup", "ZALTORMobile-Modem", "--number", "*99#", "--account", "a", "--password-stdin"},
         kPassword + "\n", {}, Json::parse(R"({"location":"HOME","device":"ZALTORMobile-Modem","services":[")" + kModem + R"("]})"),
         "", 0},
        {"dial-up prepared in a location other than the current one, dry run",
         {"-n", "-j", "dialup", "ZALTORMobile-Modem", "--number", "*99#", "--account", "a", "-l", "id:TRAVEL-B"}, "", {},
         Json::parse(R"({"location":"TRAVEL-B","device":"ZALTORMobile-Modem","services":[")" + kTravelModem + R"("]})"), "", 0},
        {"dial-up in a location with no service on the port names the location",
         {"dialup", "ZALTORMobile-Modem", "--number", "1", "--account", "a", "-l", "Office"}, "", "", {},
         "netprefs: dialup: the location Office has no service on ZALTORMobile-Modem; add one with service add "
         "ZALTORMobile-Modem -l Office\n", 10},
        {"PPPoE prepared in another location, dry run", {"-n", "-j", "pppoe", "--account", "dsl", "-l", "Office"}, "", {},
         Json::parse(R"({"location":"OFFICE","device":"en0","services":[")" + kOffice + R"("]})"), "", 0},
        {"PPPoE over a modem port", {"pppoe", "ZALTORMobile-Modem", "--account", "a"}, "", "", {},
         "netprefs: pppoe: ZALTORMobile-Modem is not an Ethernet port\n", 1},
        {"PPPoE dry run", {"-n", "-j", "pppoe", "--account", "dsl", "--password-stdin"}, kPassword + "\n", {},
         Json::parse(R"({"location":"HOME","device":"en0","services":[")" + kEthernet + R"("]})"), "", 0},
        {"AppleTalk of a location without it", {"appletalk"}, "", "off\n", {}, "", 0},
        {"a bare object's argument goes to its default command", {"-j", "applet", "Office"}, "", {},
         Json{{"location", "OFFICE"}, {"active", false}}, "", 0},
        {"AppleTalk as JSON", {"-j", "appletalk", "status", "Office"}, "", {}, Json{{"location", "OFFICE"}, {"active", false}}, "", 0},
        {"AppleTalk of an unknown location", {"appletalk", "on", "Moon"}, "", "", {}, "netprefs: appletalk on: no such location: Moon\n", 10},
        {"DHCP services before anything was applied", {"-j", "dhcp", "list"}, "", {}, Json::array(), "", 0},
        {"a DHCP release of a service without DHCP", {"dhcp", "release", "Mobile Modem"}, "", "", {},
         "netprefs: dhcp release: Mobile Modem does not use DHCP \\(its IPv4 method is PPP\\)\n", 1},
        {"a DHCP release of an unknown service", {"dhcp", "release", "Nope"}, "", "", {},
         "netprefs: dhcp release: no such service in the location: Nope\n", 10},
        {"a DHCP release, dry run", {"-n", "dhcp", "release", "AirPort"}, "", "", {}, "", 0},
        {"a value that does not fit its key's type names the key", {"entity", "set", "Mobile Modem", "PPP", "CommRedialCount=many"},
         "", "", {}, "netprefs: entity set: CommRedialCount takes a whole number of at least 0, not \"many\"\n", 2},
        {"a flag is 0 or 1", {"entity", "set", "Mobile Modem", "PPP", "DialOnDemand=2"}, "", "", {},
         "netprefs: entity set: DialOnDemand takes a flag \\(0 or 1.*\\), not \"2\"\n", 2},
        {"a number given as JSON for a text key", {"entity", "set", "Mobile Modem", "PPP", "CommRemoteAddress:=800"}, "", "",
         {}, "netprefs: entity set: CommRemoteAddress takes text, not 800\n", 2},
        {"a port number out of range", {"entity", "set", "global", "Proxies", "HTTPPort=70000"}, "", "", {},
         "netprefs: entity set: HTTPPort takes a whole number from 0 to 65535, not \"70000\"\n", 2},
        {"an entity the schema does not know", {"entity", "set", "AirPort", "IPv5", "ConfigMethod=DHCP"}, "", "", {},
         "netprefs: entity set: no such entity: IPv5 \\(did you mean IPv4\\?\\); the entities are AirPort, AppleTalk, DNS, "
         "Ethernet, FireWire, IPv4, IPv6, Interface, Modem, NetInfo, PPP, PPPoE, Proxies\n", 2},
        {"a key IPv4 does not have: the schema's word for it", {"entity", "set", "AirPort", "IPv4", "Gateway=192.0.2.1"}, "",
         "", {}, "netprefs: entity set: IPv4 has no key Gateway \\(did you mean Router\\?\\); --force stores a key of your own\n", 2},
        {"a key misspelt", {"entity", "set", "AirPort", "IPv4", "ConfigMethod=Manual", "Address=192.0.2.7"}, "", "", {},
         "netprefs: entity set: IPv4 has no key Address \\(did you mean Addresses\\?\\); --force stores a key of your own\n", 2},
        {"a key given as JSON is checked the same", {"entity", "add", "AirPort", "IPv6", "Gateway:=\"2001:db8::1\""}, "", "",
         {}, "netprefs: entity add: IPv6 has no key Gateway \\(did you mean Router\\?\\); --force stores a key of your own\n", 2},
        {"a key of another entity", {"entity", "set", "AirPort", "DNS", "Router=192.0.2.1"}, "", "", {},
         "netprefs: entity set: DNS has no key Router; --force stores a key of your own\n", 2},
        {"an IPv6 prefix length out of range", {"entity", "set", "AirPort", "IPv6", "PrefixLength=64,129"}, "", "", {},
         "netprefs: entity set: PrefixLength takes a list of whole numbers from 1 to 128 \\(comma-separated\\), not \"64,129\"\n", 2},
        {"an MTU apply would refuse", {"entity", "set", "Built-in Ethernet", "Ethernet", "MTU=20"}, "", "", {},
         "netprefs: entity set: MTU takes a whole number from 68 to 65535, not \"20\"\n", 2},
        {"a misspelt method in a location not current: the methods and the one meant",
         {"entity", "set", "Office Ethernet", "IPv4", "ConfigMethod=Manaul", "-l", "Office"}, "", "", {},
         "netprefs: entity set: the change cannot be applied, so nothing was saved: service \"Office Ethernet\" \\(" +
             kOffice + "\\): IPv4 ConfigMethod: \"Manaul\" is not a method; ConfigMethod takes DHCP, BOOTP, Manual, "
                       "INFORM, LinkLocal; did you mean Manual\\? \\(status 1002\\)\n",
         2},
        {"an address that is none, in a location not current",
         {"entity", "set", "Office Ethernet", "IPv4", "Addresses=10.0.0.300", "-l", "Office"}, "", "", {},
         "netprefs: entity set: .*: IPv4 Addresses: \"10\\.0\\.0\\.300\" is not an IPv4 address \\(status 1002\\)\n", 2},
        {"a mask that is none, in a location not current",
         {"entity", "set", "Office Ethernet", "IPv4", "SubnetMasks=255.255.0.255", "-l", "Office"}, "", "", {},
         "netprefs: entity set: .*: IPv4 SubnetMasks: \"255\\.255\\.0\\.255\" is not a subnet mask \\(status 1002\\)\n", 2},
        {"a misspelt method in the current location: a usage error too",
         {"entity", "set", "AirPort", "IPv6", "ConfigMethod=automatic"}, "", "", {},
         "netprefs: entity set: .*: IPv6 ConfigMethod: \"automatic\" is not a method; ConfigMethod takes Automatic, Manual, "
         "LinkLocal; did you mean Automatic\\? \\(status 1002\\)\n", 2},
        {"a bare object without a list of its own lists", {"-j", "dhcp"}, "", {}, Json::array(), "", 0},
        {"a bare object without a default names its commands", {"entity"}, "", "", {},
         "netprefs: usage: entity needs a command: show, set, add, delete, enable, disable .*\n", 2},
        {"an abbreviation of two commands is refused, not taken for the first", {"se", "d", "AirPort"}, "", "", {},
         "netprefs: usage: d is ambiguous: delete, disable .*\n", 2},
        {"an abbreviation of two objects lists both", {"con"}, "", "", {},
         "netprefs: usage: con is ambiguous: convert, connect, confirm .*\n", 2},
        {"a one-letter abbreviation of two objects", {"s", "list"}, "", "", {},
         "netprefs: usage: s is ambiguous: service, status .*\n", 2},
        {"a command that deletes is not shortened below three letters", {"location", "de", "TRAVEL-B"}, "", "", {},
         "netprefs: usage: de: a command that deletes takes at least three letters \\(del\\) .*\n", 2},
        {"a misspelt object", {"locaton"}, "", "", {},
         "netprefs: usage: no such object: locaton \\(did you mean location\\?\\) .*\n", 2},
        {"a misspelt command", {"location", "shwo", "Home"}, "", "", {},
         "netprefs: usage: no such location command: shwo \\(did you mean show\\?\\) .*\n", 2},
        {"stray words are told in the order given", {"location", "show", "Home", "one", "two"}, "", "", {},
         "netprefs: usage: unexpected words: one two .*\n", 2},
        {"--version", {"--version"}, "", "netprefs " NETPREFS_VERSION "\n", {}, "", 0},
        {"-V", {"-V"}, "", "netprefs " NETPREFS_VERSION "\n", {}, "", 0},
        {"-f selects the columns", {"-f", "name,serviceCount", "location", "list"}, "",
         "NAME    SERVICE-COUNT\nHome    3\nOffice  2\nTravel  1\nTravel  2\n", {}, "", 0},
        {"-f selects the fields of JSON", {"-j", "-f", "id,current", "location"}, "", {},
         Json::parse(R"([{"id":"HOME","current":true},{"id":"OFFICE","current":false},{"id":"TRAVEL-A","current":false},
                         {"id":"TRAVEL-B","current":false}])"), "", 0},
        {"-g prints the values alone", {"-g", "name", "location", "list"}, "", "Home\nOffice\nTravel\nTravel\n", {}, "", 0},
        {"-g of one record", {"-g", "name,id", "location", "current"}, "", "Home\tHOME\n", {}, "", 0},
        {"-f of a field there is not", {"-f", "nope", "location", "list"}, "", "", {},
         "netprefs: location list: no field nope; the fields are id, name, current, serviceCount\n", 2},
        {"an empty name", {"location", "rename", "Home", ""}, "", "", {},
         "netprefs: location rename: a name may not be empty or blank\n", 2},
        {"a blank name", {"service", "rename", "AirPort", "  "}, "", "", {},
         "netprefs: service rename: a name may not be empty or blank\n", 2},
        {"a new location without a name", {"location", "add", ""}, "", "", {},
         "netprefs: location add: a name may not be empty or blank\n", 2},
        {"a copy without a name", {"location", "clone", "Home", ""}, "", "", {},
         "netprefs: location clone: a name may not be empty or blank\n", 2},
        {"status: one line a service, a modem's state its link's", {"status"}, "",
         "NAME               DEVICE              STATE         ADDRESS  PRIMARY\n"
         "Built-in Ethernet  en0                 -             -        no\n"
         "AirPort            wlan0               -             -        no\n"
         "Mobile Modem       ZALTORMobile-Modem  disconnected  -        no\n",
         {}, "", 0},
        {"status of a service dialled by pppd: its link", {"-j", "status", "Mobile Modem"}, "", {},
         Json{{"service", kModem}, {"name", "Mobile Modem"}, {"status", "disconnected"}, {"interface", nullptr}}, "", 0},
        {"status of another service: its record and what is live of it", {"-j", "status", "AirPort"}, "", {},
         Json{{"id", kAirPort}, {"name", "AirPort"}, {"device", "wlan0"}, {"kind", "AirPort"}, {"active", true},
              {"storedID", kAirPort},
              {"live", Json::parse(R"({"interface":"wlan0","operationalState":null,"primary":false,
                  "ipv4":{"addresses":[],"subnetMasks":[],"router":null},
                  "ipv6":{"addresses":[],"prefixLengths":[],"router":null},
                  "dns":{"serverAddresses":[],"searchDomains":[]}})")}},
         "", 0},
        {"status -f keeps the fields of the whole document", {"-f", "device", "status"}, "", "", {},
         "netprefs: status: no field device; the fields are service, name, status, interface, location, primary, services, engine, engineName\n", 2},
        {"a DHCP release cannot hold the lock across its two saves", {"--lock", "dhcp", "release", "AirPort"}, "", "", {},
         "netprefs: dhcp release: this command saves in steps of their own; --lock cannot hold the preferences across them\n", 2},
        // clang-format on
    };
    for (const Invocation &c : cases) {
        SCOPED_TRACE(c.desc);
        // Built anew for each row, so no row depends on another. Besides the preferences it
        // supplies ports and modem scripts, and it points XDG_CONFIG_HOME into the temporary root
        // so that scripts of the person running the tests do not enter the listing.
        MachineRoot machine;
        const TempRoot &root = machine.root;
        const std::string before = root.read(kPrefsFile);
        auto run = RunCli(root, c.args, c.input);
        // Not fatal, so a row with the wrong status still shows its output, and the rows after it
        // still run.
        EXPECT_EQ(run.status, c.status);
        // An empty pattern demands an empty standard error, so each successful row also checks
        // that the command gave no warning.
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
        if (c.out) { EXPECT_EQ(run.out, *c.out); }
        // parsed without throwing, so that one row's bad output does not end the table
        if (c.json) { EXPECT_EQ(Json::parse(run.out, nullptr, false), *c.json) << run.out; }
        // Applies to every row, including those that have nothing to do with passwords, so an
        // output that starts to show one is caught without a check of its own.
        EXPECT_EQ(run.out.find(kPassword), std::string::npos);
        EXPECT_EQ(root.read(kPrefsFile), before) << "the preferences changed";
    }
}

// Reads a link the fixture describes as files, with no process behind it. The counters can still
// be reported from those files, while state and times depend on a running pppd and so come out as
// disconnected and null.
TEST(Commands, TrafficReportsWholeCountersAndTheLink)
{
    TempRoot root;
    CopyFixture(root, "realistic");
    auto run = RunCli(root, {"-j", "traffic"});
    ASSERT_EQ(run.status, 0) << run.err;
    Json data = Json::parse(run.out);
    // No service was named on the command line, so this also shows that traffic finds the service
    // with the link by itself.
    EXPECT_EQ(data["service"], kModem);
    EXPECT_EQ(data["interface"], "ppp0");
    // This is one and a half times 2^32, plus 1234. Held in 32 bits it would wrap to 2147484882, a
    // believable number, which is why the exact sum is compared.
    EXPECT_EQ(data["bytesIn"], 6442450944LL + 1234);
    // Just past 2^32: cut to 32 bits it would read 5. The LL suffix makes the expected side a
    // 64-bit sum.
    EXPECT_EQ(data["bytesOut"], 4294967296LL + 5);
    EXPECT_EQ(data["packetsIn"], 5000000);
    EXPECT_EQ(data["errorsIn"], 2);
    // no pppd runs the link file's process: status says disconnected, and so does traffic
    EXPECT_EQ(data["status"], "disconnected");
    // Null and not 0, since zero seconds would describe a link that has just come up.
    EXPECT_TRUE(data["uptimeSeconds"].is_null());
    EXPECT_TRUE(data["connectedSince"].is_null());
    // Two commands work out the state separately for the user to see. Comparing one with the other
    // keeps them from giving different answers about the same link.
    EXPECT_EQ(Json::parse(RunCli(root, {"-j", "status"}).out)["status"], data["status"]);
}

// Runs text, JSON, terse and both export forms, because each could print the password by a path of
// its own. The second half stores a new one and reads it back.
TEST(Commands, PasswordsAreShownOnlyWhenAskedFor)
{
    TempRoot root;
    CopyFixture(root, "realistic");
    for (const auto &args : std::vector<std::vector<std::string>>{
             // clang-format off
             {"service", "show", "Mobile Modem"}, {"-j", "entity", "show", "Mobile Modem", "PPP"}, {"export"},
             {"-j", "export"}, {"-t", "service", "show", "Mobile Modem"}}) {
        // clang-format on
        auto run = RunCli(root, args);
        EXPECT_EQ(run.status, 0) << args[0];
        EXPECT_EQ(run.out.find(kPassword), std::string::npos) << args[0];
        // Without this check a command that dropped the field altogether would pass the search
        // above. The mask shows that a password is set while hiding what it is.
        EXPECT_NE(run.out.find("********"), std::string::npos) << args[0];
    }
    // The -s option is what lifts the mask, so this shows that the earlier runs hid a value that
    // was really there.
    auto shown = RunCli(root, {"-s", "entity", "show", "Mobile Modem", "PPP"});
    EXPECT_NE(shown.out.find("AuthPassword: hunter2\n"), std::string::npos);

    // a new password comes from standard input and is stored encoded
    ASSERT_EQ(RunCli(root, {"entity", "set", "Mobile Modem", "PPP", "--password-stdin"}, "s3cret word\n").status, 0);
    // The file must not hold the new password as typed. The read with -s that follows shows it was
    // stored all the same, and not merely thrown away.
    EXPECT_EQ(root.read(kPrefsFile).find("s3cret"), std::string::npos);
    Json stored = Json::parse(RunCli(root, {"-s", "-j", "entity", "show", "Mobile Modem", "PPP"}).out);
    // Equal to the line that was sent without its newline, but with the space inside it. A reader
    // that stopped at the first blank would lose the second word.
    EXPECT_EQ(stored["AuthPassword"], "s3cret word");
}

// Changes the copy in two ways, then compares both locations by position. A clone that pointed at
// the original's services would show the changes in Home as well.
TEST(Commands, CloneMakesAnIndependentLocation)
{
    TempRoot root;
    CopyFixture(root, "realistic");
    auto clone = RunCli(root, {"location", "clone", "Home", "Home copy"});
    ASSERT_EQ(clone.status, 0) << clone.err;
    // With no output there would be no ID to cut out, and the commands below would be given an
    // empty location.
    ASSERT_FALSE(clone.out.empty());
    // The command prints the new ID and a newline; dropping the last character leaves the ID.
    const std::string copyID = clone.out.substr(0, clone.out.size() - 1);

    // renaming and disabling the copy's modem leaves the original's alone
    ASSERT_EQ(RunCli(root, {"service", "rename", "Mobile Modem", "Copied modem", "-l", "Home copy"}).status, 0);
    // Finds the service by the name the rename just gave it, so the two steps cannot change
    // places. The location is named by ID here and by name in the step before, and both forms must
    // lead to the copy.
    ASSERT_EQ(RunCli(root, {"service", "disable", "Copied modem", "-l", "id:" + copyID}).status, 0);
    Json original = Json::parse(RunCli(root, {"-j", "service", "list"}).out);
    // No id: prefix, unlike the step above: a bare ID is accepted as a location too.
    Json copy = Json::parse(RunCli(root, {"-j", "service", "list", "-l", copyID}).out);
    // Fatal, because the checks below take the modem as the third entry, index 2, and rely on the
    // clone having kept Home's order.
    ASSERT_EQ(copy.size(), 3u);
    EXPECT_EQ(original[2]["name"], "Mobile Modem");
    EXPECT_EQ(original[2]["active"], true);
    EXPECT_EQ(copy[2]["name"], "Copied modem");
    EXPECT_EQ(copy[2]["active"], false);
    // A service can be listed in two locations under one stored ID, as AirPort is in the fixture.
    // A clone must not do that, or the rename above would have reached both.
    EXPECT_NE(copy[2]["storedID"], original[2]["storedID"]);
}

// All steps share one root and build on each other, so their order is part of the test. The first
// makes Office current, and later steps without -l therefore act on Office; the rename to Trip
// shows up in the listing that follows the delete. A step inserted in the middle can change what
// the later ones expect.
TEST(Commands, WritesLandAsAsked)
{
    TempRoot root;
    CopyFixture(root, "realistic");
    // Each step writes with args, then reads with check in a new process. A string in expected is
    // compared with the text as printed; anything else is compared with the output parsed as JSON.
    struct Step {
        const char *desc;
        std::vector<std::string> args;
        std::vector<std::string> check;
        Json expected;
        // Most rows leave this out and so demand that the write prints nothing. The deletes do
        // print, naming what was removed.
        std::string out = ""; // what the write itself prints
    } steps[] = {
        // clang-format off
        {"switch", {"location", "switch", "Office"}, {"-j", "location", "current"}, Json{{"id", "OFFICE"}, {"name", "Office"}}},
        {"rename", {"loc", "ren", "TRAVEL-A", "Trip"}, {"-j", "location", "find", "Trip"},
         Json::array({Json{{"id", "TRAVEL-A"}, {"name", "Trip"}}})},
        {"delete", {"location", "delete", "TRAVEL-B"}, {"-t", "location", "list"},
         Json("HOME\tHome\tfalse\t3\nOFFICE\tOffice\ttrue\t2\nTRAVEL-A\tTrip\tfalse\t1\n"),
         "deleted location Travel (TRAVEL-B)\n"},
        {"order", {"service", "order", kAirPort, "-l", "Home"}, {"-t", "entity", "show", "global", "IPv4", "-l", "Home"},
         Json("PPPOverridePrimary\t1\nServiceOrder/0\t" + kAirPort + "\nServiceOrder/1\t" + kEthernet +
              "\nServiceOrder/2\t" + kModem + "\n")},
        {"entity set with typed and plain values", {"entity", "set", "AirPort", "IPv4", "ConfigMethod=Manual", "Router=192.0.2.1",
                                                    "Addresses:=[\"192.0.2.7\"]", "Metric:=5", "Stale:=null", "--force"},
         {"-j", "entity", "show", "AirPort", "IPv4"},
         Json::parse(R"({"ConfigMethod":"Manual","Router":"192.0.2.1","Addresses":["192.0.2.7"],"Metric":5})")},
        {"entity disable", {"entity", "disable", "AirPort", "IPv4"}, {"-j", "entity", "show", "AirPort", "IPv4"},
         Json::parse(R"({"ConfigMethod":"Manual","Router":"192.0.2.1","Addresses":["192.0.2.7"],"Metric":5,"__INACTIVE__":1})")},
        {"a key of one's own is removed without --force", {"entity", "set", "AirPort", "IPv4", "Metric:=null"},
         {"-j", "entity", "show", "AirPort", "IPv4"},
         Json::parse(R"({"ConfigMethod":"Manual","Router":"192.0.2.1","Addresses":["192.0.2.7"],"__INACTIVE__":1})")},
        {"entity delete", {"entity", "delete", "AirPort", "IPv4"}, {"entity", "show", "AirPort", "IPv4"}, Json(""),
         "deleted the IPv4 entity of AirPort\n"},
        {"values take their key's type: numbers and accounts stay text",
         {"entity", "set", "Mobile Modem", "PPP", "CommRemoteAddress=0800123456", "AuthName=12345", "CommRedialCount=3",
          "DialOnDemand=on", "Note=5", "SearchList=a,b", "--force", "-l", "Home"},
         {"-j", "entity", "show", "Mobile Modem", "PPP", "-l", "Home"},
         Json::parse(R"({"AuthName":"12345","AuthPassword":"********","CommRemoteAddress":"0800123456","DialOnDemand":1,
                         "CommRedialCount":3,"Note":"5","SearchList":"a,b"})")},
        {"an entity named in another case is the schema's, not a second one",
         {"entity", "set", "Built-in Ethernet", "ipv4", "ConfigMethod=Manual", "Addresses=192.0.2.20",
          "SubnetMasks=255.255.255.0", "-l", "Home"},
         {"-j", "-f", "entities", "service", "show", "Built-in Ethernet", "-l", "Home"},
         Json::parse(R"({"entities":{"Ethernet":{"MACAddress":"00:0a:95:9d:68:16"},
                                     "IPv4":{"Addresses":["192.0.2.20"],"ConfigMethod":"Manual","SubnetMasks":["255.255.255.0"]},
                                     "Interface":{"DeviceName":"en0","Hardware":"Ethernet","Type":"Ethernet"}}})")},
        {"keys in another case are stored in the schema's spelling", {"entity", "set", "AirPort", "dns", "serveraddresses=192.0.2.9"},
         {"-j", "entity", "show", "AirPort", "DNS"}, Json::parse(R"({"ServerAddresses":["192.0.2.9"]})")},
        {"IPv6 prefix lengths are numbers",
         {"entity", "set", "AirPort", "IPv6", "ConfigMethod=Manual", "Addresses=2001:db8::7", "PrefixLength=64"},
         {"-j", "entity", "show", "AirPort", "IPv6"},
         Json::parse(R"({"ConfigMethod":"Manual","Addresses":["2001:db8::7"],"PrefixLength":[64]})")},
        {"a list key takes comma-separated text", {"entity", "set", "global", "DNS", "ServerAddresses=192.0.2.1,192.0.2.2", "-l", "Home"},
         {"-j", "entity", "show", "global", "DNS", "-l", "Home"},
         Json::parse(R"({"SearchDomains":["home.example"],"ServerAddresses":["192.0.2.1","192.0.2.2"]})")},
        {"a service deleted by a three-letter abbreviation", {"service", "del", "AirPort", "-l", "Office"},
         {"-t", "-f", "name", "service", "list", "-l", "Office"}, Json("Office Ethernet\n"),
         "deleted service AirPort (" + kAirPort + ")\n"},
        // clang-format on
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.desc);
        auto run = RunCli(root, step.args);
        EXPECT_EQ(run.status, 0) << run.err;
        // Exact, so a write that begins to report something it did not report before fails here.
        EXPECT_EQ(run.out, step.out);
        auto seen = RunCli(root, step.check);
        // The type of expected picks the comparison, so a command whose output is a lone JSON
        // string could not be checked as data in this table.
        if (step.expected.is_string()) EXPECT_EQ(seen.out, step.expected.get<std::string>());
        else EXPECT_EQ(Json::parse(seen.out), step.expected) << seen.out;
    }
}

// Addresses as people type them: with a prefix length, without a mask, one
// mask for several; what apply makes of them is read back from its unit.
TEST(Commands, AddressesTakeTheFormsPeopleTypeAndSayWhichMaskTheyTook)
{
    const struct {
        const char *desc;
        std::vector<std::string> args;
        Json entity;                        // the entity stored
        std::string err;                    // a pattern standard error must match whole
        std::vector<std::string> unitLines; // lines the en0 unit of apply holds (Built-in Ethernet only)
    } cases[] = {
        {"an IPv4 address with its prefix length sets its mask",
         {"entity", "set", "Built-in Ethernet", "IPv4", "ConfigMethod=Manual", "Addresses=10.1.2.3/24"},
         Json::parse(R"({"ConfigMethod":"Manual","Addresses":["10.1.2.3"],"SubnetMasks":["255.255.255.0"]})"),
         "",
         {"Address=10.1.2.3/24"}},
        {"an IPv6 address with its prefix length sets PrefixLength",
         {"entity", "set", "Built-in Ethernet", "IPv6", "ConfigMethod=Manual", "Addresses=2001:db8::7/48"},
         Json::parse(R"({"ConfigMethod":"Manual","Addresses":["2001:db8::7"],"PrefixLength":[48]})"),
         "",
         {"Address=2001:db8::7/48"}},
        {"addresses with and without a prefix length: each gets its mask, the class's said",
         {"entity", "set", "Built-in Ethernet", "IPv4", "ConfigMethod=Manual", "Addresses=10.1.2.3/24,172.16.0.9"},
         Json::parse(R"({"ConfigMethod":"Manual","Addresses":["10.1.2.3","172.16.0.9"],
                         "SubnetMasks":["255.255.255.0","255.255.0.0"]})"),
         "netprefs: entity set: note: Addresses: 172\\.16\\.0\\.9 has no subnet mask; it takes its class's, "
         "255\\.255\\.0\\.0 \\(/16\\)\n",
         {"Address=10.1.2.3/24", "Address=172.16.0.9/16"}},
        {"an address without a mask says which it takes",
         {"entity", "set", "Built-in Ethernet", "IPv4", "ConfigMethod=Manual", "Addresses=10.1.2.3"},
         Json::parse(R"({"ConfigMethod":"Manual","Addresses":["10.1.2.3"]})"),
         "netprefs: entity set: note: Addresses: 10\\.1\\.2\\.3 has no subnet mask; it takes its class's, "
         "255\\.0\\.0\\.0 \\(/8\\)\n",
         {"Address=10.1.2.3/8"}},
        {"an IPv6 address without a prefix length says it takes /64",
         {"entity", "set", "Built-in Ethernet", "IPv6", "ConfigMethod=Manual", "Addresses=2001:db8::7"},
         Json::parse(R"({"ConfigMethod":"Manual","Addresses":["2001:db8::7"]})"),
         "netprefs: entity set: note: Addresses: 2001:db8::7 has no prefix length; it takes /64\n",
         {"Address=2001:db8::7/64"}},
        {"one mask for two addresses is the mask of both",
         {"entity", "set", "Built-in Ethernet", "IPv4", "ConfigMethod=Manual", "Addresses=10.1.2.3,10.1.2.4",
          "SubnetMasks=255.255.255.0"},
         Json::parse(R"({"ConfigMethod":"Manual","Addresses":["10.1.2.3","10.1.2.4"],"SubnetMasks":["255.255.255.0"]})"),
         "",
         {"Address=10.1.2.3/24", "Address=10.1.2.4/24"}},
        {"a prefix length given as a JSON number is the list it must be",
         {"entity", "set", "Built-in Ethernet", "IPv6", "ConfigMethod=Manual", "Addresses=2001:db8::7", "PrefixLength:=56"},
         Json::parse(R"({"ConfigMethod":"Manual","Addresses":["2001:db8::7"],"PrefixLength":[56]})"),
         "",
         {"Address=2001:db8::7/56"}},
        {"a mask given as a JSON string is the list it must be",
         {"entity", "set", "Built-in Ethernet", "IPv4", "ConfigMethod=Manual", "Addresses=10.1.2.3",
          "SubnetMasks:=\"255.255.0.0\""},
         Json::parse(R"({"ConfigMethod":"Manual","Addresses":["10.1.2.3"],"SubnetMasks":["255.255.0.0"]})"),
         "",
         {"Address=10.1.2.3/16"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        CopyFixture(root, "realistic");
        auto run = RunCli(root, c.args);
        // The notes about a default mask do not make the command fail: it still ends with 0, and
        // the value is saved.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
        // Takes the service and the entity from the third and fourth words of the row's own
        // command, so every row must keep the order entity, set, service, entity name.
        auto shown = RunCli(root, {"-j", "entity", "show", c.args[2], c.args[3]});
        EXPECT_EQ(Json::parse(shown.out, nullptr, false), c.entity) << shown.out;
        // Writes the unit files without asking networkd to read them, so the result can be
        // inspected on a machine where no networkd serves this root.
        auto applied = RunCli(root, {"apply", "--no-reload"});
        EXPECT_EQ(applied.status, 0) << applied.err;
        // Unit files are named after the device, hence one fixed path: every row here sets the
        // service on en0.
        const std::string unit = root.read(std::string(netprefs::layout::kNetworkdUnitFolder) + "/10-netprefs-en0.network");
        // The newline belongs to the search. It pins the end of the line, so an expected /8 cannot
        // be satisfied by a longer line that merely starts the same way.
        for (const std::string &line : c.unitLines) EXPECT_NE(unit.find(line + "\n"), std::string::npos) << line << "\n"
                                                                                                         << unit;
    }

    // The length after the slash must be a number from 1 to 32. 33 is just over that limit and x
    // is no number at all, and both have to be told in the same words.
    const struct {
        const char *desc;
        std::string assignment;
        std::string err;
    } refused[] = {
        {"a prefix length longer than IPv4's", "Addresses=10.1.2.3/33",
         "netprefs: entity set: Addresses: \"10\\.1\\.2\\.3/33\": 33 is no prefix length of an IPv4 address \\(1 to 32\\)\n"},
        {"a prefix length that is no number", "Addresses=10.1.2.3/x",
         "netprefs: entity set: Addresses: \"10\\.1\\.2\\.3/x\": x is no prefix length of an IPv4 address \\(1 to 32\\)\n"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.desc);
        MachineRoot machine;
        const std::string before = machine.root.read(kPrefsFile);
        auto run = RunCli(machine.root, {"entity", "set", "Built-in Ethernet", "IPv4", "ConfigMethod=Manual", c.assignment});
        // Status 2, as for other usage errors: the value came straight from the command line.
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
        // The same command also gives ConfigMethod=Manual, which is valid by itself. The unchanged
        // file shows that an assignment with one bad part stores none of it.
        EXPECT_EQ(machine.root.read(kPrefsFile), before);
    }
}

// What apply takes of each key it reads, as the manual's ENTITY KEYS says it:
// the methods of each family (the model's), addresses and their forms.
TEST(Commands, TheManualsEntityKeysGiveTheValuesApplyTakes)
{
    // Filled in the block below. When the block ends the pipe is closed, and pclose waits for the
    // program, so the text is complete before it is searched.
    std::string manual;
    {
        // --generate takes no other option, not even --root
        std::unique_ptr<FILE, int (*)(FILE *)> page(::popen(NETPREFS_CLI_PATH " --generate man", "r"), ::pclose);
        // popen gives null when it cannot make the pipe or the process. Reading from that would
        // crash, so the test stops here; unique_ptr does not call pclose on a null pointer.
        ASSERT_TRUE(page);
        char chunk[4096];
        // fread returns 0 at the end of the output, which ends the loop. Appending by count keeps
        // a short last piece exact, since chunk is not terminated by a zero.
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, page.get())) > 0;) manual.append(chunk, got);
    }
    // Cuts out the text between two headings, so that a phrase elsewhere in the manual cannot
    // satisfy the checks. If the second heading were missing, end would be npos and substr would
    // simply run to the end of the text.
    const size_t keys = manual.find(".SH ENTITY KEYS"), end = manual.find(".SH EXIT STATUS");
    ASSERT_NE(keys, std::string::npos);
    const std::string section = manual.substr(keys, end - keys);
    // The ConfigMethod lines include the entity's heading, because IPv4 and IPv6 both have that
    // key and take different methods. Keys whose wording is the same in both, or unmistakable, are
    // searched for without it.
    for (const char *text : {
             ".B IPv4\nConfigMethod (text: DHCP, BOOTP, Manual, INFORM, LinkLocal; PPP for a dialled service)",
             "Addresses (list: IPv4 addresses, each ADDRESS or ADDRESS/LENGTH)",
             "SubnetMasks (list: masks such as 255.255.255.0, one for each address or one for all)",
             "Router (text: an IPv4 address)",
             ".B IPv6\nConfigMethod (text: Automatic, Manual, LinkLocal)",
             "Addresses (list: IPv6 addresses, each ADDRESS or ADDRESS/LENGTH)",
             "PrefixLength (list of numbers 1 to 128: one for each address or one for all)",
             "Router (text: an IPv6 address)",
             "ServerAddresses (list: IPv4 or IPv6 addresses)",
             "Type (text: Ethernet, FireWire, PPP)",
             "DialMode (text: WaitForDialTone, IgnoreDialTone)",
         })
        EXPECT_NE(section.find(text), std::string::npos) << text << "\n"
                                                         << section;
}

// Follows passwords through three imports. Back into the same root, the mask must give way to the
// password already stored; into an empty root, the loss must be reported; from an export made with
// -s, the passwords must arrive with the file.
TEST(Commands, ExportImportsBackAndKeepsMaskedPasswords)
{
    TempRoot root;
    CopyFixture(root, "realistic");
    // a password in another entity than PPP (a Wi-Fi key) is kept apart the same way
    ASSERT_EQ(RunCli(root, {"entity", "set", "AirPort", "AirPort", "--password-stdin"}, "wifi key\n").status, 0);
    // Returns null when the entity cannot be shown or holds no password, so one comparison with
    // Json() covers both. It reads with -s, because otherwise it would get the mask and every
    // stored password would look alike.
    const auto password = [](const TempRoot &in, const char *service, const char *entity) {
        Json shown = Json::parse(RunCli(in, {"-s", "-j", "entity", "show", service, entity}).out, nullptr, false);
        return shown.is_object() && shown.contains("AuthPassword") ? shown["AuthPassword"] : Json();
    };
    // Both forms run against the same root, one after the other. The second pass starts from what
    // the first one imported, so damage done by the XML round would show up in the JSON one.
    for (const std::vector<std::string> &form : {std::vector<std::string>{"export"}, {"-j", "export"}}) {
        SCOPED_TRACE(form.size() == 1 ? "XML" : "JSON");
        auto exported = RunCli(root, form);
        ASSERT_EQ(exported.status, 0) << exported.err;
        root.write("exported", exported.out);
        // Gives the import something to restore. Without the delete, an import that did nothing
        // would still leave an export equal to the first. OFFICE can be removed because Home is
        // the current location.
        ASSERT_EQ(RunCli(root, {"location", "delete", "OFFICE"}).status, 0);
        auto imported = RunCli(root, {"import", (root / "exported").string()});
        ASSERT_EQ(imported.status, 0) << imported.err;
        EXPECT_EQ(imported.err, "");
        // Exporting again must give the same text to the last character, which covers the deleted
        // location, the order of the entries and the masks.
        EXPECT_EQ(RunCli(root, form).out, exported.out);
        // The file held a mask in this place, so the value can only have come from what the root
        // itself still stores.
        EXPECT_EQ(password(root, "Mobile Modem", "PPP"), kPassword);
        EXPECT_EQ(password(root, "AirPort", "AirPort"), "wifi key");
        // If the mask were imported as if it were a password, the secrets file would hold it and
        // later dial-ups would send asterisks.
        EXPECT_EQ(root.read("etc/netprefs/secrets.plist").find("********"), std::string::npos);

        // a root with no passwords of its own cannot take masked ones: it says whose are lost
        TempRoot fresh;
        // Still a success with status 0: everything except the passwords is imported, and the
        // message names each service and entity that has to be given one again.
        auto lost = RunCli(fresh, {"import", (root / "exported").string()});
        EXPECT_EQ(lost.status, 0) << lost.err;
        EXPECT_EQ(lost.err, "netprefs: import: the file holds masked passwords, which are not imported: "
                            "AirPort (AirPort), Mobile Modem (PPP); export with -s to carry them\n");
        EXPECT_EQ(password(fresh, "Mobile Modem", "PPP"), Json());
        EXPECT_EQ(password(fresh, "AirPort", "AirPort"), Json());
        // The preferences must not keep the mask either, for a later reader could not tell it from
        // a real value.
        EXPECT_EQ(fresh.read(kPrefsFile).find("********"), std::string::npos);
        // Imports a second time into the same root, which still has no passwords, and expects the
        // same loss as data, with the service's ID beside its name.
        auto told = RunCli(fresh, {"-j", "import", (root / "exported").string()});
        EXPECT_EQ(Json::parse(told.out, nullptr, false)["passwordsNotImported"],
                  Json::parse(R"([{"service":")" + kAirPort + R"(","name":"AirPort","entity":"AirPort"},
                                  {"service":")" +
                              kModem + R"(","name":"Mobile Modem","entity":"PPP"}])"))
            << told.out;

        // an export with -s carries them
        std::vector<std::string> shown = form;
        // Global options come before the command, so putting -s in front works for both forms: -s
        // export and -s -j export.
        shown.insert(shown.begin(), "-s");
        auto whole = RunCli(root, shown);
        ASSERT_EQ(whole.status, 0) << whole.err;
        root.write("whole", whole.out);
        TempRoot another;
        auto carried = RunCli(another, {"import", (root / "whole").string()});
        EXPECT_EQ(carried.status, 0) << carried.err;
        EXPECT_EQ(carried.err, "");
        EXPECT_EQ(password(another, "Mobile Modem", "PPP"), kPassword);
        EXPECT_EQ(password(another, "AirPort", "AirPort"), "wifi key");
    }
    // Cut off in the middle, so the parser must fail. The import has to notice that before it
    // replaces anything, which the comparison with the earlier file text checks.
    root.write("not-a-plist", "<plist><dict><key>Sets</key>");
    const std::string before = root.read(kPrefsFile);
    auto refused = RunCli(root, {"import", (root / "not-a-plist").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("not a property list"), std::string::npos) << refused.err;
    EXPECT_EQ(root.read(kPrefsFile), before);
}

} // namespace

namespace {

// Follows new services from the port scan to the stored location: first a whole location with one
// service for each port, then single services added to a location that already has some.
TEST(Commands, NewLocationsAndServicesComeFromTheMachinesPorts)
{
    MachineRoot machine;
    const TempRoot &root = machine.root;
    auto added = RunCli(root, {"location", "add", "Beach"});
    ASSERT_EQ(added.status, 0) << added.err;
    // The command prints the ID and a newline. The ID is used with id: below, which rules out any
    // match by name.
    const std::string beach = added.out.substr(0, added.out.size() - 1);
    Json services = Json::parse(RunCli(root, {"-j", "service", "list", "-l", "id:" + beach}).out);
    // Fatal, because the loop below walks all the services and indexes a table with four entries.
    // A fifth service would read past its end.
    ASSERT_EQ(services.size(), 4u);
    // clang-format off
    const std::pair<const char *, const char *> expected[] = {{"ZALTORMobile-Modem", "Modem"}, {"ZALTORMobile-Diag", "Modem"},
                                                              {"en0", "Ethernet"}, {"wlan0", "AirPort"}};
    // clang-format on
    for (size_t i = 0; i < services.size(); ++i) {
        // The order is that of the port listing, with the modem's two serial ports first, then
        // Ethernet, then AirPort.
        EXPECT_EQ(services[i]["device"], expected[i].first);
        EXPECT_EQ(services[i]["kind"], expected[i].second);
    }
    // a new modem service dials with the script modem-script marks as default
    auto script = RunCli(root, {"-t", "entity", "show", services[0]["id"], "Modem", "-l", "Beach"});
    EXPECT_NE(script.out.find("ConnectionScript\tApple Internal 56K Modem (v.90)\n"), std::string::npos) << script.out;
    // Adding a location does not switch to it when there is a current one already.
    EXPECT_EQ(RunCli(root, {"location", "current"}).out, "HOME\tHome\n");

    // a port named by device name or by its own name; the service comes last
    struct {
        std::string port;
        const char *device;
    } ports[] = {{"wlan0", "wlan0"}, {"Built-in Ethernet", "en0"}};
    // Both ports already have a service in Office, so this also shows that a second service on the
    // same port is allowed and does not replace the first.
    for (const auto &port : ports) {
        SCOPED_TRACE(port.port);
        auto service = RunCli(root, {"service", "add", port.port, "-l", "Office"});
        ASSERT_EQ(service.status, 0) << service.err;
        Json office = Json::parse(RunCli(root, {"-j", "service", "list", "-l", "Office"}).out);
        // Ties the printed ID to the last entry of the listing, so a script can use the output
        // directly to address the service it has just added.
        EXPECT_EQ(office.back()["id"], service.out.substr(0, service.out.size() - 1));
        EXPECT_EQ(office.back()["device"], port.device);
    }
}

// A laptop as sysfs shows it: the onboard Ethernet is on PCI, not in a slot,
// and comes before the Wi-Fi, so a wired network's router wins over a Wi-Fi lease.
TEST(Commands, ANewLocationOrdersWiredEthernetBeforeWiFi)
{
    // Needs no preferences at all; the location is made from the copied sysfs tree alone.
    TempRoot root;
    root.copyTree(std::filesystem::path(NETPREFS_FIXTURES) / "../../platform/fixtures/sysfs-laptop");
    auto added = RunCli(root, {"location", "add", "Office"});
    ASSERT_EQ(added.status, 0) << added.err;
    Json services = Json::parse(RunCli(root, {"-j", "-f", "device,kind", "service", "list", "-l", "Office"}).out);
    // The kind alone does not decide the place: eno1 comes before the Wi-Fi, while usb0, Ethernet
    // as well, comes after it. The order matters because an earlier service wins when several
    // offer a router.
    EXPECT_EQ(services, Json::parse(R"([{"device":"ttyACM0","kind":"Modem"},{"device":"eno1","kind":"Ethernet"},
                                        {"device":"wlp0s20f3","kind":"AirPort"},{"device":"usb0","kind":"Ethernet"}])"));
}

// Two services of one port, named alike: each candidate is told with its device.
TEST(Commands, AServiceNameOrDeviceOfSeveralListsEachWithItsDevice)
{
    // The current location starts with one AirPort service, and the clone makes a second with the
    // same name and port. From then on neither the name nor the device points to a single one.
    TempRoot root;
    CopyFixture(root, "realistic");
    auto clone = RunCli(root, {"service", "clone", "AirPort"});
    ASSERT_EQ(clone.status, 0) << clone.err;
    const std::string copy = clone.out.substr(0, clone.out.size() - 1);
    // Three ways to name the pair: the exact name, the name in another case and the device. Each
    // must be refused with the same list of candidates, quoting the word as it was given.
    for (const char *given : {"AirPort", "airport", "wlan0"}) {
        SCOPED_TRACE(given);
        auto run = RunCli(root, {"service", "show", given});
        EXPECT_EQ(run.status, 1);
        // The device is told after each ID since the names are equal and would not help to choose.
        // The IDs are what the user has to copy into the next command.
        EXPECT_EQ(run.err, "netprefs: service show: \"" + std::string(given) + "\" names more than one: " + kAirPort +
                               " (wlan0), " + copy + " (wlan0); give one of these IDs\n");
    }
    // a name that one service has exactly is that one, whatever others have in another case
    ASSERT_EQ(RunCli(root, {"service", "rename", "id:" + copy, "Wi-Fi"}).status, 0);
    // The rename separates the two by name, but both still use wlan0, so the device alone remains
    // ambiguous.
    EXPECT_EQ(RunCli(root, {"-g", "id", "service", "show", "wlan0"}).status, 1);
    // The other service is still called AirPort, so just one matches and its ID is printed,
    // although the case differs.
    EXPECT_EQ(RunCli(root, {"-g", "id", "service", "show", "wi-fi"}).out, copy + "\n");
    // renaming a service to its own name in another case is no duplicate
    EXPECT_EQ(RunCli(root, {"service", "rename", "Wi-Fi", "WI-FI"}).status, 0);
}

// Every output of every run, kept to look for the password in.
struct Runs {
    // Keeps a reference to the root, so the root has to outlive this object. In the test below it
    // belongs to a machine declared earlier, which is destroyed later.
    explicit Runs(const TempRoot &root) : root(root) {}
    netprefs::test::CliRun operator()(const std::vector<std::string> &args, const std::string &input = "")
    {
        auto run = RunCli(root, args, input);
        // Joins both streams, as a password could slip out in a message as easily as in a result.
        // A run made through RunCli directly is not recorded, and that is how the test leaves out
        // the outputs it asks to show the password.
        outputs += run.out + run.err;
        return run;
    }
    const TempRoot &root;
    std::string outputs;
};

// Works through one root: dial-up in the current location, then with another script, then in
// another location, and last PPPoE. Each stage checks that what it was not told to change is still
// there, and the end searches all that was printed on the way.
TEST(Commands, DialupAndPPPoEConfigureALocationAndNeverShowThePassword)
{
    MachineRoot machine;
    const TempRoot &root = machine.root;
    Runs run(root);
    // The space inside tests that the whole line is taken and not just its first word.
    const std::string password = "pa55 w0rd";

    auto dialup = run({"dialup", "ZALTORMobile-Modem", "--number", "*99***1#", "--account", "mobile", "--password-stdin"},
                      password + "\n");
    ASSERT_EQ(dialup.status, 0) << dialup.err;
    // Nothing is printed in the plain form; the JSON form gives location, device and services, as
    // the PPPoE run below shows.
    EXPECT_EQ(dialup.out, "");
    EXPECT_EQ(dialup.err, "") << "a password from a pipe is read without a prompt";
    Json ppp = Json::parse(run({"-j", "entity", "show", "Mobile Modem", "PPP"}).out);
    EXPECT_EQ(ppp["AuthName"], "mobile");
    EXPECT_EQ(ppp["CommRemoteAddress"], "*99***1#");
    // The mask is expected in the ordinary form, which also shows that a password was stored.
    EXPECT_EQ(ppp["AuthPassword"], "********");
    // the service keeps its own modem script
    EXPECT_EQ(Json::parse(run({"-j", "entity", "show", "Mobile Modem", "Modem"}).out)["ConnectionScript"], "ZALTOR");
    auto shown = RunCli(root, {"-s", "-j", "entity", "show", "Mobile Modem", "PPP"}); // the one output that shows it
    EXPECT_EQ(Json::parse(shown.out)["AuthPassword"], password);

    // without --password-stdin the stored password stays; --script names another script
    ASSERT_EQ(run({"dialup", "ZALTORMobile-Modem", "--number", "*99#", "--account", "other", "--script", "Generic GPRS"}).status, 0);
    shown = RunCli(root, {"-s", "-j", "entity", "show", "Mobile Modem", "PPP"});
    // No password was given in the second dial-up, so finding the first one here shows that
    // leaving the option out means keep, not clear. The new account in the next line proves that
    // the command did write.
    EXPECT_EQ(Json::parse(shown.out)["AuthPassword"], password);
    EXPECT_EQ(Json::parse(shown.out)["AuthName"], "other");
    EXPECT_EQ(Json::parse(run({"-j", "entity", "show", "Mobile Modem", "Modem"}).out)["ConnectionScript"], "Generic GPRS");
    // an empty script, as a location made before any script was installed holds, is none: the default is chosen
    ASSERT_EQ(run({"entity", "set", "Mobile Modem", "Modem", "ConnectionScript="}).status, 0);
    ASSERT_EQ(run({"dialup", "ZALTORMobile-Modem", "--number", "*99#", "--account", "other"}).status, 0);
    // ZALTOR was chosen, then Generic GPRS, then the entry was emptied. What comes back is neither
    // of them but the script marked as default, so an earlier choice is not remembered.
    EXPECT_EQ(Json::parse(run({"-j", "entity", "show", "Mobile Modem", "Modem"}).out)["ConnectionScript"],
              "Apple Internal 56K Modem (v.90)");

    // -l prepares another location: Travel's own modem service, and the current one's untouched
    ASSERT_EQ(run({"dialup", "ZALTORMobile-Modem", "--number", "*99#", "--account", "travel", "--apn", "internet", "-l",
                   "id:TRAVEL-B"})
                  .status,
              0);
    // Given by ID because TRAVEL-B is one of two locations of the same name and its modem service
    // is called the same as Home's. Names would leave room for the wrong one.
    EXPECT_EQ(Json::parse(run({"-j", "entity", "show", "id:" + kTravelModem, "PPP", "-l", "id:TRAVEL-B"}).out)["AuthName"],
              "travel");
    // the APN is kept by a later dialup without one, as the password is
    ASSERT_EQ(run({"dialup", "ZALTORMobile-Modem", "--number", "*99#", "--account", "travel", "-l", "id:TRAVEL-B"}).status, 0);
    EXPECT_EQ(Json::parse(run({"-j", "entity", "show", "id:" + kTravelModem, "Modem", "-l", "id:TRAVEL-B"}).out)
                  ["AccessPointName"],
              "internet");
    // Counts the key instead of reading it, since operator[] on a missing key would add a null.
    // The access point given for TRAVEL-B must not turn up in Home.
    EXPECT_EQ(Json::parse(run({"-j", "entity", "show", "Mobile Modem", "Modem"}).out).count("AccessPointName"), 0u);
    // Home's modem still has the account from the earlier dial-up, so preparing the other location
    // did not touch it.
    EXPECT_EQ(Json::parse(run({"-j", "entity", "show", "Mobile Modem", "PPP"}).out)["AuthName"], "other");
    // Preparing a location with -l does not make it current.
    EXPECT_EQ(run({"-g", "id", "location", "current"}).out, "HOME\n");

    // PPPoE over the first Ethernet port: the Ethernet service becomes a PPPoE link
    auto pppoe = run({"-j", "pppoe", "--account", "dsl", "--password-stdin"}, password + "\n");
    ASSERT_EQ(pppoe.status, 0) << pppoe.err;
    // No port was named, and en0 is the one chosen. The ID is that of the service Home already had
    // there, so it was changed in place and not joined by a new one.
    EXPECT_EQ(Json::parse(pppoe.out), Json::parse(R"({"location":"HOME","device":"en0","services":[")" + kEthernet + R"("]})"));
    Json interface = Json::parse(run({"-j", "entity", "show", "Built-in Ethernet", "Interface"}).out);
    EXPECT_EQ(interface["SubType"], "PPPoE");
    // The interface still sits on en0; what makes it a PPPoE link is the subtype added above it.
    EXPECT_EQ(interface["DeviceName"], "en0");
    EXPECT_EQ(Json::parse(run({"-j", "entity", "show", "Built-in Ethernet", "PPP"}).out)["AuthName"], "dsl");

    // These results are not looked at here. The runs exist to add the text, JSON and terse forms
    // to the collected output before it is searched.
    for (const auto &args : std::vector<std::vector<std::string>>{{"service", "show", "Mobile Modem"}, {"-j", "export"}, {"-t", "location", "show"}})
        run(args);
    EXPECT_EQ(run.outputs.find(password), std::string::npos) << "the password was shown";
    // The first word alone is searched for too, which catches an output that broke or escaped the
    // password at the space.
    EXPECT_EQ(run.outputs.find("pa55"), std::string::npos);
    // The preferences file is not an output of any run, so it needs a check of its own.
    EXPECT_EQ(root.read(kPrefsFile).find("pa55"), std::string::npos);
}

// One active dial-up service per modem: dialup switches off the services on
// the other ports of the modem's USB device, and only those.
TEST(Commands, DialupLeavesOneActiveServicePerModem)
{
    // Describes its own machine, because the shared one has no modem with three ports beside a
    // second modem and a plain serial port.
    TempRoot root;
    ScopedEnv config("XDG_CONFIG_HOME", (root / "config").c_str());
    netprefs::test::RegistryBuilder registry;
    // The value returned by add is the parent for the ports below. Sharing a parent is what makes
    // ttyUSB0, ttyUSB1 and ttyUSB2 one modem, while ttyUSB3 has the other one and ttyS0 none.
    const std::string modem = registry.add("IOUSBDevice", {{"Product Name", netprefs::test::S("Mobile Stick")}});
    const std::string other = registry.add("IOUSBDevice", {{"Product Name", netprefs::test::S("Other Stick")}});
    registry.addSerialPort("ttyUSB0", "ttyUSB", "IOModemSerialStream", {}, modem);
    registry.addSerialPort("ttyUSB1", "ttyUSB", "IORS232SerialStream", {}, modem);
    registry.addSerialPort("ttyUSB2", "ttyUSB", "IORS232SerialStream", {}, modem);
    // Looks like the ports above by name, yet belongs to the second stick. It is here to show that
    // the USB device decides, not the ttyUSB prefix.
    registry.addSerialPort("ttyUSB3", "ttyUSB", "IOModemSerialStream", {}, other);
    registry.addSerialPort("ttyS0", "ttyS", "IORS232SerialStream");
    registry.write(root);
    // Has to follow the registry's write, since a new location takes its services from the ports
    // it finds. Home comes first and so becomes the current location.
    ASSERT_EQ(RunCli(root, {"location", "add", "Home"}).status, 0);
    ASSERT_EQ(RunCli(root, {"location", "add", "Travel"}).status, 0);

    // Dials for Travel while Home is current, so a command that changed the current location by
    // mistake would show in the second row below.
    auto dialup = RunCli(root, {"dialup", "ttyUSB0", "--number", "*99#", "--account", "m", "-l", "Travel"});
    ASSERT_EQ(dialup.status, 0) << dialup.err;
    // In Travel ttyUSB0 stays on and its sister ports ttyUSB1 and ttyUSB2 go off; ttyUSB3 on the
    // other stick and ttyS0 stay on. In Home all five stay on, because it was not the location
    // named.
    const struct {
        const char *location;
        std::string active; // DEVICE<TAB>ACTIVE lines, in the location's order (modems first)
    } cases[] = {
        {"Travel", "ttyUSB0\ttrue\nttyUSB3\ttrue\nttyUSB1\tfalse\nttyUSB2\tfalse\nttyS0\ttrue\n"},
        {"Home", "ttyUSB0\ttrue\nttyUSB3\ttrue\nttyUSB1\ttrue\nttyUSB2\ttrue\nttyS0\ttrue\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.location);
        auto services = RunCli(root, {"-t", "-f", "device,active", "service", "-l", c.location});
        EXPECT_EQ(services.out, c.active) << services.err;
    }
}

// At a terminal the password is asked for, named by its location, and what
// is typed is not echoed; from a pipe (above) the line is read as it comes.
TEST(Commands, APasswordTypedAtATerminalIsAskedForAndNotEchoed)
{
    // Both cases use this one root, so the two checks after the loop can read what each of them
    // stored.
    MachineRoot machine;
    const TempRoot &root = machine.root;
    const std::string password = "typed-pa55";
    // The same port with two locations, where only the prompt tells the user which one the
    // password is for.
    struct {
        const char *desc;
        std::vector<std::string> args;
        std::string prompt;
        // clang-format off
    } cases[] = {
        {"dialup in the current location", {"dialup", "ZALTORMobile-Modem", "--number", "*99#", "--account", "m",
                                            "--password-stdin"}, "Password for Home: "},
        {"dialup in another", {"dialup", "ZALTORMobile-Modem", "--number", "*99#", "--account", "m", "--password-stdin",
                               "-l", "id:TRAVEL-B"}, "Password for Travel: "},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        // The answer is typed once the prompt has appeared, and the newline ends the line as the
        // Enter key would. If the prompt never came, nothing would be typed and the run would end
        // at its time limit with status 124.
        netprefs::test::CliRun run = RunCliOnTerminal(root, c.args, c.prompt, password + "\n");
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find(c.prompt), std::string::npos) << run.out;
        // All that the terminal displayed is in out, including the echo of typed keys, so the word
        // would appear here if echo had been left on.
        EXPECT_EQ(run.out.find(password), std::string::npos) << "the password was echoed: " << run.out;
    }
    // Shows that what was typed reached the store, and under the right location: an unseen
    // password could otherwise have been lost without a trace.
    EXPECT_EQ(Json::parse(RunCli(root, {"-s", "-j", "entity", "show", "Mobile Modem", "PPP"}).out)["AuthPassword"], password);
    EXPECT_EQ(Json::parse(RunCli(root, {"-s", "-j", "entity", "show", "id:" + kTravelModem, "PPP", "-l", "id:TRAVEL-B"}).out)
                  ["AuthPassword"],
              password);
}

TEST(Commands, AppleTalkGoesOnAndOffForAWholeLocation)
{
    MachineRoot machine;
    const TempRoot &root = machine.root;
    ASSERT_EQ(RunCli(root, {"location", "add", "Beach"}).status, 0); // its network services have AppleTalk, off
    // The steps run in order on the same root, each followed by a question about the state. The
    // dry run sits before the real one, so the off it leaves behind cannot be mistaken for the
    // result of an earlier on.
    struct {
        std::vector<std::string> args;
        const char *status;
    } steps[] = {
        {{"appletalk", "status", "Beach"}, "off\n"},
        {{"-n", "appletalk", "on", "Beach"}, "off\n"},
        {{"appletalk", "on", "Beach"}, "on\n"},
        {{"appletalk", "off", "Beach"}, "off\n"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.args[0] + " " + step.args[1]);
        auto run = RunCli(root, step.args);
        EXPECT_EQ(run.status, 0) << run.err;
        // Asked by a separate command, since a dry run and a real one can both succeed while just
        // one of them saves. The shortened st also covers the abbreviation.
        EXPECT_EQ(RunCli(root, {"appletalk", "st", "Beach"}).out, step.status);
    }
    EXPECT_EQ(RunCli(root, {"appletalk"}).out, "off\n"); // the current location has none
}

// A release is carried out by saving the service switched off and then on again. The text of the
// file ends as it began, so the test needs another sign that anything was written, which the stamp
// below supplies.
TEST(Commands, ADhcpReleaseSavesTheServiceOffAndOnAgain)
{
    MachineRoot machine;
    const TempRoot &root = machine.root;
    ASSERT_EQ(RunCli(root, {"location", "switch", "Office"}).status, 0); // saved and applied
    // The listing is empty until something has been applied, hence the switch first. Office
    // Ethernet is absent from it, so AirPort can be taken as the first entry later on.
    EXPECT_EQ(Json::parse(RunCli(root, {"-j", "dhcp", "list"}).out),
              Json::parse(R"([{"id":")" + kAirPort + R"(","name":"AirPort"}])"));
    const std::string before = root.read(kPrefsFile);
    // a save renames a new file over the old one: another inode, a later change time
    auto saved = [&] {
        struct stat info {};
        EXPECT_EQ(stat((root / kPrefsFile).c_str(), &info), 0);
        // Uses both the inode and the change time. After two saves the file system may hand out
        // the first inode again, and then the time, kept to the nanosecond, still tells the files
        // apart.
        return std::to_string(info.st_ino) + "@" + std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
    };
    const std::string stamp = saved();

    auto dry = RunCli(root, {"-n", "dhcp", "release", "AirPort"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    // Checked before the real release, with the same stamp, so a save by the dry run cannot hide
    // behind the one that follows.
    EXPECT_EQ(saved(), stamp) << "a dry run saved";

    auto released = RunCli(root, {"dhcp", "release", "AirPort"});
    EXPECT_EQ(released.status, 0) << released.err;
    EXPECT_EQ(released.out, "");
    // two saves happened (in one bracket they would cancel out and save nothing), and the service ends as it began
    EXPECT_NE(saved(), stamp);
    // Read together with the changed stamp: the file was replaced, and yet it holds the same text,
    // so the service was not left switched off.
    EXPECT_EQ(root.read(kPrefsFile), before);
    EXPECT_EQ(Json::parse(RunCli(root, {"-j", "dhcp", "list"}).out)[0]["id"], kAirPort);
}

} // namespace

namespace {

// A root with nothing in it, as a new user starts: no preferences, no ports.
TEST(Commands, AFreshRootWorksFromItsFirstLocation)
{
    TempRoot root;
    auto first = RunCli(root, {"location", "add", "First"});
    ASSERT_EQ(first.status, 0) << first.err;
    // Takes the first line as the ID; the next check adds the newline back and compares, so any
    // further output fails there.
    const std::string id = first.out.substr(0, first.out.find('\n'));
    EXPECT_EQ(first.out, id + "\n");
    // The message goes to standard error, which leaves standard output with the bare ID for
    // scripts. It is given just when there was no current location, as the second add shows by its
    // silence.
    EXPECT_EQ(first.err, "netprefs: location add: First is now the current location (there was none)\n");
    // The ID is made anew on each run, so the table's heading is built to fit. The column is the
    // ID's length plus two, and the word ID takes two of that, which leaves as many spaces as the
    // ID has characters.
    struct {
        const char *desc;
        std::vector<std::string> args;
        std::string out;
    } steps[] = {
        // clang-format off
        {"the first location is listed, and current", {"location", "list"},
         "ID" + std::string(id.size(), ' ') + "NAME   CURRENT  SERVICE-COUNT\n" + id + "  First  yes      0\n"},
        {"and so as JSON", {"-j", "location", "list"},
         R"([{"id":")" + id + R"(","name":"First","current":true,"serviceCount":0}])" "\n"},
        {"its services, none", {"service", "list"}, "ID  NAME  DEVICE  KIND  ACTIVE\n"},
        {"the current location", {"location", "current"}, id + "\tFirst\n"},
        // clang-format on
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.desc);
        auto run = RunCli(root, step.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, step.out);
    }
    // a second location leaves the current one alone
    auto second = RunCli(root, {"-j", "location", "add", "Second"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    // Only an add that finds no current location makes its own the current one.
    EXPECT_EQ(Json::parse(second.out)["current"], false);
    EXPECT_EQ(RunCli(root, {"-g", "id", "location", "current"}).out, id + "\n");

    // locations without a current one are still listed
    std::string prefs = root.read(kPrefsFile);
    const size_t current = prefs.find("<key>CurrentSet</key>");
    // Were the key not found, current would be npos and the erase below would throw.
    ASSERT_NE(current, std::string::npos);
    // Removes the key and its value in one piece. The closing tag </string> has 9 characters, so
    // with the key at 100 and that tag at 150 the count is 150 + 9 - 100 = 59. Taking out the key
    // alone would leave a value without a key and a file that is no longer well formed.
    prefs.erase(current, prefs.find("</string>", current) + 9 - current);
    root.write(kPrefsFile, prefs);
    Json listed = Json::parse(RunCli(root, {"-j", "-f", "name,current", "location", "list"}).out);
    // Both locations must still be listed, for that is how a user finds one to switch to when none
    // is current.
    EXPECT_EQ(listed.size(), 2u);
    for (const Json &location : listed) EXPECT_EQ(location["current"], false) << location;
}

TEST(Commands, EachObjectsHelpListsEveryCommandOfIt)
{
    // Stays empty: help has to work before there are any preferences.
    TempRoot root;
    // Written out by hand, so a command added to an object has to be added here too before its
    // help line is checked. The test looks for each of these and does not object to others.
    const std::pair<const char *, std::vector<const char *>> objects[] = {
        {"location", {"list", "show", "current", "switch", "clone", "rename", "delete", "find", "add"}},
        {"service", {"list", "show", "clone", "rename", "delete", "enable", "disable", "order", "add"}},
        {"entity", {"show", "set", "add", "delete", "enable", "disable"}},
        {"port", {"list", "default"}},
        {"modem-script", {"list"}},
        {"appletalk", {"status", "on", "off"}},
        {"dhcp", {"list", "release"}},
    };
    for (const auto &[object, commands] : objects) {
        SCOPED_TRACE(object);
        auto help = RunCli(root, {object, "--help"});
        EXPECT_EQ(help.status, 0) << help.err;
        // The pattern asks for a new line, some indentation, the name and a space. A mention of
        // the word within a sentence does not match, so list counts only where it has a line of
        // its own.
        for (const char *command : commands)
            EXPECT_TRUE(std::regex_search(help.out, std::regex("\\n +" + std::string(command) + " "))) << command << "\n"
                                                                                                       << help.out;
    }
    auto all = RunCli(root, {"--help"});
    // Checks a selection, including traffic, connect and status, which are not in the table above.
    for (const char *object : {"location", "service", "entity", "traffic", "connect", "status"})
        EXPECT_TRUE(std::regex_search(all.out, std::regex("\\n +" + std::string(object) + " "))) << object;
}

// Output that cannot be written is a failure, never a silent success.
TEST(Commands, AnOutputThatCannotBeWrittenFailsTheCommand)
{
    // Each write to this device fails as if the disk were full, which is a simple way to provoke
    // the error. Systems without it skip the test, so that a missing device does not count as a
    // failure.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to write to";
    TempRoot root;
    CopyFixture(root, "realistic");
    // Takes short and long outputs and several formats, as each may be written in its own way. The
    // failure may not show until buffered text is flushed at the end, which a short listing is
    // likely to exercise.
    const std::vector<std::string> commands[] = {
        {"location", "list"}, {"-j", "export"}, {"export"}, {"entity", "show", "Mobile Modem", "PPP"}, {"--help"}};
    for (const auto &args : commands) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : std::string()));
        // RunProgram is called directly because RunCli has no parameter for where the output goes.
        // With one given, out stays empty, so the test has just the status and standard error to
        // go by.
        auto run = netprefs::test::RunProgram(NETPREFS_CLI_PATH, root, args, "", "/dev/full");
        EXPECT_EQ(run.status, 1);
        // Standard error still goes to a file of the root, so the reason can be read there. It has
        // to name the stream that failed, or the user could not tell this from an error in the
        // command itself.
        EXPECT_NE(run.err.find("standard output"), std::string::npos) << run.err;
    }
}

} // namespace
