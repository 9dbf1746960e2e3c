// Our keyfiles in the profile folder, as the last apply left them, and
// whether the NetworkManager of this process's bus reads that folder.
#include "SCNetworkManagerInternal.h"

#include <sys/stat.h>

namespace netprefs::sc {

namespace {

// Finds this back end's keyfiles in the folder and turns them back into records. A file must pass
// two tests: its name, which needs at least one character between prefix and suffix, and its first
// line, the marker. readWrittenProfiles applies both and so learns service, order, device and UUID
// without the location model. networkManagerServesRoot stands apart and compares run folders.
bool isProfileName(std::string_view name) {
    using layout::kNetworkManagerProfilePrefix, layout::kNetworkManagerProfileSuffix;
    return name.size() > kNetworkManagerProfilePrefix.size() + kNetworkManagerProfileSuffix.size() &&
           name.starts_with(kNetworkManagerProfilePrefix) && name.ends_with(kNetworkManagerProfileSuffix);
}

} // namespace

std::vector<std::string> profileNamesIn(const std::string &folder) { return namesInFolder(folder, isProfileName); }

bool isOurProfile(std::string_view text) {
    // The marker must be the whole first line; a longer line that starts with it does not count.
    // The size test guards the index after it.
    return text.starts_with(kNetworkManagerProfileMarker) && text.size() > kNetworkManagerProfileMarker.size() &&
           text[kNetworkManagerProfileMarker.size()] == '\n';
}

std::optional<std::string> profileLineValue(std::string_view text, std::string_view prefix) { return lineValue(text, prefix); }

std::vector<WrittenProfile> readWrittenProfiles(const std::string &root) {
    std::vector<WrittenProfile> profiles;
    const std::string folder = underRoot(root, kNetworkManagerProfileFolder);
    for (const std::string &name : profileNamesIn(folder)) {
        std::optional<FileContents> contents = readFile(layout::joinPath(folder, name));
        if (!contents || !contents->identity.exists || !isOurProfile(contents->bytes.view())) continue;
        const std::string_view text = contents->bytes.view();
        std::optional<std::string> service = profileLineValue(text, "# Service: ");
        std::optional<std::string> order = profileLineValue(text, "# Order: ");
        std::optional<std::string> device = profileLineValue(text, "interface-name=");
        std::optional<std::string> uuid = profileLineValue(text, "uuid=");
        // A file lacking one of the four lines is passed over without an error.
        if (!service || !order || !device || !uuid) continue;
        profiles.push_back({*service, *device, *uuid, std::atoi(order->c_str())});
    }
    // Files come sorted by name, so the service order is restored by number: 2 before 10.
    std::sort(profiles.begin(), profiles.end(),
              [](const WrittenProfile &a, const WrittenProfile &b) { return a.order < b.order; });
    return profiles;
}

bool networkManagerServesRoot(const std::string &root) {
    struct stat ours, served;
    // Device and inode together tell whether two paths lead to one folder, however they are
    // spelled; a missing folder on either side gives false.
    return ::stat(underRoot(root, layout::kNetworkManagerRunFolder).c_str(), &ours) == 0 &&
           ::stat(underRoot("/", layout::kNetworkManagerRunFolder).c_str(), &served) == 0 &&
           ours.st_dev == served.st_dev && ours.st_ino == served.st_ino;
}

} // namespace netprefs::sc
