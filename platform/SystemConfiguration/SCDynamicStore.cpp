// The dynamic store: keys and values of the running system's state, kept in
// one XML property list under the root and replaced atomically under a lock.
#include "SCInternal.h"

#include <algorithm>
#include <regex.h>
#include <vector>

namespace netprefs::sc {

namespace {

constexpr std::string_view kDynamicStoreFile = "run/netprefs/dynamic-store.plist";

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
        out.values.reset(CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                            &kCFTypeDictionaryValueCallBacks));
        return kSCStatusOK;
    }
    CFRef<CFPropertyListRef> plist = parsePropertyList(std::move(contents->bytes));
    if (!isDictionary(plist.get())) return kSCStatusFailed;
    out.identity = contents->identity;
    out.values.reset(static_cast<CFDictionaryRef>(plist.release()));
    return kSCStatusOK;
}

struct DynamicStore final : Object {
    DynamicStore() : Object(kTypeIDDynamicStore) {}
    ~DynamicStore() override {
        if (context.release) context.release(context.info);
    }
    void appendDescription(std::string &out, int) const override { out += "<SCDynamicStore " + root + ">"; }

    std::string root;
    CFRef<CFStringRef> name;
    SCDynamicStoreContext context{};
};

DynamicStore *storeOf(SCDynamicStoreRef store, const char *function) {
    if (store == nullptr) {
        fail(kSCStatusNoStoreSession);
        return nullptr;
    }
    return checkedCast<DynamicStore>(store, kTypeIDDynamicStore, function);
}

// Create: the parts joined with "/".
CFStringRef createJoinedKey(std::initializer_list<CFStringRef> parts) {
    CFMutableStringRef key = CFStringCreateMutable(nullptr, 0);
    bool first = true;
    for (CFStringRef part : parts) {
        if (!first) CFStringAppend(key, CFSTR("/"));
        CFStringAppend(key, part);
        first = false;
    }
    return key;
}

} // namespace

int editDynamicStore(const std::string &root, const DynamicStoreEdit &edit) {
    if (!isDirectory(root)) return kSCStatusNoConfigFile;
    const std::string path = underRoot(root, kDynamicStoreFile);
    FileLock lock;
    if (int status = lock.acquire(root, path + ".lock", true)) return status;
    StoreContents contents;
    if (int status = readStore(root, contents)) return status;
    CFRef<CFMutableDictionaryRef> values(CFDictionaryCreateMutableCopy(nullptr, 0, contents.values.get()));
    if (!values) return kSCStatusFailed;
    bool changed = false;
    if (int status = edit(values.get(), changed)) return status;
    if (!changed) return kSCStatusOK;
    CFRef<CFDataRef> xml = xmlOfPropertyList(values.get());
    if (!xml) return kSCStatusFailed;
    removeLeftoverTemporaries(path);
    // readable by every user: it holds no secrets (apply publishes their references)
    if (!writeFileAtomically(path, bytesOf(xml.get()), contents.identity, 0644)) return statusForErrno(errno);
    return kSCStatusOK;
}

} // namespace netprefs::sc

using namespace netprefs;
using namespace netprefs::sc;

extern "C" {

CFTypeID SCDynamicStoreGetTypeID(void) { return kTypeIDDynamicStore; }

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
        if (context->retain) store->context.info = const_cast<void *>(context->retain(context->info));
    }
    succeed();
    return reinterpret_cast<SCDynamicStoreRef>(static_cast<Object *>(store));
}

CFStringRef SCDynamicStoreKeyCreateNetworkServiceEntity(CFAllocatorRef, CFStringRef domain, CFStringRef serviceID,
                                                        CFStringRef entity) {
    if (!isString(domain) || !isString(serviceID) || (entity && !isString(entity))) {
        fail(kSCStatusInvalidArgument);
        return nullptr;
    }
    succeed();
    if (!entity) return createJoinedKey({domain, kSCCompNetwork, kSCCompService, serviceID});
    return createJoinedKey({domain, kSCCompNetwork, kSCCompService, serviceID, entity});
}

CFStringRef SCDynamicStoreKeyCreateNetworkGlobalEntity(CFAllocatorRef, CFStringRef domain, CFStringRef entity) {
    if (!isString(domain) || !isString(entity)) {
        fail(kSCStatusInvalidArgument);
        return nullptr;
    }
    succeed();
    return createJoinedKey({domain, kSCCompNetwork, kSCCompGlobal, entity});
}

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
    if (regcomp(&compiled, ("^(" + *expression + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        fail(kSCStatusInvalidArgument);
        return nullptr;
    }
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
    std::sort(matching.begin(), matching.end(), [](const void *a, const void *b) {
        return CFStringCompare(static_cast<CFStringRef>(a), static_cast<CFStringRef>(b), 0) == kCFCompareLessThan;
    });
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
        fail(kSCStatusNoKey);
        return nullptr;
    }
    succeed();
    return CFRetain(value);
}

Boolean SCDynamicStoreSetValue(SCDynamicStoreRef storeRef, CFStringRef key, CFPropertyListRef value) {
    DynamicStore *store = storeOf(storeRef, "SCDynamicStoreSetValue");
    if (!store) return false;
    if (!isString(key) || !value || !CFPropertyListIsValid(value, kCFPropertyListXMLFormat_v1_0))
        return fail(kSCStatusInvalidArgument);
    int status = editDynamicStore(store->root, [&](CFMutableDictionaryRef values, bool &changed) {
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
