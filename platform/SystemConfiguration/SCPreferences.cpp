// The network preferences store's C face: a tree of dictionaries kept in an
// XML property list under the root, read through references that edit a
// private copy and commit it atomically.
//
// Parsed trees are shared (SCPreferencesCache.cpp): a reference made while the
// file is unchanged costs a stat, not a parse. A reference holds the shared
// tree as it is and copies only the dictionaries along a path it edits
// (SCPreferencesTree.cpp). Stored passwords are kept apart in the password
// file (SCPasswordFile.cpp).
#include "SCInternal.h"
#include "SCEngineInternal.h"
#include "SCNetworkConnectionInternal.h"
#include "SCPasswordFileInternal.h"
#include "SCPreferencesCacheInternal.h"
#include "SCPreferencesTreeInternal.h"

namespace netprefs::sc {

namespace {

using layout::kPasswordFileName;
using layout::kPasswordFileSuffix;
using layout::kPreferencesFileName;
using layout::kPreferencesFolder;
// What the shared file holds is readable by everyone (the password file, by its owner alone).
constexpr mode_t kSharedMode = 0644;

// The password file that goes with a preferences file of the folder.
std::string passwordFileName(std::string_view preferencesFile) {
    if (preferencesFile == kPreferencesFileName) return std::string(kPasswordFileName);
    return std::string(preferencesFile) + std::string(kPasswordFileSuffix);
}

// A preferences ID names a file of the folder, never a password file: opened
// as preferences, a writer would replace its contents with a shared tree. Like
// the PPP daemon's device and script names, it holds no ".." at all.
bool isUsableFileName(const std::string &name) {
    return isFileName(name) && name.find("..") == std::string::npos && name != kPasswordFileName &&
           !name.ends_with(kPasswordFileSuffix);
}

// ---- the reference ----

struct Preferences final : Object, CopyOnWriteTree {
    Preferences() : Object(kTypeIDPreferences) {}
    ~Preferences() override { traceHookStatus("SCPreferencesRelease"); }

    void appendDescription(std::string &out, int) const override {
        out += "<SCPreferences " + path + (lock.held() ? ", locked" : "") + (changed ? ", changed" : "") + ">";
    }

    void adopt(LoadedTree &&loaded) {
        identity = loaded.identity;
        passwordFailure = std::move(loaded.passwordFailure);
        generation = std::move(loaded.generation);
        reset(std::move(loaded.tree));
    }

