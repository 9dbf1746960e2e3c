// Property-list utilities: statuses, allocation, traversal, merging, arrays
// and dictionaries from one another, strings, bundles and XML files. Values at
// a path of keys are in MoreCFQPaths.cpp.
#include "MoreCFQ.h"
#include "MoreAssertInternal.h"
#include "MoreCFQInternal.h"

#include <CoreFoundation/CFRefPrivate.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using netprefs::isArray;
using netprefs::isDictionary;

namespace {

// Written just past a C string's bytes before they are converted: the
// conversion must end before it.
constexpr UInt8 kGuardByte = 0xA5;
// The units an HFSUniStr255 holds.
constexpr CFIndex kHFSUniStr255Capacity = 255;

// Literal order for string keys. A key of another kind cannot be compared as
// a string, so it goes after every string, ordered by kind; equal kinds keep
// their listing order (the sort is stable).
CFComparisonResult CompareKeys(const void *left, const void *right, void *)
{
    CFTypeID stringType = CFStringGetTypeID();
    CFTypeID leftType = CFGetTypeID(left);
    CFTypeID rightType = CFGetTypeID(right);
    if (leftType == stringType && rightType == stringType) {
        // Options 0 means a plain comparison by code unit, with no case folding or locale, so "B"
        // sorts before "a" and the order is the same for each user.
        return CFStringCompare(static_cast<CFStringRef>(left), static_cast<CFStringRef>(right), 0);
    }
    if (leftType == rightType) return kCFCompareEqualTo;
    // From here the kinds differ, so at most one key is a string. Keys "b", 7 and "a" end up as
    // "a", "b", 7.
    if (leftType == stringType) return kCFCompareLessThan;
    if (rightType == stringType) return kCFCompareGreaterThan;
    return leftType < rightType ? kCFCompareLessThan : kCFCompareGreaterThan;
}

// Sorting the keys alone loses their pairing with the values fetched beside them, so each value is
// looked up again by its key during the walk. The callback then sees a repeatable order that does
// not depend on how the dictionary stores its entries.
void ShallowApplyToDictionary(CFDictionaryRef dict, CFQEntryApplierFunction func, void *context)
{
    CFIndex count = CFDictionaryGetCount(dict);
    if (count == 0) return;
    netprefs::DictionaryEntries<netprefs::AllocatedBlock> entries;
    if (entries.fetch(dict) != noErr) return;

    // The sort works in place and needs a mutable array, so the fetched block is first wrapped in
    // an immutable array and then copied. Both arrays retain the keys, and the holders release the
    // arrays on return.
    CFArrayRef keysArray = CFArrayCreate(nullptr, entries.keys().data(), count, &kCFTypeArrayCallBacks);
    MoreAssert(keysArray != NULL);
    netprefs::CFRef<CFArrayRef> keysArrayHolder(keysArray);
    CFMutableArrayRef keysArrayMutable = CFArrayCreateMutableCopy(nullptr, 0, keysArray);
    MoreAssert(keysArrayMutable != NULL);
    netprefs::CFRef<CFMutableArrayRef> keysArrayMutableHolder(keysArrayMutable);
    CFArraySortValues(keysArrayMutable, CFRangeMake(0, count), CompareKeys, nullptr);

    for (CFIndex index = 0; index < count; index++) {
        const void *key = CFArrayGetValueAtIndex(keysArrayMutable, index);
        func(key, CFDictionaryGetValue(dict, key), context);
    }
}

// Gives array elements the same key and value shape as dictionary entries: an array of three
// values calls func with the keys 0, 1 and 2. Each index number is released once func returns, so
// a callback that wants to keep its key must retain it.
void ShallowApplyToArray(CFArrayRef array, CFQEntryApplierFunction func, void *context)
{
    CFIndex count = CFArrayGetCount(array);
    for (CFIndex index = 0; index < count; index++) {
        SInt32 indexValue = index;
        netprefs::CFRef<CFNumberRef> indexNumber(CFNumberCreate(nullptr, kCFNumberLongType, &indexValue));
        if (!indexNumber) continue;
        func(indexNumber.get(), CFArrayGetValueAtIndex(array, index), context);
    }
}

// Callback that CFQDictionaryMerge hands to CFDictionaryApplyFunction; context carries the
// destination dictionary. Setting, rather than adding, is what lets a source value replace one
// already stored under the same key.
void MergeOne(const void *key, const void *value, void *context)
{
    MoreAssert(context != NULL);
    CFMutableDictionaryRef dst = static_cast<CFMutableDictionaryRef>(context);
    // The context arrives as an untyped pointer, so its kind is checked here before anything is
    // stored through it.
    MoreAssert(CFGetTypeID(dst) == CFDictionaryGetTypeID());
    CFDictionarySetValue(dst, key, value);
}

// Keys (or values) of a dictionary as an immutable array.
OSStatus CreateArrayOfDictionaryMembers(CFDictionaryRef dict, bool wantKeys, CFArrayRef *result)
{
    MoreAssert(dict != NULL);
    MoreAssert(result != NULL);
    MoreAssert(*result == NULL);

    // The fetch loads keys and values together, and wantKeys only picks which block feeds the
    // array. The array retains its members, so it stays valid after the entries' storage is given
    // back.
    netprefs::DictionaryEntries<netprefs::AllocatedBlock> entries;
    OSStatus err = entries.fetch(dict);
    if (err == noErr) {
        *result = CFArrayCreate(nullptr, (wantKeys ? entries.keys() : entries.values()).data(), entries.count(),
                                &kCFTypeArrayCallBacks);
        err = CFQError(*result);
    }

    // Status and result must agree, since callers test only one of them. The count check after it
    // passes at once on failure, where there is no array to count.
    MoreAssert((err == noErr) == (*result != NULL));
    MoreAssert((*result == NULL) || (CFDictionaryGetCount(dict) == CFArrayGetCount(*result)));
    return err;
}

} // namespace

