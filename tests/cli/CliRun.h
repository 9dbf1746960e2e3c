// Runs netprefs as a user runs it, against a root of its own.
#ifndef NETPREFS_TESTS_CLI_CLIRUN_H
#define NETPREFS_TESTS_CLI_CLIRUN_H

#include "TempRoot.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace netprefs::test {

struct CliRun {
    std::string out;
    std::string err;
    int status;
};

inline std::string ShellQuoted(const std::string &word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The fixture root named, copied into the temporary root.
inline void CopyFixture(const TempRoot &root, const std::string &name) {
    root.copyTree(std::filesystem::path(NETPREFS_FIXTURES) / name);
}

inline const char *kPrefsFile = "etc/netprefs/preferences.plist";

// Runs program with args under root (--root), standard input from the text
// given, standard output to output when given (kept empty in the result).
inline CliRun RunProgram(const std::string &program, const TempRoot &root, const std::vector<std::string> &args,
                         const std::string &input = "", const std::string &output = "") {
    root.write("io/stdin", input);
    // Appended piece by piece: g++ 12 at -O3 warns wrongly (-Wrestrict) about "text" + std::string.
    std::string command = ShellQuoted(program);
    const auto append = [&command](const char *separator, const std::string &word) {
        command.append(separator).append(ShellQuoted(word));
    };
    append(" --root ", root.path().string());
    for (const std::string &arg : args) append(" ", arg);
    append(" <", (root / "io/stdin").string());
    root.write("io/stdout", "");
    append(" >", output.empty() ? (root / "io/stdout").string() : output);
    append(" 2>", (root / "io/stderr").string());
    int raw = std::system(command.c_str());
    int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return {root.read("io/stdout"), root.read("io/stderr"), status};
}

inline CliRun RunCli(const TempRoot &root, const std::vector<std::string> &args, const std::string &input = "") {
    return RunProgram(NETPREFS_CLI_PATH, root, args, input);
}

} // namespace netprefs::test

#endif
