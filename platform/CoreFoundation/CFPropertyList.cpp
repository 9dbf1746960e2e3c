// Property lists: deep copies and validity checks. The XML form is read in
// CFPropertyListXMLReader.cpp and written in CFPropertyListXMLWriter.cpp.
#include "CFPropertyList.h"

#include "CFArray.h"
#include "CFData.h"
#include "CFDate.h"
#include "CFDictionary.h"
#include "CFInternal.h"
#include "CFNumber.h"
#include "CFPropertyListInternal.h"
#include "CFRefPrivate.h"
#include "CFString.h"

namespace {

using netprefs::kTypeIDArray, netprefs::kTypeIDBoolean, netprefs::kTypeIDData, netprefs::kTypeIDDate,
    netprefs::kTypeIDDictionary, netprefs::kTypeIDNumber, netprefs::kTypeIDString;
using netprefs::DictionaryEntries;
using namespace netprefs::plist;

// ---------------------------------------------------------------------------
// Deep copies and validity

CFTypeRef deepCopy(CFTypeRef value, CFOptionFlags mutability, int depth) {
    // The root has depth 0, so a value at depth 512 is still copied and one at 513 makes the whole
    // copy fail. The bound also ends the recursion when a container holds itself.
    if (depth > kMaxNesting) return nullptr;
    // Anything but the immutable option makes containers mutable, while leaves need an exact
    // match: an option of 3 gives mutable containers with immutable leaves.
    const bool mutableContainers = mutability != kCFPropertyListImmutable;
    const bool mutableLeaves = mutability == kCFPropertyListMutableContainersAndLeaves;
    const CFTypeID type = typeOf(value);
    if (type == kTypeIDString) {
        auto string = static_cast<CFStringRef>(value);
        return mutableLeaves ? CFStringCreateMutableCopy(nullptr, 0, string) : CFStringCreateCopy(nullptr, string);
    }
    if (type == kTypeIDData) {
        auto data = static_cast<CFDataRef>(value);
        return mutableLeaves ? CFDataCreateMutableCopy(nullptr, 0, data) : CFDataCreateCopy(nullptr, data);
    }
    // These are shared under every option. The retain gives the caller a reference to own, just as
    // a real copy would.
    if (type == kTypeIDNumber || type == kTypeIDBoolean || type == kTypeIDDate) return CFRetain(value);
    if (type == kTypeIDArray) {
        auto array = static_cast<CFArrayRef>(value);
        // Owns the copies made so far, so an early return below releases them.
        Pending<CFTypeRef> items;
        const CFIndex count = CFArrayGetCount(array);
        items.items.reserve(static_cast<size_t>(count));
        for (CFIndex i = 0; i < count; ++i) {
            CFTypeRef copy = deepCopy(CFArrayGetValueAtIndex(array, i), mutability, depth + 1);
            // One element that cannot be copied fails the whole array; no partial copy is
            // returned.
            if (!copy) return nullptr;
            items.items.push_back(copy);
        }
        // handOver empties the list, so the destructor does not release references the new array
        // has adopted.
        return makeArray(items.handOver(), mutableContainers);
    }
    if (type == kTypeIDDictionary) {
        DictionaryEntries<> listing;
        listing.fetch(static_cast<CFDictionaryRef>(value));
        Pending<std::pair<CFTypeRef, CFTypeRef>> entries;
        entries.items.reserve(size_t(listing.count()));
        for (CFIndex i = 0; i < listing.count(); ++i) {
            if (typeOf(listing.key(i)) != kTypeIDString) return nullptr;
            // Keys are copied immutable even when mutable leaves were asked for, since changing a
            // key in place would upset lookup in the dictionary.
            CFTypeRef key = CFStringCreateCopy(nullptr, static_cast<CFStringRef>(listing.key(i)));
            if (!key) return nullptr;
            CFTypeRef copy = deepCopy(listing.value(i), mutability, depth + 1);
            if (!copy) {
                // The key is not in entries yet, so Pending would not release it; pairs added
                // earlier are released by its destructor.
                CFRelease(key);
                return nullptr;
            }
            entries.items.emplace_back(key, copy);
        }
        return makeDictionary(entries.handOver(), mutableContainers);
    }
    // A value of any other type is no property list, and the null travels up through every
    // enclosing container.
    return nullptr;
}

bool isValid(CFTypeRef value, CFPropertyListFormat format, int depth) {
    // The null test must come first, because typeOf goes through the object. The depth bound is
    // the same as in deepCopy.
    if (!value || depth > kMaxNesting) return false;
    const CFTypeID type = typeOf(value);
    if (type == kTypeIDString || type == kTypeIDData) return true;
    // The OpenStep format has only strings, data, arrays and dictionaries, so one number anywhere
    // in a tree makes the tree invalid for it.
    if (type == kTypeIDNumber || type == kTypeIDBoolean || type == kTypeIDDate)
        return format != kCFPropertyListOpenStepFormat;
    if (type == kTypeIDArray) {
        auto array = static_cast<CFArrayRef>(value);
        const CFIndex count = CFArrayGetCount(array);
        for (CFIndex i = 0; i < count; ++i) {
            if (!isValid(CFArrayGetValueAtIndex(array, i), format, depth + 1)) return false;
        }
        return true;
    }
    if (type == kTypeIDDictionary) {
        DictionaryEntries<> listing;
        listing.fetch(static_cast<CFDictionaryRef>(value));
        for (CFIndex i = 0; i < listing.count(); ++i) {
            // A dictionary may hold a null key, which has to be refused before typeOf looks at it.
            if (!listing.key(i) || typeOf(listing.key(i)) != kTypeIDString) return false;
            if (!isValid(listing.value(i), format, depth + 1)) return false;
        }
        return true;
    }
    return false;
}

} // namespace

extern "C" {

CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef, CFPropertyListRef propertyList,
                                               CFOptionFlags mutabilityOption) {
    // deepCopy reads the type of its argument straight away, so a null root is turned away here.
    if (!propertyList) return nullptr;
    return deepCopy(propertyList, mutabilityOption, 0);
}

} // extern "C"

extern "C" {

Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format) {
    // An unknown format is refused before the tree is walked, even if the tree itself is valid.
    // XML and binary get the same checks; only OpenStep narrows the allowed types.
    switch (format) {
    case kCFPropertyListOpenStepFormat:
    case kCFPropertyListXMLFormat_v1_0:
    case kCFPropertyListBinaryFormat_v1_0: return isValid(plist, format, 0);
    default: return false;
    }
}

} // extern "C"
