/* What the library lends the project's own programs and tests beyond its
 * public headers: C names the shared library exports for them alone
 * (cmake/libnetprefs.map). Not installed. */
#ifndef NETPREFS_MORESCFPRIVATE_H
#define NETPREFS_MORESCFPRIVATE_H

#include <CoreFoundation/CoreFoundation.h>

CF_EXTERN_C_BEGIN

/* Whether a bracket closed with a change since the outermost open, and
 * putting that mark back: an operation built from others that undoes its
 * work on failure restores the mark it found, so that it leaves nothing for
 * the outermost close to commit; the command line clears it for a dry run.
 * Only inside a bracket. */
Boolean MoreSCChangeMarked(void);
void MoreSCRestoreChangeMark(Boolean marked);

/* Clears the cached system version, so that the next MoreSCGetSystemVersion
 * asks the platform again. For tests that change the system version file. */
void MoreSCForgetSystemVersion(void);

CF_EXTERN_C_END

#endif
