// RAII holder for one owned reference of a property-list value, for the
// C++ sources of the platform and the library. Not installed.
#ifndef NETPREFS_CFREFINTERNAL_H
#define NETPREFS_CFREFINTERNAL_H

#include "CFBase.h"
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
    CFRef(const CFRef &other) : ref_(other.ref_) { if (ref_) CFRetain(ref_); }
    CFRef(CFRef &&other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    CFRef &operator=(CFRef other) noexcept { std::swap(ref_, other.ref_); return *this; }
    ~CFRef() { if (ref_) CFRelease(ref_); }

    Ref get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }
    // Hands the reference to the caller, who then owns it.
    Ref release() { return std::exchange(ref_, nullptr); }
    void reset(Ref ref = nullptr) { CFRef(ref).swap(*this); }
    void swap(CFRef &other) noexcept { std::swap(ref_, other.ref_); }
    // For calls that fill an out-parameter with an owned reference.
    Ref *addressForFill() { reset(); return &ref_; }

private:
    Ref ref_ = nullptr;
};

} // namespace netprefs

#endif
