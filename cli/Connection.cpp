// connect, disconnect and status: a PPP service of the current location
// dialled, hung up and watched through the PPP daemon.
#include "Cli.h"

#include <Layout/LayoutInternal.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace netprefs::cli {

namespace {

// Indexed by the numeric value of SCNetworkConnectionStatus, from 0 for disconnected to 3 for
// disconnecting, so the order must stay that of the enumeration. The enumeration's invalid state
// is -1 and has no entry here; statusName() catches it before indexing.
constexpr const char *kStatusNames[] = {"disconnected", "connecting", "connected", "disconnecting"};

// What the PPP daemon's exit status says, as its manual gives it.
std::string daemonCause(int cause) {
    static const std::map<int, std::string> kCauses = {
        {1, "a fatal error"}, {2, "pppd rejected the options"}, {3, "pppd may only be run by root"},
        {4, "the kernel has no PPP support"}, {5, "pppd was stopped by a signal"},
        {6, "the serial port could not be locked"}, {7, "the serial port could not be opened"},
        {8, "the modem script failed (no answer, busy or no carrier)"}, {10, "the PPP negotiation failed"},
        {11, "the peer failed to authenticate itself"}, {16, "the modem hung up"},
        {19, "the provider refused the account or password"},
    };
    // A status without an entry is reported by number alone: 8 gives "pppd exited with status 8:
    // the modem script failed (no answer, busy or no carrier)", while 9 gives just "pppd exited
    // with status 9".
    auto found = kCauses.find(cause);
    return "pppd exited with status " + std::to_string(cause) + (found != kCauses.end() ? ": " + found->second : "");
}

// One resolved service with the connection object that acts on it. CFRef owns the connection, so
// it is released with the Link; the name is optional, and the result then carries an empty Json in
// its place.
struct Link {
    CFRef<SCNetworkConnectionRef> connection;
    std::string serviceID;
    std::optional<std::string> name;
};

// Shared first step of connect, disconnect and status. The service ID is stored before the
// connection is made, because the failure message needs it. No callback is passed, so the state is
// read on request and not reported by notification.
Link linkOf(const Invocation &invocation) {
    Link link;
    CFRef<CFStringRef> id = connectionService(invocation.optional("S"), &link.name);
    link.serviceID = utf8(id.get());
    link.connection.reset(SCNetworkConnectionCreateWithServiceID(nullptr, id.get(), nullptr, nullptr));
    if (!link.connection) fail(kExitFailure, "the service " + link.serviceID + " cannot be dialled");
    return link;
}

// Reads the state afresh at each call, so connect and disconnect report what holds after their
// action. The interface is filled in only while the link is connected and the PPP statistics name
// one; otherwise it stays an empty Json.
Result statusResult(const Link &link) {
    SCNetworkConnectionStatus status = SCNetworkConnectionGetStatus(link.connection.get());
    Json interface;
    CFRef<CFDictionaryRef> statistics(SCNetworkConnectionCopyExtendedStatistics(link.connection.get()));
    if (statistics && status == kSCNetworkConnectionConnected) {
        CFTypeRef ppp = CFDictionaryGetValue(statistics.get(), kSCEntNetPPP);
        // Values in a CFDictionary are untyped, so the type is checked before the cast.
        if (ppp && CFGetTypeID(ppp) == CFDictionaryGetTypeID())
            if (auto name = stringValue(CFDictionaryGetValue(static_cast<CFDictionaryRef>(ppp), CFSTR("Interface"))))
                interface = *name;
    }
    return {Json{{"service", link.serviceID},
                 {"name", link.name ? Json(*link.name) : Json()},
                 {"status", statusName(status)},
                 {"interface", interface}},
            {}, {}};
}

// A value of the PPP link's extended status after a failed start.
CFTypeRef extendedValue(const Link &link, CFStringRef key, CFRef<CFDictionaryRef> &holder) {
    // The value returned is borrowed from this dictionary and not retained. The caller therefore
    // passes in the holder, keeps it alive as long as it uses the value, and never releases the
    // value itself.
    holder.reset(SCNetworkConnectionCopyExtendedStatus(link.connection.get()));
    CFTypeRef ppp = holder ? CFDictionaryGetValue(holder.get(), kSCEntNetPPP) : nullptr;
    if (!ppp || CFGetTypeID(ppp) != CFDictionaryGetTypeID()) return nullptr;
    return CFDictionaryGetValue(static_cast<CFDictionaryRef>(ppp), key);
}

// Gives 0 when the key is missing or its value is no number, so a caller cannot tell those cases
// from a stored 0.
int32_t extendedNumber(const Link &link, CFStringRef key) {
    CFRef<CFDictionaryRef> holder;
    CFTypeRef value = extendedValue(link, key, holder);
    int32_t number = 0;
    if (value && CFGetTypeID(value) == CFNumberGetTypeID())
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number);
    return number;
}

