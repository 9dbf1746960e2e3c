// Sets (or, with null, unsets) an environment variable for the life of the
// object, then puts back what was there.
#ifndef NETPREFS_TESTS_SCOPEDENV_H
#define NETPREFS_TESTS_SCOPEDENV_H

#include <cstdlib>
#include <optional>
#include <string>

namespace netprefs::test {

class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) previous_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (previous_) setenv(name_, previous_->c_str(), 1);
        else unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *name_;
    std::optional<std::string> previous_;
};

} // namespace netprefs::test

#endif
