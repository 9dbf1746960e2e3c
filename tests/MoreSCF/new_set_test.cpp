// Making a new set from the machine's ports: its services in the scanner's
// order, its globals by system version, its name, and the undo on failure.
// The machines are registry description files.
#include "new_prefs.h"
#include "RegistryBuilder.h"
#include "ScopedEnv.h"

#include <IOKit/IOKitKeys.h>
#include <MoreSCF/MoreSCFCCLScanner.h>

namespace {

using namespace netprefs::test::core;
using netprefs::test::D;
using netprefs::test::I;
using netprefs::test::RegistryBuilder;
using netprefs::test::S;
using netprefs::test::ScopedEnv;

// Machines put together from these ports.
enum Port {
    // An AirPort port differs from a wired one only in its interface class: both report interface
    // type 6.
    kBuiltInEthernet,
    kAirPort,
    kInternalModem,
    kFireWire,
    // MoreSCNewSet fails on this port and on the next: the failure tests expect
    // coreFoundationUnknownErr for this one and -1 for kEthernetWithoutAddress. A test that
    // expects noErr has to leave both out.
    kEthernetWithLongAddress,
    kEthernetWithoutAddress
};

// Appends one port to the description held in memory; a scan can see it only after the caller's
// machine.write(). Callers may add ports in whatever order suits their test.
void AddPort(RegistryBuilder &machine, Port port)
{
    // There is no default case, so a Port added to the enum without a case here would leave the
    // machine without that port.
    switch (port) {
    case kBuiltInEthernet:
        machine.addNetworkPort({{kIOBSDNameKey, S("en0")}, {kIOInterfaceType, I(6)}}, {{kIOMACAddress, D("AAqVAQID")}});
        break;
    case kAirPort:
        machine.addNetworkPort({{kIOBSDNameKey, S("en1")}, {kIOInterfaceType, I(6)}}, {{kIOMACAddress, D("AAqVqrvM")}},
                               {}, "IO80211Interface");
        break;
    case kInternalModem:
        machine.addSerialPort("modem", "modem", kIOSerialBSDModemType, {{kIOV92ModemKey, I(1)}});
        break;
    case kFireWire:
        // An eight-byte address is accepted on FireWire, though the same length makes en5 below
        // fail: the system version test makes a set with this port on 10.4 and 10.5 and expects
        // noErr.
        machine.addNetworkPort({{kIOBSDNameKey, S("fw0")}, {kIOInterfaceType, I(144)}},
                               {{kIOMACAddress, D("AAqV//4BAgM=")}}, {}, "IOFWInterface");
        break;
    case kEthernetWithLongAddress: // an eight-byte address does not parse as an Ethernet MAC
        machine.addNetworkPort({{kIOBSDNameKey, S("en5")}, {kIOInterfaceType, I(6)}}, {{kIOMACAddress, D("ABEiM0RVZnc=")}});
        break;
    case kEthernetWithoutAddress: // the scanner lists it without a MACAddress
        machine.addNetworkPort({{kIOBSDNameKey, S("en6")}, {kIOInterfaceType, I(6)}}, {});
        break;
    }
}

// The one-service preferences on a machine with the given ports.
class Machine : public OneServicePrefs {
public:
    // The base class is constructed first, so prefs().root() already exists when the registry
    // description is written into it. The builder can go out of scope afterwards, because the
    // scanner works from the written file.
    Machine(const char *systemVersion, std::initializer_list<Port> ports) : OneServicePrefs(systemVersion)
    {
        RegistryBuilder machine;
        for (Port port : ports) AddPort(machine, port);
        machine.write(prefs().root());
    }
};

// The err default of -1 differs from noErr, so a result that was never filled in cannot pass for
// success.
struct NewSetResult {
    OSStatus err = -1;
    std::string setID;
};

// Calls MoreSCNewSet and turns the returned set ID into a std::string, so tests can build
// preference paths from it without handling CF ownership. On failure setID stays empty.
NewSetResult NewSet(const char *name)
{
    CFStringRef setID = nullptr;
    NewSetResult result;
    result.err = MoreSCNewSet(Str(name).get(), &setID);
    // The caller owns the returned ID. This reference releases it on return, which is why its text
    // is copied out first.
    CFRef<CFStringRef> held(setID);
    if (setID) result.setID = Text(setID);
    return result;
}

// The names of the set's services in its service order.
std::vector<std::string> ServiceNames(const Committed &file, const std::string &setID)
{
    // ServiceOrder holds IDs local to the set. The set's link for an ID leads to the service's own
    // entry under /NetworkServices, and the user-visible name is read from there.
    std::vector<std::string> names;
    for (const auto &localID : file.strings("/Sets/" + setID + "/Network/Global/IPv4/ServiceOrder")) {
        std::string target = file.linkTarget(setID, localID);
        names.push_back(file.text(target + "/UserDefinedName"));
    }
    return names;
}

// Ports are described as AirPort, Ethernet, modem but expected as modem, Ethernet, AirPort, so
// keeping the order of the description would fail. The expected order agrees with the SortOrder
// values 0, 6 and 10 that the port naming tests require for these three.
TEST(NewSet, MakesOneNamedServicePerPortInTheScannersOrder)
{
    Machine machine("10.4.11", {kAirPort, kBuiltInEthernet, kInternalModem});
    NewSetResult made = NewSet("Travel");
    ASSERT_EQ(made.err, noErr);

    Committed file = machine.prefs().committed();
    const std::string set = "/Sets/" + made.setID;
    EXPECT_EQ(file.text(set + "/UserDefinedName"), "Travel");
    // Making a set does not select it: the set that was current before stays current.
    EXPECT_EQ(file.text("/CurrentSet"), "/Sets/1");
    EXPECT_EQ(ServiceNames(file, made.setID), (std::vector<std::string>{"Internal Modem", "Built-in Ethernet", "AirPort"}));
    // each service is whole: one check per kind
    std::vector<std::string> order = file.strings(set + "/Network/Global/IPv4/ServiceOrder");
    // An ASSERT, because the next lines index order[0] to order[2] and would read past the end of
    // a shorter list.
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(file.text(file.linkTarget(made.setID, order[0]) + "/Modem/ConnectionScript"), "");
    // The six address bytes given to en0 in AddPort come back as lower-case hex pairs joined by
    // colons.
    EXPECT_EQ(file.text(file.linkTarget(made.setID, order[1]) + "/Ethernet/MACAddress"), "00:0a:95:01:02:03");
    EXPECT_TRUE(file.has(file.linkTarget(made.setID, order[2]) + "/AirPort"));
    // the old set and its service are untouched
    EXPECT_EQ(file.strings("/Sets/1/Network/Global/IPv4/ServiceOrder"), std::vector<std::string>{"A1"});
    // A1 from the starting preferences plus the three new services makes four.
    EXPECT_EQ(file.keys("/NetworkServices").size(), 4u);
}

// One system version and what a new set must hold on it. The lists are compared whole, so an extra
// service or key fails a row just as a missing one does.
struct VersionCase {
    const char *description;
    const char *systemVersion;
    std::vector<std::string> services;
    std::vector<std::string> globals;
    std::vector<std::string> globalIPv4;
};

// FireWire is described before Ethernet, yet its service is expected second. On 10.3.9 the port is
// still in the registry but must give no service.
TEST(NewSet, TakesFireWireAndGlobalsByTheSystemVersion)
{
    const VersionCase cases[] = {
        // clang-format off
        {"10.3: no FireWire service; IPv4 and NetInfo globals", "10.3.9", {"Built-in Ethernet"},
         {"IPv4", "NetInfo"}, {"PPPOverridePrimary", "ServiceOrder"}},
        {"10.4: FireWire too; IPv4 and NetInfo globals", "10.4.11", {"Built-in Ethernet", "Built-in FireWire"},
         {"IPv4", "NetInfo"}, {"PPPOverridePrimary", "ServiceOrder"}},
        {"10.5: IPv4 globals only", "10.5", {"Built-in Ethernet", "Built-in FireWire"}, {"IPv4"}, {"ServiceOrder"}},
        // clang-format on
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.description);
        // Built inside the loop so that a row starts from fresh preferences with its own system
        // version.
        Machine machine(row.systemVersion, {kFireWire, kBuiltInEthernet});
        NewSetResult made = NewSet("Office");
        ASSERT_EQ(made.err, noErr);

        Committed file = machine.prefs().committed();
        const std::string globals = "/Sets/" + made.setID + "/Network/Global";
        EXPECT_EQ(ServiceNames(file, made.setID), row.services);
        EXPECT_EQ(file.keys(globals), row.globals);
        EXPECT_EQ(file.keys(globals + "/IPv4"), row.globalIPv4);
    }
}

