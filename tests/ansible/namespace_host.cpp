// An Ansible host of its own network: a private namespace (NetworkNamespace.h)
// with the real systemd-networkd reading ROOT's unit folder, and one veth pair,
// en0 (the test machine's Built-in Ethernet) and its far end en0-peer, where
// networkd serves DHCP on the office subnet 10.20.0.0/24.
//
//     namespace-host ROOT LOGS
//
// Prints its pid once networkd runs (the host's interpreter enters the
// namespace with nsenter -t PID -n -m), and holds the namespace until its
// standard input ends. Exits 77 (the tests' skip status) with the reason where
// no namespace can be made.
#include "NetworkNamespace.h"

#include <Layout/LayoutPrivate.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: namespace-host ROOT LOGS\n";
        return 2;
    }
    const std::filesystem::path root = argv[1], logs = argv[2];
    netprefs::test::NetworkNamespace net(root / netprefs::layout::kNetworkdUnitFolder, logs);
    if (!net.skipReason().empty()) {
        std::cout << "skip: " << net.skipReason() << std::endl;
        return 77;
    }
    if (!net.addVethPair("en0", "en0-peer")) {
        std::cout << "cannot make the veth pair en0, en0-peer" << std::endl;
        return 1;
    }
    net.serveDhcp("en0-peer", "10.20.0.1/24", "10.20.0.53");
    if (!net.startNetworkd()) {
        std::cout << "systemd-networkd did not come up:\n"
                  << net.log("networkd.log") << std::endl;
        return 1;
    }
    std::cout << ::getpid() << std::endl;
    for (char buffer[256]; std::fread(buffer, 1, sizeof buffer, stdin) > 0;) {
    }
    return 0;
}
