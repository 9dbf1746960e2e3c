// The network preferences store: a tree of dictionaries kept in an XML
// property list under the root, read through references that edit a private
// copy and commit it atomically.
//
// Parsed trees are shared: the process keeps the last tree it read or saved
// for each file, keyed by the file's identity, so a reference made while the
// file is unchanged costs a stat, not a parse. A reference holds the shared
// tree as it is and copies only the dictionaries along a path it edits.
#include "SCInternal.h"
#include "SCNetworkdInternal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <random>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace netprefs::sc {

namespace {

using layout::kPreferencesFolder;
constexpr std::string_view kDefaultPreferencesFile = layout::kPreferencesFileName;
constexpr std::string_view kDefaultSecretsFile = layout::kPreferencesSecretsFileName;
constexpr std::string_view kSecretsSuffix = layout::kPreferencesSecretsSuffix;
// Secrets are readable by their owner alone; what the shared file holds, by everyone.
constexpr mode_t kSecretsMode = 0600;
constexpr mode_t kSharedMode = 0644;
// Links followed while resolving one path; more means a loop.
constexpr int kMaxLinksFollowed = 32;

// ---- parsed trees shared by the process ----

// A tree as read: the shared file's values with the secrets restored where
// the secrets file could be read.
struct LoadedTree {
    FileIdentity identity;
    // Of the secrets file when the shared file holds references to it: the
    // tree depends on it too.
    std::optional<FileIdentity> secretsIdentity;
    CFRef<CFDictionaryRef> tree;
    // The generation of secrets the shared file names (none: null).
    CFRef<CFStringRef> generation = {};
    // Non-zero when the tree holds references whose secrets could not be
    // read: a commit of it would lose them, so it is refused with this.
    int secretsStatus = kSCStatusOK;
};

class TreeCache {
public:
    // The shared tree for the file at path when it is unchanged; secretsPath
    // is looked at only for a tree that depends on it.
    std::optional<LoadedTree> find(const std::string &path, const FileIdentity &identity,
                                   const std::string &secretsPath) {
        std::optional<LoadedTree> found;
        {
            std::lock_guard guard(mutex_);
            auto entry = entries_.find(path);
            if (entry == entries_.end() || !(entry->second.tree.identity == identity) ||
                (entry->second.reader && *entry->second.reader != ::geteuid()))
                return std::nullopt;
            found = entry->second.tree;
        }
        if (found->secretsIdentity && identityOfPath(secretsPath) != found->secretsIdentity) return std::nullopt;
        return found;
    }
    void store(const std::string &path, const LoadedTree &loaded) {
        const std::optional<uid_t> reader =
            loaded.secretsIdentity ? std::optional<uid_t>(::geteuid()) : std::nullopt;
        std::lock_guard guard(mutex_);
        entries_[path] = Entry{loaded, reader};
    }

private:
    struct Entry {
        LoadedTree tree;
        // Who read it, for a tree that refers to the secrets file: whether
        // they could be read depends on it. Any other tree is every reader's.
        std::optional<uid_t> reader;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

// Never destroyed: references may outlive static destruction.
TreeCache &treeCache() {
    static TreeCache *cache = new TreeCache;
    return *cache;
}

// Create: the secrets file's contents (null and a status when it cannot be
// read or parsed; an empty dictionary when there is none).
CFRef<CFDictionaryRef> readSecrets(const std::string &secretsPath, int &status) {
    std::optional<FileContents> contents = readFile(secretsPath);
    if (!contents) {
        status = statusForErrno(errno);
        return {};
    }
    status = kSCStatusOK;
    if (!contents->identity.exists) return makeEmptyDictionary();
    CFRef<CFPropertyListRef> plist = parsePropertyList(std::move(contents->bytes));
    if (!isDictionary(plist.get())) {
        status = kSCStatusFailed;
        return {};
    }
    return CFRef<CFDictionaryRef>(static_cast<CFDictionaryRef>(plist.release()));
}

// The tree the file at path holds now: the shared one when the file is
// unchanged, else read and parsed. Returns 0 or a status; a missing file is
// an empty tree.
int loadTree(const std::string &path, const std::string &secretsPath, LoadedTree &loaded) {
    std::optional<FileIdentity> identity = identityOfPath(path);
    if (!identity) return statusForErrno(errno);
    if (!identity->exists) {
        loaded = LoadedTree{FileIdentity{}, std::nullopt, makeEmptyDictionary()};
        return kSCStatusOK;
    }
    if (std::optional<LoadedTree> shared = treeCache().find(path, *identity, secretsPath)) {
        loaded = std::move(*shared);
        return kSCStatusOK;
    }
    LoadedTree read;
    {
        std::optional<FileContents> contents = readFile(path);
        if (!contents) return statusForErrno(errno);
        if (!contents->identity.exists) {
            loaded = LoadedTree{FileIdentity{}, std::nullopt, makeEmptyDictionary()};
            return kSCStatusOK;
        }
        CFRef<CFPropertyListRef> plist = parsePropertyList(std::move(contents->bytes));
        if (!isDictionary(plist.get())) return kSCStatusFailed;
        read.identity = contents->identity;
        read.tree.reset(static_cast<CFDictionaryRef>(plist.release()));
    }
    // The generation is the store's own: callers see the tree without it.
    if (CFStringRef generation = generationOf(read.tree.get())) {
        read.generation = CFRef<CFStringRef>::retain(generation);
        read.tree = withGeneration(read.tree.get(), nullptr);
    }
    if (holdsSecretReferences(read.tree.get())) {
        // Looked at before reading: a file replaced in between only costs a later reread.
        std::optional<FileIdentity> secretsIdentity = identityOfPath(secretsPath);
        read.secretsIdentity = secretsIdentity.value_or(FileIdentity{});
        // A reader that may not read the secrets keeps the references.
        if (CFRef<CFDictionaryRef> secrets = readSecrets(secretsPath, read.secretsStatus))
            read.tree = restoreSecrets(read.tree.get(), secretsOfGeneration(secrets.get(), read.generation.get()).get());
    }
    treeCache().store(path, read);
    loaded = std::move(read);
    return kSCStatusOK;
}

// ---- paths ----

using Keys = std::vector<CFRef<CFStringRef>>;

// The target path of a link dictionary, or null for any other value.
CFStringRef linkTarget(CFTypeRef value) {
    if (!isDictionary(value)) return nullptr;
    CFTypeRef target = CFDictionaryGetValue(static_cast<CFDictionaryRef>(value), kSCResvLink);
    return isString(target) ? static_cast<CFStringRef>(target) : nullptr;
}

// Where a path leads: the keys from the top with every link met at an inner
// step replaced by its target (when asked for), and the value there (null
// when missing).
struct Resolved {
    Keys keys;
    CFTypeRef value = nullptr;
};

// Walks "/"-separated paths (empty pieces are skipped, so "/" is the top),
// looking each piece up through a view of the path's text. Keys are made only
// for a walk that asks for them (writes): reads, done by every bracket, make
// no string at all.
class Resolver {
public:
    enum class Want { keys, valueOnly };
    Resolver(CFDictionaryRef root, Want want) : root_(root), wantKeys_(want == Want::keys) {}

