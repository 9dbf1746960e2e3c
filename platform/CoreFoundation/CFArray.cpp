// Arrays: ordered sequences of values with caller-chosen callbacks.
#include "CFArray.h"
#include "CFInternal.h"

#include <cstdio>
#include <cstring>

namespace netprefs {
namespace {

// Used when a caller passes no callbacks. With all four functions null, members are stored as
// plain pointers, no reference is taken or dropped, and equality is by address.
constexpr CFArrayCallBacks kNullCallBacks = {0, nullptr, nullptr, nullptr, nullptr};

// Backs both the immutable and the mutable array type; only the isMutable flag tells them apart.
// Each pointer in values went through retainValue or was handed over with its reference, so
// whatever takes a member out must pass it to releaseValue exactly once.
struct ArrayObject final : Object {
    ArrayObject(const CFArrayCallBacks *callBacks, bool isMutable)
        : Object(kTypeIDArray), callbacks(callBacks ? *callBacks : kNullCallBacks), isMutable(isMutable) {}
    ~ArrayObject() override {
        for (const void *value : values) releaseValue(value);
    }

    // The callback's return value is what gets stored, so a retain function may substitute another
    // pointer for the one passed in. Callers must keep this result and not the original.
    const void *retainValue(const void *value) const {
        return callbacks.retain ? callbacks.retain(nullptr, value) : value;
    }
    void releaseValue(const void *value) const {
        if (callbacks.release) callbacks.release(nullptr, value);
    }
    // The address test comes first, so a member equals itself without a callback call, and a null
    // equal callback leaves identity as the only match.
    bool valuesEqual(const void *a, const void *b) const { return a == b || (callbacks.equal && callbacks.equal(a, b)); }

    // The unchecked cast relies on CFEqual having compared the type IDs beforehand. Members are
    // compared in order with this array's equal callback; the other array's callback is not
    // consulted.
    bool equals(const Object &other) const override {
        const auto &that = static_cast<const ArrayObject &>(other);
        if (values.size() != that.values.size()) return false;
        for (size_t i = 0; i < values.size(); ++i)
            if (!valuesEqual(values[i], that.values[i])) return false;
        return true;
    }
    // Equal arrays have equal counts, so hashing the count alone agrees with equals() whatever the
    // equal callback does. Arrays of the same length all collide, and adding or removing a member
    // changes the hash.
    CFHashCode hash() const override { return CFHashCode(values.size()); }

    // Without a description callback the member may be any pointer, so only its address is printed
    // and it is not dereferenced.
    void appendMember(std::string &out, const void *value, int indent) const {
        if (callbacks.copyDescription == nullptr) {
            char text[32];
            std::snprintf(text, sizeof text, "<%p>", value);
            out += text;
        } else if (callbacks.copyDescription == CFCopyDescription) {
            // Recursing directly keeps the nesting depth. A call through CFCopyDescription would
            // restart at indent 0 and misalign nested containers.
            netprefs::appendDescription(out, value, indent);
        } else {
            // A custom callback returns a string that this method owns and must release after
            // copying its text.
            CFStringRef description = callbacks.copyDescription(value);
            out += utf8(description);
            if (description) CFRelease(description);
        }
    }
    // The opening parenthesis gets no indentation because the caller has already positioned it.
    // Members sit four spaces deeper than the closing one: at indent 1 they start at column 8 and
    // the parenthesis at column 4. The last member has no comma, and an empty array prints just
    // the two parentheses on separate lines.
    void appendDescription(std::string &out, int indent) const override {
        out += "(\n";
        for (size_t i = 0; i < values.size(); ++i) {
            out.append(size_t(indent + 1) * 4, ' ');
            appendMember(out, values[i], indent + 1);
            out += i + 1 < values.size() ? ",\n" : "\n";
        }
        out.append(size_t(indent) * 4, ' ');
        out += ')';
    }

