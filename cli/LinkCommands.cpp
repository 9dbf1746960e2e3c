// traffic, connect, disconnect and status: the live link of a PPP service.
// connect, disconnect and status dial, hang up and watch it through the PPP
// daemon; traffic reads its counters.
#include "Commands.h"
#include "Names.h"
#include "Records.h"

#include <Layout/LayoutPrivate.h>
#include <MoreSCF/MoreSCF.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <thread>

namespace netprefs::cli {

namespace {

// The name S is shared with kStatusService on purpose of lookup: values are found by a parameter's
// name, so linkOf can read this one from an invocation of status, whose command lists the other.
// Renaming only one of them would make Invocation::given fail there.
constexpr Param kLinkService{.kind = Param::Positional,
                             .name = "S",
                             .help = "a service of the current location, or of another whose link is up (default: the current "
                                     "location's first active modem service)",
                             .completion = Completion::Service};
constexpr Param kTrafficService{.kind = Param::Positional,
                                .name = "S",
                                .help = "the service (default: the first active modem service)",
                                .completion = Completion::Service};
// The value arrives as text; traffic itself checks that it is a whole number of at least 1.
constexpr Param kWatch{.kind = Param::Option,
                       .name = "--watch",
                       .help = "print the byte rates every SECONDS seconds until interrupted",
                       .placeholder = "SECONDS"};
constexpr Param kStatusService{.kind = Param::Positional,
                               .name = "S",
                               .help = "a service of the current location: a PPP service's link, another's record with "
                                       "what is live; default: one line for each service",
                               .completion = Completion::Service};

// ---- connect, disconnect ----

constexpr const char *kStatusNames[] = {"disconnected", "connecting", "connected", "disconnecting"};

// What the PPP daemon's exit status says, as its manual gives it.
std::string daemonCause(int cause) {
    // Built once, at the first call. A status without an entry is reported by its number alone.
    static const std::map<int, std::string> kCauses = {
        {1, "a fatal error"},
        {2, "pppd rejected the options"},
        {3, "pppd may only be run by root"},
        {4, "the kernel has no PPP support"},
        {5, "pppd was stopped by a signal"},
        {6, "the serial port could not be locked"},
        {7, "the serial port could not be opened"},
        {8, "the modem script failed (no answer, busy or no carrier)"},
        {10, "the PPP negotiation failed"},
        {11, "the peer failed to authenticate itself"},
        {16, "the modem hung up"},
        {19, "the provider refused the account or password"},
    };
    auto found = kCauses.find(cause);
    // For 16 this gives "pppd exited with status 16: the modem hung up", for 9 just "pppd exited
    // with status 9".
    return "pppd exited with status " + std::to_string(cause) + (found != kCauses.end() ? ": " + found->second : "");
}

// "disconnected", "connecting", "connected", "disconnecting" (or "invalid").
std::string statusName(SCNetworkConnectionStatus status) {
    // The status is the index into kStatusNames, whose order must therefore follow the framework's
    // values from 0, disconnected, to 3, disconnecting. The framework's invalid status is -1 and
    // fails the first test.
    return status >= 0 && status < SCNetworkConnectionStatus(std::size(kStatusNames)) ? kStatusNames[status] : "invalid";
}

// A connection together with what is needed to report on it. One made by linkOfService has a
// connection; the name is empty when the service has none.
struct Link {
    CFRef<SCNetworkConnectionRef> connection;
    std::string serviceID;
    std::optional<std::string> name;
};

// Looks up the name in the given set, but opens the connection by the service ID alone. That is
// what lets a link of another location be handled like one of the current location.
Link linkOfService(CFStringRef set, CFStringRef id) {
    Link link;
    link.name = nameOfService(set, id);
    link.serviceID = utf8(id);
    // No callback is passed, so nothing is notified of changes; the functions below ask for the
    // status whenever they need it.
    link.connection.reset(SCNetworkConnectionCreateWithServiceID(nullptr, id, nullptr, nullptr));
    if (!link.connection) fail(kExitFailure, "the service " + link.serviceID + " cannot be dialled");
    return link;
}

// A link outlives the location that dialled it: a service of another
// location is found by its ID or name while a daemon runs its link.
std::optional<Link> liveLinkElsewhere(const std::string &given) {
    // Tries the locations in the order allSetIDs gives them and returns the first match whose link
    // is not disconnected. A match that is disconnected does not end the search, since the same
    // name may have a live link in a later location.
    for (const std::string &setID : allSetIDs()) {
        CFRef<CFStringRef> set = makeString(setID), id;
        try {
            id = resolveService(set.get(), given);
        } catch (const Failure &) {
            // A location in which the text cannot be resolved is passed over, not reported; the
            // caller still holds the failure of its own first lookup.
            continue;
        }
        Link link = linkOfService(set.get(), id.get());
        // Connecting and disconnecting count as live too, so a dialling attempt can be hung up
        // from another location.
        if (SCNetworkConnectionGetStatus(link.connection.get()) != kSCNetworkConnectionDisconnected) return link;
    }
    return std::nullopt;
}

// The service the command names (ID, name or id:ID) in the current
// location, else a live link of another location's; or the current
// location's first active modem service.
Link linkOf(const Invocation &invocation) {
    CFRef<CFStringRef> set = currentSet();
    auto given = invocation.optional(kLinkService);
    // Without a service the search for a live link elsewhere does not take place; the modem
    // service of the current location is the only candidate.
    if (!given) return linkOfService(set.get(), modemService(set.get()).get());
    try {
        return linkOfService(set.get(), resolveService(set.get(), *given).get());
    } catch (const Failure &failure) {
        // Only "no such object" leads on to the other locations. Another failure would be hidden
        // by that search, so it goes straight to the user.
        if (failure.exitCode != kExitNoSuchObject) throw;
        if (std::optional<Link> live = liveLinkElsewhere(*given)) return std::move(*live);
        // Rethrows the failure of the current location, so the user reads why the service was not
        // found there.
        throw;
    }
}

// The common answer of connect, disconnect and status. It asks for the state at the moment of the
// call, so it has to come after the start or stop it reports on.
Result statusResult(const Link &link) {
    SCNetworkConnectionStatus status = SCNetworkConnectionGetStatus(link.connection.get());
    // Stays null, and is printed as null, unless the link is connected and its statistics name an
    // interface.
    Json interface;
    CFRef<CFDictionaryRef> statistics(SCNetworkConnectionCopyExtendedStatistics(link.connection.get()));
    // The statistics may be there while the link is not up, so the status decides as well.
    if (statistics && status == kSCNetworkConnectionConnected) {
        CFTypeRef ppp = CFDictionaryGetValue(statistics.get(), kSCEntNetPPP);
        if (ppp && CFGetTypeID(ppp) == CFDictionaryGetTypeID())
            if (auto name = stringValue(CFDictionaryGetValue(static_cast<CFDictionaryRef>(ppp), CFSTR("Interface"))))
                interface = *name;
    }
    return {.data = Json{{"service", link.serviceID},
                         {"name", link.name ? Json(*link.name) : Json()},
                         {"status", statusName(status)},
                         {"interface", interface}}};
}

// A value of the PPP link's extended status after a failed start.
CFTypeRef extendedValue(const Link &link, CFStringRef key, CFRef<CFDictionaryRef> &holder) {
    // The holder keeps the dictionary alive: the value returned is borrowed from it and must not
    // be used once the holder is reset or gone. That is why callers declare the holder themselves.
    holder.reset(SCNetworkConnectionCopyExtendedStatus(link.connection.get()));
    CFTypeRef ppp = holder ? CFDictionaryGetValue(holder.get(), kSCEntNetPPP) : nullptr;
    if (!ppp || CFGetTypeID(ppp) != CFDictionaryGetTypeID()) return nullptr;
    return CFDictionaryGetValue(static_cast<CFDictionaryRef>(ppp), key);
}

// Returns 0 for a missing value, for one that is not a number and for a real 0 alike, so callers
// can treat only other results as information. The number is copied out, so the holder may end
// here.
int32_t extendedNumber(const Link &link, CFStringRef key) {
    CFRef<CFDictionaryRef> holder;
    CFTypeRef value = extendedValue(link, key, holder);
    int32_t number = 0;
    if (value && CFGetTypeID(value) == CFNumberGetTypeID())
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number);
    return number;
}

// The program the library runs as the PPP daemon.
std::string daemonProgram() { return layout::pppDaemonProgram(); }

// Why the daemon was not started or gave up, in a user's words.
[[noreturn]] void failToStart(const Link &link) {
    // Read before anything else, because the extended status fetched below goes through the same
    // framework and may replace the last error. Callers must likewise come here directly after the
    // failed start.
    const int status = SCError();
    const std::string service = "the service " + link.serviceID;
    switch (status) {
    case kSCStatusNoKey:
        throw Failure{kExitFailure, service + " is not an active PPP service of the current location", status};
    case kSCStatusInvalidArgument: {
        CFRef<CFDictionaryRef> holder;
        // When the extended status names the refused key, the message names it too; otherwise the
        // general message below lists the possible reasons.
        if (auto key = stringValue(extendedValue(link, CFSTR("RefusedKey"), holder)))
            throw Failure{kExitFailure, service + ": its " + *key + " cannot be handed to pppd safely (not text, a "
                                                                    "control character, a name with \"/\" or \"..\", or a password "
                                                                    "beginning with \"@\", which pppd reads as a file name)",
                          status};
        throw Failure{kExitFailure, service + " cannot be handed to pppd safely: its device name holds \"/\" or \"..\", "
                                              "a value holds a control character, or its password begins with \"@\" "
                                              "(which pppd reads as a file name)",
                      status};
    }
    case kSCStatusNoConfigFile: {
        CFRef<CFDictionaryRef> holder;
        // An absent key compares unequal to the text, so it falls to the second message.
        if (stringValue(extendedValue(link, CFSTR("RefusedKey"), holder)) == "ConnectionScript")
            throw Failure{kExitFailure, "no modem script: install one or choose it with `modem-script`", status};
        throw Failure{kExitFailure, service + ": its modem script is in no modem scripts folder", status};
    }
    case kSCStatusAccessError:
        throw Failure{kExitDenied, service + ": only root may read its password and start pppd", status};
    case kSCStatusFailed: {
        // Tested before the exit status: an error number here means that running the program
        // itself failed, and then there is no exit of pppd to explain. 0 means there was no such
        // error.
        if (const int error = extendedNumber(link, CFSTR("DaemonError"))) {
            const std::string program = daemonProgram();
            if (error == ENOENT) throw Failure{kExitFailure, "pppd was not found: " + program, status};
            // These three mean that the file exists but cannot be executed, which the user mends
            // differently from a missing program.
            if (error == EACCES || error == ENOEXEC || error == EPERM)
                throw Failure{kExitFailure, program + " is not an executable program", status};
            throw Failure{kExitFailure, program + " could not be run: " + std::strerror(error), status};
        }
        const int32_t cause = extendedNumber(link, CFSTR("LastCause"));
        // A missing LastCause also reads as 0 and gets this message; daemonCause has no entry for
        // 0.
        if (cause == 0) throw Failure{kExitFailure, "pppd ended without bringing the link up (exit status 0)", status};
        throw Failure{kExitFailure, "the link did not come up: " + daemonCause(cause), status};
    }
    default:
        // For the remaining codes both the exit code and the words are derived from the status.
        throw Failure{exitCodeOf(status), "pppd could not be started: " + explain(status), status};
    }
}

// A dry run names the service and its state, and dials or hangs up nothing.
Result linkConnect(const Invocation &invocation) {
    // The service is resolved before the dry run is considered, so a dry run still fails for a
    // service that does not exist.
    Link link = linkOf(invocation);
    if (invocation.dryRun) return statusResult(link);
    // The last argument asks for the link to linger: it stays up after this program, the client
    // that started it, has ended.
    if (!SCNetworkConnectionStart(link.connection.get(), nullptr, true)) failToStart(link);
    return statusResult(link);
}

Result linkDisconnect(const Invocation &invocation) {
    Link link = linkOf(invocation);
    if (invocation.dryRun) return statusResult(link);
    // False means that the disconnect is not forced.
    if (!SCNetworkConnectionStop(link.connection.get(), false)) {
        // Taken at once, before another framework call can replace it. A link that was not up gets
        // a message of its own instead of the general one.
        const int status = SCError();
        if (status == kSCStatusNoLink) throw Failure{kExitFailure, "the service " + link.serviceID + " is not connected", status};
        throw Failure{exitCodeOf(status), "pppd could not be stopped: " + explain(status), status};
    }
    return statusResult(link);
}

// Also called by liveStatus, with its own invocation, for a PPP service and for the modem's link.
Result linkStatus(const Invocation &invocation) { return statusResult(linkOf(invocation)); }

// ---- traffic ----

struct Counters {
    // Empty when the statistics name no interface.
    std::string interface;
    std::optional<double> startTime; // seconds since 1970
    // After readCounters there is an entry for each of kCounterKeys. An empty one means that the
    // link did not report the counter, which is different from a count of 0 and is shown as null.
    std::map<std::string, std::optional<int64_t>> values;
};

// The keys looked up in the PPP statistics and also those of Counters::values. The names in rate
// and in the field table of traffic must match them.
const char *const kCounterKeys[] = {"BytesIn", "BytesOut", "PacketsIn", "PacketsOut", "ErrorsIn", "ErrorsOut"};

// Empty when there is no connection, no statistics or no PPP part in them; traffic takes each of
// these as no link being up. Single values that are missing do not make it fail.
std::optional<Counters> readCounters(CFStringRef serviceID) {
    CFRef<SCNetworkConnectionRef> connection(SCNetworkConnectionCreateWithServiceID(nullptr, serviceID, nullptr, nullptr));
    if (!connection) return std::nullopt;
    CFRef<CFDictionaryRef> statistics(SCNetworkConnectionCopyExtendedStatistics(connection.get()));
    if (!statistics) return std::nullopt;
    CFTypeRef ppp = CFDictionaryGetValue(statistics.get(), kSCEntNetPPP);
    if (!ppp || CFGetTypeID(ppp) != CFDictionaryGetTypeID()) return std::nullopt;
    auto link = static_cast<CFDictionaryRef>(ppp);
    Counters counters;
    counters.interface = stringValue(CFDictionaryGetValue(link, CFSTR("Interface"))).value_or("");
    CFTypeRef start = CFDictionaryGetValue(link, CFSTR("StartTime"));
    // A CFDate counts seconds from the start of 2001; the constant moves it to 1970, so that it
    // can be compared with time(). A date at 0 becomes 978307200.
    if (start && CFGetTypeID(start) == CFDateGetTypeID())
        counters.startTime = CFDateGetAbsoluteTime(static_cast<CFDateRef>(start)) + kCFAbsoluteTimeIntervalSince1970;
    for (const char *key : kCounterKeys) {
        CFTypeRef value = CFDictionaryGetValue(link, makeString(key).get());
        int64_t number = 0;
        if (value && CFGetTypeID(value) == CFNumberGetTypeID() &&
            CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number))
            counters.values[key] = number;
        else counters.values[key] = std::nullopt;
    }
    return counters;
}

