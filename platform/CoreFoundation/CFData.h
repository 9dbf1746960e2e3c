/* Data: immutable and mutable byte buffers. */
#ifndef NETPREFS_CFDATA_H
#define NETPREFS_CFDATA_H

#include "CFBase.h"

/* Declares the C interface for byte buffers, which are created from bytes or as copies, read by
   pointer or range, and edited in place when mutable. */
CF_EXTERN_C_BEGIN

typedef const struct __CFData *CFDataRef;
/* Converts implicitly to CFDataRef, so every reading call accepts mutable data too. */
typedef struct __CFData *CFMutableDataRef;

CFTypeID CFDataGetTypeID(void);
CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8 *bytes, CFIndex length);
/* The result may be theData itself with one more reference; release it all the same. */
CFDataRef CFDataCreateCopy(CFAllocatorRef allocator, CFDataRef theData);
/* capacity 0 means no limit. */
CFMutableDataRef CFDataCreateMutable(CFAllocatorRef allocator, CFIndex capacity);
CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity, CFDataRef theData);
CFIndex CFDataGetLength(CFDataRef theData);
/* Lent; fetch it again after any call that changes the length. */
const UInt8 *CFDataGetBytePtr(CFDataRef theData);
UInt8 *CFDataGetMutableBytePtr(CFMutableDataRef theData);
void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8 *buffer);
void CFDataSetLength(CFMutableDataRef theData, CFIndex length);
void CFDataIncreaseLength(CFMutableDataRef theData, CFIndex extraLength);
void CFDataAppendBytes(CFMutableDataRef theData, const UInt8 *bytes, CFIndex length);
/* The two lengths may differ; the bytes behind the range move accordingly. */
void CFDataReplaceBytes(CFMutableDataRef theData, CFRange range, const UInt8 *newBytes, CFIndex newLength);
void CFDataDeleteBytes(CFMutableDataRef theData, CFRange range);

CF_EXTERN_C_END

#endif
