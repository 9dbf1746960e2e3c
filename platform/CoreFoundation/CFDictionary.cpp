// Dictionaries: entries in insertion order, found through an open-addressing
// index of entry positions once there are more than a few.
#include "CFDictionary.h"
#include "CFInternal.h"

#include <cstdio>
#include <memory>
#include <span>

namespace netprefs {
namespace {

// Keeps key and value pairs in a vector in insertion order and, beyond eight entries, adds a hash
// table of positions into that vector. The C functions check the reference and then work through
// find, which serves both layouts; storing and removing act on the Place it returns. Members are
// hashed, compared, retained and released through the callbacks chosen at creation. Removing from
// an indexed dictionary only marks the entry, so code that walks the vector has to skip marked
// entries until rebuild compacts it.
CFHashCode hashType(const void *value) { return CFHash(value); }
// Serves as a retain callback: the dictionary stores the copy returned here, so changing a mutable
// string after using it as a key leaves the stored key and its saved hash in step.
const void *copyStringKey(CFAllocatorRef, const void *value) {
    return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(value));
}

constexpr CFDictionaryKeyCallBacks kNullKeyCallBacks = {0, nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr CFDictionaryValueCallBacks kNullValueCallBacks = {0, nullptr, nullptr, nullptr, nullptr};

// Stands in when the key callbacks have no hash. The index picks slots by the low bits, which are
// much the same in aligned addresses, hence the mixing.
CFHashCode hashPointer(const void *p) { return mixBits(reinterpret_cast<uintptr_t>(p)); }

// Up to this many entries a lookup scans them; beyond, the index is kept.
constexpr size_t kLinearLimit = 8;
// Both markers are negative, so a sign test tells them from positions. An empty slot ends a
// search, while a deleted one lets it go on.
constexpr int32_t kEmptySlot = -1;
constexpr int32_t kDeletedSlot = -2;

// A dictionary's callbacks. The pairs nearly every dictionary has are shared;
// others are copied for the dictionary alone.
struct CallBacks {
    CFDictionaryKeyCallBacks key;
    CFDictionaryValueCallBacks value;
};

bool operator==(const CFDictionaryKeyCallBacks &a, const CFDictionaryKeyCallBacks &b) {
    return a.version == b.version && a.retain == b.retain && a.release == b.release &&
           a.copyDescription == b.copyDescription && a.equal == b.equal && a.hash == b.hash;
}
bool operator==(const CFDictionaryValueCallBacks &a, const CFDictionaryValueCallBacks &b) {
    return a.version == b.version && a.retain == b.retain && a.release == b.release &&
           a.copyDescription == b.copyDescription && a.equal == b.equal;
}

// An address inside this array is what marks a set as shared, so callers must keep pointers into
// it and not to copies of its elements.
std::span<const CallBacks> sharedCallBacks() {
    static const CallBacks shared[] = {
        {kCFTypeDictionaryKeyCallBacks, kCFTypeDictionaryValueCallBacks},
        {kCFCopyStringDictionaryKeyCallBacks, kCFTypeDictionaryValueCallBacks},
        {kNullKeyCallBacks, kNullValueCallBacks},
    };
    return shared;
}

// Decides ownership by address: a set outside the table was allocated for one dictionary, which
// has to delete it.
bool isShared(const CallBacks *callbacks) {
    const std::span<const CallBacks> shared = sharedCallBacks();
    return callbacks >= shared.data() && callbacks < shared.data() + shared.size();
}

// Compares by content, so a caller's own struct with the same functions still finds the shared
// set. A null argument means no callbacks, that is, members compared by address and not retained.
// A mix such as CFType keys with null value callbacks matches no row and gets its own allocation,
// owned by the dictionary.
const CallBacks *callBacksFor(const CFDictionaryKeyCallBacks *key, const CFDictionaryValueCallBacks *value) {
    const CallBacks wanted = {key ? *key : kNullKeyCallBacks, value ? *value : kNullValueCallBacks};
    for (const CallBacks &shared : sharedCallBacks())
        if (shared.key == wanted.key && shared.value == wanted.value) return &shared;
    return new CallBacks(wanted);
}

// The object is kept small: a parsed file holds one per dictionary it has.
struct DictionaryObject final : Object {
    struct Entry {
        const void *key;
        const void *value;
        // Checked before keysEqual to avoid most calls of the callback, and reused by rebuild and
        // copyOf, which therefore never hash a key again.
        uint32_t hash; // the low bits of the key's hash
        bool removed;
    };
    // Kept once there are more than kLinearLimit entries.
    struct Index {
        std::vector<int32_t> slots; // positions in entries
        // Deleted slots count too, since searches must step over them just like live ones.
        size_t usedSlots = 0;       // slots not empty (live or deleted)
        size_t removedCount = 0;    // removed entries still in entries
    };

    DictionaryObject(const CFDictionaryKeyCallBacks *keyCallBacks, const CFDictionaryValueCallBacks *valueCallBacks,
                     bool isMutable)
        : Object(kTypeIDDictionary), callbacks(callBacksFor(keyCallBacks, valueCallBacks)), isMutable(isMutable) {}
    // Empty, with the callbacks of source.
    DictionaryObject(const DictionaryObject &source, bool isMutable)
        : Object(kTypeIDDictionary),
          callbacks(isShared(source.callbacks) ? source.callbacks : new CallBacks(*source.callbacks)),
          isMutable(isMutable) {}

    // Entries marked removed gave up their references in remove, so releasing them here would do
    // it twice.
    ~DictionaryObject() override {
        for (const Entry &entry : entries)
            if (!entry.removed) releaseEntry(entry);
        if (!isShared(callbacks)) delete callbacks;
    }

    // --- callbacks
    CFHashCode hashKey(const void *key) const { return callbacks->key.hash ? callbacks->key.hash(key) : hashPointer(key); }
    // The same pointer matches without asking the callback; with no equal callback it is the only
    // match.
    bool keysEqual(const void *a, const void *b) const { return a == b || (callbacks->key.equal && callbacks->key.equal(a, b)); }
    bool valuesEqual(const void *a, const void *b) const {
        return a == b || (callbacks->value.equal && callbacks->value.equal(a, b));
    }
    // Callers must store the result, not the argument: a retain callback may return a different
    // object, as copyStringKey can.
    const void *retainKey(const void *key) const { return callbacks->key.retain ? callbacks->key.retain(nullptr, key) : key; }
    const void *retainValue(const void *value) const {
        return callbacks->value.retain ? callbacks->value.retain(nullptr, value) : value;
    }
    void releaseValue(const void *value) const {
        if (callbacks->value.release) callbacks->value.release(nullptr, value);
    }
    void releaseEntry(const Entry &entry) const {
        if (callbacks->key.release) callbacks->key.release(nullptr, entry.key);
        releaseValue(entry.value);
    }

    // --- lookup
    struct Place {
        size_t entry; // position in entries, or npos
        size_t slot;  // its slot in the index (when indexed)
    };
    static constexpr size_t npos = size_t(-1);

    // The hash is cut to 32 bits exactly as in the stored entries, otherwise nothing would match.
    // The indexed search ends only at a match or an empty slot, so it depends on append never
    // letting the table fill up.
    Place find(const void *key, CFHashCode fullHash) const {
        const uint32_t hash = uint32_t(fullHash);
        if (!index) {
            for (size_t i = 0; i < entries.size(); ++i) {
                const Entry &entry = entries[i];
                if (!entry.removed && entry.hash == hash && keysEqual(entry.key, key)) return {i, npos};
            }
            return {npos, npos};
        }
        const std::vector<int32_t> &slots = index->slots;
        // The number of slots is a power of two, so the mask acts as a remainder: with 16 slots,
        // hash 35 starts at slot 3, and the search wraps from slot 15 to 0.
        size_t mask = slots.size() - 1;
        for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            int32_t position = slots[slot];
            if (position == kEmptySlot) return {npos, npos};
            // A deleted slot is passed over, not taken as the end, because a key placed after a
            // collision may sit further along.
            if (position >= 0) {
                const Entry &entry = entries[size_t(position)];
                if (entry.hash == hash && keysEqual(entry.key, key)) return {size_t(position), slot};
            }
        }
    }
    // The pointer refers into the vector and is good only until entries are added, erased or
    // compacted.
    const Entry *lookup(const void *key) const {
        Place place = find(key, hashKey(key));
        return place.entry == npos ? nullptr : &entries[place.entry];
    }

    // --- index upkeep
    void placeInIndex(size_t position) {
        std::vector<int32_t> &slots = index->slots;
        size_t mask = slots.size() - 1;
        // Takes the first slot that is empty or deleted without looking for the key, so the caller
        // must know that it is absent.
        size_t slot = entries[position].hash & mask;
        while (slots[slot] >= 0) slot = (slot + 1) & mask;
        // A reused deleted slot is already in the count.
        if (slots[slot] == kEmptySlot) ++index->usedSlots;
        slots[slot] = int32_t(position);
    }
    // Drops removed entries and rebuilds the index (or drops it when small).
    void rebuild() {
        // Compacting shifts positions, which makes the old index useless, and must come before the
        // size test below so that only live entries count. Without an index no entry is marked.
        if (index && index->removedCount > 0)
            std::erase_if(entries, [](const Entry &entry) { return entry.removed; });
        index.reset();
        if (entries.size() <= kLinearLimit) return;
        // Starts at most half full: 9 entries need 18 slots and get 32. The table then takes
        // entries until 24 slots are used; the next append rebuilds it.
        size_t capacity = 16;
        while (capacity < entries.size() * 2) capacity *= 2;
        index = std::make_unique<Index>();
        index->slots.assign(capacity, kEmptySlot);
        for (size_t i = 0; i < entries.size(); ++i) placeInIndex(i);
    }
    // Adds an entry whose key is known to be absent; takes over key and value.
    void append(const void *key, const void *value, CFHashCode hash) {
        entries.push_back({key, value, uint32_t(hash), false});
        // The ninth entry brings the index into being.
        if (!index) {
            if (entries.size() > kLinearLimit) rebuild();
        } else if ((index->usedSlots + 1) * 4 > index->slots.size() * 3) {
            // The new entry is already in the vector, so rebuild indexes it along with the rest;
            // placing it again would give it two slots.
            rebuild();
        } else {
            placeInIndex(entries.size() - 1);
        }
    }
    void remove(Place place) {
        // Copied because erasing or rebuilding destroys the stored entry. The release waits until
        // the end, so that a callback it triggers finds the dictionary consistent.
        Entry entry = entries[place.entry];
        if (!index) {
            entries.erase(entries.begin() + ptrdiff_t(place.entry));
        } else {
            // Marked rather than erased, as erasing would shift the later entries and falsify
            // their positions in the index.
            entries[place.entry].removed = true;
            index->slots[place.slot] = kDeletedSlot;
            ++index->removedCount;
            // With 9 entries the fifth removal exceeds 9 / 2 = 4 and rebuilds; the 4 left are few
            // enough to drop the index.
            if (index->removedCount > entries.size() / 2) rebuild();
        }
        releaseEntry(entry);
    }
    // Empties the dictionary, handing back the entries it held.
    std::vector<Entry> takeEntries() {
        // The caller takes over the references, and must skip entries marked removed, which are
        // handed back too.
        std::vector<Entry> old;
        old.swap(entries);
        index.reset();
        return old;
    }
    size_t count() const { return entries.size() - (index ? index->removedCount : 0); }

    template <typename F>
    void forEach(F &&f) const {
        for (const Entry &entry : entries)
            if (!entry.removed) f(entry);
    }

    // --- generic operations
    bool equals(const Object &other) const override {
        const auto &that = static_cast<const DictionaryObject &>(other);
        if (count() != that.count()) return false;
        for (const Entry &entry : entries) {
            if (entry.removed) continue;
            // Order plays no part: keys are unique and the counts agree, so finding each key with
            // an equal value is enough. Keys are compared by the other dictionary's callbacks,
            // values by this one's.
            const Entry *match = that.lookup(entry.key);
            if (match == nullptr || !valuesEqual(entry.value, match->value)) return false;
        }
        return true;
    }
    // Equal dictionaries may differ in order, so the hash uses only the count; all dictionaries of
    // the same size collide.
    CFHashCode hash() const override { return CFHashCode(count()); }

    static void appendMember(std::string &out, const void *member, CFDictionaryCopyDescriptionCallBack describe,
                             int indent) {
        if (describe == nullptr) {
            char text[32];
            std::snprintf(text, sizeof text, "<%p>", member);
            out += text;
        } else if (describe == CFCopyDescription) {
            // Called directly to pass the indent on to nested values; CFCopyDescription would
            // start again at 0.
            netprefs::appendDescription(out, member, indent);
        } else {
            CFStringRef description = describe(member);
            out += utf8(description);
            if (description) CFRelease(description);
        }
    }
    void appendDescription(std::string &out, int indent) const override {
        out += "{\n";
        forEach([&](const Entry &entry) {
            out.append(size_t(indent + 1) * 4, ' ');
            appendMember(out, entry.key, callbacks->key.copyDescription, indent + 1);
            out += " = ";
            appendMember(out, entry.value, callbacks->value.copyDescription, indent + 1);
            out += ";\n";
        });
        out.append(size_t(indent) * 4, ' ');
        out += '}';
    }

    std::vector<Entry> entries;   // insertion order; removed ones only while indexed
    std::unique_ptr<Index> index; // null while small
    // Points either into the shared table or to a set this dictionary owns.
    const CallBacks *const callbacks;
    const bool isMutable;
};

CFMutableDictionaryRef toRef(DictionaryObject *dictionary) {
    return reinterpret_cast<CFMutableDictionaryRef>(static_cast<Object *>(dictionary));
}

const DictionaryObject *dictionaryObject(CFDictionaryRef d, const char *function) {
    return checkedCast<const DictionaryObject>(d, kTypeIDDictionary, function);
}

DictionaryObject *mutableDictionaryObject(CFMutableDictionaryRef d, const char *function) {
    DictionaryObject *dictionary = checkedCast<DictionaryObject>(d, kTypeIDDictionary, function);
    if (!dictionary->isMutable) fatal("%s: the dictionary is immutable", function);
    return dictionary;
}

// Differ only in what happens to a key: Add leaves a present one alone, Replace ignores an absent
// one, Set handles both.
enum class Mode {
    Add,
    Set,
    Replace
};

void store(DictionaryObject *dictionary, const void *key, const void *value, Mode mode) {
    CFHashCode hash = dictionary->hashKey(key);
    auto place = dictionary->find(key, hash);
    if (place.entry == DictionaryObject::npos) {
        if (mode == Mode::Replace) return;
        // The saved hash is that of the caller's key, so a retain callback that returns a copy
        // must return one that hashes the same.
        const void *ownKey = dictionary->retainKey(key);
        dictionary->append(ownKey, dictionary->retainValue(value), hash);
        return;
    }
    if (mode == Mode::Add) return;
    // Retained before the old value is released, since both may be the same object and the
    // dictionary may hold its last reference. The key already stored stays; the caller's is not
    // kept.
    const void *retained = dictionary->retainValue(value);
    const void *old = std::exchange(dictionary->entries[place.entry].value, retained);
    dictionary->releaseValue(old);
}

DictionaryObject *copyOf(const DictionaryObject *source, bool isMutable) {
    auto *dictionary = new DictionaryObject(*source, isMutable);
    dictionary->entries.reserve(source->count());
    source->forEach([&](const DictionaryObject::Entry &entry) {
        // Keys of the source are unique and their hashes known, so entries go straight into the
        // vector without a search. Until the rebuild below, lookups would scan them all.
        dictionary->entries.push_back(
            {dictionary->retainKey(entry.key), dictionary->retainValue(entry.value), entry.hash, false});
    });
    dictionary->rebuild();
    return dictionary;
}

} // namespace

