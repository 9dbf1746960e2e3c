// The registry as Linux sysfs shows the machine, read without opening any
// device: network interfaces (interface <- controller <- card [<- USB
// device]) and serial ports (port <- card [<- USB device]), built from what
// the view under the root finds and the override file says.
#include "IOSysfsInternal.h"

#include <CoreFoundation/CFInternal.h>
#include <Layout/LayoutPrivate.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <tuple>
#include <unordered_map>

namespace netprefs::iokit {
namespace {

// "aa:bb:cc" as bytes; empty when the text is not such a list.
std::vector<uint8_t> parseHardwareAddress(std::string_view text) {
    // "0a:1f" gives the bytes 0x0a and 0x1f. One bad part discards the whole list, so a caller
    // never sees half an address.
    std::vector<uint8_t> bytes;
    while (!text.empty()) {
        uint8_t byte = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + std::min<size_t>(2, text.size()), byte, 16);
        // Both characters must be hex digits: for "a:bb" the parse stops at the colon after one
        // character where two were expected, and the text is rejected. Only at the very end may a
        // byte have a single digit.
        if (error != std::errc() || end != text.data() + std::min<size_t>(2, text.size())) return {};
        bytes.push_back(byte);
        text.remove_prefix(std::min<size_t>(2, text.size()));
        if (!text.empty()) {
            if (text.front() != ':') return {};
            text.remove_prefix(1);
        }
    }
    return bytes;
}

// Which serial port of a USB modem carries PPP, from the port types that
// Linux modem managers publish for the common vendors (by interface class,
// subclass and protocol, or by interface number).
enum class PortKind : uint8_t {
    // The order is a ranking: pppInterfaceOf compares these values and takes the highest from
    // ATPrimary upwards, so a new kind must go in at its proper rank.
    Unknown,
    Control,
    ATPrimary,
    ATSecondary,
    ATPPP
};

// A row matches when the vendor is equal and each other field is equal or a wildcard. The wildcard
// for product is 0, for the remaining fields -1.
struct PortKindRule {
    uint16_t vendor;
    uint16_t product;                           // 0: any
    int16_t interface;                          // -1: any
    int16_t interfaceClass, subclass, protocol; // -1: any
    PortKind kind;
};

// The first fitting row wins, so a narrow row has to stand before a wider one for the same vendor.
constexpr PortKindRule kPortKinds[] = {
    // Huawei
    {0x12d1, 0, -1, 0xff, 0x01, 0x01, PortKind::ATPPP},
    {0x12d1, 0, -1, 0xff, 0x02, 0x01, PortKind::ATPPP},
    {0x12d1, 0, -1, 0xff, 0x01, 0x02, PortKind::ATPrimary},
    {0x12d1, 0, -1, 0xff, 0x02, 0x02, PortKind::ATPrimary},
    {0x12d1, 0, -1, 0xff, 0x01, 0x05, PortKind::Control}, // GPS
    {0x12d1, 0, -1, 0xff, 0x01, 0x14, PortKind::Control}, // GPS
    {0x12d1, 0, -1, 0xff, 0x06, 0x14, PortKind::Control}, // GPS
    // Quectel: QCDM, NMEA, AT, AT
    {0x2c7c, 0, 0, -1, -1, -1, PortKind::Control},
    {0x2c7c, 0, 1, -1, -1, -1, PortKind::Control},
    {0x2c7c, 0, 2, -1, -1, -1, PortKind::ATPrimary},
    {0x2c7c, 0, 3, -1, -1, -1, PortKind::ATSecondary},
    // SIMCom
    {0x1e0e, 0x9001, 0, -1, -1, -1, PortKind::Control},
    {0x1e0e, 0x9001, 1, -1, -1, -1, PortKind::Control},
    {0x1e0e, 0x9001, 2, -1, -1, -1, PortKind::ATPrimary},
    {0x1e0e, 0x9001, 3, -1, -1, -1, PortKind::ATSecondary},
    {0x1e0e, 0x9205, 0, -1, -1, -1, PortKind::Control},
    {0x1e0e, 0x9205, 1, -1, -1, -1, PortKind::Control},
    {0x1e0e, 0x9205, 2, -1, -1, -1, PortKind::ATPrimary},
    {0x1e0e, 0x9205, 3, -1, -1, -1, PortKind::ATPPP},
    // Sierra Wireless: QCDM, NMEA, AT
    {0x1199, 0x9071, 0, -1, -1, -1, PortKind::Control},
    {0x1199, 0x9071, 2, -1, -1, -1, PortKind::Control},
    {0x1199, 0x9071, 3, -1, -1, -1, PortKind::ATPrimary},
    {0x1199, 0x9091, 0, -1, -1, -1, PortKind::Control},
    {0x1199, 0x9091, 2, -1, -1, -1, PortKind::Control},
    {0x1199, 0x9091, 3, -1, -1, -1, PortKind::ATPrimary},
};

// USB serial drivers of mobile modems, whose ports need the table above.
constexpr std::string_view kModemDrivers[] = {"option", "qcserial", "sierra", "qcaux", "zte_ev", "usb_wwan"};

// For vendor 0x2c7c and interface 2, the rows of other vendors and those for interfaces 0 and 1
// fail, and the next gives ATPrimary. A device without a row is Unknown.
PortKind portKindOf(const UsbInterface &usb) {
    // An attribute that could not be read is -1 and so fits only a wildcard, never a row that asks
    // for a certain value.
    auto fits = [](int32_t rule, int32_t actual) { return rule < 0 || rule == actual; };
    for (const auto &rule : kPortKinds) {
        if (rule.vendor == usb.vendor && (rule.product == 0 || rule.product == usb.product) &&
            fits(rule.interface, usb.number) && fits(rule.interfaceClass, usb.interfaceClass) &&
            fits(rule.subclass, usb.subclass) && fits(rule.protocol, usb.protocol))
            return rule.kind;
    }
    return PortKind::Unknown;
}

CFStringRef createString(std::string_view text) {
    // Names and product strings from sysfs need not be valid UTF-8. Latin-1 has a character for
    // every byte, so such text still becomes a string: a lone 0xE9 byte turns into "é".
    if (CFStringRef s = createStringFromUTF8(text)) return s;
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(text.data()), CFIndex(text.size()),
                                   kCFStringEncodingISOLatin1, false);
}

