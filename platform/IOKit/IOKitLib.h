/* The device registry: a tree of entries (network interfaces, their
 * controllers and cards, serial ports and the devices they hang off), each of
 * a class and with a dictionary of properties.
 *
 * The registry is built afresh whenever a matching starts
 * (IOServiceGetMatchingServices), from one of two sources under the root
 * NETPREFS_ROOT: the registry description file etc/netprefs/registry.plist
 * when it exists, otherwise Linux sysfs (sys/class/net, sys/class/tty,
 * sys/bus/pci/slots), read without opening any device, with the changes that
 * etc/netprefs/sysfs-overrides.plist asks for (hide, rename or retype ports).
 * A serial port the kernel writes its console to (sys/class/tty/console/active)
 * is left out; an override line matching it with "Hide" false keeps it.
 * The entries handed out by one matching and their parents belong to that
 * one snapshot.
 *
 * Handles: every io_object_t handed out (an entry, a parent, an iterator) is
 * the caller's and is given back with IOObjectRelease exactly once. Using a
 * handle after releasing it, or releasing it twice, is the caller's fault.
 *
 * Ownership of values: functions named Create hand the caller a new reference
 * (released with CFRelease); nothing here lends values. */
#ifndef NETPREFS_IOKITLIB_H
#define NETPREFS_IOKITLIB_H

#include <CoreFoundation/CoreFoundation.h>
#include "IOKitKeys.h"

CF_EXTERN_C_BEGIN

typedef int32_t kern_return_t;
typedef kern_return_t IOReturn;
typedef uint32_t mach_port_t;
typedef uint32_t IOOptionBits;
typedef int boolean_t;
typedef char io_name_t[128];

typedef struct IOKitObject *io_object_t;
typedef io_object_t io_registry_entry_t;
typedef io_object_t io_service_t;
typedef io_object_t io_iterator_t;

#define IO_OBJECT_NULL ((io_object_t) 0)

/* The only registry there is; any port value is accepted. */
extern const mach_port_t kIOMasterPortDefault;

enum {
    KERN_SUCCESS = 0,
    kIOReturnSuccess = 0,
    kIOReturnError = (int32_t) 0xe00002bc, /* a source could not be read */
    kIOReturnNoMemory = (int32_t) 0xe00002bd,
    kIOReturnBadArgument = (int32_t) 0xe00002c2, /* null or foreign handle, unknown plane, no matching dictionary */
    kIOReturnNoDevice = (int32_t) 0xe00002c0,    /* the entry has no parent */
    kIOReturnNotReadable = (int32_t) 0xe00002e8  /* the registry description file is malformed */
};

/* Options of IORegistryEntrySearchCFProperty: with both, the entry is looked
 * at first, then each of its ancestors, nearest first. */
enum {
    kIORegistryIterateRecursively = 1,
    kIORegistryIterateParents = 2
};

/* Gives back a handle: kIOReturnSuccess (0), or kIOReturnBadArgument for
 * IO_OBJECT_NULL. */
kern_return_t IOObjectRelease(io_object_t object);

/* True when the entry is of the class or of a class derived from it.
 * Known classes: IORegistryEntry > IOService > IONetworkInterface >
 * IOEthernetInterface > IO80211Interface; IONetworkInterface > IOFWInterface;
 * IOService > IONetworkController > IOEthernetController > IO80211Controller;
 * IONetworkController > IOFWController; IOService > IOSerialBSDClient,
 * IOPCIDevice, IOUSBDevice, IOUSBInterface, IOPlatformDevice,
 * IOFireWireDevice, IOBluetoothDevice. Any other class named by a registry
 * description derives from IOService. False for IO_OBJECT_NULL and iterators. */
boolean_t IOObjectConformsTo(io_object_t object, const io_name_t className);

/* Copies the entry's class name into className; kIOReturnBadArgument for an
 * iterator or IO_OBJECT_NULL. */
kern_return_t IOObjectGetClass(io_object_t object, io_name_t className);

/* Create: a mutable matching dictionary {kIOProviderClassKey: name}, or null
 * for a null name. */
CFMutableDictionaryRef IOServiceMatching(const char *name);

/* Builds the registry and hands out, in *existing, an iterator over the
 * entries that match: kIOProviderClassKey by class conformance, every other
 * key by a property of equal value (CFEqual). Takes over the caller's
 * reference to matching on every path, success or not. On failure *existing
 * is untouched and the status says why: kIOReturnNotReadable for a malformed
 * registry description or override file (IORegistryCopyDescriptionError tells where),
 * kIOReturnError when a source cannot be read, kIOReturnBadArgument for a
 * null matching dictionary or out-parameter. */
kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFDictionaryRef matching,
                                           io_iterator_t *existing);

/* The next entry of the iterator (a new handle), or IO_OBJECT_NULL at the end. */
io_object_t IOIteratorNext(io_iterator_t iterator);

/* Create: the value of one property of the entry, or null when it is absent.
 * allocator and options are not used. */
CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key, CFAllocatorRef allocator,
                                          IOOptionBits options);

/* Create: in *properties, a mutable copy of all the entry's properties;
 * kIOReturnBadArgument for a null handle or out-parameter (then *properties
 * is untouched). */
kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, CFMutableDictionaryRef *properties,
                                                CFAllocatorRef allocator, IOOptionBits options);

/* The entry's parent in the plane (a new handle) in *parent.
 * kIOReturnNoDevice for an entry without parent, kIOReturnBadArgument for a
 * plane other than kIOServicePlane or a null handle; *parent is untouched on
 * failure. */
kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                            io_registry_entry_t *parent);

/* The entry's ID in *entryID: the same for every handle on one entry of a
 * registry built once (one matching call and the parents of its entries), so
 * that two handles are told to be the same entry. kIOReturnBadArgument for a
 * null handle or an iterator; *entryID is untouched on failure. */
kern_return_t IORegistryEntryGetRegistryEntryID(io_registry_entry_t entry, uint64_t *entryID);

/* Create: the value of the key on the entry; with options
 * kIORegistryIterateRecursively | kIORegistryIterateParents, on the entry or
 * else on its nearest ancestor that has it. Null when none has it. */
CFTypeRef IORegistryEntrySearchCFProperty(io_registry_entry_t entry, const io_name_t plane, CFStringRef key,
                                          CFAllocatorRef allocator, IOOptionBits options);

/* Create: why the calling thread's last build of the registry from the
 * description file (or with the override file) failed, with its place ("line L, column C" for XML, or the
 * entry's index), or null when the last build succeeded. */
CFStringRef IORegistryCopyDescriptionError(void);

CF_EXTERN_C_END

#endif
