// Making a new service from a port dictionary: the entities of each kind of
// port, the modem script, its place in the set, and the undo on failure.
#include "new_prefs.h"

#include <MoreSCF/MoreSCFCCLScanner.h>
#include <MoreSCF/MoreSCFDigest.h>

#include <utility>

namespace {

using namespace netprefs::test::core;

// The root's write() gets this folder with a slash and a script name added, so the modem scripts
// land where the library looks for them under the test root.
constexpr std::string_view kScriptsFolder = netprefs::layout::kSystemModemScriptsFolder;
// With no default script chosen, this is the name a new modem service is expected to take when it
// is installed. It is also the one script a ServiceRoot installs unless told otherwise.
constexpr const char *kV90 = "Apple Internal 56K Modem (v.90)";

// The one-service preferences, a system version, and the modem scripts given.
class ServiceRoot : public OneServicePrefs {
public:
    // The base class builds the root first, so the scripts can be written into it here. Passing an
    // empty list writes none, which is how a system without modem scripts is set up.
    ServiceRoot(const char *systemVersion, const std::vector<std::string> &scripts = {kV90})
        : OneServicePrefs(systemVersion)
    {
        // The content is the same for all scripts, because the tests look only at which name ends
        // up in Modem/ConnectionScript.
        for (const auto &script : scripts) prefs().root().write(std::string(kScriptsFolder) + "/" + script, "ATZ\n");
    }
};

// A port dictionary as the port scanner makes it.
struct PortKeys {
    const char *name;
    const char *hardware;
    const char *deviceName;
    const char *mac = nullptr;     // network ports only
    int onHold = -1;               // modems: SupportsModemOnHold, -1 for none
    const char *variant = nullptr; // modems: HardwareVariant
};

// Optional keys are left out rather than stored as null, so one helper makes both well-formed
// ports and ones with a key missing, which the death test needs.
CFRef<CFDictionaryRef> PortDict(const PortKeys &keys)
{
    // The CFType callbacks make the dictionary retain its keys and values, so the temporary
    // strings from Str() below may be released at the end of their statements.
    CFMutableDictionaryRef port =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    std::string hardware = keys.hardware;
    // AirPort has no branch of its own and falls through to the Ethernet type. What tells it from
    // an Ethernet port is the hardware key alone.
    CFStringRef type = hardware == "Modem"      ? kSCValNetInterfaceTypePPP
                       : hardware == "FireWire" ? kSCValNetInterfaceTypeFireWire
                                                : kSCValNetInterfaceTypeEthernet;
    CFDictionarySetValue(port, kSCPropUserDefinedName, Str(keys.name).get());
    CFDictionarySetValue(port, kSCPropNetInterfaceHardware, Str(keys.hardware).get());
    CFDictionarySetValue(port, kSCPropNetInterfaceType, type);
    CFDictionarySetValue(port, kSCPropNetInterfaceDeviceName, Str(keys.deviceName).get());
    // All ports get the same rank, whatever their hardware. These tests hand over one port at a
    // time, so nothing is sorted by it.
    CFQDictionarySetNumber(port, CFSTR("SortOrder"), 6);
    // Network ports go without a subtype, and the en0 row checks that Interface/SubType is then
    // absent from the service too.
    if (hardware == "Modem") CFDictionarySetValue(port, kSCPropNetInterfaceSubType, kSCValNetInterfaceSubTypePPPSerial);
    if (keys.mac) CFDictionarySetValue(port, kSCPropMACAddress, Str(keys.mac).get());
    // Zero is a value of its own here: it writes the key, while -1 leaves it out. The row with 0
    // expects the service to drop the key again.
    if (keys.onHold >= 0) CFQDictionarySetNumber(port, kSCPropNetInterfaceSupportsModemOnHold, keys.onHold);
    if (keys.variant) CFDictionarySetValue(port, CFSTR("HardwareVariant"), Str(keys.variant).get());
    // The CFRef takes over the reference from the create call, so no release is needed.
    return CFRef<CFDictionaryRef>(port);
}

const PortKeys kEn0{"Built-in Ethernet", "Ethernet", "en0", "00:0A:95:01:02:03"};

struct Made {
    // Starts as a failure, so a result that was never filled in cannot pass for noErr.
    OSStatus err = -1;
    std::string serviceID;
};

// Calls the library outside any bracket, so a success is already committed when this returns and
// the caller can read the file at once. A null setID stands for the current set, which is "1" in
// these preferences.
Made NewService(const PortKeys &keys, CFStringRef setID = nullptr)
{
    CFStringRef serviceID = nullptr;
    Made made;
    // The temporary dictionary lives to the end of this statement, which covers the whole call.
    made.err = MoreSCNewService(setID, PortDict(keys).get(), &serviceID);
    // The caller owns the returned ID. It is released when this function returns, so its text is
    // copied out first, and a null ID after a failure leaves the string empty.
    CFRef<CFStringRef> held(serviceID);
    if (serviceID) made.serviceID = Text(serviceID);
    return made;
}

struct ServiceCase {
    const char *description;
    const char *systemVersion;
    PortKeys port;
    std::vector<std::string> entities;                       // the service's keys
    std::vector<std::pair<std::string, std::string>> values; // path below the service, text
    std::vector<std::string> absent;                         // paths below the service
};

TEST(NewService, WritesTheEntitiesOfEachKindOfPort)
{
    // The sort is by character code, capitals before small letters: "IPv6" comes before
    // "Interface" because P precedes n, and "PPP" before "Proxies" for a like reason.
    const std::vector<std::string> kNetwork = {"AppleTalk", "DNS", "Ethernet", "IPv4", "IPv6", "Interface", "PPP",
                                               "Proxies", "UserDefinedName"};
    // LCP echo depends on the device as well as the kind: it is on for en0, AirPort and the device
    // "modem", and off for en1 Ethernet, fw0 and usbmodem1a21. Network ports carry an inactive PPP
    // entity with a 1800 second timer, or 900 on 10.1, while the modem's is active with 600.
    const ServiceCase cases[] = {
        // clang-format off
        {"built-in Ethernet en0 on 10.4", "10.4.11", kEn0, kNetwork,
         {{"UserDefinedName", "Built-in Ethernet"},
          {"Interface/DeviceName", "en0"}, {"Interface/Hardware", "Ethernet"}, {"Interface/Type", "Ethernet"},
          {"Interface/UserDefinedName", "Built-in Ethernet"},
          {"Proxies/FTPPassive", "1"},
          {"AppleTalk/ConfigMethod", "Node"}, {"AppleTalk/__INACTIVE__", "1"},
          {"IPv4/ConfigMethod", "DHCP"}, {"IPv6/ConfigMethod", "Automatic"},
          {"PPP/__INACTIVE__", "1"}, {"PPP/LCPEchoEnabled", "1"}, {"PPP/DisconnectOnIdle", "0"},
          {"PPP/DisconnectOnIdleTimer", "1800"},
          {"Ethernet/MACAddress", "00:0a:95:01:02:03"}},
         {"Interface/SubType", "DNS/ServerAddresses", "IPv4/Addresses"}},
        {"another Ethernet port en1: no LCP echo", "10.4.11",
         {"Ethernet 2", "Ethernet", "en1", "00:0a:95:01:02:04"}, kNetwork,
         {{"PPP/LCPEchoEnabled", "0"}, {"Ethernet/MACAddress", "00:0a:95:01:02:04"}}, {}},
        {"AirPort on 10.4: an AirPort entity without its MAC, LCP echo on", "10.4.11",
         {"AirPort", "AirPort", "en1", "00:0a:95:aa:bb:cc"},
         {"AirPort", "AppleTalk", "DNS", "IPv4", "IPv6", "Interface", "PPP", "Proxies", "UserDefinedName"},
         {{"Interface/Hardware", "AirPort"}, {"PPP/LCPEchoEnabled", "1"}},
         {"AirPort/MACAddress", "AirPort/PreferredNetwork"}},
        {"AirPort on 10.3 keeps its MAC", "10.3.9",
         {"AirPort", "AirPort", "en1", "00:0a:95:aa:bb:cc"},
         {"AirPort", "AppleTalk", "DNS", "IPv4", "IPv6", "Interface", "PPP", "Proxies", "UserDefinedName"},
         {{"AirPort/MACAddress", "00:0a:95:aa:bb:cc"}}, {}},
        {"FireWire: no link entity", "10.4.11",
         {"Built-in FireWire", "FireWire", "fw0", "00:0a:95:ff:fe:01:02:03"},
         {"AppleTalk", "DNS", "IPv4", "IPv6", "Interface", "PPP", "Proxies", "UserDefinedName"},
         {{"Interface/Type", "FireWire"}, {"PPP/LCPEchoEnabled", "0"}}, {}},
        {"internal modem with modem-on-hold", "10.4.11",
         {"Internal Modem", "Modem", "modem", nullptr, 1},
         {"DNS", "IPv4", "IPv6", "Interface", "Modem", "PPP", "Proxies", "UserDefinedName"},
         {{"Interface/SubType", "PPPSerial"}, {"Interface/Type", "PPP"}, {"Interface/SupportsModemOnHold", "1"},
          {"IPv4/ConfigMethod", "PPP"}, {"PPP/LCPEchoEnabled", "1"}, {"PPP/DisconnectOnIdle", "1"},
          {"PPP/DisconnectOnIdleTimer", "600"},
          {"Modem/ConnectionScript", kV90}, {"Modem/DataCompression", "1"}, {"Modem/Speaker", "1"},
          {"Modem/DialMode", "WaitForDialTone"}, {"Modem/HoldEnabled", "0"}, {"Modem/HoldReminder", "1"}},
         {"PPP/__INACTIVE__", "AppleTalk"}},
        {"internal modem without modem-on-hold", "10.4.11",
         {"Internal Modem", "Modem", "modem", nullptr, 0},
         {"DNS", "IPv4", "IPv6", "Interface", "Modem", "PPP", "Proxies", "UserDefinedName"},
         {{"Modem/ConnectionScript", kV90}},
         {"Interface/SupportsModemOnHold", "Modem/HoldReminder", "Modem/HoldEnabled"}},
        {"USB modem with a hardware variant: no LCP echo", "10.4.11",
         {"USB Modem", "Modem", "usbmodem1a21", nullptr, -1, "Bluetooth"},
         {"DNS", "IPv4", "IPv6", "Interface", "Modem", "PPP", "Proxies", "UserDefinedName"},
         {{"PPP/LCPEchoEnabled", "0"}, {"Interface/HardwareVariant", "Bluetooth"}}, {}},
        {"en0 on 10.2: no IPv6", "10.2.8", kEn0,
         {"AppleTalk", "DNS", "Ethernet", "IPv4", "Interface", "PPP", "Proxies", "UserDefinedName"},
         {{"Proxies/FTPPassive", "1"}}, {}},
        {"en0 on 10.1: no IPv6, FTP passive off, the 10.1 PPP options", "10.1.5", kEn0,
         {"AppleTalk", "DNS", "Ethernet", "IPv4", "Interface", "PPP", "Proxies", "UserDefinedName"},
         {{"Proxies/FTPPassive", "0"}, {"PPP/DisconnectOnIdleTimer", "900"}, {"PPP/LCPEchoEnabled", "1"}}, {}},
        // clang-format on
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.description);
        // A new root for each row sets the system version afresh and keeps services of earlier
        // rows out of the file.
        ServiceRoot root(row.systemVersion);
        Made made = NewService(row.port);
        ASSERT_EQ(made.err, noErr);

        Committed file = root.prefs().committed();
        // The entities are stored once under /NetworkServices. A set holds a link to them, so this
        // path is the same whichever set the service joined.
        const std::string service = "/NetworkServices/" + made.serviceID;
        EXPECT_EQ(file.keys(service), row.entities);
        for (const auto &[path, text] : row.values) EXPECT_EQ(file.text(service + "/" + path), text) << path;
        // Mostly for keys inside an entity, which the list of entities above cannot see, such as
        // AirPort/MACAddress on 10.4.
        for (const auto &path : row.absent) EXPECT_FALSE(file.has(service + "/" + path)) << path;
        // The switch is global, so a call that left it on would change how later IPv4 entities are
        // made.
        EXPECT_FALSE(gMoreSCCreateIPv4EntityDontCheck);
    }
}

