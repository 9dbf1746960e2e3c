// Finding a set by the name the user sees.
#include "helpers_fixture.h"

namespace {

using namespace netprefs::test::helpers;

TEST(FindSetByName, GivesTheFirstSetOfThatExactNameOrNone)
{
    struct {
        const char *desc;
        const char *name;
        const char *setID; // null: no match
    } cases[] = {
        {"one set of that name", "Work", "4"},
        {"two sets of that name: the first in set-ID order", "Home", "2"},
        {"a name differing only in letter case", "home", nullptr},
        {"a name no set has", "Nowhere", nullptr},
    };
    // Each case starts from null, so a null afterwards cannot be an ID left from the case before.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Prefs prefs(HelpersFixture("find.plist"));
        CFStringRef setID = nullptr;
        // A miss is not an error: "home" and "Nowhere" give noErr with a null ID, while "Home"
        // gives "2".
        ASSERT_EQ(noErr, MoreSCFindSetByUserVisibleNameAndCopyID(Str(c.name).get(), &setID));
        CFRef<CFStringRef> found(setID);
        EXPECT_EQ(c.setID ? c.setID : "<null>", Text(found.get()));
    }
}

TEST(FindSetByName, ASetWithoutANameEndsTheSearchWithItsStatus)
{
    // set 1 has no name and comes before the "Home" set 2
    Prefs prefs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Sets</key><dict>"
                "<key>1</key><dict/><key>2</key><dict><key>UserDefinedName</key><string>Home</string></dict>"
                "</dict></dict></plist>\n");
    CFStringRef setID = nullptr;
    // Set 2 would match, but the search reads names in set-ID order and stops at set 1. The caller
    // gets that error, not the noErr with a null ID that a plain miss gives.
    EXPECT_EQ(coreFoundationUnknownErr, MoreSCFindSetByUserVisibleNameAndCopyID(Str("Home").get(), &setID));
    EXPECT_EQ(nullptr, setID);
}

} // namespace