    // allowMissing: steps below a missing dictionary are taken as they are
    // (for writes that make the dictionaries along the path).
    int resolve(CFStringRef path, bool allowMissing, Resolved &out) {
        std::string scratch;
        std::optional<std::string_view> ascii = asciiBytesOf(path);
        if (!ascii) scratch = utf8(path);
        std::string_view rest = ascii ? *ascii : std::string_view(scratch);
        Resolved here;
        CFTypeRef node = root_;
        for (std::string_view piece = nextPiece(rest); !piece.empty();) {
            std::string_view following = nextPiece(rest);
            if (node == nullptr && allowMissing) {
                addKey(here, piece);
            } else {
                if (!isDictionary(node)) return kSCStatusNoKey;
                CFTypeRef child = valueForKey(static_cast<CFDictionaryRef>(node), piece);
                CFStringRef target = following.empty() ? nullptr : linkTarget(child);
                if (target) {
                    Resolved linked;
                    if (int status = follow(target, linked)) return status;
                    here.keys = std::move(linked.keys);
                    node = linked.value;
                } else {
                    addKey(here, piece);
                    node = child;
                }
            }
            piece = following;
        }
        here.value = node;
        out = std::move(here);
        return kSCStatusOK;
    }

    // The value a link leads to, following links at its end too; it must exist.
    int follow(CFStringRef target, Resolved &out) {
        Resolved linked;
        do {
            if (++linksFollowed_ > kMaxLinksFollowed) return kSCStatusMaxLink;
            if (int status = resolve(target, false, linked)) return status;
            if (linked.value == nullptr) return kSCStatusNoKey;
        } while ((target = linkTarget(linked.value)) != nullptr);
        out = std::move(linked);
        return kSCStatusOK;
    }

private:
    // The next non-empty piece of a "/"-separated text, taken off its front.
    static std::string_view nextPiece(std::string_view &rest) {
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        const size_t end = std::min(rest.find('/'), rest.size());
        std::string_view piece = rest.substr(0, end);
        rest.remove_prefix(end);
        return piece;
    }