    std::vector<const void *> values;
    // A copy by value, so the caller's struct need not outlive the array. Being const, it also
    // ensures that a member is released by the same set of callbacks that retained it.
    const CFArrayCallBacks callbacks;
    const bool isMutable;
};

// Converts to the Object base before reinterpreting, so the reference holds the base's address and
// generic calls can use it without knowing ArrayObject.
CFMutableArrayRef toRef(ArrayObject *array) { return reinterpret_cast<CFMutableArrayRef>(static_cast<Object *>(array)); }

const ArrayObject *arrayObject(CFArrayRef a, const char *function) {
    return checkedCast<const ArrayObject>(a, kTypeIDArray, function);
}

// The reference type alone proves nothing, since a cast can turn a CFArrayRef into a
// CFMutableArrayRef. The flag is therefore tested at run time, and every function here that
// changes an existing array enters through this check.
ArrayObject *mutableArrayObject(CFMutableArrayRef a, const char *function) {
    ArrayObject *array = checkedCast<ArrayObject>(a, kTypeIDArray, function);
    if (!array->isMutable) fatal("%s: the array is immutable", function);
    return array;
}

// Negative parts are rejected before the casts to size_t, where they would turn into huge numbers.
// The sum is formed unsigned, so two large values cannot overflow a signed index. With 5 members,
// {3, 2} and the empty {5, 0} pass, while {4, 2} reaches 6 and aborts.
void checkRange(const ArrayObject *array, CFRange range, const char *function) {
    if (range.location < 0 || range.length < 0 || size_t(range.location) + size_t(range.length) > array->values.size())
        fatal("%s: range {%d, %d} is outside the array (count %zu)", function, range.location, range.length,
              array->values.size());
}

// The limit is exclusive and chosen by the caller: the count for access to an existing member,
// count + 1 where the position just past the end is also valid. The message reports the real count
// in both cases.
void checkIndex(const ArrayObject *array, CFIndex idx, size_t limit, const char *function) {
    if (idx < 0 || size_t(idx) >= limit)
        fatal("%s: index %d is outside the array (count %zu)", function, idx, array->values.size());
}

// The copy inherits the source's callbacks and takes its own reference to each member, so either
// array can be destroyed first. The range must already have been checked.
ArrayObject *copyOf(const ArrayObject *source, CFRange range, bool isMutable) {
    auto *array = new ArrayObject(&source->callbacks, isMutable);
    array->values.reserve(size_t(range.length));
    for (CFIndex i = range.location; i < range.location + range.length; ++i)
        array->values.push_back(array->retainValue(source->values[size_t(i)]));
    return array;
}

CFRange wholeRange(const ArrayObject *array) { return CFRangeMake(0, CFIndex(array->values.size())); }

// A stable merge sort that stays inside the range even when the comparator
// is inconsistent.
void stableSort(const void **first, size_t count, CFComparatorFunction comparator, void *context) {
    // Insertion sort first orders runs of 16. The test against start bounds the inner loop
    // whatever the comparator answers, and the strict "< 0" stops a value behind its equals, which
    // keeps the sort stable.
    constexpr size_t kRun = 16;
    for (size_t start = 0; start < count; start += kRun) {
        size_t end = std::min(start + kRun, count);
        for (size_t i = start + 1; i < end; ++i) {
            const void *value = first[i];
            size_t j = i;
            while (j > start && comparator(value, first[j - 1], context) < 0) {
                first[j] = first[j - 1];
                --j;
            }
            first[j] = value;
        }
    }
    if (count <= kRun) return;
    std::vector<const void *> scratch(count);
    const void **from = first;
    const void **to = scratch.data();
    // Each pass merges neighbouring runs from one buffer into the other, then swaps their roles.
    // For 40 members, width 16 merges 0-15 with 16-31 and copies 32-39 unchanged; width 32 merges
    // 0-31 with 32-39; width 64 ends the loop. On a tie the left element is taken, which preserves
    // stability.
    for (size_t width = kRun; width < count; width *= 2) {
        for (size_t left = 0; left < count; left += 2 * width) {
            size_t middle = std::min(left + width, count), right = std::min(left + 2 * width, count);
            size_t i = left, j = middle, k = left;
            while (i < middle && j < right) to[k++] = comparator(from[j], from[i], context) < 0 ? from[j++] : from[i++];
            while (i < middle) to[k++] = from[i++];
            while (j < right) to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    // After an odd number of passes the result lies in scratch and must be copied back: 20 members
    // need one pass and the copy, 40 need two passes and no copy.
    if (from != first) std::memcpy(first, from, count * sizeof *first);
}

} // namespace

// Takes over the references held in the vector without retaining them. The caller must own one
// reference per element and must not release them afterwards; the array does so through
// kCFTypeArrayCallBacks.
CFArrayRef createArrayAdopting(std::vector<CFTypeRef> &&values, bool mutable_) {
    auto *array = new ArrayObject(&kCFTypeArrayCallBacks, mutable_);
    array->values = std::move(values);
    return toRef(array);
}

} // namespace netprefs

using namespace netprefs;

extern "C" {

const CFArrayCallBacks kCFTypeArrayCallBacks = {0, retainType, releaseType, CFCopyDescription, equalType};

CFTypeID CFArrayGetTypeID(void) { return kTypeIDArray; }

CFArrayRef CFArrayCreate(CFAllocatorRef, const void **values, CFIndex numValues, const CFArrayCallBacks *callBacks) {
    // Bad arguments give a null result here instead of aborting. A null values pointer is accepted
    // when numValues is 0.
    if (numValues < 0 || (numValues > 0 && values == nullptr)) return nullptr;
    auto *array = new ArrayObject(callBacks, false);
    array->values.reserve(size_t(numValues));
    for (CFIndex i = 0; i < numValues; ++i) array->values.push_back(array->retainValue(values[i]));
    return toRef(array);
}

CFArrayRef CFArrayCreateCopy(CFAllocatorRef, CFArrayRef theArray) {
    const ArrayObject *source = arrayObject(theArray, "CFArrayCreateCopy");
    // An immutable array cannot change, so another reference to it serves as the copy. A mutable
    // source is really duplicated. In both cases the caller owns one reference to release.
    if (!source->isMutable) return static_cast<CFArrayRef>(CFRetain(theArray));
    return toRef(copyOf(source, wholeRange(source), false));
}

// The capacity is ignored, so it neither limits growth nor reserves space.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks *callBacks) {
    return toRef(new ArrayObject(callBacks, true));
}

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex, CFArrayRef theArray) {
    const ArrayObject *source = arrayObject(theArray, "CFArrayCreateMutableCopy");
    return toRef(copyOf(source, wholeRange(source), true));
}

CFIndex CFArrayGetCount(CFArrayRef theArray) { return CFIndex(arrayObject(theArray, "CFArrayGetCount")->values.size()); }

CFIndex CFArrayGetCountOfValue(CFArrayRef theArray, CFRange range, const void *value) {
    const ArrayObject *array = arrayObject(theArray, "CFArrayGetCountOfValue");
    checkRange(array, range, "CFArrayGetCountOfValue");
    CFIndex count = 0;
    for (CFIndex i = range.location; i < range.location + range.length; ++i)
        count += array->valuesEqual(array->values[size_t(i)], value);
    return count;
}

Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void *value) {
    return CFArrayGetFirstIndexOfValue(theArray, range, value) != kCFNotFound;
}

