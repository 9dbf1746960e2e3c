// Handing the current set to systemd-networkd: the units rendered from the
// preferences, writing them under the root, the bus calls, and what networkd
// reports coming back as State: keys. Not installed.
#ifndef NETPREFS_SCNETWORKDINTERNAL_H
#define NETPREFS_SCNETWORKDINTERNAL_H

#include "SCInternal.h"

#include <optional>
#include <string>
#include <vector>

// sd-bus's handles, as <systemd/sd-bus.h> names them.
typedef struct sd_bus sd_bus;
typedef struct sd_bus_message sd_bus_message;

namespace netprefs::sc {

// Where apply writes its units, under the root.
using layout::kNetworkdUnitFolder;

// One service of the current set that became a unit.
struct RenderedService {
    std::string serviceID;    // as the service order holds it
    std::string device;       // the unit's [Match] Name=
    std::string fileName;     // in the unit folder
    std::string text;         // the whole unit
};

// The units of the current set, in service order.
struct NetworkdPlan {
    std::vector<RenderedService> services;
    // With RefusedServices::skip, what and where for each service left out,
    // in service order.
    std::vector<std::string> refused;
};

// What rendering does with a service that holds a refused value.
enum class RefusedServices {
    stop,   // the whole plan is refused
    skip,   // the service is left out, and so is its device: no later service of the order takes it
};

// Renders the current set of tree (a saved preferences tree without its
// secrets, paths looked up with valueAt) into plan. On a refused value with
// RefusedServices::stop, returns false and sets message to what and where;
// plan is then untouched. With RefusedServices::skip, always true.
bool renderNetworkdPlan(CFDictionaryRef tree, const PreferencesLookup &valueAt, NetworkdPlan &plan,
                        std::string &message, RefusedServices refused = RefusedServices::stop);

// Whether name is one of the unit files apply writes (by its name alone).
bool isNetworkdUnitName(std::string_view name);
// The first line of every unit apply writes.
extern const std::string_view kNetworkdUnitMarker;

// What the last successful apply on this thread made of networkd.
void setEngineStatus(int status);

// Writes plan's units under the root, removes ours that no longer hold and,
// when reload, asks networkd to reload and to reconfigure the devices whose
// units changed, then updates the State: keys. Returns 0 (engineStatus set to
// kSCStatusOK or kSCStatusNoStoreServer) or a status and its message.
int applyNetworkdPlan(const std::string &root, const NetworkdPlan &plan, bool reload, int &engineStatus,
                      std::string &message);

// Where each apply keeps the tree it applied, under the root: the shared
// form, passwords as references (never in the clear), so that what was on
// the machine before an edit can be put back.
using layout::kAppliedTreeFile;

// Keeps tree (a saved tree without its secrets) as the one applied. When it
// cannot be written the earlier one is removed: a stale tree must never be
// taken for what is on the machine.
void keepAppliedTree(const std::string &root, CFDictionaryRef tree);
// The tree the last apply kept; null with status kSCStatusNoConfigFile when
// there is none, or another status when it cannot be read.
CFRef<CFDictionaryRef> readAppliedTree(const std::string &root, int &status);
// current (a reference's tree, passwords in the clear) with applied's current
// set put back: CurrentSet, that set whole and the services it links to;
// services that no set links to any more and applied does not hold go. A
// password reference of applied takes the password current holds for the
// same service and entity, else the one stored (secrets: service ID ->
// entity -> secret, as the secrets file keeps them; may be null), and is
// dropped where neither has one, or where current's entity names another
// account (AuthName) than applied's: no password is ever taken from applied
// nor paired with another entity or account. Null with status kSCStatusInvalidArgument when
// applied names no set of its own.
CFRef<CFDictionaryRef> treeWithAppliedSet(CFDictionaryRef current, CFDictionaryRef applied, CFDictionaryRef stored,
                                          int &status);

// A unit of ours found in the unit folder: what the last apply rendered.
struct WrittenUnit {
    std::string serviceID;
    std::string device;
    int order = 0;            // the service's place among the rendered ones
};
// Our units in the root's unit folder, by order.
std::vector<WrittenUnit> readWrittenUnits(const std::string &root);

// Whether the networkd on this process's system bus reads the root's unit
// folder (it is this mount namespace's /run/systemd/network): only then is it
// asked anything, so that a root of its own never reconfigures the machine.
bool networkdServesRoot(const std::string &root);

// A connection to networkd on the system bus (sd-bus: DBUS_SYSTEM_BUS_ADDRESS
// is honoured), each call with a short timeout and no auto-start.
class NetworkdBus {
public:
    NetworkdBus();
    ~NetworkdBus();
    NetworkdBus(const NetworkdBus &) = delete;
    NetworkdBus &operator=(const NetworkdBus &) = delete;

    // Whether networkd answers on the bus.
    bool running();
    // 0, or a status with error() saying what went wrong.
    int reload();
    // The index of a device networkd knows; nullopt when it has none.
    std::optional<int> linkIndex(const std::string &device);
    int reconfigureLink(int index);
    // networkd's JSON description of itself and its links, or nullopt.
    std::optional<std::string> describe();
    const std::string &error() const { return error_; }

private:
    int call(const char *method, const char *signature, ...);
    sd_bus *bus_ = nullptr;
    sd_bus_message *reply_ = nullptr;
    std::string error_;
    bool notRunning_ = false;
};

// Publishes networkd's live state for the services of our units into State:
// (removing the State: keys of this kind that no longer hold). Returns 0, or
// kSCStatusNoStoreServer when networkd is not on the bus or does not serve
// the root (the keys are removed then), or another status. connected: a
// connection to a networkd known to serve the root, or null.
int updateNetworkState(const std::string &root, NetworkdBus *connected = nullptr);

} // namespace netprefs::sc

#endif
