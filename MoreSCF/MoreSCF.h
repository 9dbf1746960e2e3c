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

/* ==== Lookups of services and entities ==== */

/* ==== Sets, service lists, entities, identifiers, deleting, duplicating ==== */

CF_EXTERN_C_END

#endif
