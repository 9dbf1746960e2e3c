// Joining Wi-Fi networks where systemd-networkd is the engine: networkd
// configures a device's addresses once it is joined, and wpa_supplicant joins
// it. Our configuration per device (root's alone), wpa_supplicant run for it
// (by systemd's wpa_supplicant@DEVICE unit where systemd runs the root, else
// by netprefs), and its state read from its control socket. Called by the
// networkd back end, never the reverse. Not installed.
#ifndef NETPREFS_SCWPAINTERNAL_H
#define NETPREFS_SCWPAINTERNAL_H

#include "SystemConfiguration/SCEngineStateInternal.h"
#include "SystemConfiguration/SCLocationModelInternal.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace netprefs::sc::wpa {

// The network one device joins.
struct Network {
    std::string device;
    WifiSettings wifi;
};

// The drivers wpa_supplicant tries, in order: the kernel's Wi-Fi interface,
// then the older wireless extensions.
inline constexpr std::string_view kDrivers = "nl80211,wext";

// The first line of every configuration we write.
extern const std::string_view kConfigurationMarker;

// A configuration's text, line by line. Every value goes through set(), which
// writes it in a form that cannot end its line or start another key: bytes
// as hex digits, a word of letters, digits and "-", or a path of plain
// characters. False (nothing written) for a value its form cannot hold.
class ConfigurationText {
public:
    enum class Form {
        Hex,  // any bytes, as wpa_supplicant's unquoted hex string
        Word, // [A-Za-z0-9-]+: a keyword or a number
        Path  // an absolute path of [A-Za-z0-9/._+-]
    };
    bool set(std::string_view key, std::string_view value, Form form);
    // A block of keys ("network"), until close().
    void open(std::string_view block);
    void close();
    std::string take() { return std::move(text_); }

private:
    std::string text_ = std::string(kConfigurationMarker) + "\n";
    bool inBlock_ = false; // inside a block: its lines indented
};

// The configuration of network under root (its ctrl_interface our control
// folder there), or nullopt when root's path cannot be written in it.
std::optional<std::string> renderConfiguration(const std::string &root, const Network &network);
// WPA's pre-shared key of a passphrase for an SSID, as 64 hex digits
// (PBKDF2-HMAC-SHA1, 4096 rounds, as IEEE 802.11 defines it).
std::string derivedPSK(std::string_view ssid, std::string_view passphrase);

// A device's name as a systemd unit's instance (systemd-escape).
std::string unitInstance(std::string_view device);
// The drop-in that points systemd's wpa_supplicant@.service at
// configurationFolder's DEVICE.conf; nullopt when the folder's path is not
// plain enough for a unit's command line.
std::optional<std::string> renderDropIn(const std::string &configurationFolder);
// Whether systemd is this namespace's PID 1 and reads root's runtime unit
// folder (it is the machine's own): then wpa_supplicant is its to run.
bool systemdServesRoot(const std::string &root);

// Who runs wpa_supplicant for a root: systemd where it serves the root
// (systemdServesRoot), else netprefs.
enum class Runner {
    Systemd,
    Netprefs
};
Runner runnerFor(const std::string &root);

// Writes the configurations of networks under root (removing ours of other
// devices) and, with start, has wpa_supplicant run for each device present
// whose configuration changed or that has none running, and stopped for the
// devices no longer among networks. A failure names the device.
Failure applyNetworks(const std::string &root, const std::vector<Network> &networks, bool start);
Failure applyNetworks(Runner runner, const std::string &root, const std::vector<Network> &networks, bool start);
// Stops every wpa_supplicant of ours and removes our files.
void withdrawNetworks(const std::string &root, bool stop);
void withdrawNetworks(Runner runner, const std::string &root, bool stop);

// The State:/Network/Interface/DEVICE/AirPort keys (SSID, State) of the
// devices we configured whose wpa_supplicant answers.
StateEntries airportState(const std::string &root);

// ---- the wpa_supplicant netprefs runs, where systemd does not ----

// Which process, in which boot: a pid alone is reused.
struct ProcessRecord {
    pid_t pid = 0;
    std::string startTime; // the kernel's, in clock ticks since boot
    std::string bootID;
};
// Whether the record's process still runs, in this boot, started then, and
// is wpa_supplicant: only then is it ever signalled.
bool isOurDaemon(const ProcessRecord &record);
// The record of device's wpa_supplicant under root, if any.
std::optional<ProcessRecord> readProcessRecord(const std::string &root, const std::string &device);
// Runs wpa_supplicant for device on its configuration, detached, and records
// it. A failure says how it ended.
Failure startDaemon(const std::string &root, const std::string &device);
// Stops device's wpa_supplicant when the record names ours, waits for it to
// end, and removes its pid file and record. Whether one was stopped.
bool stopDaemon(const std::string &root, const std::string &device);

// ---- the control socket ----

// How long one exchange with a wpa_supplicant may take: a stopped one never
// holds a command.
inline constexpr auto kControlTimeout = std::chrono::milliseconds(500);
// wpa_supplicant's answer to command on its control socket; nullopt when
// none came within timeout.
std::optional<std::string> controlRequest(const std::string &socketPath, std::string_view command,
                                          std::chrono::milliseconds timeout = kControlTimeout);
// The "key=value" lines of a STATUS answer.
std::map<std::string, std::string> statusFields(std::string_view answer);
// The bytes of an SSID as STATUS prints it (\\, \", \e, \n, \r, \t, \xNN).
std::string ssidOfStatus(std::string_view printed);

} // namespace netprefs::sc::wpa

#endif