// The file lists keys sorted; the order in which the entities were added is
// the order of the service's dictionary inside the bracket that made them.
TEST(NewService, AddsTheEntitiesInTheirOrder)
{
    // The entity for the link or the modem comes last in both rows. UserDefinedName is not listed,
    // although the file has it, because it is a plain string beside the entities.
    const std::pair<PortKeys, std::vector<std::string>> cases[] = {
        {kEn0, {"Interface", "Proxies", "AppleTalk", "DNS", "IPv4", "IPv6", "PPP", "Ethernet"}},
        {{"Internal Modem", "Modem", "modem", nullptr, 1}, {"Interface", "Proxies", "DNS", "IPv4", "IPv6", "PPP", "Modem"}},
    };
    for (const auto &[port, expected] : cases) {
        SCOPED_TRACE(port.name);
        ServiceRoot root("10.4.11");
        CFStringRef serviceID = nullptr;
        CFArrayRef protocols = nullptr;
        // The outer bracket keeps the new service in memory, where its dictionary can be read
        // before anything is written. Later steps run only while err is noErr, so the first
        // failure is the one reported.
        OSStatus err = MoreSCOpen(false, false);
        if (err == noErr) err = MoreSCNewService(nullptr, PortDict(port).get(), &serviceID);
        if (err == noErr) err = MoreSCCopyEntities(nullptr, serviceID, &protocols, nullptr);
        // Closing with false gives up the changes, since the order has already been copied out.
        MoreSCClose(&err, false);
        // Both results are put under ownership before the assertion, which returns from the test
        // when it fails and would otherwise leak them.
        CFRef<CFStringRef> heldID(serviceID);
        CFRef<CFArrayRef> heldProtocols(protocols);
        ASSERT_EQ(err, noErr);
        EXPECT_EQ(Texts(protocols), expected);
    }
}

