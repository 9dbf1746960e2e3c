// The dynamic store: keys and values of the running system's state, kept in
// one XML property list under the root and replaced atomically under a lock.
#include "SCInternal.h"

#include <algorithm>
#include <regex.h>
#include <vector>

namespace netprefs::sc {

namespace {

using layout::kDynamicStoreFile;

// One snapshot of the store. The reading calls load it afresh and drop it on return, so a session
// caches no values; the changing calls go through editDynamicStore, which loads it under the lock,
// edits a copy and writes that back. identity describes the file the values came from and is
// handed to writeFileAtomically along with the new bytes.
struct StoreContents {
    FileIdentity identity;
    CFRef<CFDictionaryRef> values;
};

// Reads the store; a missing file is an empty store. Returns 0 or a status.
int readStore(const std::string &root, StoreContents &out) {
    if (!isDirectory(root)) return kSCStatusNoConfigFile;
    std::optional<FileContents> contents = readFile(underRoot(root, kDynamicStoreFile));
    if (!contents) return statusForErrno(errno);
    if (!contents->identity.exists) {
        out.identity = FileIdentity{};
        out.values = makeEmptyDictionary();
        return kSCStatusOK;
    }
    CFRef<CFPropertyListRef> plist = parsePropertyList(std::move(contents->bytes));
    // Checked before the cast below: a file that parses to an array or a string is a failure, not
    // an empty store, so an edit stops here instead of overwriting it.
    if (!isDictionary(plist.get())) return kSCStatusFailed;
    out.identity = contents->identity;
    // release() hands the parsed object's reference over to values, so there is no extra retain to
    // balance.
    out.values.reset(static_cast<CFDictionaryRef>(plist.release()));
    return kSCStatusOK;
}

struct DynamicStore final : Object {
    DynamicStore() : Object(kTypeIDDynamicStore) {}
    ~DynamicStore() override {
        // context.info is what the context's retain returned, if it had one, so this is the
        // matching release at the end of the session.
        if (context.release) context.release(context.info);
    }
    void appendDescription(std::string &out, int) const override { out += "<SCDynamicStore " + root + ">"; }

    std::string root;
    CFRef<CFStringRef> name;
    SCDynamicStoreContext context{};
};

// Turns a caller's reference into the object behind it. A null reference sets
// kSCStatusNoStoreSession here, so callers just return their own failure value when they get
// nullptr.
DynamicStore *storeOf(SCDynamicStoreRef store, const char *function) {
    if (store == nullptr) {
        fail(kSCStatusNoStoreSession);
        return nullptr;
    }
    return checkedCast<DynamicStore>(store, kTypeIDDynamicStore, function);
}


// Whether value is a service or entity that is switched on.
bool isActive(CFTypeRef value) {
    // The presence of kSCResvInactive alone switches a service or entity off; its value is not
    // looked at, so even one set to false counts as inactive.
    return isDictionary(value) && !CFDictionaryContainsKey(static_cast<CFDictionaryRef>(value), kSCResvInactive);
}

// The Setup: keys and values that the current set of a preferences tree
// stands for: its global IPv4 entity, and each entity of each active service
// of the set's service order.
using SetupEntries = std::vector<std::pair<CFRef<CFStringRef>, CFTypeRef>>;
// The keys are owned by the result, but the values are held without a retain: whatever valueAt
// returns must stay alive until the entries have been used. With services A and B in the order, B
// inactive and A holding two active entities, the result is three entries: the global one and two
// for A.
SetupEntries setupEntriesOf(CFDictionaryRef tree, const PreferencesLookup &valueAt) {
    SetupEntries entries;
    CFTypeRef currentSet = CFDictionaryGetValue(tree, kSCPrefCurrentSet);
    // An empty result is not an error: publishSetup then removes every Setup: key from the store.
    if (!isString(currentSet)) return entries;
    auto setPath = static_cast<CFStringRef>(currentSet);
    CFRef<CFStringRef> globalPath(createJoinedPath({setPath, kSCCompNetwork, kSCCompGlobal, kSCEntNetIPv4}));
    CFTypeRef globalIPv4 = valueAt(globalPath.get());
    // The service order lives in this entity, so without it no service can be published either.
    if (!isDictionary(globalIPv4)) return entries;
    entries.emplace_back(createJoinedPath({kSCDynamicStoreDomainSetup, kSCCompNetwork, kSCCompGlobal, kSCEntNetIPv4}),
                         globalIPv4);
    CFTypeRef order = CFDictionaryGetValue(static_cast<CFDictionaryRef>(globalIPv4), kSCPropNetServiceOrder);
    const CFIndex count = isArray(order) ? CFArrayGetCount(static_cast<CFArrayRef>(order)) : 0;
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef listed = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(order), i);
        // The ID becomes one component of the paths built below, so an element that cannot be one
        // is skipped and the rest of the order still counts.
        if (!isPathComponentString(listed)) continue;
        auto serviceID = static_cast<CFStringRef>(listed);
        CFRef<CFStringRef> servicePath(createJoinedPath({setPath, kSCCompNetwork, kSCCompService, serviceID}));
        CFTypeRef service = valueAt(servicePath.get());
        if (!isActive(service)) continue;
        DictionaryEntries<> entities;
        entities.fetch(static_cast<CFDictionaryRef>(service));
        for (CFIndex e = 0; e < entities.count(); ++e) {
            // A service also holds plain values that are not dictionaries; isActive drops those
            // together with the inactive entities.
            if (!isPathComponentString(entities.key(e)) || !isActive(entities.value(e))) continue;
            auto entity = static_cast<CFStringRef>(entities.key(e));
            entries.emplace_back(
                createJoinedPath({kSCDynamicStoreDomainSetup, kSCCompNetwork, kSCCompService, serviceID, entity}),
                entities.value(e));
        }
    }
    return entries;
}

} // namespace