    static CFTypeRef valueForKey(CFDictionaryRef dict, std::string_view key) {
        if (isASCII(key)) return CFDictionaryGetValue(dict, StringKeyView(key).get());
        CFRef<CFStringRef> made(createStringFromUTF8(key));
        return made ? CFDictionaryGetValue(dict, made.get()) : nullptr;
    }

    void addKey(Resolved &resolved, std::string_view piece) const {
        if (wantKeys_) resolved.keys.emplace_back(createStringFromUTF8(piece));
    }

    CFDictionaryRef root_;
    bool wantKeys_;
    int linksFollowed_ = 0;
};

std::string newUniqueKey() {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::array<uint8_t, 16> bytes;
    {
        std::lock_guard guard(mutex);
        for (size_t i = 0; i < bytes.size(); i += 8) {
            uint64_t random = generator();
            for (size_t j = 0; j < 8; ++j) bytes[i + j] = uint8_t(random >> (8 * j));
        }
    }
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);  // variant 1
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// The secrets file that goes with a preferences file of the folder.
std::string secretsFileName(std::string_view preferencesFile) {
    if (preferencesFile == kDefaultPreferencesFile) return std::string(kDefaultSecretsFile);
    return std::string(preferencesFile) + std::string(kSecretsSuffix);
}

// A preferences ID names a file of the folder, never a secrets file: opened
// as preferences, a writer would replace its contents with a shared tree. Like
// the PPP daemon's device and script names, it holds no ".." at all.
bool isUsableFileName(const std::string &name) {
    return isFileName(name) && name.find("..") == std::string::npos && name != kDefaultSecretsFile &&
           !name.ends_with(kSecretsSuffix);
}

// ---- the reference ----

struct Preferences final : Object {
    Preferences() : Object(kTypeIDPreferences) {}
    ~Preferences() override { traceHookStatus("SCPreferencesRelease"); }

    void appendDescription(std::string &out, int) const override {
        out += "<SCPreferences " + path + (lock.held() ? ", locked" : "") + (changed ? ", changed" : "") + ">";
    }

    bool hasUnsavedChanges() const { return changed && !CFEqual(tree.get(), base.get()); }

