// The registry as built from sysfs fixture trees: which interfaces and ports
// appear, their classes and properties, links kept inside the root, and the
// override file.
#include <IOKit/IOKit.h>
#include <CoreFoundation/CFRefPrivate.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CFText.h"
#include "TempRoot.h"

using netprefs::CFRef;
using netprefs::test::TempRoot;
namespace layout = netprefs::layout;
namespace fs = std::filesystem;

namespace {

// NETPREFS_FIXTURES is a path set by the build. The named tree is copied instead of read in place,
// so a case can add an override file or a console link to its own root and leave the shared
// fixture as it was.
void copyFixture(const char *name, const TempRoot &root) {
    root.copyTree(fs::path(NETPREFS_FIXTURES) / name);
}

// A property that is absent comes back as the text "<null>", which the expected lines below spell
// out. With search set, the lookup goes through the service plane and is not limited to the
// entry's own properties. Both calls hand over a reference, and the CFRef releases it.
std::string property(io_object_t entry, const char *key, bool search = false) {
    CFRef<CFStringRef> name = Str(key);
    CFRef<CFTypeRef> value(search ? IORegistryEntrySearchCFProperty(entry, kIOServicePlane, name.get(), nullptr, 3)
                                  : IORegistryEntryCreateCFProperty(entry, name.get(), nullptr, 0));
    return Text(value.get());
}

std::string className(io_object_t entry) {
    // Starts empty because the result of the call is not looked at: if nothing is written, the
    // class name is empty and the compared line shows the gap.
    io_name_t name = "";
    IOObjectGetClass(entry, name);
    return name;
}

// One line per network interface: class, BSD name, type; the controller's
// class, MAC, driver and provider; the card's slot, child index and whether it is built in.
std::string describeInterface(io_object_t interface) {
    // The walk goes two steps up the service plane, from interface to controller and from
    // controller to card. For eno1 that is IOEthernetInterface, then IOEthernetController, then
    // IOPCIDevice. Each parent arrives as a reference this function owns, so both are released
    // once the line is built; the interface itself stays the caller's.
    io_object_t controller = IO_OBJECT_NULL, card = IO_OBJECT_NULL;
    EXPECT_EQ(IORegistryEntryGetParentEntry(interface, kIOServicePlane, &controller), 0);
    EXPECT_EQ(IORegistryEntryGetParentEntry(controller, kIOServicePlane, &card), 0);
    std::string line = className(interface) + " " + property(interface, kIOBSDNameKey) + " type=" +
                       property(interface, kIOInterfaceType) + " | " + className(controller) +
                       " mac=" + property(controller, kIOMACAddress) + " driver=" + property(controller, kIOClassKey) +
                       " provider=" + property(controller, kIOProviderClassKey) + " | " + className(card) +
                       " slot=" + property(card, kIOSlotNameKey) + " child=" + property(card, kIOChildIndexKey) +
                       " built-in=" + property(card, kIOBuiltinKey);
    IOObjectRelease(controller);
    IOObjectRelease(card);
    return line;
}

// Only the product name is searched for beyond the port, as it describes the hardware the port
// belongs to. The other three properties have to be on the port entry itself, or they read
// "<null>".
std::string describePort(io_object_t port) {
    return property(port, kIOTTYDeviceKey) + " " + property(port, kIOTTYBaseNameKey) + " " +
           property(port, kIOSerialBSDTypeKey) + " product=" + property(port, kIOProductNameKey, true);
}

// The lines keep the iterator's order, and the tests compare whole vectors, so they check the
// order of the entries as well as their contents. The checks here are EXPECT, since an ASSERT can
// only be used in a function returning void.
std::vector<std::string> describeAll(const char *matchClass) {
    io_iterator_t iterator = IO_OBJECT_NULL;
    std::vector<std::string> lines;
    // The matching call consumes the dictionary that IOServiceMatching creates, so it must not be
    // released here.
    EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(matchClass), &iterator), 0);
    // IOIteratorNext returns zero at the end, which ends the loop. Each entry it does return is
    // owned by the loop and released after its line is made.
    while (io_object_t entry = IOIteratorNext(iterator)) {
        // Conformance takes in subclasses, so IOEthernetInterface, IO80211Interface and
        // IOFWInterface all take the interface form. Whatever else was matched is described as a
        // port.
        lines.push_back(IOObjectConformsTo(entry, "IONetworkInterface") ? describeInterface(entry) : describePort(entry));
        IOObjectRelease(entry);
    }
    IOObjectRelease(iterator);
    return lines;
}

