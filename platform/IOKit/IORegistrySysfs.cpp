// The registry as Linux sysfs shows the machine, read without opening any
// device: network interfaces (interface <- controller <- card [<- USB
// device]) and serial ports (port <- card [<- USB device]). Every path is
// kept relative to the root, and symbolic links are resolved inside it.
#include "IORegistryInternal.h"

#include <CoreFoundation/CFInternal.h>
#include <Layout/LayoutPrivate.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <charconv>
#include <optional>
#include <tuple>
#include <unordered_map>

namespace netprefs::iokit {
namespace {

constexpr int kMaxLinkDepth = 40;

std::string joinPath(std::string_view folder, std::string_view name)
{
    std::string path(folder);
    if (!path.empty()) path += '/';
    path += name;
    return path;
}

std::string_view leafOf(std::string_view path)
{
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view folderOf(std::string_view path)
{
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::optional<int32_t> parseNumber(std::optional<std::string> text, int base = 10)
{
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    if (base == 16 && digits.starts_with("0x")) digits.remove_prefix(2);
    int32_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// "aa:bb:cc" as bytes; empty when the text is not such a list.
std::vector<uint8_t> parseHardwareAddress(std::string_view text)
{
    std::vector<uint8_t> bytes;
    while (!text.empty()) {
        uint8_t byte = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + std::min<size_t>(2, text.size()), byte, 16);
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

// Files and links of sysfs below one root.
class SysfsView {
public:
    explicit SysfsView(std::string root) : root_(std::move(root)) {}

    std::string full(std::string_view relative) const { return layout::underRoot(root_, relative); }

    // The path with every link resolved inside the root; nullopt when some
    // part does not exist or the links loop.
    std::optional<std::string> resolve(std::string_view relative, int depth = 0)
    {
        if (depth > kMaxLinkDepth) return std::nullopt;
        std::string done;
        size_t position = 0;
        while (position <= relative.size()) {
            size_t slash = relative.find('/', position);
            if (slash == std::string_view::npos) slash = relative.size();
            std::string_view part = relative.substr(position, slash - position);
            position = slash + 1;
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                done = std::string(folderOf(done));
                continue;
            }
            std::string candidate = joinPath(done, part);
            auto cached = resolved_.find(candidate);
            if (cached == resolved_.end()) cached = resolved_.emplace(candidate, resolveOne(candidate, done, depth)).first;
            if (!cached->second) return std::nullopt;
            done = *cached->second;
        }
        return done;
    }

    // A sysfs value without its trailing newline; nullopt when unreadable.
    std::optional<std::string> read(std::string_view relative) const
    {
        int fd = ::open(full(relative).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) return std::nullopt;
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {  // a FIFO planted in a test root would never end
            ::close(fd);
            return std::nullopt;
        }
        std::string text;
        char buffer[4096];
        ssize_t got;
        // sysfs hands out a value in one read; a short read is the end
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
            text.append(buffer, size_t(got));
            if (size_t(got) < sizeof buffer) break;
        }
        ::close(fd);
        if (got < 0) return std::nullopt;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    bool exists(std::string_view relative) const { return ::access(full(relative).c_str(), F_OK) == 0; }

    // The names in a folder, in natural order.
    std::vector<std::string> list(std::string_view relative) const
    {
        std::vector<std::string> names;
        DIR *dir = ::opendir(full(relative).c_str());
        if (dir == nullptr) return names;
        while (dirent *item = ::readdir(dir)) {
            std::string_view name = item->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) { return naturalLess(a, b); });
        return names;
    }

private:
    std::optional<std::string> resolveOne(const std::string &candidate, const std::string &folder, int depth)
    {
        struct stat info {};
        const std::string path = full(candidate);
        if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
        if (!S_ISLNK(info.st_mode)) return candidate;
        std::string target(size_t(PATH_MAX), '\0');
        ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length <= 0 || size_t(length) >= target.size()) return std::nullopt;
        target.resize(size_t(length));
        // An absolute target names a place under the root, never outside it.
        return resolve(target.front() == '/' ? target : joinPath(folder, target), depth + 1);
    }

    std::string root_;
    std::unordered_map<std::string, std::optional<std::string>> resolved_;
};

// Which serial port of a USB modem carries PPP, from the port types that
// Linux modem managers publish for the common vendors (by interface class,
// subclass and protocol, or by interface number).
enum class PortKind : uint8_t { Unknown, Control, ATPrimary, ATSecondary, ATPPP };

struct PortKindRule {
    uint16_t vendor;
    uint16_t product;   // 0: any
    int16_t interface;  // -1: any
    int16_t interfaceClass, subclass, protocol;   // -1: any
    PortKind kind;
};

constexpr PortKindRule kPortKinds[] = {
    // Huawei
    {0x12d1, 0, -1, 0xff, 0x01, 0x01, PortKind::ATPPP},
    {0x12d1, 0, -1, 0xff, 0x02, 0x01, PortKind::ATPPP},
    {0x12d1, 0, -1, 0xff, 0x01, 0x02, PortKind::ATPrimary},
    {0x12d1, 0, -1, 0xff, 0x02, 0x02, PortKind::ATPrimary},
    {0x12d1, 0, -1, 0xff, 0x01, 0x05, PortKind::Control},   // GPS
    {0x12d1, 0, -1, 0xff, 0x01, 0x14, PortKind::Control},   // GPS
    {0x12d1, 0, -1, 0xff, 0x06, 0x14, PortKind::Control},   // GPS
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

struct UsbInterface {
    int32_t vendor = -1, product = -1, number = -1, interfaceClass = -1, subclass = -1, protocol = -1;
};

PortKind portKindOf(const UsbInterface &usb)
{
    auto fits = [](int32_t rule, int32_t actual) { return rule < 0 || rule == actual; };
    for (const auto &rule : kPortKinds) {
        if (rule.vendor == usb.vendor && (rule.product == 0 || rule.product == usb.product) &&
            fits(rule.interface, usb.number) && fits(rule.interfaceClass, usb.interfaceClass) &&
            fits(rule.subclass, usb.subclass) && fits(rule.protocol, usb.protocol))
            return rule.kind;
    }
    return PortKind::Unknown;
}

// One line of the override file.
struct Override {
    std::string path;                 // a sysfs path under the root, or empty
    std::optional<UsbInterface> usb;  // vendor:product[:interface], or none
    bool hide = false;
    bool hideGiven = false;           // "Hide" written out, true or false
    std::string name;                 // new BSD Name or IOTTYDevice, or empty
    std::string serialType;           // IOModemSerialStream or IORS232SerialStream, or empty
};

std::optional<UsbInterface> parseUsbMatch(std::string_view text)
{
    UsbInterface usb;
    int32_t *fields[] = {&usb.vendor, &usb.product, &usb.number};
    size_t count = 0;
    while (count < 3) {
        size_t colon = text.find(':');
        auto value = parseNumber(std::string(text.substr(0, colon)), 16);
        if (!value || *value < 0 || *value > 0xffff) return std::nullopt;
        *fields[count++] = *value;
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    if (count < 2 || (count == 3 && text.find(':') != std::string_view::npos)) return std::nullopt;
    return usb;
}

IOReturn loadOverrides(SysfsView &view, std::vector<Override> &overrides, std::string &error)
{
    const std::string_view relative = layout::kSysfsOverridesFile;
    if (!view.exists(relative)) return kIOReturnSuccess;
    auto text = view.read(relative);
    if (!text) {
        error = "sysfs overrides: the file cannot be read";
        return kIOReturnError;
    }
    CFRef<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(text->data()), CFIndex(text->size())));
    CFRef<CFStringRef> parseError;
    CFRef<CFPropertyListRef> root(
        CFPropertyListCreateFromXMLData(nullptr, data.get(), kCFPropertyListImmutable, parseError.addressForFill()));
    if (!root || CFGetTypeID(root.get()) != CFArrayGetTypeID()) {
        error = "sysfs overrides: " + (parseError ? utf8(parseError.get()) : std::string("the root is not an array"));
        return kIOReturnNotReadable;
    }
    auto entries = static_cast<CFArrayRef>(root.get());
    for (CFIndex i = 0; i < CFArrayGetCount(entries); ++i) {
        auto fail = [&](const char *what) {
            error = "sysfs overrides: entry " + std::to_string(i + 1) + ": " + what;
            return kIOReturnNotReadable;
        };
        auto dict = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(entries, i));
        if (CFGetTypeID(dict) != CFDictionaryGetTypeID()) return fail("not a dictionary");
        auto match = static_cast<CFStringRef>(CFDictionaryGetValue(dict, CFSTR("Match")));
        auto hide = CFDictionaryGetValue(dict, CFSTR("Hide"));
        auto name = static_cast<CFStringRef>(CFDictionaryGetValue(dict, CFSTR("Name")));
        auto serialType = static_cast<CFStringRef>(CFDictionaryGetValue(dict, CFSTR("SerialType")));
        if (match == nullptr || CFGetTypeID(match) != CFStringGetTypeID()) return fail("no \"Match\" string");
        if (hide && CFGetTypeID(hide) != CFBooleanGetTypeID()) return fail("\"Hide\" is not a boolean");
        if (name && (CFGetTypeID(name) != CFStringGetTypeID() || CFStringGetLength(name) == 0 ||
                     utf8(name).find('/') != std::string::npos))
            return fail("\"Name\" is not a file name");
        Override line;
        line.hide = hide && CFBooleanGetValue(static_cast<CFBooleanRef>(hide));
        line.hideGiven = hide != nullptr;
        if (name) line.name = utf8(name);
        if (serialType) {
            if (CFGetTypeID(serialType) != CFStringGetTypeID()) return fail("\"SerialType\" is not a string");
            line.serialType = utf8(serialType);
            if (line.serialType != kIOSerialBSDModemType && line.serialType != kIOSerialBSDRS232Type)
                return fail("\"SerialType\" is neither IOModemSerialStream nor IORS232SerialStream");
        }
        std::string text = utf8(match);
        if (text.starts_with("/") || text.starts_with("sys/")) {
            auto resolved = view.resolve(text);
            line.path = resolved ? *resolved : text.substr(text.find_first_not_of('/'));
        } else if (auto usb = parseUsbMatch(text)) {
            line.usb = usb;
        } else {
            return fail("\"Match\" is neither a sysfs path nor vendor:product[:interface]");
        }
        overrides.push_back(std::move(line));
    }
    return kIOReturnSuccess;
}

CFStringRef createString(std::string_view text)
{
    if (CFStringRef s = createStringFromUTF8(text)) return s;
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(text.data()), CFIndex(text.size()),
                                   kCFStringEncodingISOLatin1, false);
}

class Properties {
public:
    Properties()
        : dict_(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks))
    {
    }
    void set(const char *key, CFTypeRef value)
    {
        if (value) CFDictionarySetValue(dict_.get(), __CFStringMakeConstantString(key), value);
    }
    void setString(const char *key, std::string_view text)
    {
        CFRef<CFStringRef> value(createString(text));
        set(key, value.get());
    }
    void setNumber(const char *key, int32_t number)
    {
        CFRef<CFNumberRef> value(CFNumberCreate(nullptr, kCFNumberSInt32Type, &number));
        set(key, value.get());
    }
    CFRef<CFDictionaryRef> take() { return CFRef<CFDictionaryRef>(dict_.release()); }

private:
    CFRef<CFMutableDictionaryRef> dict_;
};