    void adopt(LoadedTree &&loaded) {
        identity = loaded.identity;
        secretsStatus = loaded.secretsStatus;
        generation = std::move(loaded.generation);
        base = loaded.tree;
        tree = std::move(loaded.tree);
        changed = false;
        owned.clear();
        keptAlive.clear();
    }

    // A mutable dictionary with node's entries that only this reference's
    // tree holds: node itself when this reference made it and nothing else
    // retains it (its parent and keptAlive are the two owners), else a copy.
    CFMutableDictionaryRef exclusive(CFDictionaryRef node) {
        if (node && owned.count(node) && CFGetRetainCount(node) == 2)
            return const_cast<CFMutableDictionaryRef>(node);
        CFMutableDictionaryRef copy =
            node ? CFDictionaryCreateMutableCopy(nullptr, 0, node)
                 : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        keptAlive.emplace_back(copy);
        owned.insert(copy);
        return copy;
    }

    // Stores value at keys (no links among them), making the dictionaries
    // along the way; null value removes the last key. The caller has checked
    // that every step is a dictionary or missing.
    void store(const Keys &keys, CFTypeRef value) {
        if (keys.empty()) {
            tree = CFRef<CFDictionaryRef>::retain(static_cast<CFDictionaryRef>(value));
            changed = true;
            return;
        }
        CFMutableDictionaryRef newRoot = exclusive(tree.get());
        CFMutableDictionaryRef parent = newRoot;
        for (size_t i = 0; i + 1 < keys.size(); ++i) {
            auto child = static_cast<CFDictionaryRef>(CFDictionaryGetValue(parent, keys[i].get()));
            CFMutableDictionaryRef copy = exclusive(child);
            if (copy != child) CFDictionarySetValue(parent, keys[i].get(), copy);
            parent = copy;
        }
        if (value) CFDictionarySetValue(parent, keys.back().get(), value);
        else CFDictionaryRemoveValue(parent, keys.back().get());
        if (newRoot != tree.get()) tree = CFRef<CFDictionaryRef>::retain(newRoot);
        changed = true;
    }

