/* Dictionaries: keys to values; entries are listed in insertion order. */
#ifndef NETPREFS_CFDICTIONARY_H
#define NETPREFS_CFDICTIONARY_H

#include "CFBase.h"

/* Declares an opaque dictionary in an immutable and a mutable form, whose treatment of keys and
   values is set by callback structs given at creation. The calls take either form for reading,
   while those that change entries abort on an immutable one. Values are lent by the reading calls,
   and references are owned by whoever called a create function. */
CF_EXTERN_C_BEGIN

typedef const void *(*CFDictionaryRetainCallBack)(CFAllocatorRef allocator, const void *value);
typedef void (*CFDictionaryReleaseCallBack)(CFAllocatorRef allocator, const void *value);
/* The returned string is released by the dictionary after use; null adds no text. */
typedef CFStringRef (*CFDictionaryCopyDescriptionCallBack)(const void *value);
/* Called only for pointers that differ, since identical ones count as equal. */
typedef Boolean (*CFDictionaryEqualCallBack)(const void *value1, const void *value2);
/* Keys that compare equal must give equal hashes, or lookups miss them. */
typedef CFHashCode (*CFDictionaryHashCallBack)(const void *value);
typedef struct {
    CFIndex version;
    /* Returns the pointer to store, which may be a copy. When null, the pointer is stored as
       given. */
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
    /* When null, the hash is made from the key's address. */
    CFDictionaryHashCallBack hash;
} CFDictionaryKeyCallBacks;
/* Has no hash member because values are never looked up through an index. */
typedef struct {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
} CFDictionaryValueCallBacks;

/* Keys and values retained, keys compared with CFEqual and CFHash. Null
 * callbacks: neither retained nor released, compared by address. */
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
/* Differs from the type callbacks in that a key is copied, not retained, when it is added, so keys
   must be strings. */
extern const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

typedef void (*CFDictionaryApplierFunction)(const void *key, const void *value, void *context);

typedef const struct __CFDictionary *CFDictionaryRef;
typedef struct __CFDictionary *CFMutableDictionaryRef;

CFTypeID CFDictionaryGetTypeID(void);
/* Returns null for a negative numValues, or for a missing array when numValues is above 0. */
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void **keys, const void **values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks *keyCallBacks,
                                   const CFDictionaryValueCallBacks *valueCallBacks);
/* May return the same object with one more reference when theDict is immutable; release it either
   way. */
CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef allocator, CFDictionaryRef theDict);
/* capacity 0 means no limit. */
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks *keyCallBacks,
                                                 const CFDictionaryValueCallBacks *valueCallBacks);
/* The copy has the callbacks of theDict. */
CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity, CFDictionaryRef theDict);

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict);
CFIndex CFDictionaryGetCountOfKey(CFDictionaryRef theDict, const void *key);
/* Compares every entry, so the time grows with the size of the dictionary. */
CFIndex CFDictionaryGetCountOfValue(CFDictionaryRef theDict, const void *value);
Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void *key);
Boolean CFDictionaryContainsValue(CFDictionaryRef theDict, const void *value);
/* Get: lends the value, or null. */
const void *CFDictionaryGetValue(CFDictionaryRef theDict, const void *key);
/* Tells a missing key from a stored null, which CFDictionaryGetValue cannot. The value argument
   may be null. */
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void *key, const void **value);
/* Fills the arrays (either may be null) in the dictionary's entry order. */
void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void **keys, const void **values);
/* The applier must not change the dictionary while it runs. */
void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier, void *context);

/* Add: only when the key is absent. Set: add or replace. Replace: only when present. */
void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void *key, const void *value);
void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void *key, const void *value);
void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, const void *key, const void *value);
/* Does nothing when the key is absent. */
void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void *key);
void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict);

CF_EXTERN_C_END

#endif
