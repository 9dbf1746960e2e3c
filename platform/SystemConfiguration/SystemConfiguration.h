/* The system's configuration services: the network preferences store, the
 * dynamic store, network connection statistics and the schema names.
 *
 * Ownership: Create and Copy hand the caller a reference to release; Get lends. */
#ifndef NETPREFS_SYSTEMCONFIGURATION_H
#define NETPREFS_SYSTEMCONFIGURATION_H

#include <CoreFoundation/CoreFoundation.h>
#include "SCSchemaDefinitions.h"

CF_EXTERN_C_BEGIN

/* Statuses of the stores. */
enum {
    kSCStatusOK = 0,
    kSCStatusFailed = 1001,
    kSCStatusInvalidArgument = 1002,
    kSCStatusAccessError = 1003,
    kSCStatusNoKey = 1004,
    kSCStatusKeyExists = 1005,
    kSCStatusLocked = 1006,
    kSCStatusNeedLock = 1007,
    kSCStatusNoStoreSession = 2001,
    /* The engine (the machine's network configuration daemon;
     * systemd-networkd today) is not running: nobody answers for it, or it
     * does not serve this root. */
    kSCStatusNoStoreServer = 2002,
    kSCStatusNotifierActive = 2003,
    /* The engine, or the system bus between us and it, did not answer
     * within the time an exchange with it is given: it may be running but
     * hung or stopped. Told apart from kSCStatusNoStoreServer (nobody
     * there): what it made of a request is not known. */
    kSCStatusNotAnswering = 2004,
    kSCStatusNoPrefsSession = 3001,
    kSCStatusPrefsBusy = 3002,
    kSCStatusNoConfigFile = 3003,
    kSCStatusNoLink = 3004,
    kSCStatusStale = 3005,
    kSCStatusMaxLink = 3006
};

/* The status of the calling thread's last call into the configuration
 * services: the failure's status, or 0 after a success. What failed and
 * where, when the failure says more: SCCopyLastErrorMessage. */
int SCError(void);
/* Lends a short text for a status. */
const char *SCErrorString(int status);

/* ---- Preferences store ------------------------------------------------ */

typedef const struct __SCPreferences *SCPreferencesRef;

CFTypeID SCPreferencesGetTypeID(void);
/* Create: a reference to the network preferences (prefsID null) or to the
 * preferences file prefsID names under the root's etc/netprefs folder (a
 * name with "/" or ".." is refused). A missing file is an empty tree; a file
 * that cannot be read or parsed, or a root that does not exist, gives null,
 * and SCCopyLastErrorMessage says why: for a damaged file
 * "PATH line L, column C: what" (kSCStatusFailed), for one that cannot be
 * read "PATH: cannot be read: reason".
 * References made while the file is unchanged share one parsed tree; each
 * copies what it edits. A reference belongs to the root set when it was made. */
SCPreferencesRef SCPreferencesCreate(CFAllocatorRef allocator, CFStringRef name, CFStringRef prefsID);
/* An exclusive lock on the file against other references and processes.
 * Without wait, a lock held elsewhere fails at once (kSCStatusPrefsBusy); so
 * does one held by another reference of this process, which waiting would
 * never see released. A reference without edits whose file changed since it
 * read it catches up with the file (a damaged file fails as in
 * SCPreferencesCreate); one with edits fails (kSCStatusStale). Each failure
 * names its file in SCCopyLastErrorMessage. */
Boolean SCPreferencesLock(SCPreferencesRef prefs, Boolean wait);
Boolean SCPreferencesUnlock(SCPreferencesRef prefs);
/* Saves the reference's edits atomically (temporary file, fsync, rename,
 * fsync of the folder), under the lock, taken for the write when the
 * reference does not hold it. The file is mode 0644: every user may read the
 * network preferences. Passwords are kept apart, written first,
 * in the password file beside it (etc/netprefs/secrets.plist for the default
 * file), mode 0600; the shared file holds a reference to each in their
 * place; a reference whose password file could not be read cannot commit
 * (the message names that file). Fails with kSCStatusStale, writing nothing, when the file changed
 * since the reference read it, and with kSCStatusInvalidArgument, writing
 * nothing, when a string or key holds U+0000 (no reader could read the
 * file). Without edits that change the tree, writes nothing. */
