/* The device registry: matching, iterating entries, reading properties and
 * walking to parents. */
#ifndef NETPREFS_IOKIT_H
#define NETPREFS_IOKIT_H

#include "IOKitKeys.h"
#include "IOKitLib.h"

#endif
