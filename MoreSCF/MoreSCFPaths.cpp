// Store paths: where a set, a service and an entity live in the preferences,
// and the steps that read and write one node.
#include "MoreSCF.h"
#include "MoreCFQ.h"
#include "MoreSCFInternal.h"

using netprefs::CFRef;

namespace {

// A path read from the store must be "/KEY/ID" with the top-level key its
// use expects (kSCPrefSets for the current set, kSCPrefNetworkServices for a
// link): anything else names no such set or service, and a path built on it
// would address another node of the tree.
bool IsSePathShape(CFArrayRef sePathComponents, CFStringRef topKey)
{
    if (CFArrayGetCount(sePathComponents) != 3) return false;
    auto component = [&](CFIndex index) { return (CFStringRef) CFArrayGetValueAtIndex(sePathComponents, index); };
    return CFStringGetLength(component(0)) == 0 && CFEqual(component(1), topKey) &&
           CFStringGetLength(component(2)) > 0;
}

OSStatus CheckStoredSePath(CFStringRef sePath, CFStringRef topKey)
{
    CFRef<CFArrayRef> sePathComponents(CFStringCreateArrayBySeparatingStrings(nullptr, sePath, CFSTR("/")));
    OSStatus err = CFQError(sePathComponents.get());
    if (err == noErr && !IsSePathShape(sePathComponents.get(), topKey)) err = kCFQUnusableDataErr;
    return err;
}

OSStatus CopySetComponentPath(CFStringRef setID, CFStringRef component, CFStringRef *path)
{
    MoreAssert(path != NULL);
    MoreAssert(*path == NULL);

    CFRef<CFStringRef> setPath;
    OSStatus err = CopySetPath(setID, setPath.addressForFill());
    if (err == noErr) err = CreatePath(path, CFSTR("%@/%@/%@"), setPath.get(), kSCCompNetwork, component);

    MoreAssert((err == noErr) == (*path != NULL));
    return err;
}

} // namespace

// Copy: the target of the link filed under serviceID in a set's services
// dictionary; the caller checks that it is a service path.
OSStatus CopyLinkTarget(CFStringRef setServicesPath, CFStringRef serviceID, CFStringRef *servicePath)
{
    CFRef<CFStringRef> linkPath;
    OSStatus err = CreatePath(linkPath.addressForFill(), CFSTR("%@/%@"), setServicesPath, serviceID);
    CFStringRef target = nullptr;
    if (err == noErr) err = GetStoredValue(SCPreferencesPathGetLink(MoreSCGetSCPreferencesRef(), linkPath.get()), &target);
    if (err == noErr) *servicePath = (CFStringRef) CFQRetain(target);
    return err;
}

// An ID becomes one component of a path: empty, or holding "/", it would
// address another node of the tree; of the form __NAME__ it would be taken
// for one of the store's own keys (__LINK__, __INACTIVE__, the password
// file's __PENDING__), which the store refuses to save.
OSStatus CheckID(CFStringRef id)
{
    return netprefs::isPathComponentString(id) && !netprefs::isStoreKeyNameString(id) ? noErr : paramErr;
}

// Create: a path formatted from format and its arguments.
OSStatus CreatePath(CFStringRef *path, CFStringRef format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    CFStringRef result = CFStringCreateWithFormatAndArguments(nullptr, nullptr, format, arguments);
    va_end(arguments);

    OSStatus err = CFQError(result);
    if (err == noErr) *path = result;
    return err;
}

// Lends the dictionary stored at path.
OSStatus GetDictionaryAtPath(CFStringRef path, CFDictionaryRef *dict)
{
    return GetStoredValue(SCPreferencesPathGetValue(MoreSCGetSCPreferencesRef(), path), dict);
}

OSStatus CreateSetPathWithSetID(CFStringRef setID, CFStringRef *setPath)
{
    MoreAssert(setID != NULL);
    MoreAssert(setPath != NULL);
    MoreAssert(*setPath == NULL);

    OSStatus err = CheckID(setID);
    if (err == noErr) err = CreatePath(setPath, CFSTR("/%@/%@"), kSCPrefSets, setID);

    MoreAssert((err == noErr) == (*setPath != NULL));
    return err;
}

// Create: "/NetworkServices/ID".
OSStatus CreateServicePathWithServiceID(CFStringRef serviceID, CFStringRef *servicePath)
{
    MoreAssert(serviceID != NULL);
    MoreAssert(servicePath != NULL);
    MoreAssert(*servicePath == NULL);

    OSStatus err = CheckID(serviceID);
    if (err == noErr) err = CreatePath(servicePath, CFSTR("/%@/%@"), kSCPrefNetworkServices, serviceID);

    MoreAssert((err == noErr) == (*servicePath != NULL));
    return err;
}

