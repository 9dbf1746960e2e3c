// The calling thread's status and message of its last call into the
// configuration services, and the test hook on store calls. Not installed.
#ifndef NETPREFS_SCSTATUSINTERNAL_H
#define NETPREFS_SCSTATUSINTERNAL_H

#include <CoreFoundation/CFFailureInternal.h>

#include <string>

namespace netprefs::sc {

// Records the calling thread's status; always returns false so that a
// failing path can end with `return fail(status);`. Clears the message.
bool fail(int status);
// Records the status and the message saying what failed and where
// (SCCopyLastErrorMessage); always returns false, like fail().
bool failWithMessage(int status, std::string message);
// Records success for the calling thread: status 0, no message.
void succeed();
// Runs the test hook for a store operation; a non-zero answer is the status
// the operation fails with.
int traceHookStatus(const char *operation);

using netprefs::Failure;

// Records failure (its message, when it has one); returns false like fail().
inline bool failWith(const Failure &failure) {
    return failure.message.empty() ? fail(failure.status) : failWithMessage(failure.status, failure.message);
}

} // namespace netprefs::sc

#endif
