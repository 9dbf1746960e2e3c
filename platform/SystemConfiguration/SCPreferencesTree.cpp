// The preferences tree: paths resolved through links, and the copy-on-write
// tree a reference edits.
#include "SCPreferencesTreeInternal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <random>

namespace netprefs::sc {

namespace {

// Links followed while resolving one path; more means a loop.
constexpr int kMaxLinksFollowed = 32;

// The next non-empty piece of a "/"-separated text, taken off its front.
std::string_view nextPiece(std::string_view &rest) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // When no slash is left, find gives npos and the minimum cuts at the end of the text. "/a//b/"
    // thus yields "a", "b" and then an empty piece, which callers take as the end.
    const size_t end = std::min(rest.find('/'), rest.size());
    std::string_view piece = rest.substr(0, end);
    rest.remove_prefix(end);
    return piece;
}

} // namespace

// ---- paths ----

CFStringRef linkTarget(CFTypeRef value) {
    if (!isDictionary(value)) return nullptr;
    CFTypeRef target = CFDictionaryGetValue(static_cast<CFDictionaryRef>(value), kSCResvLink);
    return isString(target) ? static_cast<CFStringRef>(target) : nullptr;
}

// Walks the path from the root, keeping in here.keys the place where the value really lies. If /A
// links to /X/Y, resolving /A/B gives the keys X, Y, B, so a store through the link changes the
// target. A missing last piece is no error: the status is OK and the value null.
int Resolver::resolve(CFStringRef path, bool allowMissing, Resolved &out) {
    std::string scratch;
    std::optional<std::string_view> ascii = asciiBytesOf(path);
    // scratch is declared outside the branch because rest views its bytes throughout the loop.
    if (!ascii) scratch = utf8(path);
    std::string_view rest = ascii ? *ascii : std::string_view(scratch);
    Resolved here;
    CFTypeRef node = root_;
    for (std::string_view piece = nextPiece(rest); !piece.empty();) {
        std::string_view following = nextPiece(rest);
        // Past the first missing dictionary there is nothing to look up, so the remaining pieces
        // only become keys for store to create.
        if (node == nullptr && allowMissing) {
            addKey(here, piece);
        } else {
            if (!isDictionary(node)) return kSCStatusNoKey;
            CFTypeRef child = valueForKey(static_cast<CFDictionaryRef>(node), piece);
            // A link in the last piece is left unfollowed, so that callers can read, replace or
            // remove the link itself.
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
    // A path without pieces, such as "/", ends here with the root as value and no keys.
    here.value = node;
    out = std::move(here);
    return kSCStatusOK;
}

int Resolver::follow(CFStringRef target, Resolved &out) {
    Resolved linked;
    do {
        // The count belongs to the resolver, not to this call: resolve and follow call each other,
        // and a loop through intermediate links ends only because they share it. The 33rd link
        // fails.
        if (++linksFollowed_ > kMaxLinksFollowed) return kSCStatusMaxLink;
        if (int status = resolve(target, false, linked)) return status;
        if (linked.value == nullptr) return kSCStatusNoKey;
    } while ((target = linkTarget(linked.value)) != nullptr);
    out = std::move(linked);
    return kSCStatusOK;
}

CFTypeRef Resolver::valueForKey(CFDictionaryRef dict, std::string_view key) {
    if (isASCII(key)) return CFDictionaryGetValue(dict, StringKeyView(key).get());
    CFRef<CFStringRef> made(createStringFromUTF8(key));
    return made ? CFDictionaryGetValue(dict, made.get()) : nullptr;
}

void Resolver::addKey(Resolved &resolved, std::string_view piece) const {
    if (wantKeys_) resolved.keys.emplace_back(createStringFromUTF8(piece));
}

// ---- the copy-on-write tree ----

void CopyOnWriteTree::reset(CFRef<CFDictionaryRef> loaded) {
    base = loaded;
    tree = std::move(loaded);
    changed = false;
    owned_.clear();
    keptAlive_.clear();
}

// A mutable dictionary with node's entries that only this tree holds: node
// itself when this tree made it and nothing else retains it (its parent and
// keptAlive_ are the two owners), else a copy.
CFMutableDictionaryRef CopyOnWriteTree::exclusive(CFDictionaryRef node) {
    // Exactly 2 means no saved tree, cache entry or other reference can see
    // node (any of them adds an owner), so editing it in place changes
    // nobody else's values and saves copying the path at every edit.
    if (node && owned_.count(node) && CFGetRetainCount(node) == 2) return const_cast<CFMutableDictionaryRef>(node);
    // The copy is shallow: its children are still shared, and each gains the copy as one more
    // owner.
    CFMutableDictionaryRef copy =
        node ? CFDictionaryCreateMutableCopy(nullptr, 0, node)
             : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // Holding the copy here also keeps its address from being reused while owned_ knows it by
    // pointer alone.
    keptAlive_.emplace_back(copy);
    owned_.insert(copy);
    return copy;
}

// Null removes the last key's value. With no keys the value becomes the whole tree, so it must
// then be a dictionary.
void CopyOnWriteTree::store(const Keys &keys, CFTypeRef value) {
    if (keys.empty()) {
        tree = CFRef<CFDictionaryRef>::retain(static_cast<CFDictionaryRef>(value));
        changed = true;
        return;
    }
    // The order is from the root down: copying a saved root retains its children, which lifts
    // their count above 2, so exclusive copies them in turn. Storing at A/B/C copies at most the
    // root, A and B.
    CFMutableDictionaryRef newRoot = exclusive(tree.get());
    CFMutableDictionaryRef parent = newRoot;
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
        // The cast is unchecked: every key but the last must lead to a dictionary or to nothing,
        // as resolve ensures. For nothing, exclusive makes an empty one.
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

// ---- set and service IDs ----

bool isIDString(CFTypeRef value) {
    return isPathComponentString(value) && !isStoreKeyNameString(value);
}

namespace {

// The first key of dict (when it is one) of the store's form, as "prefix/KEY".
std::optional<std::string> storeKeyNameAmongKeys(CFTypeRef dict, const std::string &prefix) {
    if (!isDictionary(dict)) return std::nullopt;
    DictionaryEntries<> entries;
    entries.fetchKeys(static_cast<CFDictionaryRef>(dict));
    for (const void *key : entries.keys())
        if (isStoreKeyNameString(key))
            return prefix + "/" + utf8(static_cast<CFStringRef>(key));
    return std::nullopt;
}

} // namespace

std::optional<std::string> storeKeyNameAmongIDs(CFDictionaryRef tree) {
    if (auto found = storeKeyNameAmongKeys(CFDictionaryGetValue(tree, kSCPrefNetworkServices), "NetworkServices"))
        return found;
    CFTypeRef sets = CFDictionaryGetValue(tree, kSCPrefSets);
    if (auto found = storeKeyNameAmongKeys(sets, "Sets")) return found;
    if (!isDictionary(sets)) return std::nullopt;
    DictionaryEntries<> entries;
    entries.fetch(static_cast<CFDictionaryRef>(sets));
    for (CFIndex i = 0; i < entries.count(); ++i) {
        if (!isString(entries.key(i)) || !isDictionary(entries.value(i))) continue;
        CFTypeRef network = CFDictionaryGetValue(static_cast<CFDictionaryRef>(entries.value(i)), kSCCompNetwork);
        CFTypeRef services =
            isDictionary(network) ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(network), kSCCompService) : nullptr;
        const std::string where = "Sets/" + utf8(static_cast<CFStringRef>(entries.key(i))) + "/Network/Service";
        if (auto found = storeKeyNameAmongKeys(services, where)) return found;
    }
    return std::nullopt;
}

// ---- values ----

bool holdsNul(CFTypeRef value, int depth) {
    if (!value || depth > 512) return false;
    CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) {
        // Made from a counted character, since a C string would end at the NUL. XML cannot
        // represent this character, so a commit refuses a tree that holds it.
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
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80); // variant 1
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

} // namespace netprefs::sc
