// Unusable IDs and damaged preferences: a status, never an abort, and the
// file left as it was.
#include "core_prefs.h"

namespace {

using namespace netprefs::test::core;
using netprefs::test::ParsePlist;
using netprefs::test::WrittenXml;

// Runs an operation that hands out a value; the value must exist exactly on success.
template <typename Ref, typename Op>
OSStatus Handing(Op op)
{
    // Null at the start is what lets the next check work: an operation that fails after storing a
    // value, or succeeds without storing one, makes the two sides differ.
    Ref out = nullptr;
    OSStatus err = op(&out);
    EXPECT_EQ(err == noErr, out != nullptr);
    // The test owns what the operation handed out, so it releases it here. The guard is needed
    // because CFRelease must not be given null, which is the normal outcome of a failing
    // operation.
    if (out) CFRelease(out);
    return err;
}

// A row of the tables below. The operations are lambdas without captures, which convert to a plain
// function pointer, so each must build its arguments inside its own body. The fixture is a
// std::string and not a C string because one row makes its file text at run time.
struct Case {
    const char *desc;
    std::string fixture; // a fixture's name, or the text of the file
    OSStatus (*op)();
    OSStatus status;
};

// locations.plist with another current set path.
std::string LocationsWithCurrentSet(CFStringRef path)
{
    // Mutable containers are asked for because the dictionary is edited in place below. The cast
    // to CFMutableDictionaryRef changes the type alone; it could not make an immutable dictionary
    // writable.
    CFRef<CFPropertyListRef> prefs = ParsePlist(FixtureText("core/locations.plist"), kCFPropertyListMutableContainers);
    if (!netprefs::isDictionary(prefs.get())) {
        // ADD_FAILURE records the failure and lets the function go on to return a value. An ASSERT
        // macro would not compile here, as it returns without one.
        ADD_FAILURE() << "locations.plist is not a dictionary";
        return "";
    }
    CFDictionarySetValue((CFMutableDictionaryRef) prefs.get(), CFSTR("CurrentSet"), path);
    return WrittenXml(prefs.get());
}

// Takes the file's bytes, runs the operation, and then checks status, commits and bytes. Both of
// the last two checks are needed: a commit that wrote back identical contents would pass the byte
// comparison, and a change made without a commit would pass the count.
void ExpectStatusAndUnchangedFile(const Case &c)
{
    SCOPED_TRACE(c.desc);
    // Each row gets a Prefs of its own, so one case does not start from what another left behind.
    // The bytes must be read before the operation runs, or the comparison would be of the result
    // with itself.
    Prefs prefs(c.fixture);
    std::string before = prefs.bytes();
    StoreCalls calls;
    EXPECT_EQ(c.status, c.op());
    EXPECT_EQ(0, calls.commits());
    EXPECT_EQ(before, prefs.bytes());
}

// IDs become parts of paths such as /Sets/1/Network/Service. A set ID of "1/Network" would reach
// inside set 1, and an empty one would name no set at all, so both must give paramErr although the
// fixture itself is sound.
TEST(UnusableIDs, AreRefusedBeforeAnyPathIsFormed)
{
    const Case cases[] = {
        {"set ID holding a slash, rename", "locations.plist",
         [] { return MoreSCRenameSet(CFSTR("1/Network"), CFSTR("x")); }, paramErr},
        {"empty set ID, make current", "locations.plist", [] { return MoreSCSetCurrentSet(CFSTR("")); }, paramErr},
        {"set ID holding a slash, delete", "locations.plist", [] { return MoreSCDeleteSet(CFSTR("1/Network")); }, paramErr},
        {"empty set ID, duplicate", "locations.plist",
         [] { return Handing<CFStringRef>([](CFStringRef *id) { return MoreSCDuplicateSet(CFSTR(""), nullptr, id); }); },
         paramErr},
        {"service ID holding a slash, delete", "locations.plist",
         [] { return MoreSCDeleteService(CFSTR("1"), CFSTR("A/IPv4")); }, paramErr},
        {"service ID holding a slash, duplicate", "locations.plist",
         [] { return MoreSCDuplicateService(CFSTR("1"), CFSTR("../A"), nullptr, nullptr); }, paramErr},
        {"empty service ID, rename", "locations.plist",
         [] { return MoreSCRenameService(CFSTR("1"), CFSTR(""), CFSTR("x")); }, paramErr},
        {"set ID holding a slash, entities", "locations.plist",
         [] { return MoreSCSetEntitiesDict(CFSTR("1/Network"), nullptr, StrDict({}).get()); }, paramErr},
        // The form __NAME__ is the store's own: a link, a switch, the password file's pending passwords.
        {"set ID of the store's form, make current", "locations.plist",
         [] { return MoreSCSetCurrentSet(CFSTR("__PENDING__")); }, paramErr},
        {"service ID of the store's form, rename", "locations.plist",
         [] { return MoreSCRenameService(CFSTR("1"), CFSTR("__PENDING__"), CFSTR("x")); }, paramErr},
        {"entity name of the store's form, set", "locations.plist",
         [] { return MoreSCSetEntity(CFSTR("1"), CFSTR("A"), CFSTR("__LINK__"), StrDict({}).get()); }, paramErr},
    };
    for (const auto &c : cases) ExpectStatusAndUnchangedFile(c);
}

// Covers reads as well as writes. The reading rows go through Handing, so a failure must also
// leave the output null. One row expects kSCStatusNoKey and the others kCFQUnusableDataErr, but
// the demand for no commit and unchanged bytes is the same for all. The rows with a null set ID
// depend on CurrentSet: /Sets/2/Network has one component more than the path of a set, and must
// not be taken as set 2.
TEST(DamagedPreferences, FailCleanlyAndChangeNothing)
{
    const Case cases[] = {
        {"set that is a string, rename", "damaged.plist",
         [] { return MoreSCRenameSet(CFSTR("notdict"), CFSTR("x")); }, kCFQUnusableDataErr},
        {"set that is a string, name", "damaged.plist",
         [] { return Handing<CFStringRef>([](CFStringRef *n) { return MoreSCCopyUserVisibleNameOfSet(CFSTR("notdict"), n); }); },
         kCFQUnusableDataErr},
        {"set name that is a number", "damaged.plist",
         [] { return Handing<CFStringRef>([](CFStringRef *n) { return MoreSCCopyUserVisibleNameOfSet(CFSTR("badname"), n); }); },
         kCFQUnusableDataErr},
        {"set that is a string, duplicate", "damaged.plist",
         [] { return MoreSCDuplicateSet(CFSTR("notdict"), nullptr, nullptr); }, kCFQUnusableDataErr},
        {"service order missing a linked service", "damaged.plist",
         [] { return MoreSCDeleteService(CFSTR("mismatch"), CFSTR("D")); }, kCFQUnusableDataErr},
        {"service order naming a service twice", "damaged.plist",
         [] { return MoreSCDeleteService(CFSTR("mismatch"), CFSTR("A")); }, kCFQUnusableDataErr},
        {"service order naming a service twice, add", "damaged.plist",
         [] { return MoreSCDuplicateService(CFSTR("mismatch"), CFSTR("A"), nullptr, nullptr); }, kCFQUnusableDataErr},
        {"service that is an array, entities", "damaged.plist",
         [] { return Handing<CFDictionaryRef>([](CFDictionaryRef *d) { return MoreSCCopyEntitiesDict(CFSTR("badsvc"), CFSTR("S"), d); }); },
         kCFQUnusableDataErr},
        {"service that is an array, switch off", "damaged.plist",
         [] { return MoreSCSetServiceActive(CFSTR("badsvc"), CFSTR("S"), false); }, kCFQUnusableDataErr},
        {"service that is an array, duplicate", "damaged.plist",
         [] { return MoreSCDuplicateService(CFSTR("1"), CFSTR("S"), nullptr, nullptr); }, kCFQUnusableDataErr},
        {"sweep over a set that is a string", "damaged.plist",
         [] { return MoreSCDeleteSet(CFSTR("badname")); }, kSCStatusNoKey},
        {"current set path of two components", "current-set-short-path.plist",
         [] { return Handing<CFStringRef>([](CFStringRef *id) { return MoreSCCopyCurrentSet(id); }); }, kCFQUnusableDataErr},
        {"current set that is a number, delete", "current-set-number.plist",
         [] { return MoreSCDeleteSet(CFSTR("1")); }, kCFQUnusableDataErr},
        {"current set path reaching into a set, global entity written", LocationsWithCurrentSet(CFSTR("/Sets/2/Network")),
         [] { return MoreSCSetEntity(nullptr, nullptr, kSCEntNetIPv4, StrDict({{"ConfigMethod", "Manual"}}).get()); },
         kCFQUnusableDataErr},
        {"current set path naming a service, global entity written", "current-set-wrong-key.plist",
         [] { return MoreSCSetEntity(nullptr, nullptr, kSCEntNetIPv4, StrDict({{"ConfigMethod", "Manual"}}).get()); },
         kCFQUnusableDataErr},
        {"link leading to a set, service renamed", "damaged-ids.plist",
         [] { return MoreSCRenameService(CFSTR("0"), CFSTR("A"), CFSTR("x")); }, kCFQUnusableDataErr},
        {"link leading to a set, resolved IDs", "damaged-ids.plist",
         [] { return Handing<CFArrayRef>([](CFArrayRef *ids) { return MoreSCCopyServiceIDs(CFSTR("0"), nullptr, ids); }); },
         kCFQUnusableDataErr},
        {"empty ID in a service order, resolved IDs", "damaged-ids.plist",
         [] { return Handing<CFArrayRef>([](CFArrayRef *ids) { return MoreSCCopyServiceIDs(CFSTR("2"), nullptr, ids); }); },
         kCFQUnusableDataErr},
        {"entity stored as a string, entities written back with it", "damaged-ids.plist",
         [] {
             auto entity = StrDict({{"ConfigMethod", "DHCP"}});
             const void *values[] = {entity.get()};
             // The array is created with the CF type callbacks and so retains its element. The
             // plain C array above holds a borrowed pointer, which stays valid because entity
             // lives until the lambda returns.
             CFRef<CFArrayRef> entities(CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks));
             return MoreSCSetEntities(CFSTR("3"), CFSTR("I"), StrArray({"IPv4"}).get(), entities.get());
         },
         kCFQUnusableDataErr},
    };
    for (const auto &c : cases) ExpectStatusAndUnchangedFile(c);
}

