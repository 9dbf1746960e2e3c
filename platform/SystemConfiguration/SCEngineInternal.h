// The machine's engine behind one small interface: what it cannot express of
// a location model, handing it a model, and what it reports coming back as
// State: keys. One back end per engine, each in a folder of its own under
// Engines/; engineForRoot is the one place that picks. Not installed.
#ifndef NETPREFS_SCENGINEINTERNAL_H
#define NETPREFS_SCENGINEINTERNAL_H

#include "SCInternal.h"
#include "SCLocationModelInternal.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netprefs::sc {

// The text of an engine's file in sections of key=value lines, as both
// engines read theirs (systemd units, NetworkManager keyfiles); each back end
// escapes its values as its engine wants them.
class SectionedText {
public:
    void section(std::string_view name) { text_.append("\n[").append(name).append("]\n"); }
    void set(std::string_view key, const std::string &value) { text_.append(key).append("=").append(value).append("\n"); }
    std::string &text() { return text_; }

private:
    std::string text_;
};

// What an apply did.
struct EngineApplied {
    Failure failure; // why the apply failed, when it did
    // on success: kSCStatusOK (the engine ran and took it), kSCStatusNoStoreServer
    // (it is not running) or kSCStatusNotAnswering (it did not answer in time)
    int engineStatus = kSCStatusOK;
    bool written = false; // either way: the engine's files hold the model
};

class Engine {
public:
    virtual ~Engine() = default;
    // Why this engine cannot configure service as the model has it (its
    // refusal's text); nullopt when it can.
    virtual std::optional<std::string> cannotExpress(const ServiceModel &service) const = 0;
    // Writes the engine's files for location under the root, the services
    // refused (by index) left out, and with reload hands them to the engine
    // and updates the State: keys.
    virtual EngineApplied apply(const std::string &root, const LocationModel &location,
                                const std::vector<bool> &refused, bool reload) const = 0;
    // Publishes what the engine reports into State:. 0, kSCStatusNoStoreServer
    // when it is not running (the keys are removed), kSCStatusNotAnswering
    // when it did not answer in time (the keys stay), or another status.
    virtual int readState(const std::string &root) const = 0;
    // Its name as users know it: "networkd", "NetworkManager".
    virtual const char *name() const = 0;
    // Removes every file of ours the engine reads (with reload, handing that
    // to the engine), so that it lets go of the devices another engine is to
    // configure; nothing at all when there is none.
    virtual void withdraw(const std::string &root, bool reload) const = 0;
};

// The engine that serves root: the machine's setting (etc/netprefs/engine)
// when it names one; with auto (or no setting), NetworkManager when it
// serves the root and owns its name on the system bus, else networkd.
// Defined with the back ends (Engines/).
const Engine &engineForRoot(const std::string &root);
// Whether the machine's engine reads root's files: only then is it asked.
bool engineServesRoot(const std::string &root);

// Why engine must not configure a device the location configures: another
// manager has it (NetworkManager's own connection, a networkd unit not ours,
// an ifupdown stanza under the root), the message naming the device, the
// manager and how to hand the device over; none when no other has one.
// Defined with the back ends (Engines/).
Failure otherManagerConflict(const Engine &engine, const std::string &root, const LocationModel &location,
                             const std::vector<bool> &refused);

// Has every engine but engine withdraw (Engine::withdraw): one engine's
// files of ours at a time. Defined with the back ends (Engines/).
void withdrawOtherEngines(const Engine &engine, const std::string &root, bool reload);

// The machine's engine setting under root.
enum class EngineSetting {
    Auto,
    Networkd,
    NetworkManager
};
// The setting the file holds (Auto when there is none); nullopt when it
// holds another word or cannot be read.
std::optional<EngineSetting> readEngineSetting(const std::string &root);
// The word of a setting, and the setting of a word (nullopt: none).
const char *engineSettingWord(EngineSetting setting);
std::optional<EngineSetting> engineSettingOfWord(std::string_view word);

// A model checked against an engine: which services are refused, and why, in
// service order (the model's own refusals and what the engine cannot express).
struct CheckedLocation {
    std::shared_ptr<const LocationModel> model;
    std::vector<bool> refused;
    std::vector<std::string> refusals;
};
CheckedLocation checkLocation(const Engine &engine, std::shared_ptr<const LocationModel> model);

// What the last successful apply on this thread made of the engine.
void setEngineStatus(int status);
int engineStatus();
// The engine the last apply or state update on this thread was for.
void setEngineName(const char *name);
const char *engineName();

// Where each apply keeps the tree it applied, under the root: the shared
// form, passwords as references (never in the clear), so that what was on
// the machine before an edit can be put back.
using layout::kAppliedTreeFile;

// Keeps tree (a saved tree without its secrets) as the one applied. When it
// cannot be written the earlier one is removed: a stale tree must never be
// taken for what is on the machine.
void keepAppliedTree(const std::string &root, CFDictionaryRef tree);
// A tree, or why there is none.
struct TreeOrFailure {
    CFRef<CFDictionaryRef> tree;
    Failure failure; // when tree is null
};
// The tree the last apply kept; kSCStatusNoConfigFile when there is none,
// another status when it cannot be read.
TreeOrFailure readAppliedTree(const std::string &root);
// current (a reference's tree, passwords in the clear) with applied's current
// set put back: CurrentSet, that set whole and the services it links to;
// services that no set links to any more and applied does not hold go. A
// password reference of applied takes the password current holds for the
// same service and entity, else the one stored (secrets: service ID ->
// entity -> secret, as the secrets file keeps them; may be null), and is
// dropped where neither has one, or where current's entity names another
// account (AuthName) than applied's: no password is ever taken from applied
// nor paired with another entity or account. kSCStatusInvalidArgument when
// applied names no set of its own.
TreeOrFailure treeWithAppliedSet(CFDictionaryRef current, CFDictionaryRef applied, CFDictionaryRef stored);

} // namespace netprefs::sc

#endif
