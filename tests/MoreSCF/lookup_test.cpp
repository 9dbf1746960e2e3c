// Lookups of a set's services, a service's entities and its device name.
#include <MoreSCF/MoreCFQ.h>
#include <MoreSCF/MoreSCF.h>
#include <CoreFoundation/CFRefPrivate.h>

#include "CFText.h"
#include "Files.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using netprefs::CFRef;
using netprefs::test::TempRoot;

namespace {

// Relative to the temporary root, which each test fills with its own copy.
constexpr std::string_view kPrefsFile = netprefs::layout::kPreferencesFile;

// A short, comparable form of a looked-up value: a string as itself, an array
// as its strings joined by spaces, a dictionary as its sorted keys in braces.
std::string Render(CFTypeRef value)
{
    // Kept apart from "", which is how an empty array or string renders.
    if (value == nullptr) return "<null>";
    CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) return Text(value);
    std::vector<std::string> parts;
    if (type == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(value);
        for (CFIndex i = 0; i < CFArrayGetCount(array); i++) parts.push_back(Render(CFArrayGetValueAtIndex(array, i)));
    } else if (type == CFDictionaryGetTypeID()) {
        // A dictionary has no dependable key order, so the keys are sorted to make the text
        // comparable.
        parts = SortedKeys(static_cast<CFDictionaryRef>(value));
    } else {
        return "<other>";
    }
    std::string joined;
    for (const auto &part : parts) joined += (joined.empty() ? "" : " ") + part;
    // The braces keep an empty dictionary, "{}", distinct from an empty array, "".
    return type == CFDictionaryGetTypeID() ? "{" + joined + "}" : joined;
}

enum class Lookup {
    LocalIDs,
    ResolvedIDs,
    BothIDs,
    ServicesAndOrder,
    OrderOnly,
    Entity,
    DeviceName
};

struct Outcome {
    OSStatus status;
    std::string value; // rendered; "" on failure
};

// Runs one lookup; on failure also checks that every out-parameter stayed null.
Outcome Look(Lookup lookup, const char *setIDText, const char *serviceIDText = nullptr, const char *protocolText = "")
{
    CFRef<CFStringRef> setID = Str(setIDText);
    CFRef<CFStringRef> serviceID = Str(serviceIDText);
    CFRef<CFStringRef> protocol = Str(protocolText);
    // Both start as null so that a write on a failed lookup can be noticed afterwards.
    CFTypeRef first = nullptr;
    CFTypeRef second = nullptr;
    OSStatus status = noErr;
    switch (lookup) {
    case Lookup::LocalIDs:
        status = MoreSCCopyServiceIDs(setID.get(), reinterpret_cast<CFArrayRef *>(&first), nullptr);
        break;
    case Lookup::ResolvedIDs:
        // Leaving out the local IDs shows that either list can be asked for alone.
        status = MoreSCCopyServiceIDs(setID.get(), nullptr, reinterpret_cast<CFArrayRef *>(&first));
        break;
    case Lookup::BothIDs:
        status = MoreSCCopyServiceIDs(setID.get(), reinterpret_cast<CFArrayRef *>(&first),
                                      reinterpret_cast<CFArrayRef *>(&second));
        break;
    case Lookup::ServicesAndOrder:
        status = MoreSCCopyServicesDict(setID.get(), reinterpret_cast<CFDictionaryRef *>(&first),
                                        reinterpret_cast<CFArrayRef *>(&second));
        break;
    case Lookup::OrderOnly:
        // Without a request for the dictionary, the lookup succeeds on a set that has none; asking
        // for both on that same set gives kMissing.
        status = MoreSCCopyServicesDict(setID.get(), nullptr, reinterpret_cast<CFArrayRef *>(&first));
        break;
    case Lookup::Entity:
        status = MoreSCCopyEntity(setID.get(), serviceID.get(), protocol.get(),
                                  reinterpret_cast<CFDictionaryRef *>(&first));
        break;
    case Lookup::DeviceName:
        status = MoreSCCopyBSDNameOfService(setID.get(), serviceID.get(), reinterpret_cast<CFStringRef *>(&first));
        break;
    }
    // Takes over both references before any check, so they are released on the failure path too.
    CFRef<CFTypeRef> firstHeld(first), secondHeld(second);
    if (status != noErr) {
        EXPECT_EQ(first, nullptr) << "an out-parameter was written on failure";
        EXPECT_EQ(second, nullptr) << "an out-parameter was written on failure";
        return {status, ""};
    }
    std::string value = Render(first);
    // The second result is joined on with a bar. Two empty arrays give " | ", as the "Empty" set
    // does.
    if (second != nullptr) value += " | " + Render(second);
    return {status, value};
}

