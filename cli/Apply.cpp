// apply, and a location switch on trial (--try) with its confirm.
//
// A try is recorded on disk before anything is switched: the location to go
// back to (for apply --try, the tree netprefs applied last, passwords only as
// references), the process waiting for a confirmation and its deadline. The
// record outlives a reboot. Whether its process still waits is told by the
// kernel alone: the same boot, and a live process of that pid with the start
// time recorded (a pid is reused, a start time within one boot is not), so no
// file another user can hold keeps a try from being put back. A record whose
// process is gone was abandoned, and the next netprefs command (at boot, the
// boot unit's) puts the previous location back. The lock file (root's alone)
// only keeps two tries, or a try and a put-back, from running at once.
#include "Commands.h"
#include "Names.h"

#include <Layout/LayoutPrivate.h>
#include <MoreSCF/MoreCFQ.h>
#include <MoreSCF/MoreSCF.h>
#include <MoreSCF/MoreSCFPrivate.h>
#include <SystemConfiguration/SCFilesPrivate.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <cerrno>
#include <cstring>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <memory>
#include <fstream>
#include <poll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace netprefs::cli {

namespace {

namespace fs = std::filesystem;

constexpr const Param &kTryOption = kTryParam;
constexpr const Param &kNoReloadFlag = kNoReloadParam;
constexpr int kLongestTry = 24 * 60 * 60;

fs::path recordPath() { return layout::underCurrentRoot(layout::kPendingTryFile); }
fs::path lockPath() { return layout::underCurrentRoot(layout::kPendingTryLockFile); }

std::optional<std::string> nameOf(const std::string &setID) {
    CFStringRef name = nullptr;
    if (MoreSCCopyUserVisibleNameOfSet(makeString(setID).get(), &name) != noErr) return std::nullopt;
    CFRef<CFStringRef> held(name);
    return utf8(name);
}

// "Office (OFFICE)": what a user recognises, and the ID that is sure.
std::string shownSet(const std::string &setID) {
    auto name = nameOf(setID);
    return name && *name != setID ? *name + " (" + setID + ")" : setID;
}

std::string currentSetID() {
    CFStringRef id = nullptr;
    OSStatus err = MoreSCCopyCurrentSet(&id);
    if (isMissing(err)) fail(kExitNoSuchObject, "there is no current location");
    check(err);
    CFRef<CFStringRef> held(id);
    return utf8(id);
}

// ---- files written whole or not at all ----

void writeAtomically(const fs::path &path, std::string_view contents) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (int failed = _SCWriteFileAtomically(path.c_str(), contents.data(), contents.size(), 0644)) {
        const bool denied = failed == EACCES || failed == EPERM || failed == EROFS;
        fail(denied ? kExitDenied : kExitFailure, path.string() + ": cannot be written: " + std::strerror(failed));
    }
}

// ---- the record of a pending try ----

// Which process, in which boot: a pid alone is reused.
struct ProcessIdentity {
    int32_t pid = 0;
    std::string startTime; // the kernel's, in clock ticks since boot
    std::string bootID;
};

struct TryRecord {
    std::string previousSet; // what a revert puts back
    // apply --try: the tree applied before, whose current set a revert puts back
    CFRef<CFDictionaryRef> previousTree;
    std::string triedSet;
    std::string command;     // "location switch Office", for messages
    ProcessIdentity process; // the one waiting for a confirmation
    int32_t deadline = 0;    // seconds since 1970
};

// ---- processes, as the kernel tells them ----

ProcessIdentity thisProcess() {
    const auto pid = int32_t(getpid());
    return {pid, layout::processStartTime(pid).value_or(""), layout::bootID()};
}

// Whether the process recorded still runs: the same boot, the same start.
bool stillRuns(const ProcessIdentity &process) {
    if (process.bootID.empty() || process.bootID != layout::bootID()) return false;
    std::optional<std::string> started = layout::processStartTime(process.pid);
    return started && *started == process.startTime;
}

