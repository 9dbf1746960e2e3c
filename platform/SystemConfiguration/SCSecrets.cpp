// Secrets of the preferences (PPP passwords) kept apart from the shared file.
//
// In the shared file a secret's entity holds a reference instead: the
// encryption key says "Keychain" and the secret's key holds the service ID.
// The secrets file maps service ID -> entity name -> the entity's original
// values of the secret's key and encryption key, so that restoring gives the
// entity back exactly as it was written.
//
// The two files cannot be replaced at once, so a commit that changes the
// secrets gives them a new generation, which the shared file names: first the
// secrets file gains the new generation's secrets as pending, beside the ones
// the shared file on disk uses; then the shared file, naming the new
// generation, replaces the old one; then the secrets file keeps only the new
// generation's secrets. A reader takes the pending secrets of the generation
// its shared file names when there are any, else the file's own: a commit that
// stops anywhere never pairs old values with new secrets, and a file at rest
// keeps the one form (service ID -> entity -> secret).
#include "SCInternal.h"

namespace netprefs::sc {

namespace {

struct SecretKind {
    const CFStringRef *key;
    CFStringRef encryptionKey;
};

// Every value of the preferences that is kept out of the shared file, in
// whichever entity of a service holds it (PPP, Interface, L2TP, ...).
const SecretKind kSecretKinds[] = {
    {&kSCPropNetPPPAuthPassword, CFSTR("AuthPasswordEncryption")},
};

// The shared file's top-level key naming its generation of secrets, and the
// secrets file's key holding pending generations.
const CFStringRef kGenerationKey = CFSTR("__SECRETS__");
const CFStringRef kPendingKey = CFSTR("__PENDING__");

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

// Calls visit(entityName, entity) for every entity of a service.
template <typename Visit> void forEachEntity(CFDictionaryRef service, Visit visit) {
    DictionaryEntries<> entries;
    entries.fetch(service);
    for (CFIndex i = 0; i < entries.count(); ++i) {
        if (isString(entries.key(i)) && isDictionary(entries.value(i)))
            visit(static_cast<CFStringRef>(entries.key(i)), static_cast<CFDictionaryRef>(entries.value(i)));
    }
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
        forEachEntity(service, [&](CFStringRef entityName, CFDictionaryRef entity) {
            for (const SecretKind &kind : kSecretKinds) {
                if (!CFDictionaryContainsKey(entity, *kind.key)) continue;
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
                CFDictionarySetValue(serviceSecrets, entityName, secret.get());

                CFRef<CFMutableDictionaryRef> reference(CFDictionaryCreateMutableCopy(nullptr, 0, entity));
                CFDictionarySetValue(reference.get(), *kind.key, serviceID);
                CFDictionarySetValue(reference.get(), kind.encryptionKey, kReferenceEncryption);
                CFDictionarySetValue(edits.serviceCopy(serviceID, service), entityName, reference.get());
                split.holdsReferences = true;
            }
        });
    });
    split.shared = edits.apply(tree);
    split.secrets.reset(secrets.release());
    return split;
}

bool holdsSecretReferences(CFDictionaryRef tree) {
    bool found = false;
    forEachService(tree, [&](CFStringRef serviceID, CFDictionaryRef service) {
        forEachEntity(service, [&](CFStringRef, CFDictionaryRef entity) {
            for (const SecretKind &kind : kSecretKinds)
                if (isReference(entity, serviceID, kind)) found = true;
        });
    });
    return found;
}

CFRef<CFDictionaryRef> withoutSecretReferences(CFDictionaryRef tree) {
    ServiceEdits edits;
    forEachService(tree, [&](CFStringRef serviceID, CFDictionaryRef service) {
        forEachEntity(service, [&](CFStringRef entityName, CFDictionaryRef entity) {
            for (const SecretKind &kind : kSecretKinds) {
                if (!isReference(entity, serviceID, kind)) continue;
                CFRef<CFMutableDictionaryRef> bare(CFDictionaryCreateMutableCopy(nullptr, 0, entity));
                CFDictionaryRemoveValue(bare.get(), *kind.key);
                CFDictionaryRemoveValue(bare.get(), kind.encryptionKey);
                CFDictionarySetValue(edits.serviceCopy(serviceID, service), entityName, bare.get());
            }
        });
    });
    return edits.apply(tree);
}