// Collects one entry's properties. The dictionary retains what it is given, so the setters release
// their own reference when they return.
class Properties {
public:
    Properties()
        : dict_(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)) {
    }
    void set(const char *key, CFTypeRef value) {
        // A null value leaves the key out, so a failed creation shows as a missing property. The
        // key arrives as a pointer and not as a literal, which CFSTR would need.
        if (value) CFDictionarySetValue(dict_.get(), __CFStringMakeConstantString(key), value);
    }
    void setString(const char *key, std::string_view text) {
        CFRef<CFStringRef> value(createString(text));
        set(key, value.get());
    }
    void setNumber(const char *key, int32_t number) {
        CFRef<CFNumberRef> value(CFNumberCreate(nullptr, kCFNumberSInt32Type, &number));
        set(key, value.get());
    }
    // Hands the dictionary over and leaves this object empty, so nothing may be set afterwards.
    CFRef<CFDictionaryRef> take() { return CFRef<CFDictionaryRef>(dict_.release()); }

private:
    CFRef<CFMutableDictionaryRef> dict_;
};

// Reads one machine view into one registry, for a single load. The maps remember what was already
// read and added, so interfaces and ports on the same hardware share its entries; a modem with
// both a network interface and serial ports gets one USB device entry. The caches are not
// refreshed.
class SysfsLoader {
public:
    SysfsLoader(const std::string &root, Registry &registry) : view_(root), registry_(registry) {}

