/* Makes a new network location from the ports of this machine, named after
 * the first argument, and prints its ID and its services in order.
 *
 *     cc new-set.c $(pkg-config --cflags --libs netprefs) -o new-set
 *     NETPREFS_ROOT=/tmp/try ./new-set Travel     # or unset: the system's own preferences (root only)
 */
#include <CoreFoundation/CoreFoundation.h>
#include <MoreSCF/MoreSCF.h>

#include <stdio.h>

static void PrintString(const char *prefix, CFStringRef string)
{
    char text[512] = "";
    if (string != NULL) CFStringGetCString(string, text, sizeof text, kCFStringEncodingUTF8);
    printf("%s%s\n", prefix, text);
}

int main(int argc, char **argv)
{
    CFStringRef name = CFStringCreateWithCString(NULL, argc > 1 ? argv[1] : "New Location", kCFStringEncodingUTF8);
    CFStringRef setID = NULL; /* out-parameters start null */
    OSStatus err = name != NULL ? MoreSCNewSet(name, &setID) : coreFoundationUnknownErr;
    if (err == noErr) {
        PrintString("set ", setID);
        CFArrayRef serviceIDs = NULL;
        err = MoreSCCopyServiceIDs(setID, &serviceIDs, NULL);
        for (CFIndex i = 0; err == noErr && i < CFArrayGetCount(serviceIDs); i++) {
            CFStringRef serviceName = NULL;
            CFStringRef serviceID = (CFStringRef) CFArrayGetValueAtIndex(serviceIDs, i);
            if (MoreSCCopyUserVisibleNameOfService(setID, serviceID, &serviceName) == noErr) {
                PrintString("  service ", serviceName);
                CFRelease(serviceName);
            }
        }
        if (serviceIDs != NULL) CFRelease(serviceIDs);
        CFRelease(setID); /* Copy/Create: the caller releases */
    }
    if (name != NULL) CFRelease(name);
    if (err != noErr) fprintf(stderr, "new-set: failed with status %d\n", (int) err);
    return err == noErr ? 0 : 1;
}
