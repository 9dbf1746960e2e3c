// The installed package: netprefs with its manual page and completion, and
// libnetprefs.so.0 exporting the C API alone.
#include "LibraryClient.h"
#include "CliRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using netprefs::test::CopyFixture;
using netprefs::test::kLibraryClientSource;
using netprefs::test::RunProgram;
using netprefs::test::ShellQuoted;
using netprefs::test::TempRoot;
namespace layout = netprefs::layout;

namespace {

// Returns what the command writes to standard output, and an empty string if it cannot be started.
// The exit status is lost, so a caller that needs it has the shell print it, as the systemd check
// does with "echo status $?".
std::string Output(const std::string &command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    char buffer[4096];
    // Reads until fread returns 0. Appending by count keeps the bytes as they are, wherever a
    // block of 4096 happens to end.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
    return out;
}

// Installs the build once into a temporary prefix that the tests of the suite share. They only
// read the prefix and write to roots of their own, so they do not depend on each other's order. A
// failed install is remembered and reported by SetUp in each test, instead of as a string of
// absent files.
class Installed : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        prefix_ = new TempRoot;
        std::string command = "cmake --install " + ShellQuoted(NETPREFS_BINARY_DIR) + " --prefix " +
                              ShellQuoted(prefix_->path().string()) + " >/dev/null";
        installed_ = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite() { delete prefix_; }
    void SetUp() override { ASSERT_TRUE(installed_) << "cmake --install failed"; }

    // A pointer, so the folder is made when the suite starts and removed when it ends, not when
    // the test program loads and exits.
    static inline TempRoot *prefix_ = nullptr;
    static inline bool installed_ = false;
};

// Looks for texts in the page that must follow from the commands and key types, then runs the
// installed completion against two fixtures.
TEST_F(Installed, ManPageAndCompletionArePresentAndMadeFromTheCommands)
{
    std::string man = prefix_->read("share/man/man1/netprefs.1");
    for (const char *section : {".SH NAME", ".SH SYNOPSIS", ".SH COMMANDS", ".SH EXIT STATUS", ".SH FILES", ".SH ENVIRONMENT"})
        EXPECT_NE(man.find(section), std::string::npos) << section;
    EXPECT_NE(man.find("location clone L NAME"), std::string::npos);
    // In roff source a literal hyphen is written "\-", and the backslash is doubled again for C++:
    // "modem\\-script list" here looks for "modem\-script list" in the page.
    for (const char *synopsis : {"port default KIND", "modem\\-script list", "location add NAME", "service add PORT",
                                 "dialup PORT \\-\\-number N \\-\\-account A [\\-\\-password\\-stdin]",
                                 "pppoe [PORT] \\-\\-account A", "appletalk status [L]", "dhcp release S",
                                 "location switch L [\\-\\-try SECONDS]", "apply [\\-\\-no\\-reload] [\\-\\-try SECONDS]",
                                 ".B confirm\n", "status [S]"})
        EXPECT_NE(man.find(synopsis), std::string::npos) << synopsis;
    EXPECT_NE(man.find(".B 10\nno such location, service or port"), std::string::npos);
    // what the program reads and writes, and the types KEY=VALUE gives known keys
    for (const char *text : {".SH ENTITY KEYS", "CommRemoteAddress (text)", "CommRedialCount (number)",
                             "DialOnDemand (flag)", "ServerAddresses (list: ", "HTTPPort (number 0 to 65535)", ".B NETPREFS_PPPD",
                             "/etc/netprefs/secrets.plist", "/etc/ppp/pap\\-secrets", "/run/netprefs/ppp\\-SERVICE.options",
                             "\\-V,\\-\\-version", "\\-f,\\-\\-fields \\fIFIELDS"})
        EXPECT_NE(man.find(text), std::string::npos) << text;
    // Checks for absence: no line ending in 0600 may come directly before the text on the network
    // preferences.
    EXPECT_EQ(man.find("0600\nThe network preferences"), std::string::npos);

    const std::string completion = (prefix_->path() / "share/bash-completion/completions/netprefs").string();
    ASSERT_TRUE(std::filesystem::exists(completion));
    // With -n bash parses the file without running it, so a syntax error shows up here and not as
    // empty replies below.
    EXPECT_EQ(std::system(("bash -n " + ShellQuoted(completion)).c_str()), 0);
    // completing as bash would, through the installed program
    TempRoot root;
    CopyFixture(root, "realistic");
    // The line is pasted into an array literal, so its quoting is read by bash: '' makes an empty
    // last word, which asks for all the choices. COMP_LINE is not set here, unlike in a shell at
    // the prompt, so the function has to manage with the words alone.
    auto complete = [&](const std::string &line) {
        std::string script = "PATH=" + ShellQuoted((prefix_->path() / "bin").string()) + ":$PATH; . " +
                             ShellQuoted(completion) + "; COMP_WORDS=(" + line + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                                                                                 "_netprefs; printf '%s\\n' \"${COMPREPLY[@]}\"";
        // Quoted once more, because popen hands the command to sh first and bash must receive the
        // script as one argument.
        return Output("bash -c " + ShellQuoted(script));
    };
    EXPECT_EQ(complete("netprefs lo"), "location\n");
    EXPECT_EQ(complete("netprefs location c"), "current\nclone\n");
    EXPECT_EQ(complete("netprefs a"), "appletalk\napply\n");
    EXPECT_EQ(complete("netprefs conf"), "confirm\n");
    EXPECT_EQ(complete("netprefs apply -"), "--no-reload\n--try\n");
    EXPECT_EQ(complete("netprefs dhcp ''"), "list\nrelease\n");
    EXPECT_EQ(complete("netprefs location a"), "add\n");
    // No root is set in the environment here, so the two candidates can come from the fixture only
    // if the --root on the line being completed is followed.
    EXPECT_EQ(complete("netprefs --root " + ShellQuoted(root.path().string()) + " location switch O"), "OFFICE\nOffice\n");
    // ports by device and name; an option's value is no positional
    CopyFixture(root, "machine");
    const std::string rooted = "netprefs --root " + ShellQuoted(root.path().string());
    EXPECT_EQ(complete(rooted + " service add w"), "wlan0\n");
    // The 1 belongs to --number, which leaves Z as the first positional, the port. A name with a
    // space comes back escaped, so that it stays one word on the command line.
    EXPECT_EQ(complete(rooted + " dialup --number 1 Z"), "ZALTORMobile-Modem\nZALTOR\\ Mobile\nZALTORMobile-Diag\n");
}

