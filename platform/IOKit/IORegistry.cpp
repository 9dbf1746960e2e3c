// Registry handles and calls over one snapshot per matching.
#include "IORegistryInternal.h"

#include <CoreFoundation/CFInternal.h>
#include <Layout/LayoutPrivate.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

using netprefs::CFRef;

// One handle type serves both iterators and entries, told apart by entry alone. The shared
// registry keeps a snapshot alive as long as some handle still points at it, so an entry stays
// usable after its iterator is released. Nothing changes a snapshot once a handle holds it.
struct IOKitObject {
    std::shared_ptr<const netprefs::iokit::Registry> registry;
    int32_t entry = -1;           // an entry's index; -1 for an iterator
    std::vector<int32_t> matches; // an iterator's entries
    size_t next = 0;
};

const mach_port_t kIOMasterPortDefault = 0;

namespace netprefs::iokit {
namespace {

struct ClassParent {
    std::string_view name;
    std::string_view superclass;
};

// A new row must lead back to IORegistryEntry without a loop: classConformsTo follows these links
// until it gets an empty name and has no other stop.
constexpr ClassParent kClasses[] = {
    {"IOService", "IORegistryEntry"},
    {"IONetworkInterface", "IOService"},
    {"IOEthernetInterface", "IONetworkInterface"},
    {"IO80211Interface", "IOEthernetInterface"},
    {"IOFWInterface", "IONetworkInterface"},
    {"IONetworkController", "IOService"},
    {"IOEthernetController", "IONetworkController"},
    {"IO80211Controller", "IOEthernetController"},
    {"IOFWController", "IONetworkController"},
    {"IOSerialBSDClient", "IOService"},
    {"IOPCIDevice", "IOService"},
    {"IOUSBDevice", "IOService"},
    {"IOUSBInterface", "IOService"},
    {"IOPlatformDevice", "IOService"},
    {"IOFireWireDevice", "IOService"},
    {"IOBluetoothDevice", "IOService"},
};

std::string_view superclassOf(std::string_view className) {
    if (className == "IORegistryEntry") return {};
    for (const auto &known : kClasses)
        if (known.name == className) return known.superclass;
    // A class missing from the table counts as a direct child of IOService, so a description file
    // may use class names unknown here and a matching for IOService still finds them.
    return "IOService";
}

// Kept per thread, so that the text belongs to the last registry this thread built and another
// thread's matching cannot replace it.
thread_local std::optional<std::string> tLastDescriptionError;

const Entry *entryOf(io_object_t object) {
    // Null handles and iterators both give nullptr, which lets the calls below reject either with
    // a single check.
    if (object == IO_OBJECT_NULL || object->entry < 0) return nullptr;
    return &object->registry->entries[size_t(object->entry)];
}

// The caller owns the new handle and gives it back through IOObjectRelease. Two handles for the
// same entry are separate objects, so comparing pointers does not tell whether the entries are the
// same.
io_object_t newEntryHandle(const std::shared_ptr<const Registry> &registry, int32_t index) {
    auto *handle = new IOKitObject;
    handle->registry = registry;
    handle->entry = index;
    return handle;
}

Scope scopeOf(CFDictionaryRef matching) {
    auto provider = static_cast<CFStringRef>(CFDictionaryGetValue(matching, CFSTR(kIOProviderClassKey)));
    // Without a usable class name nothing can be narrowed down, so everything is read.
    if (provider == nullptr || CFGetTypeID(provider) != CFStringGetTypeID()) return Scope::All;
    const std::string name = utf8(provider);
    // The scope only saves reading; matches() still decides on each entry. It narrows only for
    // these classes and those derived from them: IOEthernetInterface gives Network, while
    // IONetworkController does not derive from IONetworkInterface and gives All.
    if (classConformsTo(name, "IONetworkInterface")) return Scope::Network;
    if (classConformsTo(name, "IOSerialBSDClient")) return Scope::Serial;
    return Scope::All;
}

// The registry description file's text, nullopt when there is none; status
// kIOReturnError when it exists but cannot be read.
std::optional<std::string> readDescriptionFile(const std::string &path, IOReturn &status) {
    // errno is tested right after this call because it alone tells an absent file from an
    // unreadable one; a call put in between could overwrite it. An empty file counts as present
    // and goes on to the parser.
    std::optional<std::string> text = readRegularFile(path);
    if (!text && errno == ENOENT) return std::nullopt;
    if (!text) status = kIOReturnError;
    return text.value_or("");
}

IOReturn buildRegistry(Scope scope, Registry &registry) {
    // Cleared first, so that a success leaves no message from an earlier failure behind.
    tLastDescriptionError.reset();
    const std::string root = layout::currentRoot();
    IOReturn status = kIOReturnSuccess;
    auto description = readDescriptionFile(layout::underRoot(root, layout::kRegistryFile), status);
    if (status != kIOReturnSuccess) {
        tLastDescriptionError = "the registry description cannot be read";
        return status;
    }
    // A description file replaces sysfs completely, the two are not merged, and scope plays no
    // part in that case.
    Failure failure = description ? loadRegistryDescription(*description, registry)
                                  : loadRegistryFromSysfs(root, scope, registry);
    if (failure) tLastDescriptionError = failure.message;
    return failure.status;
}

// An entry matches when each key of the dictionary holds for it: the provider class by
// inheritance, other keys by an equal property. An empty dictionary therefore matches every entry.
bool matches(const Entry &entry, CFDictionaryRef matching) {
    bool all = true;
    // The callback is a plain C function pointer and its lambda can capture nothing, so what it
    // needs travels through the context pointer.
    struct Check {
        const Entry *entry;
        bool *all;
    } check{&entry, &all};
    CFDictionaryApplyFunction(
        matching, [](const void *key, const void *value, void *context) {
            auto *c = static_cast<Check *>(context);
            // CFDictionaryApplyFunction cannot be stopped early; after the first mismatch the
            // remaining pairs are skipped here, so a later match cannot turn the result back to
            // true.
            if (!*c->all) return;
            if (CFEqual(key, CFSTR(kIOProviderClassKey))) {
                *c->all = CFGetTypeID(value) == CFStringGetTypeID() &&
                          classConformsTo(c->entry->className, utf8(static_cast<CFStringRef>(value)));
            } else {
                const void *own = c->entry->properties ? CFDictionaryGetValue(c->entry->properties.get(), key) : nullptr;
                *c->all = own != nullptr && CFEqual(own, value);
            }
        },
        &check);
    return all;
}

// The value is retained for the caller, who must release it; it then outlives the snapshot.
CFTypeRef copyProperty(const Entry &entry, CFStringRef key) {
    if (!entry.properties) return nullptr;
    const void *value = CFDictionaryGetValue(entry.properties.get(), key);
    return value ? CFRetain(value) : nullptr;
}

bool isServicePlane(const char *plane) { return plane != nullptr && std::strcmp(plane, kIOServicePlane) == 0; }

} // namespace

bool classConformsTo(std::string_view className, std::string_view superclass) {
    // Starts with the class itself, so a class conforms to its own name. IO80211Interface reaches
    // IONetworkInterface in two steps, by way of IOEthernetInterface.
    for (std::string_view c = className; !c.empty(); c = superclassOf(c))
        if (c == superclass) return true;
    return false;
}

} // namespace netprefs::iokit