// The sweep after a deletion reads every set; one whose links cannot be read
// must not block deletions elsewhere, and must not lose the services it may link.
TEST(DamagedPreferences, DoNotStopDeletionsInOtherSets)
{
    // This fixture is damaged in sets other than 4, so noErr shows that the deletion judges the
    // set it was given and tolerates the rest.
    Prefs prefs("damaged-ids.plist");
    EXPECT_EQ(noErr, MoreSCDeleteSet(CFSTR("4")));
    Committed after = prefs.committed();
    // The checks below read from the parsed file, so there is no point in going on if the commit
    // left something that cannot be parsed.
    ASSERT_TRUE(after.parsed());
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "3"}), after.keys("/Sets"));
    // D is no longer linked, but the damaged sets keep the sweep from
    // vouching for anything: every stored service stays.
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C", "D", "I"}), after.keys("/NetworkServices"));

    // Deleting a single service must work beside the damage too. It also takes the ID out of the
    // set's service order, which is left empty here.
    EXPECT_EQ(noErr, MoreSCDeleteService(CFSTR("1"), CFSTR("B")));
    EXPECT_TRUE(prefs.committed().strings("/Sets/1/Network/Global/IPv4/ServiceOrder").empty());
}

// Once the damage is gone, the next sweep takes what it had to leave.
TEST(DamagedPreferences, LeaveUnlinkedServicesToTheSweepAfterRepair)
{
    // The damage is removed in steps. Deleting sets 4, 2 and 3 leaves sets 0 and 1, and all five
    // services must still be stored, because the link in set 0 is still unreadable.
    Prefs prefs("damaged-ids.plist");
    for (const char *setID : {"4", "2", "3"}) EXPECT_EQ(noErr, MoreSCDeleteSet(Str(setID).get())) << setID;
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C", "D", "I"}), prefs.committed().keys("/NetworkServices"));

    // The current set's link into a set is the last damage.
    auto link = StrDict({{"__LINK__", "/NetworkServices/A"}});
    // A capacity of 0 sets no limit. The type callbacks make the dictionary retain the link stored
    // in it.
    CFRef<CFMutableDictionaryRef> links(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(links.get(), CFSTR("A"), link.get());
    // The service order must name the same IDs as the links, here A alone. This is an ASSERT
    // because the last deletion shows nothing if the repair failed.
    ASSERT_EQ(noErr, MoreSCSetServicesDict(CFSTR("0"), links.get(), StrArray({"A"}).get()));
    EXPECT_EQ(noErr, MoreSCDeleteSet(CFSTR("1")));
    EXPECT_EQ((std::vector<std::string>{"A"}), prefs.committed().keys("/NetworkServices"));
}

} // namespace