CFRef<CFDictionaryRef> restoreSecrets(CFDictionaryRef tree, CFDictionaryRef secrets) {
    ServiceEdits edits;
    forEachService(tree, [&](CFStringRef serviceID, CFDictionaryRef service) {
        CFDictionaryRef serviceSecrets = dictionaryAt(secrets, serviceID);
        if (!serviceSecrets) return;
        forEachEntity(service, [&](CFStringRef entityName, CFDictionaryRef entity) {
            for (const SecretKind &kind : kSecretKinds) {
                CFDictionaryRef secret = dictionaryAt(serviceSecrets, entityName);
                if (!secret || !isReference(entity, serviceID, kind)) continue;
                CFTypeRef value = CFDictionaryGetValue(secret, *kind.key);
                if (!value) continue;
                CFRef<CFMutableDictionaryRef> restored(CFDictionaryCreateMutableCopy(nullptr, 0, entity));
                CFDictionarySetValue(restored.get(), *kind.key, value);
                if (CFTypeRef encryption = CFDictionaryGetValue(secret, kind.encryptionKey))
                    CFDictionarySetValue(restored.get(), kind.encryptionKey, encryption);
                else
                    CFDictionaryRemoveValue(restored.get(), kind.encryptionKey);
                CFDictionarySetValue(edits.serviceCopy(serviceID, service), entityName, restored.get());
            }
        });
    });
    return edits.apply(tree);
}

CFStringRef generationOf(CFDictionaryRef tree) {
    CFTypeRef value = tree ? CFDictionaryGetValue(tree, kGenerationKey) : nullptr;
    return isString(value) ? static_cast<CFStringRef>(value) : nullptr;
}

CFRef<CFDictionaryRef> withGeneration(CFDictionaryRef tree, CFStringRef generation) {
    CFTypeRef now = CFDictionaryGetValue(tree, kGenerationKey);
    if (generation ? (now && CFEqual(now, generation)) : !now) return CFRef<CFDictionaryRef>::retain(tree);
    CFRef<CFMutableDictionaryRef> copy(CFDictionaryCreateMutableCopy(nullptr, 0, tree));
    if (generation) CFDictionarySetValue(copy.get(), kGenerationKey, generation);
    else CFDictionaryRemoveValue(copy.get(), kGenerationKey);
    return CFRef<CFDictionaryRef>(copy.release());
}

CFRef<CFDictionaryRef> secretsOfGeneration(CFDictionaryRef secretsFile, CFStringRef generation) {
    if (!secretsFile) return makeEmptyDictionary();
    CFDictionaryRef pending = dictionaryAt(secretsFile, kPendingKey);
    if (CFDictionaryRef ofGeneration = generation ? dictionaryAt(pending, generation) : nullptr)
        return CFRef<CFDictionaryRef>::retain(ofGeneration);
    if (!CFDictionaryContainsKey(secretsFile, kPendingKey)) return CFRef<CFDictionaryRef>::retain(secretsFile);
    CFRef<CFMutableDictionaryRef> own(CFDictionaryCreateMutableCopy(nullptr, 0, secretsFile));
    CFDictionaryRemoveValue(own.get(), kPendingKey);
    return CFRef<CFDictionaryRef>(own.release());
}

CFRef<CFDictionaryRef> secretsWithPending(CFDictionaryRef secrets, CFStringRef generation, CFDictionaryRef pending) {
    CFRef<CFMutableDictionaryRef> file(CFDictionaryCreateMutableCopy(nullptr, 0, secrets));
    CFRef<CFMutableDictionaryRef> pendingByGeneration(newMutableDictionary());
    CFDictionarySetValue(pendingByGeneration.get(), generation, pending);
    CFDictionarySetValue(file.get(), kPendingKey, pendingByGeneration.get());
    return CFRef<CFDictionaryRef>(file.release());
}

} // namespace netprefs::sc
