// Our units in the unit folder, as the last apply left them, and whether the
// networkd of this process's bus reads that folder.
#include "SCNetworkdInternal.h"

#include <algorithm>
#include <dirent.h>
#include <memory>

namespace netprefs::sc {

namespace {

struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

} // namespace

std::vector<std::string> unitNamesIn(const std::string &folder) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return names;
    while (const dirent *entry = ::readdir(dir.get()))
        if (isNetworkdUnitName(entry->d_name)) names.emplace_back(entry->d_name);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> unitLineValue(std::string_view text, std::string_view prefix) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
        at = end + 1;
    }
    return std::nullopt;
}

bool isOurUnit(std::string_view text) {
    return text.starts_with(kNetworkdUnitMarker) && text.size() > kNetworkdUnitMarker.size() &&
           text[kNetworkdUnitMarker.size()] == '\n';
}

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
        if (!service || !order || !device) continue;
        units.push_back({*service, *device, std::atoi(order->c_str())});
    }
    std::sort(units.begin(), units.end(), [](const WrittenUnit &a, const WrittenUnit &b) { return a.order < b.order; });
    return units;
}

} // namespace netprefs::sc
