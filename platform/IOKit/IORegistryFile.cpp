// The registry description file: an XML property list whose root is an array
// of entries, each a dictionary with "Class" (string, required), "ID"
// (string, optional, unique), "Parent" (the ID of an earlier entry, optional)
// and "Properties" (dictionary, optional). Parents come first, so the tree
// can hold no cycle.
#include "IORegistryInternal.h"

#include <CoreFoundation/CFInternal.h>

#include <unordered_map>

namespace netprefs::iokit {
namespace {

// Looks up an optional key. Absent gives null and leaves wrongType alone; a value of another type
// gives null and sets it. As the flag is never cleared here, one flag can serve several lookups.
// The result is borrowed from dict.
template <typename Ref>
Ref valueOfType(CFDictionaryRef dict, const char *key, CFTypeID type, bool &wrongType) {
    CFTypeRef value = CFDictionaryGetValue(dict, __CFStringMakeConstantString(key));
    if (value == nullptr) return nullptr;
    if (CFGetTypeID(value) != type) {
        wrongType = true;
        return nullptr;
    }
    return static_cast<Ref>(value);
}

} // namespace

Failure loadRegistryDescription(std::string_view text, Registry &registry) {
    CFRef<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(text.data()), CFIndex(text.size())));
    CFRef<CFStringRef> parseError;
    CFRef<CFPropertyListRef> root(
        CFPropertyListCreateFromXMLData(nullptr, data.get(), kCFPropertyListImmutable, parseError.addressForFill()));
    if (!root) {
        // The parser may fail without a message, hence the fallback text.
        return {kIOReturnNotReadable,
                "registry description: " + (parseError ? utf8(parseError.get()) : std::string("not a property list"))};
    }
    if (CFGetTypeID(root.get()) != CFArrayGetTypeID()) {
        return {kIOReturnNotReadable, "registry description: the root is not an array of entries"};
    }

    auto entries = static_cast<CFArrayRef>(root.get());
    // Entries collect in a local registry, so a bad entry halfway through leaves the caller's
    // untouched.
    Registry built;
    std::unordered_map<std::string, int32_t> indexOfID;
    const CFIndex count = CFArrayGetCount(entries);
    for (CFIndex i = 0; i < count; ++i) {
        // Entries are counted from 1 in messages: the array's first item is "entry 1".
        auto fail = [&](const std::string &what) {
            return Failure{kIOReturnNotReadable, "registry description: entry " + std::to_string(i + 1) + ": " + what};
        };
        CFTypeRef item = CFArrayGetValueAtIndex(entries, i);
        if (CFGetTypeID(item) != CFDictionaryGetTypeID()) return fail("not a dictionary");
        auto dict = static_cast<CFDictionaryRef>(item);
        bool wrongType = false;
        auto className = valueOfType<CFStringRef>(dict, "Class", CFStringGetTypeID(), wrongType);
        auto id = valueOfType<CFStringRef>(dict, "ID", CFStringGetTypeID(), wrongType);
        auto parent = valueOfType<CFStringRef>(dict, "Parent", CFStringGetTypeID(), wrongType);
        auto properties = valueOfType<CFDictionaryRef>(dict, "Properties", CFDictionaryGetTypeID(), wrongType);
        // Checked before the missing class, so that a "Class" of the wrong type is not reported as
        // absent.
        if (wrongType) return fail("\"Class\", \"ID\" and \"Parent\" must be strings, \"Properties\" a dictionary");
        if (className == nullptr || CFStringGetLength(className) == 0) return fail("no \"Class\"");

        Entry entry;
        entry.className = utf8(className);
        if (parent) {
            // Only IDs of entries already read are in the map. A forward reference fails here, and
            // so does an entry naming itself, since its own ID is added below.
            auto found = indexOfID.find(utf8(parent));
            if (found == indexOfID.end()) return fail("parent \"" + utf8(parent) + "\" is not an earlier entry");
            entry.parent = found->second;
        }
        // The index stored is the one this entry gets from the push_back below; emplace refuses an
        // ID that is already there.
        if (id && !indexOfID.emplace(utf8(id), int32_t(built.entries.size())).second)
            return fail("ID \"" + utf8(id) + "\" is used twice");
        // The dictionary is borrowed from root, which is released on return, so the entry takes a
        // reference of its own.
        entry.properties = CFRef<CFDictionaryRef>::retain(properties);
        built.entries.push_back(std::move(entry));
    }
    registry = std::move(built);
    return {};
}

} // namespace netprefs::iokit
