// Registry description files of any content: the port scan either lists
// sound ports or fails with a status; it never aborts, crashes or leaks.
#include <MoreSCF/MoreSCFPortScanner.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include "Files.h"
#include "FuzzRoot.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    netprefs::test::WriteFile(netprefs::fuzz::Root() / netprefs::layout::kRegistryFile,
                              std::string_view(reinterpret_cast<const char *>(data), size));
    CFArrayRef ports = nullptr;
    if (MoreSCCreatePortArray(&ports) != noErr) {
        if (ports != nullptr) std::abort();
        return 0;
    }
    for (CFIndex i = 0; i < CFArrayGetCount(ports); ++i) {
        auto port = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(ports, i));
        for (CFStringRef key : {kSCPropUserDefinedName, kSCPropNetInterfaceDeviceName, kSCPropNetInterfaceHardware})
            if (CFGetTypeID(CFDictionaryGetValue(port, key)) != CFStringGetTypeID()) std::abort();
    }
    CFRelease(ports);
    return 0;
}