// Waits until the process recorded has ended.
void waitForEnd(const ProcessIdentity &process) {
    const int handle = int(syscall(SYS_pidfd_open, pid_t(process.pid), 0));
    if (handle >= 0) {
        // readable once the process has ended; checked again after each wake, as a pid may be reused
        pollfd ended{handle, POLLIN, 0};
        while (stillRuns(process) && poll(&ended, 1, 1000) <= 0) {}
        close(handle);
        return;
    }
    while (stillRuns(process)) usleep(20'000);
}

std::string recordText(const TryRecord &record) {
    CFRef<CFMutableDictionaryRef> plist(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(plist.get(), CFSTR("PreviousSet"), makeString(record.previousSet).get());
    CFDictionarySetValue(plist.get(), CFSTR("TriedSet"), makeString(record.triedSet).get());
    CFDictionarySetValue(plist.get(), CFSTR("Command"), makeString(record.command).get());
    CFDictionarySetValue(plist.get(), CFSTR("StartTime"), makeString(record.process.startTime).get());
    CFDictionarySetValue(plist.get(), CFSTR("BootID"), makeString(record.process.bootID).get());
    if (record.previousTree) CFDictionarySetValue(plist.get(), CFSTR("PreviousTree"), record.previousTree.get());
    for (auto [key, value] : {std::pair{CFSTR("PID"), record.process.pid}, std::pair{CFSTR("Deadline"), record.deadline}}) {
        CFRef<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &value));
        CFDictionarySetValue(plist.get(), key, number.get());
    }
    CFRef<CFDataRef> xml(CFPropertyListCreateXMLData(nullptr, plist.get()));
    return std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(xml.get())), size_t(CFDataGetLength(xml.get())));
}

// The record on disk; nullopt when there is none. A record that does not
// read is reported, never taken for no try.
std::optional<TryRecord> readRecord() {
    std::error_code error;
    if (!fs::exists(recordPath(), error)) return std::nullopt;
    CFRef<CFTypeRef> plist = readPropertyListFile(recordPath().string());
    auto dictionary = static_cast<CFDictionaryRef>(plist.get());
    auto text = [&](CFStringRef key) -> std::string {
        auto value = CFGetTypeID(plist.get()) == CFDictionaryGetTypeID() ? stringValue(CFDictionaryGetValue(dictionary, key))
                                                                         : std::nullopt;
        if (!value) fail(kExitDamaged, recordPath().string() + ": damaged: no " + utf8(key));
        return *value;
    };
    auto number = [&](CFStringRef key) {
        int32_t value = 0;
        CFTypeRef found = CFDictionaryGetValue(dictionary, key);
        if (!found || CFGetTypeID(found) != CFNumberGetTypeID() ||
            !CFNumberGetValue(static_cast<CFNumberRef>(found), kCFNumberSInt32Type, &value))
            fail(kExitDamaged, recordPath().string() + ": damaged: no " + utf8(key));
        return value;
    };
    TryRecord record;
    record.previousSet = text(CFSTR("PreviousSet"));
    record.triedSet = text(CFSTR("TriedSet"));
    record.command = text(CFSTR("Command"));
    record.process.startTime = text(CFSTR("StartTime"));
    record.process.bootID = text(CFSTR("BootID"));
    if (CFTypeRef tree = CFDictionaryGetValue(dictionary, CFSTR("PreviousTree"))) {
        if (CFGetTypeID(tree) != CFDictionaryGetTypeID()) fail(kExitDamaged, recordPath().string() + ": damaged: PreviousTree");
        record.previousTree = CFRef<CFDictionaryRef>::retain(static_cast<CFDictionaryRef>(tree));
    }
    record.process.pid = number(CFSTR("PID"));
    record.deadline = number(CFSTR("Deadline"));
    return record;
}

