// What duplicating a set of 2,000 services and deleting that copy cost, each
// with its own bracket's open (a parse of the file), commit and apply, beside
// one in-process parse of the same file by our own property-list reader,
// measured in the same run.
//
// The file comes from the shared generator (50 sets, every set linking all
// services, seed 1). Duplicating copies 2,000 services and writes once;
// deleting the copy sweeps all 51 sets and writes once.
// Target: each <= 5 x our parse. The smaller files (500 and 1,000 services)
// show how the cost grows with the number of services: a step that grew with
// its square would make the 2,000 figure 16 x the 500 one, not about 4 x.
#include <MoreSCF/MoreSCF.h>
#include <CoreFoundation/CFRefInternal.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using netprefs::CFRef;
namespace fs = std::filesystem;

namespace {

constexpr int kSets = 50;

struct LargeRoot {
    fs::path root;
    std::string prefsBytes;
    CFRef<CFStringRef> setID;   // a set that links every service
    std::string error;          // set when the data could not be made
};

std::string ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::map<int, LargeRoot> gRoots;

// Generates the file for a number of services once, in a root of its own.
LargeRoot &Large(int services)
{
    auto found = gRoots.find(services);
    if (found != gRoots.end()) {
        setenv("NETPREFS_ROOT", found->second.root.c_str(), 1);
        return found->second;
    }
    LargeRoot &made = gRoots[services];
    std::string pattern = (fs::temp_directory_path() / "netprefs-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        made.error = "cannot make a temporary root";
        return made;
    }
    made.root = pattern;
    setenv("NETPREFS_ROOT", pattern.c_str(), 1);

    fs::path generator = fs::path(NETPREFS_SOURCE_DIR) / ".." / "shared" / "bench" / "gen-prefs.py";
    if (const char *other = std::getenv("NETPREFS_GEN_PREFS")) generator = other;
    fs::path prefs = made.root / "etc/netprefs/preferences.plist";
    fs::create_directories(prefs.parent_path());
    std::string command = "python3 '" + generator.string() + "' --sets " + std::to_string(kSets) + " --services " +
                          std::to_string(services) + " --seed 1 -o '" + prefs.string() + "'";
    if (!fs::exists(generator) || std::system(command.c_str()) != 0) {
        made.error = "cannot generate the preferences file with " + generator.string();
        return made;
    }
    made.prefsBytes = ReadFile(prefs);

    CFArrayRef setIDs = nullptr;
    CFIndex current = -1;
    if (MoreSCCopySetIDs(&setIDs, &current) != noErr || CFArrayGetCount(setIDs) < 2) {
        made.error = "the generated file has no readable sets";
        return made;
    }
    CFRef<CFArrayRef> held(setIDs);
    made.setID = CFRef<CFStringRef>::retain(static_cast<CFStringRef>(CFArrayGetValueAtIndex(setIDs, current == 0 ? 1 : 0)));
    return made;
}

bool Ready(benchmark::State &state, LargeRoot &large)
{
    if (large.error.empty()) return true;
    state.SkipWithError(large.error.c_str());
    return false;
}

void DuplicateSet(benchmark::State &state)
{
    LargeRoot &large = Large(static_cast<int>(state.range(0)));
    if (!Ready(state, large)) return;
    for (auto _ : state) {
        CFStringRef copy = nullptr;
        OSStatus err = MoreSCDuplicateSet(large.setID.get(), CFSTR("Copy"), &copy);
        state.PauseTiming();
        CFRef<CFStringRef> held(copy);
        if (err != noErr || MoreSCDeleteSet(copy) != noErr) {
            state.SkipWithError("duplicating or deleting the copy failed");
            break;
        }
        state.ResumeTiming();
    }
}

void DeleteSetCopy(benchmark::State &state)
{
    LargeRoot &large = Large(static_cast<int>(state.range(0)));
    if (!Ready(state, large)) return;
    for (auto _ : state) {
        state.PauseTiming();
        CFStringRef copy = nullptr;
        OSStatus err = MoreSCDuplicateSet(large.setID.get(), CFSTR("Copy"), &copy);
        CFRef<CFStringRef> held(copy);
        state.ResumeTiming();
        if (err != noErr || MoreSCDeleteSet(copy) != noErr) {
            state.SkipWithError("duplicating or deleting the copy failed");
            break;
        }
    }
}

void OwnParserInProcess(benchmark::State &state)
{
    LargeRoot &large = Large(static_cast<int>(state.range(0)));
    if (!Ready(state, large)) return;
    CFRef<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(large.prefsBytes.data()),
                                       static_cast<CFIndex>(large.prefsBytes.size())));
    for (auto _ : state) {
        CFPropertyListRef tree = CFPropertyListCreateFromXMLData(nullptr, data.get(), kCFPropertyListImmutable, nullptr);
        state.PauseTiming();
        if (tree == nullptr) {
            state.SkipWithError("our parser refused the file");
            break;
        }
        CFRelease(tree);
        state.ResumeTiming();
    }
}

double Minimum(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

void Configure(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)->ComputeStatistics("min", Minimum);
    for (int services : {500, 1000, 2000}) b->Arg(services);
}

BENCHMARK(DuplicateSet)->Apply(Configure);
BENCHMARK(DeleteSetCopy)->Apply(Configure);
BENCHMARK(OwnParserInProcess)->Apply(Configure);

// Keeps the median and the minimum of each benchmark for the verdict.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &run : runs) {
            if (run.run_type == Run::RT_Aggregate && !run.error_occurred) {
                times[run.run_name.function_name + "/" + run.run_name.args + "/" + run.aggregate_name] =
                    run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    // Repetitions alternate, so that a slow phase of the machine does not fall
    // on one benchmark alone.
    std::vector<char *> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    for (const char *statistic : {"median", "min"}) {
        auto time = [&](const char *name, int services) {
            return collector.times[std::string(name) + "/" + std::to_string(services) + "/" + statistic];
        };
        for (int services : {500, 1000, 2000}) {
            double duplicate = time("DuplicateSet", services);
            double remove = time("DeleteSetCopy", services);
            double parse = time("OwnParserInProcess", services);
            if (duplicate == 0 || remove == 0 || parse == 0) continue;
            std::printf("%-6s %4d services: duplicate %.0f ms, delete %.0f ms, own parse %.0f ms: "
                        "duplicate/parse %.2f, delete/parse %.2f (target < 5)\n",
                        statistic, services, duplicate, remove, parse, duplicate / parse, remove / parse);
        }
        double small = time("DuplicateSet", 500);
        double large = time("DuplicateSet", 2000);
        double smallDelete = time("DeleteSetCopy", 500);
        double largeDelete = time("DeleteSetCopy", 2000);
        if (small > 0 && large > 0 && smallDelete > 0 && largeDelete > 0) {
            std::printf("%-6s growth 500 -> 2000 services: duplicate x%.1f, delete x%.1f (linear x4, square x16)\n",
                        statistic, large / small, largeDelete / smallDelete);
        }
    }
    std::error_code ignored;
    for (auto &[services, large] : gRoots) {
        if (!large.root.empty()) fs::remove_all(large.root, ignored);
    }
    benchmark::Shutdown();
    return 0;
}
