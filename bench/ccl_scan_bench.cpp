// Listing a modem scripts folder of 5,000 files against 5,000 stat calls on
// the same files, side by side in one run.
#include <MoreSCF/MoreSCFCCLScanner.h>
#include <MoreSCF/MoreSCFCCLScannerInternal.h>
#include <CoreFoundation/CFRefPrivate.h>

#include "BenchSupport.h"

#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using netprefs::CFRef;
using netprefs::test::WriteFile;
namespace layout = netprefs::layout;

constexpr int kFileCount = 5000;

// The shared fixture. root is filled in before ready can become true, so a setup that fails
// halfway still leaves main a path to remove.
struct ScriptsFolder {
    fs::path root;
    fs::path folder;
    std::vector<std::string> paths;
    FSRef ref{};
    bool ready = false;
};

// A root whose system modem scripts folder holds 5,000 files and which has no
// other modem scripts folder.
ScriptsFolder &Folder()
{
    // The static's initializer runs once, on the first call, so every benchmark reads the same
    // files and the folder is built a single time.
    static ScriptsFolder made = [] {
        ScriptsFolder scripts;
        scripts.root = netprefs::bench::makeTemporaryFolder();
        if (scripts.root.empty()) return scripts;
        // MoreSCCreateCCLArray takes no folder argument, so the environment has to be set before
        // it runs. XDG_CONFIG_HOME points below the root at a folder not created here, which keeps
        // the user's own scripts out of the count.
        setenv(layout::kRootVariable, scripts.root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (scripts.root / "config").c_str(), 1);
        scripts.folder = scripts.root / layout::kSystemModemScriptsFolder;
        fs::create_directories(scripts.folder);
        for (int i = 0; i < kFileCount; i++) {
            fs::path file = scripts.folder / ("Modem Script " + std::to_string(i));
            WriteFile(file, "ATZ\n");
            scripts.paths.push_back(file.string());
        }
        scripts.ready = FSPathMakeRef((const UInt8 *) scripts.folder.c_str(), &scripts.ref, nullptr) == noErr;
        return scripts;
    }();
    return made;
}

bool Ready(benchmark::State &state)
{
    // Called ahead of each timed loop, so that the first call to Folder(), which writes the 5,000
    // files, is not measured.
    if (Folder().ready) return true;
    state.SkipWithError("cannot make the scripts folder");
    return false;
}

void StatEachFile(benchmark::State &state)
{
    if (!Ready(state)) return;
    for (auto _ : state) {
        for (const std::string &path : Folder().paths) {
            struct stat info;
            // One iteration is 5,000 stat calls. DoNotOptimize keeps the otherwise unused result
            // from being discarded.
            benchmark::DoNotOptimize(::stat(path.c_str(), &info));
        }
    }
}

void ListFolder(benchmark::State &state)
{
    if (!Ready(state)) return;
    for (auto _ : state) {
        // A new array for each iteration, since names are appended: a reused one would hold 10,000
        // after the second pass and fail the count.
        CFRef<CFMutableArrayRef> names(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        if (AddCCLsInFolderToArray(&Folder().ref, names.get()) != noErr || CFArrayGetCount(names.get()) != kFileCount) {
            state.SkipWithError("the listing failed");
            break;
        }
    }
}

void CreateCCLArray(benchmark::State &state)
{
    if (!Ready(state)) return;
    for (auto _ : state) {
        CFMutableArrayRef scripts = nullptr;
        CFIndex defaultIndex = 0;
        OSStatus err = MoreSCCreateCCLArray(&scripts, &defaultIndex);
        // Owns the array before the check, so the break releases it too.
        CFRef<CFMutableArrayRef> held(scripts);
        if (err != noErr || CFArrayGetCount(scripts) != kFileCount) {
            state.SkipWithError("the scan failed");
            break;
        }
    }
}

BENCHMARK(StatEachFile)->Apply(netprefs::bench::nineSingleRuns);
BENCHMARK(ListFolder)->Apply(netprefs::bench::nineSingleRuns);
BENCHMARK(CreateCCLArray)->Apply(netprefs::bench::nineSingleRuns);

} // namespace

int main(int argc, char **argv)
{
    netprefs::bench::runThenReport(argc, argv, {"min", "median"}, [](const netprefs::bench::StatisticTimes &time) {
        double stats = time("StatEachFile");
        double list = time("ListFolder");
        double scan = time("CreateCCLArray");
        // Needs all three times, which also keeps the divisor above zero. With stats at 10 ms and
        // the listing at 8 ms the ratio printed is 0.80.
        if (stats > 0 && list > 0 && scan > 0) {
            std::printf("%-6s 5,000 files: stat each %.2f ms, list the folder %.2f ms (%.2f of the stats; target < 1), "
                        "whole scan with sort %.2f ms (%.2f)\n",
                        time.statistic(), stats, list, list / stats, scan, scan / stats);
        }
    });
    std::error_code ignored;
    // If no benchmark called Folder(), this call builds the folder and then removes it. The error
    // code overload keeps a failed removal from throwing.
    if (!Folder().root.empty()) fs::remove_all(Folder().root, ignored);
    return 0;
}
