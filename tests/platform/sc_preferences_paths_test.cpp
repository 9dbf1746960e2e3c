// The preferences tree through a reference: top-level values, paths, links
// and new children, before anything is saved.
#include "sc_test_support.h"

#include <regex>
#include <set>

using namespace netprefs::test;
using netprefs::CFRef;

namespace {

// The links cover each kind the tests need. A points straight at a service, Alias points at the
// link A, Dangling points at a missing service, and Loop1 and Loop2 point at each other. Café and
// Crème put characters outside ASCII into keys and into a link's target.
const char *const kTree = R"(<dict>
  <key>CurrentSet</key><string>/Sets/S1</string>
  <key>NetworkServices</key><dict>
    <key>A</key><dict>
      <key>UserDefinedName</key><string>Modem</string>
      <key>Interface</key><dict><key>DeviceName</key><string>modem0</string></dict>
    </dict>
    <key>B</key><dict>
      <key>IPv4</key><dict><key>ConfigMethod</key><string>DHCP</string></dict>
    </dict>
    <key>Café</key><dict>
      <key>Interface</key><dict><key>DeviceName</key><string>en0</string></dict>
    </dict>
  </dict>
  <key>Sets</key><dict>
    <key>S1</key><dict>
      <key>Network</key><dict>
        <key>Service</key><dict>
          <key>A</key><dict><key>__LINK__</key><string>/NetworkServices/A</string></dict>
          <key>Alias</key><dict><key>__LINK__</key><string>/Sets/S1/Network/Service/A</string></dict>
          <key>Crème</key><dict><key>__LINK__</key><string>/NetworkServices/Café</string></dict>
          <key>Dangling</key><dict><key>__LINK__</key><string>/NetworkServices/Gone</string></dict>
        </dict>
      </dict>
    </dict>
  </dict>
  <key>Loop1</key><dict><key>__LINK__</key><string>/Loop2</string></dict>
  <key>Loop2</key><dict><key>__LINK__</key><string>/Loop1</string></dict>
</dict>)";

// Gives each test its own root folder holding kTree and one open reference on it. The tests edit
// the tree in memory and never commit, so what they read back comes from the reference and not
// from a saved file.
class PreferencesTree : public ::testing::Test {
protected:
    void SetUp() override {
        root_.write(kPrefsFile, PlistXml(kTree));
        prefs_ = OpenPrefs();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // prefs() without checking it.
        ASSERT_TRUE(prefs_);
    }
    SCPreferencesRef prefs() const { return prefs_.get(); }
    // The dictionary is lent by the reference, and the caller must retain it to keep it for
    // longer. On null, the reason is left in SCError.
    CFDictionaryRef at(const char *path) const { return SCPreferencesPathGetValue(prefs(), Str(path).get()); }

    // Members are destroyed in reverse order, so prefs_ is released before root_ goes away. Keep
    // this order.
    TempRoot root_;
    CFRef<SCPreferencesRef> prefs_;
};

