/* The system version and memory helpers. */
#ifndef NETPREFS_GESTALT_H
#define NETPREFS_GESTALT_H

#include <CoreFoundation/CFBase.h>

CF_EXTERN_C_BEGIN

enum {
    gestaltSystemVersion = 0x73797376, /* 'sysv' */
    gestaltUndefSelectorErr = -5551
};

/* gestaltSystemVersion: one decimal digit per hexadecimal digit, minor and
 * maintenance clamped to 9 (10.4.11 reads 0x1049), read from the root's
 * etc/netprefs/system-version (10.5.0 when absent). */
OSErr Gestalt(OSType selector, SInt32 *response);
void BlockZero(void *destPtr, long byteCount);

CF_EXTERN_C_END

#endif
