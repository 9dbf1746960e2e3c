// Several processes edit one preferences file at once through the library,
// half of their edits under the store lock and half without it (retrying when
// the file changed under them), while a reader checks every state it sees and
// a killer sends SIGKILL to writers in the middle of their commits and starts
// them again. At the end no confirmed edit is lost or applied twice, no
// temporary file outlives the next commit, the file has the store's mode and
// the dynamic store shows the committed current set.
//
//   prefs_soak [--writers N] [--edits M] [--kills K] [--seconds S]
//
// Each writer W<i> owns a counter in the entity "Soak" of its service W<i> of
// the current set; an edit reads it and writes it plus one, and appends the
// new value to the writer's log once the commit succeeded. An edit that is
// lost makes a later edit read a smaller value and log a value twice; an edit
// killed after its commit landed leaves a gap in the log instead.
#include <CoreFoundation/CFRefPrivate.h>
#include <MoreSCF/MoreSCF.h>
#include <SystemConfiguration/SCTraceInternal.h>

#include "CFText.h"
#include "Files.h"
#include "RootLayout.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using netprefs::CFRef;
namespace fs = std::filesystem;

constexpr std::string_view kPrefsFile = netprefs::layout::kPreferencesFile;
const CFStringRef kSoakEntity = CFSTR("Soak");
const CFStringRef kCountKey = CFSTR("Count");

struct Options {
    int writers = 8;
    int edits = 200;
    int kills = 20;
    int seconds = 120;
};

fs::path gRoot;

std::string ServiceName(int writer)
{
    // Not "W" + std::to_string(...): g++ 12 at -O3 warns about that form (-Wrestrict).
    std::string name = std::to_string(writer);
    name.insert(name.begin(), 'W');
    return name;
}

fs::path LogPath(int writer) { return gRoot / ("log-" + ServiceName(writer)); }

// The preferences the writers start from: one current set linking one
// service per writer, each counter at 0.
std::string InitialPreferences(int writers)
{
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        << "<key>CurrentSet</key><string>/Sets/0</string>\n<key>NetworkServices</key><dict>\n";
    for (int w = 0; w < writers; w++) {
        xml << "<key>" << ServiceName(w) << "</key><dict><key>UserDefinedName</key><string>" << ServiceName(w)
            << "</string><key>Soak</key><dict><key>Count</key><integer>0</integer></dict></dict>\n";
    }
    xml << "</dict>\n<key>Sets</key><dict><key>0</key><dict><key>Network</key><dict><key>Global</key><dict>"
        << "<key>IPv4</key><dict><key>ServiceOrder</key><array>";
    for (int w = 0; w < writers; w++) xml << "<string>" << ServiceName(w) << "</string>";
    xml << "</array></dict></dict><key>Service</key><dict>";
    for (int w = 0; w < writers; w++) {
        xml << "<key>" << ServiceName(w) << "</key><dict><key>__LINK__</key><string>/NetworkServices/"
            << ServiceName(w) << "</string></dict>";
    }
    xml << "</dict></dict><key>UserDefinedName</key><string>Soak</string></dict></dict>\n</dict>\n</plist>\n";
    return xml.str();
}

// The counter of a writer as the current set shows it; -1 when unreadable.
int ReadCount(CFStringRef serviceID)
{
    CFRef<CFDictionaryRef> entity;
    if (MoreSCCopyEntity(nullptr, serviceID, kSoakEntity, entity.addressForFill()) != noErr) return -1;
    CFTypeRef value = CFDictionaryGetValue(entity.get(), kCountKey);
    int32_t count = -1;
    if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID() ||
        !CFNumberGetValue((CFNumberRef) value, kCFNumberSInt32Type, &count))
        return -1;
    return count;
}

