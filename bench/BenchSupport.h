// What the benchmarks share: a temporary root holding a large generated
// preferences file, and a run whose repetitions alternate between benchmarks
// with their aggregates kept for the verdict lines.
#ifndef NETPREFS_BENCH_BENCHSUPPORT_H
#define NETPREFS_BENCH_BENCHSUPPORT_H

#include <CoreFoundation/CoreFoundation.h>

#include <benchmark/benchmark.h>

#include "Files.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace netprefs::bench {

namespace fs = std::filesystem;

struct GeneratedRoot {
    fs::path root;       // NETPREFS_ROOT points here once made
    std::string bytes;   // the preferences file
    std::string error;   // set when the root could not be made
};

// A root whose preferences file is $BENCH_PLIST for the standard size
// (50 sets, 2000 services), else one gen-prefs.py makes with seed 1.
inline GeneratedRoot makeGeneratedRoot(int sets, int services)
{
    GeneratedRoot made;
    std::string pattern = (fs::temp_directory_path() / "netprefs-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        made.error = "cannot make a temporary root";
        return made;
    }
    made.root = pattern;
    setenv("NETPREFS_ROOT", pattern.c_str(), 1);
    const fs::path prefs = made.root / "etc/netprefs/preferences.plist";
    fs::create_directories(prefs.parent_path());

    const char *given = std::getenv("BENCH_PLIST");
    std::error_code copyError;
    if (given && *given && sets == 50 && services == 2000) {
        fs::copy_file(given, prefs, copyError);
        if (copyError) made.error = "cannot copy " + std::string(given);
    } else {
        const fs::path generator = fs::path(NETPREFS_SOURCE_DIR) / "bench" / "gen-prefs.py";
        const std::string command = "python3 '" + generator.string() + "' --sets " + std::to_string(sets) +
                                    " --services " + std::to_string(services) + " --seed 1 -o '" + prefs.string() + "'";
        if (std::system(command.c_str()) != 0) made.error = "cannot generate the preferences file with " + generator.string();
    }
    if (made.error.empty()) made.bytes = netprefs::test::ReadFile(prefs);
    return made;
}

inline void removeGeneratedRoot(const GeneratedRoot &made)
{
    std::error_code ignored;
    if (!made.root.empty()) fs::remove_all(made.root, ignored);
}

// Keeps each aggregate's real time under "function[/args]/aggregate".
class AggregateCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.error_occurred) continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            times[name + "/" + run.aggregate_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const std::string &name) const
    {
        auto found = times.find(name);
        return found == times.end() ? 0 : found->second;
    }

private:
    std::map<std::string, double> times;
};

inline double minimum(const std::vector<double> &values)
{
    double least = values.empty() ? 0 : values.front();
    for (double value : values) least = value < least ? value : least;
    return least;
}

// Nine single runs, in milliseconds of real time, with their minimum as well
// as their median: the least disturbed run is the best estimate on a busy machine.
inline void nineSingleRuns(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(9)->ComputeStatistics("min", minimum);
}

// One in-process parse of the bytes per iteration; freeing the tree is not timed.
inline void parseEachIteration(benchmark::State &state, const std::string &bytes)
{
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()), static_cast<CFIndex>(bytes.size()));
    for (auto _ : state) {
        CFPropertyListRef tree = CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListImmutable, nullptr);
        state.PauseTiming();
        if (tree == nullptr) {
            state.SkipWithError("our parser refused the file");
            break;
        }
        CFRelease(tree);
        state.ResumeTiming();
    }
    CFRelease(data);
}

// Repetitions of the benchmarks alternate, so that a slow phase of the
// machine does not fall on one of them alone.
inline void runInterleaved(int argc, char **argv, AggregateCollector &collector)
{
    std::vector<char *> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks(&collector);
}

} // namespace netprefs::bench

#endif
