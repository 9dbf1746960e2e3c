// The engine interface: a back end other than networkd needs only it, and a
// switch checked before its save and applied after it parses the location
// once and renders it once.
#include "sc_test_support.h"
#include "NetworkPrefs.h"

#include <SystemConfiguration/SCEngineInternal.h>

using namespace netprefs;
using namespace netprefs::test;

namespace {

// A stand-in engine: one line per service it configures, in a file of its
// own; it takes DHCP only.
class LineEngine final : public sc::Engine {
public:
    // No value means the engine accepts the service. A service without IPv4 is accepted too, since
    // there is no method to object to.
    std::optional<std::string> cannotExpress(const sc::ServiceModel &service) const override {
        if (service.ipv4 && service.ipv4->method != sc::AddressMethod::DHCP)
            return service.refusalAt("IPv4", "ConfigMethod", "only DHCP here");
        return std::nullopt;
    }
    // The refused flags run parallel to location.services and are indexed by position, so they
    // must come from a check of this same model. Services without a device are skipped as well.
    sc::EngineApplied apply(const std::string &root, const sc::LocationModel &location,
                            const std::vector<bool> &refused, bool) const override {
        std::string text;
        for (size_t i = 0; i < location.services.size(); ++i)
            if (!refused[i] && location.services[i].device)
                text += location.services[i].id + " " + *location.services[i].device + "\n";
        sc::EngineApplied applied;
        // The write replaces the file in one step. When nothing qualifies the text is empty and
        // the file is still written, so lines from an earlier apply do not linger.
        applied.written = sc::writeFileAtomically(root + "/lines", text, sc::FileIdentity{}, 0644).has_value();
        // Whether the file was written and what the running engine says are reported separately:
        // here the write can succeed while the status still says that no server is there.
        applied.engineStatus = kSCStatusNoStoreServer;
        return applied;
    }
    int readState(const std::string &) const override { return kSCStatusNoStoreServer; }
    const char *name() const override { return "lines"; }
    void withdraw(const std::string &, bool) const override {}
};

// The text must have a dictionary at its root, as the cast does not check. Links are looked up in
// the same tree, and this function's reference to it is dropped on return.
sc::LocationModel ModelOf(const std::string &text) {
    CFRef<CFDictionaryRef> tree(static_cast<CFDictionaryRef>(ParsePlist(text).release()));
    return sc::parseLocation(tree.get(), sc::lookupIn(tree.get()));
}

TEST(Engines, AStandInBackEndChecksAndAppliesFromTheModelAlone) {
    TempRoot root;
    auto model = std::make_shared<const sc::LocationModel>(
        ModelOf(PrefsOf({{"A", EthernetService("Office", "eth0", kIPv4Dhcp)},
                         {"B", EthernetService("Lab", "eth1", IPv4Manual("10.0.0.5", "255.255.255.0", "10.0.0.1"))},
                         {"C", EthernetService("Bad", "eth2", IPv4Manual("10.0.0.0", "255.255.255.0", ""))}})));
    const LineEngine engine;
    const sc::CheckedLocation checked = sc::checkLocation(engine, model);
    // the model's own refusal and the engine's, in service order
    EXPECT_EQ(checked.refused, (std::vector<bool>{false, true, true}));
    // Two refusals for three services: C is also manual, yet it is listed once, with the model's
    // reason and not the engine's.
    ASSERT_EQ(checked.refusals.size(), 2u);
    EXPECT_EQ(checked.refusals[0], "service \"Lab\" (B): IPv4 ConfigMethod: only DHCP here");
    EXPECT_EQ(checked.refusals[1],
              "service \"Bad\" (C): IPv4 Addresses: \"10.0.0.0\" is the address of the network 10.0.0.0/24, not of a host");
    const sc::EngineApplied applied = engine.apply(root.path().string(), *checked.model, checked.refused, true);
    EXPECT_TRUE(applied.written);
    // The lines for eth1 and eth2 are missing because apply honoured the flags it was handed; it
    // does not repeat the check.
    EXPECT_EQ(root.read("lines"), "A eth0\n");
}

// A modem service: pppd's, with its PPP settings in the model, and no refusal
// of its values for an engine that does not configure it.
TEST(Engines, TheModelHoldsADialledServicesPPPSettingsAndRefusesNoneOfThem) {
    // Builds two services that differ only in the log file, so any difference between their models
    // comes from that one path.
    const auto modem = [](const std::string &logfile) {
        return "<key>UserDefinedName</key><string>Modem</string><key>Interface</key><dict><key>DeviceName</key>"
               "<string>ttyUSB0</string><key>Type</key><string>PPP</string><key>SubType</key><string>PPPSerial</string>"
               "</dict><key>PPP</key><dict><key>AuthName</key><string>me</string><key>CommRemoteAddress</key>"
               "<string>555</string><key>Logfile</key><string>" +
               logfile + "</string><key>DialOnDemand</key>"
                         "<integer>1</integer></dict><key>Modem</key><dict><key>ConnectionScript</key><string>Generic</string></dict>";
    };
    const sc::LocationModel model = ModelOf(PrefsOf({{"M", modem("/var/log/ppp.log")}, {"R", modem("relative.log")}}));
    ASSERT_EQ(model.services.size(), 2u);
    const sc::ServiceModel &dialled = model.services[0];
    EXPECT_TRUE(dialled.dialled);
    // Being dialled is no ground for refusal here. The settings sit in ppp for whoever runs the
    // connection.
    EXPECT_FALSE(dialled.refusal);
    ASSERT_TRUE(dialled.ppp);
    EXPECT_FALSE(dialled.ppp->pppoe);
    EXPECT_EQ(dialled.ppp->device, "ttyUSB0");
    EXPECT_EQ(dialled.ppp->user, "me");
    EXPECT_EQ(dialled.ppp->number, "555");
    EXPECT_EQ(dialled.ppp->connectionScript, "Generic");
    EXPECT_EQ(dialled.ppp->dialOnDemand, 1);
    // a log file pppd cannot be given: no settings, and still nothing apply refuses
    EXPECT_TRUE(model.services[1].dialled);
    // A relative log file path empties the whole set of PPP settings, not just the log file. The
    // service still counts as dialled, so a caller has to test ppp before using it.
    EXPECT_FALSE(model.services[1].ppp);
    EXPECT_FALSE(model.services[1].refusal);
    // With no dictionaries at all, the device name is the key reported as refused.
    EXPECT_STREQ(sc::readPPPSettings(nullptr, nullptr, nullptr).refusedKey, "DeviceName");
}

TEST(Engines, ASwitchCheckedThenSavedThenAppliedParsesAndRendersOnce) {
    TempRoot root;
    root.write(kPrefsFile, PrefsWithLocations({{"HOME", "Home", {{"A", EthernetService("Home", "eth0", kIPv4Dhcp)}}},
                                               {"WORK", "Work", {{"B", EthernetService("Work", "eth1", kIPv4Dhcp)}}}},
                                              "HOME"));
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    // The work counters keep running across calls, so the test compares differences and does not
    // depend on what ran earlier in the process.
    const sc::EngineWork before = sc::engineWork();
    // as location switch does: the target checked, switched to, checked again, saved, applied
    ASSERT_TRUE(SCPreferencesCheckApply(prefs.get(), CFSTR("WORK")));
    ASSERT_TRUE(SCPreferencesSetValue(prefs.get(), kSCPrefCurrentSet, CFSTR("/Sets/WORK")));
    // A null set means the current one, which the line above has just made WORK. This check must
    // recognise the location it already parsed under its name.
    ASSERT_TRUE(SCPreferencesCheckApply(prefs.get(), nullptr));
    ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
    ASSERT_TRUE(SCPreferencesApplyChanges(prefs.get()));
    // Two checks, a save and an apply share one parse and one rendering. Parsing again at any step
    // would raise the difference above 1.
    EXPECT_EQ(sc::engineWork().parses - before.parses, 1u);
    EXPECT_EQ(sc::engineWork().renders - before.renders, 1u);
    // eth1 belongs to WORK, so this file shows that the reused result was that of the target and
    // not of HOME.
    EXPECT_TRUE(root.exists(std::string(layout::kNetworkdUnitFolder) + "/10-netprefs-eth1.network"));
}

TEST(Engines, AnEditAfterTheCheckIsParsedAgain) {
    TempRoot root;
    root.write(kPrefsFile, PrefsOf({{"A", EthernetService("Home", "eth0", kIPv4Dhcp)}}));
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    const sc::EngineWork before = sc::engineWork();
    ASSERT_TRUE(SCPreferencesCheckApply(prefs.get(), nullptr));
    // A manual method without an address. It replaces a valid DHCP entity, so the verdict has to
    // change from accepted to refused.
    CFRef<CFDictionaryRef> bad(static_cast<CFDictionaryRef>(
        ParsePlist(PlistXml("<dict><key>ConfigMethod</key><string>Manual</string></dict>")).release()));
    ASSERT_TRUE(SCPreferencesPathSetValue(prefs.get(), CFSTR("/NetworkServices/A/IPv4"), bad.get()));
    // A check that reused the earlier result would pass here. The second parse counted below is
    // the price of noticing the edit.
    EXPECT_FALSE(SCPreferencesCheckApply(prefs.get(), nullptr));
    EXPECT_EQ(sc::engineWork().parses - before.parses, 2u);
}

} // namespace