std::string clockTime(int32_t seconds) {
    time_t when = seconds;
    struct tm local {};
    char text[16] = "";
    if (localtime_r(&when, &local)) strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

std::string describePending(const TryRecord &record) {
    return "\"" + record.command + "\" (process " + std::to_string(record.process.pid) + ", until " +
           clockTime(record.deadline) + ")";
}

// The lock a try's process holds while it waits, and a put-back while it
// puts back. Its owner's alone: flock works on any descriptor, so a file
// others could open would let them hold it.
class TryLock {
public:
    explicit TryLock(bool create) {
        std::error_code error;
        if (create) fs::create_directories(lockPath().parent_path(), error);
        fd_ = open(lockPath().c_str(), (create ? O_RDWR | O_CREAT : O_RDWR) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        struct stat made {};
        if (fd_ >= 0 && (fstat(fd_, &made) != 0 || !S_ISREG(made.st_mode))) {
            close(fd_);
            fd_ = -1;
            errno = EINVAL;
        }
        // a lock file left by an earlier version was open to everyone
        if (fd_ >= 0 && (made.st_mode & 077) != 0 && made.st_uid == geteuid()) fchmod(fd_, 0600);
    }
    ~TryLock() {
        if (fd_ >= 0) close(fd_);
    }
    TryLock(const TryLock &) = delete;
    TryLock &operator=(const TryLock &) = delete;
    bool opened() const { return fd_ >= 0; }
    // False when another process holds it.
    bool take() const { return fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0; }

private:
    int fd_ = -1;
};

void removeRecord() {
    std::error_code error;
    fs::remove(recordPath(), error);
}

// Why an apply failed: the library's own words name the refused service and key.
[[noreturn]] void failToApply(OSStatus err, std::string_view context) {
    CFRef<CFStringRef> message(SCCopyLastErrorMessage());
    std::string text(context);
    text += message ? utf8(message.get()) : explain(err);
    throw Failure{exitCodeOf(err), text, err};
}

// Whether a put-back asks the engine to take its change now; at boot
// (apply --no-reload) the engine is not running yet and takes the units when it starts.
bool gPutBackReloads = true;

// The services whose entity comes back from tree without the password it
// held as a reference: its account was changed since (a password is put back
// only for its own account).
std::vector<std::string> passwordsNotPutBack(CFDictionaryRef tree, SCPreferencesRef prefs) {
    std::vector<std::string> services;
    auto dictionaryIn = [](CFTypeRef dict, CFStringRef key) -> CFDictionaryRef {
        CFTypeRef value = dict && CFGetTypeID(dict) == CFDictionaryGetTypeID()
                              ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), key)
                              : nullptr;
        return value && CFGetTypeID(value) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(value) : nullptr;
    };
    CFDictionaryRef then = dictionaryIn(tree, kSCPrefNetworkServices);
    CFDictionaryRef now = static_cast<CFDictionaryRef>(SCPreferencesGetValue(prefs, kSCPrefNetworkServices));
    if (!then || !now || CFGetTypeID(now) != CFDictionaryGetTypeID()) return services;
    const CFIndex count = CFDictionaryGetCount(then);
    std::vector<const void *> ids(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(then, ids.data(), values.data());
    for (CFIndex i = 0; i < count; ++i) {
        auto id = static_cast<CFStringRef>(ids[size_t(i)]);
        CFDictionaryRef applied = dictionaryIn(values[size_t(i)], kSCEntNetPPP);
        CFDictionaryRef service = dictionaryIn(now, id);
        CFDictionaryRef restored = dictionaryIn(service, kSCEntNetPPP);
        if (applied && restored && CFDictionaryContainsKey(applied, kSCPropNetPPPAuthPassword) &&
            !CFDictionaryContainsKey(restored, kSCPropNetPPPAuthPassword))
            services.push_back(stringValue(CFDictionaryGetValue(service, kSCPropUserDefinedName)).value_or(utf8(id)));
    }
    return services;
}

// Makes the record's previous location current again (with the settings it
// had when applied, for a try of an edit) and applies it, in a bracket of its
// own that waits for the preferences lock; returns what it made of the
// machine, for the user. A location deleted since is never made current: the
// tried one stays.
std::string putBack(const TryRecord &record) {
    MoreSCSetClient(CFSTR("netprefs"));
    OSStatus err = MoreSCOpen(true, true);
    std::string said = shownSet(record.previousSet) + " is the current location again" +
                       (record.previousTree ? ", as netprefs applied it before" : "");
    bool changed = false;
    if (err == noErr && record.previousTree) {
        SCPreferencesRef prefs = MoreSCGetSCPreferencesRef();
        changed = SCPreferencesRestoreAppliedSet(prefs, record.previousTree.get());
        if (!changed) err = SCError();
        for (const std::string &service : passwordsNotPutBack(record.previousTree.get(), prefs))
            said += "; service \"" + service + "\" comes back without its password, as its account was changed "
                                               "during the try: set it again";
    } else if (err == noErr) {
        CFRef<CFStringRef> path(makeString("/" + utf8(kSCPrefSets) + "/" + record.previousSet));
        if (SCPreferencesPathGetValue(MoreSCGetSCPreferencesRef(), path.get())) {
            err = MoreSCSetCurrentSet(makeString(record.previousSet).get());
            changed = true;
        } else {
            said = "the location to go back to, " + record.previousSet + ", no longer exists, so " +
                   shownSet(record.triedSet) + " stays the current location: switch to another one yourself";
        }
    }
    if (err == noErr && changed && !gPutBackReloads) {
        // saved here, and applied without the engine: the bracket's close then finds nothing to do
        SCPreferencesRef prefs = MoreSCGetSCPreferencesRef();
        if (!SCPreferencesCommitChanges(prefs) ||
            !SCPreferencesApplyChangesWithOptions(prefs, kSCPreferencesApplyNoReload))
            err = SCError();
        MoreSCRestoreChangeMark(false);
    }
    MoreSCClose(&err, changed && gPutBackReloads);
    if (err == kSCStatusInvalidArgument) failToApply(err, "putting back " + shownSet(record.previousSet) + ": ");
    check(err, "putting back " + shownSet(record.previousSet));
    return said;
}

// Whether the saved preferences differ from what putting back tree would
// make of them: a throwaway reference is changed, never saved.
bool differsFromApplied(CFDictionaryRef tree) {
    CFRef<SCPreferencesRef> probe(SCPreferencesCreate(nullptr, CFSTR("netprefs"), nullptr));
    if (!probe) check(SCError(), "reading the preferences");
    // the parts a put-back replaces
    const CFStringRef keys[] = {kSCPrefCurrentSet, kSCPrefSets, kSCPrefNetworkServices};
    std::vector<CFRef<CFTypeRef>> before;
    for (CFStringRef key : keys) before.push_back(CFRef<CFTypeRef>::retain(SCPreferencesGetValue(probe.get(), key)));
    if (!SCPreferencesRestoreAppliedSet(probe.get(), tree)) check(SCError(), "reading what netprefs applied last");
    for (size_t i = 0; i < std::size(keys); ++i) {
        CFTypeRef after = SCPreferencesGetValue(probe.get(), keys[i]);
        if (!before[i] || !after ? before[i].get() != after : !CFEqual(before[i].get(), after)) return true;
    }
    return false;
}

void say(const std::string &line) {
    // the terminal may be gone (SIGHUP): what is said then is lost, the revert is not
    std::cerr << "netprefs: " << line << std::endl;
}

// What the engine made of the last apply, as --json's "engine" says it. A
// root of one's own is never the engine's business: it was not asked.
std::string_view engineWord() {
    if (!SCPreferencesEngineServesRoot()) return "not asked";
    switch (SCPreferencesGetEngineStatus()) {
    case kSCStatusNoStoreServer: return "not running";
    case kSCStatusNotAnswering: return "not answering";
    default: return "running";
    }
}

// Which engine the last apply was for: the one whose files it wrote.
void addEngineName(Json &data) { data["engineName"] = SCPreferencesGetEngineName(); }

// A note when the engine did not take the last apply; switched: of a location switch.
std::string engineNote(bool switched = false) {
    const bool networkd = std::string_view(SCPreferencesGetEngineName()) != "NetworkManager";
    const std::string engine = networkd ? "systemd-networkd" : "NetworkManager";
    const std::string files = networkd ? "its units are written" : "its profiles are written";
    if (!SCPreferencesEngineServesRoot())
        return engine + " was not asked: the root is not the machine's, so " + files +
               " under the root and no link of the machine changed";
    switch (SCPreferencesGetEngineStatus()) {
    case kSCStatusNoStoreServer:
        return engine + " is not running: " + files +
               (networkd ? ", and it configures the links once it runs (systemctl enable --now systemd-networkd)"
                         : ", and it reads them when it starts (systemctl enable --now NetworkManager)");
    case kSCStatusNotAnswering:
        return engine + " did not answer: " + (switched ? "the switch is saved and " + files : files) +
               ", but whether it took them is not known; run netprefs apply once it answers";
    default: return "";
    }
}

// Whether an active service of the current location gives DNS servers, as
// the last apply published them in Setup:.
bool locationGivesDNSServers() {
    CFRef<SCDynamicStoreRef> store(SCDynamicStoreCreate(nullptr, CFSTR("netprefs"), nullptr, nullptr));
    if (!store) return false;
    CFRef<CFArrayRef> keys(SCDynamicStoreCopyKeyList(store.get(), CFSTR("Setup:/Network/Service/[^/]+/DNS")));
    for (CFIndex i = 0, count = keys ? CFArrayGetCount(keys.get()) : 0; i < count; ++i) {
        CFRef<CFPropertyListRef> value(
            SCDynamicStoreCopyValue(store.get(), static_cast<CFStringRef>(CFArrayGetValueAtIndex(keys.get(), i))));
        if (!value || CFGetTypeID(value.get()) != CFDictionaryGetTypeID()) continue;
        CFTypeRef servers = CFDictionaryGetValue(static_cast<CFDictionaryRef>(value.get()), kSCPropNetDNSServerAddresses);
        if (servers && CFGetTypeID(servers) == CFArrayGetTypeID() && CFArrayGetCount(static_cast<CFArrayRef>(servers)) > 0)
            return true;
    }
    return false;
}

// Said when the location gives DNS servers and nothing carries them into
// /etc/resolv.conf; asked of resolved only where the engine was.
void noteResolver() {
    if (!SCPreferencesEngineServesRoot() || !locationGivesDNSServers()) return;
    switch (SCResolverGetStatus()) {
    case kSCStatusNoStoreServer:
        say("note: systemd-resolved is not running: the location's DNS servers will not reach /etc/resolv.conf "
            "(systemctl enable --now systemd-resolved)");
        break;
    case kSCStatusNotAnswering:
        say("note: systemd-resolved did not answer: whether the location's DNS servers reach /etc/resolv.conf is not known");
        break;
    default: break;
    }
}

// ---- the try this process waits for ----

struct ArmedTry {
    TryRecord record;
    std::unique_ptr<TryLock> lock;
    int seconds = 0;
    bool changedMachine = false; // its own change was saved (or, for apply, handed to the engine)
};

std::optional<ArmedTry> gArmed;

constexpr int kTrySignals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGPIPE};

