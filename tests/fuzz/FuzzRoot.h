// A root folder for a fuzz run: made once per process (in memory where the
// machine offers it, so that commits cost no disk), NETPREFS_ROOT points at
// it, and it is removed when the process exits.
#ifndef NETPREFS_TESTS_FUZZ_FUZZROOT_H
#define NETPREFS_TESTS_FUZZ_FUZZROOT_H

#include <cstdlib>
#include <filesystem>
#include <string>

namespace netprefs::fuzz {

inline const std::filesystem::path &Root()
{
    static const std::filesystem::path root = [] {
        std::error_code ignored;
        std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm", ignored) ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string pattern = (base / "netprefs-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        setenv("NETPREFS_ROOT", pattern.c_str(), 1);
        std::atexit([] {
            std::error_code ignoredAtExit;
            std::filesystem::remove_all(Root(), ignoredAtExit);
        });
        return std::filesystem::path(pattern);
    }();
    return root;
}

} // namespace netprefs::fuzz

#endif
