// A root folder for a fuzz run: made once per process (in memory where the
// machine offers it, so that commits cost no disk), NETPREFS_ROOT points at
// it, and it is removed when the process exits.
#ifndef NETPREFS_TESTS_FUZZ_FUZZROOT_H
#define NETPREFS_TESTS_FUZZ_FUZZROOT_H

#include <Layout/LayoutPrivate.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace netprefs::fuzz {

// The folder, removed when the process exits (by a static's destructor: a
// handler registered while the static is still being made would run after
// the static is gone, and remove nothing).
class RootFolder {
public:
    RootFolder()
    {
        std::error_code ignored;
        std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm", ignored) ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string pattern = (base / "netprefs-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        setenv(netprefs::layout::kRootVariable, pattern.c_str(), 1);
        path_ = pattern;
    }
    ~RootFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    RootFolder(const RootFolder &) = delete;
    RootFolder &operator=(const RootFolder &) = delete;

    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline const std::filesystem::path &Root()
{
    static const RootFolder root;
    return root.path();
}

} // namespace netprefs::fuzz

#endif
