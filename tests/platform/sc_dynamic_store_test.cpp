// The dynamic store: keys, values, pattern listing, and what applying the
// preferences publishes into its Setup: domain.
#include "sc_test_support.h"

#include <algorithm>
#include <vector>

using namespace netprefs::test;
using netprefs::CFRef;

namespace {

// Opens a new session with no callback. The result is null when the store cannot be opened, with
// the reason left in SCError(). Tests call it again to get a second, independent view of what the
// first session wrote.
CFRef<SCDynamicStoreRef> OpenStore() {
    return CFRef<SCDynamicStoreRef>(SCDynamicStoreCreate(nullptr, CFSTR("tests"), nullptr, nullptr));
}

// The key functions only join text, so no store or temporary root is needed. The wildcard goes in
// as it stands, which makes the second key a pattern that can be given to the key listing.
TEST(DynamicStoreKeys, AreFormedFromDomainServiceAndEntity) {
    struct {
        const char *desc;
        // Created while the table is built, with a reference this test owns. The loop must hand
        // each one to a CFRef exactly once.
        CFStringRef made;
        const char *expected;
    } cases[] = {
        {"service entity",
         SCDynamicStoreKeyCreateNetworkServiceEntity(nullptr, kSCDynamicStoreDomainSetup, CFSTR("ID-1"), kSCEntNetIPv4),
         "Setup:/Network/Service/ID-1/IPv4"},
        {"any service",
         SCDynamicStoreKeyCreateNetworkServiceEntity(nullptr, kSCDynamicStoreDomainSetup, kSCCompAnyRegex, kSCEntNetIPv4),
         "Setup:/Network/Service/[^/]+/IPv4"},
        {"service without entity",
         SCDynamicStoreKeyCreateNetworkServiceEntity(nullptr, kSCDynamicStoreDomainState, CFSTR("7"), nullptr),
         "State:/Network/Service/7"},
        {"global entity", SCDynamicStoreKeyCreateNetworkGlobalEntity(nullptr, kSCDynamicStoreDomainSetup, kSCEntNetIPv4),
         "Setup:/Network/Global/IPv4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFRef<CFStringRef> made(c.made);
        EXPECT_EQ(Text(made.get()), c.expected);
    }
    // A null domain gives no key, unlike a null entity, which just shortens the key to the
    // service.
    EXPECT_EQ(SCDynamicStoreKeyCreateNetworkServiceEntity(nullptr, nullptr, CFSTR("7"), kSCEntNetIPv4), nullptr);
}

TEST(DynamicStoreValues, AreSetReadAndRemovedThroughTheStoreFile) {
    TempRoot root;
    CFRef<SCDynamicStoreRef> store = OpenStore();
    ASSERT_TRUE(store);
    CFRef<CFPropertyListRef> value = Plist("<dict><key>ConfigMethod</key><string>DHCP</string></dict>");
    ASSERT_TRUE(SCDynamicStoreSetValue(store.get(), CFSTR("Setup:/Network/Service/A/IPv4"), value.get()));

    // A second session, opened after the write, has to find the value; a value held only in the
    // first session's memory would be missed.
    CFRef<SCDynamicStoreRef> other = OpenStore();
    CFRef<CFPropertyListRef> read(SCDynamicStoreCopyValue(other.get(), CFSTR("Setup:/Network/Service/A/IPv4")));
    EXPECT_TRUE(CFEqual(read.get(), value.get()));
    // The store is kept as a property list on disk, so the file must parse after a write.
    EXPECT_TRUE(ParsePlist(root.read(kStoreFile)));

    ASSERT_TRUE(SCDynamicStoreRemoveValue(store.get(), CFSTR("Setup:/Network/Service/A/IPv4")));
    // The second session was opened before the removal and still has to see it, so a session may
    // not answer from a snapshot taken when it was opened.
    EXPECT_EQ(SCDynamicStoreCopyValue(other.get(), CFSTR("Setup:/Network/Service/A/IPv4")), nullptr);
    EXPECT_EQ(SCError(), kSCStatusNoKey);
    // Removing an absent key is a failure with its own status, not a silent success.
    EXPECT_FALSE(SCDynamicStoreRemoveValue(store.get(), CFSTR("Setup:/Network/Service/A/IPv4")));
    EXPECT_EQ(SCError(), kSCStatusNoKey);
}

TEST(DynamicStoreValues, ADamagedOrUnreachableStoreFailsCleanly) {
    TempRoot root;
    root.write(kStoreFile, "<plist><dict><key>x</key>");
    CFRef<SCDynamicStoreRef> store = OpenStore();
    // Opening succeeds although the file is cut short; the damage surfaces in the calls that need
    // the contents.
    ASSERT_TRUE(store);
    // Null, not an empty list, so that a caller can tell an unreadable store from one without
    // matching keys.
    EXPECT_EQ(SCDynamicStoreCopyKeyList(store.get(), CFSTR(".*")), nullptr);
    EXPECT_FALSE(SCDynamicStoreSetValue(store.get(), CFSTR("Setup:/x"), CFSTR("y")));
    // The refused write must leave the file byte for byte as it was. Starting afresh from an empty
    // store would destroy whatever could still be recovered from it.
    EXPECT_EQ(root.read(kStoreFile), "<plist><dict><key>x</key>");

    // Points the root at a folder that was not created. Here the open itself fails, in contrast to
    // the damaged file above, and the status names the cause.
    ScopedEnv absentRoot(layout::kRootVariable, (root / "absent").c_str());
    EXPECT_FALSE(OpenStore());
    EXPECT_EQ(SCError(), kSCStatusNoConfigFile);
}

TEST(DynamicStoreKeyList, MatchesTheWholeKeyWithAnExtendedRegularExpression) {
    TempRoot root;
    CFRef<SCDynamicStoreRef> store = OpenStore();
    // B is stored before A on purpose: the expected lists below are in sorted order, so the
    // listing may not simply repeat the order of insertion.
    for (const char *key : {"Setup:/Network/Service/B/IPv4", "Setup:/Network/Service/A/IPv4",
                            "Setup:/Network/Service/A/IPv4/Extra", "State:/Network/Service/A/IPv4",
                            "Setup:/Network/Service/C/DNS"})
        ASSERT_TRUE(SCDynamicStoreSetValue(store.get(), Str(key).get(), CFSTR("v")));

    // The first pattern must not return A/IPv4/Extra, which it matches only in part, and "Setup:"
    // matches nothing although four keys begin with it. The alternation needs extended syntax.
    struct {
        const char *pattern;
        std::vector<std::string> expected;
    } cases[] = {
        {"Setup:/Network/Service/[^/]+/IPv4", {"Setup:/Network/Service/A/IPv4", "Setup:/Network/Service/B/IPv4"}},
        {"Setup:", {}},
        {"(Setup|State):/Network/Service/A/IPv4",
         {"Setup:/Network/Service/A/IPv4", "State:/Network/Service/A/IPv4"}},
        {".*DNS", {"Setup:/Network/Service/C/DNS"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        CFRef<CFArrayRef> keys(SCDynamicStoreCopyKeyList(store.get(), Str(c.pattern).get()));
        // A pattern without a match still gives an array, an empty one; null is kept for failure.
        ASSERT_TRUE(keys);
        EXPECT_EQ(Texts(keys.get()), c.expected);
    }
    // An unbalanced parenthesis cannot be compiled as a pattern, so the call reports a bad
    // argument and not an empty match.
    EXPECT_EQ(SCDynamicStoreCopyKeyList(store.get(), CFSTR("(unclosed")), nullptr);
    EXPECT_EQ(SCError(), kSCStatusInvalidArgument);
}

// Current set S1 orders A (active, with an inactive AppleTalk entity), B (an
// inactive service) and L, a local ID whose link leads to service X. Set S2's
// service D is not current.
const char *const kPrefsWithSets = R"(<dict>
  <key>CurrentSet</key><string>/Sets/S1</string>
  <key>NetworkServices</key><dict>
    <key>A</key><dict>
      <key>UserDefinedName</key><string>Modem</string>
      <key>Interface</key><dict><key>DeviceName</key><string>modem0</string></dict>
      <key>IPv4</key><dict><key>ConfigMethod</key><string>PPP</string></dict>
      <key>AppleTalk</key><dict><key>__INACTIVE__</key><integer>1</integer></dict>
    </dict>
    <key>B</key><dict>
      <key>__INACTIVE__</key><integer>1</integer>
      <key>IPv4</key><dict><key>ConfigMethod</key><string>DHCP</string></dict>
    </dict>
    <key>X</key><dict><key>IPv4</key><dict><key>ConfigMethod</key><string>DHCP</string></dict></dict>
    <key>D</key><dict><key>IPv4</key><dict><key>ConfigMethod</key><string>DHCP</string></dict></dict>
  </dict>
  <key>Sets</key><dict>
    <key>S1</key><dict><key>Network</key><dict>
      <key>Service</key><dict>
        <key>A</key><dict><key>__LINK__</key><string>/NetworkServices/A</string></dict>
        <key>B</key><dict><key>__LINK__</key><string>/NetworkServices/B</string></dict>
        <key>L</key><dict><key>__LINK__</key><string>/NetworkServices/X</string></dict>
      </dict>
      <key>Global</key><dict><key>IPv4</key><dict>
        <key>ServiceOrder</key><array><string>A</string><string>B</string><string>L</string></array>
      </dict></dict>
    </dict></dict>
    <key>S2</key><dict><key>Network</key><dict>
      <key>Service</key><dict><key>D</key><dict><key>__LINK__</key><string>/NetworkServices/D</string></dict></dict>
      <key>Global</key><dict><key>IPv4</key><dict>
        <key>ServiceOrder</key><array><string>D</string></array>
      </dict></dict>
    </dict></dict>
  </dict>
</dict>)";

// Lists what is published at this moment through a session of its own. The comparisons below rely
// on the listing being sorted.
std::vector<std::string> SetupKeys() {
    CFRef<SCDynamicStoreRef> store = OpenStore();
    CFRef<CFArrayRef> keys(SCDynamicStoreCopyKeyList(store.get(), CFSTR("Setup:.*")));
    return Texts(keys.get());
}

// Applying replaces the Setup: domain and leaves State: alone. Of the current set, A gives IPv4
// and Interface but not its inactive AppleTalk, B gives nothing, and L gives IPv4. D belongs to
// the other set and is absent.
TEST(ApplyChanges, PublishesExactlyTheActiveEntitiesOfTheCurrentSet) {
    TempRoot root;
    root.write(kPrefsFile, PlistXml(kPrefsWithSets));
    {
        CFRef<SCDynamicStoreRef> store = OpenStore();
        // A leftover that nothing in the preferences accounts for. It has to be gone afterwards,
        // which shows that applying also removes keys and does not merely add them.
        ASSERT_TRUE(SCDynamicStoreSetValue(store.get(), CFSTR("Setup:/Network/Service/Old/IPv4"), CFSTR("gone")));
        ASSERT_TRUE(SCDynamicStoreSetValue(store.get(), CFSTR("State:/Network/Interface/en0/Link"), CFSTR("kept")));
    }
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    ASSERT_TRUE(SCPreferencesApplyChanges(prefs.get()));
    EXPECT_EQ(SetupKeys(), (std::vector<std::string>{"Setup:/Network/Global/IPv4", "Setup:/Network/Service/A/IPv4",
                                                     "Setup:/Network/Service/A/Interface",
                                                     "Setup:/Network/Service/L/IPv4"}));
    CFRef<SCDynamicStoreRef> store = OpenStore();
    // The key carries the local ID L, while the value comes from service X at the end of the link.
    // X itself does not appear as a key.
    CFRef<CFPropertyListRef> published(SCDynamicStoreCopyValue(store.get(), CFSTR("Setup:/Network/Service/L/IPv4")));
    EXPECT_EQ(TextAt(published.get(), "ConfigMethod"), "DHCP");
    CFRef<CFPropertyListRef> kept(SCDynamicStoreCopyValue(store.get(), CFSTR("State:/Network/Interface/en0/Link")));
    EXPECT_EQ(Text(kept.get()), "kept");
}

// Three applies follow one reference: after a saved switch to S2, after an unsaved edit, and after
// that edit is saved. Only the first and the last may change what is published.
TEST(ApplyChanges, AfterCommitFollowsTheSavedCurrentSetNotUnsavedEdits) {
    TempRoot root;
    root.write(kPrefsFile, PlistXml(kPrefsWithSets));
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    ASSERT_TRUE(SCPreferencesSetValue(prefs.get(), CFSTR("CurrentSet"), CFSTR("/Sets/S2")));
    ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
    ASSERT_TRUE(SCPreferencesApplyChanges(prefs.get()));
    EXPECT_EQ(SetupKeys(), (std::vector<std::string>{"Setup:/Network/Global/IPv4", "Setup:/Network/Service/D/IPv4"}));

    CFRef<CFPropertyListRef> inactive = Plist("<dict><key>__INACTIVE__</key><integer>1</integer>"
                                              "<key>IPv4</key><dict/></dict>");
    // Replaces the whole service that the link in S2 points to, so D as a whole becomes inactive,
    // not just its IPv4 entity.
    ASSERT_TRUE(SCPreferencesPathSetValue(prefs.get(), CFSTR("/NetworkServices/D"),
                                          static_cast<CFDictionaryRef>(inactive.get())));
    // The edit exists only in this reference. Applying succeeds but works from the saved file, so
    // the keys stay as they were.
    ASSERT_TRUE(SCPreferencesApplyChanges(prefs.get()));
    EXPECT_EQ(SetupKeys(), (std::vector<std::string>{"Setup:/Network/Global/IPv4", "Setup:/Network/Service/D/IPv4"}));

    ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
    ASSERT_TRUE(SCPreferencesApplyChanges(prefs.get()));
    // Once saved, the inactive D drops out. The global entity remains because it belongs to the
    // set, whose service order was not touched.
    EXPECT_EQ(SetupKeys(), (std::vector<std::string>{"Setup:/Network/Global/IPv4"}));
}

TEST(ApplyChanges, WithoutACurrentSetClearsTheSetupDomain) {
    TempRoot root;
    root.write(kPrefsFile, PlistXml(kPrefsWithSets));
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    ASSERT_TRUE(SCPreferencesApplyChanges(prefs.get()));
    // Confirms that the first apply published something; without this the empty list at the end
    // would prove nothing.
    ASSERT_FALSE(SetupKeys().empty());
    ASSERT_TRUE(SCPreferencesRemoveValue(prefs.get(), CFSTR("CurrentSet")));
    ASSERT_TRUE(SCPreferencesCommitChanges(prefs.get()));
    // A missing current set is not an error for apply: it succeeds and publishes an empty domain.
    ASSERT_TRUE(SCPreferencesApplyChanges(prefs.get()));
    EXPECT_EQ(SetupKeys(), std::vector<std::string>{});
}

TEST(ApplyChanges, PublishesEveryServiceOfALargeSetWhateverTheirCount) {
    // Each service is reached through a link; the bound on links is per path.
    constexpr int kServices = 40;
    std::string services, links, order;
    // The three fragments grow together so that each ID has a service, a link to it and a place in
    // the order. A gap in one of them would drop that service and spoil the count below.
    for (int i = 0; i < kServices; ++i) {
        const std::string id = "S" + std::to_string(i);
        services += "<key>" + id + "</key><dict><key>IPv4</key><dict><key>ConfigMethod</key><string>DHCP</string>"
                                   "</dict></dict>";
        links += "<key>" + id + "</key><dict><key>__LINK__</key><string>/NetworkServices/" + id + "</string></dict>";
        order += "<string>" + id + "</string>";
    }
    TempRoot root;
    root.write(kPrefsFile, PlistXml("<dict><key>CurrentSet</key><string>/Sets/1</string>"
                                    "<key>NetworkServices</key><dict>" +
                                    services + "</dict>"
                                               "<key>Sets</key><dict><key>1</key><dict><key>Network</key><dict>"
                                               "<key>Service</key><dict>" +
                                    links + "</dict>"
                                            "<key>Global</key><dict><key>IPv4</key><dict><key>ServiceOrder</key><array>" +
                                    order + "</array></dict></dict></dict></dict></dict></dict>"));
    CFRef<SCPreferencesRef> prefs = OpenPrefs();
    ASSERT_TRUE(SCPreferencesApplyChanges(prefs.get()));
    const std::vector<std::string> keys = SetupKeys();
    // One IPv4 key for each of the 40 services plus the set's global IPv4 key, 41 in all.
    EXPECT_EQ(keys.size(), size_t(kServices) + 1);
    // Samples the first, the last and two neighbours in between. Counting exactly 1, together with
    // the total, catches a service that was dropped while another key took its place.
    for (const char *id : {"S0", "S31", "S32", "S39"})
        EXPECT_EQ(std::count(keys.begin(), keys.end(), "Setup:/Network/Service/" + std::string(id) + "/IPv4"), 1) << id;
}

} // namespace