Boolean SCPreferencesCommitChanges(SCPreferencesRef prefs);
/* Publishes the saved current set into the dynamic store's Setup: domain:
 * "Setup:/Network/Service/ID/ENTITY" for each active entity of each active
 * service in the set's service order (ID as the order holds it) and
 * "Setup:/Network/Global/IPv4"; other Setup: keys are removed.
 *
 * Then hands the set to the engine the machine's setting picks
 * (SCPreferencesCopyEngineSetting). NetworkManager's back end writes one
 * keyfile per device, run/NetworkManager/system-connections/
 * netprefs-DEVICE.nmconnection (mode 0600, ours only), and hands the changed
 * ones to a NetworkManager that reads them (LoadConnections,
 * ActivateConnection). systemd-networkd's:
 * one unit per device of the active non-PPP services,
 * run/systemd/network/10-netprefs-DEVICE.network under the root (marked as
 * ours in its first line; no other file is touched), units of earlier
 * applies that no longer hold are removed, and a running networkd is asked
 * to Reload and to ReconfigureLink each present device whose unit changed;
 * then the State: domain is brought up to date
 * (SCDynamicStoreUpdateNetworkState). Every value is checked before anything
 * is written: a refused value fails with kSCStatusInvalidArgument and a
 * message naming the service and the key (SCCopyLastErrorMessage), and the
 * units of the previous apply stay as they were. A file under the root that
 * apply reads and finds to be no regular file (a FIFO, a folder, a symbolic
 * link in the unit folder) is never opened for a blocking read: it fails
 * the apply (kSCStatusFailed) with a message naming it. So does a device
 * another manager has (NetworkManager as the engine: one networkd configures
 * from a unit not ours, or one ifupdown declares under the root; networkd as
 * the engine: one a running NetworkManager holds a connection of its own on),
 * the message naming the device, the manager and how to hand it over,
 * before anything is written. The preferences
 * being saved, apply succeeds when the engine is not running or does not
 * answer: its files are written and the applied tree kept
 * (SCPreferencesCopyAppliedTree), and SCPreferencesGetEngineStatus tells
 * what the engine made of it. The whole exchange with the engine (connecting
 * to the bus, every call) is bounded by one deadline of a few seconds. Same as
 * SCPreferencesApplyChangesWithOptions(prefs, 0). */
Boolean SCPreferencesApplyChanges(SCPreferencesRef prefs);
/* Options of SCPreferencesApplyChangesWithOptions. */
enum {
    /* Write the engine's files and ask the engine nothing (at boot, before it
     * starts). */
    kSCPreferencesApplyNoReload = 1,
    /* Configure every service that can be (at boot): a service holding a
     * refused value is left out, and so is its device (no later service of
     * the order configures it instead); the rest is applied as usual. When
     * any was left out, the call fails with kSCStatusInvalidArgument after
     * applying the rest (SCPreferencesGetEngineStatus says what the engine
     * made of it), and SCCopyLastErrorMessage names each service left out, one
     * line each in service order: service "NAME" (ID): ENTITY KEY: why.
     * Without this option one refused value refuses the whole apply and
     * nothing is written. */
    kSCPreferencesApplySkipRefused = 2
};
Boolean SCPreferencesApplyChangesWithOptions(SCPreferencesRef prefs, uint32_t options);
/* Runs the checks SCPreferencesApplyChanges makes on this reference's tree,
 * unsaved edits included, and writes nothing: with setID, as if that set
 * were current (an ID such as "OFFICE"); with null, for the current set.
 * True when apply would take every value; false with
 * kSCStatusInvalidArgument and SCCopyLastErrorMessage naming the service and
 * the key otherwise (a setID that is not an ID: the same status, no message).
 * So that a change apply would refuse is never saved. */
Boolean SCPreferencesCheckApply(SCPreferencesRef prefs, CFStringRef setID);
/* Copy: the tree the last successful apply under this reference's root
 * handed to the engine (each apply keeps it in
 * run/netprefs/applied-preferences.plist, mode 0644): the saved tree as the
 * shared file holds it, passwords in their reference form, never in the
 * clear. Null with kSCStatusNoConfigFile when no apply is known, another
 * status when it cannot be read. */
CFDictionaryRef SCPreferencesCopyAppliedTree(SCPreferencesRef prefs);
/* Puts the current set of applied (a tree from SCPreferencesCopyAppliedTree;
 * lent) back into this reference's tree, unsaved: CurrentSet, that set whole
 * and the services it links to; services added since that no set links to
 * any more are removed; other sets and services stay as they are. Passwords
 * are never taken from applied: an entity there whose password is a
 * reference gets the password this reference's tree holds for the same
 * service and entity, else the one the secrets file still holds for them
 * (its entity was removed from the shared file since), and comes back
 * without one where neither has one or where this reference's entity names
 * another account (AuthName): a password never comes back paired with an
 * account it was not given for. Commit and apply as after any edit. Fails with
 * kSCStatusInvalidArgument, changing nothing, when applied names no set of
 * its own. */
