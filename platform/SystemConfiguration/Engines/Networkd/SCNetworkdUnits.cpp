// Our units in the unit folder, as the last apply left them, and whether the
// networkd of this process's bus reads that folder.
#include "SCNetworkdInternal.h"

#include <sys/stat.h>

namespace netprefs::sc {

std::vector<std::string> unitNamesIn(const std::string &folder) { return namesInFolder(folder, isNetworkdUnitName); }

std::optional<std::string> unitLineValue(std::string_view text, std::string_view prefix) { return lineValue(text, prefix); }

// The marker must be the whole first line: text that ends right after it, or goes on with anything
// but a newline, does not count as ours.
bool isOurUnit(std::string_view text) {
    return text.starts_with(kNetworkdUnitMarker) && text.size() > kNetworkdUnitMarker.size() &&
           text[kNetworkdUnitMarker.size()] == '\n';
}

// Compares device and inode numbers, not paths, so a root that reaches the machine's own folder by
// another path still matches. A folder missing on either side gives false.
bool networkdServesRoot(const std::string &root) {
    struct stat ours, served;
    return ::stat(underRoot(root, kNetworkdUnitFolder).c_str(), &ours) == 0 &&
           ::stat(underRoot("/", kNetworkdUnitFolder).c_str(), &served) == 0 && ours.st_dev == served.st_dev && ours.st_ino == served.st_ino;
}

std::vector<WrittenUnit> readWrittenUnits(const std::string &root) {
    std::vector<WrittenUnit> units;
    const std::string folder = underRoot(root, kNetworkdUnitFolder);
    for (const std::string &name : unitNamesIn(folder)) {
        std::optional<FileContents> contents = readFile(layout::joinPath(folder, name));
        if (!contents || !contents->identity.exists || !isOurUnit(contents->bytes.view())) continue;
        std::optional<std::string> service = unitLineValue(contents->bytes.view(), "# Service: ");
        std::optional<std::string> order = unitLineValue(contents->bytes.view(), "# Order: ");
        std::optional<std::string> device = unitLineValue(contents->bytes.view(), "Name=");
        // A unit of ours lacking one of the three lines is left out of the result without an
        // error.
        if (!service || !order || !device) continue;
        // The order becomes a number so that 10 sorts after 9, which as text it would not; atoi
        // makes 0 of a value without leading digits.
        units.push_back({*service, *device, std::atoi(order->c_str())});
    }
    // Units of equal order may come out in either sequence, as std::sort is not stable.
    std::sort(units.begin(), units.end(), [](const WrittenUnit &a, const WrittenUnit &b) { return a.order < b.order; });
    return units;
}

} // namespace netprefs::sc
