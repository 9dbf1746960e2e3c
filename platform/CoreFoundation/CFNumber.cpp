// Numbers and booleans. A number keeps the type it was made with; integers
// are held as 64-bit, floating-point values as double. Integers read from
// property lists may reach 2^64-1: those are held unsigned.
#include "CFNumber.h"
#include "CFInternal.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace netprefs {
namespace {

// Holds numbers and the two booleans as netprefs::Object values, and creates, reads, compares,
// hashes and prints them. A public number type is mapped once to a Storage, and that choice then
// decides which union member of a NumberObject is live and how it is read. Reading back goes
// through storeInteger or storeReal, which write the nearest form the requested type allows and
// report whether the value survived unchanged. Comparison, equality and hashing work on the
// mathematical value, so an integer and a floating-point number of the same value are equal and
// hash alike.
enum class Storage : uint8_t {
    Invalid,
    SInt8,
    SInt16,
    SInt32,
    SInt64,
    Float32,
    Float64,
    UInt64
};

// What each CFNumberType stands for on this platform (long and CFIndex are 32-bit).
Storage storageOf(CFNumberType type) {
    // Indexed by the CFNumberType value itself, so the order must follow that enum. UInt64 has no
    // entry: callers of CFNumberCreate cannot ask for it, only createUnsigned64Number makes it.
    static constexpr Storage table[kCFNumberMaxType + 1] = {
        Storage::Invalid,
        Storage::SInt8, Storage::SInt16, Storage::SInt32, Storage::SInt64, // SInt8..SInt64
        Storage::Float32, Storage::Float64,                                // Float32, Float64
        Storage::SInt8, Storage::SInt16, Storage::SInt32,                  // char, short, int
        Storage::SInt32, Storage::SInt64,                                  // long, long long
        Storage::Float32, Storage::Float64,                                // float, double
        Storage::SInt32,                                                   // CFIndex
    };
    return type >= 1 && type <= kCFNumberMaxType ? table[type] : Storage::Invalid;
}

CFIndex byteSizeOf(Storage storage) {
    switch (storage) {
    case Storage::SInt8: return 1;
    case Storage::SInt16: return 2;
    case Storage::SInt32:
    case Storage::Float32: return 4;
    case Storage::SInt64:
    case Storage::Float64:
    case Storage::UInt64: return 8;
    case Storage::Invalid: break;
    }
    return 0;
}

bool isFloat(Storage storage) { return storage == Storage::Float32 || storage == Storage::Float64; }

// Range limits as powers of two, because these are exact in a double while 2^63-1 and 2^64-1 would
// round up to them. The upper limit is therefore tested with a strict less-than.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// Every integer a number can hold, signed or unsigned 64-bit.
using Wide = __int128;

// Equal integers hash alike whether held signed or unsigned.
CFHashCode hashInteger(Wide value) { return mixBits(uint64_t(value)); }

// Whether d holds an integer a number can hold; sets *out then.
bool integralValue(double d, Wide *out) {
    // The range test is negated as a whole so that NaN, which fails every comparison, is rejected
    // too. It must come before the casts below, which are undefined for a double outside the
    // target type.
    if (!(d >= -kTwo63 && d < kTwo64) || std::trunc(d) != d) return false;
    *out = d < 0 ? Wide(int64_t(d)) : Wide(uint64_t(d));
    return true;
}

struct NumberObject final : Object {
    // Leaves the union unset; the creator must fill the member that storage selects before the
    // number is used.
    NumberObject(CFNumberType type, Storage storage) : Object(kTypeIDNumber), type(type), storage(storage) {}

    bool floating() const { return isFloat(storage); }

    bool equals(const Object &other) const override {
        const auto &that = static_cast<const NumberObject &>(other);
        // compare gives 0 for two NaNs so that sorting stays consistent, but NaN must not equal
        // another number, hence the separate tests.
        return !isNaN() && !that.isNaN() && compare(that) == 0;
    }
    bool isNaN() const { return floating() && std::isnan(real); }

    CFHashCode hash() const override {
        Wide asInteger = wide();
        if (floating()) {
            // A whole floating-point value hashes as the integer it equals: 3.0 and 3 are equal
            // and so need one hash. Fractions, infinities, NaN and values out of range equal no
            // integer, so their bit pattern serves.
            if (!integralValue(real, &asInteger)) {
                uint64_t bits;
                std::memcpy(&bits, &real, sizeof bits);
                return hashInteger(Wide(bits));
            }
        }
        return hashInteger(asInteger);
    }

    void appendDescription(std::string &out, int) const override {
        char text[64];
        std::to_chars_result result;
        // Printed as a float to get the shortest text that identifies it: 0.1f widened to double
        // would otherwise show as 0.10000000149011612.
        if (storage == Storage::Float32) result = std::to_chars(text, text + sizeof text, float(real));
        else if (storage == Storage::Float64) result = std::to_chars(text, text + sizeof text, real);
        else if (storage == Storage::UInt64) result = std::to_chars(text, text + sizeof text, uint64_t(integer));
        else result = std::to_chars(text, text + sizeof text, integer);
        // to_chars writes no terminating NUL; result.ptr marks the end of the text.
        out.append(text, result.ptr);
    }

