// The modem script scanner.
#include "MoreSCFCCLScanner.h"
#include "MoreCFQ.h"
#include "MoreSCF.h"
#include "MoreSCFCCLScannerInternal.h"
#include "MoreSCFInternal.h"
#include "MoreSCFPortScanner.h"

#include <CoreServices/CoreServices.h>
#include <CoreServices/FilesPrivate.h>

#include <cstring>
#include <vector>

using netprefs::AllocatedBlock;
using netprefs::CFRef;

namespace {

// Built with true, the default script is never chosen from the ports.
const Boolean gMoreSCFCCLScannerBugForBugCompatibility = false;

// Owned; null until a default is chosen or set.
CFStringRef gDefaultCCL = nullptr;

// Limits one bulk call and sizes both buffers, so the three uses must stay equal. A folder of 120
// items can arrive as batches of 50, 50 and 20.
constexpr UInt32 kBatchSize = 50;

// Sorting, the search for the default script and the check of its result share these flags,
// because a binary search works only under the order that sorted the array. Digits compare by
// value, so "V9" comes before "V10"; case is ignored, so "modem" and "Modem" compare equal.
constexpr CFStringCompareFlags kCCLCompareFlags = kCFCompareCaseInsensitive | kCFCompareLocalized | kCFCompareNumerically;

CFComparisonResult CompareCCLNames(const void *left, const void *right, void *context)
{
    (void) context;
    return CFStringCompare((CFStringRef) left, (CFStringRef) right, kCCLCompareFlags);
}

bool IsScript(const FSCatalogInfo &info, const HFSUniStr255 &name)
{
    FileInfo finder;
    // The catalog record holds the Finder information as raw bytes, so it is copied into a
    // FileInfo rather than read through a cast pointer. The caller must have asked for both the
    // node flags and the Finder information.
    std::memcpy(&finder, info.finderInfo, sizeof finder);
    if ((info.nodeFlags & kFSNodeIsDirectoryMask) != 0) return false;
    if ((finder.finderFlags & kIsInvisible) != 0) return false;
    return !(name.length > 0 && name.unicode[0] == u'.');
}

} // namespace

// Appends the names of the folder's scripts to the array, reading the folder
// in batches; the names appended before a failure stay.
OSStatus AddCCLsInFolderToArray(const FSRef *folderRef, CFMutableArrayRef result)
{
    MoreAssert(folderRef != NULL);
    MoreAssert(result != NULL);

    AllocatedBlock<FSRef> itemRefs;
    AllocatedBlock<HFSUniStr255> itemNames;
    // Both buffers must exist before the iterator is opened; if either allocation fails, the loops
    // are skipped and the status is returned.
    OSStatus err = itemRefs.allocate(kBatchSize);
    if (err == noErr) err = itemNames.allocate(kBatchSize);

    FSIterator iterator = nullptr;
    bool iteratorOpen = false;
    if (err == noErr) {
        err = FSOpenIterator(folderRef, kFSIterateFlat, &iterator);
        iteratorOpen = (err == noErr);
    }
    bool lastBatch = false;
    while (err == noErr && !lastBatch) {
        UInt32 itemCount = 0;
        // Asks for references and names alone; the flags that decide whether an item is a script
        // are fetched item by item below.
        err = FSGetCatalogInfoBulk(iterator, kBatchSize, &itemCount, nullptr, kFSCatInfoNone, nullptr,
                                   itemRefs.get(), nullptr, itemNames.get());
        // The end of the folder is reported as an error that can come together with the last
        // items. It therefore only sets the flag, and the loop below still handles itemCount
        // items; another error skips that loop and ends the outer one.
        if (err == errFSNoMoreItems) {
            lastBatch = true;
            err = noErr;
        }
        for (UInt32 index = 0; index < itemCount && err == noErr; index++) {
            FSCatalogInfo info;
            HFSUniStr255 name;
            err = FSGetCatalogInfo(&itemRefs.get()[index], kFSCatInfoNodeFlags | kFSCatInfoFinderInfo, &info, &name,
                                   nullptr, nullptr);
            // After a failed catalog call, continue leads to the loop condition, which stops on
            // err and so keeps the status.
            if (err != noErr || !IsScript(info, name)) continue;
            CFRef<CFStringRef> scriptName(CFStringCreateWithCharacters(nullptr, name.unicode, name.length));
            err = CFQError(scriptName.get());
            if (err == noErr) CFArrayAppendValue(result, scriptName.get());
        }
    }
    if (iteratorOpen) {
        // Closing runs after a failed read too, and its own result never replaces err.
        OSErr junk = FSCloseIterator(iterator);
        MoreAssert(junk == noErr);
    }
    return err;
}

