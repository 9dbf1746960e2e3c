// The message beside a failed store call: what failed and where, set where the
// failure is found and cleared by the next call that leaves none.
#include "sc_test_support.h"

#include <optional>

using namespace netprefs::test;
using netprefs::CFRef;

namespace {

// The calling thread's message, or nullopt when there is none.
std::optional<std::string> LastMessage() {
    // The Copy call returns a reference owned here, released once the text has been taken out of
    // it.
    CFRef<CFStringRef> message(SCCopyLastErrorMessage());
    if (!message) return std::nullopt;
    return Text(message.get());
}

// A dictionary of `entries` lines ("<key>kN</key><string>xxx...</string>")
// after the plist line (line 3), then `tail`.
std::string ManyLines(size_t entries, const std::string &tail) {
    const std::string value(1000, 'x');
    std::string body = "<dict>\n";
    for (size_t i = 0; i < entries; ++i) body += "<key>k" + std::to_string(i) + "</key><string>" + value + "</string>\n";
    return PlistXml(body + tail + "</dict>");
}

// It need only be readable. The set it names does not exist, which neither opening nor locking
// minds.
const std::string kSoundTree = PlistXml("<dict><key>CurrentSet</key><string>/Sets/0</string></dict>");

struct DamagedCase {
    const char *desc;
    std::string text;
    // Appended directly to the path, so it must bring its own leading space or colon. Damage that
    // has no single position, such as a wrong root type, has no line or column.
    std::string where; // after the file's path: " line L, column C: what", or ": what"
};

std::vector<DamagedCase> DamagedCases() {
    // past 4 MiB: the reader gives the text's pages back as it reads
    const size_t large = 4500;
    // Columns count from 1. In the truncated text the plist tag takes 21 characters, the dict tag
    // 6 and the key 15, 42 together, so the end is met at column 43.
    return {
        {"an unknown tag", PlistXml("<dict>\n<key>A</key>\n  <foo/>\n</dict>"), " line 5, column 3: unknown tag <foo>"},
        {"a reference the reader does not know", PlistXml("<dict>\n<key>A</key>\n<string>a &bogus; b</string>\n</dict>"),
         " line 5, column 11: unknown or malformed reference"},
        {"a file that ends early", "<plist version=\"1.0\"><dict><key>Sets</key>",
         " line 1, column 43: unexpected end of the XML text"},
        {"a large file damaged near its end", ManyLines(large, "<foo/>\n"),
         " line " + std::to_string(4 + large) + ", column 1: expected <key> in a dictionary, found <foo>"},
        {"a property list that is not a dictionary", PlistXml("<array/>"), ": does not hold a dictionary"},
    };
}

// Each text is met in two ways, when a reference is opened and when an open reference takes the
// lock. Both must give the same status and the same message.
TEST(LastErrorMessage, ADamagedPreferencesFileIsNamedWithItsLineAndColumnWhereverItIsRead) {
    for (const DamagedCase &c : DamagedCases()) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        const std::string expected = (root / kPrefsFile).string() + c.where;

        root.write(kPrefsFile, c.text);
        EXPECT_FALSE(OpenPrefs());
        EXPECT_EQ(SCError(), kSCStatusFailed);
        EXPECT_EQ(LastMessage(), expected);

        // a reference that catches up with the file on taking the lock reads it again
        root.write(kPrefsFile, kSoundTree);
        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        ASSERT_TRUE(prefs);
        // The file changes underneath a reference that was opened on a sound one, so the lock has
        // to read the new text and fail on it.
        root.write(kPrefsFile, c.text);
        EXPECT_FALSE(SCPreferencesLock(prefs.get(), false));
        EXPECT_EQ(SCError(), kSCStatusFailed);
        EXPECT_EQ(LastMessage(), expected);
    }
}

TEST(LastErrorMessage, IsClearedByTheNextCallThatLeavesNone) {
    struct {
        const char *desc;
        // Returns the status at once, before another call can replace it. The lambdas capture
        // nothing, which lets them convert to plain function pointers.
        int (*next)(const TempRoot &); // returns SCError() after the call
        int status;
    } cases[] = {
        {"a success",
         [](const TempRoot &root) {
             // Overwrites the damaged file that the loop wrote, so that this open succeeds.
             root.write(kPrefsFile, kSoundTree);
             CFRef<SCPreferencesRef> prefs = OpenPrefs();
             return SCError();
         },
         kSCStatusOK},
        {"a failure that says no more than its status",
         [](const TempRoot &) {
             // Without a session the call fails on its argument alone. It has no detail to give
             // and must not leave the earlier message standing beside its new status.
             SCPreferencesGetValue(nullptr, CFSTR("CurrentSet"));
             return SCError();
         },
         kSCStatusNoPrefsSession},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        root.write(kPrefsFile, PlistXml("<dict><foo/></dict>"));
        EXPECT_FALSE(OpenPrefs());
        // There has to be a message before the next call, or its absence afterwards would show
        // nothing.
        ASSERT_TRUE(LastMessage());
        EXPECT_EQ(c.next(root), c.status);
        EXPECT_EQ(LastMessage(), std::nullopt);
    }
}

TEST(LastErrorMessage, NamesTheLockAndThePasswordFileWhenTheyAreInTheWay) {
    TempRoot root;
    {
        SCOPED_TRACE("a lock held by another reference");
        root.write(kPrefsFile, kSoundTree);
        CFRef<SCPreferencesRef> holder = OpenPrefs();
        CFRef<SCPreferencesRef> other = OpenPrefs();
        ASSERT_TRUE(SCPreferencesLock(holder.get(), false));
        // The second argument asks not to wait, so a lock held elsewhere fails at once as busy.
        // Two references in one process exclude each other just as two programs do.
        EXPECT_FALSE(SCPreferencesLock(other.get(), false));
        EXPECT_EQ(SCError(), kSCStatusPrefsBusy);
        EXPECT_EQ(LastMessage(), (root / kPrefsFile).string() + ".lock: held by another reference or program");
    }
    {
        SCOPED_TRACE("a damaged password file, on a commit that would lose its passwords");
        // The service refers to a stored password, so the commit has to read the password file;
        // with that file unreadable, going on would lose what it holds.
        root.write(kPrefsFile, PlistXml("<dict><key>NetworkServices</key><dict><key>S</key><dict><key>PPP</key><dict>"
                                        "<key>AuthPassword</key><string>S</string>"
                                        "<key>AuthPasswordEncryption</key><string>Keychain</string>"
                                        "</dict></dict></dict></dict>"));
        root.write("etc/netprefs/secrets.plist", "<plist version=\"1.0\">\n<dict><foo/></dict></plist>");
        CFRef<SCPreferencesRef> prefs = OpenPrefs();
        // The damaged password file does not stop the preferences from opening; the trouble comes
        // with the commit.
        ASSERT_TRUE(prefs);
        ASSERT_TRUE(SCPreferencesSetValue(prefs.get(), CFSTR("CurrentSet"), CFSTR("/Sets/1")));
        EXPECT_FALSE(SCPreferencesCommitChanges(prefs.get()));
        EXPECT_EQ(SCError(), kSCStatusFailed);
        // The message names the password file and not the preferences file being saved, since that
        // is where the fault lies.
        EXPECT_EQ(LastMessage(), (root / "etc/netprefs/secrets.plist").string() + " line 2, column 7: expected <key> in a dictionary, found <foo>");
    }
}

} // namespace