TEST_F(PreferencesTree, PathsReadValuesFollowingLinksOnlyAtInnerSteps) {
    struct {
        const char *desc;
        const char *path;
        const char *key; // a key the value found must hold
        int status;      // when nothing is found
    } cases[] = {
        {"plain path", "/NetworkServices/A/Interface", "DeviceName", 0},
        {"through a link", "/Sets/S1/Network/Service/A/Interface", "DeviceName", 0},
        {"through a link to a link", "/Sets/S1/Network/Service/Alias/Interface", "DeviceName", 0},
        {"a link at the last step is the link itself", "/Sets/S1/Network/Service/A", "__LINK__", 0},
        {"the top", "/", "Sets", 0},
        {"empty pieces are skipped", "//NetworkServices//A/", "UserDefinedName", 0},
        {"a key outside ASCII", "/NetworkServices/Caf\xC3\xA9/Interface", "DeviceName", 0},
        {"through a link named and pointing outside ASCII", "/Sets/S1/Network/Service/Cr\xC3\xA8me/Interface", "DeviceName", 0},
        {"a key differing only outside ASCII", "/NetworkServices/Caf\xC3\xA8", nullptr, kSCStatusNoKey},
        {"missing key", "/NetworkServices/Z", nullptr, kSCStatusNoKey},
        {"step below a string", "/CurrentSet/x", nullptr, kSCStatusNoKey},
        {"through a dangling link", "/Sets/S1/Network/Service/Dangling/IPv4", nullptr, kSCStatusNoKey},
        {"through a loop of links", "/Loop1/x", nullptr, kSCStatusMaxLink},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFDictionaryRef value = at(c.path);
        if (c.key) {
            ASSERT_NE(value, nullptr);
            EXPECT_TRUE(CFDictionaryContainsKey(value, Str(c.key).get()));
        } else {
            EXPECT_EQ(value, nullptr);
            EXPECT_EQ(SCError(), c.status);
        }
    }
    EXPECT_EQ(at("/Sets/S1/Network/Service/A/Interface"), at("/NetworkServices/A/Interface"));
}

TEST_F(PreferencesTree, GetLinkGivesTheTargetOfALinkOnly) {
    EXPECT_EQ(Text(SCPreferencesPathGetLink(prefs(), CFSTR("/Sets/S1/Network/Service/A"))), "/NetworkServices/A");
    EXPECT_EQ(SCPreferencesPathGetLink(prefs(), CFSTR("/NetworkServices/A")), nullptr);
    // The path exists but holds an ordinary dictionary, which gives a different status from the
    // missing path below.
    EXPECT_EQ(SCError(), kSCStatusNoLink);
    EXPECT_EQ(SCPreferencesPathGetLink(prefs(), CFSTR("/Sets/S1/Network/Service/Z")), nullptr);
    EXPECT_EQ(SCError(), kSCStatusNoKey);
}

TEST_F(PreferencesTree, SetValueMakesMissingDictionariesAndWritesThroughInnerLinks) {
    CFRef<CFPropertyListRef> entity = Plist("<dict><key>ConfigMethod</key><string>PPP</string></dict>");
    auto dict = static_cast<CFDictionaryRef>(entity.get());

    // New and Deeper do not exist yet and are made on the way to Entity.
    ASSERT_TRUE(SCPreferencesPathSetValue(prefs(), CFSTR("/New/Deeper/Entity"), dict));
    EXPECT_TRUE(CFEqual(at("/New/Deeper/Entity"), dict));

    ASSERT_TRUE(SCPreferencesPathSetValue(prefs(), CFSTR("/Sets/S1/Network/Service/A/IPv4"), dict));
    EXPECT_TRUE(CFEqual(at("/NetworkServices/A/IPv4"), dict));
    // The write went through the link into the service. The entry in the set must still be a link
    // and not have been replaced by a dictionary holding IPv4.
    EXPECT_EQ(Text(SCPreferencesPathGetLink(prefs(), CFSTR("/Sets/S1/Network/Service/A"))), "/NetworkServices/A");

    // keys outside ASCII, on both sides of a link
    ASSERT_TRUE(SCPreferencesPathSetValue(prefs(), Str("/Sets/S1/Network/Service/Cr\xC3\xA8me/\xC3\x89tat").get(), dict));
    // The path was written through Crème, whose link points at Café, so the new key has to turn up
    // under the service.
    EXPECT_TRUE(CFEqual(at("/NetworkServices/Caf\xC3\xA9/\xC3\x89tat"), dict));

    // CurrentSet holds a string, which cannot take a child; the call must fail instead of
    // replacing the string with a dictionary.
    EXPECT_FALSE(SCPreferencesPathSetValue(prefs(), CFSTR("/CurrentSet/x"), dict));
    EXPECT_FALSE(SCPreferencesPathSetValue(prefs(), CFSTR("/Loop1/x"), dict));
    EXPECT_EQ(SCError(), kSCStatusMaxLink);
}