// Finds the service, reads its counters once, and then either repeats the reading for --watch or
// returns a single record.
Result traffic(const Invocation &invocation) {
    CFRef<CFStringRef> set = locationOf(invocation);
    auto given = invocation.optional(kTrafficService);
    CFRef<CFStringRef> id;
    std::optional<std::string> name;
    try {
        id = given ? resolveService(set.get(), *given) : modemService(set.get());
        name = nameOfService(set.get(), id.get());
    } catch (const Failure &failure) {
        // Other locations are searched only if the user named a service and it was not found. In
        // the remaining cases the original failure is thrown again.
        std::optional<Link> live = given && failure.exitCode == kExitNoSuchObject ? liveLinkElsewhere(*given) : std::nullopt;
        if (!live) throw;
        id = makeString(live->serviceID);
        name = live->name;
    }
    // This first reading serves both paths: it is the baseline of the first rate and the source of
    // the single record.
    std::optional<Counters> counters = readCounters(id.get());
    if (!counters) fail(kExitFailure, "the service " + utf8(id.get()) + " has no PPP link up");

    // This branch does not go on to the record below: its loop ends by a failure or by the user's
    // interrupt.
    if (auto watch = invocation.optional(kWatch)) {
        int seconds = 0;
        // The end is checked as well as the error, since 5s would otherwise pass as 5.
        auto [end, error] = std::from_chars(watch->data(), watch->data() + watch->size(), seconds);
        if (error != std::errc() || end != watch->data() + watch->size() || seconds < 1)
            fail(kExitUsage, "--watch takes a whole number of seconds, at least 1");
        // The store is not held while watching: main's bracket is closed only
        // at the end, so the values are read from the link alone.
        std::cout << (invocation.json ? "" : "BYTES-IN/S\tBYTES-OUT/S\n") << std::flush;
        // Held from before the first wait, so the first line already shows a rate and not a total.
        Counters before = *counters;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            std::optional<Counters> now = readCounters(id.get());
            if (!now) fail(kExitFailure, "the PPP link went down");
            // The difference of two readings divided by the interval asked for, in whole numbers:
            // from 12000 to 22005 bytes over 10 seconds is 10005 / 10, printed as 1000. A counter
            // that is not reported counts as 0.
            auto rate = [&](const char *key) {
                return (now->values[key].value_or(0) - before.values[key].value_or(0)) / seconds;
            };
            // One JSON object on each line, without a heading. The stream is flushed after each,
            // so a program reading through a pipe gets it at once.
            if (invocation.json)
                std::cout << Json{{"bytesInPerSecond", rate("BytesIn")}, {"bytesOutPerSecond", rate("BytesOut")}}.dump()
                          << std::endl;
            else std::cout << rate("BytesIn") << "\t" << rate("BytesOut") << std::endl;
            // Without this test the loop would go on for ever after the output can no longer be
            // written.
            if (!std::cout) fail(kExitFailure, "cannot write standard output");
            // The next rate covers only the next interval, not the time since the start.
            before = *now;
        }
    }

    // up as status tells it: the link file alone may outlive its daemon
    CFRef<SCNetworkConnectionRef> connection(SCNetworkConnectionCreateWithServiceID(nullptr, id.get(), nullptr, nullptr));
    const SCNetworkConnectionStatus status =
        connection ? SCNetworkConnectionGetStatus(connection.get()) : kSCNetworkConnectionInvalid;
    Json data{{"service", utf8(id.get())}, {"name", name ? Json(*name) : Json()}, {"status", statusName(status)}, {"interface", counters->interface}};
    // Start time and uptime are given only for a connected link. Otherwise both are null, so the
    // record has the same keys either way.
    if (counters->startTime && status == kSCNetworkConnectionConnected) {
        data["connectedSince"] = int64_t(*counters->startTime);
        // The clock may have been set back since the link came up; the uptime is then 0, not
        // negative. With a start at 940.5 and the time 1000 it is 59, the fraction being dropped.
        data["uptimeSeconds"] = std::max<int64_t>(0, int64_t(double(time(nullptr)) - *counters->startTime));
    } else {
        data["connectedSince"] = nullptr;
        data["uptimeSeconds"] = nullptr;
    }
    // clang-format off
    const std::pair<const char *, const char *> fields[] = {{"bytesIn", "BytesIn"},     {"bytesOut", "BytesOut"},
                                                            {"packetsIn", "PacketsIn"}, {"packetsOut", "PacketsOut"},
                                                            {"errorsIn", "ErrorsIn"},   {"errorsOut", "ErrorsOut"}};
    // clang-format on
    for (const auto &[field, key] : fields) {
        // The entry exists already, because readCounters fills in all six keys; an unreported
        // counter comes out as null.
        const auto &value = counters->values[key];
        data[field] = value ? Json(*value) : Json();
    }
    return {.data = data};
}

