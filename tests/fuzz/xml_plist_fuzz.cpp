// The XML property-list reader on any bytes: a value, or a failure with its
// message, never a crash; in both mutabilities. What reads writes, and the
// text written reads back to the same tree.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/CFRefPrivate.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using netprefs::CFRef;

namespace {

// Aborting is how a broken rule becomes a finding: the process dies on the input that caused it.
// Since this does not return, callers use a value right after checking it.
[[noreturn]] void stop(const char *why)
{
    std::fprintf(stderr, "xml_plist_fuzz: %s\n", why);
    std::abort();
}

bool isReal(CFTypeRef number) { return CFNumberIsFloatType(static_cast<CFNumberRef>(number)) != 0; }

// Equal kind for kind; a NaN equals a NaN, which CFEqual does not grant.
bool sameTree(CFTypeRef a, CFTypeRef b)
{
    const CFTypeID type = CFGetTypeID(a);
    if (type != CFGetTypeID(b)) return false;
    if (type == CFNumberGetTypeID()) {
        // Kinds are compared before values because CFEqual can hold the integer 1 and the real 1.0
        // equal, and such a change of kind must count as a difference.
        if (isReal(a) != isReal(b)) return false;
        if (isReal(a)) {
            double x = 0, y = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(a), kCFNumberFloat64Type, &x);
            CFNumberGetValue(static_cast<CFNumberRef>(b), kCFNumberFloat64Type, &y);
            // One NaN against a number is a difference, two are a match; other reals go on to
            // CFEqual.
            if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
        }
        return CFEqual(a, b);
    }
    if (type == CFArrayGetTypeID()) {
        auto x = static_cast<CFArrayRef>(a), y = static_cast<CFArrayRef>(b);
        if (CFArrayGetCount(x) != CFArrayGetCount(y)) return false;
        for (CFIndex i = 0; i < CFArrayGetCount(x); ++i) {
            if (!sameTree(CFArrayGetValueAtIndex(x, i), CFArrayGetValueAtIndex(y, i))) return false;
        }
        return true;
    }
    if (type == CFDictionaryGetTypeID()) {
        auto x = static_cast<CFDictionaryRef>(a), y = static_cast<CFDictionaryRef>(b);
        if (CFDictionaryGetCount(x) != CFDictionaryGetCount(y)) return false;
        std::vector<const void *> keys(static_cast<size_t>(CFDictionaryGetCount(x))), values(keys.size());
        CFDictionaryGetKeysAndValues(x, keys.data(), values.data());
        // With equal counts and unique keys, finding each key of x in y proves the key sets the
        // same, whatever order the entries come in.
        for (size_t i = 0; i < keys.size(); ++i) {
            const void *other = CFDictionaryGetValue(y, keys[i]);
            if (!other || !sameTree(values[i], other)) return false;
        }
        return true;
    }
    return CFEqual(a, b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    CFRef<CFDataRef> input(CFDataCreate(nullptr, bytes, static_cast<CFIndex>(size)));
    // The second pass covers mutable containers and leaves; the reread below is immutable in both,
    // so the comparison ignores mutability.
    for (CFOptionFlags mutability : {kCFPropertyListImmutable, kCFPropertyListMutableContainersAndLeaves}) {
        CFStringRef error = nullptr;
        CFRef<CFPropertyListRef> value(CFPropertyListCreateFromXMLData(nullptr, input.get(), mutability, &error));
        // The caller owns the error string, so it is held here, before any branch, and released on
        // each path, the continue included.
        CFRef<CFStringRef> message(error);
        if (!value) {
            // Refusing the input is a valid outcome as long as it is explained; the next
            // mutability is still tried.
            if (!message || CFStringGetLength(message.get()) == 0) stop("a failure without its message");
            continue;
        }
        if (message) stop("an error string left with a value");
        CFRef<CFDataRef> written(CFPropertyListCreateXMLData(nullptr, value.get()));
        if (!written) stop("a value read cannot be written");
        CFStringRef againError = nullptr;
        CFRef<CFPropertyListRef> again(
            CFPropertyListCreateFromXMLData(nullptr, written.get(), kCFPropertyListImmutable, &againError));
        CFRef<CFStringRef> againMessage(againError);
        if (!again) stop("the text written does not read back");
        // Trees are compared rather than bytes, since the input may differ from the written text
        // in spacing or key order.
        if (!sameTree(value.get(), again.get())) stop("the text written reads back to another tree");
    }
    return 0;
}
