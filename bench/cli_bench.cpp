// What a read-only netprefs command costs as a whole process, beside its
// yardsticks measured in the same run:
//   - `netprefs location list --json` and modem-traffic on the realistic
//     fixture root of the command line's tests (target: <= 1.2x the tool);
//   - the same command on the large generated file (50 sets, 2000 services,
//     seed 1) and one in-process parse of that file (target: <= 1.5 parses).
#include "BenchSupport.h"

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using netprefs::bench::GeneratedRoot;
namespace fs = std::filesystem;

namespace {

const std::string kNetprefs = (fs::path(MODEM_TRAFFIC_PATH).parent_path() / "netprefs").string();
const std::string kRealisticRoot = std::string(NETPREFS_SOURCE_DIR) + "/tests/cli/fixtures/realistic";

GeneratedRoot &Large()
{
    static GeneratedRoot large = netprefs::bench::makeGeneratedRoot(50, 2000);
    return large;
}

// Runs program with args under root once per iteration, output to /dev/null.
void RunProcess(benchmark::State &state, const std::string &program, std::vector<std::string> args,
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
    std::string rootSetting = "NETPREFS_ROOT=" + root;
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

void ListOnRealisticRoot(benchmark::State &state)
{
    RunProcess(state, kNetprefs, {"location", "list", "--json"}, kRealisticRoot);
}

void ModemTrafficOnRealisticRoot(benchmark::State &state)
{
    RunProcess(state, MODEM_TRAFFIC_PATH, {}, kRealisticRoot);
}

void ListOnLargeFile(benchmark::State &state)
{
    if (!Large().error.empty()) {
        state.SkipWithError(Large().error.c_str());
        return;
    }
    RunProcess(state, kNetprefs, {"location", "list", "--json"}, Large().root.string());
}

void ParseOfLargeFile(benchmark::State &state)
{
    if (!Large().error.empty()) {
        state.SkipWithError(Large().error.c_str());
        return;
    }
    netprefs::bench::parseEachIteration(state, Large().bytes);
}

// Small processes vary by a few percent; 30 runs each give a steady minimum.
void ThirtySingleRuns(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(30)->ComputeStatistics(
        "min", netprefs::bench::minimum);
}

BENCHMARK(ListOnRealisticRoot)->Apply(ThirtySingleRuns);
BENCHMARK(ModemTrafficOnRealisticRoot)->Apply(ThirtySingleRuns);
BENCHMARK(ListOnLargeFile)->Apply(netprefs::bench::nineSingleRuns);
BENCHMARK(ParseOfLargeFile)->Apply(netprefs::bench::nineSingleRuns);

} // namespace

int main(int argc, char **argv)
{
    netprefs::bench::AggregateCollector collector;
    netprefs::bench::runInterleaved(argc, argv, collector);
    for (const char *statistic : {"min", "median"}) {
        std::string suffix = "/";
        suffix += statistic;
        double list = collector.time("ListOnRealisticRoot" + suffix);
        double tool = collector.time("ModemTrafficOnRealisticRoot" + suffix);
        double large = collector.time("ListOnLargeFile" + suffix);
        double parse = collector.time("ParseOfLargeFile" + suffix);
        if (list > 0 && tool > 0)
            std::printf("%-6s realistic root: list %.2f ms, modem-traffic %.2f ms: %.2fx (target <= 1.2)\n", statistic,
                        list, tool, list / tool);
        if (large > 0 && parse > 0)
            std::printf("%-6s large file: list %.1f ms, one parse %.1f ms: %.2f parses (target <= 1.5)\n", statistic,
                        large, parse, large / parse);
    }
    netprefs::bench::removeGeneratedRoot(Large());
    benchmark::Shutdown();
    return 0;
}