class SysfsLoader {
public:
    SysfsLoader(const std::string &root, Registry &registry) : view_(root), registry_(registry) {}

    IOReturn load(Scope scope, std::string &error)
    {
        if (IOReturn status = loadOverrides(view_, overrides_, error); status != kIOReturnSuccess) return status;
        if (scope != Scope::Serial)
            for (const auto &name : view_.list(layout::kInterfacesFolder)) addNetworkInterface(name);
        if (scope != Scope::Network) {
            consoles_ = activeConsoles();
            for (const auto &name : view_.list("sys/class/tty")) addSerialPort(name);
        }
        return kIOReturnSuccess;
    }

private:
    // The ttys the kernel writes its console to ("tty0 ttyS0"): a serial
    // console is a login line, not a modem, so it is no port unless an
    // override line says "Hide" false for it.
    std::vector<std::string> activeConsoles()
    {
        std::vector<std::string> names;
        std::string_view text;
        auto folder = view_.resolve("sys/class/tty/console");
        auto active = folder ? view_.read(*folder + "/active") : std::nullopt;
        if (active) text = *active;
        while (!text.empty()) {
            size_t start = text.find_first_not_of(" \t\n");
            if (start == std::string_view::npos) break;
            text.remove_prefix(start);
            size_t end = text.find_first_of(" \t\n");
            names.emplace_back(text.substr(0, end));
            text.remove_prefix(end == std::string_view::npos ? text.size() : end);
        }
        return names;
    }

