// The order the sysfs source lists a folder's names in. Not installed.
#ifndef NETPREFS_IONATURALORDERINTERNAL_H
#define NETPREFS_IONATURALORDERINTERNAL_H

#include <string_view>

namespace netprefs::iokit {

// Natural order of names: runs of digits compare by value (ttyUSB2 before ttyUSB10).
bool naturalLess(std::string_view a, std::string_view b);

} // namespace netprefs::iokit

#endif