// Takes over one reference to each key and value instead of retaining them. For a repeated key the
// last value wins at the first one's position: a=1, b=2, a=3 becomes a=3, b=2.
CFDictionaryRef createDictionaryAdopting(std::vector<std::pair<CFTypeRef, CFTypeRef>> &&entries, bool mutable_) {
    auto *dictionary = new DictionaryObject(&kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks, mutable_);
    dictionary->entries.reserve(entries.size());
    for (auto &[key, value] : entries) {
        CFHashCode hash = dictionary->hashKey(key);
        auto place = dictionary->find(key, hash);
        if (place.entry == DictionaryObject::npos) {
            dictionary->append(key, value, hash);
        } else {
            // The earlier key stays, so the reference to the duplicate is given up, and so is the
            // one to the value it displaces.
            CFRelease(key);
            CFRelease(std::exchange(dictionary->entries[place.entry].value, value));
        }
    }
    // The references now belong to the dictionary; emptying the vector keeps the caller from using
    // them again.
    entries.clear();
    return toRef(dictionary);
}

} // namespace netprefs

using namespace netprefs;

extern "C" {

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0, retainType, releaseType, CFCopyDescription,
                                                                equalType, hashType};
// Only retain differs from the set above; the copy it makes is owned, so the ordinary release
// balances it.
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {0, copyStringKey, releaseType, CFCopyDescription,
                                                                      equalType, hashType};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, retainType, releaseType, CFCopyDescription,
                                                                    equalType};