// Copies the fixture into the temporary root, so that a test works on the copy. A missing fixture
// is reported here, though the assertion ends this function and not the test that called it.
void UseFixture(const TempRoot &root)
{
    std::string text = netprefs::test::ReadFile(NETPREFS_FIXTURES "/lookup/preferences.plist");
    ASSERT_FALSE(text.empty());
    root.write(kPrefsFile, text);
}

// The store's status for a path that holds nothing.
constexpr OSStatus kMissing = kSCStatusNoKey;

// One row of a lookup table. A null setID means the current set, and value is the text Render
// gives, or "" when status is an error.
struct LookupCase {
    const char *desc;
    Lookup lookup;
    const char *setID;
    const char *serviceID;
    const char *protocol;
    OSStatus status;
    const char *value;
};

void RunCases(const std::vector<LookupCase> &cases)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        Outcome outcome = Look(c.lookup, c.setID, c.serviceID, c.protocol);
        // EXPECT and not ASSERT, so that one wrong row does not hide the rows after it.
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.value, c.value);
    }
}

} // namespace

// LOCAL is the ID within the set, and its link leads to the service OTHER. The resolved list
// therefore differs from the local one at that position alone, with the order kept, and LOCAL's
// device name "modem1" is read from the linked service.
TEST(Lookup, FindsServicesAndEntitiesOfTheCurrentOrANamedSet)
{
    TempRoot root;
    UseFixture(root);
    RunCases({
        {"current set, local IDs in service order", Lookup::LocalIDs, nullptr, nullptr, "", noErr,
         "ETH MODEM LOCAL BARE NONAME"},
        {"the current set named explicitly", Lookup::LocalIDs, "Home", nullptr, "", noErr,
         "ETH MODEM LOCAL BARE NONAME"},
        {"resolved IDs follow each link, LOCAL to OTHER", Lookup::BothIDs, nullptr, nullptr, "", noErr,
         "ETH MODEM LOCAL BARE NONAME | ETH MODEM OTHER BARE NONAME"},
        {"services dictionary and order together", Lookup::ServicesAndOrder, "Home", nullptr, "", noErr,
         "{BARE ETH LOCAL MODEM NONAME} | ETH MODEM LOCAL BARE NONAME"},
        {"an empty service order", Lookup::BothIDs, "Empty", nullptr, "", noErr, " | "},
        {"the order alone needs no services dictionary", Lookup::OrderOnly, "OrderOnly", nullptr, "", noErr, "ETH"},
        {"no service ID gives the set's global entity", Lookup::Entity, nullptr, nullptr, "IPv4", noErr,
         "{PPPOverridePrimary ServiceOrder}"},
        {"a service's entity", Lookup::Entity, nullptr, "ETH", "IPv4", noErr, "{ConfigMethod}"},
        {"a device name", Lookup::DeviceName, nullptr, "MODEM", nullptr, noErr, "ZALTORMobile-Modem"},
        {"a device name read through a link to another ID", Lookup::DeviceName, "Home", "LOCAL", nullptr, noErr,
         "modem1"},
    });
}