// ---- Error and object helpers ----------------------------------------------

extern "C" OSStatus CFQErrorBoolean(Boolean shouldBeTrue)
{
    return shouldBeTrue ? noErr : coreFoundationUnknownErr;
}

extern "C" OSStatus CFQError(const void *shouldBeNotNULL)
{
    return CFQErrorBoolean(shouldBeNotNULL != nullptr);
}

extern "C" CFTypeRef CFQRetain(CFTypeRef cf)
{
    // CFRetain does not accept null, so the test is what lets callers pass an optional reference.
    // Returning cf allows retaining and assigning in one expression.
    if (cf != nullptr) CFRetain(cf);
    return cf;
}

extern "C" void CFQRelease(CFTypeRef cf)
{
    // Cleanup code can call this without knowing how far the earlier steps got, as
    // CFQCopyLocalisedNormalisedString does on failure.
    if (cf != nullptr) CFRelease(cf);
}

extern "C" OSStatus CFQAllocate(size_t bytesToAllocate, void **blockPtrPtr)
{
    MoreAssert(((CFIndex) bytesToAllocate) >= 0);
    // size_t is wider than CFIndex here: a count that does not fit one is
    // refused like a negative one instead of wrapping to a small block.
    MoreAssertText(bytesToAllocate <= (size_t) INT32_MAX, "((CFIndex) bytesToAllocate) >= 0");
    MoreAssert(blockPtrPtr != NULL);
    // A non-null pointer here would be overwritten and its block lost, so the caller has to clear
    // the variable first.
    MoreAssert(*blockPtrPtr == NULL);

    // A zero-length request still yields a block the caller can free.
    CFIndex size = bytesToAllocate == 0 ? 1 : (CFIndex) bytesToAllocate;
    // The null allocator means the current default one. The block must go back through
    // CFQDeallocate, which uses the same allocator, and not through free.
    void *block = CFAllocatorAllocate(nullptr, size, 0);
    OSStatus err = block != nullptr ? noErr : memFullErr;
    *blockPtrPtr = block;

    MoreAssert((err == noErr) == (*blockPtrPtr != NULL));
    return err;
}

