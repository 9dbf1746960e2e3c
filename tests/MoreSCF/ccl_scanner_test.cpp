// The modem script scanner: which files of which folders are listed, in what
// order, and which of them is the default script.
#include <MoreSCF/MoreSCF.h>
#include <MoreSCF/MoreSCFCCLScanner.h>
#include <MoreSCF/MoreSCFInternal.h>
#include <IOKit/IOKitKeys.h>

#include "CFText.h"
#include "RegistryBuilder.h"
#include "ScopedEnv.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using netprefs::CFRef;
using netprefs::test::ScopedEnv;
using netprefs::test::TempRoot;
namespace layout = netprefs::layout;

// The folders are relative to the temporary root. The first three are domains, and same-named
// scripts in them are listed once. The fourth is a fallback: its scripts are expected only when no
// domain has a folder, so a row that adds kLocalFolder hides "Disk Script".
constexpr const char *kUserFolder = "home/.config/netprefs/modem-scripts";
constexpr const char *kLocalFolder = "etc/chatscripts";
constexpr const char *kSystemFolder = "usr/share/netprefs/modem-scripts";
constexpr const char *kSystemDiskFolder = "usr/lib/netprefs/modem-scripts";

// A root whose user configuration folder lies inside it, with no default
// script chosen yet.
class ModemScripts {
public:
    // config_ is built from root_.path(), so root_ has to stay declared before config_: members
    // are initialised in declaration order, whatever the order written here.
    ModemScripts() : config_("XDG_CONFIG_HOME", (root_.path() / "home/.config").c_str())
    {
        // The default script and the remembered system version belong to the process, not to this
        // object. Both are cleared here and again in the destructor, so that neither an earlier
        // test nor an earlier table row decides the outcome of the next one.
        MoreSCSetDefaultCCL(nullptr);
        MoreSCForgetSystemVersion();
    }
    ~ModemScripts()
    {
        MoreSCSetDefaultCCL(nullptr);
        MoreSCForgetSystemVersion();
    }

    void add(const std::string &folder, const std::vector<std::string> &files) const
    {
        // The content is the same for each script because the tests compare names only. A name may
        // contain a slash: "Sub/Inner" puts a subfolder into the folder.
        for (const auto &file : files) root_.write(folder + "/" + file, "ATZ\n");
    }
    void setSystemVersion(const char *version) const
    {
        root_.write(layout::kSystemVersionFile, version);
        // Forgetting comes after the write, so that the next question about the version is
        // answered from the new file and not from a remembered value.
        MoreSCForgetSystemVersion();
    }
    const TempRoot &root() const { return root_; }

private:
    TempRoot root_;
    ScopedEnv config_;
};

// The -1 values mark fields that nothing has written yet. A default index still at -1 after a
// listing shows that the scanner was not asked for it, since real indexes start at 0.
struct Listing {
    OSStatus err = -1;
    std::vector<std::string> names;
    CFIndex defaultIndex = -1;
};

// Runs the scanner once and turns its result into plain C++ values. Without askIndex the scanner
// gets a null index pointer, which is how a caller says it does not want the default script.
Listing List(bool askIndex = false)
{
    Listing listing;
    CFMutableArrayRef scripts = nullptr;
    listing.err = MoreSCCreateCCLArray(&scripts, askIndex ? &listing.defaultIndex : nullptr);
    // A failed call may leave no array. The names then stay empty and the test sees the failure in
    // err. An array that was created is owned here and is released once its texts are copied out.
    if (scripts != nullptr) {
        listing.names = Texts(scripts);
        CFRelease(scripts);
    }
    return listing;
}

struct Folder {
    const char *path;
    std::vector<std::string> files;
    const char *hiddenList = nullptr; // the folder's ".hidden" file, when it has one
};

struct ListingCase {
    const char *description;
    std::vector<Folder> folders;
    std::vector<std::string> expected;
};

