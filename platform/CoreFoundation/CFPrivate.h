/* What the value layer lends the project's own programs beyond the public
 * headers: C names the shared library exports for them alone
 * (cmake/libnetprefs.map). Not installed. */
#ifndef NETPREFS_CFPRIVATE_H
#define NETPREFS_CFPRIVATE_H

#include "CFNumber.h"

#include <stdint.h>

CF_EXTERN_C_BEGIN
/* Numbers holding an unsigned 64-bit value beyond the signed range.
 * Create: a number of value. The other sets *value and returns true only for
 * a number that holds an unsigned 64-bit value. */
CFNumberRef _CFNumberCreateUnsigned64(uint64_t value);
Boolean _CFNumberGetUnsigned64(CFNumberRef number, uint64_t *value);
CF_EXTERN_C_END

#endif
