/* Pieces shared by the library's sources, above the property-list utilities:
 * reading the store, the system-version thresholds and the core steps of
 * sets, services and entities (one file each: MoreSCFPaths, MoreSCFSets,
 * MoreSCFServices, MoreSCFEntities, MoreSCFIdentifiers, MoreSCFDelete). The
 * assertions and the allocated block are below, in MoreAssertInternal.h and
 * MoreCFQInternal.h, for the utilities to use without this header. Not
 * installed. */
#ifndef NETPREFS_MORESCFINTERNAL_H
#define NETPREFS_MORESCFINTERNAL_H

#include "MoreSCFPrivate.h"
#include <CoreFoundation/CoreFoundation.h>
#include <CoreServices/CoreServices.h>
#include "MoreAssertInternal.h"
#include "MoreCFQ.h"
#include "MoreCFQInternal.h"
#include "MoreSCF.h"

#ifdef __cplusplus
#include <CoreFoundation/CFRefPrivate.h>

namespace netprefs {

// Lends a value read from the store as a Ref: the store's status when it is
// missing, kCFQUnusableDataErr when it is of another kind.
template <typename Ref>
OSStatus GetStoredValue(CFTypeRef value, Ref *result)
{
    OSStatus err = MoreSCError(value);
    if (err == noErr && !hasType(value, typeIDOf<Ref>())) err = kCFQUnusableDataErr;
    if (err == noErr) *result = (Ref) value;
    return err;
}

// Lends the value under key in dict as a Ref: CFQError's status when there is
// none, kCFQUnusableDataErr when it is of another kind.
template <typename Ref>
OSStatus GetDictionaryValue(CFDictionaryRef dict, CFStringRef key, Ref *result)
{
    CFTypeRef value = CFDictionaryGetValue(dict, key);
    OSStatus err = CFQError(value);
    if (err == noErr && !hasType(value, typeIDOf<Ref>())) err = kCFQUnusableDataErr;
    if (err == noErr) *result = (Ref) value;
    return err;
}

// Create: a mutable copy of a dictionary or an array; CFQError's status
// (coreFoundationUnknownErr) when none can be made.
inline OSStatus CreateMutableCopy(CFDictionaryRef dict, CFMutableDictionaryRef *copy)
{
    CFMutableDictionaryRef result = CFDictionaryCreateMutableCopy(nullptr, 0, dict);
    OSStatus err = CFQError(result);
    if (err == noErr) *copy = result;
    return err;
}
inline OSStatus CreateMutableCopy(CFArrayRef array, CFMutableArrayRef *copy)
{
    CFMutableArrayRef result = CFArrayCreateMutableCopy(nullptr, 0, array);
    OSStatus err = CFQError(result);
    if (err == noErr) *copy = result;
    return err;
}

// System versions as MoreSCGetSystemVersion gives them, one decimal digit per
// hexadecimal digit (10.3.5 reads 0x1035): where a behaviour of the original
// releases starts ("from 10.2 on": >= kFirstTenTwo) or ends ("up to 10.3":
// <= kLastTenThree).
constexpr UInt32 kLastTenOne = 0x101F;
constexpr UInt32 kFirstTenTwo = 0x1020;
constexpr UInt32 kLastTenTwo = 0x102F;
constexpr UInt32 kLastBeforeTenThreeFive = 0x1034;
constexpr UInt32 kLastTenThree = 0x103F;
constexpr UInt32 kLastTenFour = 0x104F;
// Keeps the release of a version and drops its maintenance digit (10.2.8 -> 10.2).
constexpr UInt32 kReleaseMask = ~0xFu;

} // namespace netprefs

using netprefs::kFirstTenTwo;
using netprefs::kLastBeforeTenThreeFive;
using netprefs::kLastTenFour;
using netprefs::kLastTenOne;
using netprefs::kLastTenThree;
using netprefs::kLastTenTwo;
using netprefs::kReleaseMask;
using netprefs::CreateMutableCopy;
using netprefs::GetDictionaryValue;
using netprefs::GetStoredValue;
using netprefs::hasType;
using netprefs::isArray;
using netprefs::isDictionary;
using netprefs::isString;

/* ---- Core steps shared by the library's sources; each runs inside a bracket
 * the caller holds open and marks no change. ----
 *
 * Writing operations are a bracket around a worker that writes without a
 * bracket of its own. Operations built from others call the workers, so that
 * only the outermost operation marks a change, and only when it succeeds: a
 * failed duplicate that undid its work leaves nothing for a commit. */

/* Asserts that a bracket is open and holds the store reference. */
void AssertBracketOpen(void);

/* paramErr unless id is a non-empty string without "/": an ID becomes one
 * component of a path. */
