// The override file (etc/netprefs/sysfs-overrides.plist): lines that hide,
// rename or retype ports the sysfs source finds, matched by sysfs path or by
// USB vendor:product[:interface].
#include "IOSysfsInternal.h"

#include <CoreFoundation/CFInternal.h>
#include <Layout/LayoutPrivate.h>

namespace netprefs::iokit {
namespace {

// Reads the parts between colons as hexadecimal: "0403:6001:1" gives vendor 0x403, product 0x6001
// and number 1, and "0403:6001" leaves number at -1. An empty part, or a vendor without a product,
// gives nullopt.
std::optional<UsbInterface> parseUsbMatch(std::string_view text) {
    UsbInterface usb;
    int32_t *fields[] = {&usb.vendor, &usb.product, &usb.number};
    size_t count = 0;
    while (count < 3) {
        size_t colon = text.find(':');
        auto value = parseNumber(std::string(text.substr(0, colon)), 16);
        // parseNumber accepts a minus sign, so the range is tested here: "-1" would otherwise pass
        // for a field that was not given.
        if (!value || *value < 0 || *value > 0xffff) return std::nullopt;
        *fields[count++] = *value;
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    if (count < 2 || (count == 3 && text.find(':') != std::string_view::npos)) return std::nullopt;
    return usb;
}

} // namespace

Failure loadOverrides(SysfsView &view, std::vector<Override> &overrides) {
    const std::string_view relative = layout::kSysfsOverridesFile;
    if (!view.exists(relative)) {
        overrides.clear();
        return {};
    }
    auto text = view.read(relative);
    // exists() follows a link but read() refuses one as the last name, so a linked override file,
    // like a folder in its place, ends here as an error and not as "no overrides".
    if (!text) {
        return {kIOReturnError, "sysfs overrides: the file cannot be read"};
    }
    CFRef<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(text->data()), CFIndex(text->size())));
    CFRef<CFStringRef> parseError;
    CFRef<CFPropertyListRef> root(
        CFPropertyListCreateFromXMLData(nullptr, data.get(), kCFPropertyListImmutable, parseError.addressForFill()));
    // A failed parse brings its own message; a well-formed list whose root is, say, a dictionary
    // has none and gets the fixed text.
    if (!root || CFGetTypeID(root.get()) != CFArrayGetTypeID()) {
        return {kIOReturnNotReadable,
                "sysfs overrides: " + (parseError ? utf8(parseError.get()) : std::string("the root is not an array"))};
    }
    auto entries = static_cast<CFArrayRef>(root.get());
    // Filled aside and moved out after the last entry, so a bad third entry leaves the caller's
    // vector as it was.
    std::vector<Override> read;
    for (CFIndex i = 0; i < CFArrayGetCount(entries); ++i) {
        auto fail = [&](const char *what) {
            return Failure{kIOReturnNotReadable, "sysfs overrides: entry " + std::to_string(i + 1) + ": " + what};
        };
        auto dict = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(entries, i));
        if (CFGetTypeID(dict) != CFDictionaryGetTypeID()) return fail("not a dictionary");
        // The casts check nothing: each value's type is tested below before it is used as that
        // type. A missing key gives null, which only "Match" may not be.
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
        // "sys/class/tty/ttyS0" and "/sys/..." are paths; "sys" alone and "system/x" are not, and
        // go on to the USB form.
        if (text.starts_with("/") || layout::isBelow(text, layout::kSysfsFolder)) {
            auto resolved = view.resolve(text);
            // A path that does not resolve, as for a device not plugged in, is kept as written
            // without its leading slashes. One must remain to cut at: resolve() fails only on a
            // named part, so text is not all slashes here.
            line.path = resolved ? *resolved : text.substr(text.find_first_not_of('/'));
        } else if (auto usb = parseUsbMatch(text)) {
            line.usb = usb;
        } else {
            return fail("\"Match\" is neither a sysfs path nor vendor:product[:interface]");
        }
        read.push_back(std::move(line));
    }
    overrides = std::move(read);
    return {};
}

} // namespace netprefs::iokit
