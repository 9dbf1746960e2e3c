// Values a user, a file or a device hands the command line: none may make
// the preferences unreadable, abort the program, change a value on its way
// out and back in, or show or lose a password.
#include "CFText.h"
#include "CliRun.h"
#include "PlistText.h"
#include "ScopedEnv.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <regex>

using namespace netprefs::test;
using netprefs::CFRef;
using Json = nlohmann::json;

namespace {

// Runs the command line tool on temporary roots and judges it by exit status, standard error and
// the files it leaves behind. The first test is driven by a table: a case may prepare files, its
// arguments get the root's path, the run is compared with what was expected, and an optional check
// reads the stored values back. A further listing of services then shows that the preferences can
// still be read. The other tests follow a device's product name into ports and services, a stored
// name into three text forms, and a dry run made as an ordinary user.
const std::string kModem = "6F1C2D3E-0003-4A5B-8C9D-0E1F2A3B4C03";
const std::string kPassword = "hunter2";
const std::string kStoreFile{layout::kDynamicStoreFile};

// The value at keys below a property list; null when any step is missing.
CFTypeRef At(CFTypeRef plist, std::initializer_list<std::string> keys)
{
    // The type is checked before the lookup because CFDictionaryGetValue needs a dictionary; a
    // string or null halfway down thus ends in null, which Text shows as "<null>" in a failure
    // message. The value reached last is not checked, so it may be of another type. An empty list
    // gives plist itself.
    for (const std::string &key : keys) {
        if (!plist || CFGetTypeID(plist) != CFDictionaryGetTypeID()) return nullptr;
        // The value is borrowed from its dictionary, not retained: callers must keep the CFRef of
        // the outermost property list alive while they use it.
        plist = CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist), Str(key).get());
    }
    return plist;
}