    Failure load(Scope scope) {
        // The overrides come first because both passes consult them for each name they find.
        if (Failure failure = loadOverrides(view_, overrides_)) return failure;
        if (scope != Scope::Serial)
            for (const auto &name : view_.list(layout::kInterfacesFolder)) addNetworkInterface(name);
        if (scope != Scope::Network) {
            // Must be filled before the ports are added, as addSerialPort looks each name up in
            // it.
            consoles_ = activeConsoles();
            for (const auto &name : view_.list(layout::kSerialPortsFolder)) addSerialPort(name);
        }
        return {};
    }

private:
    // The ttys the kernel writes its console to ("tty0 ttyS0"): a serial
    // console is a login line, not a modem, so it is no port unless an
    // override line says "Hide" false for it.
    std::vector<std::string> activeConsoles() {
        std::vector<std::string> names;
        std::string_view text;
        auto folder = view_.resolve(layout::kConsoleFolder);
        auto active = folder ? view_.read(*folder + "/active") : std::nullopt;
        // text only points into active, which therefore has to live until the loop is done.
        if (active) text = *active;
        while (!text.empty()) {
            size_t start = text.find_first_not_of(" \t\n");
            if (start == std::string_view::npos) break;
            text.remove_prefix(start);
            size_t end = text.find_first_of(" \t\n");
            // With "tty0 ttyS0", the first round finds a space at 4 and takes "tty0"; the second
            // finds none, takes the rest and empties text.
            names.emplace_back(text.substr(0, end));
            text.remove_prefix(end == std::string_view::npos ? text.size() : end);
        }
        return names;
    }

    // Returns the new entry's index, which children use as their parent. A parent must be added
    // before its children: the upward search and the order of iterators rely on it. Properties is
    // empty afterwards.
    int32_t add(std::string className, int32_t parent, Properties &properties) {
        registry_.entries.push_back(Entry{std::move(className), parent, properties.take()});
        return int32_t(registry_.entries.size() - 1);
    }

    // The nearest folder at or above path (within sys/devices) holding file.
    std::optional<std::string> ancestorWith(std::string_view path, std::string_view file) {
        // From a port folder 1-1:1.0/ttyUSB0, a search for "bInterfaceClass" tries ttyUSB0 first
        // and then finds it in 1-1:1.0. Leaving the devices folder ends the climb.
        for (std::string_view folder = path; layout::isBelow(folder, layout::kDevicesFolder); folder = folderOf(folder))
            if (view_.exists(layout::joinPath(folder, file))) return std::string(folder);
        return std::nullopt;
    }

    std::string driverOf(std::string_view device) {
        // The driver is named by the last part of the link's target. A device without one gives an
        // empty string, which equals none of the driver names tested here.
        auto driver = view_.resolve(layout::joinPath(device, "driver"));
        return driver ? std::string(leafOf(*driver)) : std::string();
    }

    std::optional<int32_t> hexValue(std::string_view folder, std::string_view file) {
        // These USB attributes are hexadecimal without a prefix: "12d1" is 0x12d1, and an
        // interface number "10" is 16.
        return parseNumber(view_.read(layout::joinPath(folder, file)), 16);
    }

    UsbInterface usbInterfaceOf(const std::string &interfaceFolder, std::string_view deviceFolder) {
        if (auto known = usbInterfaces_.find(interfaceFolder); known != usbInterfaces_.end()) return known->second;
        // The reference stays valid while other maps are filled, and unordered_map does not move
        // its elements when it grows.
        UsbInterface &usb = usbInterfaces_[interfaceFolder];
        // The vendor and product belong to the device, so they are read once and shared by its
        // interfaces. An attribute that is missing is kept as -1.
        auto ids = usbDeviceIDs_.find(std::string(deviceFolder));
        if (ids == usbDeviceIDs_.end())
            ids = usbDeviceIDs_.emplace(std::string(deviceFolder),
                                        std::pair{hexValue(deviceFolder, "idVendor").value_or(-1),
                                                  hexValue(deviceFolder, "idProduct").value_or(-1)})
                      .first;
        std::tie(usb.vendor, usb.product) = ids->second;
        usb.number = hexValue(interfaceFolder, "bInterfaceNumber").value_or(-1);
        usb.interfaceClass = hexValue(interfaceFolder, "bInterfaceClass").value_or(-1);
        usb.subclass = hexValue(interfaceFolder, "bInterfaceSubClass").value_or(-1);
        usb.protocol = hexValue(interfaceFolder, "bInterfaceProtocol").value_or(-1);
        return usb;
    }

    const Override *overrideFor(std::initializer_list<std::string_view> paths, const std::optional<UsbInterface> &usb) {
        // The first fitting line wins, so the order of the override file matters. A path may name
        // the class folder, the folder it resolves to or the device.
        for (const auto &line : overrides_) {
            // The test for an empty path is needed because a port without a device passes an empty
            // string in paths, which would otherwise equal a line that has no path.
            if (!line.path.empty() && std::find(paths.begin(), paths.end(), line.path) != paths.end()) return &line;
            // A negative number in the line means any interface of that device.
            if (line.usb && usb && line.usb->vendor == usb->vendor && line.usb->product == usb->product &&
                (line.usb->number < 0 || line.usb->number == usb->number))
                return &line;
        }
        return nullptr;
    }

