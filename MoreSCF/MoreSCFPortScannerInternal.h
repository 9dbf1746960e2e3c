/* The port scanner's steps, for its tests. Not installed. */
#ifndef NETPREFS_MORESCFPORTSCANNERINTERNAL_H
#define NETPREFS_MORESCFPORTSCANNERINTERNAL_H

#include "MoreSCFPortScanner.h"

CF_EXTERN_C_BEGIN

/* Fills an empty port dictionary from one registry entry; leaving it empty
 * with noErr skips the entry, a non-zero status ends the scan. */
typedef OSStatus (*DeviceToDictProc)(void *refcon, io_object_t interface, CFMutableDictionaryRef interfaceInfo);

/* Appends a named port dictionary to result for every entry matching
 * deviceMatchDict (whose reference passes to the registry) that deviceToDict
 * fills; the first failure ends the loop, ports appended before it stay. */
OSStatus AddMatchingDevicesToArray(mach_port_t masterPort, CFDictionaryRef deviceMatchDict,
                                   DeviceToDictProc deviceToDict, void *refcon, CFMutableArrayRef result);
OSStatus EthernetDeviceToDictProc(void *refcon, io_object_t interface, CFMutableDictionaryRef interfaceInfo);
OSStatus ModemOrSerialDeviceToDictProc(void *refcon, io_object_t interface, CFMutableDictionaryRef interfaceInfo);

/* The port's "SortOrder", 100 when it has none. */
SInt32 SortOrder(CFDictionaryRef portDict);
/* By sort order, then by the localized order of the user-visible names. */
CFComparisonResult PortSorter(const void *lhs, const void *rhs, void *context);

/* Copy: the user-visible name of one port (built-in name, callback, then the
 * placeholders filled from interfaceInfo). */
OSStatus CopyUserVisiblePortName(io_object_t interface, CFMutableDictionaryRef interfaceInfo,
                                 CFStringRef *userVisibleName);
/* Copy: the built-in name or template of a serial port. */
OSStatus CopyUserVisibleNameForModemOrSerialPort(io_object_t interface, CFMutableDictionaryRef interfaceInfo,
                                                 CFStringRef *userVisibleName);
/* Create: a registry property (a string, or data read as MacRoman text) as a
 * string without trailing NULs; null for any other kind. */
CFStringRef CreateStringFromProperty(CFTypeRef prop);

CF_EXTERN_C_END

#endif
