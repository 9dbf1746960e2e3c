// The preferences tree a reference reads and edits: the resolver that walks
// "/"-separated paths through links, and the copy-on-write tree that copies
// only the dictionaries along a path it edits. Not installed.
#ifndef NETPREFS_SCPREFERENCESTREEINTERNAL_H
#define NETPREFS_SCPREFERENCESTREEINTERNAL_H

#include "SCInternal.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace netprefs::sc {

using Keys = std::vector<CFRef<CFStringRef>>;

// The target path of a link dictionary, lent, or null for any other value.
CFStringRef linkTarget(CFTypeRef value);

// Where a path leads: the keys from the top with every link met at an inner
// step replaced by its target (when asked for), and the value there (lent;
// null when missing).
struct Resolved {
    Keys keys;
    CFTypeRef value = nullptr;
};

// Walks "/"-separated paths (empty pieces are skipped, so "/" is the top),
// looking each piece up through a view of the path's text. Keys are made only
// for a walk that asks for them (writes): reads, done by every bracket, make
// no string at all. One resolver bounds the links followed for one path.
class Resolver {
public:
    enum class Want {
        keys,
        valueOnly
    };
    Resolver(CFDictionaryRef root, Want want) : root_(root), wantKeys_(want == Want::keys) {}

    // allowMissing: steps below a missing dictionary are taken as they are
    // (for writes that make the dictionaries along the path). Returns 0 or a
    // status; out is set on success.
    int resolve(CFStringRef path, bool allowMissing, Resolved &out);
    // The value a link leads to, following links at its end too; it must exist.
    int follow(CFStringRef target, Resolved &out);

private:
    static CFTypeRef valueForKey(CFDictionaryRef dict, std::string_view key);
    void addKey(Resolved &resolved, std::string_view piece) const;

    CFDictionaryRef root_;
    bool wantKeys_;
    int linksFollowed_ = 0;
};

// A tree as read (base) and with its holder's edits (tree). Edits copy only
// the dictionaries along the path they change; a dictionary this tree made
// and alone holds is edited where it is.
class CopyOnWriteTree {
public:
    bool hasUnsavedChanges() const { return changed && !CFEqual(tree.get(), base.get()); }
    // Starts over from loaded: no edits, nothing of its own.
    void reset(CFRef<CFDictionaryRef> loaded);
    // Stores value at keys (no links among them), making the dictionaries
    // along the way; null value removes the last key. The caller has checked
    // that every step is a dictionary or missing.
    void store(const Keys &keys, CFTypeRef value);

    CFRef<CFDictionaryRef> base; // the tree as read or last saved
    CFRef<CFDictionaryRef> tree; // base with the edits
    bool changed = false;

private:
    CFMutableDictionaryRef exclusive(CFDictionaryRef node);

    std::unordered_set<const void *> owned_;  // dictionaries this tree made
    std::vector<CFRef<CFTypeRef>> keptAlive_; // so that owned addresses stay theirs
};

// Whether a value holds U+0000 in a string or a dictionary key: the XML
// reader refuses the character, so such a file could never be read again.
bool holdsNul(CFTypeRef value, int depth = 0);

// A new random (version 4) UUID's text, for a child's key or a generation.
std::string newUniqueKey();

} // namespace netprefs::sc

#endif
