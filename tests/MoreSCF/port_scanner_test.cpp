// The port scan: which ports are kept, their order, the scan's failures, the
// sysfs fixture machines against their expected port arrays, and this
// machine's own /sys.
#include "port_scanner_support.h"

#include "Files.h"
#include "PlistText.h"
#include "RegistryBuilder.h"
#include "ScopedEnv.h"
#include "TempRoot.h"

#include <filesystem>

using namespace netprefs::test;
using netprefs::CFRef;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// Carries an interface type but no BSD name. named() adds the name, and the failure test passes
// this as it stands to get an interface without one.
const Properties kEthernet = {{kIOInterfaceType, I(6)}};

Properties named(const char *bsdName, Properties properties = kEthernet)
{
    // The list is a by-value copy, so adding the name here leaves the shared kEthernet as it was
    // for the next caller.
    properties.push_back({kIOBSDNameKey, S(bsdName)});
    return properties;
}

class PortScan : public ::testing::Test {
protected:
    Scan scan(const RegistryBuilder &machine)
    {
        // scanPorts is handed no root, so the description has to be on disk under root_ before it
        // runs.
        machine.write(root_);
        return scanPorts();
    }
    TempRoot root_;
};

TEST_F(PortScan, AMachineWithoutDevicesHasAnEmptyArray)
{
    Scan result = scan(RegistryBuilder());
    ASSERT_EQ(result.status, noErr);
    // No devices is a success with a real, empty array, not a null one; stopping here also keeps a
    // null out of CFArrayGetCount.
    ASSERT_TRUE(result.ports);
    EXPECT_EQ(CFArrayGetCount(result.ports.get()), 0);
}

TEST_F(PortScan, PortsComeByRankThenByLocalizedName)
{
    RegistryBuilder machine;
    // The ports are added in an order unlike the expected one, so an unsorted result cannot pass:
    // zz9 goes in first and has to come out fifth.
    machine.addNetworkPort(named("zz9"), {{kIOProviderClassKey, S("IOPCIDevice")}}, {{kIOSlotNameKey, S("A")}});
    machine.addNetworkPort(named("en0"));
    // Beta goes in before alpha and both get rank 12. A byte comparison would keep them so,
    // because 'B' is less than 'a'; the expected order, alpha first, needs a comparison that does
    // not go by byte values.
    machine.addNetworkPort(named("Beta"));
    machine.addNetworkPort(named("alpha"));
    machine.addNetworkPort(named("en1"), {}, {}, "IO80211Interface");
    machine.addSerialPort("cu.Bluetooth", "Bluetooth-Modem", kIOSerialBSDRS232Type);
    machine.addSerialPort("cu.modem", "modem", kIOSerialBSDModemType);
    machine.addSerialPort("cu.usbmodem1", "usbmodem", kIOSerialBSDModemType);
    // Rank outweighs name: AirPort would lead an alphabetical list, yet with rank 10 it follows
    // PCI Ethernet Slot 1 with rank 8.
    EXPECT_EQ(summary(scan(machine)), (Lines{"Internal Modem (cu.modem, 0)", "USB Modem (cu.usbmodem1, 1)",
                                             "Bluetooth (cu.Bluetooth, 3)", "Built-in Ethernet (en0, 6)",
                                             "PCI Ethernet Slot 1 (zz9, 8)", "AirPort (en1, 10)",
                                             "Ethernet Adaptor (alpha) (alpha, 12)", "Ethernet Adaptor (Beta) (Beta, 12)"}));
}

TEST_F(PortScan, PortsEqualInRankAndNameKeepTheirScanOrder)
{
    RegistryBuilder machine;
    // All three serial ports hang under this one device and take its product name as their visible
    // name, which makes them equal in both sort keys.
    const std::string stick = machine.add("IOUSBDevice", {{kIOProductNameKey, S("Stick")}});
    // The device names run 3, 1, 2, so neither an ascending nor a descending tie-break on the
    // device name would give the expected list.
    for (const char *device : {"ttyUSB3", "ttyUSB1", "ttyUSB2"})
        machine.addSerialPort(device, "ttyUSB", kIOSerialBSDRS232Type, {}, stick);
    EXPECT_EQ(summary(scan(machine)), (Lines{"Stick (ttyUSB3, 5)", "Stick (ttyUSB1, 5)", "Stick (ttyUSB2, 5)"}));
}

