// The preferences store on a large file: what a reference costs when the file
// has not changed, next to what one parse of the file costs.
//
// The file comes from shared/bench/gen-prefs.py (50 sets, 2000 services,
// about 27 MB), generated into a temporary root once per run.
#include <CoreFoundation/CFRefInternal.h>
#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using netprefs::CFRef;
namespace fs = std::filesystem;

namespace {

constexpr int kCycles = 2000;

struct LargePreferences {
    fs::path root;
    std::string bytes;
};

// Generates the file once; aborts the run when the generator is missing.
const LargePreferences &largePreferences() {
    static LargePreferences *prepared = [] {
        auto *prepared = new LargePreferences;
        std::string pattern = (fs::temp_directory_path() / "netprefs-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        prepared->root = pattern;
        fs::path file = prepared->root / "etc/netprefs/preferences.plist";
        fs::create_directories(file.parent_path());
        fs::path generator = fs::path(NETPREFS_SOURCE_DIR) / "../shared/bench/gen-prefs.py";
        std::string command = "python3 '" + generator.string() + "' --sets 50 --services 2000 --seed 1 -o '" +
                              file.string() + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "cannot generate the preferences file with %s\n", generator.c_str());
            std::abort();
        }
        std::ifstream in(file, std::ios::binary);
        std::ostringstream contents;
        contents << in.rdbuf();
        prepared->bytes = contents.str();
        setenv("NETPREFS_ROOT", prepared->root.c_str(), 1);
        std::atexit([] { fs::remove_all(largePreferences().root); });
        return prepared;
    }();
    return *prepared;
}

// One parse of the whole file, as a reference made on a changed file needs.
double parseSeconds() {
    const std::string &bytes = largePreferences().bytes;
    auto start = std::chrono::steady_clock::now();
    CFRef<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()), CFIndex(bytes.size())));
    CFRef<CFPropertyListRef> plist(CFPropertyListCreateFromXMLData(nullptr, data.get(), kCFPropertyListImmutable, nullptr));
    if (!plist) std::abort();
    plist.reset();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the library does for one bracket that only reads: create a reference,
// read the current set's service order, release the reference.
void createReadRelease() {
    CFRef<SCPreferencesRef> prefs(SCPreferencesCreate(nullptr, CFSTR("bench"), nullptr));
    if (!prefs) std::abort();
    auto currentSet = static_cast<CFStringRef>(SCPreferencesGetValue(prefs.get(), kSCPrefCurrentSet));
    CFRef<CFStringRef> orderPath(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@/%@/%@/%@"), currentSet,
                                                          kSCCompNetwork, kSCCompGlobal, kSCEntNetIPv4));
    CFDictionaryRef globalIPv4 = SCPreferencesPathGetValue(prefs.get(), orderPath.get());
    if (!globalIPv4) std::abort();
    benchmark::DoNotOptimize(CFDictionaryGetValue(globalIPv4, kSCPropNetServiceOrder));
}

double cyclesSeconds() {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCycles; ++i) createReadRelease();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ParseLargePreferences(benchmark::State &state) {
    largePreferences();
    for (auto _ : state) state.SetIterationTime(parseSeconds());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(largePreferences().bytes.size()));
}
BENCHMARK(BM_ParseLargePreferences)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CreateReadRelease2000OnUnchangedFile(benchmark::State &state) {
    largePreferences();
    createReadRelease();   // the first reference reads the file
    for (auto _ : state) state.SetIterationTime(cyclesSeconds());
}
BENCHMARK(BM_CreateReadRelease2000OnUnchangedFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Both side by side, alternating, so that the machine's slow phases hit both:
// the cost of 2000 cycles in parses of the file (the target is below 3).
void BM_CyclesCostInParses(benchmark::State &state) {
    largePreferences();
    createReadRelease();
    double parses = 0, cycles = 0;
    for (auto _ : state) {
        double parse = parseSeconds();
        double cycle = cyclesSeconds();
        state.SetIterationTime(cycle);
        parses += parse;
        cycles += cycle;
    }
    state.counters["parse_ms"] = 1000 * parses / double(state.iterations());
    state.counters["cycles_ms"] = 1000 * cycles / double(state.iterations());
    state.counters["cycles_in_parses"] = cycles / parses;
}
BENCHMARK(BM_CyclesCostInParses)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
