// The root every service reads below, and where each file lies under it.
#include "sc_test_support.h"

#include <CoreServices/CoreServices.h>

#include <filesystem>
#include <unistd.h>

using namespace netprefs::test;
using netprefs::CFRef;

namespace {

namespace fs = std::filesystem;

// Runs in a folder for the life of the object, then goes back.
class ScopedWorkingFolder {
public:
    // The old folder is saved in the initializer list, before the body changes it. If the change
    // throws, the object was never built, the destructor does not run, and the process is still
    // where it was.
    explicit ScopedWorkingFolder(const fs::path &folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~ScopedWorkingFolder() {
        // The overload taking an error code does not throw. An exception leaving a destructor
        // would end the test program.
        std::error_code ignored;
        fs::current_path(previous_, ignored);
    }
    // A copy would go back to the old folder a second time, perhaps after another object had moved
    // the process elsewhere.
    ScopedWorkingFolder(const ScopedWorkingFolder &) = delete;
    ScopedWorkingFolder &operator=(const ScopedWorkingFolder &) = delete;

private:
    fs::path previous_;
};

TEST(Layout, RootIsTheSettingMadeAbsoluteWithoutTrailingSlashes) {
    // Taken once before the cases run. The relative settings are resolved against it, so "np/" is
    // expected as this folder followed by "/np".
    const std::string working = fs::current_path().string();
    struct {
        const char *desc;
        const char *setting;
        std::string expected;
    } cases[] = {
        {"unset is the system's root", nullptr, "/"},
        {"empty is the system's root", "", "/"},
        {"the system's root stays", "/", "/"},
        {"slashes alone are the system's root", "///", "/"},
        {"an absolute folder stays", "/srv/np", "/srv/np"},
        {"trailing slashes are trimmed", "/srv/np//", "/srv/np"},
        {"a relative folder is made absolute", "np", working + "/np"},
        {"a relative folder loses its trailing slash", "np/", working + "/np"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        // Each setting is checked twice: passed straight to rootFrom, and through the environment
        // variable that currentRoot reads. A null setting stands for the variable being unset.
        EXPECT_EQ(layout::rootFrom(c.setting), c.expected);
        ScopedEnv setting(layout::kRootVariable, c.setting);
        EXPECT_EQ(layout::currentRoot(), c.expected);
    }
}

// The layout's names carry no leading slash, so the join has to supply one, but not a second one
// when the root is "/" or ends in a slash.
TEST(Layout, UnderRootJoinsWithOneSlash) {
    EXPECT_EQ(layout::underRoot("/", layout::kPreferencesFile), "/etc/netprefs/preferences.plist");
    EXPECT_EQ(layout::underRoot("/srv/np", layout::kPreferencesFile), "/srv/np/etc/netprefs/preferences.plist");
    EXPECT_EQ(layout::underRoot("/srv/np/", layout::kRunFolder), "/srv/np/run/netprefs");
}

// An empty folder must add nothing: "sys" stays relative. A slash put in front would turn it into
// "/sys", a path outside any root.
TEST(Layout, JoinPathPutsOneSlashBetweenFolderAndName) {
    struct {
        const char *desc;
        const char *folder, *name, *expected;
    } cases[] = {
        {"a relative folder", "sys/class/net", "eth0", "sys/class/net/eth0"},
        {"an absolute folder", "/srv/np", "etc", "/srv/np/etc"},
        {"the system's root", "/", "etc", "/etc"},
        {"a folder ending in a slash", "/srv/np/", "etc", "/srv/np/etc"},
        {"no folder: the name alone", "", "sys", "sys"},
    };
    for (const auto &c : cases) EXPECT_EQ(layout::joinPath(c.folder, c.name), c.expected) << c.desc;
}

// The one place the tests spell the design's paths: everything else writes
// through the layout's names, so a file moved by mistake shows here.
TEST(Layout, EveryFileLiesWhereTheDesignPutsIt) {
    struct {
        const char *desc;
        // A string, so that one table can hold the layout's constants and the paths its functions
        // build from a service, port, interface or slot name.
        std::string path;
        const char *expected;
    } cases[] = {
        {"preferences", std::string(layout::kPreferencesFile), "etc/netprefs/preferences.plist"},
        {"secrets of the preferences", std::string(layout::kPasswordFile), "etc/netprefs/secrets.plist"},
        {"lock of the preferences", std::string(layout::kPreferencesLockFile), "etc/netprefs/preferences.plist.lock"},
        {"system version", std::string(layout::kSystemVersionFile), "etc/netprefs/system-version"},
        {"registry description", std::string(layout::kRegistryFile), "etc/netprefs/registry.plist"},
        {"port overrides", std::string(layout::kSysfsOverridesFile), "etc/netprefs/sysfs-overrides.plist"},
        {"dynamic store", std::string(layout::kDynamicStoreFile), "run/netprefs/dynamic-store.plist"},
        {"pppd options", layout::pppOptionsFile("SVC"), "run/netprefs/ppp-SVC.options"},
        {"pppd secrets lock", std::string(layout::kPppSecretsLockFile), "run/netprefs/ppp-secrets.lock"},
        {"pending try", std::string(layout::kPendingTryFile), "var/lib/netprefs/pending-try.plist"},
        {"pending try lock", std::string(layout::kPendingTryLockFile), "var/lib/netprefs/pending-try.lock"},
        {"applied tree", std::string(layout::kAppliedTreeFile), "run/netprefs/applied-preferences.plist"},
        {"pppd link file", PppLinkFile("SVC"), "run/ppp-SVC.pid"},
        {"interface counters", layout::interfaceStatisticsFolder("ppp0"), "sys/class/net/ppp0/statistics"},
        {"a serial port", layout::serialPortFolder("ttyS0"), "sys/class/tty/ttyS0"},
        {"the console", std::string(layout::kConsoleFolder), "sys/class/tty/console"},
        {"a PCI slot's address", layout::pciSlotAddressFile("3"), "sys/bus/pci/slots/3/address"},
        {"devices", std::string(layout::kDevicesFolder), "sys/devices"},
        {"networkd units", std::string(layout::kNetworkdUnitFolder), "run/systemd/network"},
        {"wpa_supplicant folder", std::string(layout::kWpaFolder), "run/netprefs/wpa_supplicant"},
        {"wpa_supplicant configuration", layout::wpaConfigurationFile("wlan0"), "run/netprefs/wpa_supplicant/wlan0.conf"},
        {"wpa_supplicant pid file", layout::wpaPidFile("wlan0"), "run/netprefs/wpa_supplicant/wlan0.pid"},
        {"wpa_supplicant process record", layout::wpaProcessFile("wlan0"), "run/netprefs/wpa_supplicant/wlan0.process"},
        {"wpa_supplicant control socket", layout::wpaControlSocket("wlan0"),
         "run/netprefs/wpa_supplicant/control/wlan0"},
        {"wpa_supplicant drop-in", layout::wpaDropInFile("wlan0"),
         "etc/systemd/system/wpa_supplicant@wlan0.service.d/10-netprefs.conf"},
        {"wpa_supplicant boot link", layout::wpaBootLink("wlan0"),
         "etc/systemd/system/multi-user.target.wants/wpa_supplicant@wlan0.service"},
        {"pppd folder", std::string(layout::kPppFolder), "etc/ppp"},
        {"frameworks", std::string(layout::kFrameworksFolder), "usr/lib/netprefs/Frameworks"},
    };
    // The expected paths are all relative to the root, which is what lets underRoot place them
    // below any folder.
    for (const auto &c : cases) EXPECT_EQ(c.path, c.expected) << c.desc;
}

// A relative root with a trailing slash, as a user may type it: the
// preferences, the system version and the folders are all read below the
// one absolute root.
TEST(Layout, EveryServiceReadsBelowARelativeRoot) {
    TempRoot root;
    root.write(layout::kSystemVersionFile, "10.4.11\n");
    root.write(layout::kPreferencesFile, PlistXml("<dict><key>CurrentSet</key><string>/Sets/7</string></dict>"));
    // Made beforehand because the lookup below passes kDontCreateFolder and therefore will not
    // make it.
    fs::create_directories(root / layout::kLocalModemScriptsFolder);
    // The process runs in the folder holding the root, so the root's bare name is a valid relative
    // path. For a root at /tmp/x the setting becomes "x/". Locals are destroyed in reverse order,
    // so the setting and the working folder are put back before the root goes.
    ScopedWorkingFolder working(root.path().parent_path());
    const std::string relative = root.path().filename().string() + "/";
    ScopedEnv setting(layout::kRootVariable, relative.c_str());

    SInt32 version = 0;
    ASSERT_EQ(Gestalt(gestaltSystemVersion, &version), noErr);
    // The selector packs the version as hex digits: 10 gives "10", 4 gives "4", and the last part
    // has one digit only, so 11 is capped at 9.
    EXPECT_EQ(version, 0x1049);
    CFRef<SCPreferencesRef> prefs(SCPreferencesCreate(nullptr, CFSTR("layout"), nullptr));
    ASSERT_TRUE(prefs) << SCError();
    EXPECT_EQ(Text(SCPreferencesGetValue(prefs.get(), CFSTR("CurrentSet"))), "/Sets/7");
    FSRef folder;
    ASSERT_EQ(FSFindFolder(kLocalDomain, kModemScriptsFolderType, kDontCreateFolder, &folder), noErr);
    // The setting was relative, yet the folder must come back as the same absolute path the root
    // has, so that it stays valid if the process changes its working folder.
    EXPECT_EQ(std::string(folder.path), (root / layout::kLocalModemScriptsFolder).string());
}

} // namespace
