// Duplicating sets and services, failures that leave no trace, and several
// operations landing in one commit.
#include "core_prefs.h"

#include <functional>
#include <set>

namespace {

using namespace netprefs::test::core;

// Duplicates a set and returns the new ID as text. A failure is recorded without stopping the test
// and comes back as an empty string, so a caller that builds paths from the result should check it
// first. A null newName keeps the original's name.
std::string CopySetID(const char *setID, const char *newName)
{
    CFStringRef newSetID = nullptr;
    OSStatus err = MoreSCDuplicateSet(Str(setID).get(), Str(newName).get(), &newSetID);
    EXPECT_EQ(noErr, err);
    CFRef<CFStringRef> held(newSetID);
    return err == noErr ? Text(newSetID) : "";
}

// The committed state is read before and after the copy, and the two are compared. The original
// set must be equal in both, and each service of the copy must be a new entry with the same
// contents as its counterpart.
TEST(Duplicating, ACopiedSetLinksFreshCopiesOfItsServicesInTheSameOrder)
{
    Prefs prefs("locations.plist");
    Committed before = prefs.committed();
    std::string copy = CopySetID("1", nullptr);
    ASSERT_FALSE(copy.empty());

    Committed after = prefs.committed();
    EXPECT_EQ("Home", after.text("/Sets/" + copy + "/UserDefinedName"));
    EXPECT_EQ("/Sets/2", after.text("/CurrentSet"));
    EXPECT_TRUE(CFEqual(before.at("/Sets/1"), after.at("/Sets/1")));
    // A key that sits beside ServiceOrder in the same dictionary. It must be carried over although
    // the order itself is rewritten with new IDs.
    EXPECT_EQ("0", after.text("/Sets/" + copy + "/Network/Global/IPv4/PPPOverridePrimary"));
    EXPECT_TRUE(CFEqual(before.at("/Sets/1/Network/Global/NetInfo"), after.at("/Sets/" + copy + "/Network/Global/NetInfo")));

    std::vector<std::string> order = after.strings("/Sets/" + copy + "/Network/Global/IPv4/ServiceOrder");
    std::vector<std::string> originals = before.strings("/Sets/1/Network/Global/IPv4/ServiceOrder");
    ASSERT_EQ(originals.size(), order.size());
    // The links are compared as a sorted list of keys, so the order array is sorted in a copy. The
    // unsorted one is still needed below, where position i pairs a copy with its original.
    std::vector<std::string> links = order;
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links, after.keys("/Sets/" + copy + "/Network/Service"));
    // The services expected afterwards are the old ones plus the copies. This catches a lost
    // original as well as a stray extra service.
    std::vector<std::string> services = before.keys("/NetworkServices");
    services.insert(services.end(), order.begin(), order.end());
    std::sort(services.begin(), services.end());
    EXPECT_EQ(services, after.keys("/NetworkServices"));
    for (size_t i = 0; i < order.size(); i++) {
        SCOPED_TRACE(originals[i]);
        EXPECT_NE(originals[i], order[i]);
        EXPECT_EQ("/NetworkServices/" + order[i], after.linkTarget(copy, order[i]));
        // Comparing contents position by position is what proves the order was kept, since the new
        // IDs say nothing about which service they came from.
        EXPECT_TRUE(CFEqual(after.at("/NetworkServices/" + originals[i]), after.at("/NetworkServices/" + order[i])));
    }
}

TEST(Duplicating, ACopiedSetWithoutServicesHasEmptyListsAndTheOldName)
{
    Prefs prefs("locations.plist");
    std::string copy = CopySetID("4", nullptr);
    Committed after = prefs.committed();
    EXPECT_EQ("Empty", after.text("/Sets/" + copy + "/UserDefinedName"));
    EXPECT_EQ((std::vector<std::string>{}), after.keys("/Sets/" + copy + "/Network/Service"));
    EXPECT_EQ((std::vector<std::string>{}), after.strings("/Sets/" + copy + "/Network/Global/IPv4/ServiceOrder"));
}

TEST(Duplicating, NamingTheCopyLeavesTheOriginalsName)
{
    Prefs prefs("locations.plist");
    std::string copy = CopySetID("2", "Work copy");
    Committed after = prefs.committed();
    EXPECT_EQ("Work copy", after.text("/Sets/" + copy + "/UserDefinedName"));
    EXPECT_EQ("Work", after.text("/Sets/2/UserDefinedName"));
}

