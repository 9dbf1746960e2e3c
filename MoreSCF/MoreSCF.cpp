// The network configuration library core.
#include "MoreSCF.h"
#include "MoreCFQ.h"
#include "MoreSCFInternal.h"

#include <CoreServices/CoreServices.h>

using netprefs::CFRef;

// ==== Bracket, client name, statuses, system version ====

// ==== Store paths and service lookup ====

// ==== Sets, service lists, entities, identifiers, deleting, duplicating ====