CFTypeID CFDictionaryGetTypeID(void) { return kTypeIDDictionary; }

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void **keys, const void **values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks *keyCallBacks,
                                   const CFDictionaryValueCallBacks *valueCallBacks) {
    if (numValues < 0 || (numValues > 0 && (keys == nullptr || values == nullptr))) return nullptr;
    auto *dictionary = new DictionaryObject(keyCallBacks, valueCallBacks, false);
    dictionary->entries.reserve(size_t(numValues));
    // With a repeated key the last value wins, while the first key object and its position stay.
    for (CFIndex i = 0; i < numValues; ++i) store(dictionary, keys[i], values[i], Mode::Set);
    return toRef(dictionary);
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef theDict) {
    const DictionaryObject *source = dictionaryObject(theDict, "CFDictionaryCreateCopy");
    // An immutable dictionary cannot change, so another reference does for a copy; the caller owes
    // one release either way.
    if (!source->isMutable) return static_cast<CFDictionaryRef>(CFRetain(theDict));
    return toRef(copyOf(source, false));
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks *keyCallBacks,
                                                 const CFDictionaryValueCallBacks *valueCallBacks) {
    return toRef(new DictionaryObject(keyCallBacks, valueCallBacks, true));
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex, CFDictionaryRef theDict) {
    // Makes a new dictionary even from an immutable source. The copy is shallow: members go
    // through the retain callbacks, and nested containers are shared under the CFType ones.
    return toRef(copyOf(dictionaryObject(theDict, "CFDictionaryCreateMutableCopy"), true));
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) {
    return CFIndex(dictionaryObject(theDict, "CFDictionaryGetCount")->count());
}

