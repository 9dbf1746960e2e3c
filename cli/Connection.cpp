// connect, disconnect and status: a PPP service of the current location
// dialled, hung up and watched through the PPP daemon.
#include "Cli.h"

#include <SystemConfiguration/SystemConfiguration.h>

namespace netprefs::cli {

namespace {

constexpr const char *kStatusNames[] = {"disconnected", "connecting", "connected", "disconnecting"};

std::string statusName(SCNetworkConnectionStatus status) {
    return status >= 0 && status < SCNetworkConnectionStatus(std::size(kStatusNames)) ? kStatusNames[status] : "invalid";
}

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
    auto found = kCauses.find(cause);
    return "pppd exited with status " + std::to_string(cause) + (found != kCauses.end() ? ": " + found->second : "");
}

struct Link {
    CFRef<SCNetworkConnectionRef> connection;
    std::string serviceID;
    std::optional<std::string> name;
};

Link linkOf(const Invocation &invocation) {
    Link link;
    CFRef<CFStringRef> id = connectionService(invocation.optional("S"), &link.name);
    link.serviceID = utf8(id.get());
    link.connection.reset(SCNetworkConnectionCreateWithServiceID(nullptr, id.get(), nullptr, nullptr));
    if (!link.connection) fail(kExitFailure, "the service " + link.serviceID + " cannot be dialled");
    return link;
}

Result statusResult(const Link &link) {
    SCNetworkConnectionStatus status = SCNetworkConnectionGetStatus(link.connection.get());
    Json interface;
    CFRef<CFDictionaryRef> statistics(SCNetworkConnectionCopyExtendedStatistics(link.connection.get()));
    if (statistics && status == kSCNetworkConnectionConnected) {
        CFTypeRef ppp = CFDictionaryGetValue(statistics.get(), kSCEntNetPPP);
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

// Why the daemon was not started or gave up, in a user's words.
[[noreturn]] void failToStart(const Link &link) {
    const int status = SCError();
    const std::string service = "the service " + link.serviceID;
    switch (status) {
    case kSCStatusNoKey:
        throw Failure{kExitFailure, service + " is not an active PPP service of the current location", status};
    case kSCStatusInvalidArgument:
        throw Failure{kExitFailure, service + " cannot be handed to pppd safely: its device name holds \"/\" or \"..\", "
                                               "a value holds a control character, or its password begins with \"@\" "
                                               "(which pppd reads as a file name)", status};
    case kSCStatusNoConfigFile:
        throw Failure{kExitFailure, service + ": its modem script is in no modem scripts folder", status};
    case kSCStatusAccessError:
        throw Failure{kExitDenied, service + ": only root may read its password and start pppd", status};
    case kSCStatusFailed: {
        CFRef<CFDictionaryRef> extended(SCNetworkConnectionCopyExtendedStatus(link.connection.get()));
        int32_t cause = 0;
        CFTypeRef ppp = extended ? CFDictionaryGetValue(extended.get(), kSCEntNetPPP) : nullptr;
        CFTypeRef number = ppp ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(ppp), CFSTR("LastCause")) : nullptr;
        if (number) CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberSInt32Type, &cause);
        throw Failure{kExitFailure, "the link did not come up: " + daemonCause(cause), status};
    }
    default:
        throw Failure{exitCodeOf(status), "pppd could not be started: " + explain(status), status};
    }
}

} // namespace

// A dry run names the service and its state, and dials or hangs up nothing.
Result connectionConnect(const Invocation &invocation) {
    Link link = linkOf(invocation);
    if (invocation.dryRun) return statusResult(link);
    if (!SCNetworkConnectionStart(link.connection.get(), nullptr, true)) failToStart(link);
    return statusResult(link);
}

Result connectionDisconnect(const Invocation &invocation) {
    Link link = linkOf(invocation);
    if (invocation.dryRun) return statusResult(link);
    if (!SCNetworkConnectionStop(link.connection.get(), false)) {
        const int status = SCError();
        if (status == kSCStatusNoLink) throw Failure{kExitFailure, "the service " + link.serviceID + " is not connected", status};
        throw Failure{exitCodeOf(status), "pppd could not be stopped: " + explain(status), status};
    }
    return statusResult(link);
}

Result connectionStatus(const Invocation &invocation) { return statusResult(linkOf(invocation)); }

} // namespace netprefs::cli