namespace {

// Appends the scripts of every domain's folder, or of the system disk's when
// no domain has one.
OSStatus AddInstalledCCLsToArray(CFMutableArrayRef result)
{
    // A script present in two folders is appended twice here; the copies are merged only after
    // sorting.
    for (const FSRef &folderRef : netprefs::modemScriptFolders())
        if (OSStatus err = AddCCLsInFolderToArray(&folderRef, result); err != noErr) return err;
    return noErr;
}

// Removes every element exactly equal (case-sensitive) to the one before it.
void RemoveAdjacentDuplicates(CFMutableArrayRef sorted)
{
    CFIndex count = CFArrayGetCount(sorted);
    if (count < 2) return;
    std::vector<const void *> kept;
    kept.reserve((size_t) count);
    for (CFIndex index = 0; index < count; index++) {
        const void *name = CFArrayGetValueAtIndex(sorted, index);
        // CFEqual is stricter than the sort order: "Modem", "Modem", "modem" becomes "Modem",
        // "modem", although the sort treats the three as equal.
        if (kept.empty() || !CFEqual(kept.back(), name)) kept.push_back(name);
    }
    if ((CFIndex) kept.size() == count) return;
    // The array still holds every kept name while it is rewritten.
    CFRef<CFArrayRef> holder(CFArrayCreateCopy(nullptr, sorted));
    CFArrayReplaceValues(sorted, CFRangeMake(0, count), kept.data(), (CFIndex) kept.size());
}

// The v.92 script when the machine's internal modem supports modem-on-hold;
// null when it does not, when there is none or when the ports cannot be read.
CFStringRef DefaultCCLOfInternalModem()
{
    CFRef<CFArrayRef> ports;
    if (MoreSCCreatePortArray(ports.addressForFill()) != noErr) return nullptr;
    CFIndex count = CFArrayGetCount(ports.get());
    for (CFIndex index = 0; index < count; index++) {
        CFDictionaryRef port = (CFDictionaryRef) CFArrayGetValueAtIndex(ports.get(), index);
        CFTypeRef hardware = CFDictionaryGetValue(port, kSCPropNetInterfaceHardware);
        CFTypeRef deviceName = CFDictionaryGetValue(port, kSCPropNetInterfaceDeviceName);
        if (hardware == nullptr || !CFEqual(hardware, kSCEntNetModem) || deviceName == nullptr ||
            !CFEqual(deviceName, CFSTR("modem"))) {
            continue;
        }
        CFTypeRef supportsHold = CFDictionaryGetValue(port, kSCPropNetInterfaceSupportsModemOnHold);
        int value = 0;
        // A missing key, a value that is not a number or a failed conversion counts as no support.
        bool holds = supportsHold != nullptr && CFGetTypeID(supportsHold) == CFNumberGetTypeID() &&
                     CFNumberGetValue((CFNumberRef) supportsHold, kCFNumberIntType, &value) && value != 0;
        // The first port that matches both tests decides; later ports are not looked at.
        return holds ? CFSTR("Apple Internal 56K Modem (v.92)") : nullptr;
    }
    return nullptr;
}

// Sets gDefaultCCL when it is null.
void ChooseDefaultCCL()
{
    if (gDefaultCCL != nullptr) return;
    // The ports are scanned only on releases up to kLastTenThree. Later ones go straight to the
    // v.90 name, as does a null answer from the scan.
    if (!gMoreSCFCCLScannerBugForBugCompatibility && MoreSCGetSystemVersion() <= kLastTenThree) {
        gDefaultCCL = DefaultCCLOfInternalModem();
    }
    // This and the v.92 name are constant strings, which CoreFoundation never frees, so they can
    // sit in the owning global without a retain.
    if (gDefaultCCL == nullptr) gDefaultCCL = CFSTR("Apple Internal 56K Modem (v.90)");
}

CFIndex IndexOfDefaultCCL(CFArrayRef sorted)
{
    ChooseDefaultCCL();
    CFRef<CFStringRef> defaultCCL = CFRef<CFStringRef>::retain(gDefaultCCL);
    CFIndex count = CFArrayGetCount(sorted);
    CFIndex found = CFArrayBSearchValues(sorted, CFRangeMake(0, count), defaultCCL.get(), CompareCCLNames, nullptr);
    // When nothing matches, the search returns the place where the name would go, so the element
    // found there is compared again. With only "A" and "Z" installed, the default name gives 1,
    // "Z" differs from it, and the result is 0. A name past the end gives count, which the range
    // test catches before the array is read.
    if (found >= 0 && found < count &&
        CompareCCLNames(CFArrayGetValueAtIndex(sorted, found), defaultCCL.get(), nullptr) == kCFCompareEqualTo) {
        return found;
    }
    return 0;
}

} // namespace

extern "C" OSStatus MoreSCCreateCCLArray(CFMutableArrayRef *result, CFIndex *indexOfDefaultCCL)
{
    MoreAssert(result != NULL);
    MoreAssert(*result == NULL);

    CFRef<CFMutableArrayRef> scripts;
    OSStatus err = CFQArrayCreateMutable(scripts.addressForFill());
    if (err == noErr) err = AddInstalledCCLsToArray(scripts.get());
    CFIndex defaultIndex = 0;
    if (err == noErr) {
        CFIndex count = CFArrayGetCount(scripts.get());
        // The order matters: equal names must be neighbours before duplicates can be dropped, and
        // the index must be taken last because dropping entries shifts the positions.
        CFArraySortValues(scripts.get(), CFRangeMake(0, count), CompareCCLNames, nullptr);
        RemoveAdjacentDuplicates(scripts.get());
        if (indexOfDefaultCCL != NULL) defaultIndex = IndexOfDefaultCCL(scripts.get());
    }
    if (err == noErr) {
        *result = scripts.release();
        // Written only together with the array, so a failed call leaves the caller's index as it
        // was.
        if (indexOfDefaultCCL != NULL) *indexOfDefaultCCL = defaultIndex;
    }

    MoreAssert((err == noErr) == (*result != NULL));
    MoreAssert((err != noErr) || (indexOfDefaultCCL == NULL) || (CFArrayGetCount(*result) == 0) ||
               ((*indexOfDefaultCCL >= 0) && (*indexOfDefaultCCL < CFArrayGetCount(*result))));
    return err;
}

extern "C" void MoreSCSetDefaultCCL(CFStringRef ccl)
{
    // The new name is retained before the old one is released, so passing the string already held
    // cannot free it in between.
    CFStringRef previous = gDefaultCCL;
    gDefaultCCL = (CFStringRef) CFQRetain(ccl);
    CFQRelease(previous);
}
