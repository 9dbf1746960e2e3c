// Registry description files of any content: the port scan either lists
// sound ports or fails with a status; it never aborts, crashes or leaks.
#include <MoreSCF/MoreSCFPortScanner.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A root of its own for the whole run, with the description file in place.
const std::filesystem::path &descriptionFile()
{
    static const std::filesystem::path file = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "netprefs-fuzz-registry-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        setenv("NETPREFS_ROOT", pattern.c_str(), 1);
        std::filesystem::create_directories(std::filesystem::path(pattern) / "etc/netprefs");
        return std::filesystem::path(pattern) / "etc/netprefs/registry.plist";
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::ofstream(descriptionFile(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data),
                                                                              std::streamsize(size));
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
