// The one place that picks a machine's engine: systemd-networkd or
// NetworkManager, by the machine's setting, else by who is running.
#include "NetworkManager/SCNetworkManagerInternal.h"
#include "Networkd/SCNetworkdInternal.h"

#include <cerrno>
#include <chrono>
#include <optional>
#include <sys/stat.h>

namespace netprefs::sc {

namespace {

constexpr std::pair<EngineSetting, const char *> kSettingWords[] = {
    {EngineSetting::Auto, "auto"},
    {EngineSetting::Networkd, "networkd"},
    {EngineSetting::NetworkManager, "NetworkManager"},
};

// Whether unit is enabled to start at boot under root (its link, which
// need not resolve under a root of one's own).
bool startsAtBoot(const std::string &root, std::string_view unit) {
    struct stat link;
    return ::lstat(underRoot(root, layout::joinPath(layout::kBootUnitsFolder, unit)).c_str(), &link) == 0;
}

// Whether NetworkManager owns its name, asked of the bus at most once a
// second a thread: one command asks at each of its steps (check, commit,
// apply, what it says), and a bus connection costs more than the rest of a
// step. Within that second a stale answer only says which files are written:
// the apply's own exchange finds a daemon gone.
bool networkManagerOnBusLately(const std::string &root) {
    struct Asked {
        std::string root;
        std::chrono::steady_clock::time_point at;
        bool onBus = false;
    };
    thread_local std::optional<Asked> last;
    const auto now = std::chrono::steady_clock::now();
    if (!last || last->root != root || now - last->at > std::chrono::seconds(1))
        last = Asked{root, now, networkManagerOnBus()};
    return last->onBus;
}

} // namespace

const char *engineSettingWord(EngineSetting setting) {
    for (const auto &[value, word] : kSettingWords)
        if (value == setting) return word;
    return "auto";
}

std::optional<EngineSetting> engineSettingOfWord(std::string_view word) {
    for (const auto &[value, known] : kSettingWords)
        if (word == known) return value;
    return std::nullopt;
}

std::optional<EngineSetting> readEngineSetting(const std::string &root) {
    std::optional<FileContents> contents = readFile(underRoot(root, layout::kEngineSettingFile));
    if (!contents) return std::nullopt;
    if (!contents->identity.exists) return EngineSetting::Auto;
    std::string_view text = contents->bytes.view();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return engineSettingOfWord(text);
}

void withdrawOtherEngines(const Engine &engine, const std::string &root, bool reload) {
    for (const Engine *other : {&networkdEngine(), &networkManagerEngine()})
        if (other != &engine) other->withdraw(root, reload);
}

const Engine &engineForRoot(const std::string &root) {
    switch (readEngineSetting(root).value_or(EngineSetting::Auto)) {
    case EngineSetting::Networkd: return networkdEngine();
    case EngineSetting::NetworkManager: return networkManagerEngine();
    case EngineSetting::Auto: break;
    }
    // Asked only of the machine's own root: a root of its own is networkd's, as before.
    if (networkManagerServesRoot(root) && networkManagerOnBusLately(root)) return networkManagerEngine();
    // At boot neither runs yet (nor while NetworkManager is stopped): the one systemd is to start.
    if (startsAtBoot(root, "NetworkManager.service") && !startsAtBoot(root, "systemd-networkd.service"))
        return networkManagerEngine();
    return networkdEngine();
}

bool engineServesRoot(const std::string &root) {
    const Engine &engine = engineForRoot(root);
    return &engine == &networkManagerEngine() ? networkManagerServesRoot(root) : networkdServesRoot(root);
}

} // namespace netprefs::sc