    std::string root;
    std::string path;
    std::string lockPath;
    std::string passwordPath;
    CFRef<CFStringRef> name;
    FileIdentity identity;         // of the file base was read from or saved to
    Failure passwordFailure;       // as LoadedTree's, for base
    CFRef<CFStringRef> generation; // of passwords, that base's file names
    FileLock lock;
    // The tree last checked for an apply and its model. Held, the tree stays
    // as it was: an edit since copies the nodes it changes.
    CFRef<CFDictionaryRef> checkedTree;
    std::shared_ptr<const LocationModel> checkedModel;
};

// The reference behind prefs once the test hook lets the call go on; null
// (status recorded) otherwise.
Preferences *enter(SCPreferencesRef prefs, const char *operation) {
    if (int status = traceHookStatus(operation)) {
        fail(status);
        return nullptr;
    }
    if (prefs == nullptr) {
        fail(kSCStatusNoPrefsSession);
        return nullptr;
    }
    return checkedCast<Preferences>(prefs, kTypeIDPreferences, operation);
}

// Why the lock on lockPath could not be taken.
Failure lockFailure(const std::string &lockPath, int status) {
    if (status == kSCStatusPrefsBusy) return {status, lockPath + ": held by another reference or program"};
    return {status, lockPath + ": cannot be taken: " + SCErrorString(status)};
}

// The value stored at path, lent; null with the failure recorded.
CFTypeRef storedValueAtPath(SCPreferencesRef prefsRef, CFStringRef path, const char *operation) {
    Preferences *prefs = enter(prefsRef, operation);
    if (!prefs) return nullptr;
    if (!isString(path)) {
        fail(kSCStatusInvalidArgument);
        return nullptr;
    }
    Resolved resolved;
    if (int status = Resolver(prefs->tree.get(), Resolver::Want::valueOnly).resolve(path, false, resolved)) {
        fail(status);
        return nullptr;
    }
    if (!resolved.value) fail(kSCStatusNoKey);
    return resolved.value;
}

// Stores value at path, making the dictionaries along it; records the status.
Boolean storeAtPath(Preferences *prefs, CFStringRef path, CFTypeRef value) {
    Resolved resolved;
    if (int status = Resolver(prefs->tree.get(), Resolver::Want::keys).resolve(path, true, resolved)) return fail(status);
    prefs->store(resolved.keys, value);
    succeed();
    return true;
}


// Whether a and b hold the same values at the top: the very same objects
// (a held tree's nodes never change), strings equal.
bool sameTopLevel(CFDictionaryRef a, CFDictionaryRef b) {
    if (a == b) return true;
    if (!a || !b || CFDictionaryGetCount(a) != CFDictionaryGetCount(b)) return false;
    DictionaryEntries<> entries;
    entries.fetch(a);
    for (CFIndex i = 0; i < entries.count(); ++i) {
        CFTypeRef there = CFDictionaryGetValue(b, entries.key(i));
        if (there != entries.value(i) && !(isString(there) && CFEqual(there, entries.value(i)))) return false;
    }
    return true;
}

// The model of tree (split: tree's shared form and its secrets), parsed once
// for a tree that holds the same values as the one checked last: the check
// before a save and the apply after it share it.
std::shared_ptr<const LocationModel> modelOf(Preferences &prefs, CFDictionaryRef tree, const PasswordSplit &split) {
    if (prefs.checkedModel && sameTopLevel(prefs.checkedTree.get(), tree)) return prefs.checkedModel;
    prefs.checkedModel = std::make_shared<const LocationModel>(
        parseLocation(split.shared.get(), lookupIn(split.shared.get()), split.passwords.get()));
    prefs.checkedTree = CFRef<CFDictionaryRef>::retain(tree);
    return prefs.checkedModel;
}

} // namespace

// One resolver a lookup: the bound on links is for one path, not for all
// the services a set publishes.
PreferencesLookup lookupIn(CFDictionaryRef tree) {
    return [tree](CFStringRef path) -> CFTypeRef {
        Resolver resolver(tree, Resolver::Want::valueOnly);
        Resolved resolved;
        if (resolver.resolve(path, false, resolved) != kSCStatusOK) return nullptr;
        if (CFStringRef target = linkTarget(resolved.value)) {
            if (resolver.follow(target, resolved) != kSCStatusOK) return nullptr;
        }
        return resolved.value;
    };
}

} // namespace netprefs::sc

using namespace netprefs;
using namespace netprefs::sc;

extern "C" {

CFTypeID SCPreferencesGetTypeID(void) { return kTypeIDPreferences; }

SCPreferencesRef SCPreferencesCreate(CFAllocatorRef, CFStringRef name, CFStringRef prefsID) {
    if (int status = traceHookStatus("SCPreferencesCreate")) {
        fail(status);
        return nullptr;
    }
    std::string fileName(kPreferencesFileName);
    if (prefsID) {
        std::optional<std::string> given = utf8String(prefsID);
        if (!given || !isUsableFileName(*given)) {
            fail(kSCStatusInvalidArgument);
            return nullptr;
        }
        fileName = *given;
    }
    std::string root = currentRoot();
    std::string path = underRoot(root, layout::joinPath(kPreferencesFolder, fileName));
    std::string passwordPath = underRoot(root, layout::joinPath(kPreferencesFolder, passwordFileName(fileName)));
    LoadedTree loaded;
    const Failure failure = loadTree(path, passwordPath, loaded);
    // A file found proves the root is there; only a missing or unreadable one
    // costs a look at the root, which keeps each bracket to one stat.
    if ((failure || !loaded.identity.exists) && !isDirectory(root)) {
        failWithMessage(kSCStatusNoConfigFile, root + ": no such folder (the root)");
        return nullptr;
    }
    if (failure) {
        failWith(failure);
        return nullptr;
    }
    auto *prefs = new Preferences;
    prefs->root = root;
    prefs->path = path;
    prefs->lockPath = path + std::string(layout::kLockSuffix);
    prefs->passwordPath = std::move(passwordPath);
    if (isString(name)) prefs->name = CFRef<CFStringRef>(CFStringCreateCopy(nullptr, name));
    prefs->adopt(std::move(loaded));
    succeed();
    return reinterpret_cast<SCPreferencesRef>(static_cast<Object *>(prefs));
}

Boolean SCPreferencesLock(SCPreferencesRef prefsRef, Boolean wait) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesLock");
    if (!prefs) return false;
    if (prefs->lock.held()) return fail(kSCStatusLocked);
    if (int status = prefs->lock.acquire(prefs->root, prefs->lockPath, wait))
        return failWith(lockFailure(prefs->lockPath, status));
    // Another process may have saved since this reference read the file:
    // catch up when there is nothing to lose, refuse when there is.
    std::optional<FileIdentity> now = identityOfPath(prefs->path);
    if (!now) {
        const Failure failure = failureOfFileCall(prefs->path, "cannot be looked at");
        prefs->lock.release();
        return failWith(failure);
    }
    if (!(*now == prefs->identity)) {
        if (prefs->hasUnsavedChanges()) {
            prefs->lock.release();
            return failWithMessage(kSCStatusStale, prefs->path + ": changed by another program since it was read");
        }
        LoadedTree loaded;
        if (Failure failure = loadTree(prefs->path, prefs->passwordPath, loaded)) {
            prefs->lock.release();
            return failWith(failure);
        }
        prefs->adopt(std::move(loaded));
    }
    succeed();
    return true;
}