TEST_F(PortScan, PortsThatCannotBeUsedAreSkipped)
{
    RegistryBuilder machine;
    machine.addNetworkPort({{kIOBSDNameKey, S("en5")}}); // no interface type
    // Unlike en5 this one has both a name and a type, but the type is not the one kEthernet
    // carries.
    machine.addNetworkPort(named("ppp0", {{kIOInterfaceType, I(23)}}));
    // The HiddenPort property sits on the parent, not on the port. Type and base name are the same
    // as those of cu.kept below, so the scan has to look at the parent to tell the two apart.
    machine.addSerialPort("cu.hidden", "serial", kIOSerialBSDRS232Type, {},
                          machine.add("IOPlatformDevice", {{"HiddenPort", T()}}));
    machine.addSerialPort("cu.irda", "irda", kIOSerialBSDRS232Type);
    // This entry and the next two are built with add, each leaving out one of the three properties
    // a serial port needs: base name, device, then type.
    machine.add("IOSerialBSDClient", {{kIOTTYDeviceKey, S("cu.nobase")}, {kIOSerialBSDTypeKey, S(kIOSerialBSDRS232Type)}});
    machine.add("IOSerialBSDClient", {{kIOTTYBaseNameKey, S("nodevice")}, {kIOSerialBSDTypeKey, S(kIOSerialBSDRS232Type)}});
    machine.add("IOSerialBSDClient", {{kIOTTYDeviceKey, S("cu.notype")}, {kIOTTYBaseNameKey, S("x")}});
    machine.addSerialPort("cu.kept", "serial", kIOSerialBSDRS232Type);
    // Skipping must not end the scan. summary gives an empty list for a null array, so a scan that
    // failed on one of these ports would lose cu.kept and be caught here.
    EXPECT_EQ(summary(scan(machine)), (Lines{"serial-port (cu.kept, 5)"}));
}

TEST_F(PortScan, APortWithoutSortOrderSortsAfterEveryScannedPort)
{
    RegistryBuilder machine;
    machine.addNetworkPort(named("eth0"));
    Scan result = scan(machine);
    ASSERT_EQ(result.status, noErr);
    CFDictionaryRef scanned = portAt(result, 0);
    const void *keys[] = {kSCPropUserDefinedName};
    const void *values[] = {CFSTR("A")};
    // Holds a name and nothing else. The name A is early in the alphabet, so going by name would
    // favour this port, and only its missing rank can send it to the end.
    CFRef<CFDictionaryRef> unranked(CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks));
    // The rank read for a missing SortOrder is 100, well above 12, the highest rank these tests
    // expect from a scan.
    EXPECT_EQ(SortOrder(unranked.get()), 100);
    EXPECT_EQ(PortSorter(scanned, unranked.get(), nullptr), kCFCompareLessThan);
    // The same pair is compared both ways round, because sorting relies on the comparator giving
    // opposite answers when its arguments are swapped.
    EXPECT_EQ(PortSorter(unranked.get(), scanned, nullptr), kCFCompareGreaterThan);
    EXPECT_EQ(PortSorter(scanned, scanned, nullptr), kCFCompareEqualTo);
}

TEST_F(PortScan, FailuresEndTheScanWithoutAnArray)
{
    struct {
        const char *description;
        std::string registry; // the description file's text, or "" to build it below
        OSStatus status;
    } cases[] = {
        {"Ethernet interface without BSD name", "", -1},
        {"interface without a controller", "", kIOReturnNoDevice},
        {"malformed registry description", "<plist><array>", kIOReturnNotReadable},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        RegistryBuilder machine;
        // With a good port already found, the null array expected below shows that a failure drops
        // the partial result too.
        machine.addNetworkPort(named("en0")); // a good port before the bad one
        // The expected status picks the defect to build: -1 gets an interface with a type and no
        // name, kIOReturnNoDevice one added by itself with no controller.
        if (c.status == -1) machine.addNetworkPort(kEthernet);
        if (c.status == kIOReturnNoDevice) machine.add("IOEthernetInterface", named("en9"));
        // A case with its own text bypasses the builder, whose en0 then never reaches the disk.
        if (c.registry.empty()) machine.write(root_);
        else root_.write(layout::kRegistryFile, c.registry);
        // Calls scanPorts and not the fixture's scan, which would write the builder's machine over
        // the malformed text.
        Scan result = scanPorts();
        EXPECT_EQ(result.status, c.status);
        EXPECT_FALSE(result.ports);
    }
}