// Nested("[", "]", 3) gives "[[[]]]", and an empty close gives the unclosed "[[[".
std::string Nested(const std::string &open, const std::string &close, int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

// The preferences, with values JSON cannot say as they are, written as
// another program may have written them.
std::string PreferencesWithAwkwardValues(const TempRoot &root)
{
    std::string text = root.read(kPrefsFile);
    const std::string modemPPP = "<key>PPP</key>\n\t\t\t<dict>\n";
    // The match includes the line break and three tabs, so it depends on the fixture's layout, and
    // the first PPP dictionary laid out so is the one changed. The round-trip case looks for the
    // values under kModem, so that service's must come first. When nothing matches, the caller
    // writes an empty preferences file.
    size_t at = text.find(modemPPP);
    if (at == std::string::npos) return "";
    // 18446744073709551615 is 2^64 - 1, past a signed 64-bit integer. $data and $dict are keys of
    // the tool's JSON escape forms, here in real dictionaries that must not be mistaken for them.
    // JSON has no number for nan or infinity.
    text.insert(at + modemPPP.size(),
                "<key>Huge</key><integer>18446744073709551615</integer>"
                "<key>DataShaped</key><dict><key>$data</key><string>not hex</string></dict>"
                "<key>DictShaped</key><dict><key>$dict</key><dict><key>a</key><integer>1</integer></dict></dict>"
                "<key>NotANumber</key><real>nan</real><key>Infinite</key><real>-inf</real>");
    return text;
}

// The cases fill these fields by position, so a new field belongs at the end with a default;
// otherwise the values of the existing cases shift. A case with a check but no preparation passes
// nullptr in between.
struct Case {
    const char *desc;
    std::vector<std::string> args; // "{root}" is replaced by the root's path
    std::string input;
    int status;
    // A regular expression, so literal plus signs, brackets and question marks are escaped in the
    // cases. An empty pattern demands that standard error stay empty.
    std::string err; // pattern standard error matches whole
    // Runs before the preferences are read for comparison, so what it writes there counts as the
    // starting state.
    std::function<void(const TempRoot &)> prepare = nullptr;
    std::function<void(const TempRoot &, const CliRun &)> check = nullptr;
    bool changes = false; // the preferences file may change
};

TEST(UntrustedValues, AreRefusedWithTheirPlaceOrKeptApartAndThePreferencesStayReadable)
{
    // Gives a prepare function that writes one file below the root. Name and text are captured by
    // value because the function runs later, in the loop, when the arguments are gone.
    auto file = [](const std::string &name, const std::string &text) {
        return [name, text](const TempRoot &root) { root.write(name, text); };
    };
    // With one bracket to a column and 512 levels allowed, the first bracket too many stands at
    // column 513, whether the text has 5,000 or 20,000 of them and whether or not they are closed.
    // 1e400 and -1e309 lie beyond the largest double, about 1.8e308. In this table status 2 goes
    // with input refused as it is read or checked, and status 1 with a refusal to save. Passwords
    // with an ending such as "-global" still contain kPassword, so the search for it in the
    // messages covers them.
    const Case cases[] = {
        // clang-format off
        {"a string holding U+0000, given as JSON",
         {"entity", "set", "Mobile Modem", "PPP", "Note:=\"a\\u0000b\""}, "", 2,
         "netprefs: entity set: Note: a string holds the character U\\+0000\n"},
        {"an imported string holding U+0000",
         {"import", "{root}/in.json"}, "", 2, "netprefs: import: .*/in.json/Sets/x: a string holds the character U\\+0000\n",
         file("in.json", R"({"Sets": {"x": "a\u0000b"}, "NetworkServices": {}})")},
        {"an imported key holding U+0000",
         {"import", "{root}/in.json"}, "", 2, "netprefs: import: .*/in.json/Sets: a key holds the character U\\+0000\n",
         file("in.json", R"({"Sets": {"a\u0000b": 1}, "NetworkServices": {}})")},
        {"a number out of range in an assignment", {"entity", "set", "Mobile Modem", "PPP", "Idle:=1e400"}, "", 2,
         "netprefs: entity set: Idle: not valid JSON at line 1, column [0-9]+: a number out of range\n"},
        {"a number out of range in an imported file", {"import", "{root}/in.json"}, "", 2,
         "netprefs: import: .*/in.json: not valid JSON at line 2, column [0-9]+: a number out of range\n",
         file("in.json", "{\"NetworkServices\": {},\n \"Sets\": {\"x\": -1e309}}")},
        {"5,000 nested arrays in an imported file", {"import", "{root}/in.json"}, "", 2,
         "netprefs: import: .*/in.json: not valid JSON at line 1, column 513: nested deeper than 512 levels\n",
         file("in.json", Nested("[", "]", 5000))},
        {"20,000 nested arrays in an assignment", {"entity", "set", "Mobile Modem", "PPP", "K:=" + Nested("[", "", 20000)},
         "", 2, "netprefs: entity set: K: not valid JSON at line 1, column 513: nested deeper than 512 levels\n"},
        {"a password for a location's global entity", {"entity", "set", "global", "PPP", "--password-stdin"},
         kPassword + "-global\n", 2,
         "netprefs: entity set: AuthPassword: a location's global entities are readable by every user; passwords are "
         "kept only in a service's entities\n"},
        {"a password in a service's Interface entity is kept apart",
         {"entity", "set", "Mobile Modem", "Interface", "--password-stdin"}, kPassword + "-interface\n", 0, "", nullptr,
         [](const TempRoot &root, const CliRun &) {
             // Read from the file itself, not through the tool, to see what is on disk: the
             // service's ID stands where the password would be, and the encryption key says
             // "Keychain".
             CFRef<CFPropertyListRef> shared = ParsePlist(root.read(kPrefsFile));
             EXPECT_EQ(Text(At(shared.get(), {"NetworkServices", kModem, "Interface", "AuthPassword"})), kModem);
             EXPECT_EQ(Text(At(shared.get(), {"NetworkServices", kModem, "Interface", "AuthPasswordEncryption"})),
                       "Keychain");
             CFRef<CFPropertyListRef> store = ParsePlist(root.read(kStoreFile));
             // The whole "Setup:/..." text is a single key of the store, so it is one step for At
             // despite its slashes.
             CFTypeRef published = At(store.get(), {"Setup:/Network/Service/" + kModem + "/Interface"});
             EXPECT_EQ(Text(At(published, {"AuthPassword"})), kModem) << root.read(kStoreFile);
             // With -s the tool shows passwords; getting this one back proves it was kept
             // elsewhere and not just dropped.
             CliRun shown = RunCli(root, {"-s", "-j", "entity", "show", "Mobile Modem", "Interface"});
             EXPECT_EQ(Json::parse(shown.out)["AuthPassword"], kPassword + "-interface");
         },
         true},
        {"an imported password in a location's global entity", {"import", "{root}/in.json"}, "", 2,
         "netprefs: import: .*/in.json: Sets/HOME/Network/Global/PPP/AuthPassword: only a service entity's "
         "AuthPassword is kept apart; this password would be readable by every user\n",
         file("in.json", R"({"NetworkServices": {}, "Sets": {"HOME": {"Network": {"Global": {"PPP": {"AuthPassword": ")" +
                             kPassword + R"("}}}}}})")},
        {"an imported service whose ID is the password file's own key (its password would be lost)",
         {"import", "{root}/in.json"}, "", 1,
         "netprefs: import: nothing was saved: .*/preferences.plist: NetworkServices/__PENDING__: an ID of the form "
         "__NAME__ would be taken for one of the store's own keys; give it another ID \\(status 1002\\)\n",
         file("in.json", R"({"Sets": {}, "NetworkServices": {"__PENDING__": {"PPP": {"AuthName": "a", "AuthPassword": ")" +
                             kPassword + R"("}}}})")},
        {"an imported set's service ID of the store's form", {"import", "{root}/in.json"}, "", 1,
         "netprefs: import: nothing was saved: .*/preferences.plist: Sets/HOME/Network/Service/__LINK__: an ID of the "
         "form __NAME__ would be taken for one of the store's own keys; give it another ID \\(status 1002\\)\n",
         file("in.json", R"({"NetworkServices": {}, "Sets": {"HOME": {"Network": {"Service": {"__LINK__": {}}}}}})")},
        {"a password on standard input that is not UTF-8", {"entity", "set", "Mobile Modem", "PPP", "--password-stdin"},
         kPassword + "\xff\n", 2, "netprefs: entity set: the password on standard input is not valid UTF-8 text\n"},
        {"a broken JSON file holding a password", {"entity", "set", "Mobile Modem", "PPP", "--from", "{root}/in.json"}, "",
         2, "netprefs: entity set: .*/in.json: not valid JSON at line 2, column 1: syntax error while parsing value - invalid string: control character U\\+000A \\(LF\\) must be escaped to .*\n",
         file("in.json", "{\"AuthName\": \"a\", \"AuthPassword\": \"" + kPassword + "\n\"}")},
        {"an entity file with a key the entity does not know", {"entity", "set", "AirPort", "IPv4", "--from", "{root}/in.json"},
         "", 2, "netprefs: entity set: IPv4 has no key Gateway \\(did you mean Router\\?\\); --force stores a key of your own\n",
         file("in.json", R"({"ConfigMethod": "Manual", "Addresses": ["192.0.2.7"], "Gateway": "192.0.2.1"})")},
        {"an entity file with a value not of its key's type", {"entity", "set", "AirPort", "IPv4", "--from", "{root}/in.json"},
         "", 2, "netprefs: entity set: Addresses takes a list of text \\(comma-separated\\), not \"192.0.2.7\"\n",
         file("in.json", R"({"ConfigMethod": "Manual", "Addresses": "192.0.2.7"})")},
        {"an entity file's keys in another case are stored in the schema's spelling",
         {"entity", "set", "AirPort", "ipv4", "--from", "{root}/in.json"}, "", 0, "",
         file("in.json", R"({"configmethod": "DHCP", "dhcpclientid": "laptop"})"),
         [](const TempRoot &root, const CliRun &) {
             // The whole objects are compared, so a second copy of a key under the file's own
             // spelling, such as "dhcpclientid", would fail too.
             EXPECT_EQ(Json::parse(RunCli(root, {"-j", "entity", "show", "AirPort", "IPv4"}).out),
                       Json::parse(R"({"ConfigMethod": "DHCP", "DHCPClientID": "laptop"})"));
         },
         true},
        {"an escape form JSON does not have", {"entity", "set", "Mobile Modem", "PPP", "K:={\"$hex\": \"00\"}"}, "", 2,
         "netprefs: entity set: K: \"\\$hex\" is not one of the forms .*\n"},
        {"export then import gives every value back as it was", {"-s", "-j", "export"}, "", 0, "",
         [](const TempRoot &root) { root.write(kPrefsFile, PreferencesWithAwkwardValues(root)); },
         [](const TempRoot &root, const CliRun &exported) {
             // The case's own run was the export; its output becomes a file below the root for the
             // import to read. It was made with -s, since masked passwords would be imported as
             // asterisks.
             root.write("exported.json", exported.out);
             CliRun imported = RunCli(root, {"import", (root / "exported.json").string()});
             EXPECT_EQ(imported.status, 0) << imported.err;
             // Parsed before comparing, so spacing and key order do not count. Equal exports
             // cannot show a stored type that changed yet is written alike, which is why the
             // property list is examined next.
             EXPECT_EQ(Json::parse(RunCli(root, {"-s", "-j", "export"}).out), Json::parse(exported.out));
             CFRef<CFPropertyListRef> shared = ParsePlist(root.read(kPrefsFile));
             CFTypeRef ppp = At(shared.get(), {"NetworkServices", kModem, "PPP"});
             // Compared as a number object because Text reads 32 bits, too few for this value.
             EXPECT_TRUE(CFEqual(At(ppp, {"Huge"}), Plist("<integer>18446744073709551615</integer>").get()));
             // Had the import taken the dictionary for an escape form, DataShaped would be no
             // dictionary and At would give null.
             EXPECT_EQ(Text(At(ppp, {"DataShaped", "$data"})), "not hex");
             EXPECT_EQ(Text(At(ppp, {"DictShaped", "$dict", "a"})), "1");
             // The float check keeps a string "nan" or an integer from passing for a real. The
             // result is text because a NaN is unequal even to itself; std::to_string writes the
             // two values as "nan" and "-inf".
             auto real = [](CFTypeRef value) {
                 double number = 0;
                 if (!value || CFGetTypeID(value) != CFNumberGetTypeID() || !CFNumberIsFloatType(static_cast<CFNumberRef>(value)))
                     return std::string("<not a real>");
                 CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &number);
                 return std::to_string(number);
             };
             EXPECT_EQ(real(At(ppp, {"NotANumber"})), "nan");
             EXPECT_EQ(real(At(ppp, {"Infinite"})), "-inf");
         },
         true},
        // clang-format on
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        // A new root for each case, so what one case saves cannot reach the next.
        MachineRoot machine;
        const TempRoot &root = machine.root;
        if (c.prepare) c.prepare(root);
        const std::string before = root.read(kPrefsFile);
        std::vector<std::string> args;
        // Taken by copy because it is altered. The 6 is the length of "{root}", and the
        // placeholder is replaced at the start of an argument alone: "{root}/in.json" gets the
        // path, while JSON text further in stays as it is.
        for (std::string arg : c.args) {
            if (arg.starts_with("{root}")) arg.replace(0, 6, root.path().string());
            args.push_back(arg);
        }
        CliRun run = RunCli(root, args, c.input);
        EXPECT_EQ(run.status, c.status) << run.err;
        // The match is of the whole output, and a dot does not match a line break, so an extra
        // line of messages fails even where the pattern has ".*".
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
        EXPECT_EQ(run.err.find(kPassword), std::string::npos) << "a message shows the password";
        // Compared byte for byte and before check runs, so commands that check itself issues do
        // not count here.
        if (!c.changes) { EXPECT_EQ(root.read(kPrefsFile), before) << "the preferences changed"; }
        if (c.check) c.check(root, run);
        // Asked after refusals and successes alike: a case may have saved something that the next
        // command cannot load.
        CliRun readable = RunCli(root, {"service", "list"});
        EXPECT_EQ(readable.status, 0) << "the preferences became unreadable: " << readable.err;
    }
}

