// A temporary root folder for one test: NETPREFS_ROOT points at it while the
// test runs, and it is removed afterwards.
#ifndef NETPREFS_TESTS_TEMPROOT_H
#define NETPREFS_TESTS_TEMPROOT_H

#include "Files.h"
#include "RootLayout.h"
#include "ScopedEnv.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace netprefs::test {

class TempRoot {
public:
    TempRoot() : path_(MakeFolder()), root_(layout::kRootVariable, path_.c_str()) {}
    ~TempRoot() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

    // Writes a file below the root, making its folders.
    void write(std::string_view relative, std::string_view contents) const { WriteFile(path_ / relative, contents); }
    std::string read(std::string_view relative) const { return ReadFile(path_ / relative); }
    bool exists(std::string_view relative) const { return std::filesystem::exists(path_ / relative); }
    // Copies the contents of a folder into the root, links as links, over files of the same name.
    void copyTree(const std::filesystem::path &folder) const {
        using std::filesystem::copy_options;
        std::filesystem::copy(folder, path_,
                              copy_options::recursive | copy_options::copy_symlinks | copy_options::overwrite_existing);
    }

private:
    static std::filesystem::path MakeFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "netprefs-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }

    std::filesystem::path path_;
    ScopedEnv root_;
};

} // namespace netprefs::test

#endif