// The one way the store's file is changed. edit gets a mutable copy of the values and must set
// changed if it altered them; a nonzero status from it abandons the edit with the file untouched
// and becomes the result. The copy is shallow, so edit should replace a nested value and not
// modify it in place.
int editDynamicStore(const std::string &root, const DynamicStoreEdit &edit) {
    if (!isDirectory(root)) return kSCStatusNoConfigFile;
    const std::string path = underRoot(root, kDynamicStoreFile);
    FileLock lock;
    // Taken before the read, not just before the write: otherwise two editors could start from the
    // same contents and the later write would lose the earlier one's change.
    if (int status = lock.acquire(root, path + std::string(layout::kLockSuffix), true)) return status;
    StoreContents contents;
    if (int status = readStore(root, contents)) return status;
    CFRef<CFMutableDictionaryRef> values(CFDictionaryCreateMutableCopy(nullptr, 0, contents.values.get()));
    if (!values) return kSCStatusFailed;
    bool changed = false;
    if (int status = edit(values.get(), changed)) return status;
    // An edit that changed nothing leaves the file as it is, without a rewrite.
    if (!changed) return kSCStatusOK;
    CFRef<CFDataRef> xml = xmlOfPropertyList(values.get());
    if (!xml) return kSCStatusFailed;
    // Done under the lock, so that no other editor coming through here is still writing its
    // temporary.
    removeLeftoverTemporaries(path);
    // readable by every user: it holds no secrets (apply publishes their references)
    if (!writeFileAtomically(path, bytesOf(xml.get()), contents.identity, 0644)) return statusForErrno(errno);
    return kSCStatusOK;
}

