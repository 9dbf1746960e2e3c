// Deleting services from sets and whole sets, and the sweep of stored
// services that no set links to any more.
#include "core_prefs.h"

namespace {

using namespace netprefs::test::core;

// Sets 1 and 2 both link B. The first deletion must remove the link and the order entry from set 1
// but keep the stored service, as set 2 still needs it.
TEST(Deleting, AServiceAnotherSetLinksStaysUntilTheLastLinkGoes)
{
    Prefs prefs("locations.plist");
    ASSERT_EQ(noErr, MoreSCDeleteService(Str("1").get(), Str("B").get()));
    Committed once = prefs.committed();
    EXPECT_EQ((std::vector<std::string>{"A"}), once.keys("/Sets/1/Network/Service"));
    EXPECT_EQ((std::vector<std::string>{"A"}), once.strings("/Sets/1/Network/Global/IPv4/ServiceOrder"));
    EXPECT_TRUE(once.has("/NetworkServices/B"));

    // A null set ID stands for the current set, which is set 2 in this fixture. Its order shrinks
    // to C, and with no link left B itself is removed.
    ASSERT_EQ(noErr, MoreSCDeleteService(nullptr, Str("B").get()));
    Committed twice = prefs.committed();
    EXPECT_EQ((std::vector<std::string>{"C"}), twice.strings("/Sets/2/Network/Global/IPv4/ServiceOrder"));
    EXPECT_FALSE(twice.has("/NetworkServices/B"));
}

TEST(Deleting, TheLastServiceOfASetLeavesEmptyLists)
{
    Prefs prefs("locations.plist");
    ASSERT_EQ(noErr, MoreSCDeleteService(Str("3").get(), Str("E").get()));
    ASSERT_EQ(noErr, MoreSCDeleteService(Str("3").get(), Str("F").get()));
    Committed after = prefs.committed();
    EXPECT_EQ((std::vector<std::string>{}), after.keys("/Sets/3/Network/Service"));
    EXPECT_EQ((std::vector<std::string>{}), after.strings("/Sets/3/Network/Global/IPv4/ServiceOrder"));
    EXPECT_FALSE(after.has("/NetworkServices/E"));
    EXPECT_FALSE(after.has("/NetworkServices/F"));
}

// Set 1 links A and B. A goes with it, B stays because set 2 links it, and D goes as well since no
// set links it. The current set is another one and must not change.
TEST(Deleting, ASetTakesTheServicesOnlyItLinkedAndKeepsSharedOnes)
{
    Prefs prefs("locations.plist");
    ASSERT_EQ(noErr, MoreSCDeleteSet(Str("1").get()));
    Committed after = prefs.committed();
    EXPECT_EQ((std::vector<std::string>{"2", "3", "4"}), after.keys("/Sets"));
    EXPECT_EQ((std::vector<std::string>{"B", "C", "E", "F"}), after.keys("/NetworkServices"));
    EXPECT_EQ("/Sets/2", after.text("/CurrentSet"));
}

TEST(Deleting, TheCurrentSetIsRefusedAndTheFileStaysAsItWas)
{
    Prefs prefs("locations.plist");
    std::string before = prefs.bytes();
    StoreCalls calls;
    EXPECT_EQ(paramErr, MoreSCDeleteSet(Str("2").get()));
    EXPECT_EQ(0, calls.commits());
    EXPECT_EQ(before, prefs.bytes());
}

// The two kinds of deletion in locations.plist, each followed by the sweep.
const struct {
    const char *desc;
    OSStatus (*deletion)();
} kDeletions[] = {
    {"deleting a service", [] { return MoreSCDeleteService(Str("1").get(), Str("A").get()); }},
    {"deleting a set", [] { return MoreSCDeleteSet(Str("4").get()); }},
};

// Both kinds of deletion have to run the sweep. The fixture is set up anew for each, because the
// first one already removes D. The check before the deletion keeps the test from passing on a
// fixture without D.
TEST(Deleting, AServiceNoSetLinksGoesAtTheNextDeletionOfAnything)
{
    for (const auto &c : kDeletions) {
        SCOPED_TRACE(c.desc);
        Prefs prefs("locations.plist");
        ASSERT_TRUE(prefs.committed().has("/NetworkServices/D"));
        EXPECT_EQ(noErr, c.deletion());
        EXPECT_FALSE(prefs.committed().has("/NetworkServices/D"));
    }
}

// Having no stored services is an empty sweep, not an error.
TEST(Deleting, ASetSucceedsInPreferencesThatHoldNoServices)
{
    Prefs prefs("no-services.plist");
    ASSERT_EQ(noErr, MoreSCDeleteSet(Str("2").get()));
    EXPECT_EQ((std::vector<std::string>{"1"}), prefs.committed().keys("/Sets"));
}

// Works in two runs. The first counts the reads of a deletion that succeeds; the second makes the
// read with that number fail, so a count of 3 would fail the third. The inner block ends the first
// Prefs and StoreCalls before the second pair is made. The store's own status must come back, with
// nothing committed.
TEST(Deleting, ASweepThatCannotReadTheStoredServicesFailsTheDeletion)
{
    for (const auto &c : kDeletions) {
        SCOPED_TRACE(c.desc);
        // The sweep's read of the stored services is the last top-level read.
        int reads = 0;
        {
            Prefs prefs("locations.plist");
            StoreCalls calls;
            ASSERT_EQ(noErr, c.deletion());
            reads = calls.count("SCPreferencesGetValue");
        }
        Prefs prefs("locations.plist");
        std::string before = prefs.bytes();
        StoreCalls calls;
        calls.failCall("SCPreferencesGetValue", kSCStatusAccessError, reads);
        EXPECT_EQ(kSCStatusAccessError, c.deletion());
        EXPECT_EQ(0, calls.commits());
        EXPECT_EQ(before, prefs.bytes());
    }
}

TEST(Deleting, ASetThatDoesNotExistIsNotFound)
{
    Prefs prefs("locations.plist");
    std::string before = prefs.bytes();
    EXPECT_EQ(kSCStatusNoKey, MoreSCDeleteSet(Str("9").get()));
    EXPECT_EQ(before, prefs.bytes());
}

TEST(DeletingDeathTest, AServiceTheSetDoesNotHoldIsAnAssertion)
{
    // In this style the child process runs the test program again from the start, instead of
    // carrying on from a fork. Set 1 does not link C, while set 2 does.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Prefs prefs("locations.plist");
    EXPECT_DEATH(MoreSCDeleteService(Str("1").get(), Str("C").get()), "MoreSCFDelete\\.cpp:[0-9]+: failed assertion");
}

} // namespace
