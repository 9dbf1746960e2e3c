// What the port scanner's tests share: a scan with its status, and short
// readings of port dictionaries.
#ifndef NETPREFS_TESTS_PORT_SCANNER_SUPPORT_H
#define NETPREFS_TESTS_PORT_SCANNER_SUPPORT_H

#include <MoreSCF/MoreSCFPortScanner.h>
#include <MoreSCF/MoreSCFPortScannerInternal.h>
#include <SystemConfiguration/SystemConfiguration.h>
#include <CoreFoundation/CFRefPrivate.h>

#include <gtest/gtest.h>

#include "CFText.h"

#include <string>
#include <vector>

namespace netprefs::test {

struct Scan {
    OSStatus status = noErr;
    CFRef<CFArrayRef> ports;
};

inline Scan scanPorts()
{
    Scan scan;
    CFArrayRef ports = nullptr;
    scan.status = MoreSCCreatePortArray(&ports);
    scan.ports.reset(ports);
    return scan;
}

inline CFDictionaryRef portAt(const Scan &scan, CFIndex index)
{
    return static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(scan.ports.get(), index));
}

inline std::string portValue(CFDictionaryRef port, CFStringRef key) { return Text(CFDictionaryGetValue(port, key)); }

// "name (device, sort order)" for each port, in order.
inline std::vector<std::string> summary(const Scan &scan)
{
    std::vector<std::string> lines;
    if (!scan.ports) return lines;
    for (CFIndex i = 0; i < CFArrayGetCount(scan.ports.get()); ++i) {
        CFDictionaryRef port = portAt(scan, i);
        lines.push_back(portValue(port, kSCPropUserDefinedName) + " (" + portValue(port, kSCPropNetInterfaceDeviceName) +
                        ", " + portValue(port, CFSTR("SortOrder")) + ")");
    }
    return lines;
}

} // namespace netprefs::test

#endif