// Each row gets its own ModemScripts, so files of one row cannot show up in the next. The expected
// names are in listing order, so a row checks filtering, merging and sorting with one comparison.
TEST(ModemScriptList, ListsTheVisibleFilesOfTheFoldersSortedAndOnce)
{
    const ListingCase cases[] = {
        {"no folder anywhere", {}, {}},
        {"the same script in the user's and the system's folder",
         {{kUserFolder, {"Generic GSM", "Mine"}}, {kSystemFolder, {"Generic GSM", "Other"}}},
         {"Generic GSM", "Mine", "Other"}},
        {"case-insensitive order", {{kLocalFolder, {"z", "Y", "x"}}}, {"x", "Y", "z"}},
        {"numeric order", {{kSystemFolder, {"Modem 10", "Modem 9", "Modem 1"}}}, {"Modem 1", "Modem 9", "Modem 10"}},
        {"names that differ in case are both kept, in the order of the domains",
         {{kUserFolder, {"Hayes"}}, {kLocalFolder, {"hayes"}}},
         {"Hayes", "hayes"}},
        {"a hidden file, a dot file and a subfolder are no scripts",
         {{kLocalFolder, {"Visible", "Secret", ".dotted", "Sub/Inner"}, "Secret\n"}},
         {"Visible"}},
        {"only the folder on the system disk", {{kSystemDiskFolder, {"Disk Script"}}}, {"Disk Script"}},
        {"the system disk is not read when a domain has a folder",
         {{kSystemDiskFolder, {"Disk Script"}}, {kLocalFolder, {"Local Script"}}},
         {"Local Script"}},
        {"non-ASCII names", {{kSystemFolder, {"Modem \xC3\xA9t\xC3\xA9"}}}, {"Modem \xC3\xA9t\xC3\xA9"}},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.description);
        ModemScripts scripts;
        for (const auto &folder : row.folders) {
            scripts.add(folder.path, folder.files);
            // The list goes into the same folder as the scripts it hides. With "Secret\n" in it,
            // the existing file Secret must be missing from the result.
            if (folder.hiddenList) scripts.root().write(std::string(folder.path) + "/.hidden", folder.hiddenList);
        }
        Listing listing = List();
        EXPECT_EQ(listing.err, noErr);
        EXPECT_EQ(listing.names, row.expected);
    }
}

TEST(ModemScriptList, ReadsAFolderOfManyFilesInFullAcrossBatches)
{
    ModemScripts scripts;
    std::vector<std::string> files;
    // The numbers have one to three digits on purpose: a plain text sort would put "Script 10"
    // before "Script 2", and a scanner that stopped after its first batch would return fewer than
    // 120 names.
    for (int i = 1; i <= 120; i++) files.push_back("Script " + std::to_string(i));
    scripts.add(kSystemFolder, files);

    Listing listing = List();
    EXPECT_EQ(listing.err, noErr);
    EXPECT_EQ(listing.names, files); // numeric order is creation order here
}

TEST(ModemScriptList, AFileWhereAFolderShouldBeIsNoFolder)
{
    ModemScripts scripts;
    // A plain file takes the path of the user's folder. It must neither cause an error nor count
    // as a domain that has a folder, or the system disk's script would not be listed.
    scripts.root().write(kUserFolder, "not a folder");
    scripts.add(kSystemDiskFolder, {"Disk Script"});

    Listing listing = List();
    EXPECT_EQ(listing.err, noErr);
    EXPECT_EQ(listing.names, std::vector<std::string>{"Disk Script"});
}

struct DefaultCase {
    const char *description;
    const char *systemVersion;
    const char *setDefault; // null: none set
    std::vector<std::string> installed;
    CFIndex expectedIndex;
};

// The expected index refers to the sorted listing. In the first row "A Script" sorts ahead of the
// v.90 script, which gives 1. Zero stands for the first script, for a default that is not
// installed and for an empty list, so it does not prove that there is a script.
TEST(DefaultModemScript, IsTheIndexOfTheDefaultNameWhenInstalledElseZero)
{
    const DefaultCase cases[] = {
        // clang-format off
        {"the v.90 script on 10.4", "10.4.11", nullptr,
         {"A Script", "Apple Internal 56K Modem (v.90)", "Apple Internal 56K Modem (v.92)", "Zoom"}, 1},
        {"the v.90 script on 10.5", "10.5", nullptr, {"Apple Internal 56K Modem (v.90)", "Zoom"}, 0},
        {"the default not installed: the first script", "10.4", nullptr, {"B", "C"}, 0},
        {"no scripts at all", "10.4", nullptr, {}, 0},
        {"a default set by the client and installed", "10.4", "Zoom",
         {"A Script", "Apple Internal 56K Modem (v.90)", "Zoom"}, 2},
        {"a default set by the client compares without case", "10.4", "zoom", {"A Script", "Zoom"}, 1},
        {"a default set by the client and not installed", "10.4", "Missing", {"A Script", "Zoom"}, 0},
        // clang-format on
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.description);
        ModemScripts scripts;
        scripts.setSystemVersion(row.systemVersion);
        scripts.add(kSystemFolder, row.installed);
        CFRef<CFStringRef> setDefault = Str(row.setDefault);
        // A row without a default skips the call and keeps the cleared state from the constructor,
        // so the choice follows the system version.
        if (setDefault) MoreSCSetDefaultCCL(setDefault.get());

        Listing listing = List(true);
        EXPECT_EQ(listing.err, noErr);
        EXPECT_EQ(listing.defaultIndex, row.expectedIndex);
    }
}

