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
#include "BenchSupport.h"

#include <MoreSCF/MoreSCF.h>
#include <CoreFoundation/CFRefPrivate.h>

#include <cstdio>

using netprefs::CFRef;
namespace layout = netprefs::layout;
namespace fs = std::filesystem;

namespace {

constexpr int kSets = 50;

struct LargeRoot {
    netprefs::bench::GeneratedRoot generated;
    CFRef<CFStringRef> setID; // a set that links every service
};

std::map<int, LargeRoot> gRoots;

// Generates the file for a number of services once, in a root of its own.
LargeRoot &Large(int services)
{
    auto found = gRoots.find(services);
    if (found != gRoots.end()) {
        setenv(layout::kRootVariable, found->second.generated.root.c_str(), 1);
        return found->second;
    }
    LargeRoot &made = gRoots[services];
    made.generated = netprefs::bench::makeGeneratedRoot(kSets, services);
    std::string &error = made.generated.error;
    if (!error.empty()) return made;

    CFArrayRef setIDs = nullptr;
    CFIndex current = -1;
    if (MoreSCCopySetIDs(&setIDs, &current) != noErr || CFArrayGetCount(setIDs) < 2) {
        error = "the generated file has no readable sets";
        return made;
    }
    CFRef<CFArrayRef> held(setIDs);
    made.setID = CFRef<CFStringRef>::retain(static_cast<CFStringRef>(CFArrayGetValueAtIndex(setIDs, current == 0 ? 1 : 0)));
    return made;
}

void DuplicateSet(benchmark::State &state)
{
    LargeRoot &large = Large(static_cast<int>(state.range(0)));
    if (!netprefs::bench::ready(state, large.generated)) return;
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
    if (!netprefs::bench::ready(state, large.generated)) return;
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
    if (!netprefs::bench::ready(state, large.generated)) return;
    netprefs::bench::parseEachIteration(state, large.generated.bytes);
}

void Configure(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
    b->ComputeStatistics("min", netprefs::bench::minimum);
    for (int services : {500, 1000, 2000}) b->Arg(services);
}

BENCHMARK(DuplicateSet)->Apply(Configure);
BENCHMARK(DeleteSetCopy)->Apply(Configure);
BENCHMARK(OwnParserInProcess)->Apply(Configure);

} // namespace

int main(int argc, char **argv)
{
    netprefs::bench::runThenReport(argc, argv, {"median", "min"}, [](const netprefs::bench::StatisticTimes &times) {
        auto time = [&](const char *name, int services) { return times(std::string(name) + "/" + std::to_string(services)); };
        const char *statistic = times.statistic();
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
    });
    for (auto &[services, large] : gRoots) netprefs::bench::removeGeneratedRoot(large.generated);
    return 0;
}
