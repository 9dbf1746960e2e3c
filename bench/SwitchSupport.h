// What the location-switch benchmarks share: the device's address seen over
// netlink, netprefs started as a process of its own, fifteen single runs.
#ifndef NETPREFS_BENCH_SWITCHSUPPORT_H
#define NETPREFS_BENCH_SWITCHSUPPORT_H

#include "BenchSupport.h"
#include "NetworkNamespace.h"

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <chrono>
#include <string>
#include <vector>

namespace netprefs::bench {

// Whether device holds the IPv4 address wanted.
inline bool hasAddress(const std::string &device, const char *wanted)
{
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs *entry = list; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || device != entry->ifa_name) continue;
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(entry->ifa_addr)->sin_addr, text, sizeof text);
        found = std::string(text) == wanted;
    }
    ::freeifaddrs(list);
    return found;
}

// Polls netlink (getifaddrs) until the address is there.
inline bool waitForAddress(const std::string &device, const char *wanted)
{
    return netprefs::test::WaitUntil([&] { return hasAddress(device, wanted); }, std::chrono::seconds(20),
                                     std::chrono::microseconds(200));
}

// Starts words as a process, its output to /dev/null; its pid, or -1.
inline pid_t startProcess(std::vector<std::string> words)
{
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Whether the process pid ended with status 0.
inline bool endedWell(pid_t pid)
{
    int status = -1;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline void fifteenSingleRuns(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(15)->ComputeStatistics("min", minimum);
}

} // namespace netprefs::bench

#endif