sigset_t trySignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kTrySignals) sigaddset(&set, signal);
    return set;
}

int parseSeconds(const std::string &text) {
    int seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || seconds < 1 || seconds > kLongestTry)
        fail(kExitUsage, "--try takes a number of seconds from 1 to " + std::to_string(kLongestTry) + ", not " + text);
    return seconds;
}

// Records the try before anything is switched. From here on the signals that
// end a try are held until the wait, so a Ctrl-C in the middle of the switch
// is a refusal, not a half-made switch.
// nothingToTry: why a try is refused when there is nothing to go back to
// (empty when there is).
void arm(const Invocation &invocation, TryRecord record, const std::string &nothingToTry) {
    int seconds = parseSeconds(invocation.one(kTryOption));
    if (invocation.dryRun) fail(kExitUsage, "--try and --dry-run do not go together");
    auto lock = std::make_unique<TryLock>(true);
    if (!lock->opened()) fail(kExitDenied, lockPath().string() + ": cannot be opened: " + std::strerror(errno));
    if (!lock->take()) {
        auto pending = readRecord();
        fail(kExitBusy, "another try is pending: " + (pending ? describePending(*pending) : std::string("starting")) +
                            "; confirm it with netprefs confirm or let it end first");
    }
    if (auto left = readRecord())
        fail(kExitBusy, (stillRuns(left->process) ? "another try is pending: " : "a try left behind is not put back yet: ") +
                            describePending(*left) + "; run netprefs apply");
    if (!nothingToTry.empty()) fail(kExitFailure, nothingToTry);
    sigset_t set = trySignals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
    record.process = thisProcess();
    record.deadline = int32_t(time(nullptr) + seconds);
    writeAtomically(recordPath(), recordText(record));
    gArmed = ArmedTry{record, std::move(lock), seconds};
}