Boolean SCPreferencesUnlock(SCPreferencesRef prefsRef) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesUnlock");
    if (!prefs) return false;
    if (!prefs->lock.held()) return fail(kSCStatusNeedLock);
    prefs->lock.release();
    succeed();
    return true;
}

Boolean SCPreferencesCommitChanges(SCPreferencesRef prefsRef) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesCommitChanges");
    if (!prefs) return false;
    if (!prefs->hasUnsavedChanges()) {
        prefs->changed = false;
        succeed();
        return true;
    }
    // The stale check and the write must not interleave with another writer's.
    FileLock commitLock;
    if (!prefs->lock.held()) {
        if (int status = commitLock.acquire(prefs->root, prefs->lockPath, true))
            return failWith(lockFailure(prefs->lockPath, status));
    }
    std::optional<FileIdentity> now = identityOfPath(prefs->path);
    if (!now) return failWith(failureOfFileCall(prefs->path, "cannot be looked at"));
    if (!(*now == prefs->identity))
        return failWithMessage(kSCStatusStale, prefs->path + ": changed by another program since it was read");
    if (prefs->passwordFailure) return failWith(prefs->passwordFailure);
    if (holdsNul(prefs->tree.get())) return fail(kSCStatusInvalidArgument);
    if (std::optional<std::string> where = storeKeyNameAmongIDs(prefs->tree.get()))
        return failWithMessage(kSCStatusInvalidArgument,
                               prefs->path + ": " + *where +
                                   ": an ID of the form __NAME__ would be taken for one of the store's own keys; "
                                   "give it another ID");
    PasswordSplit split = splitStoredPasswords(prefs->tree.get());
    PasswordFileOnDisk passwordFileOnDisk;
    CFRef<CFStringRef> generation;
    if (int status = savePasswordsBeforeCommit(prefs->passwordPath, prefs->generation.get(), split.passwords.get(),
                                               generation, passwordFileOnDisk))
        return fail(status);
    CFRef<CFDataRef> xml = xmlOfPropertyList(withPasswordGeneration(split.shared.get(), generation.get()).get());
    if (!xml) return fail(kSCStatusFailed);
    removeLeftoverTemporaries(prefs->path);
    std::optional<FileIdentity> saved = writeFileAtomically(prefs->path, bytesOf(xml.get()), *now, kSharedMode);
    if (!saved) {
        // the shared file on disk is base's: the pending passwords go
        const Failure failure = failureOfFileCall(prefs->path, "cannot be written");
        if (passwordFileOnDisk.contents)
            prunePasswordsAfterCommit(prefs->passwordPath,
                                      passwordsOfGeneration(static_cast<CFDictionaryRef>(passwordFileOnDisk.contents.get()),
                                                            prefs->generation.get())
                                          .get(),
                                      passwordFileOnDisk);
        return failWith(failure);
    }
    prunePasswordsAfterCommit(prefs->passwordPath, split.passwords.get(), passwordFileOnDisk);
    prefs->identity = *saved;
    prefs->base = prefs->tree;
    prefs->generation = generation;
    prefs->changed = false;
    LoadedTree committed{*saved, std::nullopt, prefs->tree, generation};
    if (split.holdsReferences)
        committed.passwordFileIdentity = identityOfPath(prefs->passwordPath).value_or(FileIdentity{});
    shareSavedTree(prefs->path, committed);
    succeed();
    return true;
}

