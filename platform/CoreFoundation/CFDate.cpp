// Dates: seconds since 2001-01-01 00:00:00 UTC.
#include "CFDate.h"
#include "CFInternal.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace netprefs {
namespace {

// Wraps one double, the seconds since 2001, in an object whose value is fixed at construction. The
// C functions go through dateObject, which checks the kind of the reference, and then read the
// field directly. One constant, the distance between 1970 and 2001, links this scale both to the
// system clock and to the calendar text of a description.
struct DateObject final : Object {
    explicit DateObject(CFAbsoluteTime at) : Object(kTypeIDDate), at(at) {}
    bool equals(const Object &other) const override { return at == static_cast<const DateObject &>(other).at; }
    // Equal dates must hash alike; fractions are dropped, so 1.25 and 1.75 both give 1. Infinities
    // and NaN leave early because converting them to an integer is undefined, and fmod keeps huge
    // finite values within int64_t.
    CFHashCode hash() const override {
        if (!std::isfinite(at)) return 0;
        double whole = std::floor(at);
        return CFHashCode(int64_t(std::fmod(whole, 4294967296.0)));
    }
    void appendDescription(std::string &out, int) const override {
        // "2001-01-01 00:00:00 +0000"
        double unixSeconds = std::floor(at + kCFAbsoluteTimeIntervalSince1970);
        char text[64] = "(date out of range)";
        // NaN fails both comparisons, so it keeps the default text, as do values too large for the
        // conversion to time_t. Because of the floor, -0.5 prints as 2000-12-31 23:59:59.
        if (unixSeconds > -6.7e10 && unixSeconds < 2.5e11) {
            time_t seconds = time_t(unixSeconds);
            struct tm parts;
            if (gmtime_r(&seconds, &parts)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
        }
        out += text;
    }
    const CFAbsoluteTime at;
};

const DateObject *dateObject(CFDateRef d, const char *function) {
    return checkedCast<const DateObject>(d, kTypeIDDate, function);
}

} // namespace
} // namespace netprefs

using namespace netprefs;

extern "C" {

const CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = 978307200.0;

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void) {
    auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceEpoch).count() - kCFAbsoluteTimeIntervalSince1970;
}

CFTypeID CFDateGetTypeID(void) { return kTypeIDDate; }

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at) {
    return reinterpret_cast<CFDateRef>(static_cast<Object *>(new DateObject(at)));
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate) { return dateObject(theDate, "CFDateGetAbsoluteTime")->at; }

CFComparisonResult CFDateCompare(CFDateRef theDate, CFDateRef otherDate, void *) {
    CFAbsoluteTime a = dateObject(theDate, "CFDateCompare")->at;
    CFAbsoluteTime b = dateObject(otherDate, "CFDateCompare")->at;
    return a < b ? kCFCompareLessThan : a > b ? kCFCompareGreaterThan
                                              : kCFCompareEqualTo;
}

} // extern "C"