// The first call names the set and the second passes null. Both must reach set "1", since it is
// the current one.
TEST(NewService, LinksTheServiceLastInTheSetsServiceOrder)
{
    ServiceRoot root("10.4.11");
    Made first = NewService(kEn0, CFSTR("1"));
    Made second = NewService({"AirPort", "AirPort", "en1", "00:0a:95:aa:bb:cc"});
    ASSERT_EQ(first.err, noErr);
    ASSERT_EQ(second.err, noErr);
    EXPECT_NE(first.serviceID, second.serviceID);

    Committed file = root.prefs().committed();
    // A1 is the service of the fixture and keeps its first place. New services are appended in the
    // order they were made.
    EXPECT_EQ(file.strings("/Sets/1/Network/Global/IPv4/ServiceOrder"),
              (std::vector<std::string>{"A1", first.serviceID, second.serviceID}));
    // An entry in the order is an ID local to the set, so its link is followed to prove that it
    // leads to the stored service.
    EXPECT_EQ(file.linkTarget("1", second.serviceID), "/NetworkServices/" + second.serviceID);
}

struct ScriptCase {
    const char *description;
    std::vector<std::string> installed;
    const char *expected;
};

TEST(NewService, GivesAModemTheDefaultScriptOrTheFirstOrNone)
{
    // In the second row Zoom is written before A Script, yet A Script is expected, so "first"
    // means first by name and not by creation. The third row must still give a service, with
    // noErr.
    const ScriptCase cases[] = {
        {"the default installed", {"A Script", kV90, "Zoom"}, kV90},
        {"the default not installed: the first script", {"Zoom", "A Script"}, "A Script"},
        {"no modem scripts: an empty name", {}, ""},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.description);
        ServiceRoot root("10.4.11", row.installed);
        Made made = NewService({"USB Modem", "Modem", "usbmodem1a21"});
        ASSERT_EQ(made.err, noErr);
        EXPECT_EQ(root.prefs().committed().text("/NetworkServices/" + made.serviceID + "/Modem/ConnectionScript"),
                  row.expected);
    }
}

