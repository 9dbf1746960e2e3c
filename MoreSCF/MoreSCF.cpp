// The bracket around store access, the client name, statuses and the system version.
#include "MoreSCF.h"
#include "MoreCFQ.h"
#include "MoreSCFInternal.h"

#include <CoreServices/CoreServices.h>

using netprefs::CFRef;

namespace {

// Process-wide and unguarded: the library is used from one thread at a time.
SCPreferencesRef gPrefsRef = nullptr; // the shared reference; null outside any bracket
SInt32 gPrefsOpenCount = 0;           // opens minus closes
Boolean gPrefsLocked = false;         // gPrefsRef holds the store lock
Boolean gPrefsDirty = false;          // a bracket closed since the outermost open marked a change
CFStringRef gClientName = nullptr;    // owned; null means "MoreSCF"
UInt32 sMoreSCSystemVersion = 0;      // 0 means not yet asked

void AssertNoBracketInvariants()
{
    MoreAssert(gPrefsOpenCount >= 0);
    MoreAssert((gPrefsOpenCount == 0) == (gPrefsRef == NULL));
    MoreAssert(!gPrefsDirty || (gPrefsOpenCount != 0));
    MoreAssert(!gPrefsLocked || (gPrefsOpenCount != 0));
}

// The reference may be missing only inside an outermost bracket whose open failed.
void AssertOpenBracketInvariants(OSStatus err)
{
    MoreAssert(gPrefsOpenCount > 0);
    MoreAssert(((gPrefsOpenCount == 1) && (err != noErr) && (gPrefsRef == NULL)) || (gPrefsRef != NULL));
    MoreAssert(!gPrefsDirty || (gPrefsRef != NULL));
    MoreAssert(!gPrefsLocked || (gPrefsRef != NULL));
}

} // namespace

extern "C" OSStatus MoreSCToOSStatus(int scStatus)
{
    return (OSStatus) scStatus;
}

extern "C" OSStatus MoreSCErrorBoolean(Boolean success)
{
    if (success) return noErr;
    // A store call that failed without saying why still has to read as a failure.
    int status = SCError();
    return status != kSCStatusOK ? MoreSCToOSStatus(status) : (OSStatus) kSCStatusFailed;
}

extern "C" OSStatus MoreSCError(const void *value)
{
    return MoreSCErrorBoolean(value != nullptr);
}

extern "C" OSStatus MoreSCOpen(Boolean lockThePrefs, Boolean waitForLock)
{
    MoreAssert(!waitForLock || lockThePrefs);
    AssertNoBracketInvariants();

    OSStatus err = noErr;
    if (gPrefsOpenCount == 0) {
        CFStringRef client = gClientName != nullptr ? gClientName : CFSTR("MoreSCF");
        gPrefsRef = SCPreferencesCreate(nullptr, client, nullptr);
        err = MoreSCError(gPrefsRef);
    }
    // The first open that asks for the lock holds it until the outermost close.
    if (err == noErr && lockThePrefs && !gPrefsLocked) {
        err = MoreSCErrorBoolean(SCPreferencesLock(gPrefsRef, waitForLock));
        gPrefsLocked = (err == noErr);
    }
    gPrefsOpenCount += 1;

    AssertOpenBracketInvariants(err);
    return err;
}

extern "C" void MoreSCClose(OSStatus *err, Boolean commit)
{
    MoreAssert(err != NULL);
    MoreAssert(gPrefsOpenCount > 0);
    MoreAssert(((gPrefsOpenCount == 1) && (*err != noErr) && (gPrefsRef == NULL)) || (gPrefsRef != NULL));
    MoreAssert(!gPrefsDirty || (gPrefsRef != NULL));
    MoreAssert(!gPrefsLocked || (gPrefsRef != NULL));

    // A bracket that failed marks nothing, and no bracket clears a mark.
    if (commit && *err == noErr) gPrefsDirty = true;
    gPrefsOpenCount -= 1;

    if (gPrefsOpenCount == 0) {
        if (gPrefsDirty) {
            OSStatus result = MoreSCErrorBoolean(SCPreferencesCommitChanges(gPrefsRef));
            if (result == noErr) result = MoreSCErrorBoolean(SCPreferencesApplyChanges(gPrefsRef));
            if (*err == noErr) *err = result;
            gPrefsDirty = false;
        }
        if (gPrefsLocked) {
            Boolean junkBool = SCPreferencesUnlock(gPrefsRef);
            MoreAssert(junkBool);
            gPrefsLocked = false;
        }
        CFQRelease(gPrefsRef);
        gPrefsRef = nullptr;
    }

    AssertNoBracketInvariants();
}

extern "C" OSStatus MoreSCSetClient(CFStringRef client)
{
    // Retain before release, so that setting the name already set is harmless.
    CFStringRef previous = gClientName;
    gClientName = (CFStringRef) CFQRetain(client);
    CFQRelease(previous);
    return noErr;
}

extern "C" CFStringRef MoreSCGetClient(void)
{
    return gClientName;
}

extern "C" SCPreferencesRef MoreSCGetSCPreferencesRef(void)
{
    MoreAssert(gPrefsOpenCount >= 0);
    MoreAssert(gPrefsRef != NULL);
    return gPrefsRef;
}

extern "C" UInt32 MoreSCGetSystemVersion(void)
{
    if (sMoreSCSystemVersion == 0) {
        SInt32 response = 0;
        OSErr junk = Gestalt(gestaltSystemVersion, &response);
        MoreAssert(junk == noErr);
        sMoreSCSystemVersion = (UInt32) response;
    }
    return sMoreSCSystemVersion;
}

extern "C" void MoreSCForgetSystemVersion(void)
{
    sMoreSCSystemVersion = 0;
}

Boolean MoreSCChangeMarked(void)
{
    return gPrefsDirty;
}

void MoreSCRestoreChangeMark(Boolean marked)
{
    MoreAssert(gPrefsOpenCount > 0);
    gPrefsDirty = marked;
}

void AssertBracketOpen(void)
{
    MoreAssert(gPrefsOpenCount > 0 && gPrefsRef != NULL);
}