// Finding no ports is not an error: the set is still made, named and committed.
TEST(NewSet, OnAMachineWithoutPortsIsASetWithoutServices)
{
    Machine machine("10.5", {});
    NewSetResult made = NewSet("Empty");
    ASSERT_EQ(made.err, noErr);
    Committed file = machine.prefs().committed();
    EXPECT_EQ(file.text("/Sets/" + made.setID + "/UserDefinedName"), "Empty");
    EXPECT_EQ(file.strings("/Sets/" + made.setID + "/Network/Global/IPv4/ServiceOrder"), std::vector<std::string>{});
    EXPECT_EQ(file.keys("/Sets/" + made.setID + "/Network/Service"), std::vector<std::string>{});
}

// Works without OneServicePrefs, since the point is a root where the test has written nothing but
// the registry description. MoreSCNewSet has to create the preferences itself.
TEST(NewSet, OnAFreshSystemMakesTheFirstPreferences)
{
    netprefs::test::TempRoot root;
    // Declared after root, so the variable is restored before the directory it points into goes
    // away.
    ScopedEnv config("XDG_CONFIG_HOME", (root.path() / "config").c_str());
    RegistryBuilder machine;
    AddPort(machine, kBuiltInEthernet);
    machine.write(root);
    // The system version is remembered between calls; without this, one read by an earlier test
    // could be applied to this root.
    MoreSCForgetSystemVersion();

    CFStringRef setID = nullptr;
    ASSERT_EQ(MoreSCNewSet(CFSTR("Automatic"), &setID), noErr);
    // Keeps the ID alive until the end of the test, because the name lookup below still uses it.
    CFRef<CFStringRef> held(setID);
    EXPECT_TRUE(root.exists(kPrefsFile));
    CFStringRef name = nullptr;
    EXPECT_EQ(MoreSCCopyUserVisibleNameOfSet(setID, &name), noErr);
    CFRef<CFStringRef> heldName(name);
    EXPECT_EQ(Text(name), "Automatic");
}

