// Network connections inside the configuration services: the connection
// object, the PPP daemon's link file, and the rendering of a PPP service into
// the daemon's options and secrets. Not installed.
#ifndef NETPREFS_SCNETWORKCONNECTIONINTERNAL_H
#define NETPREFS_SCNETWORKCONNECTIONINTERNAL_H

#include "SCInternal.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace netprefs::sc {

struct NetworkConnection final : Object {
    NetworkConnection() : Object(kTypeIDNetworkConnection) {}
    ~NetworkConnection() override {
        if (context.release) context.release(context.info);
    }
    void appendDescription(std::string &out, int) const override { out += "<SCNetworkConnection " + serviceID + ">"; }

    std::string root;
    std::string serviceID;
    SCNetworkConnectionContext context{};
    int lastCause = 0;      // the PPP daemon's exit status after the last failed start
    int daemonError = 0;    // errno when the last start could not run the daemon at all
    std::string refusedKey; // the entity key whose value the last start refused, or empty
};

// The PPP daemon's link file of a service, as it stands: line 1 the daemon's
// process ID, line 2 (once the interface exists) its interface.
struct LinkFile {
    std::string path;
    pid_t pid = 0;
    std::string interface; // empty until the interface is made
    int64_t writtenNanoseconds = 0;
};
// The first link file found for the service; nullopt when there is none or
// its first line is not a process ID.
std::optional<LinkFile> readLinkFile(const std::string &root, const std::string &serviceID);

// How long the daemon may take to hand its link over to its detached
// process, and to end once signalled.
inline constexpr auto kSettleTime = std::chrono::seconds(10);
inline constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Alive: the process exists and is not a zombie waiting to be reaped.
bool isAlive(pid_t pid);
// Alive and running the PPP daemon: only then is a link file's process trusted.
bool isRunningDaemon(pid_t pid);
// Removes the service's link file when the process it names is not a running daemon.
void removeStaleLinkFile(const std::string &root, const std::string &serviceID);
// Stops the daemon a link file names, once checked to be a running pppd, and
// waits for it to end. False when none runs (errno 0) or it cannot be signalled.
bool stopDaemon(const std::string &root, const std::string &serviceID);
// The services whose link a running daemon holds, by their link files, sorted.
std::vector<std::string> liveLinkServiceIDs(const std::string &root);
// Stops the links of every service not in held: a location switched to hangs
// up the links of the services it does not hold.
void stopLinksOutside(const std::string &root, const std::vector<std::string> &held);

namespace ppp {

// What starting a PPP service needs: the daemon's options and, when the
// service has an account, the line of the secrets files.
struct Rendering {
    std::string options;             // the options file's text
    std::string connect;             // the chat invocation run by the daemon; empty without a modem script
    std::optional<std::string> user; // the account: its secrets line is managed
    std::string password;            // only ever written to the secrets files
    std::string logfile;             // the daemon's log file under the root, or empty
    bool dialOnDemand = false;       // the daemon holds the link ready and dials when traffic comes
    std::string refusedKey;          // after a refusal: the key whose value cannot be handed over, if one
};

// Renders the service's saved entities in the current set. Returns 0 or the
// status of the refusal: kSCStatusNoKey (the service, or its PPP settings, is
// not in the current set or is inactive), kSCStatusInvalidArgument (a value
// that cannot be handed to the daemon safely: a device name with "/" or "..",
// a control character), kSCStatusNoConfigFile (the modem script is in no
// modem scripts folder, or is empty: refusedKey ConnectionScript), kSCStatusAccessError (the password cannot be read).
int renderService(const std::string &root, const std::string &serviceID, Rendering &rendering);

// The same from the entities themselves (interface, PPP and modem; any may be null).
int renderEntities(const std::string &root, const std::string &serviceID, CFDictionaryRef interface,
                   CFDictionaryRef ppp, CFDictionaryRef modem, Rendering &rendering);

// One word of an options or secrets file, quoted as the daemon reads it.
std::string quotedWord(std::string_view word);

// Puts the service's line into etc/ppp/pap-secrets and chap-secrets under the
// root (or takes it out when user is empty), keeping every other line as it
// was; each file is replaced atomically with mode 0600. Returns 0 or a status.
int updatePppSecretsFiles(const std::string &root, const std::string &serviceID, const std::optional<std::string> &user,
                          const std::string &password);

// Where the options file of a service is written, under the root.
std::string optionsPath(const std::string &root, const std::string &serviceID);

} // namespace ppp

} // namespace netprefs::sc

#endif
