// Runs netprefs as a user runs it, against a root of its own.
#ifndef NETPREFS_TESTS_CLI_CLIRUN_H
#define NETPREFS_TESTS_CLI_CLIRUN_H

#include "ScopedEnv.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace netprefs::test {

struct CliRun {
    std::string out;
    std::string err;
    int status;
};

inline std::string ShellQuoted(const std::string &word)
{
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The fixture root named, copied into the temporary root.
inline void CopyFixture(const TempRoot &root, const std::string &name)
{
    root.copyTree(std::filesystem::path(NETPREFS_FIXTURES) / name);
}

inline constexpr std::string_view kPrefsFile = layout::kPreferencesFile;

// Another program makes the set setID current in the root's preferences
// file, in place of the fixtures' current Home.
inline void MakeCurrentByHand(const TempRoot &root, const std::string &setID)
{
    std::string prefs = root.read(kPrefsFile);
    const std::string home = "<string>/Sets/HOME</string>";
    ASSERT_NE(prefs.find(home), std::string::npos);
    root.write(kPrefsFile, prefs.replace(prefs.find(home), home.size(), "<string>/Sets/" + setID + "</string>"));
}

// Runs program with args under root (--root), standard input from the text
// given, standard output to output when given (kept empty in the result).
// launcher, when given, is a shell command prefix the program runs under
// (another user's, for one).
inline CliRun RunProgram(const std::string &program, const TempRoot &root, const std::vector<std::string> &args,
                         const std::string &input = "", const std::string &output = "",
                         const std::string &launcher = "")
{
    root.write("io/stdin", input);
    // Appended piece by piece: g++ 12 at -O3 warns wrongly (-Wrestrict) about "text" + std::string.
    std::string command = launcher;
    command.append(ShellQuoted(program));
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

inline CliRun RunCli(const TempRoot &root, const std::vector<std::string> &args, const std::string &input = "")
{
    return RunProgram(NETPREFS_CLI_PATH, root, args, input);
}

// Runs netprefs with args under root on a terminal of its own (a
// pseudo-terminal as its standard input, output and error), typing answer
// once the terminal shows prompt. out is everything the terminal showed;
// status 124 when it did not end within a bound against a hang.
inline CliRun RunCliOnTerminal(const TempRoot &root, const std::vector<std::string> &args, const std::string &prompt,
                               const std::string &answer)
{
    std::vector<std::string> words = {NETPREFS_CLI_PATH, "--root", root.path().string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return {"", "cannot make a terminal", -1};
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string shown;
    bool typed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            close(master);
            return {shown, "", 124};
        }
        if (poll(&fd, 1, 50) <= 0) continue;
        char buffer[256];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break; // EIO once the program and its terminal are gone
        shown.append(buffer, size_t(got));
        if (!typed && shown.find(prompt) != std::string::npos) {
            typed = true;
            if (write(master, answer.data(), answer.size()) != ssize_t(answer.size())) break;
        }
    }
    close(master);
    int raw = 0;
    waitpid(pid, &raw, 0);
    return {shown, "", WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw)};
}

// Starts netprefs with args under root in the background, standard input
// from /dev/null, standard output and error to the files of the root named;
// returns its pid.
inline pid_t StartCli(const TempRoot &root, const std::vector<std::string> &args, const std::string &outFile,
                      const std::string &errFile)
{
    root.write(outFile, "");
    root.write(errFile, "");
    std::vector<std::string> words = {NETPREFS_CLI_PATH, "--root", root.path().string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(open((root / outFile).c_str(), O_WRONLY | O_TRUNC), 1);
        dup2(open((root / errFile).c_str(), O_WRONLY | O_TRUNC), 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Starts netprefs with a --try in the background (StartCli, output in
// io/try-out and io/try-err) and returns once it waits for a confirmation:
// its change is saved and applied. Empty when it waits, else why not (pid is
// then 0: it ended first, or never said it waits within a bound against a
// hang, not a speed target).
inline std::string StartTry(const TempRoot &root, const std::vector<std::string> &args, pid_t &pid)
{
    pid = StartCli(root, args, "io/try-out", "io/try-err");
    if (pid < 0) return "cannot start netprefs";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (root.read("io/try-err").find("on trial") == std::string::npos) {
        if (waitpid(pid, nullptr, WNOHANG) == pid || std::chrono::steady_clock::now() > deadline) {
            if (kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
            pid = 0;
            return "the try does not wait: " + root.read("io/try-err");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

// Sends signal to the process pid, never to a group: false for no pid (a
// try that did not start), where kill would signal the test's own group.
inline bool SignalProcess(pid_t pid, int signal) { return pid > 0 && kill(pid, signal) == 0; }

// The exit status of a process started in the background once it ends (128 +
// the signal for one killed by a signal), and pid cleared; -1 for none.
inline int WaitForExit(pid_t &pid)
{
    if (pid <= 0) return -1;
    int raw = 0;
    waitpid(pid, &raw, 0);
    pid = 0;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// The realistic preferences on the fixture machine: Ethernet en0, AirPort
// wlan0 and a USB modem whose two serial ports share the name "ZALTOR Mobile";
// modem scripts in the user's, the local and the system folder.
struct MachineRoot {
    MachineRoot() : config("XDG_CONFIG_HOME", (root.path() / "config").c_str())
    {
        CopyFixture(root, "realistic");
        CopyFixture(root, "machine");
    }
    TempRoot root;
    ScopedEnv config;
};

} // namespace netprefs::test

#endif