CFIndex CFDictionaryGetCountOfKey(CFDictionaryRef theDict, const void *key) {
    // Keys are unique, so the answer is 0 or 1.
    return dictionaryObject(theDict, "CFDictionaryGetCountOfKey")->lookup(key) != nullptr;
}

CFIndex CFDictionaryGetCountOfValue(CFDictionaryRef theDict, const void *value) {
    const DictionaryObject *dictionary = dictionaryObject(theDict, "CFDictionaryGetCountOfValue");
    CFIndex count = 0;
    // Values are not indexed, so this compares each live entry.
    dictionary->forEach([&](const DictionaryObject::Entry &entry) { count += dictionary->valuesEqual(entry.value, value); });
    return count;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void *key) {
    return dictionaryObject(theDict, "CFDictionaryContainsKey")->lookup(key) != nullptr;
}

Boolean CFDictionaryContainsValue(CFDictionaryRef theDict, const void *value) {
    return CFDictionaryGetCountOfValue(theDict, value) > 0;
}

const void *CFDictionaryGetValue(CFDictionaryRef theDict, const void *key) {
    const auto *entry = dictionaryObject(theDict, "CFDictionaryGetValue")->lookup(key);
    // The value is not retained for the caller. Null can also be a stored value when the callbacks
    // allow it; CFDictionaryGetValueIfPresent tells the two cases apart.
    return entry ? entry->value : nullptr;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void *key, const void **value) {
    const auto *entry = dictionaryObject(theDict, "CFDictionaryGetValueIfPresent")->lookup(key);
    if (entry == nullptr) return false;
    if (value) *value = entry->value;
    return true;
}

