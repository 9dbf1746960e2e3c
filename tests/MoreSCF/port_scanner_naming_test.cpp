// User-visible port names: the built-in rules for network interfaces and
// serial ports, slot labels by system version, the client's callback and the
// placeholders it may use.
#include "port_scanner_support.h"

#include "MoreSCF/MoreSCFInternal.h"
#include "PlistText.h"
#include "RegistryBuilder.h"
#include "TempRoot.h"

using namespace netprefs::test;
using netprefs::CFRef;

namespace {

using Expected = std::vector<std::pair<std::string, std::string>>; // port key -> value

// Gives a test its own root directory, into which it writes a system version and a machine before
// scanning. The name callback and the remembered system version belong to the library rather than
// to the fixture, so TearDown clears both; otherwise they would carry over into the next test.
class PortNaming : public ::testing::Test {
protected:
    void TearDown() override
    {
        MoreSCFSetPortNameCallback(nullptr);
        MoreSCForgetSystemVersion();
    }

    // Rewriting the file is not enough, because the library remembers the version it has read.
    // Forgetting it makes the next scan read the new one, which lets a single test go through
    // several versions.
    void useSystemVersion(const char *dotted)
    {
        root_.write(layout::kSystemVersionFile, dotted);
        MoreSCForgetSystemVersion();
    }

    // Scans the machine and checks its one port.
    void expectOnePort(const RegistryBuilder &machine, const std::string &name, const std::string &sortOrder,
                       const Expected &keys = {})
    {
        // Replaces the description of the row before, so table tests can share one root and still
        // find exactly one port.
        machine.write(root_);
        Scan scan = scanPorts();
        // A failed ASSERT leaves only this helper, not the calling test, so a table loop goes on
        // with its next row.
        ASSERT_EQ(scan.status, noErr);
        ASSERT_EQ(CFArrayGetCount(scan.ports.get()), 1);
        CFDictionaryRef port = portAt(scan, 0);
        EXPECT_EQ(portValue(port, kSCPropUserDefinedName), name);
        EXPECT_EQ(portValue(port, CFSTR("SortOrder")), sortOrder);
        // portValue gives "<null>" for a key the port lacks, so a row can also require that a key
        // is absent.
        for (const auto &[key, value] : keys) {
            EXPECT_EQ(portValue(port, Str(key).get()), value) << key;
        }
    }

