// Configuring the current set for one connection: the common step that
// applies a dictionary of entities to the services on one port, and the
// dial-up recipe that builds that dictionary from digests.
#include "helpers_fixture.h"
#include "inet.h"

namespace {

using namespace netprefs::test::helpers;
using netprefs::test::Inet;

// The port the fixture's service M sits on. The tests hand it to the recipes as the port and
// expect to read it back from M's Interface/DeviceName, so the two texts have to stay equal.
const char kModem[] = "ZALTORMobile-Modem";

// Service settings: protocol name to an entity of string values.
using Settings = std::vector<std::pair<const char *, std::vector<std::pair<const char *, const char *>>>>;

// Nests one string dictionary for each protocol in an outer one. Empty settings give an empty
// dictionary, not null, which is what the "only switch the service on" case needs. A protocol
// listed twice would keep its later entity, because setting a key replaces its value.
CFRef<CFDictionaryRef> SettingsDict(const Settings &settings)
{
    CFMutableDictionaryRef dict =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (const auto &[protocol, entries] : settings) {
        CFRef<CFMutableDictionaryRef> entity(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                       &kCFTypeDictionaryValueCallBacks));
        // The dictionary retains both key and value, so the temporaries from Str may go at the end
        // of the statement.
        for (const auto &[key, value] : entries) CFDictionarySetValue(entity.get(), Str(key).get(), Str(value).get());
        CFDictionarySetValue(dict, Str(protocol).get(), entity.get());
    }
    // The constructor takes over the reference that the create call returned; CFRef::retain is the
    // form for borrowed values.
    return CFRef<CFDictionaryRef>(dict);
}

// What every successful recipe leaves: the modem's side ports off, the
// services on other devices as they were, the current set's ID handed back and
// its name kept.
void ExpectOnlyTheRecipesServicesChanged(const Committed &before, const Committed &after, CFStringRef newSetID,
                                         std::initializer_list<const char *> untouched = {"E", "W"})
{
    // The set handed back is the current one, with the ID it already had. That is also why the
    // keys under /Sets have to be the same before and after.
    EXPECT_EQ("1", Text(newSetID));
    CFStringRef currentSet = nullptr;
    // A failed ASSERT in a helper returns from the helper alone; the calling test goes on with its
    // own checks.
    ASSERT_EQ(noErr, MoreSCCopyCurrentSet(&currentSet));
    CFRef<CFStringRef> current(currentSet);
    EXPECT_TRUE(CFEqual(current.get(), newSetID));
    // The tests ask for the name "Travel", yet the set has to stay "Home".
    EXPECT_EQ("Home", after.text("/Sets/1/UserDefinedName"));
    EXPECT_EQ(before.keys("/Sets"), after.keys("/Sets"));

    // D and P are the modem's side ports. They are switched off whichever service the recipe
    // configures, even when no service matches the port.
    EXPECT_EQ("1", after.text("/NetworkServices/D/__INACTIVE__"));
    EXPECT_EQ("1", after.text("/NetworkServices/P/__INACTIVE__"));
    for (const char *serviceID : untouched) {
        SCOPED_TRACE(serviceID);
        std::string path = std::string("/NetworkServices/") + serviceID;
        // Compares the whole subtree of the service, so a key added or removed anywhere below it
        // fails as well as a changed value.
        EXPECT_TRUE(CFEqual(before.at(path), after.at(path)));
    }
}