    struct UsbPlace {
        std::string interfaceFolder, deviceFolder;
        UsbInterface ids;
    };

    const std::optional<UsbPlace> &usbPlaceOf(const std::string &device) {
        if (auto known = usbPlaces_.find(device); known != usbPlaces_.end()) return known->second;
        // Stored before the search, so that a device found not to be on USB is remembered as well
        // and its ancestors are not walked again.
        std::optional<UsbPlace> &place = usbPlaces_[device];
        auto interfaceFolder = ancestorWith(device, "bInterfaceClass");
        // The search for the device starts above the interface folder, since the vendor ID is an
        // attribute of the USB device and not of its interface.
        auto deviceFolder = interfaceFolder ? ancestorWith(folderOf(*interfaceFolder), "idVendor") : std::nullopt;
        if (deviceFolder) {
            // Read before the two folder names are moved away in the next statement.
            UsbInterface ids = usbInterfaceOf(*interfaceFolder, *deviceFolder);
            place = UsbPlace{std::move(*interfaceFolder), std::move(*deviceFolder), ids};
        }
        return place;
    }

    // A PCI function's folder is named DDDD:BB:DD.F; a slot lists DDDD:BB:DD.
    static bool isPciFunction(std::string_view leaf) {
        // "0000:03:00.1" has 12 characters, with colons at 4 and 7 and the dot at 10.
        return leaf.size() == 12 && leaf[4] == ':' && leaf[7] == ':' && leaf[10] == '.';
    }

    std::optional<std::pair<std::string, int32_t>> pciSlotOf(std::string_view device) {
        std::string_view leaf = leafOf(device);
        if (!isPciFunction(leaf)) return std::nullopt;
        // The slot folder is read on first use only; an empty map then still counts as read.
        if (!slots_) {
            slots_.emplace();
            for (const auto &slot : view_.list(layout::kPciSlotsFolder))
                if (auto address = view_.read(layout::pciSlotAddressFile(slot)))
                    slots_->emplace(*address, slot);
        }
        // For "0000:03:00.1" the key is "0000:03:00" and the function, returned with the slot's
        // name, is 1. Functions of one card thus share a slot.
        auto found = slots_->find(std::string(leaf.substr(0, 10)));
        if (found == slots_->end()) return std::nullopt;
        return std::pair{found->second, int32_t(leaf[11] - '0')};
    }

    // The device is a root in this registry: the hub or controller above it gets no entry.
    // Attributes the device does not offer are left out.
    int32_t usbDeviceEntry(const std::string &folder) {
        if (auto known = entries_.find(folder); known != entries_.end()) return known->second;
        Properties properties;
        if (auto product = view_.read(layout::joinPath(folder, "product"))) properties.setString(kIOProductNameKey, *product);
        if (auto vendor = hexValue(folder, "idVendor")) properties.setNumber(kUSBVendorID, *vendor);
        if (auto product = hexValue(folder, "idProduct")) properties.setNumber(kUSBProductID, *product);
        properties.setString(kIONameKey, leafOf(folder));
        return entries_[folder] = add("IOUSBDevice", -1, properties);
    }

