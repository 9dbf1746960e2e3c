// Starting, stopping and watching a service's link through the PPP daemon.
// The daemon's link file (linkname SERVICE_ID) ties a service to the process
// that runs its link; a process is trusted to be that daemon only when it is
// alive and is pppd, so that a stale file never gets another process signalled.
#include "SCNetworkConnectionInternal.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace netprefs::sc {

namespace {

// How long after the daemon's start ended its link may take to show, when no
// daemon runs it at all: the detached daemon names itself in the link file
// before the daemon started ends, so this is only slack.
constexpr auto kGoneTime = std::chrono::seconds(1);

bool interfacePresent(const std::string &root, const std::string &interface) {
    return !interface.empty() && isDirectory(underRoot(root, layout::interfaceFolder(interface)));
}

SCNetworkConnectionStatus statusOf(const std::string &root, const std::string &serviceID) {
    std::optional<LinkFile> link = readLinkFile(root, serviceID);
    if (!link || !isRunningDaemon(link->pid)) return kSCNetworkConnectionDisconnected;
    return interfacePresent(root, link->interface) ? kSCNetworkConnectionConnected : kSCNetworkConnectionConnecting;
}

NetworkConnection *connectionOf(SCNetworkConnectionRef ref, const char *operation) {
    if (ref == nullptr) return nullptr;
    return checkedCast<NetworkConnection>(ref, kTypeIDNetworkConnection, operation);
}

// Runs the daemon on the options file and waits for the process started:
// with updetach it ends once the link is up (status 0) or the daemon gave
// up (its exit status). nullopt when it cannot be run.
std::optional<int> runDaemon(const std::string &options) {
    return runDetachedToItsEnd({layout::pppDaemonProgram(), "file", options, "updetach"});
}

// After the daemon started has ended with status 0: whether the link came up
// (or, dialling on demand, is held ready). Gives up once no daemon has run
// the link for kGoneTime, or after kSettleTime.
bool linkCameUp(const std::string &root, const std::string &serviceID, bool onDemand) {
    const auto start = std::chrono::steady_clock::now();
    auto goneSince = start;
    for (;;) {
        SCNetworkConnectionStatus status = statusOf(root, serviceID);
        if (status == kSCNetworkConnectionConnected || (onDemand && status == kSCNetworkConnectionConnecting)) return true;
        const auto now = std::chrono::steady_clock::now();
        if (status != kSCNetworkConnectionDisconnected) goneSince = now;
        if (now - goneSince > kGoneTime || now - start > kSettleTime) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

} // namespace

} // namespace netprefs::sc

using namespace netprefs;
using namespace netprefs::sc;

extern "C" {

Boolean SCNetworkConnectionStart(SCNetworkConnectionRef ref, CFDictionaryRef, Boolean) {
    NetworkConnection *connection = connectionOf(ref, "SCNetworkConnectionStart");
    if (!connection) return fail(kSCStatusInvalidArgument);
    const std::string &root = connection->root, &serviceID = connection->serviceID;

    connection->lastCause = 0;
    connection->daemonError = 0;
    connection->refusedKey.clear();
    ppp::Rendering rendering;
    if (int status = ppp::renderService(root, serviceID, rendering)) {
        connection->refusedKey = rendering.refusedKey;
        return fail(status);
    }
    if (statusOf(root, serviceID) != kSCNetworkConnectionDisconnected) {
        succeed();
        return true;
    }

    const std::string options = ppp::optionsPath(root, serviceID);
    if (!makeFolders(root, options.substr(0, options.rfind('/')))) return fail(statusForErrno(errno));
    std::optional<FileIdentity> previous = identityOfPath(options);
    if (!previous) return fail(statusForErrno(errno));
    if (int status = ppp::updatePppSecretsFiles(root, serviceID, rendering.user, rendering.password)) return fail(status);
    if (!writeFileAtomically(options, rendering.options, *previous, 0600)) return fail(statusForErrno(errno));
    // the daemon opens its log file while it reads its options
    if (!rendering.logfile.empty() && !makeFolders(root, rendering.logfile.substr(0, rendering.logfile.rfind('/'))))
        return fail(statusForErrno(errno));
    removeStaleLinkFile(root, serviceID);

    std::optional<int> exit = runDaemon(options);
    if (!exit) {
        // not found, not executable: nothing ran, so no cause of the daemon's
        connection->daemonError = errno;
        return fail(kSCStatusFailed);
    }
    if (*exit != 0) {
        connection->lastCause = *exit;
        removeStaleLinkFile(root, serviceID);
        return fail(kSCStatusFailed);
    }
    // The detached daemon takes the link file over; it may not have yet. A
    // daemon that ended well without a link (or one still short of it) is a
    // failed start, with no daemon left behind.
    if (!linkCameUp(root, serviceID, rendering.dialOnDemand)) {
        stopDaemon(root, serviceID);
        return fail(kSCStatusFailed);
    }
    succeed();
    return true;
}

Boolean SCNetworkConnectionStop(SCNetworkConnectionRef ref, Boolean) {
    NetworkConnection *connection = connectionOf(ref, "SCNetworkConnectionStop");
    if (!connection) return fail(kSCStatusInvalidArgument);
    if (!stopDaemon(connection->root, connection->serviceID))
        return fail(errno == 0 ? int(kSCStatusNoLink) : statusForErrno(errno));
    succeed();
    return true;
}

SCNetworkConnectionStatus SCNetworkConnectionGetStatus(SCNetworkConnectionRef ref) {
    NetworkConnection *connection = connectionOf(ref, "SCNetworkConnectionGetStatus");
    if (!connection) {
        fail(kSCStatusInvalidArgument);
        return kSCNetworkConnectionInvalid;
    }
    succeed();
    return statusOf(connection->root, connection->serviceID);
}

CFDictionaryRef SCNetworkConnectionCopyExtendedStatus(SCNetworkConnectionRef ref) {
    NetworkConnection *connection = connectionOf(ref, "SCNetworkConnectionCopyExtendedStatus");
    if (!connection) {
        fail(kSCStatusInvalidArgument);
        return nullptr;
    }
    int32_t status = statusOf(connection->root, connection->serviceID), cause = connection->lastCause,
            daemonError = connection->daemonError;
    CFRef<CFMutableDictionaryRef> ppp(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFRef<CFNumberRef> statusNumber(CFNumberCreate(nullptr, kCFNumberSInt32Type, &status));
    CFRef<CFNumberRef> causeNumber(CFNumberCreate(nullptr, kCFNumberSInt32Type, &cause));
    CFDictionarySetValue(ppp.get(), CFSTR("Status"), statusNumber.get());
    CFDictionarySetValue(ppp.get(), CFSTR("LastCause"), causeNumber.get());
    if (daemonError != 0) {
        CFRef<CFNumberRef> errorNumber(CFNumberCreate(nullptr, kCFNumberSInt32Type, &daemonError));
        CFDictionarySetValue(ppp.get(), CFSTR("DaemonError"), errorNumber.get());
    }
    if (!connection->refusedKey.empty())
        if (CFRef<CFStringRef> key = makeString(connection->refusedKey))
            CFDictionarySetValue(ppp.get(), CFSTR("RefusedKey"), key.get());
    const void *key = kSCEntNetPPP;
    const void *value = ppp.get();
    succeed();
    return CFDictionaryCreate(nullptr, &key, &value, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

} // extern "C"