extern "C" void CFQDeallocate(void *blockPtr)
{
    // AllocatedBlock relies on null being accepted: its destructor calls this even when no block
    // was allocated or the allocation failed.
    if (blockPtr != nullptr) CFAllocatorDeallocate(nullptr, blockPtr);
}

// Capacity 0 sets no size limit. The CFType callbacks retain what is stored and compare keys by
// value, so two equal strings at different addresses are one key.
extern "C" OSStatus CFQDictionaryCreateMutable(CFMutableDictionaryRef *result)
{
    MoreAssert(result != NULL);
    MoreAssert(*result == NULL);

    *result = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    OSStatus err = CFQError(*result);

    MoreAssert((err == noErr) == (*result != NULL));
    return err;
}

extern "C" OSStatus CFQArrayCreateMutable(CFMutableArrayRef *result)
{
    MoreAssert(result != NULL);
    MoreAssert(*result == NULL);

    *result = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    OSStatus err = CFQError(*result);

    MoreAssert((err == noErr) == (*result != NULL));
    return err;
}

extern "C" OSStatus CFQDictionarySetNumber(CFMutableDictionaryRef dict, CFStringRef key, SInt32 value)
{
    netprefs::CFRef<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberLongType, &value));
    OSStatus err = CFQError(number.get());
    // With retaining callbacks, such as those set by CFQDictionaryCreateMutable, the dictionary
    // takes its own reference, so the holder can drop its one on return.
    if (err == noErr) CFDictionarySetValue(dict, key, number.get());
    return err;
}

// ---- Property-list traversal, merge and conversion ---------------------------

extern "C" void CFQPropertyListDeepApplyFunction(CFPropertyListRef propList, CFQNodeApplierFunction func,
                                                 void *context)
{
    MoreAssert(propList != NULL);
    MoreAssert(func != NULL);

    // The node itself comes before its contents, and a leaf ends here. For a dictionary holding an
    // array of 1 and 2 under one key and 3 under another, func runs five times: dictionary, array,
    // 1, 2 and 3, with 3 possibly ahead of the array.
    func(propList, context);
    if (isDictionary(propList)) {
        CFDictionaryRef dict = static_cast<CFDictionaryRef>(propList);
        CFIndex count = CFDictionaryGetCount(dict);
        if (count == 0) return;
        // Entries are taken in the dictionary's own order, not sorted as in the shallow walk. Each
        // nested dictionary keeps its block until its subtree is done, so memory and stack use
        // grow with the nesting depth.
        netprefs::DictionaryEntries<netprefs::AllocatedBlock> entries;
        if (entries.fetch(dict) != noErr) return;
        for (CFIndex index = 0; index < count; index++) {
            CFQPropertyListDeepApplyFunction(entries.value(index), func, context);
        }
    } else if (isArray(propList)) {
        CFArrayRef array = static_cast<CFArrayRef>(propList);
        // The count is read once before the loop, so func must not shorten the array while it is
        // being walked.
        CFIndex count = CFArrayGetCount(array);
        for (CFIndex index = 0; index < count; index++) {
            CFQPropertyListDeepApplyFunction(CFArrayGetValueAtIndex(array, index), func, context);
        }
    }
}

extern "C" void CFQPropertyListShallowApplyFunction(CFPropertyListRef propList, CFQEntryApplierFunction func,
                                                    void *context)
{
    MoreAssert(propList != NULL);
    MoreAssert(func != NULL);

    if (isDictionary(propList)) {
        ShallowApplyToDictionary(static_cast<CFDictionaryRef>(propList), func, context);
    } else if (isArray(propList)) {
        ShallowApplyToArray(static_cast<CFArrayRef>(propList), func, context);
    } else {
        // A leaf has no entries to apply func to, so passing one is a caller's mistake;
        // CFQPropertyListIsLeaf tells beforehand.
        MoreAssert(false);
    }
}

extern "C" Boolean CFQPropertyListIsLeaf(CFPropertyListRef propList)
{
    return !(isDictionary(propList) || isArray(propList));
}

