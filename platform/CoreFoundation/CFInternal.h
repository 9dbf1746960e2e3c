// The object model behind the property-list values, and fast constructors for
// the platform's own C++ sources (property-list reader and writer, preferences
// store). Not installed.
//
// Every value is a netprefs::Object: a virtual base with an atomic reference
// count and a type ID. A CFTypeRef points at the Object. Other kinds of the
// platform (URL, bundle) derive from Object with their own type ID and
// override equals/hash/appendDescription as they need.
#ifndef NETPREFS_CFINTERNAL_H
#define NETPREFS_CFINTERNAL_H

#include "CFPrivate.h"
#include "CFBase.h"
#include "CFArray.h"
#include "CFData.h"
#include "CFDictionary.h"
#include "CFNumber.h"
#include "CFString.h"

#ifdef __cplusplus

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

extern "C++" {
namespace netprefs {

// Type IDs of every kind of value; 0 is never a valid type.
enum : CFTypeID {
    kTypeIDAllocator = 1,
    kTypeIDString,
    kTypeIDNumber,
    kTypeIDBoolean,
    kTypeIDData,
    kTypeIDDate,
    kTypeIDArray,
    kTypeIDDictionary,
    kTypeIDURL,
    kTypeIDBundle,
    kTypeIDCount
};

class Object {
public:
    // Count value that marks an object never freed (CFSTR constants, booleans).
    static constexpr int32_t kImmortal = INT32_MAX;

    explicit Object(CFTypeID typeID) : typeID_(typeID) {}
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;
    virtual ~Object() = default;

    // Called by CFEqual only when both objects have the same type ID and are
    // not the same object. Default: identity.
    virtual bool equals(const Object &other) const;
    // Equal objects must give equal hashes. Default: the address.
    virtual CFHashCode hash() const;
    // Appends a readable UTF-8 description; indent is the nesting depth for
    // containers. Default: "<CFURL 0x...>" with the type's name.
    virtual void appendDescription(std::string &out, int indent) const;

    CFTypeID typeID() const { return typeID_; }
    void makeImmortal() { retainCount_.store(kImmortal, std::memory_order_relaxed); }
    bool isImmortal() const { return retainCount_.load(std::memory_order_relaxed) == kImmortal; }

    void retain() {
        if (!isImmortal()) retainCount_.fetch_add(1, std::memory_order_relaxed);
    }
    void release() {
        if (isImmortal()) return;
        if (retainCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    // Adds or removes count owners in one step, for a reader that hands out
    // one value many times.
    void retain(int32_t count) {
        if (!isImmortal()) retainCount_.fetch_add(count, std::memory_order_relaxed);
    }
    void release(int32_t count) {
        if (isImmortal()) return;
        if (retainCount_.fetch_sub(count, std::memory_order_acq_rel) == count) delete this;
    }
    int32_t retainCount() const { return retainCount_.load(std::memory_order_relaxed); }

    // Strings are allocated with their characters in the same block, so every
    // object is freed with the unsized global delete.
    static void *operator new(size_t size) { return ::operator new(size); }
    static void *operator new(size_t, void *place) noexcept { return place; }
    static void operator delete(void *p) { ::operator delete(p); }

private:
    std::atomic<int32_t> retainCount_{1};
    const CFTypeID typeID_;
};

inline const Object *asObject(CFTypeRef cf) { return static_cast<const Object *>(cf); }

// Spreads every bit of x over the result (addresses have zero low bits).
inline CFHashCode mixBits(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return CFHashCode(x);
}

// The callbacks of arrays and dictionaries of values (kCFTypeArrayCallBacks
// and the kCFType dictionary callbacks).
inline const void *retainType(CFAllocatorRef, const void *value) { return CFRetain(value); }
inline void releaseType(CFAllocatorRef, const void *value) { CFRelease(value); }
inline Boolean equalType(const void *a, const void *b) { return CFEqual(a, b); }

// Prints "netprefs: <message>" to standard error and aborts: for callers'
// faults such as releasing null or passing the wrong kind of value.
[[noreturn]] void fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Aborts with a message naming the function unless cf is a non-null value of
// the type; returns it as the derived class.
template <typename T>
inline T *checkedCast(CFTypeRef cf, CFTypeID typeID, const char *function) {
    if (cf == nullptr) fatal("%s: null argument", function);
    if (asObject(cf)->typeID() != typeID) fatal("%s: argument %p has the wrong type", function, cf);
    return static_cast<T *>(const_cast<void *>(cf));
}

// The name of a type, such as "CFString"; "CFType" for an unknown ID.
const char *typeName(CFTypeID typeID);

// Appends the description of any value (null gives "(null)").
void appendDescription(std::string &out, CFTypeRef cf, int indent);

// Create: a string from UTF-8 text; null when the bytes are not valid UTF-8.
CFStringRef createStringFromUTF8(std::string_view utf8Text);
// Create: a string holding the UTF-16 units as they are.
CFStringRef createStringFromUTF16(std::u16string_view units);
// Create: a mutable string from UTF-8 text; null when not valid UTF-8.
CFMutableStringRef createMutableStringFromUTF8(std::string_view utf8Text);
// The UTF-8 form of a string (lone surrogates become U+FFFD); null gives "".
std::string utf8(CFStringRef string);
// The same for text that names something (a file, a key pattern): nullopt
// for null, a value that is no string, or a string that holds a NUL, which
// would end the name early.
std::optional<std::string> utf8String(CFTypeRef value);

// path opened for reading without ever waiting (a FIFO's plain open waits
// for a writer), once fstat of what was opened (into info) shows a regular
// file; -1 with errno set otherwise (EINVAL; EISDIR for a folder).
int openRegularFile(const std::string &path, struct stat &info);
// The whole text of the regular file at path, read up to just past limit
// bytes; nullopt with errno set when there is none, it cannot be read, or it
// is not a regular file (EINVAL; EISDIR for a folder), which is never opened
// in a way that could wait.
std::optional<std::string> readRegularFile(const std::string &path, size_t limit = SIZE_MAX);
// The UTF-16 units of a string.
std::u16string utf16(CFStringRef string);

// Create: an array that takes over the references in values (the caller owns
// them before the call and not after). Members use kCFTypeArrayCallBacks.
CFArrayRef createArrayAdopting(std::vector<CFTypeRef> &&values, bool mutable_);

// Create: a dictionary that takes over the references of keys and values,
// with the kCFType key and value callbacks. Entries keep the order given; on
// a repeated key the last value wins, at the position of the first key.
CFDictionaryRef createDictionaryAdopting(std::vector<std::pair<CFTypeRef, CFTypeRef>> &&entries, bool mutable_);

// Create: a data value that takes over the bytes.
CFDataRef createDataAdopting(std::vector<uint8_t> &&bytes, bool mutable_);

// Create: an integer number of the unsigned 64-bit range above the signed
// one, as property lists hold them. Its type reads as kCFNumberSInt64Type,
// into which it does not convert exactly.
CFNumberRef createUnsigned64Number(uint64_t value);
// The value of a number made by createUnsigned64Number, else nullopt.
std::optional<uint64_t> unsigned64ValueOf(CFNumberRef number);

// Bytes for a text of size bytes and its NUL. A large one is memory mapped
// for the buffer alone and advised for huge pages: a fresh process would
// otherwise take one page fault per 4 KiB of a large file's text. Nothing
// process-wide is changed. data() is null when memory ran out.
class TextBuffer {
public:
    TextBuffer() = default;
    explicit TextBuffer(size_t size);
    ~TextBuffer();
    TextBuffer(TextBuffer &&other) noexcept { swap(other); }
    TextBuffer &operator=(TextBuffer &&other) noexcept {
        TextBuffer(std::move(other)).swap(*this);
        return *this;
    }
    char *data() const { return data_; }
    size_t size() const { return size_; }

private:
    void swap(TextBuffer &other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(mapped_, other.mapped_);
    }
    char *data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0; // bytes mapped, or 0 for a heap block
};

// Gives the whole huge pages of [from, to) back to the system: they read as
// zeros afterwards. For a large text already read, so that it and what is
// made from it are not whole in memory together. Returns where the pages
// given back end (from when there were none).
char *releaseTextPages(char *from, char *to);

// Create: the property list of an XML text, parsed where it stands (the text
// is overwritten, and a large one's pages are given back as it is read:
// afterwards it is only fit to be freed; text.data()[text.size()] must be
// NUL), or null. Saves the copy CFPropertyListCreateFromXMLData makes, for
// large files read only to be parsed.
CFPropertyListRef createPropertyListFromXMLInPlace(std::span<char> text, CFOptionFlags mutabilityOption);

// Why an XML text is not a property list, and where: line and column of the
// text counted from 1 (0 when the failure has no place).
struct PropertyListFailure {
    std::string what;
    size_t line = 0;
    size_t column = 0;
};
// Create: the property list of an XML text, the bytes left as they are; null
// with failure set when the text is not one.
CFPropertyListRef createPropertyListFromXML(std::span<const char> text, CFOptionFlags mutabilityOption,
                                            PropertyListFailure &failure);


// Strings. Immutable strings hold their units in the same block as the
// object: as bytes when every unit is ASCII (NUL-terminated, so they can be
// lent as C strings), else as UTF-16. Mutable strings keep UTF-16 in a
// separate buffer. Equality and hash do not depend on the representation.
struct StringObject final : Object {
    StringObject() : Object(kTypeIDString) {}
    ~StringObject() override { delete buffer; }

    bool equals(const Object &other) const override;
    CFHashCode hash() const override;
    void appendDescription(std::string &out, int indent) const override;

    char16_t at(CFIndex i) const { return narrow ? char16_t(uint8_t(bytes[i])) : chars[i]; }
    // Re-reads the buffer of a mutable string after an edit.
    void bufferChanged() {
        chars = buffer->data();
        length = CFIndex(buffer->size());
        cachedHash.store(0, std::memory_order_relaxed);
    }

    CFIndex length = 0;
    bool narrow = false;
    bool isMutable = false;
    mutable std::atomic<CFHashCode> cachedHash{0}; // 0: not computed yet
    union {
        const char *bytes;     // narrow
        const char16_t *chars; // wide
    };
    std::u16string *buffer = nullptr; // mutable strings only
};

inline const StringObject *stringObject(CFStringRef s, const char *function) {
    return checkedCast<const StringObject>(s, kTypeIDString, function);
}
inline StringObject *mutableStringObject(CFMutableStringRef s, const char *function) {
    StringObject *object = checkedCast<StringObject>(s, kTypeIDString, function);
    if (!object->isMutable) fatal("%s: the string is immutable", function);
    return object;
}

// Whether every byte is ASCII.
inline bool isASCII(std::string_view text) {
    unsigned char any = 0;
    for (char c : text) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

// A string over borrowed ASCII bytes, made on the stack to look a key up
// without allocating one. Retain and release do nothing to it; it must not
// be kept beyond the bytes' life or its own.
class StringKeyView {
public:
    explicit StringKeyView(std::string_view ascii) {
        object_.narrow = true;
        object_.bytes = ascii.data();
        object_.length = CFIndex(ascii.size());
        object_.makeImmortal();
    }
    StringKeyView(const StringKeyView &) = delete;
    StringKeyView &operator=(const StringKeyView &) = delete;
    CFStringRef get() const { return reinterpret_cast<CFStringRef>(static_cast<const Object *>(&object_)); }

private:
    StringObject object_;
};

// The string's bytes when it is stored as ASCII bytes, else nullopt.
inline std::optional<std::string_view> asciiBytesOf(CFStringRef string) {
    const StringObject *s = stringObject(string, "asciiBytesOf");
    if (!s->narrow) return std::nullopt;
    return std::string_view(s->bytes, size_t(s->length));
}

// The string's units as UTF-16: a view of its own storage, or of scratch
// when it is stored as bytes.
std::u16string_view unitsOf(const StringObject *s, std::u16string &scratch);

// A new immutable string with room for length units (narrow: bytes), the
// terminating zero already written; the caller fills the units.
StringObject *allocateString(CFIndex length, bool narrow);
inline CFMutableStringRef toStringRef(StringObject *s) {
    return reinterpret_cast<CFMutableStringRef>(static_cast<Object *>(s));
}
// Create: a string from bytes that are all ASCII (the caller makes sure).
CFStringRef createStringFromASCII(std::string_view ascii);
// Appends units to a mutable string.
void appendUnits(StringObject *mutableString, std::u16string_view units);

} // namespace netprefs
} // extern "C++"

#endif // __cplusplus


#endif
