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
    kCFQNoSuchKeyErr = 5400,   /* a key of a key path is absent */
    kCFQUnusableDataErr = 5401 /* a value is not of the shape required, or a string does not convert in full */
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

/* ---- Property-list traversal, merge and conversion ---------------------- */

/* Called for each node of a walk, with the client's context passed through. */
typedef void (*CFQNodeApplierFunction)(CFTypeRef node, void *context);
/* Called for each entry of a container: for an array the key is a
 * kCFNumberLongType number holding the element's index. Key and value are lent. */
typedef void (*CFQEntryApplierFunction)(const void *key, const void *value, void *context);

/* Calls func on propList and then, pre-order, on every value nested in it
 * (dictionary keys are not visited). */
void CFQPropertyListDeepApplyFunction(CFPropertyListRef propList, CFQNodeApplierFunction func, void *context);
/* Calls func once per entry of the dictionary or array propList: dictionary
 * keys (strings) in ascending literal order, array elements by index. Any
 * other kind of value is an assertion failure. */
void CFQPropertyListShallowApplyFunction(CFPropertyListRef propList, CFQEntryApplierFunction func, void *context);
/* False for a dictionary or an array, true for any other value. */
Boolean CFQPropertyListIsLeaf(CFPropertyListRef propList);
/* Stores every entry of src in dst, replacing values dst already has under
 * the same keys (one level deep). Always noErr. */
OSStatus CFQDictionaryMerge(CFMutableDictionaryRef dst, CFDictionaryRef src);
/* Create: an immutable array of the dictionary's keys, or of its values, in
 * the dictionary's entry order. memFullErr or coreFoundationUnknownErr on failure. */
OSStatus CFQArrayCreateWithDictionaryKeys(CFDictionaryRef dict, CFArrayRef *result);
OSStatus CFQArrayCreateWithDictionaryValues(CFDictionaryRef dict, CFArrayRef *result);
/* Create: an immutable dictionary whose entry i is keys[i] -> values[i]; the
 * arrays must have the same count. When a key repeats, the last value wins. */
OSStatus CFQDictionaryCreateWithArrayOfKeysAndValues(CFArrayRef keys, CFArrayRef values, CFDictionaryRef *result);

/* ---- Nested dictionary paths ------------------------------------------- */

/* A key path is a block of pathElementCount keys (at least one), or an array
 * holding the keys in order: the first key is looked up in dict, each further
 * key in the dictionary found by the one before it.
 * Statuses: kCFQNoSuchKeyErr when a key is absent, kCFQUnusableDataErr when a
 * value under a key other than the last is not a dictionary,
 * coreFoundationUnknownErr when a copy cannot be made, memFullErr when the
 * keys of an array path cannot be copied. */

/* Get: the value at the path, lent by the dictionary that holds it; *result
 * is untouched on failure. */
OSStatus CFQDictionaryGetValueAtPath(CFDictionaryRef dict, const void *path[], CFIndex pathElementCount,
                                     const void **result);
OSStatus CFQDictionaryGetValueAtPathArray(CFDictionaryRef dict, CFArrayRef path, const void **result);

/* Writing is copy-on-write: every dictionary on the path below dict, down to
 * the one changed, is replaced in its parent by a new mutable copy first, so
 * a nested dictionary shared with others (or immutable) is never changed in
 * place. Only dict must be mutable. Missing intermediate dictionaries are not
 * created. */

/* Stores value (retained) under the last key. */
OSStatus CFQDictionarySetValueAtPath(CFMutableDictionaryRef dict, const void *path[], CFIndex pathElementCount,
                                     const void *value);
OSStatus CFQDictionarySetValueAtPathArray(CFMutableDictionaryRef dict, CFArrayRef path, const void *value);
/* Removes the value under the last key; kCFQNoSuchKeyErr when it is absent. */
OSStatus CFQDictionaryRemoveValueAtPath(CFMutableDictionaryRef dict, const void *path[], CFIndex pathElementCount);
OSStatus CFQDictionaryRemoveValueAtPathArray(CFMutableDictionaryRef dict, CFArrayRef path);
/* Get: the mutable dictionary that holds (or is to hold) the path's last key,
 * copying each level on the way as described above; dict itself for a path of
 * one key. Lent by its parent. */
OSStatus CFQMutableDictionaryGetParentForPath(CFMutableDictionaryRef dict, const void *path[],
                                              CFIndex pathElementCount, CFMutableDictionaryRef *result);

/* ---- Strings, bundles and XML files ------------------------------------ */

CF_EXTERN_C_END
#include <CoreServices/Files.h>
CF_EXTERN_C_BEGIN

/* Replaces *strPtr by a mutable copy normalized to Unicode form D (canonical
 * decomposition). The caller's reference passes to the function: on success
 * the old string is released and *strPtr is the new one, owned by the caller;
 * on failure (coreFoundationUnknownErr) *strPtr is unchanged. */
OSStatus CFQStringNormalize(CFStringRef *strPtr);
/* Create: str as a NUL-terminated byte string in encoding, in a block from
 * malloc that the caller frees with free. kCFQUnusableDataErr when a
 * character cannot be represented in encoding (nothing is substituted),
 * memFullErr when no block could be had. */
OSStatus CFQStringCopyCString(CFStringRef str, CFStringEncoding encoding, char **cStrPtr);
/* Fills *hfsStr with str; bdNamErr, leaving the record untouched, when str
 * has more than 255 UTF-16 units. */
OSStatus CFQStringGetHFSUniStr255(CFStringRef str, HFSUniStr255 *hfsStr);
/* Create: a string of the record's first length units; bdNamErr when the
 * length is over 255 (the record holds no more), coreFoundationUnknownErr
 * when no string could be made. */
OSStatus CFQStringCreateWithHFSUniStr255(const HFSUniStr255 *hfsStr, CFStringRef *strPtr);
/* Copy: the main bundle's translation of key in its default strings table
 * (the key itself when there is none), normalized as by CFQStringNormalize.
 * comment is for translators only. */
OSStatus CFQCopyLocalisedNormalisedString(CFStringRef key, CFStringRef comment, CFStringRef *resultPtr);
/* Create: the bundle frameworkName (such as "Name.framework") in the system's
 * Frameworks folder, with its code loaded. The folder lookup's status is
 * passed on; coreFoundationUnknownErr when the bundle cannot be made or loaded. */
OSStatus CFQBundleCreateFromFrameworkName(CFStringRef frameworkName, CFBundleRef *bundlePtr);
/* Create: the value of the XML property-list file at xmlFile; mutability is
 * one of kCFPropertyListImmutable, kCFPropertyListMutableContainers,
 * kCFPropertyListMutableContainersAndLeaves. The read's error code is passed
 * on (kCFURLResourceNotFoundError for a missing file); coreFoundationUnknownErr
 * when the read fails without one or the content is not a property list. */
OSStatus CFQPropertyListCreateFromXMLCFURL(CFURLRef xmlFile, CFPropertyListMutabilityOptions mutability,
                                           CFPropertyListRef *result);
/* The same for a file given by reference. */
OSStatus CFQPropertyListCreateFromXMLFSRef(const FSRef *xmlFile, CFPropertyListMutabilityOptions mutability,
                                           CFPropertyListRef *result);

CF_EXTERN_C_END

#endif