Boolean SCPreferencesApplyChanges(SCPreferencesRef prefsRef) { return SCPreferencesApplyChangesWithOptions(prefsRef, 0); }

Boolean SCPreferencesApplyChangesWithOptions(SCPreferencesRef prefsRef, uint32_t options) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesApplyChanges");
    if (!prefs) return false;
    // What is adopted is what is saved, not this reference's unsaved edits.
    LoadedTree saved;
    if (Failure failure = loadTree(prefs->path, prefs->passwordPath, saved)) return failWith(failure);
    PasswordSplit split = splitStoredPasswords(saved.tree.get());
    // Saved by this reference (or read by it) and unchanged since: what it
    // checked before the save is what is applied.
    CFDictionaryRef savedHere = saved.identity == prefs->identity ? prefs->base.get() : saved.tree.get();
    const Engine &engine = engineForRoot(prefs->root);
    setEngineName(engine.name());
    const CheckedLocation checked = checkLocation(engine, modelOf(*prefs, savedHere, split));
    // Every value is checked before anything is published or written.
    const bool skipRefused = (options & kSCPreferencesApplySkipRefused) != 0;
    if (!skipRefused && !checked.refusals.empty()) return failWithMessage(kSCStatusInvalidArgument, checked.refusals.front());
    if (Failure conflict = otherManagerConflict(engine, prefs->root, *checked.model, checked.refused))
        return failWith(conflict);
    if (int status = publishSetup(prefs->root, split.shared.get(), lookupIn(split.shared.get()))) return fail(status);
    const bool reload = (options & kSCPreferencesApplyNoReload) == 0;
    // the engine configured before lets go of the devices first
    withdrawOtherEngines(engine, prefs->root, reload);
    EngineApplied applied = engine.apply(prefs->root, *checked.model, checked.refused, reload);
    // The files written are what the machine is configured from, whatever the engine made of them.
    if (applied.written) keepAppliedTree(prefs->root, split.shared.get());
    if (applied.failure) return failWithMessage(applied.failure.status, std::move(applied.failure.message));
    setEngineStatus(applied.engineStatus);
    // as the original platform's daemon does: a link lives only while its service is in the current location
    std::vector<std::string> held;
    for (const ServiceModel &service : checked.model->services) held.push_back(service.id);
    stopLinksOutside(prefs->root, held);
    // The rest is applied; the services left out are named, one line each.
    if (!checked.refusals.empty()) {
        std::string message;
        for (const std::string &line : checked.refusals) message.append(message.empty() ? "" : "\n").append(line);
        return failWithMessage(kSCStatusInvalidArgument, std::move(message));
    }
    succeed();
    return true;
}

Boolean SCPreferencesCheckApply(SCPreferencesRef prefsRef, CFStringRef setID) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesCheckApply");
    if (!prefs) return false;
    if (setID && !isIDString(setID)) return fail(kSCStatusInvalidArgument);
    CFRef<CFDictionaryRef> tree = prefs->tree;
    if (setID) {
        // the tree as it would be with that set current; only the top level is copied
        CFRef<CFMutableDictionaryRef> switched(CFDictionaryCreateMutableCopy(nullptr, 0, prefs->tree.get()));
        CFRef<CFStringRef> path(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("/%@/%@"), kSCPrefSets, setID));
        CFDictionarySetValue(switched.get(), kSCPrefCurrentSet, path.get());
        tree.reset(switched.release());
    }
    PasswordSplit split = splitStoredPasswords(tree.get());
    const CheckedLocation checked =
        checkLocation(engineForRoot(prefs->root), modelOf(*prefs, tree.get(), split));
    if (!checked.refusals.empty()) return failWithMessage(kSCStatusInvalidArgument, checked.refusals.front());
    succeed();
    return true;
}

int SCPreferencesGetEngineStatus(void) { return engineStatus(); }

Boolean SCPreferencesEngineServesRoot(void) { return engineServesRoot(layout::currentRoot()); }

const char *SCPreferencesGetEngineName(void) { return engineName(); }

CFStringRef SCPreferencesCopyEngineSetting(SCPreferencesRef prefsRef) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesCopyEngineSetting");
    if (!prefs) return nullptr;
    const std::string path = underRoot(prefs->root, layout::kEngineSettingFile);
    if (!readFile(path)) return failWithMessage(statusForErrno(errno), path + ": cannot be read"), nullptr;
    std::optional<EngineSetting> setting = readEngineSetting(prefs->root);
    if (!setting)
        return failWithMessage(kSCStatusFailed, path + ": holds neither auto, networkd nor NetworkManager"), nullptr;
    succeed();
    return makeString(engineSettingWord(*setting)).release();
}

