/* Property-list utilities: status mapping, null-tolerant reference helpers,
 * containers, nested dictionary paths, traversal and merging, strings,
 * bundles and XML property-list files.
 *
 * Out-parameters must be non-null and point at null on entry; they are set
 * exactly when the status is noErr. Create and Copy hand the caller a
 * reference; Get lends. */
#ifndef NETPREFS_MORECFQ_H
#define NETPREFS_MORECFQ_H

#include <CoreFoundation/CoreFoundation.h>

CF_EXTERN_C_BEGIN

enum {
    kCFQNoSuchKeyErr = 5400,     /* a key of a key path is absent */
    kCFQUnusableDataErr = 5401   /* a value is not of the shape required, or a string does not convert in full */
};

/* noErr for true, coreFoundationUnknownErr (-4960) for false. */
OSStatus CFQErrorBoolean(Boolean shouldBeTrue);
/* noErr for a non-null reference, coreFoundationUnknownErr for null. */
OSStatus CFQError(const void *shouldBeNotNULL);
/* Retains cf when non-null; returns cf. */
CFTypeRef CFQRetain(CFTypeRef cf);
/* Releases cf when non-null. */
void CFQRelease(CFTypeRef cf);
/* A block of bytesToAllocate bytes (1 for 0), given back with CFQDeallocate;
 * memFullErr when none could be had. */
OSStatus CFQAllocate(size_t bytesToAllocate, void **blockPtrPtr);
void CFQDeallocate(void *blockPtr);
/* Create: an empty mutable dictionary or array of property-list values. */
OSStatus CFQDictionaryCreateMutable(CFMutableDictionaryRef *result);
OSStatus CFQArrayCreateMutable(CFMutableArrayRef *result);
/* Stores value as a kCFNumberLongType number under key; on failure changes nothing. */
OSStatus CFQDictionarySetNumber(CFMutableDictionaryRef dict, CFStringRef key, SInt32 value);

CF_EXTERN_C_END

#endif