    // Exact comparison by value across integer and floating-point numbers;
    // NaN sorts before every other value.
    int compare(const NumberObject &other) const {
        // Compared in 128 bits because the stored bits alone are ambiguous: unsigned 2^64-1 and
        // signed -1 share them.
        if (!floating() && !other.floating()) return wide() < other.wide() ? -1 : wide() > other.wide();
        if (floating() && other.floating()) {
            // With NaN only on the left this is 0 - 1 = -1, only on the right 1, and on both sides
            // 0.
            if (std::isnan(real) || std::isnan(other.real)) return std::isnan(other.real) - std::isnan(real);
            return real < other.real ? -1 : real > other.real;
        }
        if (floating()) return -other.compareWithReal(real);
        return compareWithReal(other.real);
    }
    // This integer against d.
    int compareWithReal(double d) const {
        // The integer is never converted to double, which would round 2^53+1 to 2^53 and call the
        // two equal. NaN and values beyond the integer range, infinities included, are settled
        // first, so the conversion of the whole part below cannot fail.
        if (std::isnan(d)) return 1;
        if (d < -kTwo63) return 1;
        if (d >= kTwo64) return -1;
        double whole = std::trunc(d);
        Wide w = 0;
        integralValue(whole, &w);
        if (wide() != w) return wide() < w ? -1 : 1;
        double fraction = d - whole;
        // With equal whole parts the fraction decides: 2 against 2.5 leaves 0.5 and gives -1,
        // while -2 against -2.5 leaves -0.5 and gives 1.
        return fraction > 0 ? -1 : fraction < 0;
    }

    // The integer's value; unsigned storage keeps the bits of a uint64_t.
    Wide wide() const { return storage == Storage::UInt64 ? Wide(uint64_t(integer)) : Wide(integer); }

    // The type reported to callers. It can differ in signedness from storage, which alone says how
    // the union is read.
    CFNumberType type;
    Storage storage;
    union {
        int64_t integer;
        double real;
    };
};

// Keeps the default identity equality, which is enough because one immortal object stands for each
// truth value.
struct BooleanObject final : Object {
    explicit BooleanObject(bool value) : Object(kTypeIDBoolean), value(value) { makeImmortal(); }
    CFHashCode hash() const override { return value ? 1 : 0; }
    void appendDescription(std::string &out, int) const override { out += value ? "true" : "false"; }
    const bool value;
};

BooleanObject gTrue(true);
BooleanObject gFalse(false);

const NumberObject *numberObject(CFNumberRef n, const char *function) {
    return checkedCast<const NumberObject>(n, kTypeIDNumber, function);
}

// Whether d truncates to a value of T. -min is max + 1, exact in a double.
template <typename T>
bool inRange(double d) {
    const double low = double(std::numeric_limits<T>::min());
    // For int8_t, -128.9 passes since it truncates to -128. For int64_t, low - 1.0 rounds back to
    // low, so low itself is admitted by the separate equality test.
    return d < -low && (d > low - 1.0 || d == low);
}

// Writes a result even when it returns false. Integers wrap, so 300 read as int8_t gives 44, while
// floating-point values clamp, so 300.0 gives 127; NaN gives 0.
template <typename T>
bool storeInteger(const NumberObject *n, void *valuePtr) {
    using Limits = std::numeric_limits<T>;
    T result;
    bool exact;
    if (!n->floating()) {
        result = T(n->integer); // wraps, as a C cast does
        exact = n->wide() >= Wide(Limits::min()) && n->wide() <= Wide(Limits::max());
    } else if (std::isnan(n->real)) {
        result = 0;
        exact = false;
    } else if (!inRange<T>(n->real)) {
        result = n->real < 0 ? Limits::min() : Limits::max();
        exact = false;
    } else {
        result = T(n->real); // truncates toward zero
        exact = double(result) == n->real;
    }
    std::memcpy(valuePtr, &result, sizeof result);
    return exact;
}

// Counterpart of storeInteger for float and double; it too writes a result when the conversion is
// inexact.
template <typename T>
bool storeReal(const NumberObject *n, void *valuePtr) {
    T result;
    bool exact;
    if (!n->floating()) {
        // a 64-bit integer converts exactly to long double on x86
        const auto exactValue = n->storage == Storage::UInt64 ? static_cast<long double>(uint64_t(n->integer))
                                                              : static_cast<long double>(n->integer);
        result = T(exactValue);
        // Compared back in long double so the check itself does not round: 16777217 becomes
        // 16777216 as a float and is reported inexact.
        long double back = result;
        exact = back == exactValue;
    } else if (std::isnan(n->real)) {
        result = std::numeric_limits<T>::quiet_NaN();
        // Set directly, because comparing NaN with itself would report a loss.
        exact = true;
    } else if (std::isfinite(n->real) && std::fabs(n->real) > double(std::numeric_limits<T>::max())) {
        result = n->real < 0 ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
        exact = false;
    } else {
        result = T(n->real);
        exact = double(result) == n->real;
    }
    std::memcpy(valuePtr, &result, sizeof result);
    return exact;
}

} // namespace