// Makes the Setup: keys match the tree exactly: stale ones go, new or different ones are set, and
// keys outside that domain, such as State:, are left alone. All of it is one edit, so a reader
// sees either the old Setup or the new one.
int publishSetup(const std::string &root, CFDictionaryRef tree, const PreferencesLookup &valueAt) {
    const SetupEntries entries = setupEntriesOf(tree, valueAt);
    return editDynamicStore(root, [&](CFMutableDictionaryRef contents, bool &changed) {
        // Holds the same entries as a dictionary, for the lookup by key below. A service listed
        // twice in the order gives the same key twice, which collapses to one here.
        CFRef<CFMutableDictionaryRef> wanted(
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        for (const auto &[key, value] : entries) CFDictionarySetValue(wanted.get(), key.get(), value);
        DictionaryEntries<> listing;
        // The keys are listed first so that the loop does not walk the dictionary it removes from.
        listing.fetchKeys(contents);
        for (const void *key : listing.keys()) {
            if (isString(key) && CFStringHasPrefix(static_cast<CFStringRef>(key), kSCDynamicStoreDomainSetup) &&
                !CFDictionaryContainsKey(wanted.get(), key)) {
                CFDictionaryRemoveValue(contents, key);
                changed = true;
            }
        }
        for (const auto &[key, value] : entries) {
            if (!CFEqual(CFDictionaryGetValue(contents, key.get()), value)) {
                CFDictionarySetValue(contents, key.get(), value);
                changed = true;
            }
        }
        return int(kSCStatusOK);
    });
}

// The pointer leads into the store object and is good only while the caller keeps its reference.
// On null the error has already been set by storeOf.
const std::string *rootOfStore(SCDynamicStoreRef storeRef, const char *function) {
    DynamicStore *store = storeOf(storeRef, function);
    return store ? &store->root : nullptr;
}

} // namespace netprefs::sc

using namespace netprefs;
using namespace netprefs::sc;