using namespace netprefs::iokit;

extern "C" {

kern_return_t IOObjectRelease(io_object_t object) {
    if (object == IO_OBJECT_NULL) return kIOReturnBadArgument;
    // Frees this handle only. The snapshot goes with the last handle sharing it.
    delete object;
    return kIOReturnSuccess;
}

boolean_t IOObjectConformsTo(io_object_t object, const io_name_t className) {
    const Entry *entry = entryOf(object);
    return entry != nullptr && className != nullptr && classConformsTo(entry->className, className);
}

kern_return_t IOObjectGetClass(io_object_t object, io_name_t className) {
    const Entry *entry = entryOf(object);
    if (entry == nullptr || className == nullptr) return kIOReturnBadArgument;
    // A name too long for the caller's buffer is cut and still ends in a zero byte.
    std::snprintf(className, sizeof(io_name_t), "%s", entry->className.c_str());
    return kIOReturnSuccess;
}

CFMutableDictionaryRef IOServiceMatching(const char *name) {
    if (name == nullptr) return nullptr;
    CFRef<CFStringRef> className(CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8));
    if (!className) return nullptr;
    CFMutableDictionaryRef matching =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (matching) CFDictionarySetValue(matching, CFSTR(kIOProviderClassKey), className.get());
    return matching;
}

