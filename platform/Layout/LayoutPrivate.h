// Where every file lives: the root folder NETPREFS_ROOT names and the path of
// each file and folder the platform, the library and the programs read or
// write below it. The one place a path is spelled; everything else asks here.
// Shared by the platform, the library, the programs, the tests and the
// benchmarks. Not installed.
#ifndef NETPREFS_LAYOUTPRIVATE_H
#define NETPREFS_LAYOUTPRIVATE_H

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace netprefs::layout {

// The environment variable that names the root (tests, chroots, --root).
inline constexpr char kRootVariable[] = "NETPREFS_ROOT";

// ---- the root ----

// The root a setting of kRootVariable names: "/" when unset or empty; a
// relative one made absolute against the working folder (kept as given when
// that folder cannot be found); trailing "/" trimmed unless it is "/" itself.
std::string rootFrom(const char *setting);
// The root kRootVariable names now.
std::string currentRoot();
// folder + "/" + name with one "/" between them; name alone for an empty folder.
std::string joinPath(std::string_view folder, std::string_view name);
// root + "/" + relative, with one "/" between them.
std::string underRoot(std::string_view root, std::string_view relative);
// relative under the current root.
std::string underCurrentRoot(std::string_view relative);

// ---- files and folders, relative to the root ----

// The preferences' folder; a preferences ID names a file in it.
inline constexpr std::string_view kPreferencesFolder = "etc/netprefs";
inline constexpr std::string_view kPreferencesFileName = "preferences.plist";
inline constexpr std::string_view kPreferencesFile = "etc/netprefs/preferences.plist";
// The PPP passwords of the default preferences, kept apart (mode 0600).
inline constexpr std::string_view kPasswordFileName = "secrets.plist";
inline constexpr std::string_view kPasswordFile = "etc/netprefs/secrets.plist";
// The password file of any other preferences file is its name + this.
inline constexpr std::string_view kPasswordFileSuffix = ".secrets";
// A preferences file's lock is its name + this.
inline constexpr std::string_view kLockSuffix = ".lock";
inline constexpr std::string_view kPreferencesLockFile = "etc/netprefs/preferences.plist.lock";

inline constexpr std::string_view kSystemVersionFile = "etc/netprefs/system-version";
// The device registry's description; without it the registry comes from sysfs.
inline constexpr std::string_view kRegistryFile = "etc/netprefs/registry.plist";
// Which engine configures the machine: one word, auto, networkd or
// NetworkManager; auto when there is no such file.
inline constexpr std::string_view kEngineSettingFile = "etc/netprefs/engine";
// Ports read from sysfs hidden, renamed or retyped.
inline constexpr std::string_view kSysfsOverridesFile = "etc/netprefs/sysfs-overrides.plist";

// Our own run-time files: gone at each boot.
inline constexpr std::string_view kRunFolder = "run/netprefs";
inline constexpr std::string_view kDynamicStoreFile = "run/netprefs/dynamic-store.plist";
// Taken while a service's line of pppd's secrets files is replaced.
inline constexpr std::string_view kPppSecretsLockFile = "run/netprefs/ppp-secrets.lock";
// Our own state that outlives a boot.
inline constexpr std::string_view kStateFolder = "var/lib/netprefs";
// The command line's --try: the try waiting for a confirmation, and the lock
// its process holds (root's alone). Kept across a reboot: a reboot is the
// usual way back from a switch that cut a machine off, and the boot unit then
// puts the unconfirmed try back.
inline constexpr std::string_view kPendingTryFile = "var/lib/netprefs/pending-try.plist";
inline constexpr std::string_view kPendingTryLockFile = "var/lib/netprefs/pending-try.lock";
// The tree each apply applied, passwords as references: what an edit puts back.
inline constexpr std::string_view kAppliedTreeFile = "run/netprefs/applied-preferences.plist";

// pppd's own files.
inline constexpr std::string_view kPppFolder = "etc/ppp";
inline constexpr std::array<std::string_view, 2> kPppSecretsFileNames = {"pap-secrets", "chap-secrets"};
// Where pppd's link file for a service may be, first found wins.
inline constexpr std::array<std::string_view, 4> kPppLinkFileFolders = {"run", "run/pppd", "var/run", "var/run/pppd"};

// Where apply writes its systemd-networkd units (ours only), each named
// kNetworkdUnitPrefix DEVICE kNetworkdUnitSuffix (networkdUnitName).
inline constexpr std::string_view kNetworkdUnitFolder = "run/systemd/network";
inline constexpr std::string_view kNetworkdUnitPrefix = "10-netprefs-";
inline constexpr std::string_view kNetworkdUnitSuffix = ".network";

// The units systemd starts at boot link here (enabled units): before either
// engine runs, auto takes the one that is to start.
inline constexpr std::string_view kBootUnitsFolder = "etc/systemd/system/multi-user.target.wants";

// NetworkManager's run-time folder, and where apply writes its keyfiles
// (ours only), each named kNetworkManagerProfilePrefix DEVICE
// kNetworkManagerProfileSuffix (networkManagerProfileName).
inline constexpr std::string_view kNetworkManagerRunFolder = "run/NetworkManager";
inline constexpr std::string_view kNetworkManagerProfileFolder = "run/NetworkManager/system-connections";
inline constexpr std::string_view kNetworkManagerProfilePrefix = "netprefs-";
inline constexpr std::string_view kNetworkManagerProfileSuffix = ".nmconnection";

// wpa_supplicant's files of ours, where networkd is the engine: a folder
// root's alone (0700) holding each Wi-Fi device's configuration (0600,
// wpaConfigurationFile), the pid file of the wpa_supplicant netprefs runs for
// it and our record of that process (wpaProcessFile), and the folder of the
// control sockets (its ctrl_interface).
inline constexpr std::string_view kWpaFolder = "run/netprefs/wpa_supplicant";
inline constexpr std::string_view kWpaControlFolder = "run/netprefs/wpa_supplicant/control";
inline constexpr std::string_view kWpaConfigurationSuffix = ".conf";
inline constexpr std::string_view kWpaPidSuffix = ".pid";
inline constexpr std::string_view kWpaProcessSuffix = ".process";
// systemd's runtime units: the same folder as the machine's tells that
// systemd runs the root.
inline constexpr std::string_view kSystemdRuntimeUnitFolder = "run/systemd/system";
// The administrator's units, kept across a boot: a drop-in of ours points
// systemd's wpa_supplicant@DEVICE unit at our configuration and orders it
// after the boot unit that writes it (wpaDropInFile), and a link in
// kBootUnitsFolder starts it at boot (wpaBootLink), as systemctl enable does.
inline constexpr std::string_view kSystemdUnitFolder = "etc/systemd/system";
// What the boot link names: Debian's template of the unit.
inline constexpr std::string_view kWpaSupplicantUnitTemplate = "/lib/systemd/system/wpa_supplicant@.service";

// The kernel's view of the machine (sysfs): its devices, network interfaces,
// serial ports (and the console among them) and PCI slots.
inline constexpr std::string_view kSysfsFolder = "sys";
inline constexpr std::string_view kDevicesFolder = "sys/devices";
inline constexpr std::string_view kInterfacesFolder = "sys/class/net";
inline constexpr std::string_view kSerialPortsFolder = "sys/class/tty";
inline constexpr std::string_view kConsoleFolder = "sys/class/tty/console";
inline constexpr std::string_view kPciSlotsFolder = "sys/bus/pci/slots";

// Modem scripts by folder domain: local, system, on the system disk; the
// user's are below the user's configuration folder, not the root.
inline constexpr std::string_view kLocalModemScriptsFolder = "etc/chatscripts";
inline constexpr std::string_view kSystemModemScriptsFolder = "usr/share/netprefs/modem-scripts";
inline constexpr std::string_view kSystemDiskModemScriptsFolder = "usr/lib/netprefs/modem-scripts";
inline constexpr std::string_view kUserModemScriptsFolder = "netprefs/modem-scripts";
inline constexpr std::string_view kFrameworksFolder = "usr/lib/netprefs/Frameworks";

// ---- the kernel's view of this boot and its processes (never under the root) ----

// A new random ID at each boot.
inline constexpr std::string_view kBootIDFile = "/proc/sys/kernel/random/boot_id";
// "/proc/PID/NAME": a file of the kernel's about a process.
std::string processFile(long pid, std::string_view name);
// This boot's ID (kBootIDFile's line); "" when it cannot be read.
std::string bootID();
// The start time of a live process (the 22nd field of /proc/PID/stat, in
// clock ticks since boot): with the boot ID it names the process for good,
// where a pid is reused. nullopt when there is none by that pid or it has
// ended (a zombie waiting to be reaped).
std::optional<std::string> processStartTime(long pid);
// The link to this process's own program.
inline constexpr std::string_view kOwnProgramLink = "/proc/self/exe";
// "/dev/NAME": a device's node as the machine's own programs open it.
std::string deviceNode(std::string_view name);

// ---- programs ----

// The environment variable that names the PPP daemon to run instead of
// kDefaultPppDaemon (tests), and the program it names now.
inline constexpr char kPppDaemonVariable[] = "NETPREFS_PPPD";
inline constexpr std::string_view kDefaultPppDaemon = "/usr/sbin/pppd";
std::string pppDaemonProgram();
// The program that runs a modem script for pppd; named whole: the daemon may
// run its connect command with a bare PATH.
inline constexpr std::string_view kChatProgram = "/usr/sbin/chat";
// The Wi-Fi supplicant, as its own systemd unit names it.
inline constexpr std::string_view kWpaSupplicantProgram = "/sbin/wpa_supplicant";

// ---- files named after a service or an interface, relative to the root ----

// "ppp-ID.pid": pppd's link file for a service (started with linkname ID),
// in one of kPppLinkFileFolders.
std::string pppLinkFileName(std::string_view serviceID);
// The pppd options of a service being dialled (mode 0600).
std::string pppOptionsFile(std::string_view serviceID);
// A Wi-Fi device's wpa_supplicant configuration, pid file and process
// record, in kWpaFolder; its control socket, in kWpaControlFolder.
std::string wpaConfigurationFile(std::string_view device);
std::string wpaPidFile(std::string_view device);
std::string wpaProcessFile(std::string_view device);
std::string wpaControlSocket(std::string_view device);
// The drop-in of ours for systemd's wpa_supplicant@INSTANCE.service
// (instance: the device's name escaped as systemd escapes it).
std::string wpaDropInFile(std::string_view instance);
std::string wpaBootLink(std::string_view instance);
// A kernel interface's folder, and the folder of its byte counters.
std::string interfaceFolder(std::string_view interface);
std::string interfaceStatisticsFolder(std::string_view interface);
// A serial port's folder in kSerialPortsFolder.
std::string serialPortFolder(std::string_view port);
// The file holding a PCI slot's address (DDDD:BB:DD).
std::string pciSlotAddressFile(std::string_view slot);

// ---- paths ----

// Whether path lies below folder (both relative, or both absolute).
bool isBelow(std::string_view path, std::string_view folder);
// "10-netprefs-DEVICE.network": the networkd unit apply writes for a device,
// in kNetworkdUnitFolder.
std::string networkdUnitName(std::string_view device);
// "netprefs-DEVICE.nmconnection": NetworkManager's keyfile apply writes for a
// device, in kNetworkManagerProfileFolder.
std::string networkManagerProfileName(std::string_view device);

} // namespace netprefs::layout

#endif
