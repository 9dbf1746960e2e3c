// The preferences' stored passwords (PPP passwords, Wi-Fi passphrases), kept
// apart from the shared file in the password file (etc/netprefs/secrets.plist, mode 0600).
//
// In the shared file a password's entity holds a reference instead: the
// encryption key says "Keychain" and the password's key holds the service ID.
// The password file maps service ID -> entity name -> the entity's original
// values of the password's key and encryption key, so that restoring gives the
// entity back exactly as it was written.
//
// The two files cannot be replaced at once, so a commit that changes the
// passwords gives them a new generation, which the shared file names: first the
// password file gains the new generation's passwords as pending, beside the ones
// the shared file on disk uses; then the shared file, naming the new
// generation, replaces the old one; then the password file keeps only the new
// generation's passwords. A reader takes the pending passwords of the generation
// its shared file names when there are any, else the file's own: a commit that
// stops anywhere never pairs old values with new passwords, and a file at rest
// keeps the one form (service ID -> entity -> password).
#include "SCPasswordFileInternal.h"
#include "SCPreferencesTreeInternal.h"
#include "SCStatusInternal.h"

namespace netprefs::sc {

namespace {

// Readable by their owner alone.
constexpr mode_t kPasswordFileMode = 0600;

struct PasswordKind {
    const CFStringRef *key;
    CFStringRef encryptionKey;
};

// Every value of the preferences that is kept out of the shared file, in
// whichever entity of a service holds it (PPP, AirPort's passphrase,
// Interface, L2TP, ...).
const PasswordKind kPasswordKinds[] = {
    {&kSCPropNetPPPAuthPassword, CFSTR("AuthPasswordEncryption")},
};

// The shared file's top-level key naming its generation of passwords, and the
// password file's key holding pending generations (on-disk names, kept).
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

bool isReference(CFDictionaryRef entity, CFStringRef serviceID, const PasswordKind &kind) {
    return CFEqual(CFDictionaryGetValue(entity, kind.encryptionKey), kReferenceEncryption) &&
           CFEqual(CFDictionaryGetValue(entity, *kind.key), serviceID);
}

// Calls visit(entityName, entity) for every entity of a service.
template <typename Visit>
void forEachEntity(CFDictionaryRef service, Visit visit) {
    DictionaryEntries<> entries;
    entries.fetch(service);
    for (CFIndex i = 0; i < entries.count(); ++i) {
        if (isString(entries.key(i)) && isDictionary(entries.value(i)))
            visit(static_cast<CFStringRef>(entries.key(i)), static_cast<CFDictionaryRef>(entries.value(i)));
    }
}

// Calls visit(serviceID, service) for every service of tree's services.
template <typename Visit>
void forEachService(CFDictionaryRef tree, Visit visit) {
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

PasswordSplit splitStoredPasswords(CFDictionaryRef tree) {
    PasswordSplit split;
    CFRef<CFMutableDictionaryRef> passwords(newMutableDictionary());
    ServiceEdits edits;
    forEachService(tree, [&](CFStringRef serviceID, CFDictionaryRef service) {
        forEachEntity(service, [&](CFStringRef entityName, CFDictionaryRef entity) {
            for (const PasswordKind &kind : kPasswordKinds) {
                if (!CFDictionaryContainsKey(entity, *kind.key)) continue;
                if (isReference(entity, serviceID, kind)) {
                    split.holdsReferences = true;
                    continue;
                }
                CFRef<CFMutableDictionaryRef> password(newMutableDictionary());
                CFDictionarySetValue(password.get(), *kind.key, CFDictionaryGetValue(entity, *kind.key));
                if (CFTypeRef encryption = CFDictionaryGetValue(entity, kind.encryptionKey))
                    CFDictionarySetValue(password.get(), kind.encryptionKey, encryption);
                auto servicePasswords =
                    static_cast<CFMutableDictionaryRef>(const_cast<void *>(CFDictionaryGetValue(passwords.get(), serviceID)));
                if (!servicePasswords) {
                    CFRef<CFMutableDictionaryRef> made(newMutableDictionary());
                    CFDictionarySetValue(passwords.get(), serviceID, made.get());
                    servicePasswords = made.get();
                }
                CFDictionarySetValue(servicePasswords, entityName, password.get());

                CFRef<CFMutableDictionaryRef> reference(CFDictionaryCreateMutableCopy(nullptr, 0, entity));
                CFDictionarySetValue(reference.get(), *kind.key, serviceID);
                CFDictionarySetValue(reference.get(), kind.encryptionKey, kReferenceEncryption);
                CFDictionarySetValue(edits.serviceCopy(serviceID, service), entityName, reference.get());
                split.holdsReferences = true;
            }
        });
    });
    split.shared = edits.apply(tree);
    split.passwords.reset(passwords.release());
    return split;
}

bool holdsPasswordReferences(CFDictionaryRef tree) {
    bool found = false;
    forEachService(tree, [&](CFStringRef serviceID, CFDictionaryRef service) {
        forEachEntity(service, [&](CFStringRef, CFDictionaryRef entity) {
            for (const PasswordKind &kind : kPasswordKinds)
                if (isReference(entity, serviceID, kind)) found = true;
        });
    });
    return found;
}

CFRef<CFDictionaryRef> withoutPasswordReferences(CFDictionaryRef tree) {
    ServiceEdits edits;
    forEachService(tree, [&](CFStringRef serviceID, CFDictionaryRef service) {
        forEachEntity(service, [&](CFStringRef entityName, CFDictionaryRef entity) {
            for (const PasswordKind &kind : kPasswordKinds) {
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

CFRef<CFDictionaryRef> restoreStoredPasswords(CFDictionaryRef tree, CFDictionaryRef passwords) {
    ServiceEdits edits;
    forEachService(tree, [&](CFStringRef serviceID, CFDictionaryRef service) {
        CFDictionaryRef servicePasswords = dictionaryAt(passwords, serviceID);
        if (!servicePasswords) return;
        forEachEntity(service, [&](CFStringRef entityName, CFDictionaryRef entity) {
            for (const PasswordKind &kind : kPasswordKinds) {
                CFDictionaryRef password = dictionaryAt(servicePasswords, entityName);
                if (!password || !isReference(entity, serviceID, kind)) continue;
                CFTypeRef value = CFDictionaryGetValue(password, *kind.key);
                if (!value) continue;
                CFRef<CFMutableDictionaryRef> restored(CFDictionaryCreateMutableCopy(nullptr, 0, entity));
                CFDictionarySetValue(restored.get(), *kind.key, value);
                if (CFTypeRef encryption = CFDictionaryGetValue(password, kind.encryptionKey))
                    CFDictionarySetValue(restored.get(), kind.encryptionKey, encryption);
                else
                    CFDictionaryRemoveValue(restored.get(), kind.encryptionKey);
                CFDictionarySetValue(edits.serviceCopy(serviceID, service), entityName, restored.get());
            }
        });
    });
    return edits.apply(tree);
}

CFStringRef passwordGenerationOf(CFDictionaryRef tree) {
    CFTypeRef value = tree ? CFDictionaryGetValue(tree, kGenerationKey) : nullptr;
    return isString(value) ? static_cast<CFStringRef>(value) : nullptr;
}

CFRef<CFDictionaryRef> withPasswordGeneration(CFDictionaryRef tree, CFStringRef generation) {
    CFTypeRef now = CFDictionaryGetValue(tree, kGenerationKey);
    if (generation ? (now && CFEqual(now, generation)) : !now) return CFRef<CFDictionaryRef>::retain(tree);
    CFRef<CFMutableDictionaryRef> copy(CFDictionaryCreateMutableCopy(nullptr, 0, tree));
    if (generation) CFDictionarySetValue(copy.get(), kGenerationKey, generation);
    else CFDictionaryRemoveValue(copy.get(), kGenerationKey);
    return CFRef<CFDictionaryRef>(copy.release());
}

CFRef<CFDictionaryRef> passwordsOfGeneration(CFDictionaryRef passwordFile, CFStringRef generation) {
    if (!passwordFile) return makeEmptyDictionary();
    CFDictionaryRef pending = dictionaryAt(passwordFile, kPendingKey);
    if (CFDictionaryRef ofGeneration = generation ? dictionaryAt(pending, generation) : nullptr)
        return CFRef<CFDictionaryRef>::retain(ofGeneration);
    if (!CFDictionaryContainsKey(passwordFile, kPendingKey)) return CFRef<CFDictionaryRef>::retain(passwordFile);
    CFRef<CFMutableDictionaryRef> own(CFDictionaryCreateMutableCopy(nullptr, 0, passwordFile));
    CFDictionaryRemoveValue(own.get(), kPendingKey);
    return CFRef<CFDictionaryRef>(own.release());
}

CFRef<CFDictionaryRef> passwordFileWithPending(CFDictionaryRef passwords, CFStringRef generation,
                                               CFDictionaryRef pending) {
    CFRef<CFMutableDictionaryRef> file(CFDictionaryCreateMutableCopy(nullptr, 0, passwords));
    CFRef<CFMutableDictionaryRef> pendingByGeneration(newMutableDictionary());
    CFDictionarySetValue(pendingByGeneration.get(), generation, pending);
    CFDictionarySetValue(file.get(), kPendingKey, pendingByGeneration.get());
    return CFRef<CFDictionaryRef>(file.release());
}

// ---- the password file ----

CFRef<CFDictionaryRef> readPasswordFile(const std::string &path, Failure &failure) {
    std::optional<FileContents> contents = readFile(path);
    if (!contents) {
        failure = failureOfFileCall(path, "cannot be read");
        return {};
    }
    if (!contents->identity.exists) return makeEmptyDictionary();
    CFRef<CFDictionaryRef> passwords = parseDictionaryFile(path, contents->identity, std::move(contents->bytes), failure);
    return passwords;
}

namespace {

// Writes contents over the password file unless it holds them already.
// Returns 0 or a status.
int writePasswordFile(const std::string &path, CFDictionaryRef contents, PasswordFileOnDisk &onDisk) {
    if (!onDisk.contents && !onDisk.identity.exists && CFDictionaryGetCount(contents) == 0) return kSCStatusOK;
    if (onDisk.contents && CFEqual(onDisk.contents.get(), contents)) return kSCStatusOK;
    CFRef<CFDataRef> xml = xmlOfPropertyList(contents);
    if (!xml) return kSCStatusFailed;
    removeLeftoverTemporaries(path);
    std::optional<FileIdentity> saved = writeFileAtomically(path, bytesOf(xml.get()), onDisk.identity, kPasswordFileMode);
    if (!saved) return statusForErrno(errno);
    onDisk.identity = *saved;
    onDisk.contents = CFRef<CFPropertyListRef>::retain(contents);
    return kSCStatusOK;
}

} // namespace

int savePasswordsBeforeCommit(const std::string &path, CFStringRef inUse, CFDictionaryRef passwords,
                              CFRef<CFStringRef> &generation, PasswordFileOnDisk &onDisk) {
    std::optional<FileContents> read = readFile(path);
    if (!read) return statusForErrno(errno);
    onDisk.identity = read->identity;
    CFRef<CFPropertyListRef> parsed;
    if (read->identity.exists) parsed = parsePropertyList(std::move(read->bytes));
    if (isDictionary(parsed.get())) onDisk.contents = std::move(parsed);
    auto file = static_cast<CFDictionaryRef>(onDisk.contents.get());
    if (CFDictionaryGetCount(passwords) == 0) {
        generation.reset();
        return kSCStatusOK;
    }
    // what readers of the shared file on disk (base's, by the stale check) use
    CFRef<CFDictionaryRef> usedOnDisk = passwordsOfGeneration(file, inUse);
    if (CFEqual(usedOnDisk.get(), passwords)) {
        generation = CFRef<CFStringRef>::retain(inUse);
        return kSCStatusOK;
    }
    generation = makeString(newUniqueKey());
    if (int status = writePasswordFile(path, passwordFileWithPending(usedOnDisk.get(), generation.get(), passwords).get(),
                                       onDisk))
        return status;
    // Lets tests stop a commit where a crash between the two files would.
    return traceHookStatus("SCPreferencesCommitChanges.secretsSaved");
}

void prunePasswordsAfterCommit(const std::string &path, CFDictionaryRef passwords, PasswordFileOnDisk &onDisk) {
    if (!onDisk.contents && !onDisk.identity.exists && CFDictionaryGetCount(passwords) == 0) return;
    writePasswordFile(path, passwords, onDisk);
}

} // namespace netprefs::sc
