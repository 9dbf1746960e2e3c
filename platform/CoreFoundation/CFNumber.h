/* Numbers and booleans. */
#ifndef NETPREFS_CFNUMBER_H
#define NETPREFS_CFNUMBER_H

#include "CFBase.h"

CF_EXTERN_C_BEGIN

typedef const struct __CFBoolean *CFBooleanRef;
typedef const struct __CFNumber *CFNumberRef;

/* The two immortal booleans. */
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
CFTypeID CFBooleanGetTypeID(void);
Boolean CFBooleanGetValue(CFBooleanRef boolean);

typedef CFIndex CFNumberType;
enum {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10, /* a signed 32-bit integer on every host: takes an int32_t * */
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14, /* int32_t */
    kCFNumberMaxType = 14
};

CFTypeID CFNumberGetTypeID(void);
/* Create: a number of the given type from the value valuePtr points at. */
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType theType, const void *valuePtr);
/* An integer of a property list above 2^63-1 (up to 2^64-1) is kept
 * exactly: its type reads as kCFNumberSInt64Type, into which it does not
 * convert exactly; it compares and hashes by value with every other number. */
CFNumberType CFNumberGetType(CFNumberRef number);
CFIndex CFNumberGetByteSize(CFNumberRef number);
Boolean CFNumberIsFloatType(CFNumberRef number);
/* Stores the value converted to theType; returns true only when the
 * conversion is exact (no truncation, rounding or overflow). An inexact value
 * is stored all the same: an integer that does not fit wraps as a C cast does,
 * a fraction is truncated toward zero, a floating-point value out of an
 * integer type's range is clamped to the range (NaN gives 0). */
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void *valuePtr);
CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber, void *context);

CF_EXTERN_C_END

#endif