// The status tells what is absent: a path that holds nothing gives kMissing, a key absent inside
// an entity that does exist gives coreFoundationUnknownErr, and a service entry with no link gives
// kSCStatusNoLink. Listing local IDs needs the order alone, so GHOST is listed although it cannot
// be resolved.
TEST(Lookup, ReportsEachMissingPieceWithItsStatus)
{
    TempRoot root;
    UseFixture(root);
    RunCases({
        {"a set ID that names no set", Lookup::LocalIDs, "Nowhere", nullptr, "", kMissing, ""},
        {"no services dictionary", Lookup::ServicesAndOrder, "OrderOnly", nullptr, "", kMissing, ""},
        {"no global IPv4 entity", Lookup::LocalIDs, "NoGlobals", nullptr, "", kMissing, ""},
        {"no service order in the global IPv4 entity", Lookup::LocalIDs, "NoOrder", nullptr, "",
         coreFoundationUnknownErr, ""},
        {"a local ID without a link still lists", Lookup::LocalIDs, "Unlinked", nullptr, "", noErr, "GHOST"},
        {"a local ID without a link does not resolve", Lookup::ResolvedIDs, "Unlinked", nullptr, "",
         kSCStatusNoLink, ""},
        {"a service the set does not link", Lookup::DeviceName, nullptr, "ABSENT", nullptr, kMissing, ""},
        {"no entity of that name", Lookup::Entity, nullptr, "MODEM", "IPv4", kMissing, ""},
        {"no interface entity", Lookup::DeviceName, nullptr, "BARE", nullptr, kMissing, ""},
        {"an interface entity without a device name", Lookup::DeviceName, nullptr, "NONAME", nullptr,
         coreFoundationUnknownErr, ""},
    });
}

// An ID becomes one component of a store path. "Home/Network" would then address a node below the
// set, and an empty ID would name no node of its own, so both give paramErr instead of a lookup
// status.
TEST(Lookup, RefusesIDsThatWouldAddressAnotherNode)
{
    TempRoot root;
    UseFixture(root);
    RunCases({
        {"empty set ID", Lookup::LocalIDs, "", nullptr, "", paramErr, ""},
        {"set ID reaching into the set", Lookup::LocalIDs, "Home/Network", nullptr, "", paramErr, ""},
        {"empty service ID", Lookup::DeviceName, nullptr, "", nullptr, paramErr, ""},
        {"service ID reaching into the service", Lookup::Entity, nullptr, "MODEM/Interface", "Interface", paramErr,
         ""},
    });
}

// The file is readable and has a Sets dictionary, but no CurrentSet key. That is a missing piece,
// not damaged data.
TEST(Lookup, WithoutACurrentSetTheCurrentSetCannotBeRead)
{
    TempRoot root;
    root.write(kPrefsFile, "<plist version=\"1.0\"><dict><key>Sets</key><dict/></dict></plist>");
    EXPECT_EQ(Look(Lookup::LocalIDs, nullptr).status, kMissing);
}

namespace {

// A preferences file with one set, "S", current, holding the pieces given
// (each a whole XML value).
std::string Prefs(const std::string &currentSet, const std::string &ipv4, const std::string &links,
                  const std::string &interface)
{
    // clang-format off
    return "<plist version=\"1.0\"><dict>"
           "<key>CurrentSet</key>" + currentSet +
           "<key>NetworkServices</key><dict><key>A</key><dict><key>Interface</key>" + interface + "</dict></dict>"
           "<key>Sets</key><dict><key>S</key><dict><key>Network</key><dict>"
           "<key>Global</key><dict><key>IPv4</key>" + ipv4 + "</dict>"
           "<key>Service</key>" + links +
           "</dict></dict></dict></dict></plist>";
    // clang-format on
}

// A links dictionary in which the set's service A points at target, which may be a malformed path
// on purpose.
std::string LinksTo(const std::string &target)
{
    return "<dict><key>A</key><dict><key>__LINK__</key><string>" + target + "</string></dict></dict>";
}

// The four pieces below make up a file on which the lookups work. A row in the next test swaps one
// of them for a damaged one, so the status can be blamed on that piece.
const std::string kCurrent = "<string>/Sets/S</string>";
const std::string kOrder = "<dict><key>ServiceOrder</key><array><string>A</string></array></dict>";
const std::string kLinks = LinksTo("/NetworkServices/A");
const std::string kInterface = "<dict><key>DeviceName</key><string>en0</string></dict>";

} // namespace

