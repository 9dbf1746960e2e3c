// The wpa_supplicant netprefs runs for a device where systemd does not: run
// detached on our configuration, its pid file beside it, and our record of
// the process (pid, start time, boot), so that a stale pid file or a reused
// pid never gets another process signalled. The passphrase is only in the
// configuration file: the arguments name files, and the environment is PATH.
#include "SCWpaInternal.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace netprefs::sc::wpa {

namespace {

// How long the detached process may take to name itself in its pid file, and
// to end once signalled.
constexpr auto kSettleTime = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(20);

std::string firstLineOf(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}


bool runsSupplicant(pid_t pid) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(layout::processFile(pid, "exe").c_str(), target, sizeof target - 1);
    if (length <= 0) return false;
    std::string_view exe(target, size_t(length));
    if (exe.ends_with(" (deleted)")) exe.remove_suffix(std::string_view(" (deleted)").size());
    return exe.substr(exe.rfind('/') + 1) == "wpa_supplicant";
}

// The pid the file's first line names, or 0.
pid_t pidInFile(const std::string &path) {
    const std::string line = firstLineOf(path);
    char *end = nullptr;
    const long pid = std::strtol(line.c_str(), &end, 10);
    return !line.empty() && end && *end == '\0' && pid > 0 && pid <= INT_MAX ? pid_t(pid) : 0;
}

// Runs argv detached, output to /dev/null, PATH alone in its environment,
// and waits for the process started; its exit status, or nullopt (errno
// set) when it cannot run.
std::optional<int> runToItsEnd(std::vector<std::string> argv) {
    std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char *environment[] = {path.data(), nullptr};
    return runDetachedToItsEnd(std::move(argv), environment);
}

void removeFilesOf(const std::string &root, const std::string &device) {
    ::unlink(underRoot(root, layout::wpaPidFile(device)).c_str());
    ::unlink(underRoot(root, layout::wpaProcessFile(device)).c_str());
}

} // namespace


bool isOurDaemon(const ProcessRecord &record) {
    if (record.pid <= 0 || record.bootID.empty() || record.bootID != layout::bootID()) return false;
    const std::optional<std::string> started = layout::processStartTime(record.pid);
    return started && *started == record.startTime && runsSupplicant(record.pid);
}

std::optional<ProcessRecord> readProcessRecord(const std::string &root, const std::string &device) {
    std::istringstream line(firstLineOf(underRoot(root, layout::wpaProcessFile(device))));
    ProcessRecord record;
    if (!(line >> record.pid >> record.startTime >> record.bootID) || record.pid <= 0) return std::nullopt;
    return record;
}

Failure startDaemon(const std::string &root, const std::string &device) {
    const std::string pidFile = underRoot(root, layout::wpaPidFile(device));
    const std::string configuration = underRoot(root, layout::wpaConfigurationFile(device));
    const std::string what = "wpa_supplicant for " + device + ": ";
    removeFilesOf(root, device);
    // -B: it detaches once it has read its configuration and taken the
    // device, so its status tells whether it did
    std::optional<int> exit = runToItsEnd({std::string(layout::kWpaSupplicantProgram), "-B", "-P", pidFile, "-c",
                                           configuration, "-i", device, "-D", std::string(kDrivers)});
    if (!exit) return failureOfFileCall(std::string(layout::kWpaSupplicantProgram), "cannot be run");
    if (*exit != 0)
        return {kSCStatusFailed, what + "ended at once with status " + std::to_string(*exit) + ": it did not take " +
                                     layout::wpaConfigurationFile(device) + " or the device"};
    ProcessRecord record;
    for (auto deadline = std::chrono::steady_clock::now() + kSettleTime;; std::this_thread::sleep_for(kPollInterval)) {
        record.pid = pidInFile(pidFile);
        std::optional<std::string> started = layout::processStartTime(record.pid);
        if (started && runsSupplicant(record.pid)) {
            record.startTime = *started;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return {kSCStatusFailed, what + "detached, but named no running process in " + layout::wpaPidFile(device)};
    }
    record.bootID = layout::bootID();
    const std::string text = std::to_string(record.pid) + " " + record.startTime + " " + record.bootID + "\n";
    const std::string recordPath = underRoot(root, layout::wpaProcessFile(device));
    std::optional<FileIdentity> previous = identityOfPath(recordPath);
    if (!previous || !writeFileAtomically(recordPath, text, *previous, 0600)) {
        Failure failure = failureOfFileCall(recordPath, "cannot be written");
        ::kill(record.pid, SIGTERM); // started this moment, by us: never left running unrecorded
        return failure;
    }
    return {};
}

bool stopDaemon(const std::string &root, const std::string &device) {
    std::optional<ProcessRecord> record = readProcessRecord(root, device);
    const bool ours = record && isOurDaemon(*record);
    if (ours && ::kill(record->pid, SIGTERM) == 0) {
        for (auto deadline = std::chrono::steady_clock::now() + kSettleTime;
             layout::processStartTime(record->pid) == record->startTime && std::chrono::steady_clock::now() <= deadline;)
            std::this_thread::sleep_for(kPollInterval);
    }
    removeFilesOf(root, device);
    return ours;
}

} // namespace netprefs::sc::wpa
