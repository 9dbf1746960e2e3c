// What the folders lend the rest of the project beyond the public headers.
// Not installed.
#ifndef NETPREFS_FILESPRIVATE_H
#define NETPREFS_FILESPRIVATE_H

#include "Files.h"

#include <vector>

namespace netprefs {

// The modem scripts folders that exist, in the order the scanner lists them
// and the dialler looks a script up: the user's, the network's, the local
// and the system domain's; the system disk's only when none of those exists.
std::vector<FSRef> modemScriptFolders();

} // namespace netprefs

#endif