Boolean SCPreferencesRestoreAppliedSet(SCPreferencesRef prefs, CFDictionaryRef applied);
/* What the engine made of the calling thread's last successful apply:
 * kSCStatusOK when it ran and took it (networkd: reloaded and reconfigured
 * the changed links), or the apply asked nothing of it
 * (kSCPreferencesApplyNoReload); kSCStatusNoStoreServer when it is not
 * running (networkd: not on the system bus, or not reading the root's
 * run/systemd/network folder, a root other than the one it serves): its
 * files are written and nothing is reloaded; kSCStatusNotAnswering when it
 * or the system bus did not answer in time: its files are written, and
 * whether it took them is not known (apply again once it answers). */
int SCPreferencesGetEngineStatus(void);
/* Whether the machine's engine reads the files of the root NETPREFS_ROOT
 * names now (networkd: the root's run/systemd/network is the folder it
 * reads). Only then does apply ask it anything: for a root of one's own,
 * SCPreferencesGetEngineStatus says kSCStatusNoStoreServer whether or not the
 * engine runs. */
Boolean SCPreferencesEngineServesRoot(void);
/* Whether systemd-resolved, which carries the DNS servers an engine is given
 * into /etc/resolv.conf, runs: kSCStatusOK when its name has an owner on the
 * system bus, kSCStatusNoStoreServer when not (or there is no bus),
 * kSCStatusNotAnswering when the bus did not answer within a few seconds. */
int SCResolverGetStatus(void);
/* The engine the calling thread's last apply or
 * SCDynamicStoreUpdateNetworkState was for: "networkd" or "NetworkManager"
 * (a static string; "networkd" before either). */
const char *SCPreferencesGetEngineName(void);
/* Copy: the machine's engine setting under this reference's root
 * (etc/netprefs/engine, one word): "auto", "networkd" or "NetworkManager";
 * "auto" when there is no such file. Auto picks NetworkManager when it reads
 * the root's run/NetworkManager (the machine's own root) and owns its name on
 * the system bus, else networkd. Null with kSCStatusFailed when the file
 * holds another word (apply then goes as with auto), another status when it
 * cannot be read. */
CFStringRef SCPreferencesCopyEngineSetting(SCPreferencesRef prefs);
/* Writes the engine setting (one of the words above; another fails with
 * kSCStatusInvalidArgument and writes nothing), mode 0644. */
Boolean SCPreferencesSetEngineSetting(SCPreferencesRef prefs, CFStringRef setting);
/* Copy: the engine that serves this reference's root now, as the setting
 * picks it: "networkd" or "NetworkManager" (auto asks the system bus within
 * a second). */
CFStringRef SCPreferencesCopyEngineName(SCPreferencesRef prefs);
/* Copy: the calling thread's message for its last failure, saying what and
 * where, e.g. service "Office" (ID): IPv4 Addresses: "10.0.0.300" is not an
 * IPv4 address, or /etc/netprefs/preferences.plist line 71, column 14:
 * unknown tag <foo>; null when that failure left none. A success
 * clears it, and so does a failure that leaves none. */
CFStringRef SCCopyLastErrorMessage(void);
/* Copy: the top-level keys. */
CFArrayRef SCPreferencesCopyKeyList(SCPreferencesRef prefs);
/* Get: lends the top-level value, or null. */
CFPropertyListRef SCPreferencesGetValue(SCPreferencesRef prefs, CFStringRef key);
Boolean SCPreferencesSetValue(SCPreferencesRef prefs, CFStringRef key, CFPropertyListRef value);
Boolean SCPreferencesRemoveValue(SCPreferencesRef prefs, CFStringRef key);
/* Paths are keys from the top separated by "/". A link dictionary
 * (kSCResvLink) met at an inner step of a path is followed; the value at the
 * last step is the one stored. A loop of links fails (kSCStatusMaxLink).
 * Values set are copied. */

/* Create: the path of a new empty dictionary under the parent path (made
 * when missing), keyed by a new UUID. */
CFStringRef SCPreferencesPathCreateUniqueChild(SCPreferencesRef prefs, CFStringRef prefix);
/* Get: lends the value at the path as stored (a dictionary in a
 * well-formed tree), or null (SCError: kSCStatusNoKey). */