extern "C" {

CFTypeID SCDynamicStoreGetTypeID(void) { return kTypeIDDynamicStore; }

// The root is fixed when the session is created: a later change of the current root does not move
// it. The callback parameter is ignored. The caller owns the returned reference.
SCDynamicStoreRef SCDynamicStoreCreate(CFAllocatorRef, CFStringRef name, SCDynamicStoreCallBack,
                                       SCDynamicStoreContext *context) {
    std::string root = currentRoot();
    if (!isDirectory(root)) {
        fail(kSCStatusNoConfigFile);
        return nullptr;
    }
    auto *store = new DynamicStore;
    store->root = root;
    if (isString(name)) store->name = CFRef<CFStringRef>(CFStringCreateCopy(nullptr, name));
    if (context) {
        store->context = *context;
        // retain may return a different pointer, and that one must be kept, since the destructor
        // passes it to release.
        if (context->retain) store->context.info = const_cast<void *>(context->retain(context->info));
    }
    succeed();
    // Cast to the Object base first, because reinterpret_cast adjusts no pointer: the opaque
    // reference has to be the address of the Object part.
    return reinterpret_cast<SCDynamicStoreRef>(static_cast<Object *>(store));
}

CFStringRef SCDynamicStoreKeyCreateNetworkServiceEntity(CFAllocatorRef, CFStringRef domain, CFStringRef serviceID,
                                                        CFStringRef entity) {
    if (!isString(domain) || !isString(serviceID) || (entity && !isString(entity))) {
        fail(kSCStatusInvalidArgument);
        return nullptr;
    }
    succeed();
    // Without an entity the key names the service itself, one component shorter.
    if (!entity) return createJoinedPath({domain, kSCCompNetwork, kSCCompService, serviceID});
    return createJoinedPath({domain, kSCCompNetwork, kSCCompService, serviceID, entity});
}

CFStringRef SCDynamicStoreKeyCreateNetworkGlobalEntity(CFAllocatorRef, CFStringRef domain, CFStringRef entity) {
    if (!isString(domain) || !isString(entity)) {
        fail(kSCStatusInvalidArgument);
        return nullptr;
    }
    succeed();
    return createJoinedPath({domain, kSCCompNetwork, kSCCompGlobal, entity});
}

// Returns a sorted array that the caller owns. No match gives an empty array; null is kept for
// errors.
CFArrayRef SCDynamicStoreCopyKeyList(SCDynamicStoreRef storeRef, CFStringRef pattern) {
    DynamicStore *store = storeOf(storeRef, "SCDynamicStoreCopyKeyList");
    if (!store) return nullptr;
    std::optional<std::string> expression = utf8String(pattern);
    if (!expression) {
        fail(kSCStatusInvalidArgument);
        return nullptr;
    }
    // Anchored at both ends: the pattern must match the whole key.
    regex_t compiled;
    // The parentheses keep an alternation inside the anchors: a|b becomes ^(a|b)$, whereas ^a|b$
    // would also match "ax".
    if (regcomp(&compiled, ("^(" + *expression + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        fail(kSCStatusInvalidArgument);
        return nullptr;
    }
    // Declared only after regcomp has succeeded, so regfree runs on a compiled expression and on
    // each return from here on.
    struct Freer {
        regex_t *compiled;
        ~Freer() { regfree(compiled); }
    } freer{&compiled};

    StoreContents contents;
    if (int status = readStore(store->root, contents)) {
        fail(status);
        return nullptr;
    }
    DictionaryEntries<> listing;
    listing.fetchKeys(contents.values.get());
    std::vector<const void *> matching;
    for (const void *key : listing.keys()) {
        std::optional<std::string> text = utf8String(key);
        if (text && regexec(&compiled, text->c_str(), 0, nullptr, 0) == 0) matching.push_back(key);
    }
    // Dictionary order is unspecified; sorting gives callers a stable list. The comparison must be
    // strictly less-than, as std::sort requires.
    std::sort(matching.begin(), matching.end(), [](const void *a, const void *b) {
        return CFStringCompare(static_cast<CFStringRef>(a), static_cast<CFStringRef>(b), 0) == kCFCompareLessThan;
    });
    // The array callbacks retain the keys, which lets the list outlive contents.
    CFArrayRef list = CFArrayCreate(nullptr, matching.data(), CFIndex(matching.size()), &kCFTypeArrayCallBacks);
    succeed();
    return list;
}

CFPropertyListRef SCDynamicStoreCopyValue(SCDynamicStoreRef storeRef, CFStringRef key) {
    DynamicStore *store = storeOf(storeRef, "SCDynamicStoreCopyValue");
    if (!store) return nullptr;
    if (!isString(key)) {
        fail(kSCStatusInvalidArgument);
        return nullptr;
    }
    StoreContents contents;
    if (int status = readStore(store->root, contents)) {
        fail(status);
        return nullptr;
    }
    CFPropertyListRef value = CFDictionaryGetValue(contents.values.get(), key);
    if (!value) {
        // An absent key has a status of its own, so callers can tell it from a store that could
        // not be read.
        fail(kSCStatusNoKey);
        return nullptr;
    }
    succeed();
    // The dictionary owns value and is released with contents on return, so the caller needs a
    // reference of its own.
    return CFRetain(value);
}

Boolean SCDynamicStoreSetValue(SCDynamicStoreRef storeRef, CFStringRef key, CFPropertyListRef value) {
    DynamicStore *store = storeOf(storeRef, "SCDynamicStoreSetValue");
    if (!store) return false;
    // A value that XML cannot represent is refused here, before the lock is taken and the file
    // read.
    if (!isString(key) || !value || !CFPropertyListIsValid(value, kCFPropertyListXMLFormat_v1_0))
        return fail(kSCStatusInvalidArgument);
    int status = editDynamicStore(store->root, [&](CFMutableDictionaryRef values, bool &changed) {
        // Setting a value equal to the stored one succeeds without rewriting the file.
        changed = !CFEqual(CFDictionaryGetValue(values, key), value);
        if (changed) CFDictionarySetValue(values, key, value);
        return int(kSCStatusOK);
    });
    if (status) return fail(status);
    succeed();
    return true;
}

Boolean SCDynamicStoreRemoveValue(SCDynamicStoreRef storeRef, CFStringRef key) {
    DynamicStore *store = storeOf(storeRef, "SCDynamicStoreRemoveValue");
    if (!store) return false;
    if (!isString(key)) return fail(kSCStatusInvalidArgument);
    int status = editDynamicStore(store->root, [&](CFMutableDictionaryRef values, bool &changed) {
        // This status passes through editDynamicStore before anything is written, so removing the
        // same key twice fails the second time with kSCStatusNoKey.
        if (!CFDictionaryContainsKey(values, key)) return int(kSCStatusNoKey);
        CFDictionaryRemoveValue(values, key);
        changed = true;
        return int(kSCStatusOK);
    });
    if (status) return fail(status);
    succeed();
    return true;
}

} // extern "C"
