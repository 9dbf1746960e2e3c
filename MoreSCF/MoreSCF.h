/* The network configuration library: the open/close bracket around the one
 * shared preferences reference, lookups of sets, services and entities, and
 * the operations that edit them.
 *
 * Every operation returns an OSStatus. Out-parameters must be non-null and
 * point at null on entry; they are set exactly when the status is noErr, and
 * the caller owns what they hold. An absent (null) set ID means the current
 * set; an absent service ID, where allowed, means the set's global entities. */
#ifndef NETPREFS_MORESCF_H
#define NETPREFS_MORESCF_H

#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>

CF_EXTERN_C_BEGIN

/* ==== Bracket, client name, statuses, system version ==== */

/* Opens one level of the bracket around the shared preferences reference: the
 * outermost open creates the reference, and any open with lockThePrefs takes
 * the store lock for the rest of the outermost bracket (waitForLock requires
 * lockThePrefs). The nesting count goes up even when the open fails, so every
 * call is paired with exactly one MoreSCClose handed the status it returned. */
OSStatus MoreSCOpen(Boolean lockThePrefs, Boolean waitForLock);

/* Closes one level. commit marks a change when *err is noErr. The outermost
 * close commits and applies when some bracket marked a change, unlocks, and
 * drops the reference; a commit or apply failure replaces *err only when it
 * holds noErr. */
void MoreSCClose(OSStatus *err, Boolean commit);

/* The client name for the next creation of the shared reference (retained;
 * null returns to the default "MoreSCF"). Always noErr. */
OSStatus MoreSCSetClient(CFStringRef client);
/* Get: the client name as set, or null when none is set. */
CFStringRef MoreSCGetClient(void);

/* Get: the shared preferences reference, for use inside a bracket the caller
 * holds open. */
SCPreferencesRef MoreSCGetSCPreferencesRef(void);

/* noErr for true, else the store failure status: SCError(), or
 * kSCStatusFailed when that is 0. */
OSStatus MoreSCErrorBoolean(Boolean success);
/* MoreSCErrorBoolean of value != NULL. */
OSStatus MoreSCError(const void *value);
/* Store statuses serve as OSStatus values unchanged. */
OSStatus MoreSCToOSStatus(int scStatus);

/* The system version, one decimal digit per hexadecimal digit (10.2.0 reads
 * 0x1020); the platform is asked at most once per process. */
UInt32 MoreSCGetSystemVersion(void);

/* ==== Lookups of services and entities ==== */

/* Each opens its own bracket without the lock and marks no change. Set and
 * service IDs that are empty or hold "/" give paramErr; stored data of the
 * wrong shape gives kCFQUnusableDataErr (MoreCFQ.h). */

/* Copy: the set's services dictionary (local service ID to link) and/or its
 * service order. Either out-parameter may be null, not both. */
OSStatus MoreSCCopyServicesDict(CFStringRef setID, CFDictionaryRef *servicesDict, CFArrayRef *serviceOrder);

/* Copy: the set's local service IDs and/or the IDs of the services their
 * links resolve to, both in service order and of equal length. Either
 * out-parameter may be null, not both. */
OSStatus MoreSCCopyServiceIDs(CFStringRef setID, CFArrayRef *localServiceIDs, CFArrayRef *resolvedServiceIDs);

/* Copy: the entity stored under protocol in the service, or with a null
 * serviceID the set's global entity of that name. */
OSStatus MoreSCCopyEntity(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, CFDictionaryRef *entity);

/* Copy: the device name of the service's Interface entity. */
OSStatus MoreSCCopyBSDNameOfService(CFStringRef setID, CFStringRef serviceID, CFStringRef *bsdName);

/* ==== Sets, service lists, entities, identifiers, deleting, duplicating ==== */
/* Each opens its own bracket without the lock. Writing operations mark a
 * change only when they succeed, and one that fails marks nothing, so inside
 * an enclosing bracket a failed operation adds nothing to the commit. Set and
 * service IDs that are empty or hold "/" give paramErr; stored data of the
 * wrong shape gives kCFQUnusableDataErr (MoreCFQ.h) and changes nothing. */