    // The entry of the device a port hangs off; portIndex tells the ports of
    // one device apart.
    int32_t cardEntry(const std::string &device, int32_t portIndex) {
        // The "#" keeps these keys apart from the plain folders that usbDeviceEntry stores in the
        // same map. Ports 0 and 1 of one device get two entries.
        const std::string key = device + "#" + std::to_string(portIndex);
        if (auto known = entries_.find(key); known != entries_.end()) return known->second;
        Properties properties;
        properties.setString(kIONameKey, leafOf(device));
        std::string className = "IOPlatformDevice";
        int32_t parent = -1;
        // The tests run from the most telling to the least. A PCI function in a slot is settled
        // first, so the last test sees only functions without a slot.
        if (auto slot = pciSlotOf(device)) {
            className = "IOPCIDevice";
            properties.setString(kIOSlotNameKey, slot->first);
            // Numbers the ports of one slot: function 1 with port index 0 gives 1, and function 0
            // with port index 1 gives 1 too, whichever way the card exposes its second port.
            properties.setNumber(kIOChildIndexKey, slot->second + portIndex);
        } else if (const auto &usb = usbPlaceOf(device)) {
            className = "IOUSBInterface";
            // Adds the USB device, if it is new, before the interface entry below, which keeps
            // parents in front of their children.
            parent = usbDeviceEntry(usb->deviceFolder);
            properties.setNumber(kUSBInterfaceNumber, usb->ids.number);
            properties.setNumber(kUSBInterfaceClass, usb->ids.interfaceClass);
            properties.setNumber(kUSBInterfaceSubClass, usb->ids.subclass);
            properties.setNumber(kUSBInterfaceProtocol, usb->ids.protocol);
        } else if (device.find("/fw") != std::string::npos || driverOf(device).starts_with("firewire")) {
            className = "IOFireWireDevice";
        } else if (isPciFunction(leafOf(device))) {
            // on PCI but in no slot: soldered on (a laptop's Ethernet and Wi-Fi)
            className = "IOPCIDevice";
            properties.set(kIOBuiltinKey, kCFBooleanTrue);
        }
        return entries_[key] = add(className, parent, properties);
    }

    // Adds up to three entries in order: the card, unless already known, then the controller, then
    // the interface. Whatever leads to skipping the interface is tested before the first is added,
    // so no card or controller is left without one.
    void addNetworkInterface(const std::string &name) {
        const std::string classPath = layout::interfaceFolder(name);
        auto folder = view_.resolve(classPath);
        if (!folder) return;
        auto device = view_.resolve(*folder + "/device");
        // An interface with no device behind it, such as the loopback, is not hardware and is left
        // out.
        if (!device) return;
        auto ifindex = view_.read(*folder + "/ifindex");
        if (!ifindex || ifindex != view_.read(*folder + "/iflink")) return; // bridges, VLANs, tunnels, veth
        const auto &usb = usbPlaceOf(*device);
        const Override *line = overrideFor({classPath, *folder, *device}, usb ? std::optional(usb->ids) : std::nullopt);
        if (line && line->hide) return;

        std::string devtype;
        if (auto uevent = view_.read(*folder + "/uevent")) {
            // The match must start a line, or a longer key ending in "DEVTYPE=" would pass. With
            // "DEVTYPE=wlan" first and a newline at 12, the value begins at 8 and has 12 - 8 = 4
            // characters. Without a newline it runs to the end of the text.
            size_t at = uevent->find("DEVTYPE=");
            if (at == 0 || (at != std::string::npos && (*uevent)[at - 1] == '\n'))
                devtype = uevent->substr(at + 8, uevent->find('\n', at) - (at + 8));
        }
        const bool wireless = devtype == "wlan" || view_.exists(*folder + "/phy80211");
        const auto type = parseNumber(view_.read(*folder + "/type"));
        // Wireless is decided first and gets 6, the same as Ethernet. Another named device type
        // gets 1 even if its link type is 1, so it is not taken for Ethernet. The classes below
        // are chosen from this value and the wireless flag.
        const int32_t interfaceType = wireless ? 6 : !devtype.empty() ? 1
                                                 : type == 1          ? 6
                                                 : type == 24         ? 144
                                                                      : 1;

        std::optional<std::string> address;
        if (wireless && view_.read(*folder + "/addr_assign_type").value_or("0") != "0")
            address = view_.read(*folder + "/phy80211/macaddress"); // the permanent one, not a random one
        // Also the fallback when the permanent address could not be read.
        if (!address) address = view_.read(*folder + "/address");
        std::vector<uint8_t> mac = parseHardwareAddress(address.value_or(""));
        // Only addresses of 6 or 8 bytes are published below, so the 16-byte form is cut to its
        // first 8; otherwise the controller would have no address.
        if (interfaceType == 144 && mac.size() == 16) mac.resize(8);

        // Tells apart several ports that share one device; a missing value counts as port 0.
        const int32_t portIndex = parseNumber(view_.read(*folder + "/dev_port")).value_or(0);
        const int32_t card = cardEntry(*device, portIndex);

        Properties controller;
        if (mac.size() == 6 || mac.size() == 8) {
            CFRef<CFDataRef> bytes(CFDataCreate(nullptr, mac.data(), CFIndex(mac.size())));
            controller.set(kIOMACAddress, bytes.get());
        }
        if (std::string driver = driverOf(*device); !driver.empty()) controller.setString(kIOClassKey, driver);
        // The card is reached by index because adding entries may move the vector's storage.
        controller.setString(kIOProviderClassKey, registry_.entries[size_t(card)].className);
        const char *controllerClass = wireless               ? "IO80211Controller"
                                      : interfaceType == 144 ? "IOFWController"
                                                             : "IOEthernetController";
        const int32_t controllerEntry = add(controllerClass, card, controller);

        Properties interface;
        // An override can rename the interface in the registry; sysfs is still read under the
        // kernel's name.
        interface.setString(kIOBSDNameKey, line && !line->name.empty() ? line->name : name);
        interface.setNumber(kIOInterfaceType, interfaceType);
        const char *interfaceClass = wireless               ? "IO80211Interface"
                                     : interfaceType == 6   ? "IOEthernetInterface"
                                     : interfaceType == 144 ? "IOFWInterface"
                                                            : "IONetworkInterface";
        add(interfaceClass, controllerEntry, interface);
    }

