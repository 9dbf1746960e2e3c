// A set's service lists, and single entities of a service or of a set's globals.
#include "core_prefs.h"

namespace {

using namespace netprefs::test::core;

// A null services dictionary means that list is left as it is. The order is stored inside the IPv4
// entity of the set's globals, so PPPOverridePrimary beside it must survive, which shows the
// entity is updated and not replaced.
TEST(ServiceLists, WritingOnlyTheOrderLeavesTheServicesDictionaryAndTheOtherGlobals)
{
    Prefs prefs("locations.plist");
    Committed before = prefs.committed();
    ASSERT_EQ(noErr, MoreSCSetServicesDict(Str("1").get(), nullptr, StrArray({"B", "A"}).get()));

    Committed after = prefs.committed();
    EXPECT_EQ((std::vector<std::string>{"B", "A"}), after.strings("/Sets/1/Network/Global/IPv4/ServiceOrder"));
    EXPECT_EQ("0", after.text("/Sets/1/Network/Global/IPv4/PPPOverridePrimary"));
    EXPECT_TRUE(CFEqual(before.at("/Sets/1/Network/Service"), after.at("/Sets/1/Network/Service")));
}

TEST(ServiceLists, WritingBothReplacesBoth)
{
    Prefs prefs("locations.plist");
    CFMutableDictionaryRef services = nullptr;
    CFMutableArrayRef order = nullptr;
    // Both lists come back as copies that the caller owns and may change; nothing is stored until
    // they are passed to MoreSCSetServicesDict.
    ASSERT_EQ(noErr, MoreSCCopyServicesDictMutable(Str("2").get(), &services, &order));
    CFRef<CFMutableDictionaryRef> heldServices(services);
    CFRef<CFMutableArrayRef> heldOrder(order);
    // One service is taken out of both lists, since the two must have the same length when
    // written. Only B is left in each.
    CFDictionaryRemoveValue(services, Str("C").get());
    CFArrayRemoveValueAtIndex(order, 0);
    ASSERT_EQ(noErr, MoreSCSetServicesDict(Str("2").get(), services, order));

    Committed after = prefs.committed();
    EXPECT_EQ((std::vector<std::string>{"B"}), after.keys("/Sets/2/Network/Service"));
    EXPECT_EQ((std::vector<std::string>{"B"}), after.strings("/Sets/2/Network/Global/IPv4/ServiceOrder"));
}

// The lists are empty, so their lengths agree and the refusal comes from the missing set, not from
// the length assertion.
TEST(ServiceLists, NothingIsWrittenForASetThatCannotTakeTheLists)
{
    struct {
        const char *desc;
        const char *setID;
        bool withOrder;
    } cases[] = {
        {"no such set, services dictionary only", "9", false},
        {"no such set, both lists", "9", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Prefs prefs("locations.plist");
        std::string before = prefs.bytes();
        CFRef<CFDictionaryRef> services = StrDict({});
        CFRef<CFArrayRef> order = StrArray({});
        EXPECT_EQ(kSCStatusNoKey, MoreSCSetServicesDict(Str(c.setID).get(), services.get(),
                                                        c.withOrder ? order.get() : nullptr));
        EXPECT_EQ(before, prefs.bytes());
    }
}

// The order needs an IPv4 entity in the set's globals to go into. Without one the whole call is
// refused, and the services dictionary must not be changed either, or the two lists would
// disagree.
TEST(ServiceLists, ASetWithoutAGlobalIPv4EntityGetsNeitherList)
{
    Prefs prefs("locations.plist");
    // The steps up to MoreSCClose run within this one open session.
    OSStatus err = MoreSCOpen(false, false);
    ASSERT_EQ(noErr, err);
    // Gives set 4 globals that are empty, so the globals exist and just the IPv4 entity is
    // missing.
    ASSERT_EQ(noErr, MoreSCSetEntitiesDict(Str("4").get(), nullptr, StrDict({}).get()));
    // X is in both lists, one entry each, so the length assertion holds and the call gets as far
    // as looking for the IPv4 entity.
    CFRef<CFDictionaryRef> services = StrDict({{"X", "not written"}});
    EXPECT_EQ(kSCStatusNoKey, MoreSCSetServicesDict(Str("4").get(), services.get(), StrArray({"X"}).get()));
    // The services dictionary was not written ahead of the refused order.
    CFDictionaryRef stillThere = nullptr;
    EXPECT_EQ(noErr, MoreSCCopyServicesDict(Str("4").get(), &stillThere, nullptr));
    CFRef<CFDictionaryRef> held(stillThere);
    // The -1 keeps a null dictionary from passing for an empty one. A count of 1 would mean that X
    // had been written.
    EXPECT_EQ(0, stillThere ? CFDictionaryGetCount(stillThere) : -1);
    MoreSCClose(&err, false);
}

// Only the services are asked for, yet the call fails because the order cannot be found, and the
// output stays null.
TEST(ServiceLists, MutableCopiesNeedBothListsEvenWhenOnlyOneIsAskedFor)
{
    Prefs prefs("locations.plist");
    CFMutableDictionaryRef services = nullptr;
    // Gives set 3 an IPv4 entity with nothing in it, and so without a ServiceOrder.
    ASSERT_EQ(noErr, MoreSCSetEntity(Str("3").get(), nullptr, Str("IPv4").get(), StrDict({}).get()));
    EXPECT_EQ(coreFoundationUnknownErr, MoreSCCopyServicesDictMutable(Str("3").get(), &services, nullptr));
    EXPECT_EQ(nullptr, services);
}

// One service against an empty order breaks the rule that both lists have the same length, which
// is enforced by an assertion and not by an error status.
TEST(ServiceListsDeathTest, ListsOfDifferentLengthsAreRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Prefs prefs("locations.plist");
    CFRef<CFDictionaryRef> services = StrDict({{"A", "x"}});
    CFRef<CFArrayRef> order = StrArray({});
    // The pattern quotes the asserted expression, with its parentheses escaped, so renaming those
    // variables in the library means changing this text too.
    EXPECT_DEATH(MoreSCSetServicesDict(Str("1").get(), services.get(), order.get()),
                 "failed assertion `CFDictionaryGetCount\\(servicesDict\\) == CFArrayGetCount\\(serviceOrder\\)'");
}

// Nothing is merged: the old ServiceOrder and PPPOverridePrimary disappear and only Note remains.
// The other global entity, NetInfo, is not affected.
TEST(Entities, SettingAGlobalEntityReplacesItWhole)
{
    Prefs prefs("locations.plist");
    ASSERT_EQ(noErr, MoreSCSetEntity(Str("1").get(), nullptr, Str("IPv4").get(), StrDict({{"Note", "fresh"}}).get()));
    Committed after = prefs.committed();
    EXPECT_EQ((std::vector<std::string>{"Note"}), after.keys("/Sets/1/Network/Global/IPv4"));
    EXPECT_EQ((std::vector<std::string>{"IPv4", "NetInfo"}), after.keys("/Sets/1/Network/Global"));
}

TEST(Entities, SettingAServiceEntityWritesTheLinkedServiceAndNoSetIsMadeForAMissingOne)
{
    Prefs prefs("locations.plist");
    // The set is only the way to find the service. The entity itself is written under
    // /NetworkServices, where the service's data is kept.
    ASSERT_EQ(noErr, MoreSCSetEntity(nullptr, Str("C").get(), Str("DNS").get(), StrDict({{"Domain", "lan"}}).get()));
    EXPECT_EQ("lan", prefs.committed().text("/NetworkServices/C/DNS/Domain"));

    // Taken after the successful write, so the comparison at the end covers only the two refused
    // calls.
    std::string before = prefs.bytes();
    EXPECT_EQ(kSCStatusNoKey, MoreSCSetEntity(Str("9").get(), nullptr, Str("IPv4").get(), StrDict({}).get()));
    // A protocol is a single key, not a path: one with a slash is turned down with paramErr before
    // anything is written.
    EXPECT_EQ(paramErr, MoreSCSetEntity(Str("1").get(), nullptr, Str("IPv4/Deeper").get(), StrDict({}).get()));
    EXPECT_EQ(before, prefs.bytes());
}

// Switching off adds a marker inside the entity and keeps its settings, so ConfigMethod is still
// DHCP and switching on again needs only to remove the marker.
TEST(Entities, SwitchingAnEntityOffAndOnAgainWritesTheMarkerAndRemovesIt)
{
    Prefs prefs("locations.plist");
    Boolean active = true;
    ASSERT_EQ(noErr, MoreSCSetEntityActive(Str("1").get(), Str("A").get(), Str("IPv4").get(), false));
    Committed off = prefs.committed();
    EXPECT_EQ("1", off.text("/NetworkServices/A/IPv4/__INACTIVE__"));
    EXPECT_EQ("DHCP", off.text("/NetworkServices/A/IPv4/ConfigMethod"));
    ASSERT_EQ(noErr, MoreSCIsEntityActive(Str("1").get(), Str("A").get(), Str("IPv4").get(), &active));
    EXPECT_FALSE(active);

    ASSERT_EQ(noErr, MoreSCSetEntityActive(Str("1").get(), Str("A").get(), Str("IPv4").get(), true));
    EXPECT_FALSE(prefs.committed().has("/NetworkServices/A/IPv4/__INACTIVE__"));
    // active is still false from the first query, so the true checked next has to come from this
    // call.
    ASSERT_EQ(noErr, MoreSCIsEntityActive(Str("1").get(), Str("A").get(), Str("IPv4").get(), &active));
    EXPECT_TRUE(active);
}

// The marker's presence is what counts, not its value. active starts as true for each protocol, so
// false has to come from the call.
TEST(Entities, AMarkerOfAnyValueMeansInactive)
{
    Prefs prefs("locations.plist");
    for (const char *protocol : {"IPv4", "AppleTalk"}) {
        SCOPED_TRACE(protocol);
        Boolean active = true;
        ASSERT_EQ(noErr, MoreSCIsEntityActive(Str("2").get(), Str("C").get(), Str(protocol).get(), &active));
        EXPECT_FALSE(active);
    }
}

// The check is made before any write: not even an uncommitted one may happen, which is why writes
// are counted as well as commits. The cases cover both states, one with a named set and one with
// the current set.
TEST(Entities, SwitchingToTheStateAnEntityHasWritesAndCommitsNothing)
{
    struct {
        const char *desc;
        const char *setID;
        const char *serviceID;
        const char *protocol;
        Boolean active;
    } cases[] = {
        {"active entity made active", "1", "A", "IPv4", true},
        {"inactive entity made inactive", nullptr, "C", "AppleTalk", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Prefs prefs("locations.plist");
        std::string before = prefs.bytes();
        StoreCalls calls;
        EXPECT_EQ(noErr, MoreSCSetEntityActive(Str(c.setID).get(), Str(c.serviceID).get(), Str(c.protocol).get(), c.active));
        EXPECT_EQ(0, calls.writes());
        EXPECT_EQ(0, calls.commits());
        EXPECT_EQ(before, prefs.bytes());
    }
}

TEST(Entities, AMissingEntityCannotBeSwitchedOrAsked)
{
    Prefs prefs("locations.plist");
    std::string before = prefs.bytes();
    // 7 is neither true nor false, so finding it unchanged shows that the failed query did not
    // touch the output.
    Boolean active = 7;
    EXPECT_EQ(kSCStatusNoKey, MoreSCSetEntityActive(Str("1").get(), Str("A").get(), Str("PPP").get(), false));
    EXPECT_EQ(kSCStatusNoKey, MoreSCIsEntityActive(Str("1").get(), Str("A").get(), Str("PPP").get(), &active));
    EXPECT_EQ(7, active);
    EXPECT_EQ(before, prefs.bytes());
}

// The changed copy is never passed back to a setter, so a second read must still give the stored
// DHCP and not Manual.
TEST(Entities, AMutableCopyCanBeChangedWithoutTouchingTheStoredEntity)
{
    Prefs prefs("locations.plist");
    CFMutableDictionaryRef entity = nullptr;
    ASSERT_EQ(noErr, MoreSCCopyEntityMutable(Str("1").get(), Str("A").get(), Str("IPv4").get(), &entity));
    CFRef<CFMutableDictionaryRef> held(entity);
    CFDictionarySetValue(entity, Str("ConfigMethod").get(), Str("Manual").get());
    CFDictionaryRef stored = nullptr;
    ASSERT_EQ(noErr, MoreSCCopyEntity(Str("1").get(), Str("A").get(), Str("IPv4").get(), &stored));
    CFRef<CFDictionaryRef> heldStored(stored);
    EXPECT_EQ("DHCP", Text(CFDictionaryGetValue(stored, Str("ConfigMethod").get())));
}

} // namespace
