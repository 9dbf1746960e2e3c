/* The library's assertions: the bottom of the library, below the property-list
 * utilities, so that every source may use them. Not installed. */
#ifndef NETPREFS_MOREASSERTINTERNAL_H
#define NETPREFS_MOREASSERTINTERNAL_H

#include <CoreFoundation/CoreFoundation.h>

CF_EXTERN_C_BEGIN

/* Prints "FILE:LINE: failed assertion `CONDITION'" to standard error, flushes
 * it and aborts. */
__attribute__((noreturn)) void MoreAssertFailed(const char *file, unsigned line, const char *condition);

CF_EXTERN_C_END

/* Preconditions and postconditions; on in every build type. */
#define MoreAssert(condition) MoreAssertText(condition, #condition)
/* The same, printing text as the condition: for a condition whose printed
 * form differs from the code (a constant's literal value, a four-character
 * code). */
#define MoreAssertText(condition, text) ((condition) ? (void) 0 : MoreAssertFailed(__FILE__, __LINE__, text))

#endif