    std::string root;
    std::string path;
    std::string lockPath;
    std::string secretsPath;
    CFRef<CFStringRef> name;
    FileIdentity identity;          // of the file base was read from or saved to
    int secretsStatus = kSCStatusOK;  // as LoadedTree's, for base
    CFRef<CFStringRef> generation;  // of secrets, that base's file names
    CFRef<CFDictionaryRef> base;    // the tree as read or last saved
    CFRef<CFDictionaryRef> tree;    // base with this reference's edits
    bool changed = false;
    std::unordered_set<const void *> owned;     // dictionaries this reference made
    std::vector<CFRef<CFTypeRef>> keptAlive;    // so that owned addresses stay theirs
    FileLock lock;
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

// The secrets file as a commit left it.
struct SecretsOnDisk {
    FileIdentity identity;
    CFRef<CFPropertyListRef> contents;   // null when there is no file
};

// Writes contents over the secrets file unless it holds them already.
// Returns 0 or a status.
int writeSecrets(const Preferences &prefs, CFDictionaryRef contents, SecretsOnDisk &onDisk) {
    if (!onDisk.contents && !onDisk.identity.exists && CFDictionaryGetCount(contents) == 0) return kSCStatusOK;
    if (onDisk.contents && CFEqual(onDisk.contents.get(), contents)) return kSCStatusOK;
    CFRef<CFDataRef> xml = xmlOfPropertyList(contents);
    if (!xml) return kSCStatusFailed;
    removeLeftoverTemporaries(prefs.secretsPath);
    std::optional<FileIdentity> saved =
        writeFileAtomically(prefs.secretsPath, bytesOf(xml.get()), onDisk.identity, kSecretsMode);
    if (!saved) return statusForErrno(errno);
    onDisk.identity = *saved;
    onDisk.contents = CFRef<CFPropertyListRef>::retain(contents);
    return kSCStatusOK;
}

// Reads the secrets file and chooses the generation the commit's shared file
// names: none without secrets, the one on disk when it holds these secrets
// already, else a new one, whose secrets the file then holds as pending
// beside those the shared file on disk uses. Returns 0 or a status.
int saveSecretsBeforeCommit(const Preferences &prefs, CFDictionaryRef secrets, CFRef<CFStringRef> &generation,
                            SecretsOnDisk &onDisk) {
    std::optional<FileContents> read = readFile(prefs.secretsPath);
    if (!read) return statusForErrno(errno);
    onDisk.identity = read->identity;
    CFRef<CFPropertyListRef> parsed;
    if (read->identity.exists) parsed = parsePropertyList(std::move(read->bytes));
    if (isDictionary(parsed.get())) onDisk.contents = std::move(parsed);
    auto file = static_cast<CFDictionaryRef>(onDisk.contents.get());
    if (CFDictionaryGetCount(secrets) == 0) {
        generation.reset();
        return kSCStatusOK;
    }
    // what readers of the shared file on disk (base's, by the stale check) use
    CFRef<CFDictionaryRef> inUse = secretsOfGeneration(file, prefs.generation.get());
    if (CFEqual(inUse.get(), secrets)) {
        generation = prefs.generation;
        return kSCStatusOK;
    }
    generation = makeString(newUniqueKey());
    if (int status = writeSecrets(prefs, secretsWithPending(inUse.get(), generation.get(), secrets).get(), onDisk))
        return status;
    // Lets tests stop a commit where a crash between the two files would.
    return traceHookStatus("SCPreferencesCommitChanges.secretsSaved");
}

// The secrets file keeps only what the shared file on disk uses. A failure
// here loses nothing: the next commit prunes them.
void pruneSecretsAfterCommit(const Preferences &prefs, CFDictionaryRef secrets, SecretsOnDisk &onDisk) {
    if (!onDisk.contents && !onDisk.identity.exists && CFDictionaryGetCount(secrets) == 0) return;
    writeSecrets(prefs, secrets, onDisk);
}

// Whether a value holds U+0000 in a string or a dictionary key: the XML
// reader refuses the character, so such a file could never be read again.
bool holdsNul(CFTypeRef value, int depth = 0) {
    if (!value || depth > 512) return false;
    CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) {
        static const UniChar kNul = 0;
        static const CFStringRef nul = CFStringCreateWithCharacters(nullptr, &kNul, 1);
        return CFStringFind(static_cast<CFStringRef>(value), nul, 0).location != kCFNotFound;
    }
    if (type == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(value);
        for (CFIndex i = 0, n = CFArrayGetCount(array); i < n; ++i)
            if (holdsNul(CFArrayGetValueAtIndex(array, i), depth + 1)) return true;
        return false;
    }
    if (type == CFDictionaryGetTypeID()) {
        DictionaryEntries<> entries;
        entries.fetch(static_cast<CFDictionaryRef>(value));
        for (CFIndex i = 0; i < entries.count(); ++i)
            if (holdsNul(entries.key(i), depth + 1) || holdsNul(entries.value(i), depth + 1)) return true;
    }
    return false;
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

// Looks paths of tree up, links followed. One resolver a lookup: the bound
// on links is for one path, not for all the services a set publishes.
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

} // namespace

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
    std::string fileName(kDefaultPreferencesFile);
    if (prefsID) {
        std::optional<std::string> given = utf8String(prefsID);
        if (!given || !isUsableFileName(*given)) {
            fail(kSCStatusInvalidArgument);
            return nullptr;
        }
        fileName = *given;
    }
    std::string root = currentRoot();
    std::string path = underRoot(root, std::string(kPreferencesFolder) + "/" + fileName);
    std::string secretsPath = underRoot(root, std::string(kPreferencesFolder) + "/" + secretsFileName(fileName));
    LoadedTree loaded;
    const int status = loadTree(path, secretsPath, loaded);
    // A file found proves the root is there; only a missing or unreadable one
    // costs a look at the root, which keeps each bracket to one stat.
    if ((status != kSCStatusOK || !loaded.identity.exists) && !isDirectory(root)) {
        fail(kSCStatusNoConfigFile);
        return nullptr;
    }
    if (status != kSCStatusOK) {
        fail(status);
        return nullptr;
    }
    auto *prefs = new Preferences;
    prefs->root = root;
    prefs->path = path;
    prefs->lockPath = path + std::string(layout::kLockSuffix);
    prefs->secretsPath = std::move(secretsPath);
    if (isString(name)) prefs->name = CFRef<CFStringRef>(CFStringCreateCopy(nullptr, name));
    prefs->adopt(std::move(loaded));
    succeed();
    return reinterpret_cast<SCPreferencesRef>(static_cast<Object *>(prefs));
}

Boolean SCPreferencesLock(SCPreferencesRef prefsRef, Boolean wait) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesLock");
    if (!prefs) return false;
    if (prefs->lock.held()) return fail(kSCStatusLocked);
    if (int status = prefs->lock.acquire(prefs->root, prefs->lockPath, wait)) return fail(status);
    // Another process may have saved since this reference read the file:
    // catch up when there is nothing to lose, refuse when there is.
    std::optional<FileIdentity> now = identityOfPath(prefs->path);
    if (!now) {
        prefs->lock.release();
        return fail(statusForErrno(errno));
    }
    if (!(*now == prefs->identity)) {
        if (prefs->hasUnsavedChanges()) {
            prefs->lock.release();
            return fail(kSCStatusStale);
        }
        LoadedTree loaded;
        if (int status = loadTree(prefs->path, prefs->secretsPath, loaded)) {
            prefs->lock.release();
            return fail(status);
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
        if (int status = commitLock.acquire(prefs->root, prefs->lockPath, true)) return fail(status);
    }
    std::optional<FileIdentity> now = identityOfPath(prefs->path);
    if (!now) return fail(statusForErrno(errno));
    if (!(*now == prefs->identity)) return fail(kSCStatusStale);
    if (prefs->secretsStatus) return fail(prefs->secretsStatus);
    if (holdsNul(prefs->tree.get())) return fail(kSCStatusInvalidArgument);
    SecretsSplit split = splitSecrets(prefs->tree.get());
    SecretsOnDisk secretsOnDisk;
    CFRef<CFStringRef> generation;
    if (int status = saveSecretsBeforeCommit(*prefs, split.secrets.get(), generation, secretsOnDisk)) return fail(status);
    CFRef<CFDataRef> xml = xmlOfPropertyList(withGeneration(split.shared.get(), generation.get()).get());
    if (!xml) return fail(kSCStatusFailed);
    removeLeftoverTemporaries(prefs->path);
    std::optional<FileIdentity> saved = writeFileAtomically(prefs->path, bytesOf(xml.get()), *now, kSharedMode);
    if (!saved) {
        // the shared file on disk is base's: the pending secrets go
        const int status = statusForErrno(errno);
        if (secretsOnDisk.contents)
            pruneSecretsAfterCommit(*prefs, secretsOfGeneration(static_cast<CFDictionaryRef>(secretsOnDisk.contents.get()),
                                                                prefs->generation.get()).get(), secretsOnDisk);
        return fail(status);
    }
    pruneSecretsAfterCommit(*prefs, split.secrets.get(), secretsOnDisk);
    prefs->identity = *saved;
    prefs->base = prefs->tree;
    prefs->generation = generation;
    prefs->changed = false;
    LoadedTree committed{*saved, std::nullopt, prefs->tree, generation};
    if (split.holdsReferences) committed.secretsIdentity = identityOfPath(prefs->secretsPath).value_or(FileIdentity{});
    treeCache().store(prefs->path, committed);
    succeed();
    return true;
}

Boolean SCPreferencesApplyChanges(SCPreferencesRef prefsRef) { return SCPreferencesApplyChangesWithOptions(prefsRef, 0); }

Boolean SCPreferencesApplyChangesWithOptions(SCPreferencesRef prefsRef, uint32_t options) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesApplyChanges");
    if (!prefs) return false;
    // What is adopted is what is saved, not this reference's unsaved edits.
    LoadedTree saved;
    if (int status = loadTree(prefs->path, prefs->secretsPath, saved)) return fail(status);
    SecretsSplit split = splitSecrets(saved.tree.get());
    const PreferencesLookup valueAt = lookupIn(split.shared.get());
    // Every value is checked before anything is published or written.
    NetworkdPlan plan;
    std::string message;
    if (!renderNetworkdPlan(split.shared.get(), valueAt, plan, message))
        return failWithMessage(kSCStatusInvalidArgument, std::move(message));
    if (int status = publishSetup(prefs->root, split.shared.get(), valueAt)) return fail(status);
    int engineStatus = kSCStatusOK;
    const bool reload = (options & kSCPreferencesApplyNoReload) == 0;
    if (int status = applyNetworkdPlan(prefs->root, plan, reload, engineStatus, message))
        return failWithMessage(status, std::move(message));
    keepAppliedTree(prefs->root, split.shared.get());
    setEngineStatus(engineStatus);
    succeed();
    return true;
}

Boolean SCPreferencesCheckApply(SCPreferencesRef prefsRef, CFStringRef setID) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesCheckApply");
    if (!prefs) return false;
    if (setID && !isPathComponentString(setID)) return fail(kSCStatusInvalidArgument);
    CFRef<CFDictionaryRef> tree = prefs->tree;
    if (setID) {
        // the tree as it would be with that set current; only the top level is copied
        CFRef<CFMutableDictionaryRef> switched(CFDictionaryCreateMutableCopy(nullptr, 0, prefs->tree.get()));
        CFRef<CFStringRef> path(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("/%@/%@"), kSCPrefSets, setID));
        CFDictionarySetValue(switched.get(), kSCPrefCurrentSet, path.get());
        tree.reset(switched.release());
    }
    SecretsSplit split = splitSecrets(tree.get());
    NetworkdPlan plan;
    std::string message;
    if (!renderNetworkdPlan(split.shared.get(), lookupIn(split.shared.get()), plan, message))
        return failWithMessage(kSCStatusInvalidArgument, std::move(message));
    succeed();
    return true;
}