TEST_F(PortScan, NamingASerialEntryWithoutTypeOrBaseNameFails)
{
    RegistryBuilder machine;
    // The first entry lacks the type and the second the base name; both have to give the same -1.
    machine.add("IOSerialBSDClient", {{kIOTTYBaseNameKey, S("x")}});
    machine.add("IOSerialBSDClient", {{kIOSerialBSDTypeKey, S(kIOSerialBSDRS232Type)}});
    machine.write(root_);
    io_iterator_t iterator = IO_OBJECT_NULL;
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOSerialBSDClient"), &iterator), 0);
    while (io_object_t entry = IOIteratorNext(iterator)) {
        // Each entry gets a new dictionary, so nothing put in for the first can help the second.
        CFRef<CFMutableDictionaryRef> info(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                     &kCFTypeDictionaryValueCallBacks));
        CFStringRef name = nullptr;
        EXPECT_EQ(CopyUserVisibleNameForModemOrSerialPort(entry, info.get(), &name), -1);
        EXPECT_EQ(name, nullptr);
        // IOIteratorNext hands over a reference with each entry, so it is released on every pass,
        // apart from the iterator itself.
        IOObjectRelease(entry);
    }
    IOObjectRelease(iterator);
}

// ---- sysfs machines ------------------------------------------------------------

TEST(PortScanOfSysfs, FixtureMachinesGiveTheirExpectedPortArrays)
{
    for (const char *machine : {"sysfs-laptop", "sysfs-pci-card", "sysfs-3g-stick", "sysfs-desktop"}) {
        SCOPED_TRACE(machine);
        // A root for each machine keeps one fixture's files out of the next one's scan.
        TempRoot root;
        root.copyTree(fs::path(NETPREFS_FIXTURES) / "../../platform/fixtures" / machine);
        auto expected = ParsePlist(ReadFile(fs::path(NETPREFS_FIXTURES) / "ports" / (std::string(machine) + ".plist")));
        // CFEqual must not be given null, so an expected file that does not parse stops the test
        // here.
        ASSERT_TRUE(expected);
        Scan result = scanPorts();
        ASSERT_EQ(result.status, noErr);
        // CFEqual goes through the whole structure, so the order of the ports and every key and
        // value in each dictionary have to match. The message prints the array in full for
        // comparison with the fixture.
        EXPECT_TRUE(CFEqual(result.ports.get(), expected.get())) << "got:\n"
                                                                 << WrittenXml(result.ports.get());
    }
}

TEST(PortScanOfSysfs, ThisMachinesOwnSysGivesASoundArray)
{
    ScopedEnv wholeMachine(layout::kRootVariable, nullptr);
    // The test is about what /sys yields, and a registry description on the machine would stand in
    // for it.
    if (fs::exists(layout::underRoot("/", layout::kRegistryFile))) GTEST_SKIP() << "this machine has a registry description";
    Scan result = scanPorts();
    ASSERT_EQ(result.status, noErr);
    ASSERT_TRUE(result.ports);
    // One below the lowest rank, 0, so the first port passes the comparison whatever its rank.
    SInt32 previous = -1;
    for (CFIndex i = 0; i < CFArrayGetCount(result.ports.get()); ++i) {
        CFDictionaryRef port = portAt(result, i);
        for (CFStringRef key : {kSCPropNetInterfaceHardware, kSCPropNetInterfaceType, kSCPropNetInterfaceDeviceName,
                                kSCPropUserDefinedName})
            EXPECT_EQ(CFGetTypeID(CFDictionaryGetValue(port, key)), CFStringGetTypeID()) << WrittenXml(port);
        const SInt32 rank = SortOrder(port);
        // Equal ranks may follow each other, so the check is for not falling, not for rising.
        EXPECT_GE(rank, previous) << WrittenXml(port);
        // SortOrder answers 100 for a port without a rank, so this bound also catches a port the
        // scan left unranked.
        EXPECT_LE(rank, 12);
        previous = rank;
    }
}

} // namespace