// The program the library runs as the PPP daemon.
std::string daemonProgram() { return layout::pppDaemonProgram(); }

// Why the daemon was not started or gave up, in a user's words.
[[noreturn]] void failToStart(const Link &link) {
    // Read before anything else: SCError() tells of the latest call, and the extended status
    // queries below could replace the reason the start failed.
    const int status = SCError();
    const std::string service = "the service " + link.serviceID;
    switch (status) {
    case kSCStatusNoKey:
        throw Failure{kExitFailure, service + " is not an active PPP service of the current location", status};
    case kSCStatusInvalidArgument: {
        CFRef<CFDictionaryRef> holder;
        if (auto key = stringValue(extendedValue(link, CFSTR("RefusedKey"), holder)))
            throw Failure{kExitFailure, service + ": its " + *key + " cannot be handed to pppd safely (not text, a "
                                                     "control character, a name with \"/\" or \"..\", or a password "
                                                     "beginning with \"@\", which pppd reads as a file name)", status};
        // Reached when the extended status names no refused key, so the message lists the possible
        // reasons instead.
        throw Failure{kExitFailure, service + " cannot be handed to pppd safely: its device name holds \"/\" or \"..\", "
                                               "a value holds a control character, or its password begins with \"@\" "
                                               "(which pppd reads as a file name)", status};
    }
    case kSCStatusNoConfigFile:
        throw Failure{kExitFailure, service + ": its modem script is in no modem scripts folder", status};
    case kSCStatusAccessError:
        throw Failure{kExitDenied, service + ": only root may read its password and start pppd", status};
    case kSCStatusFailed: {
        // DaemonError holds an errno value, and 0 means none was recorded. It is looked at before
        // LastCause because a program that could not be run has no exit status to explain.
        if (const int error = extendedNumber(link, CFSTR("DaemonError"))) {
            const std::string program = daemonProgram();
            if (error == ENOENT) throw Failure{kExitFailure, "pppd was not found: " + program, status};
            if (error == EACCES || error == ENOEXEC || error == EPERM)
                throw Failure{kExitFailure, program + " is not an executable program", status};
            throw Failure{kExitFailure, program + " could not be run: " + std::strerror(error), status};
        }
        const int32_t cause = extendedNumber(link, CFSTR("LastCause"));
        if (cause == 0) throw Failure{kExitFailure, "pppd ended without bringing the link up (exit status 0)", status};
        throw Failure{kExitFailure, "the link did not come up: " + daemonCause(cause), status};
    }
    default:
        throw Failure{exitCodeOf(status), "pppd could not be started: " + explain(status), status};
    }
}

} // namespace

std::string statusName(SCNetworkConnectionStatus status) {
    // The lower bound matters because the invalid state is negative. 2 gives "connected"; -1 and 4
    // both give "invalid".
    return status >= 0 && status < SCNetworkConnectionStatus(std::size(kStatusNames)) ? kStatusNames[status] : "invalid";
}

// A dry run names the service and its state, and dials or hangs up nothing.
Result connectionConnect(const Invocation &invocation) {
    Link link = linkOf(invocation);
    if (invocation.dryRun) return statusResult(link);
    // The last argument lets the connection linger, so the link may outlive this short-lived
    // process.
    if (!SCNetworkConnectionStart(link.connection.get(), nullptr, true)) failToStart(link);
    return statusResult(link);
}

Result connectionDisconnect(const Invocation &invocation) {
    Link link = linkOf(invocation);
    if (invocation.dryRun) return statusResult(link);
    // The stop is not forced. A link that is already down is told apart below and reported as a
    // plain failure rather than through exitCodeOf().
    if (!SCNetworkConnectionStop(link.connection.get(), false)) {
        const int status = SCError();
        if (status == kSCStatusNoLink) throw Failure{kExitFailure, "the service " + link.serviceID + " is not connected", status};
        throw Failure{exitCodeOf(status), "pppd could not be stopped: " + explain(status), status};
    }
    return statusResult(link);
}

Result connectionStatus(const Invocation &invocation) { return statusResult(linkOf(invocation)); }

} // namespace netprefs::cli