enum class Outcome {
    Confirmed,
    TimedOut,
    Declined,
    Signalled,
    Unheard
};

// Waits for Enter on a terminal, netprefs confirm (SIGUSR1), a signal that
// ends the try, or the deadline.
Outcome waitForConfirmation(const ArmedTry &armed, int *signalNumber) {
    sigset_t set = trySignals();
    int signals = signalfd(-1, &set, SFD_CLOEXEC);
    if (signals < 0) return Outcome::Unheard; // no way to hear a confirmation: keep nothing untried
    const bool terminal = isatty(STDIN_FILENO);
    Outcome outcome = Outcome::TimedOut;
    for (;;) {
        const long left = long(armed.record.deadline) - long(time(nullptr));
        if (left <= 0) break;
        pollfd fds[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int ready = poll(fds, terminal ? 2 : 1, int(std::min(left, 60L)) * 1000);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signals, &info, sizeof info) != sizeof info) continue;
            if (info.ssi_signo == SIGPIPE) continue; // a reader of our output went away; the try goes on
            if (info.ssi_signo == SIGUSR1) {
                outcome = Outcome::Confirmed;
                break;
            }
            *signalNumber = int(info.ssi_signo);
            outcome = Outcome::Signalled;
            break;
        }
        if (terminal && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char line[256];
            ssize_t n = read(STDIN_FILENO, line, sizeof line);
            if (n > 0 && std::memchr(line, '\n', size_t(n))) {
                outcome = Outcome::Confirmed;
                break;
            }
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                outcome = Outcome::Declined; // end of input: nobody is there to confirm
                break;
            }
        }
    }
    close(signals);
    return outcome;
}