TEST_F(PreferencesTree, SetLinkPointsAnEntryAtAnExistingDictionary) {
    ASSERT_TRUE(SCPreferencesPathSetLink(prefs(), CFSTR("/Sets/S1/Network/Service/B"), CFSTR("/NetworkServices/B")));
    EXPECT_EQ(TextAt(at("/Sets/S1/Network/Service/B/IPv4"), "ConfigMethod"), "DHCP");
    // The target has to exist when the link is made. A file may still contain a dangling link, as
    // kTree does, but this call does not add one.
    EXPECT_FALSE(SCPreferencesPathSetLink(prefs(), CFSTR("/Sets/S1/Network/Service/C"), CFSTR("/NetworkServices/C")));
    EXPECT_EQ(SCError(), kSCStatusNoKey);
}

TEST_F(PreferencesTree, RemoveValueTakesTheWholeSubtree) {
    ASSERT_TRUE(SCPreferencesPathRemoveValue(prefs(), CFSTR("/NetworkServices/A")));
    EXPECT_EQ(at("/NetworkServices/A/Interface"), nullptr);
    EXPECT_NE(at("/NetworkServices/B"), nullptr);
    EXPECT_FALSE(SCPreferencesPathRemoveValue(prefs(), CFSTR("/NetworkServices/A")));
    EXPECT_EQ(SCError(), kSCStatusNoKey);
    // The top of the tree has no parent to be removed from, so this path is refused.
    EXPECT_FALSE(SCPreferencesPathRemoveValue(prefs(), CFSTR("/")));
}

TEST_F(PreferencesTree, TopLevelValuesAreSetListedAndRemoved) {
    ASSERT_TRUE(SCPreferencesSetValue(prefs(), CFSTR("Extra"), CFSTR("text")));
    EXPECT_EQ(Text(SCPreferencesGetValue(prefs(), CFSTR("Extra"))), "text");
    ASSERT_TRUE(SCPreferencesRemoveValue(prefs(), CFSTR("Loop1")));

    CFRef<CFArrayRef> keys(SCPreferencesCopyKeyList(prefs()));
    ASSERT_TRUE(keys);
    std::set<std::string> listed;
    // Collected into a set because the order of the key list is not something to rely on. Of the
    // five original keys Loop1 is gone and Extra has come in, which leaves five.
    for (CFIndex i = 0; i < CFArrayGetCount(keys.get()); ++i) listed.insert(Text(CFArrayGetValueAtIndex(keys.get(), i)));
    EXPECT_EQ(listed, (std::set<std::string>{"CurrentSet", "NetworkServices", "Sets", "Loop2", "Extra"}));

    EXPECT_EQ(SCPreferencesGetValue(prefs(), CFSTR("Loop1")), nullptr);
    EXPECT_EQ(SCError(), kSCStatusNoKey);
    EXPECT_FALSE(SCPreferencesRemoveValue(prefs(), CFSTR("Loop1")));
}