    // How many serial ports and network interfaces the USB device has.
    std::pair<int, int> portsAndInterfacesOf(const std::string &deviceFolder) {
        // Ports show up in two ways: as children of a "tty" folder, or as ttyUSB folders directly
        // in the interface's folder. A modem with 1-1:1.0/tty/ttyACM0 and 1-1:1.2/tty/ttyACM1
        // gives 2 ports and 0 interfaces.
        int ports = 0, interfaces = 0;
        for (const auto &child : view_.list(deviceFolder)) {
            // Only the USB interface folders have a colon in their name, as in 1-1:1.0; the other
            // children are skipped.
            if (child.find(':') == std::string::npos) continue;
            const std::string folder = layout::joinPath(deviceFolder, child);
            for (const auto &item : view_.list(folder)) {
                if (item == "tty") ports += int(view_.list(layout::joinPath(folder, item)).size());
                else if (item == "net") interfaces += int(view_.list(layout::joinPath(folder, item)).size());
                else if (item.starts_with("ttyUSB")) ++ports;
            }
        }
        return {ports, interfaces};
    }

    // The interface number of the USB modem's PPP port; -1 when its layout is unknown.
    int32_t pppInterfaceOf(const std::string &deviceFolder) {
        if (auto known = pppInterfaces_.find(deviceFolder); known != pppInterfaces_.end()) return known->second;
        // Stored as -1 at once, so an unknown layout is remembered too and the folder is not
        // listed again for the modem's next port.
        int32_t &best = pppInterfaces_[deviceFolder] = -1;
        PortKind bestKind = PortKind::Unknown;
        for (const auto &child : view_.list(deviceFolder)) {
            const std::string folder = layout::joinPath(deviceFolder, child);
            if (child.find(':') == std::string::npos || !view_.exists(folder + "/bInterfaceClass")) continue;
            UsbInterface ids = usbInterfaceOf(folder, deviceFolder);
            PortKind kind = portKindOf(ids);
            // the PPP port: a dedicated one, else a second AT port, else the only AT port
            if (kind >= PortKind::ATPrimary && kind > bestKind) {
                bestKind = kind;
                best = ids.number;
            }
        }
        return best;
    }

    bool isModemPort(const UsbPlace &usb) {
        const std::string driver = driverOf(usb.interfaceFolder);
        const UsbInterface &ids = usb.ids;
        if (driver == "cdc_acm") {
            // An attribute that could not be read is -1 and fails this test.
            if (ids.interfaceClass != 2 || ids.subclass != 2 || ids.protocol < 1 || ids.protocol > 6) return false;
            auto [ports, interfaces] = portsAndInterfacesOf(usb.deviceFolder);
            return ports > 1 || interfaces > 0; // a lone ACM port is a serial adaptor or a board
        }
        // A USB port under some other driver is treated as a plain serial adaptor.
        if (std::find(std::begin(kModemDrivers), std::end(kModemDrivers), driver) == std::end(kModemDrivers))
            return false;
        const int32_t ppp = pppInterfaceOf(usb.deviceFolder);
        // Of a known modem only the PPP port counts as a modem; its other ports are still added,
        // with the RS-232 type. If the layout is unknown, each of its ports counts, so that the
        // right one is not lost.
        return ppp < 0 || ppp == ids.number;
    }