CFNumberRef createUnsigned64Number(uint64_t value) {
    auto *number = new NumberObject(kCFNumberSInt64Type, Storage::UInt64);
    // The bits are kept in the signed member: 2^64-1 is stored as -1, and the UInt64 storage makes
    // wide() read it back as unsigned.
    number->integer = int64_t(value);
    return reinterpret_cast<CFNumberRef>(static_cast<Object *>(number));
}

// Goes by storage, not magnitude: a signed 5 gives nullopt, though it equals an unsigned 5.
std::optional<uint64_t> unsigned64ValueOf(CFNumberRef number) {
    const NumberObject *n = numberObject(number, "unsigned64ValueOf");
    if (n->storage != Storage::UInt64) return std::nullopt;
    return uint64_t(n->integer);
}

} // namespace netprefs

CFNumberRef _CFNumberCreateUnsigned64(uint64_t value) { return netprefs::createUnsigned64Number(value); }

Boolean _CFNumberGetUnsigned64(CFNumberRef number, uint64_t *value) {
    const std::optional<uint64_t> held = netprefs::unsigned64ValueOf(number);
    // On false, the caller's value is left untouched.
    if (!held) return false;
    *value = *held;
    return true;
}

using namespace netprefs;

extern "C" {

const CFBooleanRef kCFBooleanTrue = reinterpret_cast<CFBooleanRef>(&gTrue);
const CFBooleanRef kCFBooleanFalse = reinterpret_cast<CFBooleanRef>(&gFalse);

CFTypeID CFBooleanGetTypeID(void) { return kTypeIDBoolean; }

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
    return checkedCast<const BooleanObject>(boolean, kTypeIDBoolean, "CFBooleanGetValue")->value;
}

CFTypeID CFNumberGetTypeID(void) { return kTypeIDNumber; }

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void *valuePtr) {
    Storage storage = storageOf(theType);
    if (storage == Storage::Invalid || valuePtr == nullptr) return nullptr;
    auto *number = new NumberObject(theType, storage);
    // The argument only carries the type to read. Copying the bytes means valuePtr need not be
    // aligned for that type.
    auto load = [valuePtr](auto sample) {
        decltype(sample) value;
        std::memcpy(&value, valuePtr, sizeof value);
        return value;
    };
    switch (storage) {
    case Storage::SInt8: number->integer = load(int8_t()); break;
    case Storage::SInt16: number->integer = load(int16_t()); break;
    case Storage::SInt32: number->integer = load(int32_t()); break;
    case Storage::SInt64: number->integer = load(int64_t()); break;
    case Storage::Float32: number->real = load(float()); break;
    case Storage::Float64: number->real = load(double()); break;
    case Storage::UInt64:
    case Storage::Invalid: break;
    }
    // Converted to Object first, because checkedCast reads the reference as a pointer to Object.
    // The caller owns the one initial reference.
    return reinterpret_cast<CFNumberRef>(static_cast<Object *>(number));
}

CFNumberType CFNumberGetType(CFNumberRef number) { return numberObject(number, "CFNumberGetType")->type; }

CFIndex CFNumberGetByteSize(CFNumberRef number) {
    return byteSizeOf(numberObject(number, "CFNumberGetByteSize")->storage);
}

Boolean CFNumberIsFloatType(CFNumberRef number) { return numberObject(number, "CFNumberIsFloatType")->floating(); }

// A false result has two meanings: for a null valuePtr or an unknown type nothing is written,
// otherwise an inexact value has been. A null number or another kind of object aborts.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void *valuePtr) {
    const NumberObject *n = numberObject(number, "CFNumberGetValue");
    if (valuePtr == nullptr) return false;
    switch (storageOf(theType)) {
    case Storage::SInt8: return storeInteger<int8_t>(n, valuePtr);
    case Storage::SInt16: return storeInteger<int16_t>(n, valuePtr);
    case Storage::SInt32: return storeInteger<int32_t>(n, valuePtr);
    case Storage::SInt64: return storeInteger<int64_t>(n, valuePtr);
    case Storage::Float32: return storeReal<float>(n, valuePtr);
    case Storage::Float64: return storeReal<double>(n, valuePtr);
    case Storage::UInt64:
    case Storage::Invalid: break;
    }
    return false;
}

// Both arguments are checked and abort when null or not numbers; the context argument is ignored.
CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber, void *) {
    return numberObject(number, "CFNumberCompare")->compare(*numberObject(otherNumber, "CFNumberCompare"));
}

} // extern "C"
