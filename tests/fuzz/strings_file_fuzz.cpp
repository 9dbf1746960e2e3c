// A bundle's strings file of any content: the lookup of a translation gives
// the translation, or the value or key it was asked with, and never fails.
#include <CoreFoundation/CFRefPrivate.h>
#include <CoreFoundation/CoreFoundation.h>

#include "Files.h"
#include "FuzzRoot.h"

#include <cstdio>
#include <cstdlib>

namespace {

using netprefs::CFRef;

CFRef<CFBundleRef> MakeBundle()
{
    std::string folder = (netprefs::fuzz::Root() / "Sample.bundle").string();
    CFRef<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(nullptr, (const UInt8 *) folder.data(),
                                                                (CFIndex) folder.size(), true));
    return CFRef<CFBundleRef>(CFBundleCreate(nullptr, url.get()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    netprefs::test::WriteFile(netprefs::fuzz::Root() / "Sample.bundle/Resources/Localizable.strings",
                              std::string_view(reinterpret_cast<const char *>(data), size));
    // A new bundle each time: a bundle reads each table once.
    CFRef<CFBundleRef> bundle = MakeBundle();
    if (!bundle) std::abort();
    for (CFStringRef key : {CFSTR("key"), CFSTR("a"), CFSTR("")}) {
        CFRef<CFStringRef> translation(CFBundleCopyLocalizedString(bundle.get(), key, CFSTR("fallback"), nullptr));
        if (!translation || CFGetTypeID(translation.get()) != CFStringGetTypeID()) {
            std::fprintf(stderr, "strings_file_fuzz: no string for a key\n");
            std::abort();
        }
    }
    return 0;
}
