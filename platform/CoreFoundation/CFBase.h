/* Base types, reference counting, allocators and the generic operations on
 * every property-list value.
 *
 * Ownership: functions named Create or Copy hand the caller a new reference,
 * which the caller releases with CFRelease. Functions named Get lend: the
 * value stays valid while its owner lives and is not changed.
 *
 * Passing null or a value of the wrong kind where a value of a kind is
 * required is the caller's fault: the call prints a message naming itself to
 * standard error and aborts. */
#ifndef NETPREFS_CFBASE_H
#define NETPREFS_CFBASE_H

#include <stdint.h>
#include <stddef.h>
#include <stdbool.h>

#ifdef __cplusplus
#define CF_EXTERN_C_BEGIN extern "C" {
#define CF_EXTERN_C_END }
#else
#define CF_EXTERN_C_BEGIN
#define CF_EXTERN_C_END
#endif

CF_EXTERN_C_BEGIN

/* Fixed sizes of the 32-bit platform the library was written for. */
typedef uint8_t Boolean; /* any non-zero byte is true */
typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef float Float32;
typedef double Float64;
typedef int32_t OSStatus;
typedef int16_t OSErr;
typedef uint32_t OSType;
typedef uint16_t UniChar; /* one UTF-16 code unit */
typedef int32_t CFIndex;  /* lengths and indexes count UTF-16 code units */
typedef uint32_t CFTypeID;
typedef uint32_t CFHashCode;
typedef uint32_t CFOptionFlags;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

enum {
    noErr = 0,
    paramErr = -50,
    memFullErr = -108,
    fnfErr = -43,
    bdNamErr = -37,
    coreFoundationUnknownErr = -4960
};

typedef const void *CFTypeRef;
typedef const void *CFPropertyListRef;
typedef const struct __CFAllocator *CFAllocatorRef;
typedef const struct __CFString *CFStringRef;
typedef struct __CFString *CFMutableStringRef;

typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;

static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
    CFRange range;
    range.location = location;
    range.length = length;
    return range;
}

typedef CFIndex CFComparisonResult;
enum {
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1
};
typedef CFComparisonResult (*CFComparatorFunction)(const void *val1, const void *val2, void *context);

enum {
    kCFNotFound = -1
};

/* Allocators: null and kCFAllocatorDefault both mean the default allocator. */
extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFAllocatorRef kCFAllocatorSystemDefault;
extern const CFAllocatorRef kCFAllocatorMalloc;
/* Returns a block of at least size bytes, or null; size <= 0 gives null. */
void *CFAllocatorAllocate(CFAllocatorRef allocator, CFIndex size, CFOptionFlags hint);
/* Gives back a block from CFAllocatorAllocate; null does nothing. */
void CFAllocatorDeallocate(CFAllocatorRef allocator, void *ptr);

/* Reference counting. CFRetain returns its argument. Constant strings made by
 * CFSTR and the two booleans are immortal. Both require a non-null value. */
CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);

CFTypeID CFGetTypeID(CFTypeRef cf);
/* Equality by value: numbers compare by value across number types, strings by
 * their UTF-16 units, containers member by member. Null equals only null. */
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
/* Equal values have equal hashes; null hashes to 0. */
CFHashCode CFHash(CFTypeRef cf);
/* Create: a readable description of the value. */
CFStringRef CFCopyDescription(CFTypeRef cf);
/* Create: the name of a type, such as "CFString". */
CFStringRef CFCopyTypeIDDescription(CFTypeID typeID);
/* Writes the value's description to standard error. */
void CFShow(CFTypeRef obj);

CF_EXTERN_C_END

#endif
