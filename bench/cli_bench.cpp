// What a read-only netprefs command costs as a whole process, beside its
// yardsticks measured in the same run:
//   - `netprefs location list --json` and modem-traffic on the realistic
//     fixture root of the command line's tests (target: <= 1.2x the tool);
//   - the same command on the large generated file (50 sets, 2000 services,
//     seed 1) and one in-process parse of that file (target: <= 1.5 parses).
#include "BenchSupport.h"

#include <cstdio>

using netprefs::bench::runProcessEachIteration;
using netprefs::bench::standardRoot;
namespace fs = std::filesystem;

namespace {

const std::string kNetprefs = (fs::path(MODEM_TRAFFIC_PATH).parent_path() / "netprefs").string();
const std::string kRealisticRoot = std::string(NETPREFS_SOURCE_DIR) + "/tests/cli/fixtures/realistic";

void ListOnRealisticRoot(benchmark::State &state)
{
    runProcessEachIteration(state, kNetprefs, {"location", "list", "--json"}, kRealisticRoot);
}

void ModemTrafficOnRealisticRoot(benchmark::State &state)
{
    runProcessEachIteration(state, MODEM_TRAFFIC_PATH, {}, kRealisticRoot);
}

void ListOnLargeFile(benchmark::State &state)
{
    runProcessEachIteration(state, kNetprefs, {"location", "list", "--json"}, standardRoot().root.string());
}

void ParseOfLargeFile(benchmark::State &state)
{
    netprefs::bench::parseEachIteration(state, standardRoot().bytes);
}

// Small processes vary by a few percent; 30 runs each give a steady minimum.
void ThirtySingleRuns(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(30)->ComputeStatistics("min", netprefs::bench::minimum);
}

BENCHMARK(ListOnRealisticRoot)->Apply(ThirtySingleRuns);
BENCHMARK(ModemTrafficOnRealisticRoot)->Apply(ThirtySingleRuns);
BENCHMARK(ListOnLargeFile)->Apply(netprefs::bench::nineSingleRuns);
BENCHMARK(ParseOfLargeFile)->Apply(netprefs::bench::nineSingleRuns);

} // namespace

int main(int argc, char **argv)
{
    netprefs::bench::runThenReport(argc, argv, {"min", "median"}, [](const netprefs::bench::StatisticTimes &time) {
        double list = time("ListOnRealisticRoot");
        double tool = time("ModemTrafficOnRealisticRoot");
        double large = time("ListOnLargeFile");
        double parse = time("ParseOfLargeFile");
        if (list > 0 && tool > 0)
            std::printf("%-6s realistic root: list %.2f ms, modem-traffic %.2f ms: %.2fx (target <= 1.2)\n",
                        time.statistic(), list, tool, list / tool);
        if (large > 0 && parse > 0)
            std::printf("%-6s large file: list %.1f ms, one parse %.1f ms: %.2f parses (target <= 1.5)\n",
                        time.statistic(), large, parse, large / parse);
    });
    return 0;
}