// One root per machine is asked twice, once for interfaces and once for serial ports. The two
// lists are compared separately, so a port missing from sysfs cannot hide behind a correct
// interface.
TEST(SysfsRegistry, FixtureMachinesShowTheirInterfacesAndPorts) {
    using Lines = std::vector<std::string>;
    struct {
        const char *fixture;
        // The MAC appears as bare hex digits, two for each byte: 12 digits for the Ethernet and
        // wireless cards, 16 for the eight-byte FireWire address.
        Lines interfaces;
        // Ports are expected in the order of their numbers, not of their text: ttyUSB9 stands
        // before ttyUSB10, where a plain string sort would put ttyUSB10 and ttyUSB11 ahead of
        // ttyUSB8.
        Lines ports;
    } cases[] = {
        {"sysfs-laptop",
         {"IOEthernetInterface eno1 type=6 | IOEthernetController mac=8c1645aabb01 driver=e1000e provider=IOPCIDevice | IOPCIDevice slot=<null> child=<null> built-in=true",
          "IOEthernetInterface usb0 type=6 | IOEthernetController mac=021e101f0000 driver=rndis_host provider=IOUSBInterface | IOUSBInterface slot=<null> child=<null> built-in=<null>",
          "IO80211Interface wlp0s20f3 type=6 | IO80211Controller mac=a4c3f0123456 driver=iwlwifi provider=IOPCIDevice | IOPCIDevice slot=<null> child=<null> built-in=true"},
         {"ttyACM0 ttyACM IOModemSerialStream product=Xperia Phone"}},
        {"sysfs-pci-card",
         {"IOEthernetInterface enp3s0f0 type=6 | IOEthernetController mac=001b210a0b00 driver=igb provider=IOPCIDevice | IOPCIDevice slot=3 child=0 built-in=<null>",
          "IOEthernetInterface enp3s0f1 type=6 | IOEthernetController mac=001b210a0b01 driver=igb provider=IOPCIDevice | IOPCIDevice slot=3 child=1 built-in=<null>"},
         {}},
        {"sysfs-3g-stick",
         {"IONetworkInterface wwan0 type=1 | IOEthernetController mac=0e5c2d1a0001 driver=qmi_wwan provider=IOUSBInterface | IOUSBInterface slot=<null> child=<null> built-in=<null>"},
         {"ttyUSB8 ttyUSB IOModemSerialStream product=HUAWEI Mobile",
          "ttyUSB9 ttyUSB IORS232SerialStream product=HUAWEI Mobile",
          "ttyUSB10 ttyUSB IORS232SerialStream product=HUAWEI Mobile",
          "ttyUSB11 ttyUSB IORS232SerialStream product=HUAWEI Mobile"}},
        {"sysfs-desktop",
         {"IOFWInterface firewire0 type=144 | IOFWController mac=0011060000001234 driver=<null> provider=IOFireWireDevice | IOFireWireDevice slot=<null> child=<null> built-in=<null>"},
         {"rfcomm0 Bluetooth-rfcomm IORS232SerialStream product=<null>",
          "ttyACM0 ttyACM IORS232SerialStream product=Arduino Uno",
          "ttyS0 ttyS IORS232SerialStream product=<null>"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        // Made anew for each case, so that no entry of one machine can turn up in the next.
        TempRoot root;
        copyFixture(c.fixture, root);
        EXPECT_EQ(describeAll("IONetworkInterface"), c.interfaces);
        EXPECT_EQ(describeAll(kIOSerialBSDServiceValue), c.ports);
    }
}

// Four links are placed in sys/class/tty and only ttyS3 may become a port. The other three have to
// be passed over without failing the matching, because describeAll also expects that call to
// succeed.
TEST(SysfsRegistry, LinksResolveInsideTheRootAndNeverEscapeIt) {
    TempRoot root;
    // The device lies outside sys/class, as in real sysfs, so the port can be described only if
    // both links are followed: the one from the class folder to the port and the one from the port
    // to its device.
    const fs::path device = root / "sys/devices/pnp0/00:01";
    fs::create_directories(device / "tty/ttyS3");
    root.write("sys/devices/pnp0/00:01/tty/ttyS3/type", "4\n");
    // This folder is three levels below the root, so three ".." already reach the root; the
    // further ones in the next link have to stay there.
    fs::create_directories(root / "sys/class/tty");
    // Far too many "..": they stop at the root instead of leaving it.
    fs::create_symlink("../../../../../../../../sys/devices/pnp0/00:01/tty/ttyS3", root / "sys/class/tty/ttyS3");
    // An absolute target names a place under the root.
    fs::create_symlink("/sys/devices/pnp0/00:01", device / "tty/ttyS3/device");
    // A link out of the root to this machine's own /dev does not count.
    fs::create_symlink("/dev", root / "sys/class/tty/ttyS4");
    // Links in a loop end the walk.
    fs::create_symlink("ttyS6", root / "sys/class/tty/ttyS5");
    // Closes the loop: ttyS5 leads to ttyS6 and ttyS6 back to ttyS5. A symlink may be made before
    // its target exists, so the order of these two calls does not matter.
    fs::create_symlink("ttyS5", root / "sys/class/tty/ttyS6");
    EXPECT_EQ(describeAll(kIOSerialBSDServiceValue), (std::vector<std::string>{"ttyS3 ttyS IORS232SerialStream product=<null>"}));
}

// An entry can match by class path, by vendor:product:interface or by vendor:product, which takes
// in every port of the stick. In the second case interface 00 is the port already typed as a
// modem, so it needs only a name; interface 2 is typed as one by the entry. Both keep the base
// name ttyUSB, since Name changes the device name alone.
TEST(SysfsRegistry, OverridesHideRenameAndRetypePorts) {
    // Leaves the array open: every case appends its own entries and the closing tags.
    const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>";
    struct {
        const char *description;
        std::string overrides;
        std::vector<std::string> ports;
    } cases[] = {
        {"hide by sysfs path",
         head + "<dict><key>Match</key><string>/sys/class/tty/ttyUSB9</string><key>Hide</key><true/></dict></array></plist>",
         {"ttyUSB8 ttyUSB IOModemSerialStream product=HUAWEI Mobile", "ttyUSB10 ttyUSB IORS232SerialStream product=HUAWEI Mobile",
          "ttyUSB11 ttyUSB IORS232SerialStream product=HUAWEI Mobile"}},
        {"rename and retype by vendor:product:interface",
         head + "<dict><key>Match</key><string>12d1:1506:00</string><key>Name</key><string>ZALTORMobile-Modem</string></dict>"
                "<dict><key>Match</key><string>12d1:1506:2</string><key>Name</key><string>ZALTORMobile-Pcui</string>"
                "<key>SerialType</key><string>IOModemSerialStream</string></dict>"
                "<dict><key>Match</key><string>12d1:1506:3</string><key>Hide</key><true/></dict>"
                "<dict><key>Match</key><string>12d1:1506:1</string><key>Hide</key><true/></dict></array></plist>",
         {"ZALTORMobile-Modem ttyUSB IOModemSerialStream product=HUAWEI Mobile",
          "ZALTORMobile-Pcui ttyUSB IOModemSerialStream product=HUAWEI Mobile"}},
        {"a whole device by vendor:product",
         head + "<dict><key>Match</key><string>12d1:1506</string><key>Hide</key><true/></dict></array></plist>",
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        TempRoot root;
        copyFixture("sysfs-3g-stick", root);
        // Has to be written before the matching call inside describeAll, and after the fixture is
        // copied, so that it lies in the finished tree.
        root.write(layout::kSysfsOverridesFile, c.overrides);
        EXPECT_EQ(describeAll(kIOSerialBSDServiceValue), c.ports);
    }
}

// A serial port listed as an active console disappears from the matching. Only an explicit Hide of
// false brings it back; an entry that matches the port but merely renames it leaves it out.
TEST(SysfsRegistry, TheActiveSerialConsoleIsNoPortUnlessAnOverrideKeepsIt) {
    const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>";
    // These two ports are never the console and must appear in every case, which shows that the
    // rule removes ttyS0 alone.
    const std::string others[] = {"rfcomm0 Bluetooth-rfcomm IORS232SerialStream product=<null>",
                                  "ttyACM0 ttyACM IORS232SerialStream product=Arduino Uno"};
    const std::string ttyS0 = "ttyS0 ttyS IORS232SerialStream product=<null>";
    struct {
        const char *description;
        // The file may list several consoles separated by spaces. With "tty0 ttyS0" the second
        // name must be found too, while "tty0" alone removes nothing from the expected ports.
        const char *active; // sys/class/tty/console/active, or none
        std::string overrides;
        std::vector<std::string> ports;
    } cases[] = {
        // clang-format off
        {"no console file", nullptr, "", {others[0], others[1], ttyS0}},
        {"the console on a virtual terminal and ttyS0", "tty0 ttyS0\n", "", {others[0], others[1]}},
        {"the console on a virtual terminal only", "tty0\n", "", {others[0], others[1], ttyS0}},
        {"an override renaming the console does not bring it back", "ttyS0\n",
         head + "<dict><key>Match</key><string>/sys/class/tty/ttyS0</string><key>Name</key><string>Line</string></dict></array></plist>",
         {others[0], others[1]}},
        {"an override with Hide false keeps it", "ttyS0\n",
         head + "<dict><key>Match</key><string>/sys/class/tty/ttyS0</string><key>Hide</key><false/></dict></array></plist>",
         {others[0], others[1], ttyS0}},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        TempRoot root;
        copyFixture("sysfs-desktop", root);
        if (c.active) {
            // as the kernel shows it: a class link to the virtual console device
            root.write("sys/devices/virtual/tty/console/active", c.active);
            // The target is relative to sys/class/tty, so "../.." leads to sys and the link ends
            // at the folder just written, inside the root.
            fs::create_symlink("../../devices/virtual/tty/console", root / "sys/class/tty/console");
        }
        // An empty string means the case has no override file at all, which is different from a
        // file with no content.
        if (!c.overrides.empty()) root.write(layout::kSysfsOverridesFile, c.overrides);
        EXPECT_EQ(describeAll(kIOSerialBSDServiceValue), c.ports);
    }
}

// A single faulty entry fails the whole matching call, here with the broadest class asked for, so
// a caller gets an error and not a list with the overrides left out.
TEST(SysfsRegistry, AnUnusableOverrideFileFailsTheMatching) {
    const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>";
    struct {
        const char *description;
        std::string overrides;
        // Text the error description must contain: the line for a file that does not parse,
        // otherwise the entry's place in the array, counted from 1.
        const char *where;
    } cases[] = {
        {"not XML", "<plist", "line 1"},
        {"no match", head + "<dict><key>Hide</key><true/></dict></array></plist>", "entry 1: no \"Match\""},
        {"bad USB match", head + "<dict><key>Match</key><string>12d1:zz</string></dict></array></plist>", "entry 1"},
        {"name holding a slash", head + "<dict><key>Match</key><string>12d1:1506</string><key>Name</key><string>../x</string></dict></array></plist>", "entry 1"},
        {"unknown serial type", head + "<dict><key>Match</key><string>12d1:1506</string><key>SerialType</key><string>fast</string></dict></array></plist>", "entry 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        TempRoot root;
        copyFixture("sysfs-3g-stick", root);
        root.write(layout::kSysfsOverridesFile, c.overrides);
        io_iterator_t iterator = IO_OBJECT_NULL;
        EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOService"), &iterator),
                  kIOReturnNotReadable);
        // The description is a copy owned by the caller. It is fetched straight after the failed
        // call, before another call could replace it.
        CFRef<CFStringRef> error(IORegistryCopyDescriptionError());
        EXPECT_NE(Text(error.get()).find(c.where), std::string::npos) << Text(error.get());
    }
}

// A root without a sysfs tree is not an error: describeAll expects the matching to succeed and
// then finds nothing to iterate, unlike the unusable override file above.
TEST(SysfsRegistry, AnEmptyRootHasNoEntries) {
    TempRoot root;
    EXPECT_TRUE(describeAll("IOService").empty());
}

} // namespace
