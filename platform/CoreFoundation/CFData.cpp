// Data values: byte buffers, immutable or mutable.
#include "CFData.h"
#include "CFInternal.h"

#include <cstring>

namespace netprefs {
namespace {

// Holds byte buffers as reference-counted objects and offers the C calls that create, read and
// edit them. Mutable and immutable values share one object type and differ by a flag fixed at
// creation. Every call first turns its reference into the object with a checked cast, and the
// editing calls also abort when the flag forbids changes. Calls that take a range check it against
// the current length before touching any byte.
struct DataObject final : Object {
    DataObject(std::vector<uint8_t> &&bytes, bool isMutable)
        : Object(kTypeIDData), bytes(std::move(bytes)), isMutable(isMutable) {}

    bool equals(const Object &other) const override { return bytes == static_cast<const DataObject &>(other).bytes; }
    CFHashCode hash() const override {
        // the length and the first bytes are enough to spread data values
        CFHashCode h = 2166136261u ^ CFHashCode(bytes.size());
        // Buffers of equal length that differ only after the first 80 bytes hash alike, and
        // equals() still tells them apart. The hash of a mutable value changes with its bytes.
        for (size_t i = 0; i < bytes.size() && i < 80; ++i) h = (h ^ bytes[i]) * 16777619u;
        return h;
    }
    void appendDescription(std::string &out, int) const override {
        static constexpr char hex[] = "0123456789abcdef";
        out += '<';
        // Groups four bytes at a time: 01 02 03 04 ff is written as <01020304 ff>, and empty data
        // as <>.
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (i > 0 && i % 4 == 0) out += ' ';
            out += hex[bytes[i] >> 4];
            out += hex[bytes[i] & 15];
        }
        out += '>';
    }

    std::vector<uint8_t> bytes;
    const bool isMutable;
};

const DataObject *dataObject(CFDataRef d, const char *function) {
    return checkedCast<const DataObject>(d, kTypeIDData, function);
}

DataObject *mutableDataObject(CFMutableDataRef d, const char *function) {
    DataObject *data = checkedCast<DataObject>(d, kTypeIDData, function);
    // The mutable reference type alone proves nothing, since a cast can produce one from an
    // immutable value; the flag decides.
    if (!data->isMutable) fatal("%s: the data value is immutable", function);
    return data;
}

void checkRange(const DataObject *data, CFRange range, const char *function) {
    // Negative values are refused before the conversion to size_t, where they would wrap to huge
    // ones. Adding as size_t avoids overflow of the 32-bit index. With 10 bytes, {10, 0} passes,
    // while {8, 3} ends at 11 and aborts.
    if (range.location < 0 || range.length < 0 || size_t(range.location) + size_t(range.length) > data->bytes.size())
        fatal("%s: range {%d, %d} is outside the data (length %zu)", function, range.location, range.length,
              data->bytes.size());
}

CFMutableDataRef toRef(DataObject *data) { return reinterpret_cast<CFMutableDataRef>(static_cast<Object *>(data)); }

} // namespace

// Takes over the vector's storage without copying the bytes, and the caller owns the new
// reference.
CFDataRef createDataAdopting(std::vector<uint8_t> &&bytes, bool mutable_) {
    return toRef(new DataObject(std::move(bytes), mutable_));
}

} // namespace netprefs

using namespace netprefs;

extern "C" {

CFTypeID CFDataGetTypeID(void) { return kTypeIDData; }

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8 *bytes, CFIndex length) {
    // Bad arguments give null here instead of an abort. A null pointer is accepted for length 0
    // and makes empty data.
    if (length < 0 || (length > 0 && bytes == nullptr)) return nullptr;
    return createDataAdopting(std::vector<uint8_t>(bytes, bytes + length), false);
}

CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef theData) {
    const DataObject *data = dataObject(theData, "CFDataCreateCopy");
    // An immutable value cannot change, so another reference to it serves as the copy. A mutable
    // one needs its own bytes, or later edits would show through.
    if (!data->isMutable) return static_cast<CFDataRef>(CFRetain(theData));
    return createDataAdopting(std::vector<uint8_t>(data->bytes), false);
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex) {
    return toRef(new DataObject(std::vector<uint8_t>(), true));
}

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex, CFDataRef theData) {
    return toRef(new DataObject(std::vector<uint8_t>(dataObject(theData, "CFDataCreateMutableCopy")->bytes), true));
}

CFIndex CFDataGetLength(CFDataRef theData) { return CFIndex(dataObject(theData, "CFDataGetLength")->bytes.size()); }

// The address is lent: an edit that changes the length may move the buffer and leave it dangling.
// For empty data it may be null.
const UInt8 *CFDataGetBytePtr(CFDataRef theData) { return dataObject(theData, "CFDataGetBytePtr")->bytes.data(); }

UInt8 *CFDataGetMutableBytePtr(CFMutableDataRef theData) {
    return mutableDataObject(theData, "CFDataGetMutableBytePtr")->bytes.data();
}

void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8 *buffer) {
    const DataObject *data = dataObject(theData, "CFDataGetBytes");
    checkRange(data, range, "CFDataGetBytes");
    if (range.length > 0) std::memcpy(buffer, data->bytes.data() + range.location, size_t(range.length));
}

void CFDataSetLength(CFMutableDataRef theData, CFIndex length) {
    if (length < 0) fatal("CFDataSetLength: negative length %d", length);
    // Shrinking drops the tail, and growing fills the new bytes with zero.
    mutableDataObject(theData, "CFDataSetLength")->bytes.resize(size_t(length), 0);
}

void CFDataIncreaseLength(CFMutableDataRef theData, CFIndex extraLength) {
    DataObject *data = mutableDataObject(theData, "CFDataIncreaseLength");
    if (extraLength < 0) fatal("CFDataIncreaseLength: negative length %d", extraLength);
    data->bytes.resize(data->bytes.size() + size_t(extraLength), 0);
}

void CFDataAppendBytes(CFMutableDataRef theData, const UInt8 *bytes, CFIndex length) {
    DataObject *data = mutableDataObject(theData, "CFDataAppendBytes");
    // A length of zero or less appends nothing, but the value must still be mutable.
    if (length > 0) data->bytes.insert(data->bytes.end(), bytes, bytes + length);
}

void CFDataReplaceBytes(CFMutableDataRef theData, CFRange range, const UInt8 *newBytes, CFIndex newLength) {
    DataObject *data = mutableDataObject(theData, "CFDataReplaceBytes");
    checkRange(data, range, "CFDataReplaceBytes");
    // copy first: newBytes may point into the data itself
    std::vector<uint8_t> replacement(newBytes, newBytes + (newLength > 0 ? newLength : 0));
    auto first = data->bytes.begin() + range.location;
    data->bytes.erase(first, first + range.length);
    // The position is computed afresh because the erase has invalidated iterators from that point
    // on. With 01 02 03 04, range {1, 2} and new bytes AA BB CC, the result is 01 AA BB CC 04.
    data->bytes.insert(data->bytes.begin() + range.location, replacement.begin(), replacement.end());
}

void CFDataDeleteBytes(CFMutableDataRef theData, CFRange range) {
    // An empty replacement turns the replacing into a plain removal, with the same checks.
    CFDataReplaceBytes(theData, range, nullptr, 0);
}

} // extern "C"