extern "C" OSStatus CFQDictionaryMerge(CFMutableDictionaryRef dst, CFDictionaryRef src)
{
    MoreAssert(dst != NULL);
    MoreAssert(src != NULL);

    // Merging a dictionary into itself changes nothing; skip walking a
    // dictionary while storing into it.
    if (static_cast<CFTypeRef>(dst) != static_cast<CFTypeRef>(src)) {
        // Nested dictionaries are replaced, not combined: merging {b: {y: 2}, c: 3} into {a: 1, b:
        // {x: 1}} leaves {a: 1, b: {y: 2}, c: 3}, and x is gone.
        CFDictionaryApplyFunction(src, MergeOne, dst);
    }
    return noErr;
}

extern "C" OSStatus CFQArrayCreateWithDictionaryKeys(CFDictionaryRef dict, CFArrayRef *result)
{
    return CreateArrayOfDictionaryMembers(dict, true, result);
}

extern "C" OSStatus CFQArrayCreateWithDictionaryValues(CFDictionaryRef dict, CFArrayRef *result)
{
    return CreateArrayOfDictionaryMembers(dict, false, result);
}

extern "C" OSStatus CFQDictionaryCreateWithArrayOfKeysAndValues(CFArrayRef keys, CFArrayRef values,
                                                                CFDictionaryRef *result)
{
    MoreAssert(keys != NULL);
    MoreAssert(values != NULL);
    // The count below is taken from keys alone and also used to read values, so a shorter values
    // array would be read past its end.
    MoreAssert(CFArrayGetCount(keys) == CFArrayGetCount(values));
    MoreAssert(result != NULL);
    MoreAssert(*result == NULL);

    CFIndex count = CFArrayGetCount(keys);
    netprefs::AllocatedBlock<const void *> keysBlock;
    netprefs::AllocatedBlock<const void *> valuesBlock;
    // Two empty arrays work without a special case: a request for 0 bytes still yields a block,
    // and the result is an empty dictionary.
    OSStatus err = keysBlock.allocate((size_t) count);
    if (err == noErr) err = valuesBlock.allocate((size_t) count);
    if (err == noErr) {
        const void **keysList = keysBlock.get();
        const void **valuesList = valuesBlock.get();
        // The blocks only borrow the pointers from the two arrays. The new dictionary retains keys
        // and values itself, so it does not depend on the arrays afterwards.
        CFArrayGetValues(keys, CFRangeMake(0, count), keysList);
        CFArrayGetValues(values, CFRangeMake(0, count), valuesList);
        *result = CFDictionaryCreate(nullptr, keysList, valuesList, count, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
        err = CFQError(*result);
    }

    MoreAssert((err == noErr) == (*result != NULL));
    return err;
}

// ---- Strings, bundles and XML files -------------------------------------------

extern "C" OSStatus CFQStringNormalize(CFStringRef *strPtr)
{
    MoreAssert(strPtr != NULL);
    MoreAssert(*strPtr != NULL);

    // Normalizing edits a string in place, so it needs a mutable copy; the caller's string may be
    // immutable or shared.
    CFMutableStringRef normalized = CFStringCreateMutableCopy(nullptr, 0, *strPtr);
    OSStatus err = CFQError(normalized);
    if (err == noErr) {
        // Form D splits composed characters: U+00E9 becomes U+0065 followed by U+0301, so the
        // length in units can grow.
        CFStringNormalize(normalized, kCFStringNormalizationFormD);
        // The old string is released only once its replacement is ready, which keeps *strPtr
        // usable on failure. A caller that was merely lent the string must retain it before
        // calling.
        CFRelease(*strPtr);
        *strPtr = normalized;
    }

    MoreAssert(*strPtr != NULL);
    return err;
}

// Converts in two passes: the first has no buffer and only measures the bytes, the second fills a
// block of that size. U+00E9 in UTF-8 is one unit but measures 2 bytes, so the block has 3: two
// for the character and one at index 2 for the guard, later the terminator.
extern "C" OSStatus CFQStringCopyCString(CFStringRef str, CFStringEncoding encoding, char **cStrPtr)
{
    MoreAssert(str != NULL);
    MoreAssert(cStrPtr != NULL);
    MoreAssert(*cStrPtr == NULL);

    CFRange whole = CFRangeMake(0, CFStringGetLength(str));
    CFIndex cStrLen = 0;
    (void) CFStringGetBytes(str, whole, encoding, 0, false, nullptr, 0, &cStrLen);

    OSStatus err = noErr;
    // The extra byte also means that an empty string gets a real block of one byte, which ends up
    // holding just the terminator.
    char *block = static_cast<char *>(std::malloc((size_t) cStrLen + 1));
    if (block == nullptr) {
        err = memFullErr;
    } else {
        reinterpret_cast<UInt8 *>(block)[cStrLen] = kGuardByte;
        CFIndex converted = CFStringGetBytes(str, whole, encoding, 0, false, reinterpret_cast<UInt8 *>(block),
                                             cStrLen, nullptr);
        // The return value counts UTF-16 units consumed, not bytes written, so it is compared with
        // the string's length. With loss byte 0 the conversion stops at the first character the
        // encoding lacks: "a" followed by U+00E9 in ASCII converts 1 unit of 2, and the partial
        // block is freed.
        if (converted != whole.length) {
            std::free(block);
            err = kCFQUnusableDataErr;
        } else {
            *cStrPtr = block;
            MoreAssertText(((const UInt8 *) *cStrPtr)[cStrLen] == kGuardByte,
                           "((const UInt8 *)*cStrPtr)[cStrLen] == 0xA5");
            // The terminator takes the guard's place, so the guard has to be checked before this
            // store.
            block[cStrLen] = '\0';
        }
    }

    MoreAssert((err == noErr) == (*cStrPtr != NULL));
    return err;
}

extern "C" OSStatus CFQStringGetHFSUniStr255(CFStringRef str, HFSUniStr255 *hfsStr)
{
    MoreAssert(str != NULL);
    MoreAssert(hfsStr != NULL);

    CFIndex length = CFStringGetLength(str);
    // Tested before anything is written, so a refused string leaves the record as it was. A length
    // of 255 passes and 256 fails, and the cast to UInt16 below cannot cut off a value.
    if (length > kHFSUniStr255Capacity) return bdNamErr;
    hfsStr->length = (UInt16) length;
    CFStringGetCharacters(str, CFRangeMake(0, length), hfsStr->unicode);
    return noErr;
}

extern "C" OSStatus CFQStringCreateWithHFSUniStr255(const HFSUniStr255 *hfsStr, CFStringRef *strPtr)
{
    MoreAssert(hfsStr != NULL);
    MoreAssert(strPtr != NULL);
    MoreAssert(*strPtr == NULL);

    // A length past the record's room would read beyond it.
    OSStatus err = bdNamErr;
    // The status starts as bdNamErr and is replaced only when the length fits. Length 0 is
    // accepted and gives an empty string.
    if (hfsStr->length <= kHFSUniStr255Capacity) {
        *strPtr = CFStringCreateWithCharacters(nullptr, hfsStr->unicode, hfsStr->length);
        err = CFQError(*strPtr);
    }

    MoreAssert((err == noErr) == (*strPtr != NULL));
    return err;
}

extern "C" OSStatus CFQCopyLocalisedNormalisedString(CFStringRef key, CFStringRef comment, CFStringRef *resultPtr)
{
    MoreAssert(key != NULL);
    MoreAssert(comment != NULL);
    MoreAssert(resultPtr != NULL);
    MoreAssert(*resultPtr == NULL);

    // The key is passed a second time as the fallback value, so a missing translation yields the
    // key's own text.
    CFStringRef localised = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), key, key, nullptr);
    OSStatus err = CFQError(localised);
    // This call takes over the reference in localised: on success the variable holds the
    // normalized copy, on failure still the old string. Either way exactly one reference is left
    // to hand on or release.
    if (err == noErr) err = CFQStringNormalize(&localised);
    if (err == noErr) {
        *resultPtr = localised;
    } else {
        // Reached with null when the lookup itself failed, and with the unnormalized string when
        // only the normalizing failed.
        CFQRelease(localised);
    }

    MoreAssert((err == noErr) == (*resultPtr != NULL));
    return err;
}

