// What the benchmarks share: temporary roots, one holding a large generated
// preferences file, programs run as whole processes, and a run whose
// repetitions alternate between benchmarks with their aggregates kept for the
// verdict lines (runThenReport).
#ifndef NETPREFS_BENCH_BENCHSUPPORT_H
#define NETPREFS_BENCH_BENCHSUPPORT_H

#include <CoreFoundation/CoreFoundation.h>

#include <benchmark/benchmark.h>

#include "Files.h"
#include "RootLayout.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace netprefs::bench {

namespace fs = std::filesystem;

struct GeneratedRoot {
    fs::path root;     // the layout's root variable points here once made
    std::string bytes; // the preferences file
    std::string error; // set when the root could not be made
};

// A new empty folder in the temporary folder; an empty path when none can be made.
inline fs::path makeTemporaryFolder()
{
    std::string pattern = (fs::temp_directory_path() / "netprefs-bench-XXXXXX").string();
    return mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

// A root whose preferences file is $BENCH_PLIST for the standard size
// (50 sets, 2000 services), else one gen-prefs.py makes with seed 1.
inline GeneratedRoot makeGeneratedRoot(int sets, int services)
{
    GeneratedRoot made;
    made.root = makeTemporaryFolder();
    if (made.root.empty()) {
        made.error = "cannot make a temporary root";
        return made;
    }
    setenv(layout::kRootVariable, made.root.c_str(), 1);
    const fs::path prefs = made.root / layout::kPreferencesFile;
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

// The standard root, made once per run and removed at its end; a run
// without it stops.
inline const GeneratedRoot &standardRoot()
{
    static const GeneratedRoot *made = [] {
        auto *root = new GeneratedRoot(makeGeneratedRoot(50, 2000));
        if (!root->error.empty()) {
            std::fprintf(stderr, "%s\n", root->error.c_str());
            std::abort();
        }
        std::atexit([] { removeGeneratedRoot(standardRoot()); });
        return root;
    }();
    return *made;
}

// Whether the root was made; a benchmark without it is skipped with the reason.
inline bool ready(benchmark::State &state, const GeneratedRoot &made)
{
    if (made.error.empty()) return true;
    state.SkipWithError(made.error.c_str());
    return false;
}

// Runs program with args under root once per iteration, its output to /dev/null.
inline void runProcessEachIteration(benchmark::State &state, const std::string &program, std::vector<std::string> args,
                                    const std::string &root)
{
    if (access(program.c_str(), X_OK) != 0) {
        state.SkipWithError(("not built: " + program).c_str());
        return;
    }
    args.insert(args.begin(), program);
    std::vector<char *> argv;
    for (auto &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string rootSetting = std::string(layout::kRootVariable) + "=" + root;
    char *envp[] = {rootSetting.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError((program + " did not run to a clean exit").c_str());
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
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
    // The aggregate ("min", "median", ...) of a benchmark ("function[/args]"); 0 when it did not run.
    double time(const std::string &benchmark, const std::string &aggregate) const
    {
        auto found = times.find(benchmark + "/" + aggregate);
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

// The real times of one statistic ("min", "median") of a finished run.
class StatisticTimes {
public:
    StatisticTimes(const AggregateCollector &collector, const char *statistic)
        : collector_(collector), statistic_(statistic)
    {
    }
    const char *statistic() const { return statistic_; }
    // The time of a benchmark ("function[/args]"); 0 when it did not run.
    double operator()(const std::string &benchmark) const { return collector_.time(benchmark, statistic_); }

private:
    const AggregateCollector &collector_;
    const char *statistic_;
};

// Collect, then print ratios: runs the benchmarks interleaved, prints heading
// (when not empty) below their table, then calls report with the times of
// each statistic in the order given, for its verdict lines.
template <typename Report>
void runThenReport(int argc, char **argv, std::initializer_list<const char *> statistics, Report report,
                   const std::string &heading = {})
{
    AggregateCollector collector;
    runInterleaved(argc, argv, collector);
    if (!heading.empty()) std::printf("%s\n", heading.c_str());
    for (const char *statistic : statistics) report(StatisticTimes(collector, statistic));
    benchmark::Shutdown();
}

} // namespace netprefs::bench

#endif
