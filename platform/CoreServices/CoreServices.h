/* System services: the system version, zero-filling and the folders of the
 * file system. */
#ifndef NETPREFS_CORESERVICES_H
#define NETPREFS_CORESERVICES_H

#include <CoreFoundation/CoreFoundation.h>
#include "Gestalt.h"
#include "Files.h"

#endif
