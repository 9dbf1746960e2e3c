// Property-list utilities: values at a path of keys through nested
// dictionaries.
#include "MoreCFQ.h"
#include "MoreAssertInternal.h"

#include <CoreFoundation/CFRefPrivate.h>

#include <cstdlib>

using netprefs::isDictionary;

namespace {

// Copies the keys of an array path into a block from malloc, freed by the caller.
OSStatus PathArrayHelper(CFArrayRef path, const void ***pathElements)
{
    MoreAssert(path != NULL);
    MoreAssert(pathElements != NULL);
    CFIndex pathElementCount = CFArrayGetCount(path);
    // The path functions index the last key as count - 1, so an empty path is refused here. It
    // also avoids a zero-sized malloc, which may return null and would look like a lack of memory.
    MoreAssert(pathElementCount > 0);

    OSStatus err = noErr;
    *pathElements = static_cast<const void **>(std::malloc(sizeof(const void *) * (size_t) pathElementCount));
    if (*pathElements == NULL) {
        err = memFullErr;
    } else {
        // The keys are copied as bare pointers without being retained, so the array must outlive
        // the use of the block.
        CFArrayGetValues(path, CFRangeMake(0, pathElementCount), *pathElements);
    }

    MoreAssert((err == noErr) == (*pathElements != NULL));
    return err;
}

// Runs a block-form path operation on the keys of an array path.
template <typename BlockForm>
OSStatus WithPathArray(CFArrayRef path, BlockForm blockForm)
{
    const void **pathElements = nullptr;
    OSStatus err = PathArrayHelper(path, &pathElements);
    if (err == noErr) {
        // The block is lent only for the length of this call, so an operation must not keep the
        // pointer.
        err = blockForm(pathElements, CFArrayGetCount(path));
        // The block is freed whatever status the operation returned. When the helper failed there
        // is no block, so this branch is skipped.
        std::free(pathElements);
    }
    return err;
}

} // namespace

extern "C" OSStatus CFQDictionaryGetValueAtPath(CFDictionaryRef dict, const void *path[], CFIndex pathElementCount,
                                                const void **result)
{
    MoreAssert(dict != NULL);
    MoreAssert(path != NULL);
    MoreAssert(pathElementCount > 0);
    MoreAssert(result != NULL);

    CFDictionaryRef current = dict;
    // For the path a, b in {a={b=5}}, the first round finds {b=5} and makes it current; the second
    // is the last key, so 5 becomes the result.
    for (CFIndex index = 0; index < pathElementCount; index++) {
        const void *value = nullptr;
        // The lookup reports presence separately from the value, so a key stored with a null value
        // is not mistaken for an absent one.
        if (!CFDictionaryGetValueIfPresent(current, path[index], &value)) return kCFQNoSuchKeyErr;
        // The last value is handed out before the dictionary test below, so it may be of any kind.
        // Only values that must be descended into have to be dictionaries.
        if (index == pathElementCount - 1) {
            *result = value;
            break;
        }
        if (value == nullptr || !isDictionary(value)) return kCFQUnusableDataErr;
        current = static_cast<CFDictionaryRef>(value);
    }
    return noErr;
}

extern "C" OSStatus CFQDictionaryGetValueAtPathArray(CFDictionaryRef dict, CFArrayRef path, const void **result)
{
    MoreAssert(dict != NULL);
    MoreAssert(path != NULL);
    MoreAssert(result != NULL);

    return WithPathArray(path, [&](const void **keys, CFIndex count) {
        return CFQDictionaryGetValueAtPath(dict, keys, count, result);
    });
}

