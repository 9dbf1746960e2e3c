/* The recipes of MoreSCFHelpers on a set other than the current one, for the
 * project's own programs (exported for them alone: cmake/libnetprefs.map).
 * Not installed. */
#ifndef NETPREFS_MORESCFHELPERSPRIVATE_H
#define NETPREFS_MORESCFHELPERSPRIVATE_H

#include <MoreSCF/MoreSCFHelpers.h>

CF_EXTERN_C_BEGIN

/* MoreSCMakeNewDialupSet and MoreSCMakeNewPPPoESet on the set setID rather
 * than the current one: a location is prepared before it is switched to. */
OSStatus MoreSCMakeDialupInSet(CFStringRef setID, CFStringRef bsdName, const MoreSCModemDigest *modemSettings,
                               const MoreSCPPPDigest *pppSettings, const MoreSCIPv4Digest *ipv4Settings,
                               const MoreSCDNSDigest *dnsSettings);
OSStatus MoreSCMakePPPoEInSet(CFStringRef setID, CFStringRef bsdName, const MoreSCPPPDigest *pppSettings,
                              const MoreSCIPv4Digest *ipv4Settings, const MoreSCDNSDigest *dnsSettings);

CF_EXTERN_C_END

#endif