// ---- status ----

// Whether pppd dials the service: a modem's, or one whose interface is PPP (PPPoE).
bool isPppService(CFStringRef set, CFStringRef id) {
    // Either test is enough: PPPoE is recognised by its type, a modem by its hardware even where
    // the type says something else.
    return entityString(set, id, kSCEntNetInterface, CFSTR("Type")) == "PPP" ||
           entityString(set, id, kSCEntNetInterface, CFSTR("Hardware")) == "Modem";
}

// One line a service, as a person reads it: the device live (a PPP link's
// interface once it is up), the state (a PPP link's status, networkd's
// operational state, or inactive), the addresses, and which is primary.
Json statusRows(CFStringRef set, const Json &services) {
    // The services must have been through addLiveState first, since the reads below expect each
    // one to have its live part. liveStatus calls them in that order.
    Json rows = Json::array();
    for (const Json &service : services) {
        const Json &live = service["live"];
        // The live interface is preferred; the configured device stands in when there is none.
        Json device = live["interface"].is_string() ? live["interface"] : service["device"];
        Json state = live["operationalState"];
        CFRef<CFStringRef> id = makeString(service["id"].get<std::string>());
        if (isPppService(set, id.get())) {
            CFRef<SCNetworkConnectionRef> connection(SCNetworkConnectionCreateWithServiceID(nullptr, id.get(), nullptr, nullptr));
            // Only the status and the interface are used here, so the name is left out.
            Json link = statusResult({std::move(connection), utf8(id.get()), std::nullopt}).data;
            state = link["status"];
            if (link["interface"].is_string()) device = link["interface"];
        }
        // Comes last because it overrides both networkd's state and the PPP status for a service
        // that is switched off.
        if (service["active"] == false) state = "inactive";
        // A copy, so adding the IPv6 addresses leaves the record itself unchanged. The IPv4
        // addresses come first.
        Json addresses = live["ipv4"]["addresses"];
        for (const Json &address : live["ipv6"]["addresses"]) addresses.push_back(address);
        rows.push_back(Json{{"name", service["name"]},
                            {"device", device},
                            {"state", state},
                            {"address", addresses.empty() ? Json() : addresses},
                            {"primary", live["primary"]}});
    }
    return rows;
}

