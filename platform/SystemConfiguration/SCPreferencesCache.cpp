// The preferences trees the process shares, and the reading of a file into
// one: the shared file parsed, its generation of passwords taken out, the
// stored passwords restored from the password file.
#include "SCPreferencesCacheInternal.h"

#include "SCPasswordFileInternal.h"

#include <mutex>
#include <unistd.h>
#include <unordered_map>

namespace netprefs::sc {

namespace {

class TreeCache {
public:
    // The shared tree for the file at path when it is unchanged; passwordPath
    // is looked at only for a tree that depends on it.
    std::optional<LoadedTree> find(const std::string &path, const FileIdentity &identity,
                                   const std::string &passwordPath) {
        std::optional<LoadedTree> found;
        {
            std::lock_guard guard(mutex_);
            auto entry = entries_.find(path);
            if (entry == entries_.end() || !(entry->second.tree.identity == identity) ||
                (entry->second.reader && *entry->second.reader != ::geteuid()))
                return std::nullopt;
            found = entry->second.tree;
        }
        if (found->passwordFileIdentity && identityOfPath(passwordPath) != found->passwordFileIdentity)
            return std::nullopt;
        return found;
    }
    void store(const std::string &path, const LoadedTree &loaded) {
        const std::optional<uid_t> reader =
            loaded.passwordFileIdentity ? std::optional<uid_t>(::geteuid()) : std::nullopt;
        std::lock_guard guard(mutex_);
        entries_[path] = Entry{loaded, reader};
    }

private:
    struct Entry {
        LoadedTree tree;
        // Who read it, for a tree that refers to the password file: whether
        // it could be read depends on it. Any other tree is every reader's.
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

} // namespace

Failure loadTree(const std::string &path, const std::string &passwordPath, LoadedTree &loaded) {
    std::optional<FileIdentity> identity = identityOfPath(path);
    if (!identity) return failureOfFileCall(path, "cannot be looked at");
    if (!identity->exists) {
        loaded = LoadedTree{FileIdentity{}, std::nullopt, makeEmptyDictionary()};
        return {};
    }
    if (std::optional<LoadedTree> shared = treeCache().find(path, *identity, passwordPath)) {
        loaded = std::move(*shared);
        return {};
    }
    LoadedTree read;
    {
        std::optional<FileContents> contents = readFile(path);
        if (!contents) return failureOfFileCall(path, "cannot be read");
        if (!contents->identity.exists) {
            loaded = LoadedTree{FileIdentity{}, std::nullopt, makeEmptyDictionary()};
            return {};
        }
        Failure damaged;
        read.tree = parseDictionaryFile(path, contents->identity, std::move(contents->bytes), damaged);
        if (damaged) return damaged;
        read.identity = contents->identity;
    }
    // The generation is the store's own: callers see the tree without it.
    if (CFStringRef generation = passwordGenerationOf(read.tree.get())) {
        read.generation = CFRef<CFStringRef>::retain(generation);
        read.tree = withPasswordGeneration(read.tree.get(), nullptr);
    }
    if (holdsPasswordReferences(read.tree.get())) {
        // Looked at before reading: a file replaced in between only costs a later reread.
        std::optional<FileIdentity> passwordFileIdentity = identityOfPath(passwordPath);
        read.passwordFileIdentity = passwordFileIdentity.value_or(FileIdentity{});
        // A reader that may not read the passwords keeps the references.
        if (CFRef<CFDictionaryRef> passwords = readPasswordFile(passwordPath, read.passwordFailure))
            read.tree = restoreStoredPasswords(read.tree.get(),
                                               passwordsOfGeneration(passwords.get(), read.generation.get()).get());
    }
    treeCache().store(path, read);
    loaded = std::move(read);
    return {};
}

void shareSavedTree(const std::string &path, const LoadedTree &saved) { treeCache().store(path, saved); }

} // namespace netprefs::sc
