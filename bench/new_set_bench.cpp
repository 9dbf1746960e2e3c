// What making a new set costs on a machine of 200 ports, into the large
// generated preferences file (50 sets, 2,000 services, seed 1): its bracket's
// open (a parse of the file), 200 new services, the commit and apply, beside
// one in-process parse of the same file by our own property-list reader,
// measured in the same run. Target: new set < 3 x our parse.
//
// The new set is deleted again, untimed, after each run, so that every run
// starts from the same file.
#include "BenchSupport.h"

#include <MoreSCF/MoreSCF.h>
#include <CoreFoundation/CFRefPrivate.h>

#include <cstdio>

using netprefs::CFRef;
using netprefs::test::WriteFile;
namespace layout = netprefs::layout;
namespace fs = std::filesystem;

namespace {

constexpr int kPorts = 200;

// A registry description of kPorts Ethernet interfaces, each below its own
// controller (with a hardware address) and card.
std::string RegistryText()
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>\n";
    auto entry = [&](const std::string &id, const char *className, const std::string &parent, const std::string &properties) {
        text += "<dict><key>ID</key><string>" + id + "</string><key>Class</key><string>" + className + "</string>";
        if (!parent.empty()) text += "<key>Parent</key><string>" + parent + "</string>";
        text += "<key>Properties</key><dict>" + properties + "</dict></dict>\n";
    };
    for (int port = 0; port < kPorts; port++) {
        std::string n = std::to_string(port);
        char mac[16];
        // The hardware address 00:0a:95:00:HH:LL, base64-encoded.
        unsigned char bytes[6] = {0x00, 0x0a, 0x95, 0x00, (unsigned char) (port >> 8), (unsigned char) port};
        static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        int out = 0;
        for (int i = 0; i < 6; i += 3) {
            unsigned value = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
            for (int shift = 18; shift >= 0; shift -= 6) mac[out++] = alphabet[(value >> shift) & 63];
        }
        mac[out] = '\0';
        entry("card" + n, "IOPCIDevice", "", "");
        entry("controller" + n, "IOEthernetController", "card" + n, "<key>IOMACAddress</key><data>" + std::string(mac) + "</data>");
        entry("interface" + n, "IOEthernetInterface", "controller" + n,
              "<key>BSD Name</key><string>eth" + n + "</string><key>IOInterfaceType</key><integer>6</integer>");
    }
    return text + "</array></plist>\n";
}

struct MachineRoot {
    netprefs::bench::GeneratedRoot generated;
    bool ready = false;
};

MachineRoot &Machine()
{
    static MachineRoot made = [] {
        MachineRoot root;
        root.generated = netprefs::bench::makeGeneratedRoot(50, 2000);
        if (!root.generated.error.empty()) return root;
        WriteFile(root.generated.root / layout::kRegistryFile, RegistryText());
        WriteFile(root.generated.root / layout::kSystemVersionFile, "10.4.11\n");
        setenv("XDG_CONFIG_HOME", (root.generated.root / "config").c_str(), 1);
        root.ready = true;
        return root;
    }();
    return made;
}

bool Ready(benchmark::State &state)
{
    if (Machine().ready) return true;
    state.SkipWithError(Machine().generated.error.empty() ? "cannot write the machine" : Machine().generated.error.c_str());
    return false;
}

void NewSetOf200Ports(benchmark::State &state)
{
    if (!Ready(state)) return;
    for (auto _ : state) {
        CFStringRef setID = nullptr;
        OSStatus err = MoreSCNewSet(CFSTR("Benchmark"), &setID);
        state.PauseTiming();
        CFRef<CFStringRef> held(setID);
        CFArrayRef serviceIDs = nullptr;
        bool whole = err == noErr && MoreSCCopyServiceIDs(setID, &serviceIDs, nullptr) == noErr &&
                     CFArrayGetCount(serviceIDs) == kPorts;
        CFRef<CFArrayRef> heldIDs(serviceIDs);
        if (!whole || MoreSCDeleteSet(setID) != noErr) {
            state.SkipWithError("making or deleting the new set failed");
            break;
        }
        state.ResumeTiming();
    }
}

void OwnParserInProcess(benchmark::State &state)
{
    if (!Ready(state)) return;
    netprefs::bench::parseEachIteration(state, Machine().generated.bytes);
}

BENCHMARK(NewSetOf200Ports)->Apply(netprefs::bench::nineSingleRuns);
BENCHMARK(OwnParserInProcess)->Apply(netprefs::bench::nineSingleRuns);

} // namespace

int main(int argc, char **argv)
{
    netprefs::bench::runThenReport(argc, argv, {"min", "median"}, [](const netprefs::bench::StatisticTimes &time) {
        double newSet = time("NewSetOf200Ports");
        double parse = time("OwnParserInProcess");
        if (newSet > 0 && parse > 0) {
            std::printf("%-6s new set of %d ports %.0f ms, own parse %.0f ms: new set/parse %.2f (target < 3)\n",
                        time.statistic(), kPorts, newSet, parse, newSet / parse);
        }
    });
    netprefs::bench::removeGeneratedRoot(Machine().generated);
    return 0;
}
