// A C client of the installed library: it scans the ports, so the device
// registry must come along, and lists the services of the preferences.
#ifndef NETPREFS_TESTS_LIBRARYCLIENT_H
#define NETPREFS_TESTS_LIBRARYCLIENT_H

namespace netprefs::test {

inline const char *const kLibraryClientSource = R"(#include <CoreFoundation/CoreFoundation.h>
#include <MoreSCF/MoreSCF.h>
#include <MoreSCF/MoreSCFPortScanner.h>
int main(void)
{
    CFArrayRef ports = NULL;
    if (MoreSCCreatePortArray(&ports) != noErr) return 1;
    CFRelease(ports);
    CFArrayRef serviceIDs = NULL;
    OSStatus err = MoreSCCopyServiceIDs(NULL, &serviceIDs, NULL);
    if (serviceIDs != NULL) CFRelease(serviceIDs);
    return err == noErr ? 0 : 2;
}
)";

} // namespace netprefs::test

#endif