/* ---- Sets ---- */

/* Copy: the whole sets dictionary (set ID to set dictionary). */
OSStatus MoreSCCopySetsDict(CFDictionaryRef *setsDict);
/* Replaces the whole sets dictionary; setsDict is not retained past the call. */
OSStatus MoreSCSetSetsDict(CFDictionaryRef setsDict);
/* Copy: the ID of the current set. */
OSStatus MoreSCCopyCurrentSet(CFStringRef *setID);
/* Makes setID the current set; whether such a set exists is not tested. */
OSStatus MoreSCSetCurrentSet(CFStringRef setID);
/* Copy: the set IDs in the sets dictionary's order. When currentSetIndex is
 * given, it receives the index of the current set, and is left as it was
 * when the current set is not in the list. */
OSStatus MoreSCCopySetIDs(CFArrayRef *setIDs, CFIndex *currentSetIndex);
/* Sets the set's user-visible name, keeping its other keys. */
OSStatus MoreSCRenameSet(CFStringRef setID, CFStringRef newSetUserVisibleName);
/* Copy: the set's user-visible name; coreFoundationUnknownErr when it has none. */
OSStatus MoreSCCopyUserVisibleNameOfSet(CFStringRef setID, CFStringRef *userVisibleName);

/* ---- Service lists and entities ---- */

/* Writes the set's services dictionary and/or its service order (either may
 * be null, not both; given both, they hold as many entries each). The set
 * must exist, and for the order also its global IPv4 entity. */
OSStatus MoreSCSetServicesDict(CFStringRef setID, CFDictionaryRef servicesDict, CFArrayRef serviceOrder);
/* Copy: mutable copies of the set's services dictionary and/or service order
 * (either may be null, not both); fails when either is missing. */
OSStatus MoreSCCopyServicesDictMutable(CFStringRef setID, CFMutableDictionaryRef *servicesDict,
                                       CFMutableArrayRef *serviceOrder);
/* Stores entity under protocol in the service (with a null serviceID, in the
 * set's globals), replacing the one there. */
OSStatus MoreSCSetEntity(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, CFDictionaryRef entity);
/* Copy: a mutable copy of MoreSCCopyEntity's result. */
OSStatus MoreSCCopyEntityMutable(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol,
                                 CFMutableDictionaryRef *entity);
/* Makes the entity active or inactive (the __INACTIVE__ marker); writes, and
 * marks a change, only when that changes it. */
OSStatus MoreSCSetEntityActive(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, Boolean active);
/* *active: the entity holds no inactive marker. Untouched on failure. */
OSStatus MoreSCIsEntityActive(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, Boolean *active);

/* ---- The entities of a service ----
 * A null serviceID, where allowed, means the set's global entities. Entries
 * whose value is a dictionary are entities; the others (the user-visible
 * name, the inactive marker) are left alone by the entity operations. */

/* Copy: the service's whole stored dictionary. */
OSStatus MoreSCCopyEntitiesDict(CFStringRef setID, CFStringRef serviceID, CFDictionaryRef *entitiesDict);
/* Copy: a mutable copy of the same. */
OSStatus MoreSCCopyEntitiesDictMutable(CFStringRef setID, CFStringRef serviceID, CFMutableDictionaryRef *entitiesDict);
/* Replaces the service's whole stored dictionary. */
OSStatus MoreSCSetEntitiesDict(CFStringRef setID, CFStringRef serviceID, CFDictionaryRef entitiesDict);
/* Copy: the protocol names and the entities, as two parallel arrays (either
 * may be null, not both), in the dictionary's entry order. */
OSStatus MoreSCCopyEntities(CFStringRef setID, CFStringRef serviceID, CFArrayRef *entityProtocols,
                            CFArrayRef *entityValues);
/* Replaces all entities of the service by the given ones (distinct protocol
 * names, equal counts); the other entries stay. */
OSStatus MoreSCSetEntities(CFStringRef setID, CFStringRef serviceID, CFArrayRef entityProtocols,
                           CFArrayRef entityValues);