Boolean SCPreferencesSetEngineSetting(SCPreferencesRef prefsRef, CFStringRef word) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesSetEngineSetting");
    if (!prefs) return false;
    std::optional<std::string> text = utf8String(word);
    if (!text || !engineSettingOfWord(*text)) return fail(kSCStatusInvalidArgument);
    const std::string path = underRoot(prefs->root, layout::kEngineSettingFile);
    std::optional<FileIdentity> replacing = identityOfPath(path);
    if (!replacing || !makeFolders(prefs->root, underRoot(prefs->root, layout::kPreferencesFolder)) ||
        !writeFileAtomically(path, *text + "\n", *replacing, 0644))
        return failWithMessage(statusForErrno(errno), path + ": cannot be written");
    succeed();
    return true;
}

CFStringRef SCPreferencesCopyEngineName(SCPreferencesRef prefsRef) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesCopyEngineName");
    if (!prefs) return nullptr;
    succeed();
    return makeString(engineForRoot(prefs->root).name()).release();
}

CFDictionaryRef SCPreferencesCopyAppliedTree(SCPreferencesRef prefsRef) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesCopyAppliedTree");
    if (!prefs) return nullptr;
    TreeOrFailure applied = readAppliedTree(prefs->root);
    if (!applied.tree) {
        failWith(applied.failure);
        return nullptr;
    }
    succeed();
    return applied.tree.release();
}

Boolean SCPreferencesRestoreAppliedSet(SCPreferencesRef prefsRef, CFDictionaryRef applied) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesRestoreAppliedSet");
    if (!prefs) return false;
    // The passwords the shared file on disk refers to: a reader that may not
    // read them gets none from there.
    Failure unreadable;
    CFRef<CFDictionaryRef> passwordFile = readPasswordFile(prefs->passwordPath, unreadable);
    CFRef<CFDictionaryRef> stored =
        passwordFile ? passwordsOfGeneration(passwordFile.get(), prefs->generation.get()) : CFRef<CFDictionaryRef>();
    TreeOrFailure restored = treeWithAppliedSet(prefs->tree.get(), applied, stored.get());
    if (!restored.tree) return failWith(restored.failure);
    if (!CFEqual(restored.tree.get(), prefs->tree.get())) prefs->store(Keys{}, restored.tree.get());
    succeed();
    return true;
}

CFArrayRef SCPreferencesCopyKeyList(SCPreferencesRef prefsRef) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesCopyKeyList");
    if (!prefs) return nullptr;
    DictionaryEntries<> listing;
    listing.fetchKeys(prefs->tree.get());
    CFArrayRef list = CFArrayCreate(nullptr, listing.keys().data(), listing.count(), &kCFTypeArrayCallBacks);
    if (!list) {
        fail(kSCStatusFailed);
        return nullptr;
    }
    succeed();
    return list;
}

CFPropertyListRef SCPreferencesGetValue(SCPreferencesRef prefsRef, CFStringRef key) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesGetValue");
    if (!prefs) return nullptr;
    if (!isString(key)) {
        fail(kSCStatusInvalidArgument);
        return nullptr;
    }
    CFPropertyListRef value = CFDictionaryGetValue(prefs->tree.get(), key);
    if (!value) {
        fail(kSCStatusNoKey);
        return nullptr;
    }
    succeed();
    return value;
}

Boolean SCPreferencesSetValue(SCPreferencesRef prefsRef, CFStringRef key, CFPropertyListRef value) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesSetValue");
    if (!prefs) return false;
    if (!isString(key) || !value) return fail(kSCStatusInvalidArgument);
    // A copy of its own, so that the caller's later edits of value do not
    // reach the tree (which may be shared once saved).
    CFRef<CFPropertyListRef> copy(CFPropertyListCreateDeepCopy(nullptr, value, kCFPropertyListImmutable));
    if (!copy) return fail(kSCStatusInvalidArgument);
    prefs->store(Keys{CFRef<CFStringRef>::retain(key)}, copy.get());
    succeed();
    return true;
}

Boolean SCPreferencesRemoveValue(SCPreferencesRef prefsRef, CFStringRef key) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesRemoveValue");
    if (!prefs) return false;
    if (!isString(key)) return fail(kSCStatusInvalidArgument);
    if (!CFDictionaryContainsKey(prefs->tree.get(), key)) return fail(kSCStatusNoKey);
    prefs->store(Keys{CFRef<CFStringRef>::retain(key)}, nullptr);
    succeed();
    return true;
}

