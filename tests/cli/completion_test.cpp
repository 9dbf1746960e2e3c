// The bash completion as the shell runs it: the generated function called
// with COMP_LINE, COMP_POINT, COMP_WORDS and COMP_CWORD set for a line typed
// up to the cursor, and what it leaves in COMPREPLY.
#include "CliRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

using namespace netprefs::test;

namespace {

// COMPREPLY, one candidate a line, for line with the cursor at "|" (else at its end).
std::string Complete(const TempRoot &root, std::string line)
{
    // The bar only marks the cursor and is taken out, so point becomes the index of the first
    // character after it. For "netprefs -f na| location list" it is 14: the script splits the
    // first 14 characters into words and completes "na", while COMP_LINE still holds the whole
    // line.
    size_t point = line.find('|');
    if (point == std::string::npos) point = line.size();
    else line.erase(point, 1);
    // The script puts this program's folder first in PATH, so the name netprefs runs the built
    // program and not one installed on the machine.
    const std::string program = NETPREFS_CLI_PATH;
    // clang-format off
    const std::string script =
        "export ASAN_OPTIONS=detect_leaks=0 NETPREFS_ROOT=" + ShellQuoted(root.path().string()) +
        " PATH=" + ShellQuoted(std::filesystem::path(program).parent_path().string()) + ":$PATH\n"
        "eval \"$(netprefs --generate bash-completion)\"\n"
        "COMP_LINE=" + ShellQuoted(line) + " COMP_POINT=" + std::to_string(point) + "\n"
        // the words as the shell splits them, at its word breaks too
        "COMP_WORDS=() word=\n"
        "for ((i = 0; i < COMP_POINT; i++)); do c=${COMP_LINE:i:1}\n"
        "  case $c in ' ') [ -n \"$word\" ] && COMP_WORDS+=(\"$word\"); word= ;;\n"
        "    [=:]) [ -n \"$word\" ] && COMP_WORDS+=(\"$word\"); COMP_WORDS+=(\"$c\"); word= ;;\n"
        "    *) word+=$c ;; esac; done\n"
        "COMP_WORDS+=(\"$word\") COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "_netprefs netprefs \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    // clang-format on
    root.write("io/complete.sh", script);
    // Errors go to the same file as the candidates, so a complaint from bash or netprefs lands in
    // the compared text. The exit status is that of the closing printf, which prints one empty
    // line for an empty COMPREPLY: no candidates read as "\n", not as an empty string.
    const std::string command = "bash " + ShellQuoted((root / "io/complete.sh").string()) + " >" +
                                ShellQuoted((root / "io/replies").string()) + " 2>&1";
    if (std::system(command.c_str()) != 0) return "bash failed: " + root.read("io/replies");
    return root.read("io/replies");
}

// Runs a new bash for each line and compares the whole reply, so the order of the candidates
// counts and one offered twice fails.
TEST(Completion, OffersWhatTheLineBeforeTheCursorTakes)
{
    // In byte order, where capitals come before small letters: IPv4 and IPv6 stand ahead of
    // Interface.
    const std::string protocols =
        "AirPort\nAppleTalk\nDNS\nEthernet\nFireWire\nIPv4\nIPv6\nInterface\nModem\nNetInfo\nPPP\nPPPoE\nProxies\n";
    const std::string locations = "HOME\nHome\nOFFICE\nOffice\nTRAVEL-A\nTravel\nTRAVEL-B\n";
    // The script makes "=" a word of its own, so after "DialOnDemand=" the word to complete is
    // empty and the replies are the bare values 0 and 1. A comma does not split: "id,na" stays one
    // word, and its reply must repeat the "id," already typed.
    const struct {
        const char *desc;
        const char *line;
        std::string candidates;
    } cases[] = {
        {"an object by its prefix", "netprefs lo", "location\n"},
        {"the protocols of an entity, each a word of its own", "netprefs entity set AirPort ", protocols},
        {"a protocol by its prefix", "netprefs entity set AirPort IP", "IPv4\nIPv6\n"},
        {"a name with a space, quoted for the shell", "netprefs service show Mob", "Mobile\\ Modem\n"},
        {"a name inside an open quote, as it is", "netprefs service show 'Mob", "Mobile Modem\n"},
        {"a name already escaped", "netprefs service show Mobile\\ M", "Mobile\\ Modem\n"},
        {"a shortened object and command", "netprefs loc sw ", locations},
        {"the services of the location -l names", "netprefs service show -l Office ",
         "6F1C2D3E-0004-4A5B-8C9D-0E1F2A3B4C04\nOffice\\ Ethernet\n6F1C2D3E-0002-4A5B-8C9D-0E1F2A3B4C02\nAirPort\n"},
        {"a location by the option's long name", "netprefs service enable --location Office O", "Office\\ Ethernet\n"},
        {"the services of the current location", "netprefs status ",
         "6F1C2D3E-0001-4A5B-8C9D-0E1F2A3B4C01\nBuilt-in\\ Ethernet\n6F1C2D3E-0002-4A5B-8C9D-0E1F2A3B4C02\nAirPort\n"
         "6F1C2D3E-0003-4A5B-8C9D-0E1F2A3B4C03\nMobile\\ Modem\n"},
        {"global or a service", "netprefs entity show g", "global\n"},
        {"the keys of the entity named", "netprefs entity set AirPort IPv4 Conf", "ConfigMethod=\n"},
        {"the keys after another assignment", "netprefs entity set AirPort IPv4 ConfigMethod=Manual Add", "Addresses=\n"},
        {"the keys of an entity named in lower case", "netprefs entity set AirPort ipv4 Sub", "SubnetMasks=\n"},
        {"a flag's values after its =", "netprefs entity set AirPort PPP DialOnDemand=", "0\n1\n"},
        {"the fields of the object's records", "netprefs location list -f serv", "serviceCount\nservices\n"},
        {"the fields of a command given after them", "netprefs -f na| location list", "name\n"},
        {"a further field after a comma", "netprefs -g id,na| service list", "id,name\n"},
        {"the commands of a shortened object", "netprefs ser e", "enable\n"},
        {"a bare object's argument goes to its command alone", "netprefs appletalk O", "OFFICE\nOffice\n"},
    };
    TempRoot root;
    // One copy serves all cases, since Complete writes only io/complete.sh and io/replies and both
    // are overwritten by the next call.
    CopyFixture(root, "realistic");
    for (const auto &c : cases) EXPECT_EQ(Complete(root, c.line), c.candidates) << c.desc << ": " << c.line;
}

// -f offers every field a command's records have, read from what it prints.
TEST(Completion, OffersEveryFieldOfTheRecordsACommandPrints)
{
    // clang-format off
    const std::vector<std::vector<std::string>> commands = {
        {"location", "list"}, {"location", "show"},  {"service", "list"}, {"service", "show", "AirPort"},
        {"port", "list"},     {"modem-script", "list"}, {"traffic"},      {"status"},
        {"appletalk", "status"}};
    // clang-format on
    MachineRoot machine;
    for (const auto &command : commands) {
        std::vector<std::string> args = {"-j"};
        args.insert(args.end(), command.begin(), command.end());
        const CliRun run = RunCli(machine.root, args);
        // Stops the test here, because the next step parses the output and a failed command has no
        // record to give.
        ASSERT_EQ(run.status, 0) << command[0] << ": " << run.err;
        nlohmann::json printed = nlohmann::json::parse(run.out);
        // A list prints an array, whose first record stands for the others. at(0) throws on an
        // empty array, so a fixture without records fails the test instead of passing with nothing
        // checked.
        if (printed.is_array()) printed = printed.at(0);
        std::string line = "netprefs";
        for (const std::string &word : command) line += " " + word;
        // The newline in front gives the first candidate the same bounds as the others, so a
        // search for "\nname\n" matches a whole field and not the tail of a longer one.
        const std::string offered = "\n" + Complete(machine.root, line + " -f ");
        for (const auto &[field, value] : printed.items())
            EXPECT_NE(offered.find("\n" + field + "\n"), std::string::npos) << line << " prints " << field;
    }
}

} // namespace