CFRef<CFDictionaryRef> CountEntity(int32_t count)
{
    CFRef<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &count));
    const void *keys[] = {kCountKey};
    const void *values[] = {number.get()};
    return CFRef<CFDictionaryRef>(
        CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

// ---- writer ----

int gNotifyFd = -1;
char gWriterByte = 0;

// Tells the killer that a commit starts.
int NotifyCommit(const char *operation, void *)
{
    if (std::strcmp(operation, "SCPreferencesCommitChanges") == 0) (void) !::write(gNotifyFd, &gWriterByte, 1);
    return 0;
}

[[noreturn]] void RunWriter(int writer, const Options &options)
{
    gWriterByte = (char) writer;
    SCTraceSetHook(NotifyCommit, nullptr);
    CFRef<CFStringRef> serviceID = Str(ServiceName(writer));
    int log = ::open(LogPath(writer).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log < 0) _exit(3);
    for (;;) {
        // Whether an edit is locked follows its number, so both kinds race.
        OSStatus err = MoreSCOpen(false, false);
        int count = err == noErr ? ReadCount(serviceID.get()) : -1;
        if (count < 0) {
            std::fprintf(stderr, "writer %d: counter unreadable (%d)\n", writer, (int) err);
            _exit(2);
        }
        bool locked = count % 2 == 0;
        if (count >= options.edits) {
            MoreSCClose(&err, false);
            break;
        }
        if (locked) {
            // The lock brings the reference up to date, so read again under it.
            err = MoreSCOpen(true, true);
            count = err == noErr ? ReadCount(serviceID.get()) : -1;
        }
        bool edited = err == noErr && count >= 0 && count < options.edits;
        if (edited) err = MoreSCSetEntity(nullptr, serviceID.get(), kSoakEntity, CountEntity(count + 1).get());
        if (locked) MoreSCClose(&err, true);
        MoreSCClose(&err, true);
        if (err == noErr && edited) {
            std::string line = std::to_string(count + 1) + (locked ? " locked\n" : " unlocked\n");
            (void) !::write(log, line.data(), line.size());
        } else if (err != kSCStatusStale) {
            std::fprintf(stderr, "writer %d: edit failed with %d\n", writer, (int) err);
            _exit(2);
        }
    }
    _exit(0);
}

// ---- reader ----

// Reads until told to stop; every read must parse and show each counter no
// lower than the read before. Exits with the number of faults (0..100).
[[noreturn]] void RunReader(int writers, int stopFd, int reportFd)
{
    std::vector<CFRef<CFStringRef>> serviceIDs;
    for (int w = 0; w < writers; w++) serviceIDs.push_back(Str(ServiceName(w)));
    std::vector<int> last(writers, 0);
    long reads = 0;
    int faults = 0;
    for (;;) {
        pollfd stop{stopFd, POLLIN, 0};
        if (::poll(&stop, 1, 0) > 0) break;
        OSStatus err = MoreSCOpen(false, false);
        for (int w = 0; w < writers && err == noErr; w++) {
            int count = ReadCount(serviceIDs[w].get());
            if (count < last[w]) {
                std::fprintf(stderr, "reader: %s went from %d to %d\n", ServiceName(w).c_str(), last[w], count);
                faults++;
            } else {
                last[w] = count;
            }
        }
        if (err != noErr) {
            std::fprintf(stderr, "reader: the file did not read (%d)\n", (int) err);
            faults++;
        }
        MoreSCClose(&err, false);
        reads++;
        if (faults >= 100) break;
    }
    (void) !::write(reportFd, &reads, sizeof reads);
    _exit(faults);
}

// ---- the run ----

struct Writer {
    pid_t pid = -1;
    bool done = false;
};

pid_t StartWriter(int writer, const Options &options)
{
    pid_t pid = ::fork();
    if (pid == 0) RunWriter(writer, options);
    return pid;
}

// The confirmed values of a writer's log, in the order written.
std::vector<int> ReadLog(int writer, int *lockedCount)
{
    std::ifstream in(LogPath(writer));
    std::vector<int> values;
    int value = 0;
    std::string kind;
    while (in >> value >> kind) {
        values.push_back(value);
        if (kind == "locked") ++*lockedCount;
    }
    return values;
}

bool ParseOptions(int argc, char **argv, Options &options)
{
    std::map<std::string, int *> flags{{"--writers", &options.writers},
                                       {"--edits", &options.edits},
                                       {"--kills", &options.kills},
                                       {"--seconds", &options.seconds}};
    for (int i = 1; i < argc; i += 2) {
        auto flag = flags.find(argv[i]);
        if (flag == flags.end() || i + 1 >= argc) return false;
        *flag->second = std::atoi(argv[i + 1]);
        if (*flag->second < 0) return false;
    }
    return options.writers > 0 && options.writers < 128 && options.seconds > 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: prefs_soak [--writers N] [--edits M] [--kills K] [--seconds S]\n");
        return 2;
    }
    std::string pattern = (fs::temp_directory_path() / "netprefs-soak-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 2;
    gRoot = pattern;
    ::setenv(netprefs::layout::kRootVariable, pattern.c_str(), 1);
    fs::create_directories(gRoot / netprefs::layout::kPreferencesFolder);
    netprefs::test::WriteFile(gRoot / kPrefsFile, InitialPreferences(options.writers));

    int notify[2], stop[2], report[2];
    if (::pipe2(notify, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) return 2;
    gNotifyFd = notify[1];
    ::fcntl(notify[0], F_SETFL, O_NONBLOCK);

    pid_t reader = ::fork();
    if (reader == 0) RunReader(options.writers, stop[0], report[1]);
    std::vector<Writer> writers(options.writers);
    for (int w = 0; w < options.writers; w++) writers[w].pid = StartWriter(w, options);

    std::mt19937 random(12345);
    auto start = std::chrono::steady_clock::now();
    int kills = 0, crashes = 0, running = options.writers;
    bool timedOut = false;
    while (running > 0) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(options.seconds)) {
            timedOut = true;
            for (Writer &writer : writers) {
                if (!writer.done) ::kill(writer.pid, SIGKILL);
            }
        }
        // A commit started: now and then kill its writer a moment later,
        // inside the write, the sync or the rename.
        pollfd wake{notify[0], POLLIN, 0};
        if (::poll(&wake, 1, 5) > 0) {
            char bytes[64];
            ssize_t got = ::read(notify[0], bytes, sizeof bytes);
            for (ssize_t i = 0; i < got && kills < options.kills && !timedOut; i++) {
                Writer &writer = writers[(unsigned char) bytes[i]];
                if (writer.done || random() % 8 != 0) continue;
                ::usleep(random() % 1500);
                if (::kill(writer.pid, SIGKILL) == 0) kills++;
            }
        }
        int status = 0;
        pid_t pid;
        while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
            for (int w = 0; w < options.writers; w++) {
                if (writers[w].pid != pid || writers[w].done) continue;
                if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && !timedOut) {
                    writers[w].pid = StartWriter(w, options);
                } else {
                    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) crashes++;
                    writers[w].done = true;
                    running--;
                }
            }
        }
    }
    (void) !::write(stop[1], "x", 1);
    int readerStatus = 0;
    ::waitpid(reader, &readerStatus, 0);
    long reads = 0;
    (void) !::read(report[0], &reads, sizeof reads);
    int readerFaults = WIFEXITED(readerStatus) ? WEXITSTATUS(readerStatus) : 100;

    // A kill inside a commit leaves its temporary file.
    int temporariesLeft = 0;
    for (const auto &entry : fs::directory_iterator(gRoot / netprefs::layout::kPreferencesFolder)) {
        if (entry.path().filename().string().starts_with(".preferences.plist.tmp.")) temporariesLeft++;
    }
    // One more commit and apply, from here: it takes any temporary file a
    // killed commit left, and publishes the final current set.
    SCTraceSetHook(nullptr, nullptr);
    OSStatus err = MoreSCRenameSet(CFSTR("0"), CFSTR("Soaked"));

    int faults = readerFaults + crashes + (timedOut ? 1 : 0) + (err != noErr ? 1 : 0);
    long confirmed = 0, landedUnconfirmed = 0, duplicates = 0;
    int lockedEdits = 0;
    for (int w = 0; w < options.writers; w++) {
        CFRef<CFStringRef> serviceID = Str(ServiceName(w));
        int count = ReadCount(serviceID.get());
        std::vector<int> logged = ReadLog(w, &lockedEdits);
        std::set<int> distinct(logged.begin(), logged.end());
        confirmed += (long) logged.size();
        duplicates += (long) (logged.size() - distinct.size());
        landedUnconfirmed += count - (long) distinct.size();
        bool inRange = distinct.empty() || (*distinct.begin() >= 1 && *distinct.rbegin() <= count);
        if (count != options.edits || !inRange || distinct.size() != logged.size()) {
            std::fprintf(stderr, "%s: the file shows %d, the log confirms %zu edits (%zu distinct, up to %d)\n",
                         ServiceName(w).c_str(), count, logged.size(), distinct.size(),
                         distinct.empty() ? 0 : *distinct.rbegin());
            faults++;
        }
    }
    // Every edit that landed without its confirmation was killed after its commit.
    if (landedUnconfirmed < 0 || landedUnconfirmed > kills) {
        std::fprintf(stderr, "%ld edits landed unconfirmed, with %d kills\n", landedUnconfirmed, kills);
        faults++;
    }
    if (kills < options.kills && !timedOut) {
        std::fprintf(stderr, "only %d kills of %d\n", kills, options.kills);
        faults++;
    }

    for (const auto &entry : fs::directory_iterator(gRoot / netprefs::layout::kPreferencesFolder)) {
        std::string name = entry.path().filename().string();
        if (name != "preferences.plist" && name != "preferences.plist.lock" && name != "secrets.plist") {
            std::fprintf(stderr, "left behind after the last commit: %s\n", name.c_str());
            faults++;
        }
    }
    struct stat info {};
    if (::stat((gRoot / kPrefsFile).c_str(), &info) != 0 || (info.st_mode & 07777) != 0644) {
        std::fprintf(stderr, "the preferences file has mode %04o, not 0644\n", (unsigned) (info.st_mode & 07777));
        faults++;
    }

    // The dynamic store shows each entity of each service of the current set,
    // and the set's global IPv4 entity, as committed.
    CFRef<SCDynamicStoreRef> store(SCDynamicStoreCreate(nullptr, CFSTR("prefs_soak"), nullptr, nullptr));
    int storeMismatches = 0;
    auto expectPublished = [&](CFStringRef key, CFDictionaryRef committed) {
        CFRef<CFPropertyListRef> published(SCDynamicStoreCopyValue(store.get(), key));
        if (!published || !CFEqual(published.get(), committed)) storeMismatches++;
    };
    for (int w = 0; w < options.writers; w++) {
        CFRef<CFStringRef> serviceID = Str(ServiceName(w));
        CFRef<CFDictionaryRef> entity;
        if (MoreSCCopyEntity(nullptr, serviceID.get(), kSoakEntity, entity.addressForFill()) != noErr) {
            storeMismatches++;
            continue;
        }
        CFRef<CFStringRef> key(SCDynamicStoreKeyCreateNetworkServiceEntity(nullptr, kSCDynamicStoreDomainSetup,
                                                                           serviceID.get(), kSoakEntity));
        expectPublished(key.get(), entity.get());
    }
    CFRef<CFDictionaryRef> globalIPv4;
    if (MoreSCCopyEntity(nullptr, nullptr, kSCEntNetIPv4, globalIPv4.addressForFill()) == noErr) {
        CFRef<CFStringRef> key(
            SCDynamicStoreKeyCreateNetworkGlobalEntity(nullptr, kSCDynamicStoreDomainSetup, kSCEntNetIPv4));
        expectPublished(key.get(), globalIPv4.get());
    } else {
        storeMismatches++;
    }
    CFRef<CFArrayRef> setupKeys(SCDynamicStoreCopyKeyList(store.get(), CFSTR("Setup:.*")));
    if (!setupKeys || CFArrayGetCount(setupKeys.get()) != options.writers + 1) storeMismatches++;
    if (storeMismatches != 0) {
        std::fprintf(stderr, "the dynamic store differs from the committed current set in %d places\n", storeMismatches);
        faults++;
    }

    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("writers %d, edits %ld confirmed (%d locked) + %ld landed unconfirmed = %d expected; "
                "kills %d (%d temporary files left); reads %ld; lost %ld; faults %d; %.1f s\n",
                options.writers, confirmed, lockedEdits, landedUnconfirmed, options.writers * options.edits, kills,
                temporariesLeft, reads, duplicates, faults, seconds);
    std::error_code ignored;
    fs::remove_all(gRoot, ignored);
    return faults == 0 ? 0 : 1;
}
