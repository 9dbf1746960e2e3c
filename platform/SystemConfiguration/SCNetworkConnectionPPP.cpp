// A PPP service rendered for the PPP daemon (pppd) from its settings as the
// location model reads them (readPPPSettings): its options file, the chat
// invocation that dials the modem, and its line of pppd's secrets files
// (pap-secrets, chap-secrets).
// Everything is checked before anything is written, so that a service the
// daemon cannot be given safely leaves no trace.
#include "SCLocationModelInternal.h"
#include "SCNetworkConnectionInternal.h"

#include <CoreServices/CoreServices.h>
#include <CoreServices/FilesPrivate.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <vector>

namespace netprefs::sc::ppp {

namespace {

CFDictionaryRef dictionaryValue(CFTypeRef value) {
    return isDictionary(value) ? static_cast<CFDictionaryRef>(value) : nullptr;
}

std::optional<std::string> stringOf(CFDictionaryRef entity, CFStringRef key) {
    CFTypeRef value = entity ? CFDictionaryGetValue(entity, key) : nullptr;
    return utf8String(value);
}

// One word for /bin/sh, which runs the daemon's connect command.
std::string shellQuoted(std::string_view word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// The password as the PPP entity stores it: text, or UTF-16 units low byte first.
std::optional<std::string> passwordOf(CFTypeRef value) {
    if (isString(value)) return utf8String(value);
    if (value && CFGetTypeID(value) == CFDataGetTypeID()) {
        auto data = static_cast<CFDataRef>(value);
        CFRef<CFStringRef> text(CFStringCreateWithBytes(nullptr, CFDataGetBytePtr(data), CFDataGetLength(data),
                                                        kCFStringEncodingUTF16LE, false));
        if (text) return utf8String(text.get());
    }
    return std::nullopt;
}

// The modem script's file in the first modem scripts folder that holds it,
// among the folders the modem script scanner lists, in its order.
std::optional<std::string> findModemScript(const std::string &name) {
    for (const FSRef &folder : modemScriptFolders()) {
        std::string path = layout::joinPath(folder.path, name);
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return path;
    }
    return std::nullopt;
}

// Where a chat script takes the APN and the number: chat puts -T's text in
// place of \T and -U's in place of \U. The APN's is the one in the line that
// defines the packet data context (AT+CGDCONT), the number's the other one
// the script uses; 0 for none.
struct ChatSlots {
    char apn = 0, number = 0;
};
ChatSlots chatSlotsOf(const std::string &path) {
    ChatSlots slots;
    std::optional<FileContents> script = readFile(path);
    if (!script || !script->identity.exists) return slots;
    bool usesT = false, usesU = false;
    std::string_view text = script->bytes;
    while (!text.empty()) {
        std::string_view line = text.substr(0, text.find('\n'));
        text.remove_prefix(std::min(text.size(), line.size() + 1));
        const bool t = line.find("\\T") != std::string_view::npos, u = line.find("\\U") != std::string_view::npos;
        usesT |= t;
        usesU |= u;
        std::string upper(line);
        for (char &c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (!slots.apn && upper.find("CGDCONT") != std::string::npos) slots.apn = t ? 'T' : u ? 'U'
                                                                                              : 0;
    }
    if (slots.apn != 'T' && usesT) slots.number = 'T';
    else if (slots.apn != 'U' && usesU) slots.number = 'U';
    return slots;
}

// The lines of the options file, each an option and its quoted value.
class Options {
public:
    void add(std::string_view option) { text_.append(option).append("\n"); }
    void add(std::string_view option, std::string_view value) {
        text_.append(option).append(" ").append(quotedWord(value)).append("\n");
    }
    void add(std::string_view option, int32_t value) {
        text_.append(option).append(" ").append(std::to_string(value)).append("\n");
    }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

// The words of a pppd secrets file's line as the daemon splits them, up to a comment.
std::vector<std::string> wordsOfLine(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i == line.size() || line[i] == '#') break;
        std::string word;
        bool quoted = false;
        for (; i < line.size(); ++i) {
            char c = line[i];
            if (c == '\\' && i + 1 < line.size()) {
                word += line[++i];
            } else if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
                break;
            } else {
                word += c;
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

// Puts managedLine (none when empty) in place of the service's lines of one
// pppd secrets file.
int updatePppSecretsFile(const std::string &path, const std::string &serviceID, const std::string &managedLine) {
    std::optional<FileContents> contents = readFile(path);
    if (!contents) return statusForErrno(errno);
    std::string_view text = contents->bytes;
    std::string kept;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        std::vector<std::string> words = wordsOfLine(line.substr(0, line.find('\n')));
        if (words.size() >= 2 && words[1] == serviceID) continue;
        kept.append(line);
    }
    if (!kept.empty() && kept.back() != '\n') kept += '\n';
    kept += managedLine;
    if (!writeFileAtomically(path, kept, contents->identity, 0600)) return statusForErrno(errno);
    return kSCStatusOK;
}

} // namespace

std::string quotedWord(std::string_view word) {
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string optionsPath(const std::string &root, const std::string &serviceID) {
    return underRoot(root, layout::pppOptionsFile(serviceID));
}

int renderEntities(const std::string &root, const std::string &serviceID, CFDictionaryRef interface,
                   CFDictionaryRef ppp, CFDictionaryRef modem, Rendering &rendering) {
    if (hasControlCharacter(serviceID)) return kSCStatusInvalidArgument;
    if (!ppp || !interface || CFDictionaryContainsKey(ppp, kSCResvInactive)) return kSCStatusNoKey;
    if (stringOf(interface, kSCPropNetInterfaceType) != std::string("PPP")) return kSCStatusNoKey;
    auto refuse = [&rendering](const char *key) {
        rendering.refusedKey = key;
        return kSCStatusInvalidArgument;
    };
    PPPRead read = readPPPSettings(interface, ppp, modem);
    if (!read.settings) return refuse(read.refusedKey);
    const PPPSettings &settings = *read.settings;
    const bool pppoe = settings.pppoe;
    const std::string &device = settings.device;

    std::string password;
    if (CFTypeRef stored = CFDictionaryGetValue(ppp, kSCPropNetPPPAuthPassword)) {
        // the reference form: the password file could not be read
        if (CFEqual(CFDictionaryGetValue(ppp, CFSTR("AuthPasswordEncryption")), CFSTR("Keychain")) &&
            utf8String(stored) == serviceID)
            return kSCStatusAccessError;
        std::optional<std::string> decoded = passwordOf(stored);
        if (!decoded || hasControlCharacter(*decoded)) return refuse("AuthPassword");
        // the daemon, running as root, reads a secret beginning with "@" as
        // the name of a file holding the secret, however it is quoted
        if (decoded->starts_with('@')) return refuse("AuthPassword");
        password = *decoded;
    }

    std::string connect;
    if (!pppoe) {
        if (const std::optional<std::string> &script = settings.connectionScript) {
            // what a location made before any script was installed stores: a modem nothing dials
            if (script->empty()) {
                rendering.refusedKey = "ConnectionScript";
                return kSCStatusNoConfigFile;
            }
            if (!isPlainName(*script)) return refuse("ConnectionScript");
            std::optional<std::string> path = findModemScript(*script);
            if (!path) return kSCStatusNoConfigFile;
            if (hasControlCharacter(*path)) return refuse("ConnectionScript");
            connect = std::string(layout::kChatProgram) + " -f " + shellQuoted(*path);
            const ChatSlots slots = chatSlotsOf(*path);
            // a script that dials its own number (Debian's gprs) takes the APN as \T
            const std::optional<std::string> &apn = settings.accessPointName, &number = settings.number;
            if (slots.apn == 'T') {
                connect += " -T " + shellQuoted(apn.value_or(""));
                if (number && slots.number == 'U') connect += " -U " + shellQuoted(*number);
            } else {
                if (number) connect += " -T " + shellQuoted(*number);
                if (apn && slots.apn == 'U') connect += " -U " + shellQuoted(*apn);
            }
        }
    }

    Options options;
    options.add("# The PPP options of network service " + serviceID + ", written at each connect.");
    if (!pppoe) {
        options.add(quotedWord(underRoot(root, "dev/" + device)));
        if (!connect.empty()) options.add("connect", connect);
    }
    options.add("linkname", serviceID);
    options.add("ipparam", serviceID);
    options.add("noauth");
    options.add("noipdefault");
    options.add("defaultroute");
    options.add("usepeerdns");
    if (settings.user) {
        options.add("user", *settings.user);
        // picks the service's own line of pppd's secrets files
        options.add("remotename", serviceID);
    }
    const auto on = [](const std::optional<int32_t> &flag) { return flag.value_or(0) != 0; };
    if (on(settings.disconnectOnIdle)) {
        int32_t seconds = settings.idleSeconds.value_or(0);
        if (seconds > 0) options.add("idle", seconds);
    }
    if (on(settings.redial)) {
        options.add("persist");
        options.add("maxfail", std::max(0, settings.redialCount.value_or(0)) + 1);
        options.add("holdoff", std::max(0, settings.redialInterval.value_or(0)));
    }
    if (on(settings.lcpEcho)) {
        options.add("lcp-echo-interval", std::max(1, settings.lcpEchoInterval.value_or(10)));
        options.add("lcp-echo-failure", std::max(1, settings.lcpEchoFailure.value_or(4)));
    } else {
        options.add("lcp-echo-interval", 0); // the system's options may turn echoes on
    }
    if (settings.compressionVJ == 0) options.add("novj");
    rendering.dialOnDemand = on(settings.dialOnDemand);
    if (rendering.dialOnDemand) {
        options.add("demand");
        options.add("ipcp-accept-local");
        options.add("ipcp-accept-remote");
    }
    if (on(settings.verboseLogging)) options.add("debug");
    if (settings.logfile) {
        rendering.logfile = underRoot(root, settings.logfile->substr(1));
        options.add("logfile", rendering.logfile);
    }
    if (pppoe) {
        // last: the plugin checks the kernel as it loads
        options.add("plugin", "pppoe.so");
        options.add("nic-" + device);
    }

    rendering.options = options.take();
    rendering.connect = std::move(connect);
    rendering.user = settings.user;
    rendering.password = std::move(password);
    return kSCStatusOK;
}

int renderService(const std::string &root, const std::string &serviceID, Rendering &rendering) {
    CFRef<SCPreferencesRef> prefs(SCPreferencesCreate(nullptr, CFSTR("SCNetworkConnection"), nullptr));
    if (!prefs) return SCError() ? SCError() : int(kSCStatusFailed);
    CFTypeRef current = SCPreferencesGetValue(prefs.get(), kSCPrefCurrentSet);
    CFRef<CFStringRef> id = makeString(serviceID);
    if (!isString(current) || !id) return kSCStatusNoKey;
    CFRef<CFStringRef> servicePath(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@/%@/%@/%@"), current,
                                                            kSCCompNetwork, kSCCompService, id.get()));
    if (!servicePath) return kSCStatusNoKey;
    CFDictionaryRef service = SCPreferencesPathGetValue(prefs.get(), servicePath.get());
    if (CFStringRef link = SCPreferencesPathGetLink(prefs.get(), servicePath.get()))
        service = SCPreferencesPathGetValue(prefs.get(), link);
    if (!isDictionary(service) || CFDictionaryContainsKey(service, kSCResvInactive)) return kSCStatusNoKey;
    return renderEntities(root, serviceID, dictionaryValue(CFDictionaryGetValue(service, kSCEntNetInterface)),
                          dictionaryValue(CFDictionaryGetValue(service, kSCEntNetPPP)),
                          dictionaryValue(CFDictionaryGetValue(service, kSCEntNetModem)), rendering);
}

int updatePppSecretsFiles(const std::string &root, const std::string &serviceID, const std::optional<std::string> &user,
                          const std::string &password) {
    std::string folder = underRoot(root, layout::kPppFolder);
    if (!makeFolders(root, folder)) return statusForErrno(errno);
    std::string line;
    if (user) line = quotedWord(*user) + " " + quotedWord(serviceID) + " " + quotedWord(password) + "\n";
    // Each file is read, filtered and replaced: two services started at once
    // must take turns, or one's line is lost. The lock is our own file, so
    // the daemon's folder gains nothing; the mutex orders this process's threads.
    static std::mutex threads;
    std::lock_guard turn(threads);
    FileLock lock;
    if (int status = lock.acquire(root, underRoot(root, layout::kPppSecretsLockFile), true)) return status;
    for (std::string_view name : layout::kPppSecretsFileNames)
        if (int status = updatePppSecretsFile(folder + "/" + std::string(name), serviceID, line)) return status;
    return kSCStatusOK;
}

} // namespace netprefs::sc::ppp
