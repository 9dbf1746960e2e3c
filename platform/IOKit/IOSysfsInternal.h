// The sysfs source of the registry, split along its seams: the view of
// sysfs's files under the root (IOSysfsView.cpp), the override file
// (IOSysfsOverrides.cpp) and the loader that builds the entries
// (IORegistrySysfs.cpp). Not installed.
#ifndef NETPREFS_IOSYSFSINTERNAL_H
#define NETPREFS_IOSYSFSINTERNAL_H

#include "IORegistryInternal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace netprefs::iokit {

// ---- paths and values ----

std::string_view leafOf(std::string_view path);
std::string_view folderOf(std::string_view path);
// A whole text as a number in base 10 or 16 ("0x" allowed); nullopt for no text or another text.
std::optional<int32_t> parseNumber(std::optional<std::string> text, int base = 10);

// ---- the files ----

// Files and links of sysfs below one root. Every path is relative to the
// root, and a link is resolved inside it, never outside.
class SysfsView {
public:
    explicit SysfsView(std::string root) : root_(std::move(root)) {}

    std::string full(std::string_view relative) const;
    // The path with every link resolved inside the root; nullopt when some
    // part does not exist or the links loop.
    std::optional<std::string> resolve(std::string_view relative, int depth = 0);
    // A sysfs value without its trailing newline; nullopt when unreadable.
    std::optional<std::string> read(std::string_view relative) const;
    bool exists(std::string_view relative) const;
    // The names in a folder, in natural order.
    std::vector<std::string> list(std::string_view relative) const;

private:
    std::optional<std::string> resolveOne(const std::string &candidate, const std::string &folder, int depth);

    std::string root_;
    std::unordered_map<std::string, std::optional<std::string>> resolved_;
};

// ---- the override file ----

struct UsbInterface {
    int32_t vendor = -1, product = -1, number = -1, interfaceClass = -1, subclass = -1, protocol = -1;
};

// One line of the override file.
struct Override {
    std::string path;                // a sysfs path under the root, or empty
    std::optional<UsbInterface> usb; // vendor:product[:interface], or none
    bool hide = false;
    bool hideGiven = false; // "Hide" written out, true or false
    std::string name;       // new BSD Name or IOTTYDevice, or empty
    std::string serialType; // IOModemSerialStream or IORS232SerialStream, or empty
};

// The lines of the override file under the view's root; none when there is
// no file. A file that cannot be read fails with kIOReturnError, one that
// cannot be used with kIOReturnNotReadable, saying what and where;
// overrides is set on success only.
Failure loadOverrides(SysfsView &view, std::vector<Override> &overrides);

} // namespace netprefs::iokit

#endif
