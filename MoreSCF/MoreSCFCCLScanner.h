/* The modem script scanner: the sorted list of the modem scripts installed on
 * the machine, and which of them is the default script.
 *
 * Modem scripts are the visible files of the modem scripts folders of the
 * user, local and system domains, read in that order (the network domain has
 * none); only when none of those folders exists, the folder on the system disk
 * is read. Hidden files, names beginning with "." and subfolders are not
 * scripts. */
#ifndef NETPREFS_MORESCFCCLSCANNER_H
#define NETPREFS_MORESCFCCLSCANNER_H

#include <CoreFoundation/CoreFoundation.h>

CF_EXTERN_C_BEGIN

/* Create: *result, a mutable array of the scripts' file names, sorted
 * case-insensitively, numerically and in the user's locale, with exact
 * duplicates listed once (names that differ in case are both kept). result
 * must be non-null and point at null on entry.
 *
 * When indexOfDefaultCCL is given, it receives the index of the default
 * script in the array, or 0 when that script is not installed or the array is
 * empty. The default is the name set with MoreSCSetDefaultCCL; when none is
 * set, the first call that asks for the index chooses it and keeps it for the
 * process: "Apple Internal 56K Modem (v.92)" on systems before 10.4 whose
 * internal modem supports modem-on-hold, else
 * "Apple Internal 56K Modem (v.90)".
 *
 * No folder anywhere gives an empty array and noErr. A folder that cannot be
 * read fails the whole call with the File Manager's status; memFullErr or
 * coreFoundationUnknownErr when memory or a string cannot be had. Nothing is
 * written on failure. */
OSStatus MoreSCCreateCCLArray(CFMutableArrayRef *result, CFIndex *indexOfDefaultCCL);

/* Makes ccl the default script name for every later call (retained; the name
 * held before is released). Null clears it, so that the next call that asks
 * for the index chooses the default again. */
void MoreSCSetDefaultCCL(CFStringRef ccl);

CF_EXTERN_C_END

#endif
