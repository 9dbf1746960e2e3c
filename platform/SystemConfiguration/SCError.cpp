// Statuses and messages of the configuration services' last failure on each
// thread, and the test hook on store calls.
#include "SCInternal.h"
#include "SCStatusInternal.h"
#include "SCTraceInternal.h"

#include <mutex>

namespace netprefs::sc {

namespace {

// Status and message are one record per thread: fail, failWithMessage and succeed set both
// together, so a message never outlives the status it explains.
thread_local int tLastStatus = kSCStatusOK;
// What and where, for a failure that says more than its status.
thread_local std::optional<std::string> tLastMessage;

// Guards the hook and its context as a pair, which all threads share.
std::mutex gTraceHookMutex;
SCTraceHook gTraceHook = nullptr;
void *gTraceHookContext = nullptr;

} // namespace

// Returns false so that a caller returning bool can record the failure and return in one
// statement.
bool fail(int status) {
    tLastStatus = status;
    tLastMessage.reset();
    return false;
}

bool failWithMessage(int status, std::string message) {
    tLastStatus = status;
    tLastMessage = std::move(message);
    return false;
}

void succeed() {
    tLastStatus = kSCStatusOK;
    tLastMessage.reset();
}

// Returns the hook's own result, or 0 when none is set.
int traceHookStatus(const char *operation) {
    SCTraceHook hook;
    void *context;
    {
        // Only the copying is done under the mutex. The hook runs after it is released, so it may
        // call SCTraceSetHook itself without a deadlock. A call already past this block still uses
        // the old hook and context after they are replaced, so the context must outlive such
        // calls.
        std::lock_guard guard(gTraceHookMutex);
        hook = gTraceHook;
        context = gTraceHookContext;
    }
    return hook ? hook(operation, context) : 0;
}

} // namespace netprefs::sc

using namespace netprefs::sc;

extern "C" {

int SCError(void) { return tLastStatus; }

// The caller owns the returned string. Null means that the last recorded outcome on this thread
// carried no message.
CFStringRef SCCopyLastErrorMessage(void) { return tLastMessage ? makeString(*tLastMessage).release() : nullptr; }

// The text is a static string that the caller must not free. A status missing from the table gives
// "Unknown error", never null.
const char *SCErrorString(int status) {
    static constexpr struct {
        int status;
        const char *text;
    } kTexts[] = {
        {kSCStatusOK, "Success!"},
        {kSCStatusFailed, "Failed!"},
        {kSCStatusInvalidArgument, "Invalid argument"},
        {kSCStatusAccessError, "Permission denied"},
        {kSCStatusNoKey, "No such key"},
        {kSCStatusKeyExists, "Key already defined"},
        {kSCStatusLocked, "Lock already held"},
        {kSCStatusNeedLock, "Lock required for this operation"},
        {kSCStatusNoStoreSession, "Configuration daemon session not active"},
        {kSCStatusNoStoreServer, "Configuration daemon not (no longer) available"},
        {kSCStatusNotifierActive, "Notifier is currently active"},
        {kSCStatusNotAnswering, "Configuration daemon did not answer in time"},
        {kSCStatusNoPrefsSession, "Preferences session not active"},
        {kSCStatusPrefsBusy, "Preferences update currently in progress"},
        {kSCStatusNoConfigFile, "Configuration file not found"},
        {kSCStatusNoLink, "No such link"},
        {kSCStatusStale, "Write attempted on stale version of object"},
        {kSCStatusMaxLink, "Maximum link count exceeded"},
    };
    for (const auto &entry : kTexts)
        if (entry.status == status) return entry.text;
    return "Unknown error";
}

void SCTraceSetHook(SCTraceHook hook, void *context) {
    std::lock_guard guard(gTraceHookMutex);
    gTraceHook = hook;
    // Clearing the hook drops the context too, so no stale pointer is kept.
    gTraceHookContext = hook ? context : nullptr;
}

} // extern "C"
