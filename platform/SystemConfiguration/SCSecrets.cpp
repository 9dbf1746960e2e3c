// Secrets of the preferences (PPP passwords) kept apart from the shared file.
//
// In the shared file a secret's entity holds a reference instead: the
// encryption key says "Keychain" and the secret's key holds the service ID.
// The secrets file maps service ID -> entity name -> the entity's original
// values of the secret's key and encryption key, so that restoring gives the
// entity back exactly as it was written.
#include "SCInternal.h"

namespace netprefs::sc {

namespace {

struct SecretKind {
    const CFStringRef *entity;
    const CFStringRef *key;
    CFStringRef encryptionKey;
};

// Every value of the preferences that is kept out of the shared file.
const SecretKind kSecretKinds[] = {
    {&kSCEntNetPPP, &kSCPropNetPPPAuthPassword, CFSTR("AuthPasswordEncryption")},
};

const CFStringRef kReferenceEncryption = CFSTR("Keychain");

CFMutableDictionaryRef newMutableDictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

// Sets every entry of from in into, over what into holds under its key.
void setEntries(CFMutableDictionaryRef into, CFDictionaryRef from) {
    DictionaryEntries<> entries;
    entries.fetch(from);
    for (CFIndex i = 0; i < entries.count(); ++i) CFDictionarySetValue(into, entries.key(i), entries.value(i));
}

CFDictionaryRef dictionaryAt(CFDictionaryRef dict, CFStringRef key) {
    CFTypeRef value = dict ? CFDictionaryGetValue(dict, key) : nullptr;
    return isDictionary(value) ? static_cast<CFDictionaryRef>(value) : nullptr;
}

bool isReference(CFDictionaryRef entity, CFStringRef serviceID, const SecretKind &kind) {
    return CFEqual(CFDictionaryGetValue(entity, kind.encryptionKey), kReferenceEncryption) &&
           CFEqual(CFDictionaryGetValue(entity, *kind.key), serviceID);
}

// Calls visit(serviceID, service) for every service of tree's services.
template <typename Visit> void forEachService(CFDictionaryRef tree, Visit visit) {
    CFDictionaryRef services = dictionaryAt(tree, kSCPrefNetworkServices);
    if (!services) return;
    DictionaryEntries<> entries;
    entries.fetch(services);
    for (CFIndex i = 0; i < entries.count(); ++i) {
        if (isString(entries.key(i)) && isDictionary(entries.value(i)))
            visit(static_cast<CFStringRef>(entries.key(i)), static_cast<CFDictionaryRef>(entries.value(i)));
    }
}

// Collects services replaced while walking a tree and makes the new tree.
class ServiceEdits {
public:
    // The service's mutable copy, made on first use.
    CFMutableDictionaryRef serviceCopy(CFStringRef serviceID, CFDictionaryRef service) {
        if (!edited_) edited_.reset(newMutableDictionary());
        auto copy = static_cast<CFMutableDictionaryRef>(
            const_cast<void *>(CFDictionaryGetValue(edited_.get(), serviceID)));
        if (!copy) {
            CFRef<CFMutableDictionaryRef> made(CFDictionaryCreateMutableCopy(nullptr, 0, service));
            CFDictionarySetValue(edited_.get(), serviceID, made.get());
            copy = made.get();
        }
        return copy;
    }