const void *CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
    const ArrayObject *array = arrayObject(theArray, "CFArrayGetValueAtIndex");
    checkIndex(array, idx, array->values.size(), "CFArrayGetValueAtIndex");
    return array->values[size_t(idx)];
}

// The pointers are lent without a retain, so they stay valid only as long as something holds the
// members. An empty range skips the copy, and values is then not touched.
void CFArrayGetValues(CFArrayRef theArray, CFRange range, const void **values) {
    const ArrayObject *array = arrayObject(theArray, "CFArrayGetValues");
    checkRange(array, range, "CFArrayGetValues");
    if (range.length > 0) std::memcpy(values, array->values.data() + range.location, size_t(range.length) * sizeof *values);
}

// The range is checked once, before the first call, so the applier must not shorten the array
// below the end of the range.
void CFArrayApplyFunction(CFArrayRef theArray, CFRange range, CFArrayApplierFunction applier, void *context) {
    const ArrayObject *array = arrayObject(theArray, "CFArrayApplyFunction");
    checkRange(array, range, "CFArrayApplyFunction");
    for (CFIndex i = range.location; i < range.location + range.length; ++i) applier(array->values[size_t(i)], context);
}

CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range, const void *value) {
    const ArrayObject *array = arrayObject(theArray, "CFArrayGetFirstIndexOfValue");
    checkRange(array, range, "CFArrayGetFirstIndexOfValue");
    for (CFIndex i = range.location; i < range.location + range.length; ++i)
        if (array->valuesEqual(array->values[size_t(i)], value)) return i;
    return kCFNotFound;
}

CFIndex CFArrayGetLastIndexOfValue(CFArrayRef theArray, CFRange range, const void *value) {
    const ArrayObject *array = arrayObject(theArray, "CFArrayGetLastIndexOfValue");
    checkRange(array, range, "CFArrayGetLastIndexOfValue");
    // For an empty range i starts one below location and the loop does not run. With location 0
    // the index reaches -1, which is why it has to be signed.
    for (CFIndex i = range.location + range.length - 1; i >= range.location; --i)
        if (array->valuesEqual(array->values[size_t(i)], value)) return i;
    return kCFNotFound;
}

CFIndex CFArrayBSearchValues(CFArrayRef theArray, CFRange range, const void *value, CFComparatorFunction comparator,
                             void *context) {
    const ArrayObject *array = arrayObject(theArray, "CFArrayBSearchValues");
    checkRange(array, range, "CFArrayBSearchValues");
    // Finds the first member not less than value. Searching 4 in [2, 4, 4, 7] narrows high to 2,
    // then to 1, then moves low to 1 and returns 1; searching 9 returns 4, the end of the range.
    // The comparator receives the member first and the value second.
    CFIndex low = range.location, high = range.location + range.length;
    while (low < high) {
        CFIndex middle = low + (high - low) / 2;
        if (comparator(array->values[size_t(middle)], value, context) < 0) low = middle + 1;
        else high = middle;
    }
    return low;
}

