/* Recipes built from the library's operations: AppleTalk on or off for a
 * whole set, the services the running system set up for DHCP, finding a set
 * by its name and the default port of a kind, and configuring the current set
 * for one dial-up or PPPoE connection.
 *
 * Every recipe returns an OSStatus. Out-parameters must be non-null (where
 * not said to be optional) and point at null on entry; they are set exactly
 * when the status is noErr. Create and Copy hand the caller a reference to
 * release. An absent (null) set ID means the current set. None of the recipes
 * takes the store lock: a caller that must exclude other writers opens an
 * enclosing MoreSCOpen(true, ...) bracket around it. */
#ifndef NETPREFS_MORESCFHELPERS_H
#define NETPREFS_MORESCFHELPERS_H

#include <CoreFoundation/CoreFoundation.h>
#include <MoreSCF/MoreSCFDigest.h>

CF_EXTERN_C_BEGIN

/* ==== AppleTalk and DHCP ==== */

/* *active: some active service of the set has an active AppleTalk entity.
 * Services without an AppleTalk entity are skipped. Untouched on failure. */
OSStatus MoreSCIsAppleTalkActive(CFStringRef setID, Boolean *active);

/* Brings the AppleTalk entity of every service of the set (active or not) to
 * the given state; services without one are skipped. Writes, and commits,
 * only when some entity changes. A failure part-way keeps the entities
 * already switched, and they are committed with the bracket. */
OSStatus MoreSCSetAppleTalkActive(CFStringRef setID, Boolean active);

/* Create: the IDs of the services whose IPv4 setup in the running system's
 * dynamic store uses DHCP, in the order the store lists its
 * "Setup:/Network/Service/ID/IPv4" keys (what committing and applying the
 * preferences publishes there). Statuses:
 *   -2                          a setup entity without a configuration method;
 *   kCFQUnusableDataErr (5401)  a key or value of the wrong shape (a key not of
 *                               the form above, a value that is not a
 *                               dictionary, a method that is not a string);
 *   coreFoundationUnknownErr    an array could not be made;
 *   the dynamic store's status  the store could not be read.
 * No list is handed out on any of them. */
OSStatus MoreSCCreateActiveDHCPServicesArray(CFArrayRef *activeDHCP);

/* Releases the DHCP lease of a service of the current set by switching its
 * IPv4 entity off and on again, each in a bracket of its own: outside any
 * bracket each change is committed and applied by itself. Inside a caller's
 * bracket both land in its one commit and the entity ends as it began. A
 * service without an IPv4 entity fails at the first step and nothing changes. */
OSStatus MoreSCDHCPRelease(CFStringRef serviceID);

/* ==== Finding sets and the default port ==== */

/* Copy: the ID of the first set, in MoreSCCopySetIDs order, whose
 * user-visible name equals userVisibleName exactly (case counts). No such set
 * is not an error: noErr with *setID left null. A set without a name ends the
 * search with its status. */
OSStatus MoreSCFindSetByUserVisibleNameAndCopyID(CFStringRef userVisibleName, CFStringRef *setID);

/* Copy: the device name of the first port, in the port scanner's order
 * (MoreSCFPortScanner.h), whose kSCPropNetInterfaceHardware equals hardware
 * (kSCEntNetEthernet, kSCEntNetModem ...). No port of that kind is not an
 * error: noErr with *bsdName left null. The scan's failure is passed on. */
OSStatus MoreSCFCopyDefaultPortBSDName(CFStringRef hardware, CFStringRef *bsdName);

/* ==== Single-service sets ====
 * Each works on the current set: the services on the given port are switched
 * on and receive the settings, the services on the modem's devices
 * "ZALTORMobile-Diag" and "ZALTORMobile-Pcui" are switched off, all others
 * stay as they are; everything is committed and applied together. No set is
 * made or deleted and the current set keeps its name: userVisibleName is
 * required but not used. newSetID is optional; when given, it receives (Copy)
 * the current set's ID on success. On a failure part-way through the services,
 * the changes already made stay and are committed. */

/* serviceSettings maps protocol names to entities. The entry under
 * kSCEntNetInterface is merged key by key into the service's Interface entity
 * (paramErr when it is not a dictionary); every other entry replaces the
 * service's entity of that protocol, or adds it. A service of the set whose
 * device name cannot be read ends the walk with that status. */
OSStatus MoreSCMakeNewSingleServiceSet(CFStringRef bsdName, CFStringRef userVisibleName,
                                       CFDictionaryRef serviceSettings, CFStringRef *newSetID);

/* A dial-up connection over the modem port bsdName (paramErr, and nothing
 * changed, when null). pppSettings is required and must be active; the other
 * digests are optional and their entities are written only when given. The
 * Interface entity stays as it is. A PPP password is stored only as the PPP
 * entity stores it. */
OSStatus MoreSCMakeNewDialupSet(CFStringRef bsdName, CFStringRef userVisibleName,
                                const MoreSCModemDigest *modemSettings, const MoreSCPPPDigest *pppSettings,
                                const MoreSCIPv4Digest *ipv4Settings, const MoreSCDNSDigest *dnsSettings,
                                CFStringRef *newSetID);

/* A PPPoE connection over the Ethernet port bsdName, or with null over the
 * default Ethernet port (MoreSCFCopyDefaultPortBSDName; paramErr, and nothing
 * changed, when the machine has none). pppSettings is required and must be
 * active; a null ipv4Settings means the IPv4 method PPP; the DNS entity is
 * written only when dnsSettings is given. The service's Interface entity gets
 * type PPP and subtype PPPoE and keeps its other keys (device name, hardware). */
OSStatus MoreSCMakeNewPPPoESet(CFStringRef bsdName, CFStringRef userVisibleName, const MoreSCPPPDigest *pppSettings,
                               const MoreSCIPv4Digest *ipv4Settings, const MoreSCDNSDigest *dnsSettings,
                               CFStringRef *newSetID);

CF_EXTERN_C_END

#endif