// An initializer_list does not own its elements. The arrays behind ports live as long as the local
// table the rows are braced into, so a row must not be copied out to outlive it.
struct FailureCase {
    const char *description;
    std::initializer_list<Port> ports;
    const char *failCall; // a store call made to fail the first time, or null
    OSStatus expected;
};

TEST(NewSet, AFailureLeavesNeitherTheSetNorItsServices)
{
    const FailureCase cases[] = {
        {"the second service fails", {kBuiltInEthernet, kEthernetWithLongAddress}, nullptr, coreFoundationUnknownErr},
        {"a network port has no hardware address", {kBuiltInEthernet, kEthernetWithoutAddress}, nullptr, -1},
        {"the commit fails", {kBuiltInEthernet, kAirPort}, "SCPreferencesCommitChanges", kSCStatusFailed},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.description);
        Machine machine("10.4.11", row.ports);
        // Comparing the file's raw bytes catches any leftover, including keys that a check of the
        // set and its services would miss.
        const std::string before = machine.prefs().bytes();
        StoreCalls calls;
        // The final 1 limits the failure to the first call of the named function.
        if (row.failCall) calls.failCall(row.failCall, kSCStatusFailed, 1);

        CFStringRef setID = nullptr;
        EXPECT_EQ(MoreSCNewSet(CFSTR("Broken"), &setID), row.expected);
        EXPECT_EQ(setID, nullptr);
        EXPECT_EQ(machine.prefs().bytes(), before);
    }
}

// The set is made between an outer open and close that also hold a rename. The undo must therefore
// remove just the new set and its services from the shared open preferences: dropping all pending
// changes would lose the rename.
TEST(NewSet, AFailureInsideABracketThatCommitsLeavesNoTrace)
{
    Machine machine("10.4.11", {kBuiltInEthernet, kEthernetWithLongAddress});
    OSStatus outer = MoreSCOpen(false, false);
    if (outer == noErr) outer = MoreSCRenameSet(CFSTR("1"), CFSTR("Renamed"));
    CFStringRef setID = nullptr;
    EXPECT_EQ(MoreSCNewSet(CFSTR("Broken"), &setID), coreFoundationUnknownErr);
    // MoreSCNewSet's error was not stored in outer, which is still noErr if the open and the
    // rename worked. The close therefore commits, and whatever the failed call had left behind
    // would reach the file.
    MoreSCClose(&outer, true);
    ASSERT_EQ(outer, noErr);

    Committed file = machine.prefs().committed();
    EXPECT_EQ(file.text("/Sets/1/UserDefinedName"), "Renamed");
    EXPECT_EQ(file.keys("/Sets"), std::vector<std::string>{"1"});
    EXPECT_EQ(file.keys("/NetworkServices"), std::vector<std::string>{"A1"});
}

} // namespace