struct InternalModemCase {
    const char *description;
    const char *systemVersion;
    int onHold; // the internal modem's V92Modem, -1 for none
    std::vector<std::string> installed;
    const char *expected;
};

// Hold support asks for the v.92 script. When that one is not installed, the result is index 0 and
// not the v.90 script: with "Aardvark" and v.90 installed, "Aardvark" is chosen.
TEST(DefaultModemScript, BeforeTenFourFollowsTheInternalModemsHoldSupport)
{
    const char *v90 = "Apple Internal 56K Modem (v.90)";
    const char *v92 = "Apple Internal 56K Modem (v.92)";
    const InternalModemCase cases[] = {
        {"10.3, modem-on-hold, v.92 installed", "10.3.9", 1, {v90, v92, "Zoom"}, v92},
        {"10.3, modem-on-hold, v.92 not installed: the first script", "10.3.9", 1, {"Aardvark", v90}, "Aardvark"},
        {"10.3, no modem-on-hold", "10.3.9", 0, {v90, v92}, v90},
        {"10.3, no hold key", "10.3.9", -1, {v90, v92}, v90},
        {"10.4, modem-on-hold: the ports are not asked", "10.4", 1, {v90, v92}, v90},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.description);
        ModemScripts scripts;
        scripts.setSystemVersion(row.systemVersion);
        scripts.add(kSystemFolder, row.installed);
        netprefs::test::RegistryBuilder machine;
        netprefs::test::Properties hold;
        // A value of -1 leaves the key out altogether, which is a different registry entry from
        // one holding 0. Both must lead to the v.90 script.
        if (row.onHold >= 0) hold.push_back({kIOV92ModemKey, netprefs::test::I(row.onHold)});
        // This other modem has no hold key and is added first, so a lookup that took whichever
        // modem it met first would miss the internal one's value.
        machine.addSerialPort("usbmodem1", "usbmodem", kIOSerialBSDModemType);
        machine.addSerialPort("modem", "modem", kIOSerialBSDModemType, hold);
        machine.write(scripts.root());

        Listing listing = List(true);
        ASSERT_EQ(listing.err, noErr);
        // Guards the subscript below. An index still at -1 becomes a huge size_t and fails here
        // too, as does index 0 with an empty list.
        ASSERT_LT(size_t(listing.defaultIndex), listing.names.size());
        EXPECT_EQ(listing.names[size_t(listing.defaultIndex)], row.expected);
    }
}

TEST(DefaultModemScript, ClearingTheDefaultChoosesItAgain)
{
    ModemScripts scripts;
    scripts.setSystemVersion("10.4");
    scripts.add(kSystemFolder, {"Apple Internal 56K Modem (v.90)", "Zoom"});

    MoreSCSetDefaultCCL(CFSTR("Zoom"));
    EXPECT_EQ(List(true).defaultIndex, 1);
    // the default stays for later calls
    EXPECT_EQ(List(true).defaultIndex, 1);
    // Null removes the client's choice. The next listing works the default out again and finds the
    // v.90 script at 0, where "Zoom" had given 1.
    MoreSCSetDefaultCCL(nullptr);
    EXPECT_EQ(List(true).defaultIndex, 0);
}

TEST(DefaultModemScript, IsNotChosenWhenTheIndexIsNotAsked)
{
    ModemScripts scripts;
    scripts.setSystemVersion("10.4");
    scripts.add(kSystemFolder, {"Apple Internal 56K Modem (v.90)", "Zoom"});
    EXPECT_EQ(List(false).defaultIndex, -1); // untouched
}

} // namespace
