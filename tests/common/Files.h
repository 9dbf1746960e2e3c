// Whole files read and written at once, for the tests and the benchmarks.
#ifndef NETPREFS_TESTS_FILES_H
#define NETPREFS_TESTS_FILES_H

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace netprefs::test {

// The bytes of a file; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces a file with bytes, making its folders.
inline void WriteFile(const std::filesystem::path &path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace netprefs::test

#endif