// A PPP service named: its link. Another service: its record with what is
// live. None: the modem's link when the location has a modem, and the live
// state of every service of the current location, one line each for people.
Result liveStatus(const Invocation &invocation) {
    // Even with a service from elsewhere the current location is asked first; linkStatus does the
    // wider search.
    CFRef<CFStringRef> set = currentSet();
    if (auto given = invocation.optional(kStatusService)) {
        CFRef<CFStringRef> id;
        try {
            id = resolveService(set.get(), *given);
        } catch (const Failure &failure) {
            if (failure.exitCode != kExitNoSuchObject) throw;
            return linkStatus(invocation); // a live link of another location's, or the same failure
        }
        // linkStatus resolves the same text once more, finds it in the current location and
        // reports the link.
        if (isPppService(set.get(), id.get())) return linkStatus(invocation);
        // Filled by localServiceIDs alongside its result: the two lists run in parallel, so the
        // position of the service in one is its position in the other.
        std::vector<std::string> stored;
        std::vector<std::string> local = localServiceIDs(set.get(), &stored);
        const auto at = std::find(local.begin(), local.end(), utf8(id.get()));
        // addLiveState works on an array of records, so the single record is wrapped in one and
        // taken out again afterwards.
        Json records = Json::array({serviceRecord(set.get(), *at, stored[size_t(at - local.begin())])});
        addLiveState(records);
        return {.data = records[0]};
    }
    Json data = Json::object();
    try {
        // Puts the modem link's service, name, status and interface at the top level of the
        // answer.
        data = linkStatus(invocation).data;
    } catch (const Failure &failure) {
        // A location without a modem is normal here: data stays an empty object and the four keys
        // of the link are simply absent.
        if (failure.exitCode != kExitNoSuchObject) throw;
    }
    auto name = nameOfSet(set.get());
    Json services = serviceRecords(set.get());
    data["location"] = Json{{"id", utf8(set.get())}, {"name", name ? Json(*name) : Json()}};
    Json engine, engineName;
    // Fills in the live part of the services in place and returns the primary one. It must run
    // before the services are copied into data, or the copy and the rows made from it would lack
    // that part.
    data["primary"] = addLiveState(services, &engine, &engineName);
    data["services"] = services;
    data["engine"] = engine;
    // Unlike the engine, which may be null, its name is left out altogether when it is not known.
    if (engineName.is_string()) data["engineName"] = engineName;
    // The full data is for --json; the rows and the order of their columns are for people. The
    // column names must match the keys statusRows writes.
    Summary summary{statusRows(set.get(), data["services"]), {"name", "device", "state", "address", "primary"}};
    return {.data = data, .summary = std::move(summary)};
}

} // namespace