    // Create: tree with the edited services in place; tree itself, retained,
    // when nothing was edited.
    CFRef<CFDictionaryRef> apply(CFDictionaryRef tree) const {
        if (!edited_) return CFRef<CFDictionaryRef>::retain(tree);
        CFRef<CFMutableDictionaryRef> services(
            CFDictionaryCreateMutableCopy(nullptr, 0, dictionaryAt(tree, kSCPrefNetworkServices)));
        setEntries(services.get(), edited_.get());
        CFRef<CFMutableDictionaryRef> copy(CFDictionaryCreateMutableCopy(nullptr, 0, tree));
        CFDictionarySetValue(copy.get(), kSCPrefNetworkServices, services.get());
        return CFRef<CFDictionaryRef>(copy.release());
    }

private:
    CFRef<CFMutableDictionaryRef> edited_;
};

} // namespace

SecretsSplit splitSecrets(CFDictionaryRef tree) {
    SecretsSplit split;
    CFRef<CFMutableDictionaryRef> secrets(newMutableDictionary());
    ServiceEdits edits;
    forEachService(tree, [&](CFStringRef serviceID, CFDictionaryRef service) {
        for (const SecretKind &kind : kSecretKinds) {
            CFDictionaryRef entity = dictionaryAt(service, *kind.entity);
            if (!entity || !CFDictionaryContainsKey(entity, *kind.key)) continue;
            if (isReference(entity, serviceID, kind)) {
                split.holdsReferences = true;
                continue;
            }
            CFRef<CFMutableDictionaryRef> secret(newMutableDictionary());
            CFDictionarySetValue(secret.get(), *kind.key, CFDictionaryGetValue(entity, *kind.key));
            if (CFTypeRef encryption = CFDictionaryGetValue(entity, kind.encryptionKey))
                CFDictionarySetValue(secret.get(), kind.encryptionKey, encryption);
            auto serviceSecrets =
                static_cast<CFMutableDictionaryRef>(const_cast<void *>(CFDictionaryGetValue(secrets.get(), serviceID)));
            if (!serviceSecrets) {
                CFRef<CFMutableDictionaryRef> made(newMutableDictionary());
                CFDictionarySetValue(secrets.get(), serviceID, made.get());
                serviceSecrets = made.get();
            }
            CFDictionarySetValue(serviceSecrets, *kind.entity, secret.get());

            CFRef<CFMutableDictionaryRef> reference(CFDictionaryCreateMutableCopy(nullptr, 0, entity));
            CFDictionarySetValue(reference.get(), *kind.key, serviceID);
            CFDictionarySetValue(reference.get(), kind.encryptionKey, kReferenceEncryption);
            CFDictionarySetValue(edits.serviceCopy(serviceID, service), *kind.entity, reference.get());
            split.holdsReferences = true;
        }
    });
    split.shared = edits.apply(tree);
    split.secrets.reset(secrets.release());
    return split;
}

bool holdsSecretReferences(CFDictionaryRef tree) {
    bool found = false;
    forEachService(tree, [&](CFStringRef serviceID, CFDictionaryRef service) {
        for (const SecretKind &kind : kSecretKinds) {
            CFDictionaryRef entity = dictionaryAt(service, *kind.entity);
            if (entity && isReference(entity, serviceID, kind)) found = true;
        }
    });
    return found;
}

CFRef<CFDictionaryRef> restoreSecrets(CFDictionaryRef tree, CFDictionaryRef secrets) {
    ServiceEdits edits;
    forEachService(tree, [&](CFStringRef serviceID, CFDictionaryRef service) {
        CFDictionaryRef serviceSecrets = dictionaryAt(secrets, serviceID);
        if (!serviceSecrets) return;
        for (const SecretKind &kind : kSecretKinds) {
            CFDictionaryRef entity = dictionaryAt(service, *kind.entity);
            CFDictionaryRef secret = dictionaryAt(serviceSecrets, *kind.entity);
            if (!entity || !secret || !isReference(entity, serviceID, kind)) continue;
            CFTypeRef value = CFDictionaryGetValue(secret, *kind.key);
            if (!value) continue;
            CFRef<CFMutableDictionaryRef> restored(CFDictionaryCreateMutableCopy(nullptr, 0, entity));
            CFDictionarySetValue(restored.get(), *kind.key, value);
            if (CFTypeRef encryption = CFDictionaryGetValue(secret, kind.encryptionKey))
                CFDictionarySetValue(restored.get(), kind.encryptionKey, encryption);
            else
                CFDictionaryRemoveValue(restored.get(), kind.encryptionKey);
            CFDictionarySetValue(edits.serviceCopy(serviceID, service), *kind.entity, restored.get());
        }
    });
    return edits.apply(tree);
}

CFRef<CFDictionaryRef> mergeSecrets(CFDictionaryRef current, CFDictionaryRef earlier) {
    CFRef<CFMutableDictionaryRef> merged(CFDictionaryCreateMutableCopy(nullptr, 0, earlier));
    setEntries(merged.get(), current);
    return CFRef<CFDictionaryRef>(merged.release());
}

} // namespace netprefs::sc
