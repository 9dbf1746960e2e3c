// What the listings print of a service and its entities.
#ifndef NETPREFS_CLI_RECORDS_H
#define NETPREFS_CLI_RECORDS_H

#include "Cli.h"

namespace netprefs::cli {

// How the invocation shows passwords (-s, --show-secrets: decoded).
ShownPasswords shownPasswords(const Invocation &invocation);

// {id, name, device, kind, active, storedID} of one service of a set.
Json serviceRecord(CFStringRef setID, const std::string &localID, const std::string &storedID);
// Every service of a set, in its order.
Json serviceRecords(CFStringRef setID);
// The columns of a service list.
const std::vector<std::string> &serviceColumns();
// A service's entities (null service: the set's global ones) by protocol.
Json entitiesOf(CFStringRef setID, CFStringRef serviceID, ShownPasswords shown);

} // namespace netprefs::cli

#endif