    TempRoot root_;
};

// The rows pin the precedence of the naming rules as well as the names. For example, en0 is
// "Built-in Ethernet" even with a card named "radio" behind it, while en2 with a radio card is a
// wireless adaptor although its controller would otherwise make it a PCI card.
TEST_F(PortNaming, NetworkInterfacesFollowTheFirstRuleThatApplies)
{
    const Properties ethernet = {{kIOInterfaceType, I(6)}};
    // Takes base by value, so the shared ethernet list stays unchanged from row to row.
    auto with = [](Properties base, Properties more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    // Used as the controller's properties, this makes a port a PCI card unless an earlier rule
    // claims it. With IOUSBInterface as provider, eth0 becomes a generic adaptor instead.
    const Properties pci = {{kIOProviderClassKey, S("IOPCIDevice")}};
    struct {
        const char *description;
        // Properties of three separate registry nodes, passed to addNetworkPort in this order.
        // Card properties can change the outcome: eno1 is "Built-in Ethernet" with rank 6 when the
        // card's built-in key is true, and a PCI card with rank 8 when it is false.
        Properties interface, controller, card;
        // Class IO80211Interface is enough to make a port AirPort. Failing that, the controller's
        // class decides, with case respected: "AirPortPCI" matches, "airportpci" does not and ends
        // as "Ethernet Adaptor (en1)".
        std::string interfaceClass;
        const char *version;
        // In a PCI name the port number is the child index plus one: index 1 gives "Port 2". An
        // index of 5000000000 does not fit in 32 bits and gives "Port unknown", while a missing
        // index drops the port part altogether.
        std::string name, sortOrder;
        // Lists only the keys a row cares about; others on the port are not checked. "BSD Name" is
        // expected for the generic adaptor, whose visible name contains it, and expected to be
        // absent for built-in Ethernet.
        Expected keys;
    } cases[] = {
        // clang-format off
        {"en0 is built-in Ethernet", with(ethernet, {{kIOBSDNameKey, S("en0")}}), pci, {{"name", S("radio")}},
         "IOEthernetInterface", "10.4", "Built-in Ethernet", "6", {{"Hardware", "Ethernet"}, {"BSD Name", "<null>"}}},
        {"fw0 is built-in FireWire", {{kIOBSDNameKey, S("fw0")}, {kIOInterfaceType, I(144)}}, {}, {},
         "IOFWInterface", "10.4", "Built-in FireWire", "7", {{"Hardware", "FireWire"}, {"Type", "FireWire"}}},
        {"AirPort by class", with(ethernet, {{kIOBSDNameKey, S("en1")}}), pci, {}, "IO80211Interface", "10.4",
         "AirPort", "10", {{"Hardware", "AirPort"}, {"Type", "Ethernet"}}},
        {"AirPort by controller", with(ethernet, {{kIOBSDNameKey, S("en1")}}), {{kIOClassKey, S("AirPortPCI")}}, {},
         "IOEthernetInterface", "10.4", "AirPort", "10", {{"Hardware", "AirPort"}}},
        {"controller class only resembling AirPort", with(ethernet, {{kIOBSDNameKey, S("en1")}}),
         {{kIOClassKey, S("airportpci")}}, {}, "IOEthernetInterface", "10.4", "Ethernet Adaptor (en1)", "12", {}},
        {"radio card with a trailing NUL", with(ethernet, {{kIOBSDNameKey, S("en2")}}), pci, {{"name", D("cmFkaW8A")}},
         "IOEthernetInterface", "10.4", "Wireless Network Adaptor", "11", {{"Hardware", "Ethernet"}}},
        {"PCI card, slot and port on 10.4", with(ethernet, {{kIOBSDNameKey, S("en3")}}), pci,
         {{kIOSlotNameKey, D("U0xPVC1CMQA=")}, {kIOChildIndexKey, I(1)}}, "IOEthernetInterface", "10.4",
         "PCI Ethernet Slot 2, Port 2", "8", {{"AAPL,slot-name", "2"}, {"IOChildIndex", "2"}}},
        {"PCI card, slot and port on 10.1", with(ethernet, {{kIOBSDNameKey, S("en3")}}), pci,
         {{kIOSlotNameKey, D("U0xPVC1CMQA=")}, {kIOChildIndexKey, I(1)}}, "IOEthernetInterface", "10.1.5",
         "PCI Ethernet Slot B1, Port 2", "8", {{"AAPL,slot-name", "B1"}}},
        {"a PCI Ethernet the machine has built in (a laptop's)", with(ethernet, {{kIOBSDNameKey, S("eno1")}}), pci,
         {{kIOBuiltinKey, "<true/>"}}, "IOEthernetInterface", "10.4", "Built-in Ethernet", "6",
         {{"Hardware", "Ethernet"}, {"BSD Name", "<null>"}}},
        {"a card not said to be built in is a PCI card", with(ethernet, {{kIOBSDNameKey, S("eno1")}}), pci,
         {{kIOBuiltinKey, "<false/>"}}, "IOEthernetInterface", "10.4", "PCI Ethernet Slot unknown", "8", {}},
        {"PCI card without slot name or child index", with(ethernet, {{kIOBSDNameKey, S("en4")}}), pci, {},
         "IOEthernetInterface", "10.4", "PCI Ethernet Slot unknown", "8",
         {{"AAPL,slot-name", "unknown"}, {"IOChildIndex", "<null>"}}},
        {"PCI child index that is not a 32-bit number", with(ethernet, {{kIOBSDNameKey, S("en4")}}), pci,
         {{kIOSlotNameKey, S("J9")}, {kIOChildIndexKey, I(5000000000)}}, "IOEthernetInterface", "10.4",
         "PCI Ethernet Slot 4, Port unknown", "8", {}},
        {"generic adaptor", with(ethernet, {{kIOBSDNameKey, S("eth0")}}), {{kIOProviderClassKey, S("IOUSBInterface")}},
         {}, "IOEthernetInterface", "10.4", "Ethernet Adaptor (eth0)", "12", {{"BSD Name", "eth0"}}},
        {"other FireWire", {{kIOBSDNameKey, S("firewire0")}, {kIOInterfaceType, I(144)}}, {}, {}, "IOFWInterface",
         "10.4", "Ethernet Adaptor (firewire0)", "9", {{"Hardware", "FireWire"}}},
        {"six-byte address", with(ethernet, {{kIOBSDNameKey, S("en0")}}), {{kIOMACAddress, D("ASNFZ4mr")}}, {},
         "IOEthernetInterface", "10.4", "Built-in Ethernet", "6", {{"MACAddress", "01:23:45:67:89:ab"}}},
        {"eight-byte address", with(ethernet, {{kIOBSDNameKey, S("en0")}}), {{kIOMACAddress, D("ABEiM0RVZnc=")}}, {},
         "IOEthernetInterface", "10.4", "Built-in Ethernet", "6", {{"MACAddress", "00:11:22:33:44:55:66:77"}}},
        {"address of another length gives none", with(ethernet, {{kIOBSDNameKey, S("en0")}}),
         {{kIOMACAddress, D("AQIDBA==")}}, {}, "IOEthernetInterface", "10.4", "Built-in Ethernet", "6",
         {{"MACAddress", "<null>"}}},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        // Set for each row because the slot label in a PCI name depends on it: the same card reads
        // "Slot B1" on 10.1.5 and "Slot 2" on 10.4.
        useSystemVersion(c.version);
        RegistryBuilder machine;
        machine.addNetworkPort(c.interface, c.controller, c.card, c.interfaceClass);
        expectOnePort(machine, c.name, c.sortOrder, c.keys);
    }
}

// An upper-case "SLOT-" prefix is removed on both versions, and from 10.2 on the rest is looked up
// as a number. "SLOT-D" thus gives "D" on 10.1.5 and "4" on 10.2. Labels the table does not know,
// such as "E" or the lower-case "slot-A", pass through unchanged. The J labels count downwards:
// J12 is 1 and J9 is 4.
TEST_F(PortNaming, SlotLabelsAreTranslatedFromSystem10_2On)
{
    struct {
        const char *label;
        const char *on10_1;
        const char *on10_2;
    } cases[] = {
        {"A1", "A1", "1"},
        {"B1", "B1", "2"},
        {"C1", "C1", "3"},
        {"J12", "J12", "1"},
        {"J11", "J11", "2"},
        {"J10", "J10", "3"},
        {"J9", "J9", "4"},
        {"A", "A", "1"},
        {"B", "B", "2"},
        {"C", "C", "3"},
        {"D", "D", "4"},
        {"SLOT-D", "D", "4"},
        {"E", "E", "E"},
        {"SLOT-", "", ""},
        {"slot-A", "slot-A", "slot-A"},
    };
    for (const auto &c : cases) {
        // Runs a label on both sides of the boundary, 10.2 being the first version that
        // translates.
        for (auto [version, expected] : {std::pair{"10.1.5", c.on10_1}, std::pair{"10.2", c.on10_2}}) {
            SCOPED_TRACE(std::string(c.label) + " on " + version);
            useSystemVersion(version);
            RegistryBuilder machine;
            machine.addNetworkPort({{kIOBSDNameKey, S("en1")}, {kIOInterfaceType, I(6)}},
                                   {{kIOProviderClassKey, S("IOPCIDevice")}}, {{kIOSlotNameKey, S(c.label)}});
            // No child index is given, so the name ends with the label and has no port part.
            expectOnePort(machine, std::string("PCI Ethernet Slot ") + expected, "8");
        }
    }
}

// Base name and type decide together. "modem" of modem type is "Internal Modem" with rank 0, but
// of RS-232 type it is "Modem Port" with rank 5. A base name without a rule of its own takes the
// product name if there is one, and otherwise becomes the lower-cased base name followed by
// "-port".
TEST_F(PortNaming, SerialPortsAreNamedByBaseNameTypeAndProduct)
{
    const std::string modem = kIOSerialBSDModemType, rs232 = kIOSerialBSDRS232Type;
    struct {
        const char *description;
        std::string baseName, type;
        // S puts its text into the description as XML, so a character reference such as &#10;
        // reaches the scanner as the character itself.
        Properties port, device;
        // Name and rank follow separate rules. "BluetoothX" has no dash and so gets the generic
        // name "bluetoothx-port", yet keeps the Bluetooth rank 3. A modem named by its product has
        // rank 1; if cleaning leaves nothing of the product name, it falls back to "ttyusb-port"
        // with rank 2.
        std::string name, sortOrder;
        // Modem-on-hold support may sit on the port or on an ancestor. A number is passed on, 0
        // included; a string leaves the key out.
        Expected keys;
    } cases[] = {
        // clang-format off
        {"internal modem", "modem", modem, {}, {}, "Internal Modem", "0", {{"Hardware", "Modem"}, {"SubType", "PPPSerial"}}},
        {"RS-232 port named modem", "modem", rs232, {}, {}, "Modem Port", "5", {}},
        {"printer", "printer", rs232, {}, {}, "Printer Port", "5", {}},
        {"modem-printer", "modem-printer", modem, {}, {}, "Modem/Printer Port", "2", {}},
        {"IrDA", "IrDA-IrCOMM", rs232, {}, {}, "IrDA Modem Port", "4", {{"HardwareVariant", "IrDA-IrCOMM"}}},
        {"Bluetooth", "Bluetooth-PDA-Sync", rs232, {}, {}, "Bluetooth", "3", {{"HardwareVariant", "Bluetooth"}}},
        {"Bluetooth modem keeps the modem rank", "Bluetooth-Modem", modem, {}, {}, "Bluetooth", "2", {}},
        {"Bluetooth without a dash", "BluetoothX", rs232, {}, {}, "bluetoothx-port", "3", {{"IOTTYBaseName", "bluetoothx"}}},
        {"USB modem", "usbmodem", modem, {}, {}, "USB Modem", "1", {}},
        {"USB modem of RS-232 type", "usbmodem", rs232, {}, {}, "USB Modem", "5", {}},
        {"product name on an ancestor", "ttyUSB", modem, {}, {{kIOProductNameKey, S("HUAWEI Mobile")}}, "HUAWEI Mobile", "1", {}},
        {"product name of an RS-232 port", "ttyUSB", rs232, {}, {{kIOProductNameKey, D("R1BTIE1vdXNlAA==")}}, "GPS Mouse", "5", {}},
        {"a product name is a name, never a template", "ttyUSB", modem, {}, {{kIOProductNameKey, S("Mobile %1$@ %4$@ Stick")}},
         "Mobile %1$@ %4$@ Stick", "1", {}},
        {"a product name's control characters go, its line breaks become spaces", "ttyUSB", modem, {},
         {{kIOProductNameKey, S("Modem&#27;]0;x&#7;&#27;[2J&#10;Two")}}, "Modem]0;x[2J Two", "1", {}},
        {"a product name of control characters alone is no name", "ttyUSB", modem, {}, {{kIOProductNameKey, S("&#27;&#7;")}},
         "ttyusb-port", "2", {}},
        {"generic rule lower-cases the base name", "Serial2", rs232, {}, {}, "serial2-port", "5", {{"IOTTYBaseName", "serial2"}}},
        {"hold support copied", "modem", modem, {{kIOV92ModemKey, I(1)}}, {}, "Internal Modem", "0", {{"SupportsModemOnHold", "1"}}},
        {"hold support found on an ancestor", "modem", modem, {}, {{kIOV92ModemKey, I(0)}}, "Internal Modem", "0", {{"SupportsModemOnHold", "0"}}},
        {"hold support that is not a number is left out", "modem", modem, {{kIOV92ModemKey, S("yes")}}, {}, "Internal Modem", "0", {{"SupportsModemOnHold", "<null>"}}},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        RegistryBuilder machine;
        // The device node becomes the parent of the serial port, so what a row puts in device is
        // found only by searching the port's ancestors.
        machine.addSerialPort("cu.port", c.baseName, c.type, c.port, machine.add("IOUSBDevice", c.device));
        // Copied because the row is const; the two keys added below are required of all rows,
        // whatever their type.
        Expected keys = c.keys;
        keys.push_back({"DeviceName", "cu.port"});
        keys.push_back({"Type", "PPP"});
        expectOnePort(machine, c.name, c.sortOrder, keys);
    }
}

TEST_F(PortNaming, CreateStringFromPropertyReadsDataAsMacRomanWithoutTrailingNULs)
{
    // The rows with NULs pass an explicit length, since a std::string made from a plain literal
    // would stop at the first NUL. release() hands the data's reference over to the new CFRef, so
    // it is released once.
    auto data = [](std::string bytes) { return CFRef<CFTypeRef>(DataOf(bytes).release()); };
    SInt32 seven = 7;
    struct {
        const char *description;
        // The constructor takes over a reference the caller already owns. The CFSTR row did not
        // create its string, so it goes through retain() to balance the later release.
        CFRef<CFTypeRef> property;
        // Null stands for two things: no string at all for the number, and a result checked by
        // length for the row with an inner NUL. Other results are compared as UTF-8, so the
        // MacRoman byte 8e is expected as the two bytes c3 a9.
        const char *expected;
    } cases[] = {
        {"data with NULs", data(std::string("radio\0\0", 7)), "radio"},
        {"MacRoman byte", data("caf\x8e"), "caf\xc3\xa9"},
        {"only NULs", data(std::string("\0", 1)), ""},
        {"NUL inside is kept", data(std::string("a\0b", 3)), nullptr},
        {"string", CFRef<CFTypeRef>::retain(CFSTR("slot")), "slot"},
        {"number", CFRef<CFTypeRef>(CFNumberCreate(nullptr, kCFNumberLongType, &seven)), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        CFRef<CFStringRef> text(CreateStringFromProperty(c.property.get()));
        // A C string cannot hold the expected text beyond its NUL, so this row is recognised by
        // its description and only its length of 3 is checked. Rewording the description would
        // send the row to the branch that expects null.
        if (std::string(c.description) == "NUL inside is kept") {
            ASSERT_TRUE(text);
            EXPECT_EQ(CFStringGetLength(text.get()), 3);
        } else if (c.expected == nullptr) {
            EXPECT_FALSE(text);
        } else {
            EXPECT_EQ(Text(text.get()), c.expected);
        }
    }
}

// ---- the callback -------------------------------------------------------------

std::string gProposed;
// The callback has no context argument, so a test passes its status and template through these
// globals. TearDown does not reset them; a test that installs the callback must set both before it
// scans.
OSStatus gCallbackStatus = noErr;
CFStringRef gCallbackTemplate = nullptr; // handed to the library when set

// Records the proposed name and answers with whatever the globals say. Leaving the output null
// keeps the built-in name; the output is expected to be null on entry, so nothing has to be
// written for that.
OSStatus RecordingCallback(io_object_t interface, CFMutableDictionaryRef interfaceInfo, CFStringRef proposedName,
                           CFStringRef *userVisibleName)
{
    EXPECT_NE(interface, IO_OBJECT_NULL);
    EXPECT_NE(interfaceInfo, nullptr);
    EXPECT_EQ(*userVisibleName, nullptr);
    gProposed = Text(proposedName);
    // A copy gives the library a reference of its own, separate from the constant in the global.
    if (gCallbackTemplate) *userVisibleName = CFStringCreateCopy(nullptr, gCallbackTemplate);
    return gCallbackStatus;
}

// The callback sees the proposal as a template, before its placeholders are filled. Filling comes
// afterwards and works the same on a client's template: "Netzwerk %1$@" becomes "Netzwerk eth0".
// Only the first occurrence is replaced, and a placeholder with no value on the port fails the
// scan with -1.
TEST_F(PortNaming, TheCallbackSeesTheProposalAndMayReplaceOrRefuseIt)
{
    struct {
        const char *description;
        std::string baseName; // a serial port, or "" for the interface "eth0"
        OSStatus status;
        CFStringRef clientTemplate;
        const char *proposed;
        OSStatus scanStatus;
        // Null means the scan must return no port list at all, as after a refusal, whose status
        // 1234 comes back unchanged.
        const char *name;
    } cases[] = {
        {"no template keeps the built-in name", "", noErr, nullptr, "Ethernet Adaptor (%1$@)", noErr, "Ethernet Adaptor (eth0)"},
        {"a template of its own", "", noErr, CFSTR("Netzwerk %1$@"), "Ethernet Adaptor (%1$@)", noErr, "Netzwerk eth0"},
        {"a refusal ends the scan", "", 1234, nullptr, "Ethernet Adaptor (%1$@)", 1234, nullptr},
        {"only the first %4$@ is filled", "Serial", noErr, CFSTR("%4$@ and %4$@"), "%4$@-port", noErr, "serial and %4$@"},
        {"a placeholder whose key the port lacks", "modem", noErr, CFSTR("%2$@"), "Modem Port", -1, nullptr},
    };
    MoreSCFSetPortNameCallback(RecordingCallback);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        gCallbackStatus = c.status;
        gCallbackTemplate = c.clientTemplate;
        RegistryBuilder machine;
        if (c.baseName.empty())
            machine.addNetworkPort({{kIOBSDNameKey, S("eth0")}, {kIOInterfaceType, I(6)}});
        else
            machine.addSerialPort("cu.x", c.baseName, kIOSerialBSDRS232Type);
        machine.write(root_);
        Scan scan = scanPorts();
        EXPECT_EQ(gProposed, c.proposed);
        EXPECT_EQ(scan.status, c.scanStatus);
        if (c.name) {
            ASSERT_TRUE(scan.ports);
            EXPECT_EQ(portValue(portAt(scan, 0), kSCPropUserDefinedName), c.name);
        } else {
            EXPECT_FALSE(scan.ports);
        }
    }
    MoreSCFSetPortNameCallback(nullptr);
    gCallbackTemplate = nullptr;
    // The last row's modem is still described in root_. It failed a moment ago because of the
    // client's "%2$@" template and must now scan again under its built-in name.
    Scan plain = scanPorts();
    EXPECT_EQ(plain.status, noErr); // removing the callback restores the built-in names
}

// Without a usable proposal the outcome rests on the callback: if it offers no template the scan
// still fails, and if it offers one the port is named and listed.
TEST_F(PortNaming, AFailedBuiltInNameReachesTheCallbackAsNull)
{
    // A card "name" that is neither data nor a string fails the built-in name.
    RegistryBuilder machine;
    // The number is the kind of property for which CreateStringFromProperty gives null, as the
    // test above shows, so the check for a radio card cannot be answered.
    machine.addNetworkPort({{kIOBSDNameKey, S("en7")}, {kIOInterfaceType, I(6)}}, {}, {{"name", I(3)}});
    machine.write(root_);
    EXPECT_EQ(scanPorts().status, -1);

    MoreSCFSetPortNameCallback(RecordingCallback);
    gCallbackStatus = noErr;
    gCallbackTemplate = nullptr;
    // The callback returns noErr here, but accepting a null proposal does not supply a name, so
    // the original -1 stands.
    EXPECT_EQ(scanPorts().status, -1); // nothing to name it by
    EXPECT_EQ(gProposed, "<null>");

    gCallbackTemplate = CFSTR("Rescued");
    Scan scan = scanPorts();
    // Cleared before the ASSERT, which would otherwise leave the test with the template still set.
    gCallbackTemplate = nullptr;
    ASSERT_EQ(scan.status, noErr);
    // The rank 12 of a generic adaptor is present although the built-in name failed, so the
    // callback has only the name to supply.
    EXPECT_EQ(summary(scan), (std::vector<std::string>{"Rescued (en7, 12)"}));
}

} // namespace