void CFArrayAppendValue(CFMutableArrayRef theArray, const void *value) {
    ArrayObject *array = mutableArrayObject(theArray, "CFArrayAppendValue");
    array->values.push_back(array->retainValue(value));
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void *value) {
    ArrayObject *array = mutableArrayObject(theArray, "CFArrayInsertValueAtIndex");
    // The limit of count + 1 lets an insertion at the count act as an append.
    checkIndex(array, idx, array->values.size() + 1, "CFArrayInsertValueAtIndex");
    array->values.insert(array->values.begin() + idx, array->retainValue(value));
}

void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void *value) {
    ArrayObject *array = mutableArrayObject(theArray, "CFArraySetValueAtIndex");
    checkIndex(array, idx, array->values.size() + 1, "CFArraySetValueAtIndex");
    // Retaining the new value before releasing the old one matters when both are the same object:
    // the other order could destroy it in between. An index equal to the count appends, so there
    // is no old value to release.
    const void *retained = array->retainValue(value);
    if (size_t(idx) == array->values.size()) {
        array->values.push_back(retained);
        return;
    }
    const void *old = std::exchange(array->values[size_t(idx)], retained);
    array->releaseValue(old);
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx) {
    ArrayObject *array = mutableArrayObject(theArray, "CFArrayRemoveValueAtIndex");
    checkIndex(array, idx, array->values.size(), "CFArrayRemoveValueAtIndex");
    // The member leaves the vector before its release, so a release callback that looks at this
    // array no longer finds it there.
    const void *old = array->values[size_t(idx)];
    array->values.erase(array->values.begin() + idx);
    array->releaseValue(old);
}

void CFArrayRemoveAllValues(CFMutableArrayRef theArray) {
    ArrayObject *array = mutableArrayObject(theArray, "CFArrayRemoveAllValues");
    std::vector<const void *> old;
    // Emptying the array before the first release means callbacks see an array with no members,
    // not one with released pointers.
    old.swap(array->values);
    for (const void *value : old) array->releaseValue(value);
}

void CFArrayReplaceValues(CFMutableArrayRef theArray, CFRange range, const void **newValues, CFIndex newCount) {
    ArrayObject *array = mutableArrayObject(theArray, "CFArrayReplaceValues");
    checkRange(array, range, "CFArrayReplaceValues");
    // New members are retained before old ones are released, since the same object may be in both
    // lists. Replacing {1, 2} of [A, B, C, D] with [X] gives [A, X, D]. An empty range makes this
    // a pure insertion, and a newCount of 0 or less a pure removal.
    std::vector<const void *> added;
    added.reserve(size_t(newCount > 0 ? newCount : 0));
    for (CFIndex i = 0; i < newCount; ++i) added.push_back(array->retainValue(newValues[i]));
    auto first = array->values.begin() + range.location;
    std::vector<const void *> removed(first, first + range.length);
    array->values.erase(first, first + range.length);
    array->values.insert(array->values.begin() + range.location, added.begin(), added.end());
    for (const void *value : removed) array->releaseValue(value);
}

void CFArrayExchangeValuesAtIndices(CFMutableArrayRef theArray, CFIndex idx1, CFIndex idx2) {
    ArrayObject *array = mutableArrayObject(theArray, "CFArrayExchangeValuesAtIndices");
    checkIndex(array, idx1, array->values.size(), "CFArrayExchangeValuesAtIndices");
    checkIndex(array, idx2, array->values.size(), "CFArrayExchangeValuesAtIndices");
    // Both members stay in the array, so no reference changes hands. Equal indices leave the array
    // as it was.
    std::swap(array->values[size_t(idx1)], array->values[size_t(idx2)]);
}

void CFArraySortValues(CFMutableArrayRef theArray, CFRange range, CFComparatorFunction comparator, void *context) {
    ArrayObject *array = mutableArrayObject(theArray, "CFArraySortValues");
    checkRange(array, range, "CFArraySortValues");
    // Sorting moves pointers in the array's own storage without retaining or releasing. The
    // comparator must not change this array, because growth could move that storage during the
    // sort.
    stableSort(array->values.data() + range.location, size_t(range.length), comparator, context);
}

void CFArrayAppendArray(CFMutableArrayRef theArray, CFArrayRef otherArray, CFRange otherRange) {
    ArrayObject *array = mutableArrayObject(theArray, "CFArrayAppendArray");
    const ArrayObject *other = arrayObject(otherArray, "CFArrayAppendArray");
    checkRange(other, otherRange, "CFArrayAppendArray");
    // copy first: the other array may be this one
    std::vector<const void *> added(other->values.begin() + otherRange.location,
                                    other->values.begin() + otherRange.location + otherRange.length);
    // Members are retained with the destination's callbacks, whichever callbacks the other array
    // uses, since the destination will release them.
    for (const void *value : added) array->values.push_back(array->retainValue(value));
}

} // extern "C"