    int32_t add(std::string className, int32_t parent, Properties &properties)
    {
        registry_.entries.push_back(Entry{std::move(className), parent, properties.take()});
        return int32_t(registry_.entries.size() - 1);
    }

    // The nearest folder at or above path (within sys/devices) holding file.
    std::optional<std::string> ancestorWith(std::string_view path, std::string_view file)
    {
        for (std::string_view folder = path; folder.starts_with("sys/devices/"); folder = folderOf(folder))
            if (view_.exists(joinPath(folder, file))) return std::string(folder);
        return std::nullopt;
    }

    std::string driverOf(std::string_view device)
    {
        auto driver = view_.resolve(joinPath(device, "driver"));
        return driver ? std::string(leafOf(*driver)) : std::string();
    }

    std::optional<int32_t> hexValue(std::string_view folder, std::string_view file)
    {
        return parseNumber(view_.read(joinPath(folder, file)), 16);
    }

    UsbInterface usbInterfaceOf(const std::string &interfaceFolder, std::string_view deviceFolder)
    {
        if (auto known = usbInterfaces_.find(interfaceFolder); known != usbInterfaces_.end()) return known->second;
        UsbInterface &usb = usbInterfaces_[interfaceFolder];
        auto ids = usbDeviceIDs_.find(std::string(deviceFolder));
        if (ids == usbDeviceIDs_.end())
            ids = usbDeviceIDs_.emplace(std::string(deviceFolder),
                                        std::pair{hexValue(deviceFolder, "idVendor").value_or(-1),
                                                  hexValue(deviceFolder, "idProduct").value_or(-1)}).first;
        std::tie(usb.vendor, usb.product) = ids->second;
        usb.number = hexValue(interfaceFolder, "bInterfaceNumber").value_or(-1);
        usb.interfaceClass = hexValue(interfaceFolder, "bInterfaceClass").value_or(-1);
        usb.subclass = hexValue(interfaceFolder, "bInterfaceSubClass").value_or(-1);
        usb.protocol = hexValue(interfaceFolder, "bInterfaceProtocol").value_or(-1);
        return usb;
    }