// Starts the active services of the current location that have DialOnDemand set and no link yet.
// Problems are at most noted on standard error and never passed to the caller, so they cannot turn
// a finished command into a failed one.
void dialOnDemandServices(const Invocation &invocation) {
    if (invocation.dryRun) return;
    // Collected while the preferences are open, dialled after they are closed. Each Link holds its
    // own connection, ID and name, so nothing has to be read again later.
    std::vector<Link> links;
    {
        OSStatus err = MoreSCOpen(false, false);
        // Nothing has been opened and no service is known at this point, so there is nothing to
        // close or report.
        if (err != noErr) return;
        // Failures are caught inside the bracket so that MoreSCClose below is reached in spite of
        // them.
        try {
            CFRef<CFStringRef> set = currentSet();
            for (const std::string &local : localServiceIDs(set.get())) {
                CFRef<CFStringRef> id = makeString(local);
                Boolean active = false;
                // An error while asking is treated like an inactive service: it is skipped and the
                // others go on.
                if (MoreSCIsServiceActive(set.get(), id.get(), &active) != noErr || !active) continue;
                auto ppp = tryCopy(MoreSCCopyEntity, set.get(), id.get(), kSCEntNetPPP);
                if (ppp.status != noErr) continue;
                CFTypeRef onDemand = CFDictionaryGetValue(ppp.value.get(), kSCPropNetPPPDialOnDemand);
                int32_t on = 0;
                // A missing value, one that is not a number and 0 all mean off.
                if (!onDemand || CFGetTypeID(onDemand) != CFNumberGetTypeID() ||
                    !CFNumberGetValue(static_cast<CFNumberRef>(onDemand), kCFNumberSInt32Type, &on) || on == 0)
                    continue;
                links.push_back(linkOfService(set.get(), id.get()));
            }
        } catch (const Failure &) {
            // If collecting fails halfway, none is dialled, not even those already found.
            links.clear();
        }
        MoreSCClose(&err, false);
    }
    for (const Link &link : links) {
        // A link that is up, coming up or going down is left alone.
        if (SCNetworkConnectionGetStatus(link.connection.get()) != kSCNetworkConnectionDisconnected) continue;
        if (SCNetworkConnectionStart(link.connection.get(), nullptr, true)) continue;
        try {
            // Called for its words alone: it throws, and the message is printed as a note, so the
            // next service still gets its turn. It must follow the failed start directly, as it
            // reads the last error.
            failToStart(link);
        } catch (const Failure &failure) {
            std::cerr << "netprefs: note: " << (link.name ? *link.name : link.serviceID)
                      << " dials on demand but was not started: " << failure.message << std::endl;
        }
    }
}