CFDictionaryRef SCPreferencesPathGetValue(SCPreferencesRef prefs, CFStringRef path);
/* Get: lends the target path of the link dictionary at the path, or null. */
CFStringRef SCPreferencesPathGetLink(SCPreferencesRef prefs, CFStringRef path);
Boolean SCPreferencesPathSetValue(SCPreferencesRef prefs, CFStringRef path, CFDictionaryRef value);
Boolean SCPreferencesPathSetLink(SCPreferencesRef prefs, CFStringRef path, CFStringRef link);
Boolean SCPreferencesPathRemoveValue(SCPreferencesRef prefs, CFStringRef path);

/* ---- Dynamic store ---------------------------------------------------- */

typedef const struct __SCDynamicStore *SCDynamicStoreRef;
typedef struct {
    CFIndex version;
    void *info;
    const void *(*retain)(const void *info);
    void (*release)(const void *info);
    CFStringRef (*copyDescription)(const void *info);
} SCDynamicStoreContext;
typedef void (*SCDynamicStoreCallBack)(SCDynamicStoreRef store, CFArrayRef changedKeys, void *info);

CFTypeID SCDynamicStoreGetTypeID(void);
SCDynamicStoreRef SCDynamicStoreCreate(CFAllocatorRef allocator, CFStringRef name, SCDynamicStoreCallBack callout,
                                       SCDynamicStoreContext *context);
/* Create: domain + "/Network/Service/" + serviceID + "/" + entity. */
CFStringRef SCDynamicStoreKeyCreateNetworkServiceEntity(CFAllocatorRef allocator, CFStringRef domain,
                                                        CFStringRef serviceID, CFStringRef entity);
CFStringRef SCDynamicStoreKeyCreateNetworkGlobalEntity(CFAllocatorRef allocator, CFStringRef domain, CFStringRef entity);
/* Copy: the keys matching the POSIX extended regular expression as a whole,
 * sorted. The store is kept in the root's run/netprefs/dynamic-store.plist. */
CFArrayRef SCDynamicStoreCopyKeyList(SCDynamicStoreRef store, CFStringRef pattern);
CFPropertyListRef SCDynamicStoreCopyValue(SCDynamicStoreRef store, CFStringRef key);
Boolean SCDynamicStoreSetValue(SCDynamicStoreRef store, CFStringRef key, CFPropertyListRef value);
Boolean SCDynamicStoreRemoveValue(SCDynamicStoreRef store, CFStringRef key);
/* A query of the machine's engine (see SCPreferencesGetEngineName): reads what it reports for
 * each service the last apply handed it (see SCPreferencesApplyChanges) and
 * publishes it in the State: domain, removing the State: keys of this kind
 * that no longer hold:
 *   State:/Network/Service/ID/IPv4   Addresses, SubnetMasks (arrays of
 *       strings), Router (string, the default route's gateway, when there is
 *       one), InterfaceName;
 *   State:/Network/Service/ID/IPv6   Addresses, PrefixLength (array of
 *       numbers), Router, InterfaceName (link-local addresses left out);
 *   State:/Network/Service/ID/DNS    ServerAddresses, SearchDomains;
 *   State:/Network/Interface/IF/Link OperationalState (the engine's
 *       operational state; networkd's: "routable", "degraded", "carrier",
 *       "no-carrier", "off", ...);
 *   State:/Network/Global/IPv4       PrimaryService, PrimaryInterface, Router:
 *       the first service of the service order with an IPv4 default route,
 *       else the first with an IPv4 address.
 *   State:/Network/Global/Engine     Name: the engine that answered,
 *       "networkd" or "NetworkManager" (none when none answered).
 * A service's IPv4, IPv6 and DNS keys exist only while it has such values.
 * False with kSCStatusNoStoreServer when the engine is not running (networkd:
 * not on the bus, or not serving the root; every such State: key is then
 * removed), and with kSCStatusNotAnswering when it or the bus did not answer within a few
 * seconds (the State: keys are left as the last refresh wrote them). */
Boolean SCDynamicStoreUpdateNetworkState(SCDynamicStoreRef store);

/* ---- Network connections ---------------------------------------------- */

