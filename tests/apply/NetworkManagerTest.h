// A test against the real NetworkManager, in a private network of its own
// under a temporary root: skipped where NetworkManager or the namespace is
// not to be had, its log shown when the test fails, and apply as a
// program of the library calls it.
#ifndef NETPREFS_TESTS_APPLY_NETWORKMANAGERTEST_H
#define NETPREFS_TESTS_APPLY_NETWORKMANAGERTEST_H

#include "CFText.h"
#include "NetworkNamespace.h"
#include "TempRoot.h"

#include <CoreFoundation/CFRefPrivate.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

namespace netprefs::test {

inline constexpr std::string_view kPrefs = netprefs::layout::kPreferencesFile;
inline const std::string kProfiles{netprefs::layout::kNetworkManagerProfileFolder};

class NetworkManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(kNetworkManager, X_OK) != 0) GTEST_SKIP() << "needs " << kNetworkManager;
        net_ = std::make_unique<NetworkNamespace>(root_ / netprefs::layout::kNetworkdUnitFolder, root_ / "logs");
        if (!net_->skipReason().empty()) GTEST_SKIP() << net_->skipReason();
    }
    void TearDown() override {
        if (HasFailure() && net_ && net_->skipReason().empty())
            std::cerr << "NetworkManager's log:\n"
                      << net_->log("NetworkManager.log");
    }
    // SCPreferencesApplyChanges on the root; its message kept in lastMessage_.
    bool apply() {
        CFRef<SCPreferencesRef> prefs(SCPreferencesCreate(nullptr, CFSTR("tests"), nullptr));
        const bool applied = SCPreferencesApplyChanges(prefs.get());
        CFRef<CFStringRef> message(SCCopyLastErrorMessage());
        lastMessage_ = message ? Text(message.get()) : "";
        return applied;
    }

    TempRoot root_;
    std::unique_ptr<NetworkNamespace> net_;
    std::string lastMessage_;
};

} // namespace netprefs::test

#endif
