/* Names of the registry's planes, properties and values, as C strings
 * (CFSTR(kIOBSDNameKey) makes the key). */
#ifndef NETPREFS_IOKITKEYS_H
#define NETPREFS_IOKITKEYS_H

#define kIOServicePlane "IOService"

/* Matching and classes */
#define kIOProviderClassKey "IOProviderClass"
#define kIOClassKey "IOClass"
#define kIONameMatchKey "IONameMatch"

/* Network interfaces and their controllers */
#define kIOBSDNameKey "BSD Name"
#define kIOInterfaceType "IOInterfaceType"
#define kIOMACAddress "IOMACAddress"
#define kIOChildIndexKey "IOChildIndex"
#define kIOSlotNameKey "AAPL,slot-name"
#define kIONameKey "name"

/* Serial ports */
#define kIOSerialBSDServiceValue "IOSerialBSDClient"
#define kIOSerialBSDTypeKey "IOSerialBSDClientType"
#define kIOSerialBSDModemType "IOModemSerialStream"
#define kIOSerialBSDRS232Type "IORS232SerialStream"
#define kIOTTYDeviceKey "IOTTYDevice"
#define kIOTTYBaseNameKey "IOTTYBaseName"
#define kIOTTYSuffixKey "IOTTYSuffix"
#define kIOCalloutDeviceKey "IOCalloutDevice"
#define kIODialinDeviceKey "IODialinDevice"
#define kIOProductNameKey "Product Name"
/* A device the machine has on board (a laptop's PCI Ethernet), not a card in a slot or on USB. */
#define kIOBuiltinKey "built-in"
#define kIOHiddenPortKey "HiddenPort"
#define kIOV92ModemKey "V92Modem"

/* USB devices and interfaces, as the sysfs source writes them */
#define kUSBVendorID "idVendor"
#define kUSBProductID "idProduct"
#define kUSBInterfaceClass "bInterfaceClass"
#define kUSBInterfaceSubClass "bInterfaceSubClass"
#define kUSBInterfaceProtocol "bInterfaceProtocol"
#define kUSBInterfaceNumber "bInterfaceNumber"

#endif
