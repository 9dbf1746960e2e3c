// The library's assertion failure report.
#include "MoreAssertInternal.h"

#include <cstdio>
#include <cstdlib>

extern "C" void MoreAssertFailed(const char *file, unsigned line, const char *condition)
{
    std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", file, line, condition);
    // What abort does with buffered output is left to the implementation, so the message is
    // flushed before the process dies.
    std::fflush(stderr);
    std::abort();
}
