// What a failed read of a property-list file says: the file, and for text
// that is not a property list, the line and column where the reader stopped.
#include "SCInternal.h"

#include <system_error>

namespace netprefs::sc {

namespace {

// The place of a failure in the file's text. The in-place parse overwrites
// the text it reads, so the place comes from a reader that leaves it as it
// is, over a second read; a damaged file is rare, and this costs nothing
// while files are sound. A file replaced in between gives no place.
std::optional<PropertyListFailure> placeInFile(const std::string &path, const FileIdentity &identity) {
    std::optional<FileContents> again = readFile(path);
    if (!again || !(again->identity == identity)) return std::nullopt;
    PropertyListFailure failure;
    std::string_view text = again->bytes;
    CFRef<CFPropertyListRef> plist(createPropertyListFromXML(text, kCFPropertyListImmutable, failure));
    if (plist) return std::nullopt;
    return failure;
}

} // namespace

CFRef<CFDictionaryRef> parseDictionaryFile(const std::string &path, const FileIdentity &identity, FileBytes &&bytes,
                                           Failure &failure) {
    CFRef<CFPropertyListRef> plist = parsePropertyList(std::move(bytes));
    if (isDictionary(plist.get())) return CFRef<CFDictionaryRef>(static_cast<CFDictionaryRef>(plist.release()));
    failure.status = kSCStatusFailed;
    if (plist) {
        failure.message = path + ": does not hold a dictionary";
    } else if (std::optional<PropertyListFailure> place = placeInFile(path, identity); place && place->line > 0) {
        failure.message = path + " line " + std::to_string(place->line) + ", column " + std::to_string(place->column) +
                          ": " + place->what;
    } else {
        failure.message = path + ": " + (place ? place->what : "not a property list");
    }
    return {};
}

Failure failureOfFileCall(const std::string &path, std::string_view what) {
    const int error = errno;
    return {statusForErrno(error), path + ": " + std::string(what) + ": " + std::error_code(error, std::generic_category()).message()};
}

} // namespace netprefs::sc
