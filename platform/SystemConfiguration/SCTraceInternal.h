/* A hook that sees every call into the preferences store, for tests that
 * observe what the library asks of the store. Not installed. */
#ifndef NETPREFS_SCTRACEINTERNAL_H
#define NETPREFS_SCTRACEINTERNAL_H

#include <CoreFoundation/CFBase.h>

CF_EXTERN_C_BEGIN

/* Called on entry to each public SCPreferences operation with its name
 * ("SCPreferencesCreate", "SCPreferencesLock", "SCPreferencesUnlock",
 * "SCPreferencesCommitChanges", "SCPreferencesApplyChanges",
 * "SCPreferencesGetValue", "SCPreferencesPathGetValue", ...) and, when a
 * reference is freed, "SCPreferencesRelease". A non-zero result makes the
 * operation fail at once with that status (SCError gives it); the result is
 * ignored for "SCPreferencesRelease". Null removes the hook. */
typedef int (*SCTraceHook)(const char *operation, void *context);
void SCTraceSetHook(SCTraceHook hook, void *context);

CF_EXTERN_C_END

#endif
