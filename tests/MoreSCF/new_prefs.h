// What the tests of new sets and new services share: preferences with one set
// ("1", current) linking one service, under a root that also holds the user's
// configuration folder, with no default modem script chosen.
#ifndef NETPREFS_TESTS_MORESCF_NEW_PREFS_H
#define NETPREFS_TESTS_MORESCF_NEW_PREFS_H

#include "core_prefs.h"
#include "ScopedEnv.h"

#include <MoreSCF/MoreSCFCCLScanner.h>

namespace netprefs::test::core {

class OneServicePrefs {
public:
    explicit OneServicePrefs(const char *systemVersion)
        : prefs_(FixtureText("new/one-service.plist"), systemVersion),
          config_("XDG_CONFIG_HOME", (prefs_.root().path() / "config").c_str())
    {
        MoreSCSetDefaultCCL(nullptr);
    }
    ~OneServicePrefs() { MoreSCSetDefaultCCL(nullptr); }
    OneServicePrefs(const OneServicePrefs &) = delete;
    OneServicePrefs &operator=(const OneServicePrefs &) = delete;

    const Prefs &prefs() const { return prefs_; }

private:
    Prefs prefs_;
    ScopedEnv config_;
};

} // namespace netprefs::test::core

#endif