// The table of this file's commands. Each handler may read only parameters whose names are listed
// in its params; reading another ends in an internal error. All four use the Read bracket, connect
// and disconnect too, since they act on the link and do not change the preferences.
std::vector<Command> linkCommands() {
    return {
        // clang-format off
        {.object = "traffic", .name = "",
         .summary = "bytes, packets and errors in and out of a service's PPP link (64-bit), its interface and uptime",
         .params = {kTrafficService, kLocationParam, kWatch}, .run = traffic, .bracket = Bracket::Read},
        {.object = "connect", .name = "",
         .summary = "dial the service through pppd and wait until its link is up or pppd gives up",
         .params = {kLinkService}, .run = linkConnect, .bracket = Bracket::Read},
        {.object = "disconnect", .name = "", .summary = "hang up the service's link: stop the pppd that runs it",
         .params = {kLinkService}, .run = linkDisconnect, .bracket = Bracket::Read},
        {.object = "status", .name = "",
         .summary = "what is live: without a service one line for each service of the current location (name, "
                    "device, state, addresses, and yes for the primary one; the state is a PPP link's, networkd's "
                    "operational state, or inactive), with --json the modem's link and each service's interface, "
                    "operational state, addresses, routers and DNS in full; with a PPP service its link "
                    "(disconnected, connecting, connected or disconnecting) and its interface; with another service "
                    "its record and what networkd has of it",
         .params = {kStatusService}, .run = liveStatus, .bracket = Bracket::Read},
        // clang-format on
    };
}

} // namespace netprefs::cli