// Deleting a set removes the services that no other set links. If the copy merely linked the
// original's services, the two sets would hold on to each other's services. With separate ones,
// each deletion takes only its own.
TEST(Duplicating, ACopyAndItsOriginalShareNoServiceSoDeletingEitherKeepsTheOthers)
{
    struct {
        const char *desc;
        bool deleteCopy;
    } cases[] = {
        {"the copy is deleted", true},
        {"the original is deleted", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Prefs prefs("locations.plist");
        std::string copy = CopySetID("1", "Copy");
        std::string kept = c.deleteCopy ? "1" : copy;
        std::string gone = c.deleteCopy ? copy : "1";
        // The service lists are read before the deletion, because the deleted set's order can no
        // longer be looked up afterwards.
        Committed both = prefs.committed();
        std::vector<std::string> keptServices = both.strings("/Sets/" + kept + "/Network/Global/IPv4/ServiceOrder");
        std::vector<std::string> goneServices = both.strings("/Sets/" + gone + "/Network/Global/IPv4/ServiceOrder");
        // Makes sure the loop over the kept services has something to check.
        ASSERT_EQ(2u, keptServices.size());

        ASSERT_EQ(noErr, MoreSCDeleteSet(Str(gone.c_str()).get()));
        Committed after = prefs.committed();
        EXPECT_FALSE(after.has("/Sets/" + gone));
        for (const auto &id : keptServices) EXPECT_TRUE(after.has("/NetworkServices/" + id)) << id;
        // B is linked from set 2 as well, so only the original's A may go.
        for (const auto &id : goneServices) {
            // When the copy is deleted, its two service IDs are new ones, so neither equals "B"
            // and both must be gone. When set 1 is deleted, A must be gone and B must remain.
            EXPECT_EQ(id == "B", after.has("/NetworkServices/" + id)) << id;
        }
    }
}

TEST(Duplicating, AServiceCopyIsLinkedLastAndKeepsEverythingButItsIDAndName)
{
    struct {
        const char *desc;
        const char *serviceID;
        const char *newName;
    } cases[] = {
        {"inactive service, old name", "B", nullptr},
        {"active service, new name", "A", "Second Ethernet"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Prefs prefs("locations.plist");
        CFStringRef newServiceID = nullptr;
        // A null set ID stands for the current set, which is set 2 in this fixture. Service A is
        // not linked there, so the service being copied need not belong to the set that receives
        // the copy.
        ASSERT_EQ(noErr, MoreSCDuplicateService(nullptr, Str(c.serviceID).get(), Str(c.newName).get(), &newServiceID));
        CFRef<CFStringRef> held(newServiceID);
        std::string copy = Text(newServiceID);

        Committed after = prefs.committed();
        EXPECT_EQ((std::vector<std::string>{"C", "B", copy}), after.strings("/Sets/2/Network/Global/IPv4/ServiceOrder"));
        EXPECT_EQ("/NetworkServices/" + copy, after.linkTarget("2", copy));
        // The expected dictionary is the original with at most its name replaced. Comparing it
        // whole also requires that B's inactive marker is carried over to the copy. The capacity
        // of 0 means no size limit.
        CFRef<CFMutableDictionaryRef> expected(
            CFDictionaryCreateMutableCopy(nullptr, 0, (CFDictionaryRef) after.at(std::string("/NetworkServices/") + c.serviceID)));
        if (c.newName) CFDictionarySetValue(expected.get(), CFSTR("UserDefinedName"), Str(c.newName).get());
        EXPECT_TRUE(CFEqual(expected.get(), after.at("/NetworkServices/" + copy)));
    }
}

// Runs op with the n-th call of one store operation failing, for every call
// that a successful run makes, inside an enclosing bracket closed without a
// commit of its own. The first failure must be the status, nothing may be
// marked for a commit, and the file must stay as it was.
void ExpectEveryStoreFailureLeavesTheFileAsItWas(const std::function<OSStatus(CFStringRef *)> &op,
                                                 bool expectNoLeftovers)
{
    const char *operations[] = {"SCPreferencesPathGetValue", "SCPreferencesPathGetLink", "SCPreferencesPathSetValue",
                                "SCPreferencesPathCreateUniqueChild", "SCPreferencesPathRemoveValue",
                                "SCPreferencesGetValue", "SCPreferencesSetValue"};
    // A first run without failures counts how often op calls each store operation. Those counts
    // set the range of n below, so the coverage follows the implementation when its calls change.
    std::map<std::string, int> successfulCalls;
    {
        // The scope ends the counting run's preferences and call recorder before the failing runs
        // set up their own. Only the counts are taken out of it.
        Prefs prefs("locations.plist");
        StoreCalls calls;
        CFStringRef newID = nullptr;
        ASSERT_EQ(noErr, op(&newID));
        CFRelease(newID);
        for (const char *operation : operations) successfulCalls[operation] = calls.count(operation);
    }
    int runs = 0;
    for (const char *operation : operations) {
        // Calls are numbered from 1. An operation called three times gives three runs, each with a
        // different call failing, and one that is not called gives none.
        for (int nth = 1; nth <= successfulCalls[operation]; nth++) {
            SCOPED_TRACE(std::string(operation) + " call " + std::to_string(nth));
            Prefs prefs("locations.plist");
            std::string before = prefs.bytes();
            Committed file = prefs.committed();
            // With this outer bracket open, op's own bracket does not commit, so the session can
            // be examined before it is closed. The recorder is created after the open, so the
            // calls made by opening do not count towards n.
            OSStatus err = MoreSCOpen(false, false);
            ASSERT_EQ(noErr, err);
            StoreCalls calls;
            calls.failCall(operation, kSCStatusAccessError, nth);
            CFStringRef newID = nullptr;
            EXPECT_EQ(kSCStatusAccessError, op(&newID));
            EXPECT_EQ(nullptr, newID);
            // Looks at the open session, not the file, so it sees leftovers that were never
            // committed. The n-th call has already failed by now, so these reads are not hit by
            // the injected failure.
            if (expectNoLeftovers) {
                CFDictionaryRef sets = nullptr;
                ASSERT_EQ(noErr, MoreSCCopySetsDict(&sets));
                EXPECT_EQ(file.keys("/Sets"), SortedKeys(sets));
                CFRelease(sets);
                std::vector<std::string> servicesBefore = file.keys("/NetworkServices");
                // A Get call, so the dictionary is borrowed and not released, unlike the copied
                // sets dictionary above.
                auto services = (CFDictionaryRef) SCPreferencesGetValue(MoreSCGetSCPreferencesRef(), CFSTR("NetworkServices"));
                for (const auto &id : SortedKeys(services)) {
                    EXPECT_TRUE(std::count(servicesBefore.begin(), servicesBefore.end(), id)) << "left over " << id;
                }
            }
            // err still holds noErr from the open, since op's status was only compared and not
            // stored. The close is therefore not told of any failure, and the absence of a commit
            // shows that op itself marked nothing.
            MoreSCClose(&err, false);
            EXPECT_EQ(noErr, err);
            EXPECT_EQ(0, calls.commits());
            EXPECT_EQ(before, prefs.bytes());
            runs++;
        }
    }
    // Without this the loops could pass having tested nothing, for instance if the recorder
    // counted no calls.
    EXPECT_GT(runs, 10);
}

TEST(Duplicating, ASetCopyThatFailsAnywhereLeavesNoSetAndNoServiceCopy)
{
    ExpectEveryStoreFailureLeavesTheFileAsItWas(
        [](CFStringRef *newID) { return MoreSCDuplicateSet(CFSTR("1"), CFSTR("Copy"), newID); }, true);
}

TEST(Duplicating, AServiceCopyThatFailsAnywhereCommitsNothing)
{
    // The last argument is false, so services left in the open session are not examined here; only
    // the status, the null ID and the unchanged file are. The test below covers a failure that
    // comes before the copy is linked.
    ExpectEveryStoreFailureLeavesTheFileAsItWas(
        [](CFStringRef *newID) { return MoreSCDuplicateService(CFSTR("2"), CFSTR("A"), CFSTR("Copy"), newID); }, false);
}

TEST(Duplicating, AServiceCopyThatFailsBeforeItIsLinkedLeavesNoCopy)
{
    Prefs prefs("locations.plist");
    OSStatus err = MoreSCOpen(false, false);
    ASSERT_EQ(noErr, err);
    {
        // The recorder lives only in this scope, so the injected failure is gone before the
        // services are read back.
        StoreCalls calls;
        // Fails the write of the copy's dictionary into the empty child made for it.
        calls.failCall("SCPreferencesPathSetValue", kSCStatusAccessError, 1);
        // The last argument is null: a caller that does not need the new ID may leave it out.
        EXPECT_EQ(kSCStatusAccessError, MoreSCDuplicateService(CFSTR("2"), CFSTR("A"), nullptr, nullptr));
    }
    auto services = (CFDictionaryRef) SCPreferencesGetValue(MoreSCGetSCPreferencesRef(), CFSTR("NetworkServices"));
    // The fixture's own services and nothing else, so the empty child made for the copy was
    // removed again.
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C", "E", "F"}), SortedKeys(services));
    MoreSCClose(&err, false);
}

TEST(Duplicating, AServiceCopyWhoseNewIDTheSetAlreadyFilesAnotherServiceUnderIsRefusedAndLeavesNoCopy)
{
    // On 10.2.x the copy of service 0 is numbered 1, the local ID under which
    // set 1 already links service 0.
    Prefs prefs("local-id-ahead.plist", "10.2.8");
    std::string before = prefs.bytes();
    StoreCalls calls;
    OSStatus err = MoreSCOpen(false, false);
    ASSERT_EQ(noErr, err);
    CFStringRef copy = nullptr;
    // Linking the copy under ID 1 would replace the set's existing link to service 0. The call
    // reports paramErr instead and hands out no ID.
    EXPECT_EQ(paramErr, MoreSCDuplicateService(CFSTR("1"), CFSTR("0"), nullptr, &copy));
    EXPECT_EQ(nullptr, copy);
    auto services = (CFDictionaryRef) SCPreferencesGetValue(MoreSCGetSCPreferencesRef(), CFSTR("NetworkServices"));
    // The session holds service 0 alone, so the service numbered 1 was taken out again after the
    // refusal.
    EXPECT_EQ((std::vector<std::string>{"0"}), SortedKeys(services));
    MoreSCClose(&err, false);

    EXPECT_EQ(0, calls.commits());
    EXPECT_EQ(before, prefs.bytes());
}

TEST(Bracketing, SeveralOperationsInOneBracketCommitOnceAtItsClose)
{
    Prefs prefs("locations.plist");
    std::string before = prefs.bytes();
    StoreCalls calls;
    // The operations up to the close share this bracket. Each would commit by itself if called
    // outside it.
    OSStatus err = MoreSCOpen(false, false);
    ASSERT_EQ(noErr, err);
    CFStringRef setCopy = nullptr;
    CFStringRef serviceCopy = nullptr;
    EXPECT_EQ(noErr, MoreSCRenameSet(CFSTR("1"), CFSTR("Cottage")));
    EXPECT_EQ(noErr, MoreSCSetServiceActive(CFSTR("1"), CFSTR("A"), false));
    EXPECT_EQ(noErr, MoreSCDuplicateService(CFSTR("3"), CFSTR("C"), nullptr, &serviceCopy));
    // Fails on purpose between successful operations. The failure must neither undo the changes
    // around it nor keep them from being committed.
    EXPECT_EQ(paramErr, MoreSCNewEntity(CFSTR("1"), CFSTR("A"), CFSTR("IPv4"), StrDict({}).get()));
    EXPECT_EQ(noErr, MoreSCDeleteService(CFSTR("3"), CFSTR("E")));
    EXPECT_EQ(noErr, MoreSCDuplicateSet(CFSTR("4"), nullptr, &setCopy));
    CFRef<CFStringRef> heldSet(setCopy);
    CFRef<CFStringRef> heldService(serviceCopy);
    EXPECT_EQ(0, calls.commits());
    // Nothing reaches the file while the bracket is open. The changes exist only in the session
    // until the close below.
    EXPECT_EQ(before, prefs.bytes());
    MoreSCClose(&err, false);

    EXPECT_EQ(noErr, err);
    EXPECT_EQ(1, calls.commits());
    Committed after = prefs.committed();
    EXPECT_EQ("Cottage", after.text("/Sets/1/UserDefinedName"));
    EXPECT_TRUE(after.has("/NetworkServices/A/__INACTIVE__"));
    // Set 3 has lost E and gained the copy of C in last place. F stays, and E is also gone from
    // the services.
    EXPECT_EQ((std::vector<std::string>{"F", Text(serviceCopy)}), after.strings("/Sets/3/Network/Global/IPv4/ServiceOrder"));
    EXPECT_FALSE(after.has("/NetworkServices/E"));
    EXPECT_EQ("Empty", after.text("/Sets/" + Text(setCopy) + "/UserDefinedName"));
}

// Counterpart of the test above: when each operation in the bracket fails, the close still reports
// noErr but has nothing to commit.
TEST(Bracketing, OperationsThatFailMarkNothingForTheCommit)
{
    Prefs prefs("locations.plist");
    std::string before = prefs.bytes();
    StoreCalls calls;
    OSStatus err = MoreSCOpen(false, false);
    ASSERT_EQ(noErr, err);
    CFStringRef copy = nullptr;
    EXPECT_EQ(paramErr, MoreSCNewEntity(CFSTR("1"), CFSTR("A"), CFSTR("IPv4"), StrDict({}).get()));
    // Set 2 is the current set, and deleting it is refused with paramErr.
    EXPECT_EQ(paramErr, MoreSCDeleteSet(CFSTR("2")));
    // Set 9 and, in the next call, service Z do not exist. An unknown ID gives kSCStatusNoKey, not
    // paramErr.
    EXPECT_EQ(kSCStatusNoKey, MoreSCDuplicateSet(CFSTR("9"), nullptr, &copy));
    EXPECT_EQ(kSCStatusNoKey, MoreSCDuplicateService(CFSTR("1"), CFSTR("Z"), nullptr, &copy));
    MoreSCClose(&err, false);

    EXPECT_EQ(noErr, err);
    EXPECT_EQ(0, calls.commits());
    EXPECT_EQ(before, prefs.bytes());
}

} // namespace
