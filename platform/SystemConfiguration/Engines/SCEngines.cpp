// The one place that picks a machine's engine: systemd-networkd, the only
// back end today.
#include "Networkd/SCNetworkdInternal.h"

namespace netprefs::sc {

const Engine &engineForRoot(const std::string &) { return networkdEngine(); }

bool engineServesRoot(const std::string &root) { return networkdServesRoot(root); }

} // namespace netprefs::sc
