// The tree each apply applied, kept whatever the engine, so that what was on
// the machine before an edit can be put back.
#include "SCEngineInternal.h"
#include "SCPasswordFileInternal.h"

#include <algorithm>
#include <unistd.h>

namespace netprefs::sc {

namespace {

constexpr mode_t kAppliedTreeMode = 0644; // the shared form: what the preferences file shows everyone
constexpr std::string_view kSetsPrefix = "/Sets/";
constexpr std::string_view kServicesPrefix = "/NetworkServices/";

CFDictionaryRef dictionaryIn(CFDictionaryRef dict, CFStringRef key) {
    CFTypeRef value = dict ? CFDictionaryGetValue(dict, key) : nullptr;
    return isDictionary(value) ? static_cast<CFDictionaryRef>(value) : nullptr;
}

CFRef<CFMutableDictionaryRef> mutableCopyOf(CFDictionaryRef dict) {
    return CFRef<CFMutableDictionaryRef>(
        dict ? CFDictionaryCreateMutableCopy(nullptr, 0, dict)
             : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

// The ID after prefix in a path such as "/Sets/ID"; nullopt when the path is
// not one such, or the ID would address another node.
CFRef<CFStringRef> idAfter(CFTypeRef path, std::string_view prefix) {
    std::optional<std::string> text = utf8String(path);
    if (!text || !text->starts_with(prefix)) return {};
    CFRef<CFStringRef> id = makeString(std::string_view(*text).substr(prefix.size()));
    return isPathComponentString(id.get()) ? std::move(id) : CFRef<CFStringRef>();
}

// The services a set links to, by ID.
std::vector<CFRef<CFStringRef>> linkedServices(CFDictionaryRef set) {
    std::vector<CFRef<CFStringRef>> linked;
    CFDictionaryRef services = dictionaryIn(dictionaryIn(set, kSCCompNetwork), kSCCompService);
    if (!services) return linked;
    DictionaryEntries<> entries;
    entries.fetch(services);
    for (CFIndex i = 0; i < entries.count(); ++i) {
        if (!isDictionary(entries.value(i))) continue;
        CFTypeRef link = CFDictionaryGetValue(static_cast<CFDictionaryRef>(entries.value(i)), kSCResvLink);
        if (CFRef<CFStringRef> id = idAfter(link, kServicesPrefix)) linked.push_back(std::move(id));
    }
    return linked;
}

// Create: passwords (service ID -> entity -> values, as the password file
// keeps them) without those whose entity in current names another account
// than the same entity in applied: a password put back must be the account's
// own. An entity current no longer has cannot tell, and keeps its password.
CFRef<CFDictionaryRef> ofSameAccounts(CFDictionaryRef passwords, CFDictionaryRef applied, CFDictionaryRef current) {
    CFRef<CFMutableDictionaryRef> kept = mutableCopyOf(nullptr);
    CFDictionaryRef appliedServices = dictionaryIn(applied, kSCPrefNetworkServices);
    CFDictionaryRef currentServices = dictionaryIn(current, kSCPrefNetworkServices);
    DictionaryEntries<> services;
    services.fetch(passwords);
    for (CFIndex i = 0; i < services.count(); ++i) {
        auto serviceID = static_cast<CFStringRef>(services.key(i));
        if (!isString(serviceID) || !isDictionary(services.value(i))) continue;
        CFRef<CFMutableDictionaryRef> entities = mutableCopyOf(static_cast<CFDictionaryRef>(services.value(i)));
        DictionaryEntries<> byEntity;
        byEntity.fetch(static_cast<CFDictionaryRef>(services.value(i)));
        for (CFIndex j = 0; j < byEntity.count(); ++j) {
            auto entityName = static_cast<CFStringRef>(byEntity.key(j));
            if (!isString(entityName)) continue;
            CFDictionaryRef now = dictionaryIn(dictionaryIn(currentServices, serviceID), entityName);
            CFDictionaryRef then = dictionaryIn(dictionaryIn(appliedServices, serviceID), entityName);
            CFTypeRef accountNow = now ? CFDictionaryGetValue(now, kSCPropNetPPPAuthName) : nullptr;
            CFTypeRef accountThen = then ? CFDictionaryGetValue(then, kSCPropNetPPPAuthName) : nullptr;
            const bool sameAccount = accountNow && accountThen ? CFEqual(accountNow, accountThen) : accountNow == accountThen;
            if (now && !sameAccount) CFDictionaryRemoveValue(entities.get(), entityName);
        }
        if (CFDictionaryGetCount(entities.get()) > 0) CFDictionarySetValue(kept.get(), serviceID, entities.get());
    }
    return CFRef<CFDictionaryRef>(kept.release());
}

} // namespace

void keepAppliedTree(const std::string &root, CFDictionaryRef tree) {
    const std::string path = underRoot(root, kAppliedTreeFile);
    CFRef<CFDataRef> xml = xmlOfPropertyList(tree);
    std::optional<FileIdentity> before = identityOfPath(path);
    const bool kept = xml && before && makeFolders(root, path.substr(0, path.rfind('/'))) &&
                      writeFileAtomically(path, bytesOf(xml.get()), *before, kAppliedTreeMode);
    if (!kept) ::unlink(path.c_str());
}

TreeOrFailure readAppliedTree(const std::string &root) {
    std::optional<FileContents> contents = readFile(underRoot(root, kAppliedTreeFile));
    if (!contents) return {{}, {statusForErrno(errno), {}}};
    if (!contents->identity.exists) return {{}, {kSCStatusNoConfigFile, {}}};
    CFRef<CFPropertyListRef> tree = parsePropertyList(std::move(contents->bytes));
    if (!isDictionary(tree.get())) return {{}, {kSCStatusFailed, {}}};
    return {CFRef<CFDictionaryRef>(static_cast<CFDictionaryRef>(tree.release())), {}};
}

TreeOrFailure treeWithAppliedSet(CFDictionaryRef current, CFDictionaryRef applied, CFDictionaryRef stored) {
    const TreeOrFailure refused{{}, {kSCStatusInvalidArgument, {}}};
    CFTypeRef setPath = isDictionary(applied) ? CFDictionaryGetValue(applied, kSCPrefCurrentSet) : nullptr;
    CFRef<CFStringRef> setID = idAfter(setPath, kSetsPrefix);
    // Passwords by service and entity in place of applied's references:
    // current's, then those stored for an entity current no longer has.
    CFRef<CFDictionaryRef> restored;
    if (setID) {
        restored = restoreStoredPasswords(
            applied, ofSameAccounts(splitStoredPasswords(current).passwords.get(), applied, current).get());
        if (stored) restored = restoreStoredPasswords(restored.get(), ofSameAccounts(stored, applied, current).get());
        restored = withoutPasswordReferences(restored.get());
    }
    CFDictionaryRef set = setID ? dictionaryIn(dictionaryIn(restored.get(), kSCPrefSets), setID.get()) : nullptr;
    if (!set) return refused;

    CFRef<CFMutableDictionaryRef> sets = mutableCopyOf(dictionaryIn(current, kSCPrefSets));
    CFDictionarySetValue(sets.get(), setID.get(), set);
    CFDictionaryRef appliedServices = dictionaryIn(restored.get(), kSCPrefNetworkServices);
    CFRef<CFMutableDictionaryRef> services = mutableCopyOf(dictionaryIn(current, kSCPrefNetworkServices));
    for (const CFRef<CFStringRef> &id : linkedServices(set)) {
        if (CFDictionaryRef service = dictionaryIn(appliedServices, id.get()))
            CFDictionarySetValue(services.get(), id.get(), service);
    }
    // Services added since the apply that no set links to any more.
    std::vector<CFRef<CFStringRef>> linked;
    DictionaryEntries<> setEntries;
    setEntries.fetch(sets.get());
    for (CFIndex i = 0; i < setEntries.count(); ++i) {
        if (!isDictionary(setEntries.value(i))) continue;
        for (CFRef<CFStringRef> &id : linkedServices(static_cast<CFDictionaryRef>(setEntries.value(i))))
            linked.push_back(std::move(id));
    }
    DictionaryEntries<> serviceEntries;
    serviceEntries.fetch(services.get());
    std::vector<CFRef<CFTypeRef>> orphans;
    for (CFIndex i = 0; i < serviceEntries.count(); ++i) {
        CFTypeRef id = serviceEntries.key(i);
        const bool isLinked = std::any_of(linked.begin(), linked.end(),
                                          [id](const CFRef<CFStringRef> &link) { return CFEqual(link.get(), id); });
        if (!isLinked && !(appliedServices && CFDictionaryContainsKey(appliedServices, id)))
            orphans.push_back(CFRef<CFTypeRef>::retain(id));
    }
    for (const CFRef<CFTypeRef> &id : orphans) CFDictionaryRemoveValue(services.get(), id.get());

    CFRef<CFMutableDictionaryRef> tree = mutableCopyOf(current);
    CFDictionarySetValue(tree.get(), kSCPrefCurrentSet, setPath);
    CFDictionarySetValue(tree.get(), kSCPrefSets, sets.get());
    CFDictionarySetValue(tree.get(), kSCPrefNetworkServices, services.get());
    return {CFRef<CFDictionaryRef>(tree.release()), {}};
}

} // namespace netprefs::sc