std::string signalName(int signal) {
    static const std::pair<int, const char *> kNames[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (auto [number, name] : kNames)
        if (number == signal) return name;
    return "signal " + std::to_string(signal);
}

// The try of a process that is gone, put back; what to tell the user.
std::string revertLeftTry(const TryRecord &record) {
    const std::string said = putBack(record);
    removeRecord();
    return "the try " + describePending(record) + " was left unconfirmed by a process that is gone: " + said;
}

} // namespace

// ---- entry points for main ----

void revertAbandonedTry(bool reload) {
    std::error_code error;
    if (!fs::exists(recordPath(), error)) return;
    gPutBackReloads = reload;
    std::optional<TryRecord> record;
    try {
        record = readRecord();
        if (!record || stillRuns(record->process)) return;
        // one put-back at a time; a user who may not open the lock cannot put back either, and is told so below
        TryLock lock(false);
        if (lock.opened() && !lock.take()) return;
        record = readRecord(); // as it is now that the lock is held
        if (!record || stillRuns(record->process)) return;
        say(revertLeftTry(*record));
    } catch (const Failure &failure) {
        say("note: the try " + (record ? describePending(*record) : recordPath().string()) +
            " was left unconfirmed and could not be put back: " + failure.message + "; run netprefs apply as root");
    }
}

bool tryArmed() { return gArmed.has_value(); }