/* Adds one entity; paramErr, and nothing written, when the service already
 * has one under protocol. */
OSStatus MoreSCNewEntity(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, CFDictionaryRef entity);
/* Removes the entity under protocol, which must exist (asserted). */
OSStatus MoreSCDeleteEntity(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol);
/* *active: the service holds no inactive marker. Untouched on failure. */
OSStatus MoreSCIsServiceActive(CFStringRef setID, CFStringRef serviceID, Boolean *active);
/* Adds or removes the service's inactive marker; writes only on a change. */
OSStatus MoreSCSetServiceActive(CFStringRef setID, CFStringRef serviceID, Boolean active);
/* Copy: the service's user-visible name; coreFoundationUnknownErr when it has none. */
OSStatus MoreSCCopyUserVisibleNameOfService(CFStringRef setID, CFStringRef serviceID, CFStringRef *userVisibleName);
/* Sets (adds or replaces) the service's user-visible name. */
OSStatus MoreSCRenameService(CFStringRef setID, CFStringRef serviceID, CFStringRef newServiceUserVisibleName);

/* ---- Deleting ----
 * Services are stored once and linked from sets. After every deletion, also
 * a failed one, every stored service that no set links to any more is
 * removed. */

/* Removes the service, a local service ID of the set, from the set's
 * services dictionary and service order. */
OSStatus MoreSCDeleteService(CFStringRef setID, CFStringRef serviceID);
/* Removes the set; paramErr, and the set stays, when it is the current set. */
OSStatus MoreSCDeleteSet(CFStringRef setID);

/* ---- Duplicating ---- */

/* Makes a new set that copies setID and every service it links, so that the
 * two share no service. The copy keeps the old set's name unless
 * newSetUserVisibleName is given, and is not made current. newSetID may be
 * null; when given it receives (Copy) the new set's ID. On failure nothing of
 * the copy is left. */
OSStatus MoreSCDuplicateSet(CFStringRef setID, CFStringRef newSetUserVisibleName, CFStringRef *newSetID);
/* Copies the stored service serviceID under a new ID and links the copy at
 * the end of the set's service order. newServiceID may be null; when given it
 * receives (Copy) the copy's ID. paramErr when the set already links another
 * service under the copy's new ID. A failure before the copy is linked leaves
 * no copy; a failure in renaming leaves it linked. */
OSStatus MoreSCDuplicateService(CFStringRef setID, CFStringRef serviceID, CFStringRef newServiceUserVisibleName,
                                CFStringRef *newServiceID);

/* ---- New services and sets ---- */

/* Makes a complete service for one port of MoreSCCreatePortArray
 * (MoreSCFPortScanner.h) and links it last in the set's service order: named
 * after the port, with the entities of its kind built with default settings
 * (Interface, Proxies, AppleTalk (inactive, network ports only), DNS, IPv4
 * (DHCP, or PPP for a modem), IPv6 (10.3 and later), PPP (inactive PPPoE for
 * a network port, active dial-up for a modem) and the Ethernet, AirPort or
 * Modem entity; a modem gets the default modem script of MoreSCCreateCCLArray
 * (MoreSCFCCLScanner.h), or an empty script name when none is installed).
 * portDict is read, not kept; a port dictionary the scanner would not make
 * (a required key missing or not text, a network port without a MAC address)
 * is a contract violation. newServiceID may be null; when given it receives
 * (Copy) the new ID. On failure nothing of the service is left: no service,
 * link or service-order entry. */
OSStatus MoreSCNewService(CFStringRef setID, CFDictionaryRef portDict, CFStringRef *newServiceID);

/* Makes a new set named userVisibleName (required) with its global entities
 * and one new service (as MoreSCNewService) per port that
 * MoreSCCreatePortArray finds, in the scanner's order (FireWire ports only on
 * 10.4 and later). The set is not made current. newSetID may be null; when
 * given it receives (Copy) the new set's ID. On failure nothing of the set or
 * its services is left. */
OSStatus MoreSCNewSet(CFStringRef userVisibleName, CFStringRef *newSetID);

CF_EXTERN_C_END

#endif
