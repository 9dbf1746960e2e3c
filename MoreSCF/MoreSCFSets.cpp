// Sets: the sets dictionary, the current set, set IDs and names.
#include "MoreSCF.h"
#include "MoreCFQ.h"
#include "MoreSCFInternal.h"

using netprefs::CFRef;

// The set must exist before anything is written below it: the store would
// otherwise make the missing dictionaries, and with them a set that has no name.
OSStatus RequireSet(CFStringRef setID)
{
    CFRef<CFStringRef> setPath;
    CFDictionaryRef setDict = nullptr;
    OSStatus err = CopySetPath(setID, setPath.addressForFill());
    if (err == noErr) err = GetDictionaryAtPath(setPath.get(), &setDict);
    return err;
}

// Opens no bracket of its own: the caller must already hold one, as MoreSCRenameSet does, and pass
// the returned status on to MoreSCClose.
OSStatus WriteSetName(CFStringRef setID, CFStringRef newSetUserVisibleName)
{
    AssertBracketOpen();
    CFRef<CFStringRef> setPath;
    OSStatus err = CopySetPath(setID, setPath.addressForFill());
    if (err == noErr) err = PreferencesPathSetProperty(setPath.get(), kSCPropUserDefinedName, newSetUserVisibleName);
    return err;
}

// The caller owns the returned dictionary and must release it. *setsDict has to be NULL on entry
// and stays NULL on failure.
extern "C" OSStatus MoreSCCopySetsDict(CFDictionaryRef *setsDict)
{
    MoreAssert(setsDict != NULL);
    MoreAssert(*setsDict == NULL);

    CFRef<CFDictionaryRef> result;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) {
        CFDictionaryRef value = nullptr;
        err = GetStoredValue(SCPreferencesGetValue(MoreSCGetSCPreferencesRef(), kSCPrefSets), &value);
        // The value belongs to the preferences session, so a reference is taken while the bracket
        // is still open; without it the caller would be handed an object it does not own.
        if (err == noErr) result = CFRef<CFDictionaryRef>::retain(value);
    }
    MoreSCClose(&err, false);
    // Handed over only after the close, which gets &err and so may still turn success into
    // failure; result then drops its reference and the caller's pointer stays NULL.
    if (err == noErr) *setsDict = result.release();

    MoreAssert((err == noErr) == (*setsDict != NULL));
    return err;
}

extern "C" OSStatus MoreSCSetSetsDict(CFDictionaryRef setsDict)
{
    MoreAssert(setsDict != NULL);

    // A wrong type is turned away before MoreSCOpen, so the early return leaves no bracket to
    // close.
    OSStatus err = isDictionary(setsDict) ? noErr : paramErr;
    if (err != noErr) return err;
    err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCErrorBoolean(SCPreferencesSetValue(MoreSCGetSCPreferencesRef(), kSCPrefSets, setsDict));
    // Runs even when MoreSCOpen failed, as in the other functions here. The flag is true where a
    // function writes and false where it only reads.
    MoreSCClose(&err, true);
    return err;
}

// The store keeps the current set as a path, not a bare ID: /Sets/0 comes back as 0.
extern "C" OSStatus MoreSCCopyCurrentSet(CFStringRef *setID)
{
    MoreAssert(setID != NULL);
    MoreAssert(*setID == NULL);

    CFRef<CFStringRef> result;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) {
        CFStringRef currentSet = nullptr;
        err = GetStoredValue(SCPreferencesGetValue(MoreSCGetSCPreferencesRef(), kSCPrefCurrentSet), &currentSet);
        if (err == noErr) err = CopySeIDFromSePath(currentSet, kSCPrefSets, result.addressForFill());
    }
    MoreSCClose(&err, false);
    if (err == noErr) *setID = result.release();

    MoreAssert((err == noErr) == (*setID != NULL));
    return err;
}

extern "C" OSStatus MoreSCSetCurrentSet(CFStringRef setID)
{
    MoreAssert(setID != NULL);

    CFRef<CFStringRef> setPath;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = CreateSetPathWithSetID(setID, setPath.addressForFill());
    if (err == noErr) err = MoreSCErrorBoolean(SCPreferencesSetValue(MoreSCGetSCPreferencesRef(), kSCPrefCurrentSet, setPath.get()));
    MoreSCClose(&err, true);
    return err;
}

// With a NULL currentSetIndex the current set is not looked up and cannot make the call fail.
// Otherwise, for IDs 0, 5, 7 and current set 5, the index is 1. Dictionary keys have no promised
// order, so an index fits only the array returned with it.
extern "C" OSStatus MoreSCCopySetIDs(CFArrayRef *setIDs, CFIndex *currentSetIndex)
{
    MoreAssert(setIDs != NULL);
    MoreAssert(*setIDs == NULL);

    CFRef<CFDictionaryRef> setsDict;
    CFRef<CFArrayRef> result;
    CFRef<CFStringRef> currentSetID;
    CFIndex currentIndex = kCFNotFound;
    OSStatus err = MoreSCOpen(false, false);
    // This call and MoreSCCopyCurrentSet open and close brackets of their own inside this one, so
    // brackets have to nest.
    if (err == noErr) err = MoreSCCopySetsDict(setsDict.addressForFill());
    if (err == noErr) err = CFQArrayCreateWithDictionaryKeys(setsDict.get(), result.addressForFill());
    if (err == noErr && currentSetIndex != NULL) {
        err = MoreSCCopyCurrentSet(currentSetID.addressForFill());
        // CFEqual does not accept null, so after a failed lookup a count of 0 keeps the loop from
        // running.
        CFIndex count = err == noErr ? CFArrayGetCount(result.get()) : 0;
        for (CFIndex index = 0; index < count; index++) {
            if (CFEqual(CFArrayGetValueAtIndex(result.get(), index), currentSetID.get())) currentIndex = index;
        }
    }
    MoreSCClose(&err, false);
    if (err == noErr) {
        *setIDs = result.release();
        // When the current set is not among the keys, the call still succeeds and *currentSetIndex
        // keeps the caller's value.
        if (currentSetIndex != NULL && currentIndex != kCFNotFound) *currentSetIndex = currentIndex;
    }

    MoreAssert((err == noErr) == (*setIDs != NULL));
    return err;
}

// Changes only the visible name; the ID and path stay, so a stored current-set path still leads to
// this set.
extern "C" OSStatus MoreSCRenameSet(CFStringRef setID, CFStringRef newSetUserVisibleName)
{
    MoreAssert(setID != NULL);
    MoreAssert(newSetUserVisibleName != NULL);

    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = WriteSetName(setID, newSetUserVisibleName);
    MoreSCClose(&err, true);
    return err;
}

extern "C" OSStatus MoreSCCopyUserVisibleNameOfSet(CFStringRef setID, CFStringRef *userVisibleName)
{
    MoreAssert(setID != NULL);
    MoreAssert(userVisibleName != NULL);
    MoreAssert(*userVisibleName == NULL);

    CFRef<CFStringRef> setPath;
    CFDictionaryRef setDict = nullptr;
    CFStringRef name = nullptr;
    CFRef<CFStringRef> result;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = CopySetPath(setID, setPath.addressForFill());
    if (err == noErr) err = GetDictionaryAtPath(setPath.get(), &setDict);
    if (err == noErr) err = GetDictionaryValue(setDict, kSCPropUserDefinedName, &name);
    if (err == noErr) result = CFRef<CFStringRef>::retain(name);
    MoreSCClose(&err, false);
    if (err == noErr) *userVisibleName = result.release();

    MoreAssert((err == noErr) == (*userVisibleName != NULL));
    return err;
}