    void addSerialPort(const std::string &name) {
        const std::string classPath = layout::serialPortFolder(name);
        auto folder = view_.resolve(classPath);
        if (!folder) return;
        const bool rfcomm = name.starts_with("rfcomm");
        auto device = view_.resolve(*folder + "/device");
        // A Bluetooth port may have no device link and is kept all the same; it then becomes a
        // root entry.
        if (!device && !rfcomm) return; // consoles, virtual terminals, pseudo-terminals
        const std::optional<UsbPlace> usb = device ? usbPlaceOf(*device) : std::nullopt;
        // These two tests apply to ports that are not on USB.
        if (!usb) {
            // placeholders of the 8250 driver, which have no UART behind them
            if (device && driverOf(*device) == "serial8250") return;
            if (view_.read(*folder + "/type") == "0") return;
        }
        const Override *line = overrideFor({classPath, *folder, device.value_or(std::string())},
                                           usb ? std::optional(usb->ids) : std::nullopt);
        if (line && line->hide) return;
        const bool console = std::find(consoles_.begin(), consoles_.end(), name) != consoles_.end();
        // A line that hides the port has returned already, so a given "Hide" can only be false
        // here and brings the console back.
        if (console && !(line && line->hideGiven)) return;

        // For "ttyUSB10" the last character that is no digit is at 5, so digits is 6: the base
        // name is "ttyUSB" and the suffix "10". A name made only of digits wraps npos to 0 and
        // gives an empty base name, which is replaced below by the whole name.
        size_t digits = name.find_last_not_of("0123456789") + 1;
        std::string baseName = rfcomm ? "Bluetooth-rfcomm" : name.substr(0, digits);
        if (baseName.empty()) baseName = name;
        // An override's type goes before detection, which is then not run.
        std::string type = line && !line->serialType.empty() ? line->serialType
                           : usb && isModemPort(*usb)        ? kIOSerialBSDModemType
                                                             : kIOSerialBSDRS232Type;
        const std::string ttyName = line && !line->name.empty() ? line->name : name;

        Properties port;
        port.setString(kIOTTYDeviceKey, ttyName);
        port.setString(kIOTTYBaseNameKey, baseName);
        // The base name and suffix come from the kernel's name even when an override renames the
        // device.
        port.setString(kIOTTYSuffixKey, name.substr(digits));
        port.setString(kIOSerialBSDTypeKey, type);
        port.setString(kIOCalloutDeviceKey, layout::deviceNode(ttyName));
        port.setString(kIODialinDeviceKey, layout::deviceNode(ttyName));
        // The card is created while the arguments are evaluated, so it lands in the registry
        // before the port. Serial ports always use port index 0, so ports on the same device share
        // a card.
        add(kIOSerialBSDServiceValue, device ? cardEntry(*device, 0) : -1, port);
    }

    SysfsView view_;
    Registry &registry_;
    std::vector<Override> overrides_;
    std::vector<std::string> consoles_;
    // Holds USB device entries by folder and card entries by folder, "#" and port index.
    std::unordered_map<std::string, int32_t> entries_;
    std::unordered_map<std::string, UsbInterface> usbInterfaces_;               // by interface folder
    std::unordered_map<std::string, std::pair<int32_t, int32_t>> usbDeviceIDs_; // vendor, product by device folder
    std::unordered_map<std::string, int32_t> pppInterfaces_;                    // by USB device folder
    std::unordered_map<std::string, std::optional<UsbPlace>> usbPlaces_;        // by device folder
    // Slot names by PCI address without the function; unset until pciSlotOf first needs it.
    std::optional<std::unordered_map<std::string, std::string>> slots_;
};

} // namespace

Failure loadRegistryFromSysfs(const std::string &root, Scope scope, Registry &registry) {
    // The loader writes into a local registry, so a failure leaves the caller's as it was. It only
    // refers to built, which must be declared before it and moved out after the load.
    Registry built;
    SysfsLoader loader(root, built);
    if (Failure failure = loader.load(scope)) return failure;
    registry = std::move(built);
    return {};
}

} // namespace netprefs::iokit
