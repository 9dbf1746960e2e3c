// The Debian packages as a user gets them: made by scripts/package in a
// temporary folder, checked by lintian, installed with dpkg, used, purged.
// One test, since each step needs the one before and a package build takes
// minutes; it runs as root (as CI does) on a machine without netprefs
// installed, and skips elsewhere.
#include "LibraryClient.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using netprefs::test::TempRoot;
namespace layout = netprefs::layout;
namespace fs = std::filesystem;

namespace {

// These names drive the skip check, the search for the built files, the file listing and the last
// look after the purge. The dpkg install and purge commands below spell the packages out
// themselves, so a new package has to be added there too.
const char *const kPackages[] = {"libnetprefs0", "libnetprefs-dev", "netprefs"};
const std::string kMaintainer = "Package Test <package-test@netprefs.test>";

// Inside single quotes the shell has no escape, so a quote in the word closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. An empty word becomes '' and so
// remains an argument.
std::string Quoted(const std::string &word)
{
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct Result {
    // Stays -1 when there is no exit code to report: popen failed, or the command was ended by a
    // signal. Callers that compare with 0 thus see both as failures.
    int status = -1;
    std::string out; // standard output and error
};

Result Shell(const std::string &command)
{
    Result result;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    // Reads until the command closes its end. The pipe has to be emptied before pclose, or a
    // command with much output could not finish writing. Appending by count keeps NUL bytes.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
    // pclose gives a wait status, not an exit code: on Linux an exit with 2 arrives as 512, so it
    // is taken apart with the W macros.
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Cuts the line end off a command's output, as in "amd64\n", so that it can go into file names and
// paths. Without a line end, find gives npos and substr returns the whole text.
std::string FirstLine(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

// A package dpkg does not know gives an error text without this phrase, and one removed with its
// configuration left behind has another status, so both count as not installed.
bool Installed(const std::string &package)
{
    return Shell("dpkg-query -W -f='${Status}' " + package).out.find("install ok installed") != std::string::npos;
}

// Purges the packages however the test ends.
struct Purge {
    // A failed ASSERT returns from the test, which still runs this destructor. The result is
    // dropped: after the test's own purge there is nothing left to remove.
    ~Purge() { Shell("dpkg -P libnetprefs-dev netprefs libnetprefs0"); }
};

const char *const kClient = netprefs::test::kLibraryClientSource;

TEST(Packages, BuildPassLintianInstallRunAndPurgeWithoutLeavingAFile)
{
    // The checks come before anything is built or installed, so a skip leaves the machine as it
    // was.
    if (geteuid() != 0) GTEST_SKIP() << "installing packages needs root";
    for (const char *tool : {"dpkg-buildpackage", "dh", "lintian"})
        if (Shell(std::string("command -v ") + tool).status != 0) GTEST_SKIP() << tool << " is not installed (scripts/deps.sh)";
    // The test ends by purging these names, which would take away a copy the user had installed.
    // This must therefore come before the Purge object exists.
    for (const char *package : kPackages)
        if (Installed(package)) GTEST_SKIP() << package << " is installed on this machine; the test leaves it alone";

    TempRoot work;
    const std::string out = (work / "packages").string();
    // the packages carry the project's version
    const std::string version =
        FirstLine(Shell("dpkg-parsechangelog -S Version -l " + Quoted(std::string(NETPREFS_SOURCE_DIR) + "/debian/changelog")).out);
    // The file names looked for below are put together from this version, so a mismatch stops the
    // test before the build, which takes minutes.
    ASSERT_EQ(version, NETPREFS_VERSION) << "debian/changelog";
    // ccache, when there is one, keeps a rebuild short; the folder differs each time
    std::string cache = Shell("command -v ccache").status == 0
                            ? "CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_NOHASHDIR=1 "
                              "CCACHE_BASEDIR=" +
                                  Quoted(out) + " "
                            : "";
    // The words before the script are environment settings for this one command; cache is either
    // empty or ends with a space. The address given in DEBEMAIL must come back in each package's
    // Maintainer field below.
    Result built = Shell(cache + "DEBEMAIL=" + Quoted(kMaintainer) + " " +
                         Quoted(std::string(NETPREFS_SOURCE_DIR) + "/scripts/package") + " " + Quoted(out));
    ASSERT_EQ(built.status, 0) << built.out;

    const std::string architecture = FirstLine(Shell("dpkg --print-architecture").out);
    // With version 1.0 on amd64, "netprefs" gives netprefs_1.0_amd64.deb in the output folder.
    auto deb = [&](const std::string &package) { return out + "/" + package + "_" + version + "_" + architecture + ".deb"; };
    for (const char *package : kPackages) {
        ASSERT_TRUE(fs::exists(deb(package))) << deb(package) << "\n"
                                              << Shell("ls " + Quoted(out)).out;
        EXPECT_EQ(Shell("dpkg-deb -f " + Quoted(deb(package)) + " Maintainer").out, kMaintainer + "\n") << package;
    }
    // the library's package carries what its users' packages depend on, and runs ldconfig by trigger
    const std::string library = Quoted(deb("libnetprefs0"));
    // A shlibs line holds the library's name, its soname version and the package to depend on.
    EXPECT_NE(Shell("dpkg-deb -I " + library + " shlibs").out.find("libnetprefs 0 libnetprefs0"), std::string::npos);
    EXPECT_NE(Shell("dpkg-deb -I " + library + " triggers").out.find("activate-noawait ldconfig"), std::string::npos);
    // If the package has no such script, dpkg-deb prints an error, which does not name ldconfig
    // either, so that passes too.
    for (const char *script : {"postinst", "postrm"})
        EXPECT_EQ(Shell("dpkg-deb -I " + library + " " + script).out.find("ldconfig"), std::string::npos) << script;
    // ICU is loaded at run time, so only the package's dependencies bring it
    const std::string libraryDepends = Shell("dpkg-deb -f " + library + " Depends").out;
    for (const char *need : {"libicu", "libpugixml", "libstdc++6"})
        EXPECT_NE(libraryDepends.find(need), std::string::npos) << need << " in " << libraryDepends;
    const std::string devDepends = Shell("dpkg-deb -f " + Quoted(deb("libnetprefs-dev")) + " Depends").out;
    // The development package must ask for exactly the library version it was built with. The
    // plain names are wrapped in std::string because a braced list needs one element type.
    for (const std::string &need : {"libnetprefs0 (= " + version + ")", std::string("libicu-dev"), std::string("libpugixml-dev")})
        EXPECT_NE(devDepends.find(need), std::string::npos) << need << " in " << devDepends;

    Result lintian = Shell("lintian --fail-on error,warning --display-level '>=warning' " + Quoted(out) + "/*.changes");
    EXPECT_EQ(lintian.status, 0) << lintian.out;
    // The added line break lets a tag on the very first line match as well.
    for (const char *level : {"\nE: ", "\nW: "}) EXPECT_EQ(("\n" + lintian.out).find(level), std::string::npos) << lintian.out;

    // Declared before the install so that a half-finished one is cleaned up too.
    Purge purge;
    Result install = Shell("dpkg -i " + Quoted(deb("libnetprefs0")) + " " + Quoted(deb("libnetprefs-dev")) + " " +
                           Quoted(deb("netprefs")));
    ASSERT_EQ(install.status, 0) << install.out;
    // The paths have to be collected now, since dpkg -L knows nothing of a package once it is
    // purged. Folders are left out because other packages share them.
    std::vector<std::string> files;
    for (const char *package : kPackages) {
        std::istringstream listed(Shell(std::string("dpkg -L ") + package).out);
        for (std::string path; std::getline(listed, path);)
            if (!path.empty() && !fs::is_directory(path)) files.push_back(path);
    }
    const std::string multiarch = FirstLine(Shell("dpkg-architecture -qDEB_HOST_MULTIARCH").out);
    EXPECT_NE(Shell("dpkg -L libnetprefs0").out.find("/usr/lib/" + multiarch + "/libnetprefs.so.0\n"), std::string::npos);

    work.write("client.c", kClient);
    work.copyTree(fs::path(NETPREFS_SOURCE_DIR) / "examples/root");
    // Ends with a space so that it can stand before a command as an environment setting for that
    // program alone.
    const std::string root = std::string(layout::kRootVariable) + "=" + Quoted(work.path().string()) + " ";
    const std::string client = Quoted((work / "client.c").string());
    const std::string dynamicClient = Quoted((work / "dynamic-client").string());
    const std::string staticClient = Quoted((work / "static-client").string());
    struct Case {
        const char *what;
        std::string command;
        std::string expected; // the whole output, or a part of it when partial
        bool partial;
        int status = 0;
    };
    // Programs are named by their full path to run the installed ones, not those of a build
    // folder. In ldd output, "=> /" means the library was found at an absolute path.
    const Case cases[] = {
        {"modem-traffic reads the example root", root + "/usr/bin/modem-traffic",
         "The traffic is 1048576.\nThe traffic is 65536.\n1048576,65536\n", false},
        {"netprefs runs and lists its objects", "/usr/bin/netprefs --help", "location", true},
        {"netprefs reads the example root", root + "/usr/bin/netprefs location list --json",
         "[{\"id\":\"0\",\"name\":\"Mobile\",\"current\":true,\"serviceCount\":3}]\n", false},
        {"modem-traffic uses the installed shared library", "ldd /usr/bin/modem-traffic",
         "libnetprefs.so.0 => /", true},
        {"netprefs uses the installed shared library", "ldd /usr/bin/netprefs", "libnetprefs.so.0 => /", true},
        {"both programs have their manual page", "man -w modem-traffic netprefs",
         "/usr/share/man/man1/modem-traffic.1.gz\n/usr/share/man/man1/netprefs.1.gz\n", false},
        {"pkg-config names the shared library", "pkg-config --libs netprefs", "-lnetprefs \n", true},
        {"a C client links the shared library",
         "cc " + client + " $(pkg-config --cflags --libs netprefs) -o " + dynamicClient + " && " + root + dynamicClient +
             " && readelf -d " + dynamicClient + " | grep NEEDED",
         "[libnetprefs.so.0]", true},
        // Debian ships libsystemd only shared: the client takes our archive, its dependencies shared
        {"a C client links the library's archive with --static",
         "cc " + client + " -Wl,--as-needed -Wl,-Bstatic -lnetprefs -Wl,-Bdynamic $(pkg-config --static --cflags "
                          "--libs netprefs) -o " +
             staticClient + " && " + root + staticClient + " && { readelf -d " + staticClient +
             " | grep -q 'NEEDED.*libnetprefs' && echo 'needs libnetprefs.so.0' || echo 'carries the library'; }",
         "carries the library", true},
    };
    for (const Case &c : cases) {
        Result ran = Shell(c.command);
        EXPECT_EQ(ran.status, c.status) << c.what << ":\n"
                                        << ran.out;
        if (c.partial)
            EXPECT_NE(ran.out.find(c.expected), std::string::npos) << c.what << ":\n"
                                                                   << ran.out;
        else
            EXPECT_EQ(ran.out, c.expected) << c.what;
        // ldd can exit with 0 although a library is missing, so its "not found" is searched for
        // separately.
        EXPECT_EQ(ran.out.find("not found"), std::string::npos) << c.what << ":\n"
                                                                << ran.out;
    }

    Result purged = Shell("dpkg -P libnetprefs-dev netprefs libnetprefs0");
    ASSERT_EQ(purged.status, 0) << purged.out;
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE(files.empty());
    // symlink_status does not follow links, so a leftover link whose target is gone still counts
    // as a file.
    for (const std::string &path : files) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path << " is left";
    for (const char *package : kPackages) EXPECT_FALSE(Installed(package)) << package;
}

} // namespace