OSStatus CheckID(CFStringRef id);
/* Create: a path formatted from format and its arguments. */
OSStatus CreatePath(CFStringRef *path, CFStringRef format, ...);
/* Lends the dictionary stored at path; kCFQUnusableDataErr for another kind. */
OSStatus GetDictionaryAtPath(CFStringRef path, CFDictionaryRef *dict);
/* Create: "/Sets/ID" and "/NetworkServices/ID"; paramErr for a bad ID. */
OSStatus CreateSetPathWithSetID(CFStringRef setID, CFStringRef *setPath);
OSStatus CreateServicePathWithServiceID(CFStringRef serviceID, CFStringRef *servicePath);
/* Copy: the ID that a stored set or service path "/topKey/ID" names;
 * kCFQUnusableDataErr for a path of another shape. */
OSStatus CopySeIDFromSePath(CFStringRef sePath, CFStringRef topKey, CFStringRef *seID);
/* Copy: the path of the set; a null setID means the current set's path as stored. */
OSStatus CopySetPath(CFStringRef setID, CFStringRef *setPath);
/* Copy: the set's services path and globals path ("/Sets/ID/Network/Service",
 * ".../Global"); a null setID means the current set. */
OSStatus CopySetServicesPath(CFStringRef setID, CFStringRef *setServicesPath);
OSStatus CopySetGlobalsPath(CFStringRef setID, CFStringRef *setGlobalsPath);
/* Copy: the path of the service the set links under serviceID; a null
 * serviceID means the set's globals path. */
OSStatus CopyResolvedServicePath(CFStringRef setID, CFStringRef serviceID, CFStringRef *servicePath);
/* Copy: the path of the entity protocol of that service (or of the globals). */
OSStatus CopyEntityPath(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, CFStringRef *entityPath);
/* Sets one key of the dictionary stored at dictPath, keeping its other keys. */
OSStatus PreferencesPathSetProperty(CFStringRef dictPath, CFStringRef dictKey, CFTypeRef newValue);
/* Copy: the target of the link filed under serviceID in a set's services
 * dictionary; the caller checks that it is a service path. */
OSStatus CopyLinkTarget(CFStringRef setServicesPath, CFStringRef serviceID, CFStringRef *servicePath);
/* The stored set's status: noErr when it exists. Anything written below a set
 * checks first, as the store would otherwise make a set without a name. */
OSStatus RequireSet(CFStringRef setID);

/* Whether an entity or a service's entities dictionary is active (has no
 * inactive marker). */
bool IsDictionaryActive(CFDictionaryRef dict);
/* Adds or removes the inactive marker; sets *changed (never clears it) when
 * the dictionary had to change. */
OSStatus SetDictionaryActive(CFMutableDictionaryRef dict, Boolean active, Boolean *changed);
/* Writes the entities dictionary of the service (of the globals for a null
 * serviceID). */
OSStatus WriteEntitiesDict(CFStringRef setID, CFStringRef serviceID, CFDictionaryRef entitiesDict);

/* kCFQUnusableDataErr unless the order names each service of the services
 * dictionary exactly once. */
OSStatus CheckServiceListsAgree(CFDictionaryRef servicesDict, CFArrayRef serviceOrder);
/* Adds a link to the service under its own ID; an entry already there stays. */
OSStatus AddServiceLinkToDict(CFStringRef serviceID, CFMutableDictionaryRef servicesDict);
/* Writes the set's services dictionary and service order, either may be null;
 * a refused order leaves the dictionary unwritten too. */
OSStatus WriteServicesDict(CFStringRef setID, CFDictionaryRef servicesDict, CFArrayRef serviceOrder);
/* Writes the user-visible name of the set, or of the service in the set. */
OSStatus WriteSetName(CFStringRef setID, CFStringRef newSetUserVisibleName);
OSStatus WriteServiceName(CFStringRef setID, CFStringRef serviceID, CFStringRef newServiceUserVisibleName);
/* Links the stored service serviceID into the set under its own ID, last in
 * the service order; paramErr when the set already links that ID. */
OSStatus AddServiceToSet(CFStringRef setID, CFStringRef serviceID);

/* Makes an empty dictionary under a new key of kSCPrefSets or
 * kSCPrefNetworkServices; Copy: its ID and path. */
OSStatus MakeNewSeAndCopyIDAndPath(CFStringRef parentKey, CFStringRef *newSeID, CFStringRef *newSePath);
/* Removes every stored service that no set links to. */
OSStatus DeleteUnreferencedServices(void);
/* Removes the set, current or not, and sweeps; the removal's status if it
 * failed, else the sweep's. */
OSStatus RemoveSetAndSweep(CFStringRef setID);

#endif


#endif
