/* modem-traffic: prints the byte counters of the mobile modem's PPP link.
 *
 * Finds the service of the current network set whose interface is the
 * modem's, reads the PPP link's received and sent byte counts, prints one
 * line for each count it could read and then always "RECEIVED,SENT". It
 * writes nothing to the preferences, prints no errors and exits with 0. */
#include <stdio.h>

#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>
#include <MoreSCF/MoreSCF.h>

#include "ProcessHeap.h"

static CFStringRef pppStatKeys[2]; /* "BytesIn", "BytesOut"; set by main */
static const SInt32 nStatKeyNum = 2;
static UInt32 lTmpRxVol = 0;
static UInt32 lTmpTxVol = 0;
static UInt32 *const pppStatValue[2] = {&lTmpRxVol, &lTmpTxVol};

#define kModemDeviceName "ZALTORMobile-Modem"

/* Copy: the ID of the first service in the current set's service order whose
 * interface device name is the modem's, or null. */
static CFStringRef CopyModemServiceID(void)
{
    CFArrayRef serviceIDs = NULL;
    CFStringRef match = NULL;

    if (MoreSCCopyServiceIDs(NULL, &serviceIDs, NULL) == noErr) {
        CFIndex count = CFArrayGetCount(serviceIDs);
        for (CFIndex index = 0; index < count && match == NULL; index++) {
            CFStringRef serviceID = (CFStringRef) CFArrayGetValueAtIndex(serviceIDs, index);
            CFStringRef bsdName = NULL;
            if (serviceID == NULL) continue;
            /* A service whose device name cannot be read is not the modem's. */
            if (MoreSCCopyBSDNameOfService(NULL, serviceID, &bsdName) != noErr) continue;
            if (CFEqual(bsdName, CFSTR(kModemDeviceName))) match = (CFStringRef) CFRetain(serviceID);
            CFRelease(bsdName);
        }
    }
    if (serviceIDs != NULL) CFRelease(serviceIDs);
    return match;
}

/* Stores each counter of keys that reads exactly as a 32-bit value in the
 * cell of the same index and prints it; leaves the others as they are. */
static void ReadCounters(CFDictionaryRef ppp, const CFStringRef *keys, SInt32 keyCount, UInt32 *const *values)
{
    for (SInt32 index = 0; index < keyCount; index++) {
        CFTypeRef value = CFDictionaryGetValue(ppp, keys[index]);
        SInt32 counter = 0;
        if (value == NULL || CFGetTypeID(value) != CFNumberGetTypeID()) continue;
        if (!CFNumberGetValue((CFNumberRef) value, kCFNumberLongType, &counter)) continue;
        printf("The traffic is %d.\n", (int) counter);
        *values[index] = (UInt32) counter;
    }
}

static int UpdateTrafficOnPanel(const CFStringRef *keys, SInt32 keyCount, UInt32 *const *values)
{
    CFStringRef serviceID = CopyModemServiceID();
    SCNetworkConnectionRef connection = NULL;
    CFDictionaryRef statistics = NULL;

    if (serviceID != NULL) connection = SCNetworkConnectionCreateWithServiceID(NULL, serviceID, NULL, NULL);
    if (connection != NULL) statistics = SCNetworkConnectionCopyStatistics(connection);
    if (statistics != NULL) {
        CFTypeRef ppp = CFDictionaryGetValue(statistics, kSCEntNetPPP);
        if (ppp != NULL && CFGetTypeID(ppp) == CFDictionaryGetTypeID()) {
            ReadCounters((CFDictionaryRef) ppp, keys, keyCount, values);
        }
        CFRelease(statistics);
    }
    if (connection != NULL) CFRelease(connection);
    if (serviceID != NULL) CFRelease(serviceID);
    return 0;
}

int main(void)
{
    /* The preferences file may be tens of megabytes, read once. */
    ProcessHeapPrepareForLargeReads();
    pppStatKeys[0] = CFSTR("BytesIn");
    pppStatKeys[1] = CFSTR("BytesOut");

    (void) UpdateTrafficOnPanel(pppStatKeys, nStatKeyNum, pppStatValue);
    printf("%lu,%lu\n", (unsigned long) lTmpRxVol, (unsigned long) lTmpTxVol);
    return 0;
}
