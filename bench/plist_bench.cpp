// Reading, writing and freeing a large preferences file as an XML property
// list, beside pugixml's bare in-place parse of the same bytes.
//
// The file: $BENCH_PLIST, else one made by gen-prefs.py (50 sets, 2000
// services, seed 1: 27.7 MB) in a temporary folder. Counters: the file's
// size, the heap held by the parsed tree and its ratio to the file size, and
// the rise of the resident set while parsing.
#include "BenchSupport.h"

#include <CoreFoundation/CoreFoundation.h>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Input {
    std::string bytes;
    CFDataRef data = nullptr;

    Input()
    {
        netprefs::bench::GeneratedRoot made = netprefs::bench::makeGeneratedRoot(50, 2000);
        netprefs::bench::removeGeneratedRoot(made);
        if (!made.error.empty() || made.bytes.empty()) {
            std::fprintf(stderr, "plist_bench: %s\n", made.error.empty() ? "the file is empty" : made.error.c_str());
            std::exit(2);
        }
        bytes = std::move(made.bytes);
        data = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()), static_cast<CFIndex>(bytes.size()));
    }
};

const Input &input()
{
    static const Input shared;
    return shared;
}

CFPropertyListRef parseInput()
{
    CFStringRef error = nullptr;
    CFPropertyListRef tree = CFPropertyListCreateFromXMLData(nullptr, input().data, kCFPropertyListImmutable, &error);
    if (!tree) {
        char message[512] = "";
        if (error) CFStringGetCString(error, message, sizeof message, kCFStringEncodingUTF8);
        std::fprintf(stderr, "plist_bench: the file does not parse: %s\n", message);
        std::exit(1);
    }
    return tree;
}

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The resident set's high-water mark, in bytes.
size_t peakResident()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

void setBytes(benchmark::State &state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input().bytes.size()));
    state.counters["file_MB"] = static_cast<double>(input().bytes.size()) / 1e6;
}

void BM_Parse(benchmark::State &state)
{
    input();
    for (auto _ : state) {
        CFPropertyListRef tree = parseInput();
        state.PauseTiming();
        CFRelease(tree);
        state.ResumeTiming();
    }
    setBytes(state);

    malloc_trim(0);
    const size_t heapBefore = heapInUse();
    resetPeakResident();
    const size_t residentBefore = peakResident();
    CFPropertyListRef tree = parseInput();
    const size_t treeBytes = heapInUse() - heapBefore;
    const size_t residentRise = peakResident() - residentBefore;
    CFRelease(tree);
    state.counters["tree_MB"] = static_cast<double>(treeBytes) / 1e6;
    state.counters["tree_per_file_byte"] = static_cast<double>(treeBytes) / static_cast<double>(input().bytes.size());
    state.counters["parse_peak_rss_MB"] = static_cast<double>(residentRise) / 1e6;
}

void BM_Free(benchmark::State &state)
{
    input();
    for (auto _ : state) {
        state.PauseTiming();
        CFPropertyListRef tree = parseInput();
        state.ResumeTiming();
        CFRelease(tree);
    }
    setBytes(state);
}

void BM_Write(benchmark::State &state)
{
    CFPropertyListRef tree = parseInput();
    for (auto _ : state) {
        CFDataRef xml = CFPropertyListCreateXMLData(nullptr, tree);
        if (!xml) {
            state.SkipWithError("the tree does not write");
            break;
        }
        state.PauseTiming();
        CFRelease(xml);
        state.ResumeTiming();
    }
    CFRelease(tree);
    setBytes(state);
}

// The floor: pugixml's DOM parse of a scratch copy, copy and free outside the clock.
void BM_PugixmlInplaceFloor(benchmark::State &state)
{
    const std::string &bytes = input().bytes;
    auto scratch = std::make_unique<char[]>(bytes.size());
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(scratch.get(), bytes.data(), bytes.size());
        auto document = std::make_unique<pugi::xml_document>();
        state.ResumeTiming();
        const auto result =
            document->load_buffer_inplace(scratch.get(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
        state.PauseTiming();
        if (!result) state.SkipWithError(result.description());
        document.reset();
        state.ResumeTiming();
    }
    setBytes(state);
}

// One run per sample: a parse takes a tenth of a second or more, and on a
// busy machine the fastest of several samples says more than their mean.
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(9);
BENCHMARK(BM_Free)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(9);
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(9);
BENCHMARK(BM_PugixmlInplaceFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(9);

} // namespace

BENCHMARK_MAIN();