TEST_F(PreferencesTree, StoredValuesDoNotFollowTheCallersLaterEdits) {
    CFRef<CFMutableDictionaryRef> mine(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(mine.get(), CFSTR("ConfigMethod"), CFSTR("Manual"));
    ASSERT_TRUE(SCPreferencesPathSetValue(prefs(), CFSTR("/NetworkServices/B/IPv4"), mine.get()));
    CFDictionarySetValue(mine.get(), CFSTR("ConfigMethod"), CFSTR("BOOTP"));
    EXPECT_EQ(TextAt(at("/NetworkServices/B/IPv4"), "ConfigMethod"), "Manual");
}

TEST_F(PreferencesTree, HeldValuesStayValidWhileTheReferenceEditsAroundThem) {
    CFRef<CFPropertyListRef> entity = Plist("<dict><key>ConfigMethod</key><string>PPP</string></dict>");
    auto setEntity = [&](const char *path) {
        return SCPreferencesPathSetValue(prefs(), Str(path).get(), static_cast<CFDictionaryRef>(entity.get()));
    };
    // Lent and not retained: must stay valid (ASan would see a free) when
    // the dictionary it sits in is written again.
    ASSERT_TRUE(setEntity("/NetworkServices/N/IPv4"));
    CFDictionaryRef lent = at("/NetworkServices/N");
    ASSERT_TRUE(setEntity("/NetworkServices/N/DNS"));
    EXPECT_TRUE(CFDictionaryContainsKey(lent, CFSTR("IPv4")));

    // Retained: a snapshot that later edits below it do not change.
    CFRef<CFDictionaryRef> held = CFRef<CFDictionaryRef>::retain(at("/NetworkServices"));
    // The count here is 4: A, B and Café from the file, and N from the edits above. Adding M must
    // leave this snapshot at 4 while the current tree has 5.
    CFIndex heldCount = CFDictionaryGetCount(held.get());
    ASSERT_TRUE(setEntity("/NetworkServices/M/IPv4"));
    EXPECT_EQ(CFDictionaryGetCount(held.get()), heldCount);
    EXPECT_EQ(CFDictionaryGetCount(at("/NetworkServices")), heldCount + 1);
}

TEST_F(PreferencesTree, UniqueChildrenAreNewEmptyDictionariesWithUuidKeys) {
    // The fixed 4 and the choice of 8, 9, A or B are the version and variant digits of a random
    // UUID. The pattern accepts capital letters only.
    const std::regex uuid("/Sets/[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> made;
    for (int i = 0; i < 20; ++i) {
        // The returned path is owned by the caller, as Create in the name says, so CFRef takes it
        // over without another retain.
        CFRef<CFStringRef> child(SCPreferencesPathCreateUniqueChild(prefs(), CFSTR("/Sets")));
        ASSERT_TRUE(child);
        EXPECT_TRUE(std::regex_match(Text(child.get()), uuid)) << Text(child.get());
        CFDictionaryRef value = at(Text(child.get()).c_str());
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(CFDictionaryGetCount(value), 0);
        made.insert(Text(child.get()));
    }
    EXPECT_EQ(made.size(), 20u);
    // S1 from the file and the 20 new children make 21, so each call added exactly one entry.
    EXPECT_EQ(CFDictionaryGetCount(at("/Sets")), 21);

    CFRef<CFStringRef> underNewParent(SCPreferencesPathCreateUniqueChild(prefs(), CFSTR("/Fresh/Parent")));
    ASSERT_TRUE(underNewParent);
    EXPECT_NE(at(Text(underNewParent.get()).c_str()), nullptr);

    // The last step of this path is a link and is not followed, so no child is made there; nor can
    // the string at CurrentSet take one.
    EXPECT_EQ(SCPreferencesPathCreateUniqueChild(prefs(), CFSTR("/Sets/S1/Network/Service/A")), nullptr);
    EXPECT_EQ(SCPreferencesPathCreateUniqueChild(prefs(), CFSTR("/CurrentSet")), nullptr);
}

TEST_F(PreferencesTree, NullAndWrongArgumentsFailWithAStatus) {
    EXPECT_EQ(SCPreferencesGetValue(nullptr, CFSTR("Sets")), nullptr);
    EXPECT_EQ(SCError(), kSCStatusNoPrefsSession);
    EXPECT_EQ(SCPreferencesPathGetValue(prefs(), nullptr), nullptr);
    EXPECT_EQ(SCError(), kSCStatusInvalidArgument);
    EXPECT_FALSE(SCPreferencesSetValue(prefs(), CFSTR("Key"), nullptr));
    EXPECT_EQ(SCError(), kSCStatusInvalidArgument);
    // The cast gets a string past the compiler, so only a check of the object's type at run time
    // can refuse it.
    EXPECT_FALSE(SCPreferencesPathSetValue(prefs(), CFSTR("/Key"), reinterpret_cast<CFDictionaryRef>(CFSTR("x"))));
    EXPECT_EQ(SCError(), kSCStatusInvalidArgument);
}

} // namespace