OSStatus CopySeIDFromSePath(CFStringRef sePath, CFStringRef topKey, CFStringRef *seID)
{
    MoreAssert(sePath != NULL);
    MoreAssert(seID != NULL);
    MoreAssert(*seID == NULL);

    CFRef<CFArrayRef> sePathComponents(CFStringCreateArrayBySeparatingStrings(nullptr, sePath, CFSTR("/")));
    OSStatus err = CFQError(sePathComponents.get());
    if (err == noErr && !IsSePathShape(sePathComponents.get(), topKey)) err = kCFQUnusableDataErr;
    if (err == noErr) *seID = (CFStringRef) CFQRetain(CFArrayGetValueAtIndex(sePathComponents.get(), 2));

    MoreAssert((err == noErr) == (*seID != NULL));
    return err;
}

// Copy: the path of the set, or with no set ID the current set's path as stored.
OSStatus CopySetPath(CFStringRef setID, CFStringRef *setPath)
{
    AssertBracketOpen();
    MoreAssert(setPath != NULL);
    MoreAssert(*setPath == NULL);

    OSStatus err;
    if (setID != NULL) {
        err = CreateSetPathWithSetID(setID, setPath);
    } else {
        CFStringRef currentSet = nullptr;
        err = GetStoredValue(SCPreferencesGetValue(MoreSCGetSCPreferencesRef(), kSCPrefCurrentSet), &currentSet);
        if (err == noErr) err = CheckStoredSePath(currentSet, kSCPrefSets);
        if (err == noErr) *setPath = (CFStringRef) CFQRetain(currentSet);
    }

    MoreAssert((err == noErr) == (*setPath != NULL));
    return err;
}

OSStatus CopySetServicesPath(CFStringRef setID, CFStringRef *setServicesPath)
{
    AssertBracketOpen();
    return CopySetComponentPath(setID, kSCCompService, setServicesPath);
}

OSStatus CopySetGlobalsPath(CFStringRef setID, CFStringRef *setGlobalsPath)
{
    return CopySetComponentPath(setID, kSCCompGlobal, setGlobalsPath);
}

// Copy: the path of the service that the set's link for serviceID points to,
// or with no service ID the set's globals path.
OSStatus CopyResolvedServicePath(CFStringRef setID, CFStringRef serviceID, CFStringRef *servicePath)
{
    AssertBracketOpen();
    MoreAssert(servicePath != NULL);
    MoreAssert(*servicePath == NULL);

    OSStatus err;
    if (serviceID != NULL) {
        CFRef<CFStringRef> setServicesPath;
        err = CheckID(serviceID);
        if (err == noErr) err = CopySetServicesPath(setID, setServicesPath.addressForFill());
        CFRef<CFStringRef> target;
        if (err == noErr) err = CopyLinkTarget(setServicesPath.get(), serviceID, target.addressForFill());
        if (err == noErr) err = CheckStoredSePath(target.get(), kSCPrefNetworkServices);
        if (err == noErr) *servicePath = target.release();
    } else {
        err = CopySetGlobalsPath(setID, servicePath);
    }

    MoreAssert((err == noErr) == (*servicePath != NULL));
    return err;
}

OSStatus CopyEntityPath(CFStringRef setID, CFStringRef serviceID, CFStringRef protocol, CFStringRef *entityPath)
{
    MoreAssert(protocol != NULL);
    MoreAssert(entityPath != NULL);
    MoreAssert(*entityPath == NULL);

    CFRef<CFStringRef> servicePath;
    OSStatus err = CopyResolvedServicePath(setID, serviceID, servicePath.addressForFill());
    if (err == noErr) err = CreatePath(entityPath, CFSTR("%@/%@"), servicePath.get(), protocol);

    MoreAssert((err == noErr) == (*entityPath != NULL));
    return err;
}

// Sets one key of the dictionary stored at dictPath, keeping its other keys.
// Marks no change: the caller's close does.
OSStatus PreferencesPathSetProperty(CFStringRef dictPath, CFStringRef dictKey, CFTypeRef newValue)
{
    MoreAssert(dictPath != NULL);
    MoreAssert(dictKey != NULL);
    MoreAssert(newValue != NULL);
    AssertBracketOpen();

    CFDictionaryRef dict = nullptr;
    CFRef<CFMutableDictionaryRef> newDict;
    OSStatus err = GetDictionaryAtPath(dictPath, &dict);
    if (err == noErr) err = CreateMutableCopy(dict, newDict.addressForFill());
    if (err == noErr) {
        CFDictionarySetValue(newDict.get(), dictKey, newValue);
        err = MoreSCErrorBoolean(SCPreferencesPathSetValue(MoreSCGetSCPreferencesRef(), dictPath, newDict.get()));
    }
    return err;
}