kern_return_t IOServiceGetMatchingServices(mach_port_t, CFDictionaryRef matching, io_iterator_t *existing) {
    // This call consumes the caller's reference to matching, on failure as well; owned releases it
    // on every return, so the caller must not release it again.
    CFRef<CFDictionaryRef> owned(matching);
    if (!owned || existing == nullptr || CFGetTypeID(matching) != CFDictionaryGetTypeID()) return kIOReturnBadArgument;
    auto registry = std::make_shared<Registry>();
    if (IOReturn status = buildRegistry(scopeOf(matching), *registry); status != kIOReturnSuccess) return status;
    auto *iterator = new IOKitObject;
    // Entries are matched once, here, and kept as indexes in registry order, so an iterator
    // returns parents before their children.
    for (size_t i = 0; i < registry->entries.size(); ++i)
        if (matches(registry->entries[i], matching)) iterator->matches.push_back(int32_t(i));
    // The move leaves registry null, so it has to follow the loop that reads from it.
    iterator->registry = std::move(registry);
    *existing = iterator;
    // Finding nothing is a success too; the iterator is then empty.
    return kIOReturnSuccess;
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
    if (iterator == IO_OBJECT_NULL || iterator->entry >= 0 || iterator->next >= iterator->matches.size())
        return IO_OBJECT_NULL;
    return newEntryHandle(iterator->registry, iterator->matches[iterator->next++]);
}

CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key, CFAllocatorRef, IOOptionBits) {
    const Entry *own = entryOf(entry);
    return own && key ? copyProperty(*own, key) : nullptr;
}

kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, CFMutableDictionaryRef *properties,
                                                CFAllocatorRef, IOOptionBits) {
    const Entry *own = entryOf(entry);
    if (own == nullptr || properties == nullptr) return kIOReturnBadArgument;
    // The caller gets a dictionary of its own to change and release; adding or removing keys does
    // not touch the snapshot. An entry without properties gives an empty dictionary, not an error.
    CFMutableDictionaryRef copy =
        own->properties ? CFDictionaryCreateMutableCopy(nullptr, 0, own->properties.get())
                        : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks);
    if (copy == nullptr) return kIOReturnNoMemory;
    *properties = copy;
    return kIOReturnSuccess;
}

kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                            io_registry_entry_t *parent) {
    const Entry *own = entryOf(entry);
    if (own == nullptr || parent == nullptr || !isServicePlane(plane)) return kIOReturnBadArgument;
    // A root has no parent to hand out, and *parent is left as it was.
    if (own->parent < 0) return kIOReturnNoDevice;
    *parent = newEntryHandle(entry->registry, own->parent);
    return kIOReturnSuccess;
}

kern_return_t IORegistryEntryGetRegistryEntryID(io_registry_entry_t entry, uint64_t *entryID) {
    // The ID is the entry's index in its snapshot. It identifies an entry among handles of one
    // matching; a later matching builds a new registry, where the same number may mean another
    // entry.
    if (entryOf(entry) == nullptr || entryID == nullptr) return kIOReturnBadArgument;
    *entryID = uint64_t(entry->entry);
    return kIOReturnSuccess;
}

CFTypeRef IORegistryEntrySearchCFProperty(io_registry_entry_t entry, const io_name_t plane, CFStringRef key,
                                          CFAllocatorRef, IOOptionBits options) {
    const Entry *own = entryOf(entry);
    if (own == nullptr || key == nullptr || !isServicePlane(plane)) return nullptr;
    // Climbing needs both flags; with only one of them the search stays on the entry itself.
    const bool upwards = (options & kIORegistryIterateRecursively) && (options & kIORegistryIterateParents);
    const auto &entries = entry->registry->entries;
    // The entry comes first, then its ancestors, so the nearest value wins. The walk ends because
    // a parent's index is always lower than its child's.
    for (int32_t index = entry->entry; index >= 0; index = entries[size_t(index)].parent) {
        if (CFTypeRef value = copyProperty(entries[size_t(index)], key)) return value;
        if (!upwards) break;
    }
    return nullptr;
}

CFStringRef IORegistryCopyDescriptionError(void) {
    // Null means the last build on this thread succeeded, or that there was none yet. The message
    // can also come from the sysfs source, whose override file may be unusable.
    if (!tLastDescriptionError) return nullptr;
    return netprefs::createStringFromUTF8(*tLastDescriptionError);
}

} // extern "C"
