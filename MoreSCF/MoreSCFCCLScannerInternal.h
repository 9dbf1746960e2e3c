/* The modem script scanner's folder step, for its tests and benchmark. Not
 * installed. */
#ifndef NETPREFS_MORESCFCCLSCANNERINTERNAL_H
#define NETPREFS_MORESCFCCLSCANNERINTERNAL_H

#include "MoreSCFCCLScanner.h"

#include <CoreServices/CoreServices.h>

CF_EXTERN_C_BEGIN

/* Appends the names of the modem scripts in the folder to result, reading it
 * in batches of 50; the names appended before a failure stay. */
OSStatus AddCCLsInFolderToArray(const FSRef *folderRef, CFMutableArrayRef result);

CF_EXTERN_C_END

#endif