// Each array passed needs room for CFDictionaryGetCount elements; either may be null. The same
// index in both belongs to one entry, in insertion order.
void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void **keys, const void **values) {
    const DictionaryObject *dictionary = dictionaryObject(theDict, "CFDictionaryGetKeysAndValues");
    size_t i = 0;
    dictionary->forEach([&](const DictionaryObject::Entry &entry) {
        if (keys) keys[i] = entry.key;
        if (values) values[i] = entry.value;
        ++i;
    });
}

void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier, void *context) {
    const DictionaryObject *dictionary = dictionaryObject(theDict, "CFDictionaryApplyFunction");
    // the applier may not change the dictionary, but index by position all the same
    for (size_t i = 0; i < dictionary->entries.size(); ++i) {
        const auto &entry = dictionary->entries[i];
        if (!entry.removed) applier(entry.key, entry.value, context);
    }
}

void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void *key, const void *value) {
    store(mutableDictionaryObject(theDict, "CFDictionaryAddValue"), key, value, Mode::Add);
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void *key, const void *value) {
    store(mutableDictionaryObject(theDict, "CFDictionarySetValue"), key, value, Mode::Set);
}

void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, const void *key, const void *value) {
    store(mutableDictionaryObject(theDict, "CFDictionaryReplaceValue"), key, value, Mode::Replace);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void *key) {
    DictionaryObject *dictionary = mutableDictionaryObject(theDict, "CFDictionaryRemoveValue");
    auto place = dictionary->find(key, dictionary->hashKey(key));
    if (place.entry != DictionaryObject::npos) dictionary->remove(place);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict) {
    DictionaryObject *dictionary = mutableDictionaryObject(theDict, "CFDictionaryRemoveAllValues");
    // The entries leave the dictionary before the first release, so a callback that looks at it
    // finds it empty.
    for (const auto &entry : dictionary->takeEntries())
        if (!entry.removed) dictionary->releaseEntry(entry);
}

} // extern "C"