TEST(NewService, AStoreFailureAtTheCommitLeavesTheFileAsItWas)
{
    ServiceRoot root("10.4.11");
    // Raw bytes are compared rather than parsed values, so even a rewrite with equal content would
    // be noticed.
    const std::string before = root.prefs().bytes();
    StoreCalls calls;
    // Makes the first commit fail. By then the service is complete in memory, so this covers the
    // latest point at which the call can go wrong.
    calls.failCall("SCPreferencesCommitChanges", kSCStatusFailed, 1);

    CFStringRef serviceID = nullptr;
    // The store's own status comes back unchanged, and the ID stays null, so a caller cannot hold
    // the ID of a service that was not saved.
    EXPECT_EQ(MoreSCNewService(nullptr, PortDict(kEn0).get(), &serviceID), kSCStatusFailed);
    EXPECT_EQ(serviceID, nullptr);
    EXPECT_EQ(root.prefs().bytes(), before);
}

struct FailureCase {
    const char *description;
    const char *setID;
    PortKeys port;
    OSStatus expected;
};

// A failure part way leaves nothing: inside a bracket that commits another
// change, the set's services, order and the stored services are as before.
TEST(NewService, AFailurePartWayLeavesNoTraceOfTheService)
{
    // The bad address fails in the Ethernet entity, after the seven before it were added, so
    // nearly everything must be undone. Set "9" is not in the fixture, so there the service is
    // made but has nowhere to be linked.
    const FailureCase cases[] = {
        {"a MAC address that does not parse, at the last entity", "1", {"Ethernet", "Ethernet", "en0", "00-0a-95-01-02-03"}, -1},
        {"a set that does not exist, before linking", "9", kEn0, kSCStatusNoKey},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.description);
        ServiceRoot root("10.4.11");
        CFStringRef serviceID = nullptr;
        OSStatus outer = MoreSCOpen(false, false);
        // The rename gives the outer bracket something to commit. Any leftover of the failed
        // service would be written along with it.
        if (outer == noErr) outer = MoreSCRenameSet(CFSTR("1"), CFSTR("Renamed"));
        // The failure is compared here and kept out of outer. Stored there, it would reach
        // MoreSCClose as the bracket's own error.
        EXPECT_EQ(MoreSCNewService(Str(row.setID).get(), PortDict(row.port).get(), &serviceID), row.expected);
        MoreSCClose(&outer, true);
        ASSERT_EQ(outer, noErr);
        EXPECT_EQ(serviceID, nullptr);

        Committed file = root.prefs().committed();
        // Proves that the bracket did commit. Without it the checks below would also pass if
        // nothing had been written.
        EXPECT_EQ(file.text("/Sets/1/UserDefinedName"), "Renamed");
        EXPECT_EQ(file.keys("/NetworkServices"), std::vector<std::string>{"A1"});
        EXPECT_EQ(file.keys("/Sets/1/Network/Service"), std::vector<std::string>{"A1"});
        EXPECT_EQ(file.strings("/Sets/1/Network/Global/IPv4/ServiceOrder"), std::vector<std::string>{"A1"});
        // The failed attempt to link into set "9" must not have created that set.
        EXPECT_EQ(file.keys("/Sets"), std::vector<std::string>{"1"});
    }
}

