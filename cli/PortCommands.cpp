// port and modem-script: the machine's ports and the installed modem scripts.
#include "Commands.h"
#include "Names.h"

#include <MoreSCF/MoreSCFHelpers.h>
#include <MoreSCF/MoreSCFPortScanner.h>

#include <algorithm>

namespace netprefs::cli {

namespace {

// The kinds are the hardware names ports carry (kSCEntNetEthernet ...).
constexpr std::string_view kPortKinds[] = {"Ethernet", "AirPort", "FireWire", "Modem"};

// The kinds are spelled out again here for help and completion, while portKind does the checking
// against kPortKinds. A new kind has to be added to that table, to both texts here and to
// portKind's message.
constexpr Param kKind{.kind = Param::Positional,
                      .name = "KIND",
                      .help = "Ethernet, AirPort, FireWire or Modem",
                      .required = true,
                      .completion = Completion::Words,
                      .words = "Ethernet AirPort FireWire Modem"};

// Every record has the same keys: a value the port lacks becomes JSON null and is not left out.
Json portRecord(CFDictionaryRef port) {
    auto optionalJson = [](const std::optional<std::string> &text) { return text ? Json(*text) : Json(); };
    int32_t rank = 0;
    CFTypeRef order = CFDictionaryGetValue(port, CFSTR(kMoreSCFPortSortOrderKey));
    // The null test must precede CFGetTypeID, which may not be given null. A missing, non-numeric
    // or unconvertible order leaves ranked false, so the rank is null and not a misleading 0.
    bool ranked = order && CFGetTypeID(order) == CFNumberGetTypeID() &&
                  CFNumberGetValue(static_cast<CFNumberRef>(order), kCFNumberSInt32Type, &rank);
    return Json{{"device", optionalJson(portText(port, kSCPropNetInterfaceDeviceName))},
                {"name", optionalJson(portText(port, kSCPropUserDefinedName))},
                {"kind", optionalJson(portText(port, kSCPropNetInterfaceHardware))},
                {"type", optionalJson(portText(port, kSCPropNetInterfaceType))},
                {"subType", optionalJson(portText(port, kSCPropNetInterfaceSubType))},
                {"mac", optionalJson(portText(port, kSCPropMACAddress))},
                {"rank", ranked ? Json(rank) : Json()}};
}

Result portList(const Invocation &) {
    CFRef<CFArrayRef> ports = scannedPorts();
    Json records = Json::array();
    for (CFIndex i = 0; i < CFArrayGetCount(ports.get()); ++i)
        records.push_back(portRecord(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(ports.get(), i))));
    // The columns are a selection: subType and rank are in the data only. Rows keep the scan's
    // order.
    return {.data = records, .columns = {"device", "name", "kind", "type", "mac"}};
}

// The kind is taken in any case: "modem" is Modem.
std::string_view portKind(const std::string &given) {
    // Returns the table's spelling, not the user's, as a view into static storage that outlives
    // given.
    for (std::string_view kind : kPortKinds)
        if (sameLetters(kind, given)) return kind;
    fail(kExitUsage, "no such kind of port: " + given + " (Ethernet, AirPort, FireWire or Modem)");
}

Result portDefault(const Invocation &invocation) {
    const std::string kind(portKind(invocation.one(kKind)));
    // Two outcomes are kept apart: a failing status is thrown by copiedFor, while success with a
    // null device means there is no port of that kind.
    CFRef<CFStringRef> device = copiedFor("scanning the ports", MoreSCFCopyDefaultPortBSDName, makeString(kind).get());
    if (!device) fail(kExitNoSuchObject, "this machine has no " + kind + " port");
    return {.data = Json{{"kind", kind}, {"device", utf8(device.get())}}, .line = utf8(device.get())};
}

// The default is the script a new modem service gets.
Result modemScriptList(const Invocation &) {
    CFIndex defaultIndex = 0;
    std::vector<std::string> names = installedModemScripts(&defaultIndex);
    Json records = Json::array();
    // Indexes line up because strings() keeps one entry per array element. The cast makes the
    // comparison signed, so a negative default index would mark no script.
    for (size_t i = 0; i < names.size(); ++i)
        records.push_back(Json{{"name", names[i]}, {"default", CFIndex(i) == defaultIndex}});
    return {.data = records, .columns = {"name", "default"}};
}

} // namespace

// The exit status 10 in the summary of "port default" is written by hand, while portDefault exits
// with kExitNoSuchObject; change the two together.
std::vector<Command> portCommands() {
    return {
        // clang-format off
        {.object = "port", .name = "list",
         .summary = "the ports in the order new locations take them: device, name, kind, type, MAC address",
         .run = portList, .bracket = Bracket::None},
        {.object = "port", .name = "default",
         .summary = "the device of the first port of a kind; exit status 10 when the machine has none",
         .params = {kKind}, .run = portDefault, .bracket = Bracket::None},
        {.object = "modem-script", .name = "list",
         .summary = "the modem scripts by name, the default one (a new modem service's) marked",
         .run = modemScriptList, .bracket = Bracket::None},
        // clang-format on
    };
}

} // namespace netprefs::cli