void settleTry(Result &result) {
    ArmedTry armed = std::move(*gArmed);
    gArmed.reset();
    std::string note = engineNote();
    if (!note.empty()) say("note: " + note);
    noteResolver();
    // an engine not asked, or not running, changed no link: only the preferences are on trial
    const bool linksChanged = SCPreferencesEngineServesRoot() && SCPreferencesGetEngineStatus() != kSCStatusNoStoreServer;
    say(armed.record.command + ": " + shownSet(armed.record.triedSet) +
        (linksChanged ? " is applied on trial for " : " is saved on trial, but no link changed, for ") +
        std::to_string(armed.seconds) + " s; " + (isatty(STDIN_FILENO) ? "press Enter or run" : "run") +
        " \"netprefs confirm\" to keep it, else " + shownSet(armed.record.previousSet) + " comes back");
    int signal = 0;
    Outcome outcome = waitForConfirmation(armed, &signal);
    if (outcome == Outcome::Confirmed) {
        removeRecord();
        if (result.data.is_object()) result.data["try"] = "confirmed";
        say(shownSet(armed.record.triedSet) + " is kept");
        return;
    }
    const std::string why = outcome == Outcome::TimedOut   ? "not confirmed within " + std::to_string(armed.seconds) + " s"
                            : outcome == Outcome::Declined ? "its terminal input ended before a confirmation"
                            : outcome == Outcome::Unheard  ? "no confirmation could be waited for: " + std::string(std::strerror(errno))
                                                           : "ended by " + signalName(signal);
    std::string said;
    try {
        said = putBack(armed.record);
    } catch (const Failure &failure) {
        // the record stays: the next netprefs command tries again
        throw Failure{failure.exitCode, why + ", and putting back failed: " + failure.message + "; run netprefs apply",
                      failure.status};
    }
    removeRecord();
    throw Failure{kExitFailure, why + ": " + said, std::nullopt};
}

void markTryChangedMachine() {
    if (gArmed) gArmed->changedMachine = true;
}

void abandonArmedTry() {
    if (!gArmed) return;
    ArmedTry armed = std::move(*gArmed);
    gArmed.reset();
    // nothing of this command's was saved: there is nothing to take back, and
    // putting back would undo what another program saved meanwhile
    if (!armed.changedMachine) {
        removeRecord();
        return;
    }
    try {
        putBack(armed.record);
        removeRecord();
    } catch (const Failure &failure) {
        say("note: the try could not be taken back: " + failure.message + "; run netprefs apply");
    }
}

void noteSwitch(const Invocation &invocation, Result &result) {
    if (invocation.dryRun) return;
    if (std::string note = engineNote(true); !note.empty()) {
        say("note: " + note);
        if (result.data.is_object()) {
            result.data["networkd"] = result.data["engine"] = engineWord();
            addEngineName(result.data);
        }
    }
    noteResolver();
}

std::optional<std::string> triedAwayFrom(const std::string &setID) {
    std::optional<TryRecord> record = readRecord();
    if (!record || record->previousTree || record->previousSet != setID) return std::nullopt;
    return "the try " + describePending(*record) + " puts it back unless confirmed";
}

// ---- commands ----

// Called by location switch before the current set changes. A location
// whose values apply would refuse is refused here, before anything is saved:
// the preferences never name a current location the machine does not have.
void armLocationSwitch(const Invocation &invocation, CFStringRef target) {
    if (!SCPreferencesCheckApply(MoreSCGetSCPreferencesRef(), target)) {
        const int status = SCError();
        if (status == kSCStatusInvalidArgument) failToApply(status, "the location cannot be applied, so nothing was changed: ");
        check(status != kSCStatusOK ? status : kSCStatusFailed);
    }
    if (!invocation.has(kTryOption)) return;
    const std::string previous = currentSetID(), tried = utf8(target);
    TryRecord record;
    record.previousSet = previous;
    record.triedSet = tried;
    record.command = "location switch " + invocation.one(kSwitchLocationParam);
    arm(invocation, std::move(record),
        previous == tried ? shownSet(tried) + " is the current location already: there is nothing to try" : "");
}

