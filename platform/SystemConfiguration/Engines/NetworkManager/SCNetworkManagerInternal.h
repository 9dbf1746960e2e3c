// The NetworkManager back end: keyfiles rendered from the location model,
// written under the root, handed to NetworkManager over the system bus, and
// what it reports coming back as State: keys. Not installed.
#ifndef NETPREFS_SCNETWORKMANAGERINTERNAL_H
#define NETPREFS_SCNETWORKMANAGERINTERNAL_H

#include "SystemConfiguration/SCEngineInternal.h"
#include "SystemConfiguration/SCEngineBusInternal.h"
#include "SystemConfiguration/SCEngineStateInternal.h"

#include <optional>
#include <string>
#include <vector>

namespace netprefs::sc {

using layout::kNetworkManagerProfileFolder;

// One service of the model that became a connection profile.
struct RenderedProfile {
    std::string serviceID;
    std::string device;   // interface-name=
    std::string uuid;     // derived from the service ID
    std::string fileName; // in the profile folder
    std::string text;     // the whole keyfile
};

// Renders location's services that are not refused (by index) into
// keyfiles: one per device, the first service of the order that uses it (a
// refused service keeps its device from the later ones). No file is touched.
std::vector<RenderedProfile> renderNetworkManagerProfiles(const LocationModel &location,
                                                          const std::vector<bool> &refused);
// What NetworkManager cannot configure of service: a method it has no setting for.
std::optional<std::string> networkManagerCannotExpress(const ServiceModel &service);
// The profile UUID of a service: the same for the same ID, at every apply.
std::string profileUUID(std::string_view serviceID);

// The first line of every keyfile apply writes.
extern const std::string_view kNetworkManagerProfileMarker;
// The names of the files in folder that carry our profile names, sorted.
std::vector<std::string> profileNamesIn(const std::string &folder);
// Whether a keyfile's text is one apply wrote.
bool isOurProfile(std::string_view text);
// The value of a "# Key: value" or "key=value" line of a keyfile.
std::optional<std::string> profileLineValue(std::string_view text, std::string_view prefix);

// A profile of ours found in the profile folder: what the last apply wrote.
struct WrittenProfile {
    std::string serviceID, device, uuid;
    int order = 0;
};
std::vector<WrittenProfile> readWrittenProfiles(const std::string &root);

// Whether the NetworkManager on this process's system bus reads the root's
// profiles (the root's run/NetworkManager is this mount namespace's): only
// then is it asked anything.
bool networkManagerServesRoot(const std::string &root);
// Whether NetworkManager owns its name on the system bus, asked within a
// short deadline; false when it does not answer.
bool networkManagerOnBus();

inline constexpr uint64_t kNetworkManagerExchangeMicroseconds = 5'000'000;

// Publishes NetworkManager's live state for our profiles into State:, as
// updateNetworkState does for networkd.
int updateNetworkManagerState(const std::string &root, EngineBus *connected = nullptr);

// Asks NetworkManager for an object's property; on success the reply stands
// inside its variant of type.
bool networkManagerProperty(EngineBus &bus, const std::string &path, const char *interface, const char *name,
                            const char *type);
// A property of type s or o; nullopt when it cannot be had.
std::optional<std::string> networkManagerText(EngineBus &bus, const std::string &path, const char *interface,
                                              const char *name, char type = 's');

// The back end, for engineForRoot.
const Engine &networkManagerEngine();

} // namespace netprefs::sc

#endif