TEST(Lookup, GivesUnusableDataForStoredValuesOfTheWrongShape)
{
    struct {
        const char *desc;
        std::string prefs;
        Lookup lookup;
    } cases[] = {
        {"the current set is a number", Prefs("<integer>3</integer>", kOrder, kLinks, kInterface), Lookup::LocalIDs},
        {"the global IPv4 entity is an array", Prefs(kCurrent, "<array/>", kLinks, kInterface), Lookup::LocalIDs},
        {"the service order is a string",
         Prefs(kCurrent, "<dict><key>ServiceOrder</key><string>A</string></dict>", kLinks, kInterface),
         Lookup::LocalIDs},
        {"the service order holds a number",
         Prefs(kCurrent, "<dict><key>ServiceOrder</key><array><integer>1</integer></array></dict>", kLinks,
               kInterface),
         Lookup::LocalIDs},
        {"the services dictionary is a string", Prefs(kCurrent, kOrder, "<string>A</string>", kInterface),
         Lookup::ServicesAndOrder},
        {"the order and the services differ in count", Prefs(kCurrent, kOrder, "<dict/>", kInterface),
         Lookup::ServicesAndOrder},
        {"a link names a path of four components",
         Prefs(kCurrent, kOrder, LinksTo("/NetworkServices/A/Interface"), kInterface), Lookup::ResolvedIDs},
        {"a link names a path of two components", Prefs(kCurrent, kOrder, LinksTo("/A"), kInterface),
         Lookup::ResolvedIDs},
        {"a link names a path with an empty ID", Prefs(kCurrent, kOrder, LinksTo("/NetworkServices/"), kInterface),
         Lookup::ResolvedIDs},
        {"a link reaching into a service is not followed to its entity",
         Prefs(kCurrent, kOrder, LinksTo("/NetworkServices/A/Interface"), kInterface), Lookup::DeviceName},
        {"the current set path reaches into a set", Prefs("<string>/Sets/S/Network</string>", kOrder, kLinks, kInterface),
         Lookup::LocalIDs},
        {"the current set path has no ID", Prefs("<string>/Sets/</string>", kOrder, kLinks, kInterface),
         Lookup::LocalIDs},
        {"the interface entity is a string", Prefs(kCurrent, kOrder, kLinks, "<string>en0</string>"),
         Lookup::DeviceName},
        {"the device name is a number",
         Prefs(kCurrent, kOrder, kLinks, "<dict><key>DeviceName</key><integer>0</integer></dict>"),
         Lookup::DeviceName},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        root.write(kPrefsFile, c.prefs);
        EXPECT_EQ(Look(c.lookup, nullptr, "A", "Interface").status, kCFQUnusableDataErr);
    }
}

// Lookups must not need the store's lock: a second session holds it for as long as the rows run,
// and they still have to give their usual results.
TEST(Lookup, ReadsWhileAnotherHolderHasTheLockAndWritesNothing)
{
    TempRoot root;
    UseFixture(root);
    const std::string before = root.read(kPrefsFile);
    CFRef<SCPreferencesRef> holder(SCPreferencesCreate(nullptr, CFSTR("holder"), nullptr));
    ASSERT_TRUE(holder);
    // False means do not wait, so a lock that cannot be had fails the test at once instead of
    // hanging it.
    ASSERT_TRUE(SCPreferencesLock(holder.get(), false));

    RunCases({
        {"local and resolved IDs", Lookup::BothIDs, nullptr, nullptr, "", noErr,
         "ETH MODEM LOCAL BARE NONAME | ETH MODEM OTHER BARE NONAME"},
        {"services dictionary and order", Lookup::ServicesAndOrder, "Empty", nullptr, "", noErr, "{} | "},
        {"an entity", Lookup::Entity, nullptr, "ETH", "IPv4", noErr, "{ConfigMethod}"},
        {"a device name", Lookup::DeviceName, nullptr, "MODEM", nullptr, noErr, "ZALTORMobile-Modem"},
    });

    // The holder must still own its lock after the lookups; a reader that had taken or broken it
    // would show here.
    EXPECT_TRUE(SCPreferencesUnlock(holder.get()));
    // Compares the file's full text, so even a rewrite that changed nothing but the formatting
    // would fail.
    EXPECT_EQ(root.read(kPrefsFile), before);
}
