// The systemd-networkd back end: the units rendered from the location model,
// writing them under the root, the bus calls, and what networkd reports
// coming back as State: keys. Not installed.
#ifndef NETPREFS_SCNETWORKDINTERNAL_H
#define NETPREFS_SCNETWORKDINTERNAL_H

#include "SystemConfiguration/SCEngineInternal.h"
#include "SystemConfiguration/SCEngineBusInternal.h"
#include "SystemConfiguration/SCEngineStateInternal.h"
#include "Wpa/SCWpaInternal.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace netprefs::sc {

// Where apply writes its units, under the root.
using layout::kNetworkdUnitFolder;

// One service of the model that became a unit.
struct RenderedService {
    std::string serviceID;            // as the service order holds it
    std::string device;               // the unit's [Match] Name=
    std::string fileName;             // in the unit folder
    std::string text;                 // the whole unit
    std::optional<WifiSettings> wifi; // the network wpa_supplicant joins first (Wpa/)
};

// The units of a location, in service order.
struct NetworkdPlan {
    std::vector<RenderedService> services;
};

// Renders location's services that are not refused (by index) into units:
// one per device, the first service of the order that uses it (a refused
// service keeps its device from the later ones). No file is touched.
NetworkdPlan renderNetworkdPlan(const LocationModel &location, const std::vector<bool> &refused);
// What networkd cannot configure of service: a method it has no setting for.
std::optional<std::string> networkdCannotExpress(const ServiceModel &service);

// Whether name is one of the unit files apply writes (by its name alone).
bool isNetworkdUnitName(std::string_view name);
// The first line of every unit apply writes.
extern const std::string_view kNetworkdUnitMarker;

// Writes plan's units under the root, removes ours that no longer hold and,
// when reload, asks networkd to reload and to reconfigure the devices whose
// units changed, then updates the State: keys. The tree applied is to be
// kept whenever the units are written, whatever networkd made of them.
EngineApplied applyNetworkdPlan(const std::string &root, const NetworkdPlan &plan, bool reload);

// A unit of ours found in the unit folder: what the last apply rendered.
struct WrittenUnit {
    std::string serviceID;
    std::string device;
    int order = 0; // the service's place among the rendered ones
};
// Our units in the root's unit folder, by order.
std::vector<WrittenUnit> readWrittenUnits(const std::string &root);
// The names of the files in folder that carry our unit names, sorted.
std::vector<std::string> unitNamesIn(const std::string &folder);
// The value of a "# Key: value" line or a "Key=value" line of a unit.
std::optional<std::string> unitLineValue(std::string_view text, std::string_view prefix);
// Whether a unit's text is one apply wrote (its first line is the marker).
bool isOurUnit(std::string_view text);

// Whether the networkd on this process's system bus reads the root's unit
// folder (it is this mount namespace's /run/systemd/network): only then is it
// asked anything, so that a root of its own never reconfigures the machine.
bool networkdServesRoot(const std::string &root);

// How long one exchange with networkd may take in all: connecting to the
// system bus (its authentication and Hello included) and every call made
// over that connection share this one deadline, so that neither a hung bus
// nor a hung networkd holds a command for longer.
inline constexpr uint64_t kNetworkdExchangeMicroseconds = 5'000'000;

// A connection to networkd on the system bus: the shared bounded exchange
// (SCEngineBusInternal.h) and networkd's calls.
class NetworkdBus : public EngineBus {
public:
    NetworkdBus() : EngineBus("networkd", kNetworkdExchangeMicroseconds) {}

    // None when networkd answers on the bus (its name has an owner);
    // kSCStatusNoStoreServer when there is no bus or networkd is not on it,
    // kSCStatusNotAnswering when the bus or networkd did not answer in time.
    Failure reach();
    // None, or what went wrong: kSCStatusNoStoreServer and
    // kSCStatusNotAnswering as for reach().
    Failure reload();
    // The index of a device networkd knows; nullopt when it has none or did
    // not answer (status() tells which).
    std::optional<int> linkIndex(const std::string &device);
    Failure reconfigureLink(int index);
    // networkd's JSON description of itself and its links, or nullopt.
    std::optional<std::string> describe();
};

// Publishes networkd's live state for the services of our units into State:
// (removing the State: keys of this kind that no longer hold). Returns 0, or
// kSCStatusNoStoreServer when networkd is not on the bus or does not serve
// the root (the keys are removed then), kSCStatusNotAnswering when it or the
// bus did not answer in time (the keys are left as they are), or another
// status. connected: the exchange of an apply with a networkd known to serve
// the root (its deadline goes on), or null for an exchange of its own.
int updateNetworkState(const std::string &root, NetworkdBus *connected = nullptr);

// The back end, for engineForRoot.
const Engine &networkdEngine();

} // namespace netprefs::sc

#endif
