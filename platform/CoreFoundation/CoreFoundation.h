/* The property-list value layer: strings, numbers, booleans, data, dates,
 * arrays, dictionaries, XML property lists, file URLs and bundles. */
#ifndef NETPREFS_COREFOUNDATION_H
#define NETPREFS_COREFOUNDATION_H

#include "CFBase.h"
#include "CFArray.h"
#include "CFDictionary.h"
#include "CFData.h"
#include "CFString.h"
#include "CFNumber.h"
#include "CFDate.h"
#include "CFPropertyList.h"
#include "CFURL.h"
#include "CFBundle.h"

#endif
