// Strings split into arrays and arrays joined into strings: above both kinds,
// so that neither calls the other back.
#include "CFArray.h"
#include "CFString.h"
#include "CFInternal.h"

#include <string>
#include <string_view>
#include <vector>

using namespace netprefs;

extern "C" {

// The splitter searches from left to right, each search starting just behind the previous
// separator, so matches never overlap, and the new array takes over the references to the pieces.
// The joiner walks an array and puts the separator before every element but the first, so an empty
// array gives an empty string.
CFArrayRef CFStringCreateArrayBySeparatingStrings(CFAllocatorRef, CFStringRef theString, CFStringRef separatorString) {
    std::u16string scratch1, scratch2;
    std::u16string_view text = unitsOf(stringObject(theString, "CFStringCreateArrayBySeparatingStrings"), scratch1);
    std::u16string_view separator =
        unitsOf(stringObject(separatorString, "CFStringCreateArrayBySeparatingStrings"), scratch2);
    std::vector<CFTypeRef> pieces;
    size_t start = 0;
    if (!separator.empty()) {
        for (size_t at = text.find(separator); at != std::u16string_view::npos; at = text.find(separator, start)) {
            pieces.push_back(createStringFromUTF16(text.substr(start, at - start)));
            start = at + separator.size();
        }
    }
    // The tail after the last separator is added even when it is empty: "a,b," split at "," gives
    // "a", "b" and "". An empty separator skips the search, so the whole text becomes the one
    // piece.
    pieces.push_back(createStringFromUTF16(text.substr(start)));
    return createArrayAdopting(std::move(pieces), false);
}

CFStringRef CFStringCreateByCombiningStrings(CFAllocatorRef, CFArrayRef theArray, CFStringRef separatorString) {
    std::u16string scratch;
    std::u16string_view separator = unitsOf(stringObject(separatorString, "CFStringCreateByCombiningStrings"), scratch);
    std::u16string combined, pieceScratch;
    CFIndex count = CFArrayGetCount(theArray);
    for (CFIndex i = 0; i < count; ++i) {
        if (i > 0) combined += separator;
        auto piece = static_cast<CFStringRef>(CFArrayGetValueAtIndex(theArray, i));
        combined += unitsOf(stringObject(piece, "CFStringCreateByCombiningStrings"), pieceScratch);
    }
    return createStringFromUTF16(combined);
}

} // extern "C"
