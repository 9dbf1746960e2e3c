// The calls into the preferences store while an object lives, seen through
// the store's trace hook: counted by name and kept in order, with an action
// run at each, and those it is told to fail failed with a status.
#ifndef NETPREFS_TESTS_STORECALLS_H
#define NETPREFS_TESTS_STORECALLS_H

#include <SystemConfiguration/SCTraceInternal.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace netprefs::test {

class StoreCalls {
public:
    StoreCalls() { SCTraceSetHook(&StoreCalls::Hook, this); }
    ~StoreCalls() { SCTraceSetHook(nullptr, nullptr); }
    StoreCalls(const StoreCalls &) = delete;
    StoreCalls &operator=(const StoreCalls &) = delete;

    // Every call seen, in order: "SCPreferencesCreate", "SCPreferencesLock", ...
    const std::vector<std::string> &calls() const { return calls_; }
    int count(const std::string &operation) const {
        auto found = counts_.find(operation);
        return found == counts_.end() ? 0 : found->second;
    }
    int commits() const { return count("SCPreferencesCommitChanges"); }
    int writes() const {
        return count("SCPreferencesSetValue") + count("SCPreferencesPathSetValue") +
               count("SCPreferencesPathRemoveValue") + count("SCPreferencesPathCreateUniqueChild");
    }

    static constexpr int kEveryCall = -1;
    // Makes the nth call of operation (counted from 1) fail with status.
    void failCall(const std::string &operation, int status, int nth = kEveryCall) { failures_[operation] = {nth, status}; }
    // Runs action at each call, after it is counted.
    void onCall(std::function<void(const std::string &operation)> action) { action_ = std::move(action); }

private:
    struct Failure {
        int nth;
        int status;
    };

    static int Hook(const char *operation, void *context) {
        auto *self = static_cast<StoreCalls *>(context);
        self->calls_.emplace_back(operation);
        int seen = ++self->counts_[operation];
        if (self->action_) self->action_(operation);
        auto failure = self->failures_.find(operation);
        if (failure == self->failures_.end()) return 0;
        return failure->second.nth == kEveryCall || failure->second.nth == seen ? failure->second.status : 0;
    }

    std::vector<std::string> calls_;
    std::map<std::string, int> counts_;
    std::map<std::string, Failure> failures_;
    std::function<void(const std::string &)> action_;
};

} // namespace netprefs::test

#endif