// A product name a device reports, with terminal escapes and a template
// placeholder, is a name as it stands: the scan goes on, and no control
// character reaches the terminal or a service's name.
TEST(UntrustedValues, ADevicesProductNameIsPrintedAndStoredWithoutControlCharacters)
{
    MachineRoot machine;
    const TempRoot &root = machine.root;
    std::string registry = root.read(layout::kRegistryFile);
    const std::string product = "<string>ZALTOR Mobile</string>";
    // Stops the test when the fixture has no such product; replace would throw if given the
    // position npos.
    ASSERT_NE(registry.find(product), std::string::npos);
    // The references stand for ESC and BEL: "ESC ]0;x BEL" sets a terminal's title and "ESC [2J"
    // clears its screen. "%1$@" is a placeholder of Core Foundation format strings and would be
    // filled in if the name were used as a format. Dropping the three control characters leaves
    // "Modem]0;x[2J %1$@ Stick".
    registry.replace(registry.find(product), product.size(), "<string>Modem&#27;]0;x&#7;&#27;[2J %1$@ Stick</string>");
    root.write(layout::kRegistryFile, registry);
    // With empty preferences no stored service name can hide the one taken from the device.
    root.write(kPrefsFile, PlistXml("<dict/>"));

    for (const std::vector<std::string> &args : {std::vector<std::string>{"port", "list"}, {"port", "default", "Modem"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        CliRun run = RunCli(root, args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find('\x07'), std::string::npos) << run.out;
    }
    CliRun ports = RunCli(root, {"-j", "port", "list"});
    ASSERT_EQ(ports.status, 0) << ports.err;
    // Relies on the changed modem being the first port listed.
    EXPECT_EQ(Json::parse(ports.out)[0]["name"], "Modem]0;x[2J %1$@ Stick");

    ASSERT_EQ(RunCli(root, {"location", "add", "Here"}).status, 0);
    CliRun services = RunCli(root, {"-j", "service", "list", "-l", "Here"});
    ASSERT_EQ(services.status, 0) << services.err;
    EXPECT_EQ(services.out.find("\\u001b"), std::string::npos) << services.out;
    EXPECT_NE(services.out.find("Modem]0;x[2J %1$@ Stick"), std::string::npos) << services.out;
}

// A name with control characters that reached the preferences another way is
// printed escaped, as -t writes it, never raw.
TEST(UntrustedValues, ControlCharactersInStoredNamesAreEscapedInEveryTextForm)
{
    MachineRoot machine;
    const TempRoot &root = machine.root;
    ASSERT_EQ(RunCli(root, {"service", "rename", "Mobile Modem", "A\x1b[2J\tB\xc2\x9b"}).status, 0);
    const struct {
        const char *desc;
        std::vector<std::string> args;
        std::string shown;
    } cases[] = {
        {"a table for people", {"service", "list"}, "A\\x1b[2J\\tB\\u009b"},
        {"a record for people", {"service", "show", "A\x1b[2J\tB\xc2\x9b"}, "name: A\\x1b[2J\\tB\\u009b\n"},
        {"terse fields", {"-t", "service", "list"}, "A\\x1b[2J\\tB\\u009b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CliRun run = RunCli(root, c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.shown), std::string::npos) << run.out;
        // Finding the escaped form is not enough: the raw name could be printed as well, elsewhere
        // in the output.
        EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    }
}

// A dry run needs no write access: it does what it would, saves and applies
// nothing, and says the real run would be denied.
TEST(UntrustedValues, ADryRunAsAnOrdinaryUserSucceedsAndSaysSavingWouldBeDenied)
{
    // Empty when the tests cannot run a command as another user, which takes root.
    std::optional<UnprivilegedUser> user = Unprivileged();
    if (!user) GTEST_SKIP() << kNeedsRoot;
    MachineRoot machine;
    const TempRoot &root = machine.root;
    ASSERT_EQ(RunCli(root, {"service", "list"}).status, 0); // the dynamic store and lock exist, owned by root
    // Done after the run as root, so that the files it created are there when access is opened.
    OpenFolderToAll(root.path());
    MakeReadableByAll(root.path());
    const std::string before = root.read(kPrefsFile);
    // The command passes through a shell, hence the quoting of both paths. The redirection is
    // added outside the part run as the other user, so the test's own shell opens the output file
    // and that user needs no right to write there.
    const std::string command =
        CommandAsUnprivileged(*user, ShellQuoted(NETPREFS_CLI_PATH) + " --root " + ShellQuoted(root.path().string()) +
                                         " -n service rename 'Mobile Modem' Renamed") +
        " >" + ShellQuoted((root / "output").string()) + " 2>&1";
    int status = std::system(command.c_str());
    // std::system gives a wait status, not an exit code; a process ended by a signal has no exit
    // code to compare.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << root.read("output");
    // Equality of the whole output also rules out any further message on either stream.
    EXPECT_EQ(root.read("output"), "netprefs: dry run: nothing was saved; saving the change would be denied to this "
                                   "user (exit status 4 without -n)\n");
    EXPECT_EQ(root.read(kPrefsFile), before);
}

} // namespace