Result applyCurrent(const Invocation &invocation) {
    const std::string current = currentSetID();
    const bool noReload = invocation.has(kNoReloadFlag);
    if (invocation.has(kTryOption)) {
        if (noReload) fail(kExitUsage, "--try and --no-reload do not go together: a try needs networkd to apply it");
        // a value apply refuses ends here, before a try would put back (and save) anything
        if (!SCPreferencesCheckApply(MoreSCGetSCPreferencesRef(), nullptr)) {
            const int status = SCError();
            failToApply(status != kSCStatusOK ? status : kSCStatusFailed, "");
        }
        // what a revert puts back: the tree netprefs applied last
        CFRef<CFDictionaryRef> applied(SCPreferencesCopyAppliedTree(MoreSCGetSCPreferencesRef()));
        if (!applied && SCError() != kSCStatusNoConfigFile) check(SCError(), "reading what netprefs applied last");
        std::string previous;
        if (applied) {
            CFTypeRef path = CFDictionaryGetValue(applied.get(), kSCPrefCurrentSet);
            previous = stringValue(path).value_or("");
            if (previous.starts_with("/Sets/")) previous.erase(0, 6);
        }
        const std::string nothingToTry =
            !applied                            ? "apply --try goes back to what netprefs applied last, and nothing is known to be applied here; "
                                                  "run netprefs apply first"
            : differsFromApplied(applied.get()) ? ""
                                                : "the current location " + shownSet(current) +
                                                      " is as netprefs applied it last: there is nothing to try";
        TryRecord record;
        record.previousSet = previous;
        record.previousTree = std::move(applied);
        record.triedSet = current;
        record.command = "apply";
        arm(invocation, std::move(record), nothingToTry);
        markTryChangedMachine(); // whatever the apply then does to the machine is put back
    }
    Json data{{"location", current}, {"name", nameOf(current) ? Json(*nameOf(current)) : Json()}, {"reloaded", false}};
    if (invocation.dryRun) return {data, {}, std::nullopt};
    // At boot (--no-reload) every service that can be configured is: a
    // refused one must not leave the machine's other devices without theirs.
    const uint32_t options = noReload ? kSCPreferencesApplyNoReload | kSCPreferencesApplySkipRefused : 0;
    if (!SCPreferencesApplyChangesWithOptions(MoreSCGetSCPreferencesRef(), options)) {
        const int status = SCError();
        failToApply(status != kSCStatusOK ? status : kSCStatusFailed,
                    noReload && status == kSCStatusInvalidArgument
                        ? "every other service's unit is written; these services are refused and left out:\n"
                        : "");
    }
    // with --no-reload networkd is not asked, so nothing is known of it
    const bool running = !noReload && SCPreferencesGetEngineStatus() == kSCStatusOK;
    data["reloaded"] = running;
    // "networkd" is the engine's former name, kept for scripts that read it
    data["networkd"] = data["engine"] = noReload ? "not asked" : engineWord();
    addEngineName(data);
    if (!noReload && !running && !tryArmed()) say("note: " + engineNote());
    if (!noReload && !tryArmed()) noteResolver();
    return {data, {}, std::nullopt};
}

Result confirmTry(const Invocation &) {
    auto record = readRecord();
    if (!record) fail(kExitNoSuchObject, "no try is pending");
    // its process is gone: like any other command, this one puts it back
    if (!stillRuns(record->process)) fail(kExitFailure, revertLeftTry(*record));
    // SIGUSR1 ends a process that does not expect it: only the waiting netprefs
    // (the process of that pid started when the record says) is told
    const int32_t pid = record->process.pid;
    if (access(layout::processFile(pid, "fd").c_str(), R_OK) != 0 && errno == EACCES)
        fail(kExitDenied, "only the user who started the try, or root, may confirm it");
    if (kill(pid_t(pid), SIGUSR1) != 0)
        fail(errno == EPERM ? kExitDenied : kExitFailure,
             "the waiting process " + std::to_string(pid) + " cannot be told: " + std::strerror(errno));
    waitForEnd(record->process); // it ends once it has kept the location (or put the previous one back)
    std::string current = currentSetID();
    const bool putBackAlready =
        record->previousTree ? !differsFromApplied(record->previousTree.get()) : current != record->triedSet;
    if (putBackAlready)
        fail(kExitFailure, "too late: the try had already ended and " + shownSet(record->previousSet) +
                               " is the current location again" +
                               (record->previousTree ? ", as netprefs applied it before" : ""));
    return {Json{{"location", current}, {"try", "confirmed"}}, {}, "kept " + shownSet(current)};
}

} // namespace netprefs::cli
