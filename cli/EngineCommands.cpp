// engine: which engine configures the machine (the setting of ours in
// etc/netprefs/engine) and which one serves it now.
#include "Commands.h"

#include <SystemConfiguration/SystemConfiguration.h>

namespace netprefs::cli {

namespace {

// Reads and writes the setting that picks the engine, and reports it beside the engine serving
// now. Both handlers open their own preferences session, so the report after a set reads the
// setting back through a fresh one. engineSet ends in engineShow, which gives both commands the
// same result: JSON with two fields, and a tab-separated line.
constexpr Param kEngineWord{.kind = Param::Positional,
                            .name = "ENGINE",
                            .help = "auto (NetworkManager when it is running, else systemd-networkd), networkd or "
                                    "NetworkManager",
                            .required = true,
                            .completion = Completion::Words,
                            .words = "auto networkd NetworkManager"};

// Callers use the result untested: a null session goes to check with SCError's code here.
CFRef<SCPreferencesRef> machinePrefs() {
    CFRef<SCPreferencesRef> prefs(SCPreferencesCreate(nullptr, CFSTR("netprefs"), nullptr));
    if (!prefs) check(SCError(), "reading the preferences");
    return prefs;
}

std::string messageOr(std::string fallback) {
    // The Copy function hands over a reference, which CFRef releases; with no message the caller's
    // wording stands.
    CFRef<CFStringRef> message(SCCopyLastErrorMessage());
    return message ? utf8(message.get()) : fallback;
}

Result engineShow(const Invocation &) {
    CFRef<SCPreferencesRef> prefs = machinePrefs();
    CFRef<CFStringRef> setting(SCPreferencesCopyEngineSetting(prefs.get()));
    if (!setting) fail(kExitDamaged, messageOr("the engine setting cannot be read"));
    CFRef<CFStringRef> serving(SCPreferencesCopyEngineName(prefs.get()));
    if (!serving) check(SCError(), "finding the engine");
    // The two can differ: a setting of auto served by networkd prints auto, a tab, networkd.
    return {.data = Json{{"setting", utf8(setting.get())}, {"engine", utf8(serving.get())}},
            .line = utf8(setting.get()) + "\t" + utf8(serving.get())};
}

Result engineSet(const Invocation &invocation) {
    const std::string word = invocation.one(kEngineWord);
    CFRef<SCPreferencesRef> prefs = machinePrefs();
    // A dry run stops before the write and shows the setting as it stands.
    if (invocation.dryRun) return engineShow(invocation);
    if (!SCPreferencesSetEngineSetting(prefs.get(), makeString(word).get())) {
        // A word refused as an argument is a usage error; other causes exit as a failed write.
        if (SCError() == kSCStatusInvalidArgument)
            fail(kExitUsage, "\"" + word + "\" is not an engine: auto, networkd or NetworkManager");
        fail(kExitFailure, messageOr("the engine setting cannot be written"));
    }
    noticeOnSuccess("the next apply or location switch configures the machine through the engine set");
    return engineShow(invocation);
}

} // namespace

std::vector<Command> engineCommands() {
    return {
        // clang-format off
        {.object = "engine", .name = "show",
         .summary = "the engine setting (auto, networkd or NetworkManager) and the engine it picks now",
         .run = engineShow, .bracket = Bracket::None},
        {.object = "engine", .name = "set", .summary = "set which engine configures the machine",
         .params = {kEngineWord}, .run = engineSet, .bracket = Bracket::None},
        // clang-format on
    };
}

} // namespace netprefs::cli
