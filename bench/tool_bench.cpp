// What modem-traffic costs on a large preferences file, beside two yardsticks
// measured in the same run: one in-process parse of that file by our own
// property-list reader, and libplist's plist_from_xml on the same bytes.
//
// The file comes from gen-prefs.py (50 sets, 2000 services, seed 1;
// the modem service comes late in the current set's order), so the tool opens
// and closes a bracket for nearly every service before it finds the modem.
// Targets: tool <= 1.5 x our parse, and tool < libplist's parse.
#include "BenchSupport.h"

#include <MoreSCF/MoreSCF.h>
#include <CoreFoundation/CFRefPrivate.h>

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>

using netprefs::CFRef;
using netprefs::bench::GeneratedRoot;
using netprefs::bench::ready;
using netprefs::test::WriteFile;
using netprefs::test::CounterFile;
using netprefs::test::PppLinkFile;
namespace layout = netprefs::layout;
namespace fs = std::filesystem;

namespace {

// Generates the file once, then connects the modem's service: a link file for
// its local ID and counters for the link's interface.
bool gLargeMade = false;

GeneratedRoot &Large()
{
    static GeneratedRoot large = [] {
        gLargeMade = true;
        GeneratedRoot made = netprefs::bench::makeGeneratedRoot(50, 2000);
        if (!made.error.empty()) return made;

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
            WriteFile(made.root / PppLinkFile(id), "4242\nppp0\n");
            WriteFile(made.root / CounterFile("ppp0", "rx_bytes"), "123456789\n");
            WriteFile(made.root / CounterFile("ppp0", "tx_bytes"), "98765\n");
            return made;
        }
        made.error = "the generated file has no modem service in its current set";
        return made;
    }();
    return large;
}

void ModemTrafficProcess(benchmark::State &state)
{
    if (!ready(state, Large())) return;
    netprefs::bench::runProcessEachIteration(state, MODEM_TRAFFIC_PATH, {}, Large().root.string());
}

void OwnParserInProcess(benchmark::State &state)
{
    if (!ready(state, Large())) return;
    netprefs::bench::parseEachIteration(state, Large().bytes);
}

// libplist is loaded at run time, so that building the benchmarks needs only
// the runtime package (libplist3).
void LibplistFromXml(benchmark::State &state)
{
    GeneratedRoot &large = Large();
    if (!ready(state, large)) return;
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
        fromXml(large.bytes.data(), static_cast<uint32_t>(large.bytes.size()), &tree);
        state.PauseTiming();
        if (tree == nullptr) {
            state.SkipWithError("plist_from_xml refused the file");
            break;
        }
        plistFree(tree);
        state.ResumeTiming();
    }
}

BENCHMARK(ModemTrafficProcess)->Apply(netprefs::bench::nineSingleRuns);
BENCHMARK(OwnParserInProcess)->Apply(netprefs::bench::nineSingleRuns);
BENCHMARK(LibplistFromXml)->Apply(netprefs::bench::nineSingleRuns);

} // namespace

int main(int argc, char **argv)
{
    netprefs::bench::runThenReport(argc, argv, {"median", "min"}, [](const netprefs::bench::StatisticTimes &time) {
        double tool = time("ModemTrafficProcess");
        double parse = time("OwnParserInProcess");
        double libplist = time("LibplistFromXml");
        if (tool == 0 || parse == 0) return;
        std::printf("%-6s tool %.1f ms, own parse %.1f ms: tool/parse %.2f (target <= 1.5)", time.statistic(), tool,
                    parse, tool / parse);
        if (libplist > 0) std::printf(", libplist %.1f ms: tool/libplist %.2f (target < 1)", libplist, tool / libplist);
        std::printf("\n");
    });
    if (gLargeMade) netprefs::bench::removeGeneratedRoot(Large());
    return 0;
}
