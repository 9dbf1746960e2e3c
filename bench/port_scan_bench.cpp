// The port scan of a large machine, next to one parse of the large
// preferences file: a registry description of 250 and 1,000 ports, and sysfs
// trees of 50 and 200 interfaces plus as many serial ports, generated into
// temporary roots once per run.
#include "BenchSupport.h"

#include <CoreFoundation/CFRefPrivate.h>
#include <MoreSCF/MoreSCFPortScanner.h>

#include <cstdio>
#include <map>

using netprefs::CFRef;
using netprefs::test::WriteFile;
namespace layout = netprefs::layout;
namespace fs = std::filesystem;

namespace {

// Stops the run when no folder could be made: with an empty root, `root / "sys"` would become the
// relative path `sys`, and the trees would land in the working directory.
fs::path makeTemporaryRoot()
{
    fs::path root = netprefs::bench::makeTemporaryFolder();
    if (root.empty()) std::abort();
    return root;
}

// A relative link at `at` to `target`, both under the root.
void link(const fs::path &target, const fs::path &at)
{
    // The parent must exist before a symlink can be created in it; the target need not exist yet.
    // The link text is relative, so it resolves inside the temporary root: `sys/class/net/eth0`
    // holds `../../devices/pci0000:00/0000:01:00.0/net/eth0`.
    fs::create_directories(at.parent_path());
    fs::create_symlink(target.lexically_relative(at.parent_path()), at);
}

// Half network interfaces (every fourth on a PCI card), half serial ports
// below USB devices of four ports each.
fs::path makeRegistryRoot(int ports)
{
    const fs::path root = makeTemporaryRoot();
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>\n";
    // Appends one entry to `text`. The arguments go in unescaped, so they must already be valid
    // XML. An empty `parent` leaves the Parent key out, which makes the entry the top of its
    // chain.
    auto entry = [&text](const std::string &id, const char *className, const std::string &parent,
                         const std::string &properties) {
        text += "<dict><key>ID</key><string>" + id + "</string><key>Class</key><string>" + className + "</string>";
        if (!parent.empty()) text += "<key>Parent</key><string>" + parent + "</string>";
        text += "<key>Properties</key><dict>" + properties + "</dict></dict>\n";
    };
    // Each interface is a chain of three entries tied by ID: `if5` names `ctl5` as its parent, and
    // `ctl5` names `card5`. With 250 ports this makes 125 chains, 32 of them on a PCI card.
    for (int i = 0; i < ports / 2; ++i) {
        const std::string n = std::to_string(i);
        const bool card = i % 4 == 0;
        entry("card" + n, card ? "IOPCIDevice" : "IOPlatformDevice", "",
              card ? "<key>AAPL,slot-name</key><string>SLOT-" + std::to_string(i % 7) +
                         "</string><key>IOChildIndex</key><integer>0</integer>"
                   : "<key>name</key><string>eth</string>");
        // The provider class repeats the class given to the parent card entry, so the two must
        // change together.
        entry("ctl" + n, "IOEthernetController", "card" + n,
              "<key>IOMACAddress</key><data>ABEiM0RV</data><key>IOProviderClass</key><string>" +
                  std::string(card ? "IOPCIDevice" : "IOPlatformDevice") + "</string>");
        entry("if" + n, "IOEthernetInterface", "ctl" + n,
              "<key>BSD Name</key><string>en" + std::to_string(i + 1) + "</string><key>IOInterfaceType</key><integer>6</integer>");
    }
    // Takes what the first loop left rather than `ports / 2`, so an odd size still adds up: 5
    // ports give 2 interfaces and 3 serial ports. The scan's count check depends on this total.
    for (int i = 0; i < ports - ports / 2; ++i) {
        const std::string n = std::to_string(i);
        // The USB entry is written once, at the first of its four ports, and the others find it by
        // rounding down: port 6 gets the parent `usb4`, written when `i` was 4.
        if (i % 4 == 0) entry("usb" + n, "IOUSBDevice", "", "<key>Product Name</key><string>Stick " + n + "</string>");
        entry("tty" + n, "IOSerialBSDClient", "usb" + std::to_string(i - i % 4),
              "<key>IOTTYDevice</key><string>ttyUSB" + n + "</string><key>IOTTYBaseName</key><string>ttyUSB</string>"
                                                           "<key>IOSerialBSDClientType</key><string>" +
                  std::string(i % 4 == 0 ? "IOModemSerialStream" : "IORS232SerialStream") + "</string>");
    }
    text += "</array>\n</plist>\n";
    WriteFile(root / layout::kRegistryFile, text);
    return root;
}

// `interfaces` onboard PCI Ethernet interfaces and `interfaces` serial ports
// on USB modems of four option ports each.
fs::path makeSysfsRoot(int interfaces)
{
    const fs::path root = makeTemporaryRoot();
    const fs::path sys = root / "sys";
    const fs::path pci = sys / "devices/pci0000:00";
    // The driver folders are made here because `link` creates only the folder holding the link;
    // without them the `driver` links would dangle.
    fs::create_directories(sys / "bus/pci/drivers/e1000e");
    fs::create_directories(sys / "bus/usb/drivers/option");
    for (int i = 0; i < interfaces; ++i) {
        char address[32];
        // Spreads the cards over buses of 32 devices, the most a PCI bus can address: interface 40
        // becomes `0000:02:08.0`. Buses start at 1, which keeps clear of the USB controller at
        // `0000:00:14.0` below.
        std::snprintf(address, sizeof address, "0000:%02x:%02x.0", 1 + i / 32, i % 32);
        const fs::path device = pci / address;
        const std::string name = "eth" + std::to_string(i);
        const fs::path folder = device / "net" / name;
        link(sys / "bus/pci/drivers/e1000e", device / "driver");
        WriteFile(folder / "type", "1\n");
        // The index and the link index are equal, as sysfs shows for an interface that is not
        // stacked on another.
        WriteFile(folder / "ifindex", std::to_string(i + 2) + "\n");
        WriteFile(folder / "iflink", std::to_string(i + 2) + "\n");
        WriteFile(folder / "address", "00:11:22:33:44:55\n");
        WriteFile(folder / "uevent", "INTERFACE=" + name + "\n");
        link(device, folder / "device");
        link(folder, sys / "class/net" / name);
    }
    static const char *const kProtocols[] = {"01", "03", "02", "05"}; // modem, diagnostics, PCUI, GPS
    for (int i = 0; i < interfaces; ++i) {
        // Serial port 6 is port 2 of stick 1, so it lies under `1-2/1-2:1.2`. With 50 ports the
        // thirteenth stick has only two.
        const int stick = i / 4, port = i % 4;
        const fs::path usbDevice = sys / "devices/pci0000:00/0000:00:14.0/usb1" / ("1-" + std::to_string(stick + 1));
        if (port == 0) {
            WriteFile(usbDevice / "idVendor", "12d1\n");
            WriteFile(usbDevice / "idProduct", "1506\n");
            WriteFile(usbDevice / "product", "HUAWEI Mobile\n");
        }
        const fs::path interface = usbDevice / ("1-" + std::to_string(stick + 1) + ":1." + std::to_string(port));
        WriteFile(interface / "bInterfaceNumber", "0" + std::to_string(port) + "\n");
        WriteFile(interface / "bInterfaceClass", "ff\n");
        WriteFile(interface / "bInterfaceSubClass", "01\n");
        WriteFile(interface / "bInterfaceProtocol", std::string(kProtocols[port]) + "\n");
        link(sys / "bus/usb/drivers/option", interface / "driver");
        const std::string name = "ttyUSB" + std::to_string(i);
        const fs::path folder = interface / name / "tty" / name;
        WriteFile(folder / "dev", "188:0\n");
        // This `device` link stops one level below the USB interface that holds the `driver` link
        // and the descriptor files, so a reader has to climb to the parent for them. For the
        // network interfaces above, `device` leads straight to the folder with `driver`.
        link(interface / name, folder / "device");
        link(folder, sys / "class/tty" / name);
    }
    return root;
}

// Generated roots by kind and size, kept until `main` removes them at the end.
std::map<std::pair<char, int>, fs::path> gRoots;

const fs::path &rootFor(char kind, int size)
{
    // Indexing inserts an empty path for a new key, and empty means not generated yet. The
    // returned reference stays valid as further roots are added, because map insertions do not
    // move elements.
    auto &root = gRoots[{kind, size}];
    if (root.empty()) root = kind == 'r' ? makeRegistryRoot(size) : makeSysfsRoot(size);
    return root;
}

void scanEachIteration(benchmark::State &state, const fs::path &root, CFIndex expectedPorts)
{
    // Set on every call, since the benchmarks share one process environment and the one before may
    // have left it pointing at another root.
    setenv(layout::kRootVariable, root.c_str(), 1);
    for (auto _ : state) {
        CFArrayRef ports = nullptr;
        OSStatus err = MoreSCCreatePortArray(&ports);
        state.PauseTiming();
        // The error is tested first, so the count is not taken from an array that a failed call
        // did not deliver. Checking and releasing happen with the clock paused, leaving only the
        // scan in the measured time.
        if (err != noErr || CFArrayGetCount(ports) != expectedPorts) {
            state.SkipWithError("the scan did not list every port");
            if (ports) CFRelease(ports);
            break;
        }
        CFRelease(ports);
        state.ResumeTiming();
    }
}

void ScanRegistryDescription(benchmark::State &state)
{
    const int ports = int(state.range(0));
    scanEachIteration(state, rootFor('r', ports), ports);
}

void ScanSysfs(benchmark::State &state)
{
    const int interfaces = int(state.range(0));
    // Each of the `interfaces` network devices comes with one serial port, so 200 interfaces must
    // list 400 ports.
    scanEachIteration(state, rootFor('s', interfaces), 2 * interfaces);
}

void OwnParserInProcess(benchmark::State &state)
{
    netprefs::bench::parseEachIteration(state, netprefs::bench::standardRoot().bytes);
}

// The sizes become part of the benchmark names, such as `ScanRegistryDescription/250`. `main`
// repeats them in its generating loops and its lookups by name, so a changed size must be changed
// there too.
BENCHMARK(ScanRegistryDescription)->Arg(250)->Arg(1000)->Apply(netprefs::bench::nineSingleRuns);
BENCHMARK(ScanSysfs)->Arg(50)->Arg(200)->Apply(netprefs::bench::nineSingleRuns);
BENCHMARK(OwnParserInProcess)->Apply(netprefs::bench::nineSingleRuns);

} // namespace

