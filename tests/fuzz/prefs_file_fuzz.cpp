// A preferences file of any content, read and edited through the library:
// every call gives a status and never aborts, and the file on disk stays
// either as it was or a property list the store can read again.
#include <CoreFoundation/CFRefPrivate.h>
#include <MoreSCF/MoreSCF.h>

#include "Files.h"
#include "FuzzRoot.h"

#include <cstdio>
#include <cstdlib>

namespace {

using netprefs::CFRef;

constexpr std::string_view kPrefsFile = netprefs::layout::kPreferencesFile;
constexpr CFIndex kMostVisited = 8; // sets, and services of each set

[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "prefs_file_fuzz: %s\n", what);
    std::abort();
}

CFIndex Bounded(CFArrayRef array)
{
    CFIndex count = CFArrayGetCount(array);
    return count < kMostVisited ? count : kMostVisited;
}

void ReadService(CFStringRef setID, CFStringRef serviceID)
{
    CFRef<CFArrayRef> protocols;
    CFRef<CFArrayRef> values;
    if (MoreSCCopyEntities(setID, serviceID, protocols.addressForFill(), values.addressForFill()) == noErr) {
        if (CFArrayGetCount(protocols.get()) != CFArrayGetCount(values.get())) Fail("entity arrays of unequal length");
        // What was read as the service's entities must write back; the apply
        // that follows may still refuse a damaged value the file held.
        const OSStatus err = MoreSCSetEntities(setID, serviceID, protocols.get(), values.get());
        if (err != noErr && err != kSCStatusInvalidArgument) Fail("the service's own entities did not write back");
    }
    CFRef<CFStringRef> bsdName;
    (void) MoreSCCopyBSDNameOfService(setID, serviceID, bsdName.addressForFill());
    CFRef<CFStringRef> name;
    (void) MoreSCCopyUserVisibleNameOfService(setID, serviceID, name.addressForFill());
    Boolean active = false;
    if (MoreSCIsServiceActive(setID, serviceID, &active) == noErr) {
        (void) MoreSCSetServiceActive(setID, serviceID, !active);
        (void) MoreSCSetServiceActive(setID, serviceID, active);
    }
}

// A null set ID reads the current set.
void ReadSet(CFStringRef setID)
{
    CFRef<CFStringRef> name;
    if (setID != nullptr) (void) MoreSCCopyUserVisibleNameOfSet(setID, name.addressForFill());
    CFRef<CFDictionaryRef> entity;
    (void) MoreSCCopyEntity(setID, nullptr, kSCEntNetIPv4, entity.addressForFill());

    CFRef<CFArrayRef> localIDs;
    CFRef<CFArrayRef> resolvedIDs;
    if (MoreSCCopyServiceIDs(setID, localIDs.addressForFill(), resolvedIDs.addressForFill()) != noErr) return;
    if (CFArrayGetCount(localIDs.get()) != CFArrayGetCount(resolvedIDs.get())) Fail("service ID arrays of unequal length");
    // The CFRefs hold both arrays through the loop, which keeps the borrowed ID strings alive
    // while ReadService edits the preferences.
    for (CFIndex index = 0; index < Bounded(localIDs.get()); index++) {
        ReadService(setID, (CFStringRef) CFArrayGetValueAtIndex(localIDs.get(), index));
    }
}

void Exercise()
{
    CFRef<CFStringRef> currentSetID;
    (void) MoreSCCopyCurrentSet(currentSetID.addressForFill());
    CFRef<CFArrayRef> setIDs;
    CFIndex currentIndex = kCFNotFound;
    if (MoreSCCopySetIDs(setIDs.addressForFill(), &currentIndex) != noErr) return;
    for (CFIndex index = 0; index < Bounded(setIDs.get()); index++) {
        ReadSet((CFStringRef) CFArrayGetValueAtIndex(setIDs.get(), index));
    }
    ReadSet(nullptr);
    // The edits below take the set at index 0, which an empty array does not have.
    if (CFArrayGetCount(setIDs.get()) == 0) return;

    CFStringRef firstSetID = (CFStringRef) CFArrayGetValueAtIndex(setIDs.get(), 0);
    CFRef<CFStringRef> copyID;
    if (MoreSCDuplicateSet(firstSetID, CFSTR("Copy"), copyID.addressForFill()) == noErr) {
        (void) MoreSCDeleteSet(copyID.get());
    }
    // Several edits landing in one locked commit.
    OSStatus err = MoreSCOpen(true, true);
    // An edit runs if those before it succeeded, and MoreSCClose runs in either case, taking err
    // with the first failure in it.
    if (err == noErr) err = MoreSCRenameSet(firstSetID, CFSTR("Renamed"));
    if (err == noErr) err = MoreSCSetCurrentSet(firstSetID);
    MoreSCClose(&err, true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The view carries the size, so zero bytes in the input are written too.
    std::string_view input(reinterpret_cast<const char *>(data), size);
    netprefs::test::WriteFile(netprefs::fuzz::Root() / kPrefsFile, input);
    Exercise();

    std::string after = netprefs::test::ReadFile(netprefs::fuzz::Root() / kPrefsFile);
    // Untouched input may be malformed and is accepted as it is. Content that differs was written
    // by the library, so it has to parse as a dictionary.
    if (after != input) {
        CFRef<CFDataRef> bytes(CFDataCreate(nullptr, (const UInt8 *) after.data(), (CFIndex) after.size()));
        CFRef<CFPropertyListRef> plist(
            CFPropertyListCreateFromXMLData(nullptr, bytes.get(), kCFPropertyListImmutable, nullptr));
        if (!plist || CFGetTypeID(plist.get()) != CFDictionaryGetTypeID()) Fail("the committed file is not a dictionary");
    }
    return 0;
}
