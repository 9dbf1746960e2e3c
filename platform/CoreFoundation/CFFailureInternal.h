// A status found below the call that records it, with what to say about it:
// the one carrier of a failure through the platform's folders. Not installed.
#ifndef NETPREFS_CFFAILUREINTERNAL_H
#define NETPREFS_CFFAILUREINTERNAL_H

#include <string>

namespace netprefs {

// A failure found deep in a step is carried up to the public call, which
// records or returns it.
struct Failure {
    int status = 0;
    std::string message; // empty: the status says it all
    explicit operator bool() const { return status != 0; }
};

} // namespace netprefs

#endif
