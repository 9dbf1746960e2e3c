// Running code or a program as an ordinary user ("nobody"), for tests that
// check what such a user may read and write. The tests run as root; as
// anyone else they cannot switch and say so.
#ifndef NETPREFS_TESTS_UNPRIVILEGED_H
#define NETPREFS_TESTS_UNPRIVILEGED_H

#include <filesystem>
#include <functional>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace netprefs::test {

struct UnprivilegedUser {
    uid_t uid;
    gid_t gid;
};

// The user to switch to, or nullopt when this process cannot switch.
inline std::optional<UnprivilegedUser> Unprivileged() {
    if (::geteuid() != 0) return std::nullopt;
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0) return std::nullopt;
    return UnprivilegedUser{nobody->pw_uid, nobody->pw_gid};
}

inline const char *kNeedsRoot = "needs root to run as the unprivileged user \"nobody\"";

// Runs body in a child process as the unprivileged user; the result is the
// child's exit status (body's result), or -1 when it could not switch.
inline int RunAsUnprivileged(const UnprivilegedUser &user, const std::function<int()> &body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
            ::setresuid(user.uid, user.uid, user.uid) != 0)
            ::_exit(255);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

// A shell command that runs command (a program and its arguments, quoted as
// the shell needs) as the unprivileged user.
inline std::string CommandAsUnprivileged(const UnprivilegedUser &user, const std::string &command) {
    return "setpriv --reuid=" + std::to_string(user.uid) + " --regid=" + std::to_string(user.gid) +
           " --clear-groups -- " + command;
}

// Lets every user into a folder (a temporary root is made 0700).
inline void OpenFolderToAll(const std::filesystem::path &folder) {
    ::chmod(folder.c_str(), 0755);
}

// Makes every file below folder readable and every folder enterable by all,
// as the system's own files of that kind are.
inline void MakeReadableByAll(const std::filesystem::path &folder) {
    namespace fs = std::filesystem;
    OpenFolderToAll(folder);
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        const auto added = entry.is_directory() ? fs::perms::others_read | fs::perms::others_exec |
                                                      fs::perms::group_read | fs::perms::group_exec
                                                : fs::perms::others_read | fs::perms::group_read;
        fs::permissions(entry.path(), added, fs::perm_options::add);
    }
}

} // namespace netprefs::test

#endif
