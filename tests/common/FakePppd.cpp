// A stand-in for the PPP daemon, for machines whose kernel has no PPP: run as
// "fake-pppd file OPTIONS updetach", it does what pppd does with the files
// under NETPREFS_ROOT. It writes the link file (linkname) with its process ID,
// runs the connect command on the device (exit 8 when it fails), waits for
// the file FAKE_PPPD_GATE to exist when that is set, makes the interface
// FAKE_PPPD_INTERFACE (default ppp0) with byte counters under sys/class/net,
// then detaches: the parent exits 0 and the child, named in the link file with
// its interface, keeps the link until SIGTERM, SIGHUP or SIGINT, then removes
// the link file and the interface and exits 5.
#include <Layout/LayoutPrivate.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The words of an options file line: quotes group, a backslash quotes the next character.
std::vector<std::string> words(const std::string &line) {
    std::vector<std::string> out;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
        } else if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) out.push_back(word);
            word.clear();
            inWord = false;
        } else if (!quoted && c == '#' && !inWord) {
            break;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) out.push_back(word);
    return out;
}

void writeFile(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || std::string(argv[1]) != "file") return 2;
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&stops, s);
    sigprocmask(SIG_BLOCK, &stops, nullptr);

    const fs::path root = netprefs::layout::currentRoot();
    std::string linkname, device, connect;
    std::ifstream options(argv[2]);
    for (std::string line; std::getline(options, line);) {
        std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        if (w[0] == "linkname" && w.size() > 1) linkname = w[1];
        else if (w[0] == "connect" && w.size() > 1) connect = w[1];
        else if (w[0].starts_with("/")) device = w[0];
    }
    if (linkname.empty()) return 2;
    const fs::path link = root / netprefs::layout::kPppLinkFileFolders.front() / netprefs::layout::pppLinkFileName(linkname);
    writeFile(link, std::to_string(getpid()) + "\n");

    if (!connect.empty()) {
        int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) {
            fs::remove(link);
            return 7;
        }
        pid_t script = fork();
        if (script == 0) {
            dup2(fd, 0);
            dup2(fd, 1);
            execl("/bin/sh", "sh", "-c", connect.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        while (waitpid(script, &status, 0) < 0 && errno == EINTR) {}
        close(fd);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fs::remove(link);
            return 8;
        }
    }

    if (const char *gate = std::getenv("FAKE_PPPD_GATE"))
        while (!fs::exists(gate)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const char *interfaceEnv = std::getenv("FAKE_PPPD_INTERFACE");
    const std::string interface = interfaceEnv && *interfaceEnv ? interfaceEnv : "ppp0";
    const fs::path net = root / netprefs::layout::interfaceFolder(interface);
    writeFile(net / "statistics/rx_bytes", "4096\n");
    writeFile(net / "statistics/tx_bytes", "512\n");

    int ready[2];
    if (pipe(ready) != 0) return 1;
    pid_t daemon = fork();
    if (daemon > 0) {
        char byte = 0;
        close(ready[1]);
        return read(ready[0], &byte, 1) == 1 ? 0 : 1;
    }
    setsid();
    writeFile(link, std::to_string(getpid()) + "\n" + interface + "\n");
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) return 1;
    close(ready[1]);
    int signal = 0;
    sigwait(&stops, &signal);
    fs::remove(link);
    fs::remove_all(net);
    return 5;
}