TEST(SingleServiceSet, ConfiguresTheServicesOnThePortAndSwitchesTheModemsSidePortsOff)
{
    const Settings pppAndInterface = {{"PPP", {{"AuthName", "new-user"}}},
                                      {"Interface", {{"SubType", "PPPoE"}, {"Extra", "x"}}}};
    struct {
        const char *desc;
        const char *port;
        Settings settings;
        std::vector<std::pair<std::string, std::string>> expected; // path below /NetworkServices/M, text
    } cases[] = {
        // clang-format off
        {"no service on the port: only the side ports change", "ttyUSB9", pppAndInterface,
         {{"__INACTIVE__", "1"}, {"PPP/AuthName", "old-user"}, {"Interface/SubType", "PPPSerial"}}},
        {"empty settings only switch the service on", kModem, {},
         {{"__INACTIVE__", "<null>"}, {"PPP/AuthName", "old-user"}, {"PPP/DialOnDemand", "1"},
          {"Modem/ConnectionScript", "Old Script"}}},
        {"PPP is replaced whole, the Interface merged key by key", kModem, pppAndInterface,
         {{"__INACTIVE__", "<null>"}, {"PPP/AuthName", "new-user"}, {"PPP/DialOnDemand", "<null>"},
          {"Interface/DeviceName", kModem}, {"Interface/Hardware", "Modem"}, {"Interface/Type", "PPP"},
          {"Interface/SubType", "PPPoE"}, {"Interface/Extra", "x"}, {"Modem/ConnectionScript", "Old Script"},
          {"UserDefinedName", "Mobile"}}},
        {"an entity the service lacks is added", kModem, {{"IPv4", {{"ConfigMethod", "PPP"}}}},
         {{"IPv4/ConfigMethod", "PPP"}, {"PPP/AuthName", "old-user"}}},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Prefs prefs(HelpersFixture("single-service.plist"));
        Committed before = prefs.committed();
        StoreCalls calls;
        CFStringRef newSetID = nullptr;
        ASSERT_EQ(noErr, MoreSCMakeNewSingleServiceSet(Str(c.port).get(), Str("Travel").get(),
                                                       SettingsDict(c.settings).get(), &newSetID));
        CFRef<CFStringRef> setID(newSetID);
        EXPECT_EQ(1, calls.commits());
        EXPECT_EQ(1, calls.count("SCPreferencesApplyChanges"));

        Committed after = prefs.committed();
        ExpectOnlyTheRecipesServicesChanged(before, after, setID.get());
        for (const auto &[path, text] : c.expected) {
            EXPECT_EQ(text, after.text("/NetworkServices/M/" + path)) << path;
        }
    }
}

// Null is allowed for the ID. The recipe still has to do its work, which shows in M losing its
// __INACTIVE__ key.
TEST(SingleServiceSet, WorksWithoutAnOutParameterForTheSetID)
{
    Prefs prefs(HelpersFixture("single-service.plist"));
    ASSERT_EQ(noErr, MoreSCMakeNewSingleServiceSet(Str(kModem).get(), Str("Travel").get(),
                                                   SettingsDict({}).get(), nullptr));
    EXPECT_FALSE(prefs.committed().has("/NetworkServices/M/__INACTIVE__"));
}

// Services are handled in the order the set lists them, and the first one whose device name cannot
// be read ends the walk. What was done before it is still committed, although the call returns an
// error.
TEST(SingleServiceSet, StopsAtAServiceWithoutADeviceNameKeepingEarlierChanges)
{
    // the current set lists D (the diagnostic port), U (no device name), P, M
    Prefs prefs(HelpersFixture("single-service-unnamed.plist"));
    Committed before = prefs.committed();
    CFStringRef newSetID = nullptr;
    EXPECT_EQ(coreFoundationUnknownErr,
              MoreSCMakeNewSingleServiceSet(Str(kModem).get(), Str("Travel").get(),
                                            SettingsDict({{"PPP", {{"AuthName", "new-user"}}}}).get(), &newSetID));
    // The out-parameter stays null on failure, so there is nothing to release.
    EXPECT_EQ(nullptr, newSetID);

    Committed after = prefs.committed();
    // D comes before U in the list, so it is already off when U stops the recipe.
    EXPECT_EQ("1", after.text("/NetworkServices/D/__INACTIVE__"));
    // P and M come after U and are not reached; M therefore keeps its old PPP entity even though
    // it is on the requested port.
    for (const char *untouched : {"/NetworkServices/U", "/NetworkServices/P", "/NetworkServices/M"}) {
        SCOPED_TRACE(untouched);
        EXPECT_TRUE(CFEqual(before.at(untouched), after.at(untouched)));
    }
}

