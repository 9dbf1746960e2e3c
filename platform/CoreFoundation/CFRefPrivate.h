// RAII holder for one owned reference of a property-list value, the
// predicates on a value's kind, the listing of a dictionary's entries and the
// predicates on names that become one component of a path, for the C++
// sources of the platform and the library. Not installed.
#ifndef NETPREFS_CFREFPRIVATE_H
#define NETPREFS_CFREFPRIVATE_H

#include "CFArray.h"
#include "CFBase.h"
#include "CFData.h"
#include "CFDictionary.h"
#include "CFNumber.h"
#include "CFString.h"
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace netprefs {

template <typename Ref>
class CFRef {
public:
    CFRef() = default;
    // Takes over a reference the caller owns (from a Create or Copy call).
    explicit CFRef(Ref ref) : ref_(ref) {}
    // Adds an owner to a lent reference.
    static CFRef retain(Ref ref) {
        if (ref) CFRetain(ref);
        return CFRef(ref);
    }
    CFRef(const CFRef &other) : ref_(other.ref_) {
        if (ref_) CFRetain(ref_);
    }
    CFRef(CFRef &&other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    CFRef &operator=(CFRef other) noexcept {
        std::swap(ref_, other.ref_);
        return *this;
    }
    ~CFRef() {
        if (ref_) CFRelease(ref_);
    }

    Ref get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }
    // Hands the reference to the caller, who then owns it.
    Ref release() { return std::exchange(ref_, nullptr); }
    void reset(Ref ref = nullptr) { CFRef(ref).swap(*this); }
    void swap(CFRef &other) noexcept { std::swap(ref_, other.ref_); }
    // For calls that fill an out-parameter with an owned reference.
    Ref *addressForFill() {
        reset();
        return &ref_;
    }

private:
    Ref ref_ = nullptr;
};

// Whether value is non-null and of the kind typeID.
inline bool hasType(CFTypeRef value, CFTypeID typeID) { return value != nullptr && CFGetTypeID(value) == typeID; }
inline bool isDictionary(CFTypeRef value) { return hasType(value, CFDictionaryGetTypeID()); }
inline bool isString(CFTypeRef value) { return hasType(value, CFStringGetTypeID()); }
inline bool isArray(CFTypeRef value) { return hasType(value, CFArrayGetTypeID()); }
inline bool isNumber(CFTypeRef value) { return hasType(value, CFNumberGetTypeID()); }
inline bool isData(CFTypeRef value) { return hasType(value, CFDataGetTypeID()); }

// Memory from the C++ heap for a listing: grows to the largest count asked
// for and is reused below it.
template <typename Element>
class PlainBlock {
public:
    OSStatus allocate(size_t count) {
        if (count > capacity_) {
            elements_ = std::make_unique_for_overwrite<Element[]>(count);
            capacity_ = count;
        }
        return noErr;
    }
    Element *get() const { return elements_.get(); }

private:
    std::unique_ptr<Element[]> elements_;
    size_t capacity_ = 0;
};

// The keys, or keys and values, of a dictionary listed in its order into
// blocks of Block storage: a class with OSStatus allocate(count) and
// Element *get() const. The platform lists into PlainBlock, whose status is
// always noErr; the library into its own allocator's blocks.
template <template <typename> class Block = PlainBlock>
class DictionaryEntries {
public:
    // Lists keys and values; the storage's status.
    OSStatus fetch(CFDictionaryRef dict) { return list(dict, true); }
    // Lists keys alone: values() is then not to be read.
    OSStatus fetchKeys(CFDictionaryRef dict) { return list(dict, false); }

    CFIndex count() const { return count_; }
    std::span<const void *> keys() const { return {keys_.get(), size_t(count_)}; }
    std::span<const void *> values() const { return {values_.get(), size_t(count_)}; }
    const void *key(CFIndex index) const { return keys_.get()[index]; }
    const void *value(CFIndex index) const { return values_.get()[index]; }

private:
    OSStatus list(CFDictionaryRef dict, bool withValues) {
        const CFIndex count = CFDictionaryGetCount(dict);
        OSStatus err = keys_.allocate(size_t(count));
        if (err == noErr && withValues) err = values_.allocate(size_t(count));
        if (err == noErr) {
            CFDictionaryGetKeysAndValues(dict, keys_.get(), withValues ? values_.get() : nullptr);
            count_ = count;
        }
        return err;
    }

    Block<const void *> keys_;
    Block<const void *> values_;
    CFIndex count_ = 0;
};

// Whether a byte is an ASCII control character (C0 or DEL).
inline bool isControlCharacter(unsigned char c) { return c < 0x20 || c == 0x7f; }
// Whether text holds one: it would break the line, the file or the terminal
// it is written to.
inline bool hasControlCharacter(std::string_view text) {
    for (char c : text)
        if (isControlCharacter(static_cast<unsigned char>(c))) return true;
    return false;
}

// Whether text is one component of a "/"-separated path: not empty, no "/".
inline bool isPathComponent(std::string_view text) { return !text.empty() && text.find('/') == std::string_view::npos; }
// Whether text names an entry of a folder and nothing else: a path component
// other than "." and "..".
inline bool isFileName(std::string_view text) { return isPathComponent(text) && text != "." && text != ".."; }
// Whether text has the form __NAME__, which the preferences store keeps for
// keys of its own (__LINK__, __INACTIVE__, the password file's __PENDING__,
// the shared file's __SECRETS__): a set or service ID of that form would be
// read as one of them.
inline bool isStoreKeyName(std::string_view text) {
    return text.size() >= 4 && text.starts_with("__") && text.ends_with("__");
}
// The same tests for a value: false for null and for a value that is no string.
bool isPathComponentString(CFTypeRef value);
bool isFileNameString(CFTypeRef value);
bool isStoreKeyNameString(CFTypeRef value);

// The type ID of the kind a reference type names.
template <typename Ref>
CFTypeID typeIDOf() {
    if constexpr (std::is_same_v<Ref, CFStringRef>) return CFStringGetTypeID();
    else if constexpr (std::is_same_v<Ref, CFDictionaryRef>) return CFDictionaryGetTypeID();
    else if constexpr (std::is_same_v<Ref, CFArrayRef>) return CFArrayGetTypeID();
    else if constexpr (std::is_same_v<Ref, CFNumberRef>) return CFNumberGetTypeID();
    else if constexpr (std::is_same_v<Ref, CFDataRef>) return CFDataGetTypeID();
    else static_assert(sizeof(Ref) == 0, "no type ID for this reference type");
}

} // namespace netprefs

#endif
