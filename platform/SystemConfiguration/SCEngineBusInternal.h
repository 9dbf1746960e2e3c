// One bounded exchange with a daemon on the system bus, through sd-bus,
// shared by the back ends. One deadline bounds the whole exchange: sd-bus
// gives a call a timeout of its own, but waits for the connection
// (authentication, Hello) without one that a caller can set, so the
// connection is driven here, within the deadline. Not installed.
#ifndef NETPREFS_SCENGINEBUS_H
#define NETPREFS_SCENGINEBUS_H

#include "SCInternal.h"

#include <functional>
#include <memory>
#include <string>

// sd-bus's handles, as <systemd/sd-bus.h> names them.
typedef struct sd_bus sd_bus;
typedef struct sd_bus_message sd_bus_message;

namespace netprefs::sc {

// sd-bus's handles, released on every path.
struct SdBusCloser {
    void operator()(sd_bus *bus) const;
};
struct SdBusMessageUnref {
    void operator()(sd_bus_message *message) const;
};
using SdBusHolder = std::unique_ptr<sd_bus, SdBusCloser>;
using SdBusMessageHolder = std::unique_ptr<sd_bus_message, SdBusMessageUnref>;

// A connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS is honoured),
// made when the object is, each call without auto-start: no daemon is ever
// started by a call of ours. The deadline starts with the object and bounds
// the connection and every call; once it is passed, or a call found nobody
// answering, every later call fails at once with kSCStatusNotAnswering.
// label names the daemon in messages ("networkd Reload: ...").
class EngineBus {
public:
    EngineBus(std::string label, uint64_t microseconds);
    EngineBus(const EngineBus &) = delete;
    EngineBus &operator=(const EngineBus &) = delete;

    // Whether name has an owner on the bus: none when it has,
    // kSCStatusNoStoreServer when there is no bus or nobody owns it,
    // kSCStatusNotAnswering when the bus did not answer in time.
    Failure nameOwned(const char *name);
    // A method call whose arguments append() adds (null: none); on success
    // the reply is reply()'s until the next call. kSCStatusNoStoreServer and
    // kSCStatusNotAnswering as for nameOwned, kSCStatusAccessError or
    // kSCStatusFailed for a call the daemon refused.
    Failure callWith(const char *destination, const char *path, const char *interface, const char *method,
                     const std::function<int(sd_bus_message *)> &append);
    Failure call(const char *destination, const char *path, const char *interface, const char *method,
                 const char *signature, ...);
    sd_bus_message *reply() const { return reply_.get(); }
    // kSCStatusOK, or the status that ended the exchange
    // (kSCStatusNoStoreServer, kSCStatusNotAnswering).
    int status() const { return gone_.status; }

protected:
    Failure settle(int status, std::string error);

private:
    // Microseconds left before the deadline; 0 once it is passed.
    uint64_t left() const;
    // Drives the connection until it is ready (authenticated, Hello
    // answered), within the deadline.
    Failure ready();
    std::string label_;
    SdBusHolder bus_;
    SdBusMessageHolder reply_;
    uint64_t deadline_ = 0; // CLOCK_MONOTONIC, microseconds
    Failure gone_;          // what ended the exchange, once something did
};

} // namespace netprefs::sc

#endif
