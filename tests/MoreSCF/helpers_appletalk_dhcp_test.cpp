// AppleTalk on or off for a whole set, the services set up for DHCP as the
// dynamic store lists them, and releasing a DHCP lease.
#include "helpers_fixture.h"

namespace {

using namespace netprefs::test::helpers;

// ---- AppleTalk ----

TEST(AppleTalkHelpers, AppleTalkIsActiveOnlyThroughAnActiveEntityOfAnActiveService)
{
    struct {
        const char *desc;
        const char *setID;
        bool active;
    } cases[] = {
        {"a set without services", "1", false},
        {"the only active entity belongs to an inactive service", "2", false},
        {"an active entity on an active service, after one without AppleTalk", "3", true},
        {"no set ID: the current set", nullptr, true},
        {"every entity off", "4", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Prefs prefs(HelpersFixture("appletalk.plist"));
        Boolean active = 0x55;
        ASSERT_EQ(noErr, MoreSCIsAppleTalkActive(Str(c.setID).get(), &active));
        EXPECT_EQ(c.active, active != 0);
    }
}

TEST(AppleTalkHelpers, AFailedQueryLeavesTheAnswerUntouched)
{
    Prefs prefs(HelpersFixture("appletalk.plist"));
    Boolean active = 0x55;
    EXPECT_NE(noErr, MoreSCIsAppleTalkActive(Str("9").get(), &active));
    EXPECT_EQ(0x55, active);
}

TEST(AppleTalkHelpers, SwitchingChangesEveryAppleTalkEntityAndSkipsServicesWithout)
{
    struct {
        const char *desc;
        const char *setID;
        bool active;
        // whether A's and B's AppleTalk entities carry the inactive marker afterwards
        bool aInactive, bInactive;
    } cases[] = {
        {"on: the inactive entity of an active service", "2", true, false, false},
        {"off: also the entity of an inactive service", "2", false, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Prefs prefs(HelpersFixture("appletalk.plist"));
        Committed before = prefs.committed();
        StoreCalls calls;
        ASSERT_EQ(noErr, MoreSCSetAppleTalkActive(Str(c.setID).get(), c.active));
        EXPECT_EQ(1, calls.commits());

        Committed after = prefs.committed();
        EXPECT_EQ(c.aInactive, after.has("/NetworkServices/A/AppleTalk/__INACTIVE__"));
        EXPECT_EQ(c.bInactive, after.has("/NetworkServices/B/AppleTalk/__INACTIVE__"));
        EXPECT_EQ("Node", after.text("/NetworkServices/A/AppleTalk/ConfigMethod"));
        // C has no AppleTalk entity and gets none; services stay as they were
        EXPECT_EQ(before.keys("/NetworkServices/C"), after.keys("/NetworkServices/C"));
        EXPECT_TRUE(after.has("/NetworkServices/B/__INACTIVE__"));
        EXPECT_FALSE(after.has("/NetworkServices/A/__INACTIVE__"));
        // a service of another set is not touched
        EXPECT_EQ("<null>", after.text("/NetworkServices/D/AppleTalk/__INACTIVE__"));
    }
}

TEST(AppleTalkHelpers, SwitchingToTheStateEveryEntityHasWritesNothing)
{
    struct {
        const char *desc;
        const char *setID;
        bool active;
    } cases[] = {
        {"a set without services", "1", false},
        {"off where every entity is off", "4", false},
        {"on where every entity is on (the current set)", nullptr, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Prefs prefs(HelpersFixture("appletalk.plist"));
        std::string before = prefs.bytes();
        StoreCalls calls;
        EXPECT_EQ(noErr, MoreSCSetAppleTalkActive(Str(c.setID).get(), c.active));
        EXPECT_EQ(0, calls.commits());
        EXPECT_EQ(0, calls.writes());
        EXPECT_EQ(before, prefs.bytes());
    }
}

// ---- DHCP services ----

// Commits and applies the preferences as they are, as the system does when
// they change: apply publishes the current set's entities in the dynamic store.
void CommitAndApply()
{
    OSStatus err = MoreSCOpen(false, false);
    MoreSCClose(&err, true);
    ASSERT_EQ(noErr, err);
}

struct DHCPList {
    OSStatus status;
    CFRef<CFArrayRef> ids;
};

DHCPList CopyDHCPList()
{
    CFArrayRef ids = nullptr;
    OSStatus status = MoreSCCreateActiveDHCPServicesArray(&ids);
    return {status, CFRef<CFArrayRef>(ids)};
}

TEST(DHCPServices, AppliedPreferencesListTheActiveDHCPServicesInTheStoresOrder)
{
    Prefs prefs(HelpersFixture("dhcp.plist"));
    CommitAndApply();

    // what apply published: every active service's IPv4 entity, in the store's key order
    std::vector<std::string> published;
    for (const std::string &key : SortedKeys(DynamicStore().get())) {
        if (key.starts_with("Setup:/Network/Service/") && key.ends_with("/IPv4")) published.push_back(key);
    }
    EXPECT_EQ((std::vector<std::string>{"Setup:/Network/Service/A/IPv4", "Setup:/Network/Service/B/IPv4",
                                        "Setup:/Network/Service/M/IPv4", "Setup:/Network/Service/Z/IPv4"}),
              published);

    DHCPList list = CopyDHCPList();
    ASSERT_EQ(noErr, list.status);
    // Z comes first in the service order, A first in the store; BOOTP and Manual do not count
    EXPECT_EQ((std::vector<std::string>{"A", "Z"}), Texts(list.ids.get()));
}

TEST(DHCPServices, NoSetupEntitiesGiveAnEmptyList)
{
    struct {
        const char *desc;
        std::string store; // the dynamic store's entries; none: no store file at all
    } cases[] = {
        {"no dynamic store file", ""},
        {"only other keys", "<key>Setup:/Network/Global/IPv4</key><dict/>"
                            "<key>Setup:/Network/Service/A/DNS</key><dict/>"
                            "<key>State:/Network/Service/A/IPv4</key><dict/>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Prefs prefs(HelpersFixture("dhcp.plist"));
        if (!c.store.empty()) WriteDynamicStore(c.store);
        DHCPList list = CopyDHCPList();
        ASSERT_EQ(noErr, list.status);
        EXPECT_EQ(0, CFArrayGetCount(list.ids.get()));
    }
}

TEST(DHCPServices, ASetupEntityOfTheWrongShapeGivesAStatusAndNoList)
{
    const std::string dhcp = "<key>Setup:/Network/Service/A/IPv4</key><dict><key>ConfigMethod</key>"
                             "<string>DHCP</string></dict>";
    struct {
        const char *desc;
        std::string store;
        OSStatus status;
    } cases[] = {
        {"an entity without a method", dhcp + "<key>Setup:/Network/Service/B/IPv4</key><dict/>", -2},
        {"a value that is not a dictionary", dhcp + "<key>Setup:/Network/Service/B/IPv4</key><string>DHCP</string>",
         kCFQUnusableDataErr},
        {"a method that is not a string",
         dhcp + "<key>Setup:/Network/Service/B/IPv4</key><dict><key>ConfigMethod</key><integer>1</integer></dict>",
         kCFQUnusableDataErr},
        {"a method that is an array",
         "<key>Setup:/Network/Service/0/IPv4</key><dict><key>ConfigMethod</key><array><string>DHCP</string>"
         "</array></dict>" +
             dhcp,
         kCFQUnusableDataErr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Prefs prefs(HelpersFixture("dhcp.plist"));
        WriteDynamicStore(c.store);
        DHCPList list = CopyDHCPList();
        EXPECT_EQ(c.status, list.status);
        EXPECT_EQ(nullptr, list.ids.get());
    }
}

// ---- Releasing a lease ----

TEST(DHCPRelease, SwitchesTheIPv4EntityOffAndOnInTwoCommits)
{
    Prefs prefs(HelpersFixture("dhcp.plist"));
    CommitAndApply();
    ASSERT_NE(nullptr, DynamicStoreValue("Setup:/Network/Service/Z/IPv4").get());
    Committed before = prefs.committed();

    // At each apply, whether the store still holds the service's IPv4 setup
    // entity: the system drops the lease when the entity goes away.
    StoreCalls calls;
    std::vector<bool> publishedBefore;
    calls.onCall([&](const std::string &operation) {
        if (operation == "SCPreferencesApplyChanges")
            publishedBefore.push_back(DynamicStoreValue("Setup:/Network/Service/Z/IPv4").get() != nullptr);
    });
    ASSERT_EQ(noErr, MoreSCDHCPRelease(Str("Z").get()));
    EXPECT_EQ(2, calls.commits());
    // published before the first apply; gone (the entity was off) before the second
    EXPECT_EQ((std::vector<bool>{true, false}), publishedBefore);
    EXPECT_NE(nullptr, DynamicStoreValue("Setup:/Network/Service/Z/IPv4").get());
    EXPECT_TRUE(CFEqual(before.at("/"), prefs.committed().at("/")));
}

TEST(DHCPRelease, InsideACallersBracketTheEntityEndsAsItBeganWithOneCommit)
{
    Prefs prefs(HelpersFixture("dhcp.plist"));
    StoreCalls calls;
    OSStatus err = MoreSCOpen(false, false);
    if (err == noErr) err = MoreSCDHCPRelease(Str("A").get());
    MoreSCClose(&err, false);
    ASSERT_EQ(noErr, err);
    EXPECT_EQ(1, calls.commits());

    Committed after = prefs.committed();
    EXPECT_EQ((std::vector<std::string>{"ConfigMethod"}), after.keys("/NetworkServices/A/IPv4"));
    EXPECT_EQ("DHCP", after.text("/NetworkServices/A/IPv4/ConfigMethod"));
}

TEST(DHCPRelease, AServiceWithoutIPv4FailsAtTheFirstStepAndChangesNothing)
{
    Prefs prefs(HelpersFixture("dhcp.plist"));
    std::string before = prefs.bytes();
    OSStatus withoutIPv4 = noErr;
    {
        CFDictionaryRef entity = nullptr;
        withoutIPv4 = MoreSCCopyEntity(nullptr, Str("X").get(), kSCEntNetIPv4, &entity);
        ASSERT_NE(noErr, withoutIPv4);
    }
    StoreCalls calls;
    EXPECT_EQ(withoutIPv4, MoreSCDHCPRelease(Str("X").get()));
    // one bracket only: the second step is not tried
    EXPECT_EQ(1, calls.count("SCPreferencesCreate"));
    EXPECT_EQ(0, calls.commits());
    EXPECT_EQ(before, prefs.bytes());
}

} // namespace