TEST(NewService, AFailureOnItsOwnCommitsNothing)
{
    ServiceRoot root("10.4.11");
    const std::string before = root.prefs().bytes();
    StoreCalls calls;
    CFStringRef serviceID = nullptr;
    EXPECT_EQ(MoreSCNewService(nullptr, PortDict({"Ethernet", "Ethernet", "en0", "bad"}).get(), &serviceID), -1);
    // The failure has to stop the call before its commit, not write the service and then take it
    // back.
    EXPECT_EQ(calls.commits(), 0);
    EXPECT_EQ(root.prefs().bytes(), before);
}

// A missing address ends the process, while one that does not parse returns -1 as above: the first
// is a caller's mistake, the second is bad data. EXPECT_DEATH runs the call in a child process, so
// the test itself carries on.
TEST(NewServiceDeathTest, RefusesAPortTheScannerWouldNotMake)
{
    ServiceRoot root("10.4.11");
    CFRef<CFDictionaryRef> noMac = PortDict({"Ethernet", "Ethernet", "en0"});
    EXPECT_DEATH(MoreSCNewService(nullptr, noMac.get(), nullptr), "failed assertion");
    CFRef<CFDictionaryRef> variant = PortDict({"Ethernet", "Ethernet", "en0", "00:0a:95:01:02:03", -1, "Bluetooth"});
    // The pattern names the assertion on variant, so stopping at another one would fail the test.
    // The parentheses are escaped because the text is a regular expression.
    EXPECT_DEATH(MoreSCNewService(nullptr, variant.get(), nullptr), "failed assertion `\\(variant == NULL\\)");
}

} // namespace