typedef const struct __SCNetworkConnection *SCNetworkConnectionRef;
typedef int32_t SCNetworkConnectionStatus;
enum {
    kSCNetworkConnectionInvalid = -1,
    kSCNetworkConnectionDisconnected = 0,
    kSCNetworkConnectionConnecting = 1,
    kSCNetworkConnectionConnected = 2,
    kSCNetworkConnectionDisconnecting = 3
};
typedef struct {
    CFIndex version;
    void *info;
    const void *(*retain)(const void *info);
    void (*release)(const void *info);
    CFStringRef (*copyDescription)(const void *info);
} SCNetworkConnectionContext;
typedef void (*SCNetworkConnectionCallBack)(SCNetworkConnectionRef connection, SCNetworkConnectionStatus status,
                                            void *info);

CFTypeID SCNetworkConnectionGetTypeID(void);
/* Create: null when serviceID is null, empty or holds "/". */
SCNetworkConnectionRef SCNetworkConnectionCreateWithServiceID(CFAllocatorRef allocator, CFStringRef serviceID,
                                                              SCNetworkConnectionCallBack callout,
                                                              SCNetworkConnectionContext *context);
/* Copy: {"PPP": {"BytesIn", "BytesOut", "PacketsIn", "PacketsOut", "ErrorsIn",
 * "ErrorsOut"}} of the service's PPP link, or null when it has none. Each
 * counter is the kernel's value modulo 2^32 as a signed 32-bit number; the
 * byte counters must be readable, the others are left out when they are not. */
CFDictionaryRef SCNetworkConnectionCopyStatistics(SCNetworkConnectionRef connection);
/* Copy: the same counters whole, as signed 64-bit numbers (no wrap at 2^32),
 * and in "PPP" also "Interface" (the link's interface name) and "StartTime"
 * (a date: when the PPP daemon wrote the link file, once the interface was
 * up); null when the service has no PPP link. */
CFDictionaryRef SCNetworkConnectionCopyExtendedStatistics(SCNetworkConnectionRef connection);

/* Dials the service through the PPP daemon (pppd; the environment variable
 * NETPREFS_PPPD names another program): the service's saved entities in the
 * current set become the daemon's options file (run/netprefs/ppp-ID.options
 * under the root) and its line of etc/ppp/pap-secrets and chap-secrets, the
 * only place the password is written. Returns once the link is up (true), or
 * once the daemon gave up (false, kSCStatusFailed; the daemon's exit status
 * is the extended status's "LastCause"). A daemon that ends well but leaves
 * no link up (nor, dialling on demand, one held ready) is a failed start too
 * (kSCStatusFailed, "LastCause" 0), and a daemon still short of the link is
 * stopped. A daemon program that cannot be run (not found, not executable)
 * fails with kSCStatusFailed and its errno as "DaemonError". A service
 * already connected or connecting is left as it is (true). Refused before
 * anything is written or started: a service that is not an active PPP
 * service of the current set (kSCStatusNoKey), a device name with "/" or
 * "..", a value with a control character, or an account or number that is
 * not text (kSCStatusInvalidArgument; the key refused is the extended
 * status's "RefusedKey"), a modem script in no modem scripts folder
 * (kSCStatusNoConfigFile), a password the caller may not read
 * (kSCStatusAccessError). userOptions and linger are not used: the daemon
 * keeps the link up until it is stopped. */
Boolean SCNetworkConnectionStart(SCNetworkConnectionRef connection, CFDictionaryRef userOptions, Boolean linger);
/* Hangs up: sends SIGTERM to the PPP daemon the service's link file names,
 * once it is checked to be a running pppd, and waits for it to end. False
 * (kSCStatusNoLink) when no daemon runs the service's link.
 * forceDisconnect changes nothing: no other program shares the link. */
Boolean SCNetworkConnectionStop(SCNetworkConnectionRef connection, Boolean forceDisconnect);
/* The link's status from its link file and the daemon: no link file, or a
 * link file naming a process that is gone or is not pppd: disconnected;
 * pppd running without the interface: connecting; with its interface
 * present under the root's sys/class/net: connected. Invalid for a null
 * connection. */
SCNetworkConnectionStatus SCNetworkConnectionGetStatus(SCNetworkConnectionRef connection);
/* Copy: {"PPP": {"Status": the status, "LastCause": the daemon's exit status
 * after this connection's last failed start, or 0}}; after a failed start
 * also "DaemonError" (the daemon program could not be run: its errno) or
 * "RefusedKey" (the entity key whose value was refused), when they apply. */
CFDictionaryRef SCNetworkConnectionCopyExtendedStatus(SCNetworkConnectionRef connection);

CF_EXTERN_C_END

#endif