extern "C" OSStatus CFQMutableDictionaryGetParentForPath(CFMutableDictionaryRef dict, const void *path[],
                                                         CFIndex pathElementCount, CFMutableDictionaryRef *result)
{
    MoreAssert(dict != NULL);
    MoreAssert(path != NULL);
    MoreAssert(pathElementCount > 0);
    MoreAssert(result != NULL);

    OSStatus err = noErr;
    CFMutableDictionaryRef current = dict;
    // The loop stops before the last key, which the caller handles. For the path a, b, c it
    // replaces a and b with copies and returns the copy of b; for a single key it does not run and
    // dict itself is returned.
    for (CFIndex index = 0; index < pathElementCount - 1; index++) {
        const void *child = nullptr;
        if (!CFDictionaryGetValueIfPresent(current, path[index], &child)) {
            // Levels copied before a failure stay in place. If a exists but b does not, a has
            // already been replaced by an equal copy, so a reference borrowed earlier to the old a
            // may no longer be valid even though the call failed.
            err = kCFQNoSuchKeyErr;
            break;
        }
        if (child == nullptr || !isDictionary(child)) {
            err = kCFQUnusableDataErr;
            break;
        }
        // The copy is one level deep: its nested dictionaries are still the shared originals until
        // the next round copies the one on the path.
        CFMutableDictionaryRef mutableChild =
            CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(child));
        if (mutableChild == nullptr) {
            err = coreFoundationUnknownErr;
            break;
        }
        // Storing the copy may release the last reference to the original, so child must not be
        // used after this line.
        CFDictionarySetValue(current, path[index], mutableChild);
        // One reference comes from the creation and one from the parent. A parent whose callbacks
        // do not retain would fail here, before the release below could destroy the copy still in
        // use.
        MoreAssert(CFGetRetainCount(mutableChild) >= 2);
        CFRelease(mutableChild);
        // From here the parent's reference alone keeps the copy alive, which is why the result is
        // lent and lasts only while its parent holds it.
        current = mutableChild;
    }
    *result = err == noErr ? current : nullptr;

    MoreAssert((err == noErr) == (*result != NULL));
    return err;
}

extern "C" OSStatus CFQDictionarySetValueAtPath(CFMutableDictionaryRef dict, const void *path[],
                                                CFIndex pathElementCount, const void *value)
{
    MoreAssert(dict != NULL);
    MoreAssert(path != NULL);
    MoreAssert(pathElementCount > 0);
    MoreAssert(value != NULL);

    CFMutableDictionaryRef parent = nullptr;
    OSStatus err = CFQMutableDictionaryGetParentForPath(dict, path, pathElementCount, &parent);
    // The parent is either dict or a fresh mutable copy, so the store does not alter an original
    // nested dictionary that others share.
    if (err == noErr) CFDictionarySetValue(parent, path[pathElementCount - 1], value);
    return err;
}

extern "C" OSStatus CFQDictionarySetValueAtPathArray(CFMutableDictionaryRef dict, CFArrayRef path, const void *value)
{
    MoreAssert(dict != NULL);
    MoreAssert(path != NULL);

    return WithPathArray(path, [&](const void **keys, CFIndex count) {
        // The null check on value is left to the block form, which runs it before touching the
        // dictionary.
        return CFQDictionarySetValueAtPath(dict, keys, count, value);
    });
}

extern "C" OSStatus CFQDictionaryRemoveValueAtPath(CFMutableDictionaryRef dict, const void *path[],
                                                   CFIndex pathElementCount)
{
    MoreAssert(dict != NULL);
    MoreAssert(path != NULL);
    MoreAssert(pathElementCount > 0);

    CFMutableDictionaryRef parent = nullptr;
    OSStatus err = CFQMutableDictionaryGetParentForPath(dict, path, pathElementCount, &parent);
    if (err == noErr) {
        const void *lastKey = path[pathElementCount - 1];
        // CFDictionaryRemoveValue does nothing for a missing key and reports nothing, so presence
        // is tested first to give a status.
        if (CFDictionaryContainsKey(parent, lastKey)) CFDictionaryRemoveValue(parent, lastKey);
        else err = kCFQNoSuchKeyErr;
    }
    return err;
}

extern "C" OSStatus CFQDictionaryRemoveValueAtPathArray(CFMutableDictionaryRef dict, CFArrayRef path)
{
    MoreAssert(dict != NULL);
    MoreAssert(path != NULL);

    return WithPathArray(path, [&](const void **keys, CFIndex count) {
        return CFQDictionaryRemoveValueAtPath(dict, keys, count);
    });
}
