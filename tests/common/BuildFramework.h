// Builds a framework for a test: C source compiled into Name.framework/Name
// in the frameworks folder below a temporary root.
#ifndef NETPREFS_TESTS_BUILDFRAMEWORK_H
#define NETPREFS_TESTS_BUILDFRAMEWORK_H

#include "TempRoot.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace netprefs::test {

// False when there is no C compiler or the source does not build.
inline bool BuildFramework(const TempRoot &root, const std::string &name, const std::string &source) {
    if (std::system("cc --version >/dev/null 2>&1") != 0) return false;
    auto folder = root / layout::kFrameworksFolder / (name + ".framework");
    std::filesystem::create_directories(folder);
    root.write(name + ".c", source);
    std::string command = "cc -shared -fPIC -o '" + (folder / name).string() + "' '" +
                          (root / (name + ".c")).string() + "'";
    return std::system(command.c_str()) == 0;
}

} // namespace netprefs::test

#endif