// Each step runs only while err is noErr, so the first failure skips the rest and its status is
// the one returned. The holders release whatever was made up to that point.
extern "C" OSStatus CFQBundleCreateFromFrameworkName(CFStringRef frameworkName, CFBundleRef *bundlePtr)
{
    MoreAssert(frameworkName != NULL);
    MoreAssert(bundlePtr != NULL);
    MoreAssert(*bundlePtr == NULL);

    // One entry of the Frameworks folder, so that the name cannot reach code outside it.
    OSStatus err = netprefs::isFileNameString(frameworkName) ? noErr : paramErr;
    FSRef frameworksFolder;
    if (err == noErr) err = FSFindFolder(kOnAppropriateDisk, kFrameworksFolderType, kCreateFolder, &frameworksFolder);
    netprefs::CFRef<CFURLRef> folderURL;
    if (err == noErr) {
        folderURL.reset(CFURLCreateFromFSRef(kCFAllocatorSystemDefault, &frameworksFolder));
        err = CFQError(folderURL.get());
    }
    netprefs::CFRef<CFURLRef> bundleURL;
    if (err == noErr) {
        bundleURL.reset(CFURLCreateCopyAppendingPathComponent(kCFAllocatorSystemDefault, folderURL.get(),
                                                              frameworkName, false));
        err = CFQError(bundleURL.get());
    }
    netprefs::CFRef<CFBundleRef> bundle;
    if (err == noErr) {
        bundle.reset(CFBundleCreate(kCFAllocatorSystemDefault, bundleURL.get()));
        err = CFQError(bundle.get());
    }
    // The code is loaded before the bundle is handed over, so a bundle that exists but cannot be
    // loaded counts as a failure and is released by its holder.
    if (err == noErr) err = CFQErrorBoolean(CFBundleLoadExecutable(bundle.get()));
    if (err == noErr) *bundlePtr = bundle.release();

    MoreAssert((err == noErr) == (*bundlePtr != NULL));
    return err;
}

