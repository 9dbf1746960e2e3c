// What the programs cost to start, as whole processes on the realistic
// fixture root of the command line's tests, beside a dynamically linked C
// program that prints one line, all in one run with their repetitions
// interleaved:
//   - modem-traffic, linked with libnetprefs.so.0 and the shared ICU,
//     pugixml and C++ runtime (target: <= 2x the C program);
//   - `netprefs location list --json` (target: <= 1.2x modem-traffic);
//   - for reference, the same C program made to load the shared C++ runtime,
//     which every program of libnetprefs.so.0 loads.
// NETPREFS_PROGRAMS names another folder holding modem-traffic and netprefs,
// such as /usr/bin once the packages are installed.
#include "BenchSupport.h"

#include <cstdio>
#include <cstdlib>

using netprefs::bench::runProcessEachIteration;
namespace fs = std::filesystem;

namespace {

fs::path ProgramsFolder()
{
    const char *given = std::getenv("NETPREFS_PROGRAMS");
    return given && *given ? fs::path(given) : fs::path(MODEM_TRAFFIC_PATH).parent_path();
}

const std::string kModemTraffic = (ProgramsFolder() / "modem-traffic").string();
const std::string kNetprefs = (ProgramsFolder() / "netprefs").string();
const std::string kRealisticRoot = std::string(NETPREFS_SOURCE_DIR) + "/tests/cli/fixtures/realistic";

void Hello(benchmark::State &state)
{
    runProcessEachIteration(state, HELLO_PATH, {}, kRealisticRoot);
}

void HelloWithCxxRuntime(benchmark::State &state)
{
    runProcessEachIteration(state, HELLO_CXX_RUNTIME_PATH, {}, kRealisticRoot);
}

void ModemTraffic(benchmark::State &state)
{
    runProcessEachIteration(state, kModemTraffic, {}, kRealisticRoot);
}

void LocationListJson(benchmark::State &state)
{
    runProcessEachIteration(state, kNetprefs, {"location", "list", "--json"}, kRealisticRoot);
}

// A start takes about a millisecond and the machine is shared: many single
// runs, so that the fastest and the median settle.
void ManySingleRuns(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(300)->ComputeStatistics("min", netprefs::bench::minimum);
}

BENCHMARK(Hello)->Apply(ManySingleRuns);
BENCHMARK(HelloWithCxxRuntime)->Apply(ManySingleRuns);
BENCHMARK(ModemTraffic)->Apply(ManySingleRuns);
BENCHMARK(LocationListJson)->Apply(ManySingleRuns);

} // namespace

int main(int argc, char **argv)
{
    auto report = [](const netprefs::bench::StatisticTimes &time) {
        double hello = time("Hello");
        double runtime = time("HelloWithCxxRuntime");
        double tool = time("ModemTraffic");
        double list = time("LocationListJson");
        if (hello == 0 || runtime == 0 || tool == 0 || list == 0) return;
        std::printf("%-6s hello %.3f ms, modem-traffic %.3f ms: %.2fx (target <= 2); location list --json %.3f ms: "
                    "%.2fx modem-traffic (target <= 1.2); hello with the C++ runtime %.3f ms: %.2fx hello\n",
                    time.statistic(), hello, tool, tool / hello, list, list / tool, runtime, runtime / hello);
    };
    netprefs::bench::runThenReport(argc, argv, {"min", "median"}, report, "programs from " + ProgramsFolder().string());
    return 0;
}