    const Override *overrideFor(std::initializer_list<std::string_view> paths, const std::optional<UsbInterface> &usb)
    {
        for (const auto &line : overrides_) {
            if (!line.path.empty() && std::find(paths.begin(), paths.end(), line.path) != paths.end()) return &line;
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

    const std::optional<UsbPlace> &usbPlaceOf(const std::string &device)
    {
        if (auto known = usbPlaces_.find(device); known != usbPlaces_.end()) return known->second;
        std::optional<UsbPlace> &place = usbPlaces_[device];
        auto interfaceFolder = ancestorWith(device, "bInterfaceClass");
        auto deviceFolder = interfaceFolder ? ancestorWith(folderOf(*interfaceFolder), "idVendor") : std::nullopt;
        if (deviceFolder) {
            UsbInterface ids = usbInterfaceOf(*interfaceFolder, *deviceFolder);
            place = UsbPlace{std::move(*interfaceFolder), std::move(*deviceFolder), ids};
        }
        return place;
    }

    // A PCI function's folder is named DDDD:BB:DD.F; a slot lists DDDD:BB:DD.
    static bool isPciFunction(std::string_view leaf)
    {
        return leaf.size() == 12 && leaf[4] == ':' && leaf[7] == ':' && leaf[10] == '.';
    }

    std::optional<std::pair<std::string, int32_t>> pciSlotOf(std::string_view device)
    {
        std::string_view leaf = leafOf(device);
        if (!isPciFunction(leaf)) return std::nullopt;
        if (!slots_) {
            slots_.emplace();
            for (const auto &slot : view_.list("sys/bus/pci/slots"))
                if (auto address = view_.read("sys/bus/pci/slots/" + slot + "/address"))
                    slots_->emplace(*address, slot);
        }
        auto found = slots_->find(std::string(leaf.substr(0, 10)));
        if (found == slots_->end()) return std::nullopt;
        return std::pair{found->second, int32_t(leaf[11] - '0')};
    }

    int32_t usbDeviceEntry(const std::string &folder)
    {
        if (auto known = entries_.find(folder); known != entries_.end()) return known->second;
        Properties properties;
        if (auto product = view_.read(joinPath(folder, "product"))) properties.setString(kIOProductNameKey, *product);
        if (auto vendor = hexValue(folder, "idVendor")) properties.setNumber(kUSBVendorID, *vendor);
        if (auto product = hexValue(folder, "idProduct")) properties.setNumber(kUSBProductID, *product);
        properties.setString(kIONameKey, leafOf(folder));
        return entries_[folder] = add("IOUSBDevice", -1, properties);
    }

    // The entry of the device a port hangs off; portIndex tells the ports of
    // one device apart.
    int32_t cardEntry(const std::string &device, int32_t portIndex)
    {
        const std::string key = device + "#" + std::to_string(portIndex);
        if (auto known = entries_.find(key); known != entries_.end()) return known->second;
        Properties properties;
        properties.setString(kIONameKey, leafOf(device));
        std::string className = "IOPlatformDevice";
        int32_t parent = -1;
        if (auto slot = pciSlotOf(device)) {
            className = "IOPCIDevice";
            properties.setString(kIOSlotNameKey, slot->first);
            properties.setNumber(kIOChildIndexKey, slot->second + portIndex);
        } else if (const auto &usb = usbPlaceOf(device)) {
            className = "IOUSBInterface";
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

    void addNetworkInterface(const std::string &name)
    {
        const std::string classPath = layout::interfaceFolder(name);
        auto folder = view_.resolve(classPath);
        if (!folder) return;
        auto device = view_.resolve(*folder + "/device");
        if (!device) return;
        auto ifindex = view_.read(*folder + "/ifindex");
        if (!ifindex || ifindex != view_.read(*folder + "/iflink")) return;   // bridges, VLANs, tunnels, veth
        const auto &usb = usbPlaceOf(*device);
        const Override *line = overrideFor({classPath, *folder, *device}, usb ? std::optional(usb->ids) : std::nullopt);
        if (line && line->hide) return;

        std::string devtype;
        if (auto uevent = view_.read(*folder + "/uevent")) {
            size_t at = uevent->find("DEVTYPE=");
            if (at == 0 || (at != std::string::npos && (*uevent)[at - 1] == '\n'))
                devtype = uevent->substr(at + 8, uevent->find('\n', at) - (at + 8));
        }
        const bool wireless = devtype == "wlan" || view_.exists(*folder + "/phy80211");
        const auto type = parseNumber(view_.read(*folder + "/type"));
        const int32_t interfaceType = wireless ? 6 : !devtype.empty() ? 1 : type == 1 ? 6 : type == 24 ? 144 : 1;

        std::optional<std::string> address;
        if (wireless && view_.read(*folder + "/addr_assign_type").value_or("0") != "0")
            address = view_.read(*folder + "/phy80211/macaddress");   // the permanent one, not a random one
        if (!address) address = view_.read(*folder + "/address");
        std::vector<uint8_t> mac = parseHardwareAddress(address.value_or(""));
        if (interfaceType == 144 && mac.size() == 16) mac.resize(8);

        const int32_t portIndex = parseNumber(view_.read(*folder + "/dev_port")).value_or(0);
        const int32_t card = cardEntry(*device, portIndex);

        Properties controller;
        if (mac.size() == 6 || mac.size() == 8) {
            CFRef<CFDataRef> bytes(CFDataCreate(nullptr, mac.data(), CFIndex(mac.size())));
            controller.set(kIOMACAddress, bytes.get());
        }
        if (std::string driver = driverOf(*device); !driver.empty()) controller.setString(kIOClassKey, driver);
        controller.setString(kIOProviderClassKey, registry_.entries[size_t(card)].className);
        const char *controllerClass = wireless ? "IO80211Controller"
                                      : interfaceType == 144 ? "IOFWController"
                                                             : "IOEthernetController";
        const int32_t controllerEntry = add(controllerClass, card, controller);

        Properties interface;
        interface.setString(kIOBSDNameKey, line && !line->name.empty() ? line->name : name);
        interface.setNumber(kIOInterfaceType, interfaceType);
        const char *interfaceClass = wireless                ? "IO80211Interface"
                                     : interfaceType == 6   ? "IOEthernetInterface"
                                     : interfaceType == 144 ? "IOFWInterface"
                                                            : "IONetworkInterface";
        add(interfaceClass, controllerEntry, interface);
    }

    // How many serial ports and network interfaces the USB device has.
    std::pair<int, int> portsAndInterfacesOf(const std::string &deviceFolder)
    {
        int ports = 0, interfaces = 0;
        for (const auto &child : view_.list(deviceFolder)) {
            if (child.find(':') == std::string::npos) continue;
            const std::string folder = joinPath(deviceFolder, child);
            for (const auto &item : view_.list(folder)) {
                if (item == "tty") ports += int(view_.list(joinPath(folder, item)).size());
                else if (item == "net") interfaces += int(view_.list(joinPath(folder, item)).size());
                else if (item.starts_with("ttyUSB")) ++ports;
            }
        }
        return {ports, interfaces};
    }

    // The interface number of the USB modem's PPP port; -1 when its layout is unknown.
    int32_t pppInterfaceOf(const std::string &deviceFolder)
    {
        if (auto known = pppInterfaces_.find(deviceFolder); known != pppInterfaces_.end()) return known->second;
        int32_t &best = pppInterfaces_[deviceFolder] = -1;
        PortKind bestKind = PortKind::Unknown;
        for (const auto &child : view_.list(deviceFolder)) {
            const std::string folder = joinPath(deviceFolder, child);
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

    bool isModemPort(const UsbPlace &usb)
    {
        const std::string driver = driverOf(usb.interfaceFolder);
        const UsbInterface &ids = usb.ids;
        if (driver == "cdc_acm") {
            if (ids.interfaceClass != 2 || ids.subclass != 2 || ids.protocol < 1 || ids.protocol > 6) return false;
            auto [ports, interfaces] = portsAndInterfacesOf(usb.deviceFolder);
            return ports > 1 || interfaces > 0;   // a lone ACM port is a serial adaptor or a board
        }
        if (std::find(std::begin(kModemDrivers), std::end(kModemDrivers), driver) == std::end(kModemDrivers))
            return false;
        const int32_t ppp = pppInterfaceOf(usb.deviceFolder);
        return ppp < 0 || ppp == ids.number;
    }

    void addSerialPort(const std::string &name)
    {
        const std::string classPath = "sys/class/tty/" + name;
        auto folder = view_.resolve(classPath);
        if (!folder) return;
        const bool rfcomm = name.starts_with("rfcomm");
        auto device = view_.resolve(*folder + "/device");
        if (!device && !rfcomm) return;   // consoles, virtual terminals, pseudo-terminals
        const std::optional<UsbPlace> usb = device ? usbPlaceOf(*device) : std::nullopt;
        if (!usb) {
            // placeholders of the 8250 driver, which have no UART behind them
            if (device && driverOf(*device) == "serial8250") return;
            if (view_.read(*folder + "/type") == "0") return;
        }
        const Override *line = overrideFor({classPath, *folder, device.value_or(std::string())},
                                           usb ? std::optional(usb->ids) : std::nullopt);
        if (line && line->hide) return;
        const bool console = std::find(consoles_.begin(), consoles_.end(), name) != consoles_.end();
        if (console && !(line && line->hideGiven)) return;

        size_t digits = name.find_last_not_of("0123456789") + 1;
        std::string baseName = rfcomm ? "Bluetooth-rfcomm" : name.substr(0, digits);
        if (baseName.empty()) baseName = name;
        std::string type = line && !line->serialType.empty() ? line->serialType
                           : usb && isModemPort(*usb)        ? kIOSerialBSDModemType
                                                             : kIOSerialBSDRS232Type;
        const std::string ttyName = line && !line->name.empty() ? line->name : name;

        Properties port;
        port.setString(kIOTTYDeviceKey, ttyName);
        port.setString(kIOTTYBaseNameKey, baseName);
        port.setString(kIOTTYSuffixKey, name.substr(digits));
        port.setString(kIOSerialBSDTypeKey, type);
        port.setString(kIOCalloutDeviceKey, "/dev/" + ttyName);
        port.setString(kIODialinDeviceKey, "/dev/" + ttyName);
        add(kIOSerialBSDServiceValue, device ? cardEntry(*device, 0) : -1, port);
    }

    SysfsView view_;
    Registry &registry_;
    std::vector<Override> overrides_;
    std::vector<std::string> consoles_;
    std::unordered_map<std::string, int32_t> entries_;
    std::unordered_map<std::string, UsbInterface> usbInterfaces_;   // by interface folder
    std::unordered_map<std::string, std::pair<int32_t, int32_t>> usbDeviceIDs_;   // vendor, product by device folder
    std::unordered_map<std::string, int32_t> pppInterfaces_;         // by USB device folder
    std::unordered_map<std::string, std::optional<UsbPlace>> usbPlaces_;   // by device folder
    std::optional<std::unordered_map<std::string, std::string>> slots_;
};

} // namespace

IOReturn loadRegistryFromSysfs(const std::string &root, Scope scope, Registry &registry, std::string &error)
{
    Registry built;
    SysfsLoader loader(root, built);
    if (IOReturn status = loader.load(scope, error); status != kIOReturnSuccess) return status;
    registry = std::move(built);
    return kIOReturnSuccess;
}

} // namespace netprefs::iokit
