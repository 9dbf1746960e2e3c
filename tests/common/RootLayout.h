// The layout's names for the tests and the benchmarks: a test writes a file
// where the platform reads it, and a move of a file moves both. Joined to a
// temporary root as `root / layout::kPreferencesFile`.
#ifndef NETPREFS_TESTS_ROOTLAYOUT_H
#define NETPREFS_TESTS_ROOTLAYOUT_H

#include <Layout/LayoutPrivate.h>

#include <string>
#include <string_view>

namespace netprefs::test {

namespace layout = netprefs::layout;

// pppd's link file for a service in the first folder it may be in.
inline std::string PppLinkFile(std::string_view serviceID) {
    return std::string(layout::kPppLinkFileFolders.front()) + "/" + layout::pppLinkFileName(serviceID);
}

// An interface's counter file (rx_bytes, tx_bytes, ...).
inline std::string CounterFile(std::string_view interface, std::string_view counter) {
    return layout::interfaceStatisticsFolder(interface) + "/" + std::string(counter);
}

} // namespace netprefs::test

#endif
