/* Dates: seconds since 2001-01-01 00:00:00 UTC. */
#ifndef NETPREFS_CFDATE_H
#define NETPREFS_CFDATE_H

#include "CFBase.h"

/* Declares an opaque date value built on a double count of seconds, with calls to create, read and
   compare it and to get the current time. */
CF_EXTERN_C_BEGIN

typedef double CFTimeInterval;
typedef CFTimeInterval CFAbsoluteTime;
typedef const struct __CFDate *CFDateRef;

/* Seconds between 1970-01-01 and 2001-01-01. */
extern const CFTimeInterval kCFAbsoluteTimeIntervalSince1970;

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);
CFTypeID CFDateGetTypeID(void);
/* The new date starts with one reference, which the caller owns. */
CFDateRef CFDateCreate(CFAllocatorRef allocator, CFAbsoluteTime at);
CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate);
CFComparisonResult CFDateCompare(CFDateRef theDate, CFDateRef otherDate, void *context);

CF_EXTERN_C_END

#endif
