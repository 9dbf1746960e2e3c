// The registry's snapshot and its two sources. Not installed.
#ifndef NETPREFS_IOREGISTRYINTERNAL_H
#define NETPREFS_IOREGISTRYINTERNAL_H

#include "IOKitLib.h"
#include <CoreFoundation/CFFailureInternal.h>
#include <CoreFoundation/CFRefPrivate.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace netprefs::iokit {

struct Entry {
    std::string className;
    int32_t parent = -1; // index of the parent entry, -1 for a root
    CFRef<CFDictionaryRef> properties;
};

// Parents always come before their children.
struct Registry {
    std::vector<Entry> entries;
};

// Which part of the machine a matching needs; the sysfs source reads only that part.
enum class Scope {
    All,
    Network,
    Serial
};

// True when className is superclass or derives from it.
bool classConformsTo(std::string_view className, std::string_view superclass);

// Builds the registry from a description file's text. On failure returns
// kIOReturnNotReadable with what is wrong and where; registry is then untouched.
Failure loadRegistryDescription(std::string_view text, Registry &registry);

// Builds the registry from sysfs under root. Only an override file that
// cannot be used makes it fail (kIOReturnNotReadable, with what and where);
// missing parts of sysfs give fewer entries. registry is set on success only.
Failure loadRegistryFromSysfs(const std::string &root, Scope scope, Registry &registry);

} // namespace netprefs::iokit

#endif
