/* What the port scanner lends the project's own programs (exported for them
 * alone: cmake/libnetprefs.map). Not installed. */
#ifndef NETPREFS_MORESCFPORTSCANNERPRIVATE_H
#define NETPREFS_MORESCFPORTSCANNERPRIVATE_H

#include <CoreFoundation/CoreFoundation.h>
#include <MoreSCF/MoreSCFPortScanner.h>

CF_EXTERN_C_BEGIN

/* Create: the device names of the other serial ports on the USB device the
 * serial port bsdName hangs under (the ports of one modem), in the registry's
 * order; empty when bsdName is no serial port or is on no USB device. */
OSStatus MoreSCFCopyPortsSharingDevice(CFStringRef bsdName, CFArrayRef *siblings);

CF_EXTERN_C_END

#endif
