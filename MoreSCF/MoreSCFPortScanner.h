/* The port scanner: the machine's network and serial ports, found in the
 * device registry, each as a port dictionary with a user-visible name, in a
 * fixed order.
 *
 * A port dictionary holds:
 *   kSCPropNetInterfaceHardware     Ethernet, FireWire, AirPort or Modem (always)
 *   kSCPropNetInterfaceType         Ethernet, FireWire or PPP (always)
 *   kSCPropNetInterfaceDeviceName   the BSD name of an interface, the tty name of a serial port (always)
 *   "SortOrder"                     a kCFNumberLongType number, the port's rank, lower first (always)
 *   kSCPropUserDefinedName          the user-visible name (always)
 *   kSCPropNetInterfaceSubType      PPPSerial (serial ports)
 *   kSCPropMACAddress               "01:23:45:67:89:ab" (six or eight pairs; interfaces with a hardware address)
 *   "HardwareVariant"               "IrDA-IrCOMM" or "Bluetooth" (serial ports of those kinds)
 *   kSCPropNetInterfaceSupportsModemOnHold  a number (modems that say whether they can hold a call)
 * and, from naming, "BSD Name", "AAPL,slot-name", "IOChildIndex" or "IOTTYBaseName".
 *
 * Ranks: 0 internal modem, 1 USB modem, 2 other modem, 3 Bluetooth serial,
 * 4 IrDA serial, 5 other serial, 6 built-in Ethernet (en0, or a PCI Ethernet
 * whose device has "built-in" true), 7 built-in
 * FireWire (fw0), 8 PCI card, 9 other FireWire, 10 AirPort, 11 wireless
 * adaptor, 12 other Ethernet. Ports of equal rank are in the localized order
 * of their names, and in the order they were found when the names are equal
 * too. */
#ifndef NETPREFS_MORESCFPORTSCANNER_H
#define NETPREFS_MORESCFPORTSCANNER_H

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>

CF_EXTERN_C_BEGIN

#define kMoreSCFPortSortOrderKey "SortOrder"
#define kMoreSCFPortHardwareVariantKey "HardwareVariant"

/* Create: in *portArray (non-null, pointing at null), a new mutable array of
 * port dictionaries, sorted; possibly empty. Out-parameter set exactly on
 * noErr. Statuses: the registry's code when it cannot be read; -1 for a
 * network interface without a BSD name, or a serial port without a client
 * type or base name; the naming callback's own status. */
OSStatus MoreSCCreatePortArray(CFArrayRef *portArray);
/* The registry scan behind MoreSCCreatePortArray; same contract. */
OSStatus MoreSCCreatePortArrayOld(CFArrayRef *portArray);

/* Called once per port of a scan, after the built-in name is chosen:
 *   interface      the port's registry entry (lent, valid during the call)
 *   interfaceInfo  the port dictionary, which the callback may read and add keys to
 *   proposedName   the built-in name or template (lent; null when no built-in
 *                  name could be chosen)
 *   userVisibleName  null on entry; the callback may store a name or template
 *                  there (a reference it hands to the library, which releases it)
 * The template may hold the placeholders "%1$@" (BSD Name), "%2$@"
 * (AAPL,slot-name), "%3$@" (IOChildIndex) and "%4$@" (IOTTYBaseName); the first
 * occurrence of each is replaced by the port dictionary's value.
 * A non-zero status ends the scan with that status. */
typedef OSStatus (*MoreSCFPortNameCallback)(io_object_t interface, CFMutableDictionaryRef interfaceInfo,
                                            CFStringRef proposedName, CFStringRef *userVisibleName);

/* Sets the callback that later scans call (null: none). Process-wide; set it
 * before scanning, on the thread that scans. */
void MoreSCFSetPortNameCallback(MoreSCFPortNameCallback callback);

CF_EXTERN_C_END

#endif
