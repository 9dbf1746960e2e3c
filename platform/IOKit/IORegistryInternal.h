// The registry's snapshot and its two sources. Not installed.
#ifndef NETPREFS_IOREGISTRYINTERNAL_H
#define NETPREFS_IOREGISTRYINTERNAL_H

#include "IOKitLib.h"
#include <CoreFoundation/CFRefPrivate.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace netprefs::iokit {

struct Entry {
    std::string className;
    int32_t parent = -1;   // index of the parent entry, -1 for a root
    CFRef<CFDictionaryRef> properties;
};

// Parents always come before their children.
struct Registry {
    std::vector<Entry> entries;
};

// Which part of the machine a matching needs; the sysfs source reads only that part.
enum class Scope { All, Network, Serial };

// True when className is superclass or derives from it.
bool classConformsTo(std::string_view className, std::string_view superclass);

// Builds the registry from a description file's text. On failure returns
// kIOReturnNotReadable and sets error to what is wrong and where.
IOReturn loadRegistryDescription(std::string_view text, Registry &registry, std::string &error);

// Builds the registry from sysfs under root. Only an override file that
// cannot be used makes it fail (kIOReturnNotReadable, with error set);
// missing parts of sysfs give fewer entries.
IOReturn loadRegistryFromSysfs(const std::string &root, Scope scope, Registry &registry, std::string &error);

} // namespace netprefs::iokit

#endif