// Merging works key by key and so needs a dictionary under Interface. A string there has to give
// paramErr instead of replacing the stored entity.
TEST(SingleServiceSet, AnInterfaceEntryThatIsNotADictionaryIsRefused)
{
    Prefs prefs(HelpersFixture("single-service.plist"));
    // Built by hand because SettingsDict can make only dictionaries as entities.
    CFRef<CFMutableDictionaryRef> settings(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(settings.get(), kSCEntNetInterface, CFSTR("PPPoE"));
    CFStringRef newSetID = nullptr;
    EXPECT_EQ(paramErr, MoreSCMakeNewSingleServiceSet(Str(kModem).get(), Str("Travel").get(), settings.get(), &newSetID));
    EXPECT_EQ(nullptr, newSetID);
    // M's Interface is still a dictionary with its device name, without which M could no longer be
    // matched to its port.
    EXPECT_EQ(kModem, prefs.committed().text("/NetworkServices/M/Interface/DeviceName"));
}

// ---- Dial-up ----

TEST(DialupSet, WithoutAPortNameGivesParamErrAndChangesNothing)
{
    Prefs prefs(HelpersFixture("single-service.plist"));
    std::string before = prefs.bytes();
    MoreSCPPPDigest ppp = {};
    // The digest is usable as it stands, which leaves the null port as the reason for the error.
    ppp.active = true;
    StoreCalls calls;
    CFStringRef newSetID = nullptr;
    EXPECT_EQ(paramErr, MoreSCMakeNewDialupSet(nullptr, Str("Travel").get(), nullptr, &ppp, nullptr, nullptr, &newSetID));
    EXPECT_EQ(nullptr, newSetID);
    // The port is checked before the store is opened, so a bad call costs no store access and
    // cannot leave a bracket open.
    EXPECT_EQ(0, calls.count("SCPreferencesCreate"));
    EXPECT_EQ(before, prefs.bytes());
}

TEST(DialupSet, WritesTheEntitiesOfTheGivenDigestsAndKeepsTheInterface)
{
    const char kPassword[] = "s3cret-Pa55";
    MoreSCPPPDigest ppp = {};
    ppp.active = true;
    ppp.authName = CFSTR("dial-user");
    ppp.authPassword = CFSTR("s3cret-Pa55");
    ppp.commRemoteAddress = CFSTR("*99#");
    MoreSCModemDigest modem = kMoreSCModemDigestDefault;
    modem.connectionScript = CFSTR("ZALTOR Mobile");
    MoreSCIPv4Digest ipv4 = {};
    ipv4.configMethod = kSCValNetIPv4ConfigMethodPPP;
    const UInt32 servers[] = {Inet(10, 0, 0, 1)};
    MoreSCDNSDigest dns = {};
    dns.serverAddressCount = 1;
    dns.serverAddresses = servers;

    struct {
        const char *desc;
        const MoreSCModemDigest *modem;
        const MoreSCIPv4Digest *ipv4;
        const MoreSCDNSDigest *dns;
        std::vector<std::pair<std::string, std::string>> expected; // path below /NetworkServices/M, text
    } cases[] = {
        // clang-format off
        {"PPP only: the other entities stay", nullptr, nullptr, nullptr,
         {{"Modem/ConnectionScript", "Old Script"}, {"IPv4", "<null>"}, {"DNS", "<null>"}}},
        {"every digest", &modem, &ipv4, &dns,
         {{"Modem/ConnectionScript", "ZALTOR Mobile"}, {"Modem/Speaker", "1"}, {"IPv4/ConfigMethod", "PPP"},
          {"DNS/ServerAddresses", "<array>"}}},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Prefs prefs(HelpersFixture("single-service.plist"));
        Committed before = prefs.committed();
        CFStringRef newSetID = nullptr;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        OSStatus status =
            MoreSCMakeNewDialupSet(Str(kModem).get(), Str("Travel").get(), c.modem, &ppp, c.ipv4, c.dns, &newSetID);
        std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        ASSERT_EQ(noErr, status);
        CFRef<CFStringRef> setID(newSetID);

        Committed after = prefs.committed();
        ExpectOnlyTheRecipesServicesChanged(before, after, setID.get());
        EXPECT_FALSE(after.has("/NetworkServices/M/__INACTIVE__"));
        EXPECT_FALSE(after.has("/NetworkServices/M/PPP/__INACTIVE__"));
        EXPECT_EQ("dial-user", after.text("/NetworkServices/M/PPP/AuthName"));
        EXPECT_EQ("*99#", after.text("/NetworkServices/M/PPP/CommRemoteAddress"));
        EXPECT_TRUE(CFEqual(before.at("/NetworkServices/M/Interface"), after.at("/NetworkServices/M/Interface")));
        for (const auto &[path, text] : c.expected) {
            EXPECT_EQ(text, after.text("/NetworkServices/M/" + path)) << path;
        }

        // the password as the PPP entity stores it, and nowhere in clear
        CFDictionaryRef entity = nullptr;
        ASSERT_EQ(noErr, MoreSCCopyEntity(nullptr, Str("M").get(), kSCEntNetPPP, &entity));
        CFRef<CFDictionaryRef> pppEntity(entity);
        CFDataRef encoded = nullptr;
        ASSERT_EQ(noErr, MoreSCFCopyEncodedPPPPassword(ppp.authPassword, &encoded));
        CFRef<CFDataRef> expectedPassword(encoded);
        EXPECT_TRUE(CFEqual(expectedPassword.get(), CFDictionaryGetValue(pppEntity.get(), kSCPropNetPPPAuthPassword)));
        EXPECT_EQ(std::string::npos, prefs.bytes().find(kPassword));
        EXPECT_EQ(std::string::npos, printed.find(kPassword));
    }
}

// ---- PPPoE ----

TEST(PPPoESet, WithoutAPortConfiguresTheDefaultEthernetPortsServiceForPPPoE)
{
    Prefs prefs(HelpersFixture("single-service.plist"));
    InstallRegistry("registry-two-ethernet.plist"); // en0 sorts first of its two Ethernet ports
    Committed before = prefs.committed();
    MoreSCPPPDigest ppp = {};
    ppp.active = true;
    ppp.authName = CFSTR("dsl-user");
    CFStringRef newSetID = nullptr;
    ASSERT_EQ(noErr, MoreSCMakeNewPPPoESet(nullptr, Str("Travel").get(), &ppp, nullptr, nullptr, &newSetID));
    CFRef<CFStringRef> setID(newSetID);

    Committed after = prefs.committed();
    ExpectOnlyTheRecipesServicesChanged(before, after, setID.get(), {"M", "W"});
    const std::pair<std::string, std::string> expected[] = {
        {"__INACTIVE__", "<null>"},
        {"IPv4/ConfigMethod", "PPP"},
        {"PPP/AuthName", "dsl-user"},
        {"PPP/__INACTIVE__", "<null>"},
        {"DNS", "<null>"},
        {"Interface/Type", "PPP"},
        {"Interface/SubType", "PPPoE"},
        {"Interface/DeviceName", "en0"},
        {"Interface/Hardware", "Ethernet"},
        {"UserDefinedName", "Built-in Ethernet"},
    };
    for (const auto &[path, text] : expected) EXPECT_EQ(text, after.text("/NetworkServices/E/" + path)) << path;
}

// The port en1 belongs to W. A digest that is given takes the place of the "PPP" method of the
// test above.
TEST(PPPoESet, TakesTheGivenPortAndIPv4Digest)
{
    Prefs prefs(HelpersFixture("single-service.plist"));
    Committed before = prefs.committed();
    MoreSCPPPDigest ppp = {};
    ppp.active = true;
    MoreSCIPv4Digest ipv4 = {};
    ipv4.configMethod = kSCValNetIPv4ConfigMethodManual;
    ipv4.address = Inet(192, 168, 0, 2);
    ASSERT_EQ(noErr, MoreSCMakeNewPPPoESet(Str("en1").get(), Str("Travel").get(), &ppp, &ipv4, nullptr, nullptr));

    Committed after = prefs.committed();
    EXPECT_FALSE(after.has("/NetworkServices/W/__INACTIVE__"));
    EXPECT_EQ("Manual", after.text("/NetworkServices/W/IPv4/ConfigMethod"));
    // The digest's single address is stored as an array with one dotted string.
    EXPECT_EQ((std::vector<std::string>{"192.168.0.2"}), after.strings("/NetworkServices/W/IPv4/Addresses"));
    EXPECT_EQ("PPPoE", after.text("/NetworkServices/W/Interface/SubType"));
    // E, which the default port would have picked in the test above, is left alone once a port is
    // named.
    EXPECT_TRUE(CFEqual(before.at("/NetworkServices/E"), after.at("/NetworkServices/E")));
}

// With no port given and no Ethernet port to default to, the recipe gives up while still looking
// for its port, hence no store is created.
TEST(PPPoESet, AMachineWithoutAnEthernetPortGivesParamErrAndChangesNothing)
{
    Prefs prefs(HelpersFixture("single-service.plist"));
    InstallRegistry("registry-modem-only.plist");
    std::string before = prefs.bytes();
    MoreSCPPPDigest ppp = {};
    ppp.active = true;
    StoreCalls calls;
    CFStringRef newSetID = nullptr;
    EXPECT_EQ(paramErr, MoreSCMakeNewPPPoESet(nullptr, Str("Travel").get(), &ppp, nullptr, nullptr, &newSetID));
    EXPECT_EQ(nullptr, newSetID);
    EXPECT_EQ(0, calls.count("SCPreferencesCreate"));
    EXPECT_EQ(before, prefs.bytes());
}

} // namespace