TEST_F(Installed, TheInstalledProgramRunsAndItsJsonParsesWithPython)
{
    TempRoot root;
    CopyFixture(root, "realistic");
    auto run = RunProgram((prefix_->path() / "bin/netprefs").string(), root, {"-j", "-p", "location", "show"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Saved to a file for Python to read, so the output is judged by a JSON parser that shares no
    // code with the program.
    root.write("shown.json", run.out);
    EXPECT_EQ(std::system(("python3 -m json.tool " + ShellQuoted((root / "shown.json").string()) + " >/dev/null").c_str()), 0);
}

// Inspects the installed file with binutils, since the soname and the list of exports are fixed
// when the library is linked.
TEST_F(Installed, TheSharedLibraryHasItsSonameAndExportsOnlyTheCApi)
{
    // The pattern covers lib and lib64, as the name of the library folder differs between systems.
    std::string found = Output("ls " + ShellQuoted(prefix_->path().string()) + "/lib*/libnetprefs.so.0 2>/dev/null");
    ASSERT_FALSE(found.empty()) << "libnetprefs.so.0 is not installed";
    // Drops the newline ls ends with, which would otherwise become part of the quoted path in the
    // commands below.
    found.pop_back();
    EXPECT_NE(Output("objdump -p " + ShellQuoted(found) + " | grep SONAME").find("libnetprefs.so.0"), std::string::npos);
    // names as NAME@@VERSION
    std::string symbols = Output("nm -D --defined-only " + ShellQuoted(found) + " | awk '{print $3}' | sed 's/@.*//'");
    // The newlines on both sides make it a match of the whole name, and sed has already cut off
    // the version after "@".
    EXPECT_NE(symbols.find("\nMoreSCDuplicateSet\n"), std::string::npos);
    EXPECT_NE(symbols.find("\nSCNetworkConnectionCopyExtendedStatistics\n"), std::string::npos);
    // C++ names are mangled to begin with "_Z", so a single one in the list means that more than
    // the C API is visible.
    EXPECT_EQ(symbols.find("_Z"), std::string::npos) << "C++ symbols are exported";
}

// A C client of the installed package, linked both ways a user would link it;
// it scans the ports, so the device registry must come along.
TEST_F(Installed, ACClientBuildsAndRunsAgainstTheStaticArchivesAndTheSharedLibrary)
{
    TempRoot work;
    work.write("client.c", kLibraryClientSource);
    CopyFixture(work, "realistic");
    const std::string prefix = ShellQuoted(prefix_->path().string());
    const std::string source = ShellQuoted((work / "client.c").string());
    // Ends in a space and is put in front of a program, which sets the variable for that one
    // command.
    const std::string root = std::string(layout::kRootVariable) + "=" + ShellQuoted(work.path().string()) + " ";
    // Left as a command substitution that each shell command expands for itself, so the name of
    // the library folder need not be known here.
    const std::string libdir = "$(ls -d " + prefix + "/lib*/pkgconfig | head -1)";
    // Folders in PKG_CONFIG_PATH are searched ahead of the standard ones, so the netprefs.pc of
    // this prefix is found before one installed on the machine.
    const std::string pkgConfig = "PKG_CONFIG_PATH=" + libdir + " pkg-config";
    const std::string staticClient = ShellQuoted((work / "static-client").string());
    const std::string sharedClient = ShellQuoted((work / "shared-client").string());
    // the plain link takes libnetprefs.so.0, --static the archive and what it needs
    ASSERT_EQ(std::system(("cc " NETPREFS_CLIENT_FLAGS " " + source + " " NETPREFS_STATIC_CLIENT_FLAGS " $(" + pkgConfig +
                           " --static --cflags --libs netprefs) -o " + staticClient)
                              .c_str()),
              0);
    // Runs without LD_LIBRARY_PATH: the archive is part of the program, and the next check
    // confirms that no libnetprefs is needed at run time.
    EXPECT_EQ(std::system((root + staticClient).c_str()), 0);
    EXPECT_EQ(Output("readelf -d " + staticClient + " | grep NEEDED").find("libnetprefs"), std::string::npos);
    ASSERT_EQ(std::system(("cc " NETPREFS_CLIENT_FLAGS " " + source + " $(" + pkgConfig + " --cflags --libs netprefs) -o " +
                           sharedClient)
                              .c_str()),
              0);
    EXPECT_NE(Output("readelf -d " + sharedClient + " | grep NEEDED").find("libnetprefs.so.0"), std::string::npos);
    // The loader does not search the temporary prefix by itself. libdir ends in /pkgconfig, so its
    // dirname is the folder that holds libnetprefs.so.0.
    EXPECT_EQ(std::system(("LD_LIBRARY_PATH=$(dirname " + libdir + ") " + root + sharedClient).c_str()), 0);
}

// The boot unit: installed with the program it names, never enabled by the
// install, and a unit systemd itself accepts (read from a folder of its own,
// not from this machine's units).
TEST_F(Installed, TheBootUnitNamesTheInstalledProgramIsNotEnabledAndVerifies)
{
    const std::string unitPath = (prefix_->path() / "lib/systemd/system/netprefs-apply.service").string();
    ASSERT_TRUE(std::filesystem::exists(unitPath));
    const std::string unit = prefix_->read("lib/systemd/system/netprefs-apply.service");
    // Each entry must be a whole line, because it is searched with a newline on both sides.
    // ExecStart is built from the temporary prefix, so a unit with a fixed path such as /usr/bin
    // would fail.
    for (const std::string &line : std::vector<std::string>{"Type=oneshot", "Before=systemd-networkd.service",
                                                            "ExecStart=" + (prefix_->path() / "bin/netprefs").string() + " apply --no-reload",
                                                            // networking waits for the unit: a start that hangs must end
                                                            "TimeoutStartSec=30s", "WantedBy=multi-user.target"})
        EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line;
    // systemctl enable works by placing links in folders named after a target with ".wants" at the
    // end, so such a name anywhere in the prefix would mean the unit had been enabled.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(prefix_->path()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".wants")) << entry.path() << ": enabled by the install";

    // Comes after the checks on the text and the links, so those count even where the tool is
    // absent.
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) GTEST_SKIP() << "systemd-analyze is not installed";
    TempRoot units;
    units.write("netprefs-apply.service", unit);
    // Errors and warnings join the output ahead of the status line, so the comparison with "status
    // 0\n" asks for silence as well as success.
    const std::string verified = Output("SYSTEMD_UNIT_PATH=" + ShellQuoted(units.path().string()) +
                                        " systemd-analyze verify --man=no " +
                                        ShellQuoted((units / "netprefs-apply.service").string()) + " 2>&1; echo status $?");
    EXPECT_EQ(verified, "status 0\n");
}

// The shared library loads ICU the first time it calls it: a program that
// never needs it does not map it, and one that does gets ICU's answers.
TEST_F(Installed, TheSharedLibraryLoadsICUWhenFirstCalledAndGivesItsAnswers)
{
    TempRoot work;
    // The client looks for libicuuc in /proc/self/maps, the kernel's list of what the process has
    // mapped, before and after its string calls. Copying the service IDs comes first, to show that
    // reading preferences alone does not bring ICU in. It returns 1 before printing anything if
    // that call fails, which the comparison below then catches.
    work.write("icu.c", R"(#include <CoreFoundation/CoreFoundation.h>
#include <MoreSCF/MoreSCF.h>
#include <stdio.h>
#include <string.h>
static int IcuMapped(void)
{
    char line[4096];
    int mapped = 0;
    FILE *maps = fopen("/proc/self/maps", "r");
    while (maps != NULL && fgets(line, sizeof line, maps) != NULL) mapped |= strstr(line, "libicuuc") != NULL;
    if (maps != NULL) fclose(maps);
    return mapped;
}
static void Print(CFStringRef s)
{
    char text[64] = "";
    CFStringGetCString(s, text, sizeof text, kCFStringEncodingUTF8);
    printf("%s %d\n", text, (int) CFStringGetLength(s));
}
int main(void)
{
    CFArrayRef serviceIDs = NULL;
    if (MoreSCCopyServiceIDs(NULL, &serviceIDs, NULL) != noErr) return 1;
    CFRelease(serviceIDs);
    printf("before %d\n", IcuMapped());
    const UInt8 macRoman[] = {0x8a, 'b', 'c'};
    CFStringRef converted = CFStringCreateWithBytes(NULL, macRoman, 3, kCFStringEncodingMacRoman, false);
    Print(converted);
    CFMutableStringRef changed = CFStringCreateMutableCopy(NULL, 0, converted);
    CFStringUppercase(changed, NULL);
    Print(changed);
    CFStringNormalize(changed, kCFStringNormalizationFormD);
    Print(changed);
    printf("%d %d %d\n", (int) CFStringCompare(CFSTR("abc"), CFSTR("ABD"), kCFCompareCaseInsensitive),
           (int) CFStringCompare(CFSTR("b"), CFSTR("A"), kCFCompareLocalized),
           (int) CFStringCompare(CFSTR("item 10"), CFSTR("item 9"), kCFCompareNumerically));
    CFRelease(changed);
    CFRelease(converted);
    printf("after %d\n", IcuMapped());
    return 0;
}
)");
    CopyFixture(work, "realistic");
    const std::string libdir = "$(ls -d " + ShellQuoted(prefix_->path().string()) + "/lib*/pkgconfig | head -1)";
    const std::string program = ShellQuoted((work / "icu").string());
    // Linked without --static, as this is about the shared library. An ICU named directly in the
    // client's link would be mapped from the start and turn "before 0" into 1.
    ASSERT_EQ(std::system(("cc " NETPREFS_CLIENT_FLAGS " " + ShellQuoted((work / "icu.c").string()) + " $(PKG_CONFIG_PATH=" +
                           libdir + " pkg-config --cflags --libs netprefs) -o " + program)
                              .c_str()),
              0);
    // The number after each word is CFStringGetLength, which counts UTF-16 units: the composed
    // letter is one, giving 3, while the decomposed form is A plus a combining mark, giving 4. The
    // literals are cut after each hex escape because b, c, B and C are hex digits themselves and
    // would be read as part of it.
    EXPECT_EQ(Output("LD_LIBRARY_PATH=$(dirname " + libdir + ") " + layout::kRootVariable + "=" + ShellQuoted(work.path().string()) + " " +
                     program),
              "before 0\n"
              "\xC3\xA4"
              "bc 3\n" // MacRoman 0x8A is a with diaeresis
              "\xC3\x84"
              "BC 3\n" // upper case
              "A\xCC\x88"
              "BC 4\n"   // decomposed: A and the combining diaeresis
              "-1 1 1\n" // abc < ABD folded; b after A collated; 10 after 9 numerically
              "after 1\n");
}

} // namespace