CFDictionaryRef SCPreferencesCopyAppliedTree(SCPreferencesRef prefsRef) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesCopyAppliedTree");
    if (!prefs) return nullptr;
    int status = kSCStatusOK;
    CFRef<CFDictionaryRef> applied = readAppliedTree(prefs->root, status);
    if (!applied) {
        fail(status);
        return nullptr;
    }
    succeed();
    return applied.release();
}

Boolean SCPreferencesRestoreAppliedSet(SCPreferencesRef prefsRef, CFDictionaryRef applied) {
    Preferences *prefs = enter(prefsRef, "SCPreferencesRestoreAppliedSet");
    if (!prefs) return false;
    int status = kSCStatusOK;
    // The passwords the shared file on disk refers to: a reader that may not
    // read them gets none from there.
    CFRef<CFDictionaryRef> secretsFile = readSecrets(prefs->secretsPath, status);
    CFRef<CFDictionaryRef> stored =
        secretsFile ? secretsOfGeneration(secretsFile.get(), prefs->generation.get()) : CFRef<CFDictionaryRef>();
    CFRef<CFDictionaryRef> restored = treeWithAppliedSet(prefs->tree.get(), applied, stored.get(), status);
    if (!restored) return fail(status);
    if (!CFEqual(restored.get(), prefs->tree.get())) prefs->store(Keys{}, restored.get());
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
