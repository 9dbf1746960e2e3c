// A service's entities dictionary as a whole: listing, replacing, adding and
// deleting entities, the service's name and whether it is active.
#include "core_prefs.h"

namespace {

using namespace netprefs::test::core;

// The result of one listing. Each CFRef owns its array and is empty when that array was not asked
// for.
struct EntityArrays {
    OSStatus status;
    CFRef<CFArrayRef> protocols;
    CFRef<CFArrayRef> values;
};

// Passes a null pointer for an array that is not wanted, which is how a caller of
// MoreSCCopyEntities leaves one out. The references that come back are handed to the CFRefs, so
// callers need not release them.
EntityArrays CopyEntities(const char *setID, const char *serviceID, bool wantProtocols, bool wantValues)
{
    CFArrayRef protocols = nullptr;
    CFArrayRef values = nullptr;
    OSStatus status = MoreSCCopyEntities(Str(setID).get(), Str(serviceID).get(), wantProtocols ? &protocols : nullptr,
                                         wantValues ? &values : nullptr);
    return {status, CFRef<CFArrayRef>(protocols), CFRef<CFArrayRef>(values)};
}

// Service B also holds its name and its inactive marker, which are not dictionaries and so are
// left out, giving three entities.
TEST(ServiceEntities, ListsOnlyDictionaryEntriesAsPairsThatBelongTogether)
{
    Prefs prefs("locations.plist");
    EntityArrays both = CopyEntities("1", "B", true, true);
    ASSERT_EQ(noErr, both.status);
    // The dictionary promises no order, so a copy of the names is sorted for comparison. The
    // arrays themselves stay as returned, because the loop below checks that the same index in
    // both belongs to the same entity.
    std::vector<std::string> protocols = Texts(both.protocols.get());
    std::sort(protocols.begin(), protocols.end());
    EXPECT_EQ((std::vector<std::string>{"Interface", "Modem", "PPP"}), protocols);
    ASSERT_EQ(CFArrayGetCount(both.protocols.get()), CFArrayGetCount(both.values.get()));
    Committed file = prefs.committed();
    for (CFIndex i = 0; i < CFArrayGetCount(both.protocols.get()); i++) {
        std::string protocol = Text(CFArrayGetValueAtIndex(both.protocols.get(), i));
        SCOPED_TRACE(protocol);
        EXPECT_TRUE(CFEqual(file.at("/NetworkServices/B/" + protocol), CFArrayGetValueAtIndex(both.values.get(), i)));
    }

    // Leaving out one array must not disturb the other: the values still number three.
    EntityArrays valuesOnly = CopyEntities("1", "B", false, true);
    ASSERT_EQ(noErr, valuesOnly.status);
    EXPECT_EQ(nullptr, valuesOnly.protocols.get());
    EXPECT_EQ(3, CFArrayGetCount(valuesOnly.values.get()));
}

// Having nothing to list is a success with two empty arrays, not an error and not null arrays.
TEST(ServiceEntities, AServiceWithOnlyANameHasNoEntities)
{
    Prefs prefs("locations.plist");
    EntityArrays bare = CopyEntities("3", "E", true, true);
    ASSERT_EQ(noErr, bare.status);
    EXPECT_EQ(0, CFArrayGetCount(bare.protocols.get()));
    EXPECT_EQ(0, CFArrayGetCount(bare.values.get()));
}

// Interface, Modem and PPP must all go, while the two entries that are not entities stay, even
// when the new list is empty.
TEST(ServiceEntities, ReplacingAllEntitiesKeepsTheNameAndTheInactiveMarker)
{
    struct {
        const char *desc;
        std::vector<const char *> protocols;
    } cases[] = {
        {"two new entities", {"IPv4", "DNS"}},
        {"no entities at all", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Prefs prefs("locations.plist");
        CFRef<CFMutableArrayRef> protocols(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        CFRef<CFMutableArrayRef> values(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        for (const char *protocol : c.protocols) {
            CFArrayAppendValue(protocols.get(), Str(protocol).get());
            // Each value names its own protocol under From, so a value stored under the wrong
            // entity is noticed below. The arrays retain what is appended, so the temporaries may
            // go at the end of the statement.
            CFArrayAppendValue(values.get(), StrDict({{"From", protocol}}).get());
        }
        ASSERT_EQ(noErr, MoreSCSetEntities(Str("1").get(), Str("B").get(), protocols.get(), values.get()));

        Committed after = prefs.committed();
        // Starts with the two entries that survive, then adds the new protocols and sorts, because
        // the keys are compared as a sorted list. With no protocols, just these two remain.
        std::vector<std::string> expected{"UserDefinedName", "__INACTIVE__"};
        for (const char *protocol : c.protocols) expected.push_back(protocol);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, after.keys("/NetworkServices/B"));
        EXPECT_EQ("Modem", after.text("/NetworkServices/B/UserDefinedName"));
        for (const char *protocol : c.protocols) {
            EXPECT_EQ(protocol, after.text(std::string("/NetworkServices/B/") + protocol + "/From"));
        }
    }
}

// The null set ID means the current set, which links service C. The second call is refused with
// paramErr instead of replacing or merging the entity.
TEST(ServiceEntities, AddingAnEntityTwiceIsRefusedAndTheFirstStays)
{
    Prefs prefs("locations.plist");
    ASSERT_EQ(noErr, MoreSCNewEntity(nullptr, Str("C").get(), Str("Proxies").get(), StrDict({{"Order", "first"}}).get()));
    std::string afterFirst = prefs.bytes();
    // Created after the first add, so that the commit of that add is not counted.
    StoreCalls calls;
    EXPECT_EQ(paramErr, MoreSCNewEntity(nullptr, Str("C").get(), Str("Proxies").get(), StrDict({{"Order", "second"}}).get()));
    EXPECT_EQ(0, calls.commits());
    EXPECT_EQ(afterFirst, prefs.bytes());
    EXPECT_EQ("first", prefs.committed().text("/NetworkServices/C/Proxies/Order"));
}

// The exact list of remaining keys shows both that Proxies is gone and that its neighbours,
// including the name, were left alone.
TEST(ServiceEntities, DeletingAnEntityRemovesOnlyIt)
{
    Prefs prefs("locations.plist");
    ASSERT_EQ(noErr, MoreSCDeleteEntity(Str("1").get(), Str("A").get(), Str("Proxies").get()));
    EXPECT_EQ((std::vector<std::string>{"IPv4", "Interface", "UserDefinedName"}),
              prefs.committed().keys("/NetworkServices/A"));
}

// Deleting an entity that is not there counts as a mistake by the caller and stops the program,
// whereas switching or asking about a missing entity returns kSCStatusNoKey.
TEST(ServiceEntitiesDeathTest, DeletingAMissingEntityIsAnAssertion)
{
    // The threadsafe style runs the test binary afresh for the child process instead of going on
    // from a bare fork, which matters if other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Prefs prefs("locations.plist");
    // The pattern fixes the source file name but accepts any line number, so edits to that file do
    // not break the test.
    EXPECT_DEATH(MoreSCDeleteEntity(Str("1").get(), Str("A").get(), Str("PPP").get()), "MoreSCFEntities\\.cpp:[0-9]+: failed assertion");
}

// The four cases pair each starting state with each requested state. A is active and B inactive at
// the start, so only the first two are changes, with one commit each; the others must leave the
// file's bytes as they were.
TEST(ServiceEntities, SwitchingAServiceWritesOnlyOnAChange)
{
    struct {
        const char *desc;
        const char *serviceID;
        Boolean active;
        bool changes;
    } cases[] = {
        {"active service switched off", "A", false, true},
        {"inactive service switched on", "B", true, true},
        {"active service switched on", "A", true, false},
        {"inactive service switched off", "B", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Prefs prefs("locations.plist");
        std::string before = prefs.bytes();
        {
            // The inner block limits the counting to the switch itself.
            StoreCalls calls;
            ASSERT_EQ(noErr, MoreSCSetServiceActive(Str("1").get(), Str(c.serviceID).get(), c.active));
            EXPECT_EQ(c.changes ? 1 : 0, calls.commits());
        }
        EXPECT_EQ(c.changes, before != prefs.bytes());
        // The marker is there exactly when the service is inactive: after A is switched off it
        // must exist, after B is switched on it must be gone.
        EXPECT_EQ(!c.active, prefs.committed().has(std::string("/NetworkServices/") + c.serviceID + "/__INACTIVE__"));
        // Starts as the opposite of the expected answer, so a call that returns noErr without
        // setting it would fail the check.
        Boolean active = !c.active;
        ASSERT_EQ(noErr, MoreSCIsServiceActive(Str("1").get(), Str(c.serviceID).get(), &active));
        EXPECT_EQ(c.active, active);
    }
}

// Covers F, which has no name yet, and E, which has one. The new name is checked in the committed
// file and through the call that reads it back.
TEST(ServiceEntities, RenamingAddsOrReplacesTheName)
{
    struct {
        const char *desc;
        const char *setID;
        const char *serviceID;
    } cases[] = {
        {"service without a name", "3", "F"},
        {"service with a name", "3", "E"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Prefs prefs("locations.plist");
        Committed before = prefs.committed();
        ASSERT_EQ(noErr, MoreSCRenameService(Str(c.setID).get(), Str(c.serviceID).get(), Str("Renamed").get()));
        Committed after = prefs.committed();
        std::string service = std::string("/NetworkServices/") + c.serviceID;
        EXPECT_EQ("Renamed", after.text(service + "/UserDefinedName"));
        CFStringRef name = nullptr;
        ASSERT_EQ(noErr, MoreSCCopyUserVisibleNameOfService(Str(c.setID).get(), Str(c.serviceID).get(), &name));
        CFRef<CFStringRef> held(name);
        EXPECT_EQ("Renamed", Text(name));
        // The expected keys come from the file before the change: F gains UserDefinedName, E keeps
        // the same keys, and neither may lose or gain any other.
        std::vector<std::string> keys = before.keys(service);
        if (!before.has(service + "/UserDefinedName")) keys.push_back("UserDefinedName");
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, after.keys(service));
    }
}

// A missing name is reported as coreFoundationUnknownErr, and the output pointer keeps its null,
// so there is nothing to release.
TEST(ServiceEntities, AServiceWithoutANameHasNoNameToCopy)
{
    Prefs prefs("locations.plist");
    CFStringRef name = nullptr;
    EXPECT_EQ(coreFoundationUnknownErr, MoreSCCopyUserVisibleNameOfService(Str("3").get(), Str("F").get(), &name));
    EXPECT_EQ(nullptr, name);
}

// A null service ID selects the globals kept inside the set. A null set ID selects the current
// set, which is set 2 in this preferences file, as the second path shows.
TEST(ServiceEntities, WithoutAServiceIDTheSetsGlobalsAreMeant)
{
    struct {
        const char *desc;
        const char *setID;
        const char *globalsPath;
    } cases[] = {
        {"named set", "1", "/Sets/1/Network/Global"},
        {"current set", nullptr, "/Sets/2/Network/Global"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Prefs prefs("locations.plist");
        CFDictionaryRef entities = nullptr;
        ASSERT_EQ(noErr, MoreSCCopyEntitiesDict(Str(c.setID).get(), nullptr, &entities));
        CFRef<CFDictionaryRef> held(entities);
        EXPECT_TRUE(CFEqual(prefs.committed().at(c.globalsPath), entities));
    }
}

// Service C exists, but set 1 does not link to it, and services are found through the set. Set 9
// does not exist at all, so its globals cannot be written either and the set is not created on the
// way.
TEST(ServiceEntities, AServiceTheSetDoesNotLinkIsNotFoundAndNothingIsWritten)
{
    Prefs prefs("locations.plist");
    std::string before = prefs.bytes();
    CFDictionaryRef entities = nullptr;
    EXPECT_EQ(kSCStatusNoKey, MoreSCCopyEntitiesDict(Str("1").get(), Str("C").get(), &entities));
    EXPECT_EQ(nullptr, entities);
    EXPECT_EQ(kSCStatusNoKey, MoreSCRenameService(Str("1").get(), Str("C").get(), Str("Nope").get()));
    EXPECT_EQ(kSCStatusNoKey, MoreSCSetEntitiesDict(Str("9").get(), nullptr, StrDict({}).get()));
    EXPECT_EQ(before, prefs.bytes());
}

} // namespace