int main(int argc, char **argv)
{
    // Builds the inputs before the first benchmark, so no run follows directly on the work of
    // generating one.
    netprefs::bench::standardRoot();
    for (int size : {250, 1000}) rootFor('r', size);
    for (int size : {50, 200}) rootFor('s', size);
    netprefs::bench::runThenReport(argc, argv, {"min", "median"}, [](const netprefs::bench::StatisticTimes &time) {
        const double parse = time("OwnParserInProcess");
        const double registry = time("ScanRegistryDescription/1000"), registrySmall = time("ScanRegistryDescription/250");
        const double sysfs = time("ScanSysfs/200"), sysfsSmall = time("ScanSysfs/50");
        // Zero is taken as no result. One missing time drops both lines for this statistic, as the
        // ratios need all five.
        if (parse == 0 || registry == 0 || sysfs == 0 || registrySmall == 0 || sysfsSmall == 0) return;
        std::printf("%-6s registry of 1000 ports %.1f ms, sysfs of 200+200 %.1f ms, own parse %.1f ms: "
                    "%.2f and %.2f parses (target < 1)\n",
                    time.statistic(), registry, sysfs, parse, registry / parse, sysfs / parse);
        // Both pairs of sizes differ by a factor of four, so they share one scale: 5 ms growing to
        // 20 ms prints x4.0, and growing to 80 ms prints x16.0.
        std::printf("%-6s growth x4 in size: registry x%.1f, sysfs x%.1f (linear x4, square x16)\n", time.statistic(),
                    registry / registrySmall, sysfs / sysfsSmall);
    });
    for (const auto &[key, root] : gRoots) {
        // With an error code passed in, a root that cannot be removed does not throw, and the
        // remaining ones are still cleaned up.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    return 0;
}
