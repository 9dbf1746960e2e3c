// Reference counting, the generic operations on every value, and allocators;
// descriptions as strings are in CFDescription.cpp.
#include "CFInternal.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace netprefs {

namespace {

// Allocators are values too, so that CFGetTypeID works on them.
struct AllocatorObject final : Object {
    // The allocators below are static objects, so a CFRelease by a caller must not be able to
    // delete them.
    explicit AllocatorObject(const char *name) : Object(kTypeIDAllocator), name(name) { makeImmortal(); }
    void appendDescription(std::string &out, int) const override {
        out += "<CFAllocator ";
        out += name;
        out += '>';
    }
    const char *name;
};

AllocatorObject gSystemDefaultAllocator("kCFAllocatorSystemDefault");
AllocatorObject gMallocAllocator("kCFAllocatorMalloc");

// Indexed by CFTypeID, so the order must match the kTypeID constants. Entry 0 also serves as the
// name of an unknown type.
constexpr const char *kTypeNames[kTypeIDCount] = {
    "CFType",
    "CFAllocator",
    "CFString",
    "CFNumber",
    "CFBoolean",
    "CFData",
    "CFDate",
    "CFArray",
    "CFDictionary",
    "CFURL",
    "CFBundle",
};

// Catches only null; function is the public call's name, for the message.
const Object *checkedObject(CFTypeRef cf, const char *function) {
    if (cf == nullptr) fatal("%s: null argument", function);
    return asObject(cf);
}

} // namespace

void fatal(const char *format, ...) {
    std::fputs("netprefs: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    // Flushed here because abort need not flush streams.
    std::fflush(stderr);
    std::abort();
}

const char *typeName(CFTypeID typeID) {
    return typeID < kTypeIDCount ? kTypeNames[typeID] : kTypeNames[0];
}

// By default a value equals only itself, and hash() follows the address to match. A type that
// overrides equals must override hash as well.
bool Object::equals(const Object &other) const { return this == &other; }

CFHashCode Object::hash() const { return mixBits(reinterpret_cast<uintptr_t>(this)); }

void Object::appendDescription(std::string &out, int) const {
    char text[64];
    std::snprintf(text, sizeof text, "<%s %p>", typeName(typeID()), static_cast<const void *>(this));
    out += text;
}

void appendDescription(std::string &out, CFTypeRef cf, int indent) {
    if (cf == nullptr) {
        out += "(null)";
        return;
    }
    asObject(cf)->appendDescription(out, indent);
}

} // namespace netprefs

using namespace netprefs;

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFAllocatorRef kCFAllocatorSystemDefault = reinterpret_cast<CFAllocatorRef>(&gSystemDefaultAllocator);
const CFAllocatorRef kCFAllocatorMalloc = reinterpret_cast<CFAllocatorRef>(&gMallocAllocator);

void *CFAllocatorAllocate(CFAllocatorRef, CFIndex size, CFOptionFlags) {
    // A negative size would turn into a huge size_t, so it is stopped before the cast.
    return size > 0 ? std::malloc(size_t(size)) : nullptr;
}

void CFAllocatorDeallocate(CFAllocatorRef, void *ptr) { std::free(ptr); }

CFTypeRef CFRetain(CFTypeRef cf) {
    // CFTypeRef points to const, but the count inside the object has to change.
    const_cast<Object *>(checkedObject(cf, "CFRetain"))->retain();
    return cf;
}

void CFRelease(CFTypeRef cf) { const_cast<Object *>(checkedObject(cf, "CFRelease"))->release(); }

CFIndex CFGetRetainCount(CFTypeRef cf) { return checkedObject(cf, "CFGetRetainCount")->retainCount(); }

CFTypeID CFGetTypeID(CFTypeRef cf) { return checkedObject(cf, "CFGetTypeID")->typeID(); }

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
    // Also covers two nulls, which are equal.
    if (cf1 == cf2) return true;
    if (cf1 == nullptr || cf2 == nullptr) return false;
    const Object *a = asObject(cf1);
    const Object *b = asObject(cf2);
    // The types are compared first because an equals override may cast its argument to its own
    // class unchecked, as the one in CFBundle.cpp does.
    return a->typeID() == b->typeID() && a->equals(*b);
}

// Unlike CFRetain and CFRelease, this accepts null.
CFHashCode CFHash(CFTypeRef cf) { return cf ? asObject(cf)->hash() : 0; }

void CFShow(CFTypeRef obj) {
    std::string text;
    appendDescription(text, obj, 0);
    text += '\n';
    // Written by length, so a NUL inside the description does not cut it short.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // extern "C"
