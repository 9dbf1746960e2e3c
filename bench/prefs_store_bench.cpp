// The preferences store on a large file: what a reference costs when the file
// has not changed, next to what one parse of the file costs.
//
// The file comes from gen-prefs.py (50 sets, 2000 services, about 27 MB),
// generated into a temporary root once per run.
#include "BenchSupport.h"

#include <CoreFoundation/CFRefPrivate.h>
#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <chrono>
#include <cstdio>

using netprefs::CFRef;

namespace {

constexpr int kCycles = 2000;

// One parse of the whole file, as a reference made on a changed file needs.
double parseSeconds()
{
    const std::string &bytes = netprefs::bench::standardRoot().bytes;
    auto start = std::chrono::steady_clock::now();
    CFRef<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()), CFIndex(bytes.size())));
    CFRef<CFPropertyListRef> plist(CFPropertyListCreateFromXMLData(nullptr, data.get(), kCFPropertyListImmutable, nullptr));
    if (!plist) std::abort();
    plist.reset();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the library does for one bracket that only reads: create a reference,
// read the current set's service order, release the reference.
void createReadRelease()
{
    CFRef<SCPreferencesRef> prefs(SCPreferencesCreate(nullptr, CFSTR("bench"), nullptr));
    if (!prefs) std::abort();
    auto currentSet = static_cast<CFStringRef>(SCPreferencesGetValue(prefs.get(), kSCPrefCurrentSet));
    CFRef<CFStringRef> orderPath(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@/%@/%@/%@"), currentSet,
                                                          kSCCompNetwork, kSCCompGlobal, kSCEntNetIPv4));
    CFDictionaryRef globalIPv4 = SCPreferencesPathGetValue(prefs.get(), orderPath.get());
    if (!globalIPv4) std::abort();
    benchmark::DoNotOptimize(CFDictionaryGetValue(globalIPv4, kSCPropNetServiceOrder));
}

double cyclesSeconds()
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCycles; ++i) createReadRelease();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ParseLargePreferences(benchmark::State &state)
{
    netprefs::bench::standardRoot();
    for (auto _ : state) state.SetIterationTime(parseSeconds());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(netprefs::bench::standardRoot().bytes.size()));
}
BENCHMARK(BM_ParseLargePreferences)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CreateReadRelease2000OnUnchangedFile(benchmark::State &state)
{
    netprefs::bench::standardRoot();
    createReadRelease(); // the first reference reads the file
    for (auto _ : state) state.SetIterationTime(cyclesSeconds());
}
BENCHMARK(BM_CreateReadRelease2000OnUnchangedFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Both side by side, alternating, so that the machine's slow phases hit both:
// the cost of 2000 cycles in parses of the file (the target is below 3).
void BM_CyclesCostInParses(benchmark::State &state)
{
    netprefs::bench::standardRoot();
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