extern "C" OSStatus CFQPropertyListCreateFromXMLCFURL(CFURLRef xmlFile, CFPropertyListMutabilityOptions mutability,
                                                      CFPropertyListRef *result)
{
    MoreAssert(xmlFile != NULL);
    MoreAssert(result != NULL);
    MoreAssert(*result == NULL);

    netprefs::CFRef<CFDataRef> content;
    SInt32 errorCode = 0;
    // The two nulls after the content are the resource properties and the list of wanted ones;
    // only the bytes of the file are needed.
    Boolean read = CFURLCreateDataAndPropertiesFromResource(nullptr, xmlFile, content.addressForFill(), nullptr,
                                                            nullptr, &errorCode);
    OSStatus err = noErr;
    // A specific error code takes precedence over the read flag. The next branch covers a read
    // that failed, or gave no data, while leaving the code at 0, which would otherwise pass for
    // success.
    if (errorCode != 0) {
        err = errorCode;
    } else if (!read || !content) {
        err = coreFoundationUnknownErr;
    } else {
        *result = CFPropertyListCreateFromXMLData(nullptr, content.get(), mutability, nullptr);
        err = CFQError(*result);
    }

    MoreAssert((err == noErr) == (*result != NULL));
    return err;
}

extern "C" OSStatus CFQPropertyListCreateFromXMLFSRef(const FSRef *xmlFile, CFPropertyListMutabilityOptions mutability,
                                                      CFPropertyListRef *result)
{
    MoreAssert(xmlFile != NULL);
    MoreAssert(result != NULL);
    MoreAssert(*result == NULL);

    netprefs::CFRef<CFURLRef> url(CFURLCreateFromFSRef(nullptr, xmlFile));
    OSStatus err = CFQError(url.get());
    // The URL is needed only during this call. Statuses from reading and parsing pass through
    // unchanged, so both variants report the same errors for the same file.
    if (err == noErr) err = CFQPropertyListCreateFromXMLCFURL(url.get(), mutability, result);

    MoreAssert((err == noErr) == (*result != NULL));
    return err;
}
