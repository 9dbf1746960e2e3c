// What modem-traffic costs on a large preferences file, beside two yardsticks
// measured in the same run: one in-process parse of that file by our own
// property-list reader, and libplist's plist_from_xml on the same bytes.
//
// The file comes from gen-prefs.py (50 sets, 2000 services, seed 1;
// the modem service comes late in the current set's order), so the tool opens
// and closes a bracket for nearly every service before it finds the modem.
// Targets: tool <= 1.5 x our parse, and tool < libplist's parse.
#include <MoreSCF/MoreSCF.h>
#include <CoreFoundation/CFRefInternal.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using netprefs::CFRef;
namespace fs = std::filesystem;

namespace {

struct LargeRoot {
    fs::path root;
    std::string prefsBytes;
    std::string error;  // set when the data could not be made
};

std::string ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Generates the file once, then connects the modem's service: a link file for
// its local ID and counters for the link's interface.
bool gLargeMade = false;

LargeRoot &Large()
{
    static LargeRoot large = [] {
        gLargeMade = true;
        LargeRoot made;
        std::string pattern = (fs::temp_directory_path() / "netprefs-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            made.error = "cannot make a temporary root";
            return made;
        }
        made.root = pattern;
        setenv("NETPREFS_ROOT", pattern.c_str(), 1);

        fs::path generator = fs::path(NETPREFS_SOURCE_DIR) / "bench" / "gen-prefs.py";
        if (!fs::exists(generator)) generator = fs::path(NETPREFS_SOURCE_DIR) / ".." / "shared" / "bench" / "gen-prefs.py";
        fs::path prefs = made.root / "etc/netprefs/preferences.plist";
        fs::create_directories(prefs.parent_path());
        std::string command = "python3 '" + generator.string() + "' --sets 50 --services 2000 --seed 1 -o '" +
                              prefs.string() + "'";
        if (!fs::exists(generator) || std::system(command.c_str()) != 0) {
            made.error = "cannot generate the preferences file with " + generator.string();
            return made;
        }
        made.prefsBytes = ReadFile(prefs);

        CFArrayRef serviceIDs = nullptr;
        if (MoreSCCopyServiceIDs(nullptr, &serviceIDs, nullptr) != noErr) {
            made.error = "the generated file has no readable current set";
            return made;
        }
        CFRef<CFArrayRef> held(serviceIDs);
        for (CFIndex i = 0; i < CFArrayGetCount(serviceIDs); i++) {
            auto serviceID = static_cast<CFStringRef>(CFArrayGetValueAtIndex(serviceIDs, i));
            CFStringRef name = nullptr;
            if (MoreSCCopyBSDNameOfService(nullptr, serviceID, &name) != noErr) continue;
            CFRef<CFStringRef> heldName(name);
            if (!CFEqual(name, CFSTR("ZALTORMobile-Modem"))) continue;
            char id[128];
            CFStringGetCString(serviceID, id, sizeof id, kCFStringEncodingUTF8);
            WriteFile(made.root / ("run/ppp-" + std::string(id) + ".pid"), "4242\nppp0\n");
            WriteFile(made.root / "sys/class/net/ppp0/statistics/rx_bytes", "123456789\n");
            WriteFile(made.root / "sys/class/net/ppp0/statistics/tx_bytes", "98765\n");
            return made;
        }
        made.error = "the generated file has no modem service in its current set";
        return made;
    }();
    return large;
}

void ModemTrafficProcess(benchmark::State &state)
{
    LargeRoot &large = Large();
    if (!large.error.empty()) {
        state.SkipWithError(large.error.c_str());
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char *argv[] = {const_cast<char *>(MODEM_TRAFFIC_PATH), nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, MODEM_TRAFFIC_PATH, &actions, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("modem-traffic did not run to a clean exit");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

void OwnParserInProcess(benchmark::State &state)
{
    LargeRoot &large = Large();
    if (!large.error.empty()) {
        state.SkipWithError(large.error.c_str());
        return;
    }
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

// libplist is loaded at run time, so that building the benchmarks needs only
// the runtime package (libplist3).
void LibplistFromXml(benchmark::State &state)
{
    LargeRoot &large = Large();
    if (!large.error.empty()) {
        state.SkipWithError(large.error.c_str());
        return;
    }
    using FromXml = void (*)(const char *, uint32_t, void **);
    using Free = void (*)(void *);
    void *library = dlopen("libplist-2.0.so.3", RTLD_NOW);
    if (library == nullptr) library = dlopen("libplist.so.3", RTLD_NOW);
    auto fromXml = library ? reinterpret_cast<FromXml>(dlsym(library, "plist_from_xml")) : nullptr;
    auto plistFree = library ? reinterpret_cast<Free>(dlsym(library, "plist_free")) : nullptr;
    if (fromXml == nullptr || plistFree == nullptr) {
        state.SkipWithError("libplist is not installed (Debian package libplist3)");
        return;
    }
    for (auto _ : state) {
        void *tree = nullptr;
        fromXml(large.prefsBytes.data(), static_cast<uint32_t>(large.prefsBytes.size()), &tree);
        state.PauseTiming();
        if (tree == nullptr) {
            state.SkipWithError("plist_from_xml refused the file");
            break;
        }
        plistFree(tree);
        state.ResumeTiming();
    }
}

double Minimum(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

void Configure(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(9)->ComputeStatistics("min", Minimum);
}

BENCHMARK(ModemTrafficProcess)->Apply(Configure);
BENCHMARK(OwnParserInProcess)->Apply(Configure);
BENCHMARK(LibplistFromXml)->Apply(Configure);

// Keeps the median and the minimum of each benchmark for the verdict.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &run : runs) {
            if (run.run_type == Run::RT_Aggregate && !run.error_occurred) {
                times[run.run_name.function_name + "/" + run.aggregate_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    // Repetitions of the three alternate, so that a slow phase of the machine
    // does not fall on one of them alone.
    std::vector<char *> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    for (const char *statistic : {"median", "min"}) {
        double tool = collector.times["ModemTrafficProcess/" + std::string(statistic)];
        double parse = collector.times["OwnParserInProcess/" + std::string(statistic)];
        double libplist = collector.times["LibplistFromXml/" + std::string(statistic)];
        if (tool == 0 || parse == 0) continue;
        std::printf("%-6s tool %.1f ms, own parse %.1f ms: tool/parse %.2f (target <= 1.5)", statistic, tool, parse,
                    tool / parse);
        if (libplist > 0) std::printf(", libplist %.1f ms: tool/libplist %.2f (target < 1)", libplist, tool / libplist);
        std::printf("\n");
    }
    std::error_code ignored;
    if (gLargeMade && !Large().root.empty()) fs::remove_all(Large().root, ignored);
    benchmark::Shutdown();
    return 0;
}