CFStringRef SCPreferencesPathCreateUniqueChild(SCPreferencesRef prefsRef, CFStringRef prefix) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesPathCreateUniqueChild");
    if (!prefs) return nullptr;
    if (!isString(prefix)) {
        fail(kSCStatusInvalidArgument);
        return nullptr;
    }
    Resolved parent;
    if (int status = Resolver(prefs->tree.get(), Resolver::Want::keys).resolve(prefix, true, parent)) {
        fail(status);
        return nullptr;
    }
    if (parent.value && (!isDictionary(parent.value) || linkTarget(parent.value))) {
        fail(kSCStatusFailed);
        return nullptr;
    }
    CFRef<CFStringRef> child;
    do child = makeString(newUniqueKey());
    while (parent.value && CFDictionaryContainsKey(static_cast<CFDictionaryRef>(parent.value), child.get()));

    CFRef<CFMutableStringRef> childPath(CFStringCreateMutableCopy(nullptr, 0, prefix));
    while (CFStringHasSuffix(childPath.get(), CFSTR("/")))
        CFStringDelete(childPath.get(), CFRangeMake(CFStringGetLength(childPath.get()) - 1, 1));
    CFStringAppend(childPath.get(), CFSTR("/"));
    CFStringAppend(childPath.get(), child.get());

    Keys keys = std::move(parent.keys);
    keys.push_back(child);
    prefs->store(keys, makeEmptyDictionary().get());
    succeed();
    return childPath.release();
}

CFDictionaryRef SCPreferencesPathGetValue(SCPreferencesRef prefsRef, CFStringRef path) {
    CFTypeRef value = storedValueAtPath(prefsRef, path, "SCPreferencesPathGetValue");
    if (!value) return nullptr;
    succeed();
    return static_cast<CFDictionaryRef>(value);
}

CFStringRef SCPreferencesPathGetLink(SCPreferencesRef prefsRef, CFStringRef path) {
    CFTypeRef value = storedValueAtPath(prefsRef, path, "SCPreferencesPathGetLink");
    if (!value) return nullptr;
    CFStringRef target = linkTarget(value);
    if (!target) {
        fail(kSCStatusNoLink);
        return nullptr;
    }
    succeed();
    return target;
}

Boolean SCPreferencesPathSetValue(SCPreferencesRef prefsRef, CFStringRef path, CFDictionaryRef value) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesPathSetValue");
    if (!prefs) return false;
    if (!isString(path) || !isDictionary(value)) return fail(kSCStatusInvalidArgument);
    CFRef<CFPropertyListRef> copy(CFPropertyListCreateDeepCopy(nullptr, value, kCFPropertyListImmutable));
    if (!copy) return fail(kSCStatusInvalidArgument);
    return storeAtPath(prefs, path, copy.get());
}

Boolean SCPreferencesPathSetLink(SCPreferencesRef prefsRef, CFStringRef path, CFStringRef link) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesPathSetLink");
    if (!prefs) return false;
    if (!isString(path) || !isString(link)) return fail(kSCStatusInvalidArgument);
    Resolved target;
    if (int status = Resolver(prefs->tree.get(), Resolver::Want::valueOnly).follow(link, target)) return fail(status);
    if (!isDictionary(target.value)) return fail(kSCStatusNoKey);
    CFRef<CFStringRef> linkCopy(CFStringCreateCopy(nullptr, link));
    const void *key = kSCResvLink;
    const void *value = linkCopy.get();
    CFRef<CFDictionaryRef> linkDict(
        CFDictionaryCreate(nullptr, &key, &value, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    return storeAtPath(prefs, path, linkDict.get());
}

Boolean SCPreferencesPathRemoveValue(SCPreferencesRef prefsRef, CFStringRef path) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesPathRemoveValue");
    if (!prefs) return false;
    if (!isString(path)) return fail(kSCStatusInvalidArgument);
    Resolved resolved;
    if (int status = Resolver(prefs->tree.get(), Resolver::Want::keys).resolve(path, false, resolved)) return fail(status);
    if (!resolved.value) return fail(kSCStatusNoKey);
    if (resolved.keys.empty()) return fail(kSCStatusInvalidArgument);
    prefs->store(resolved.keys, nullptr);
    succeed();
    return true;
}

} // extern "C"
