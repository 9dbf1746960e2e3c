// String conversions, localized strings, framework bundles and XML files.
#include <MoreSCF/MoreCFQ.h>
#include <CoreFoundation/CFRefPrivate.h>

#include "BuildFramework.h"
#include "CFText.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using netprefs::CFRef;
using netprefs::test::BuildFramework;
using netprefs::test::TempRoot;
namespace layout = netprefs::layout;

namespace {

// Copies the raw UTF-16 units, so a composed and a decomposed accent compare as different. The
// Normalize and LocalisedString tests depend on this: U+00E9 gives one unit, e followed by U+0301
// gives two.
std::u16string Units(CFStringRef string)
{
    std::u16string units((size_t) CFStringGetLength(string), u'\0');
    // The buffer holds exactly the string's length. CFStringGetCharacters writes no terminating
    // zero, so no extra unit is needed.
    CFStringGetCharacters(string, CFRangeMake(0, CFStringGetLength(string)), reinterpret_cast<UniChar *>(units.data()));
    return units;
}

// Passes the units on with an explicit count and no conversion, so surrogate pairs and combining
// marks arrive as written and an empty string is simply a count of 0. The result owns the created
// reference.
CFRef<CFStringRef> FromUnits(const std::u16string &units)
{
    return CFRef<CFStringRef>(
        CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar *>(units.data()), (CFIndex) units.size()));
}

std::string Fixture(const char *name) { return std::string(NETPREFS_FIXTURES) + "/cfq/" + name; }

// The file need not exist, since the URL is made from the path bytes alone; the missing-file case
// below relies on that. The final false says that the path does not name a directory.
CFRef<CFURLRef> FileURL(const std::string &path)
{
    return CFRef<CFURLRef>(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8 *>(path.data()), (CFIndex) path.size(), false));
}

} // namespace

// Each text goes in as UTF-8 and is asked for in the case's encoding. The same é comes out as two
// bytes in UTF-8, as 8E in MacRoman and as E9 in Latin-1. A character the encoding lacks has to
// fail the whole conversion, not turn into a substitute or shorten the result.
TEST(CopyCString, ConvertsWholeStringsAndRefusesLossyOnes)
{
    struct {
        const char *desc;
        const char *text; // UTF-8
        CFStringEncoding encoding;
        OSStatus status;
        // A null here marks a case that must fail and must leave the caller's pointer null.
        const char *bytes; // expected, without the terminating zero
    } cases[] = {
        {"empty string", "", kCFStringEncodingASCII, noErr, ""},
        {"ASCII to ASCII", "Modem 9", kCFStringEncodingASCII, noErr, "Modem 9"},
        {"accented letter to UTF-8", "caf\xC3\xA9", kCFStringEncodingUTF8, noErr, "caf\xC3\xA9"},
        {"accented letter to MacRoman", "caf\xC3\xA9", kCFStringEncodingMacRoman, noErr, "caf\x8E"},
        {"accented letter to Latin-1", "caf\xC3\xA9", kCFStringEncodingISOLatin1, noErr, "caf\xE9"},
        {"Greek letter to ASCII", "alpha \xCE\xB1", kCFStringEncodingASCII, kCFQUnusableDataErr, nullptr},
        {"accented letter to ASCII", "caf\xC3\xA9", kCFStringEncodingASCII, kCFQUnusableDataErr, nullptr},
        {"euro sign to Latin-1", "5 \xE2\x82\xAC", kCFStringEncodingISOLatin1, kCFQUnusableDataErr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFRef<CFStringRef> str = Str(c.text);
        ASSERT_TRUE(str);
        char *cStr = nullptr;
        ASSERT_EQ(CFQStringCopyCString(str.get(), c.encoding, &cStr), c.status);
        if (c.bytes == nullptr) {
            EXPECT_EQ(cStr, nullptr);
            continue;
        }
        ASSERT_NE(cStr, nullptr);
        // The extra byte takes in the terminating zero: for "caf\x8E" five bytes are compared, so
        // a result that is longer or not terminated does not match.
        EXPECT_EQ(std::memcmp(cStr, c.bytes, std::strlen(c.bytes) + 1), 0) << cStr;
        // The caller owns the buffer and gives it back with free, not with a CF release.
        std::free(cStr);
    }
}

// The record has room for 255 UTF-16 units, so 255 is the last length that fits and 256 the first
// refused. A refusal must leave the record byte for byte as it was, and a success may write only
// the length and the units in use.
TEST(HFSUniStr255, HoldsUpTo255UnitsAndRefusesMoreWithoutTouchingTheRecord)
{
    struct {
        const char *desc;
        size_t units;
        OSStatus status;
    } cases[] = {
        {"empty", 0, noErr},
        {"exactly 255 units", 255, noErr},
        {"256 units", 256, bdNamErr},
        {"1000 units", 1000, bdNamErr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        std::u16string text(c.units, u'x');
        // Replaces the filler with a repeating a to z (unit 26 is 'a' again), so a result with
        // units dropped or shifted does not match, as it would if all were the same letter.
        for (size_t i = 0; i < text.size(); i++) text[i] = char16_t(u'a' + i % 26);
        HFSUniStr255 record;
        // Every unit starts as 0x5A5A, which is none of the letters written, so any write past the
        // length shows up in the comparisons with the saved copy.
        std::memset(&record, 0x5A, sizeof record);
        HFSUniStr255 before = record;
        ASSERT_EQ(CFQStringGetHFSUniStr255(FromUnits(text).get(), &record), c.status);
        if (c.status != noErr) {
            EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
            continue;
        }
        EXPECT_EQ(record.length, c.units);
        // Built from the stored length, as the record has no terminating zero to stop at; the full
        // 255-unit case would have no room for one.
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(record.unicode), record.length), text);
        // Units past the length are left as they were.
        for (size_t i = c.units; i < 255; i++) ASSERT_EQ(record.unicode[i], before.unicode[i]) << "unit " << i;
    }
}

// The record must carry units, not characters: the telephone sign outside the basic plane takes
// two of them, and the decomposed accent must stay two units instead of being composed on the way.
TEST(HFSUniStr255, RoundTripsStringsUnchanged)
{
    struct {
        const char *desc;
        std::u16string units;
    } cases[] = {
        {"empty", u""},
        {"plain", u"Apple Internal 56K Modem (v.90)"},
        {"decomposed accent", u"Cafe\u0301"},
        {"surrogate pair", u"modem \U0001F4DE"},
        {"255 units", std::u16string(255, u'z')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFRef<CFStringRef> original = FromUnits(c.units);
        HFSUniStr255 record;
        ASSERT_EQ(CFQStringGetHFSUniStr255(original.get(), &record), noErr);
        CFStringRef copy = nullptr;
        ASSERT_EQ(CFQStringCreateWithHFSUniStr255(&record, &copy), noErr);
        CFRef<CFStringRef> holder(copy);
        EXPECT_TRUE(CFEqual(copy, original.get()));
    }
}

// A length of 256 claims one unit more than the array holds. It has to be refused, as copying that
// many would read past the end of the record.
TEST(HFSUniStr255, RefusesARecordWhoseLengthExceedsItsRoom)
{
    HFSUniStr255 record;
    std::memset(&record, 0, sizeof record);
    record.length = 256;
    CFStringRef str = nullptr;
    EXPECT_EQ(CFQStringCreateWithHFSUniStr255(&record, &str), bdNamErr);
    EXPECT_EQ(str, nullptr);
}

// The argument is both input and output: the function replaces the caller's reference with a new
// string and releases the old one. Creation and the extra retain give a count of 2, and the call
// must bring it to 1. The two releases at the end then drop the new string and the remaining
// reference to the old one.
TEST(Normalize, DecomposesAndHandsBackANewReferenceReleasingTheOld)
{
    struct {
        const char *desc;
        std::u16string before;
        std::u16string after;
    } cases[] = {
        {"precomposed e acute", u"caf\u00E9", u"cafe\u0301"},
        {"already decomposed", u"cafe\u0301", u"cafe\u0301"},
        {"Hangul syllable", u"\uAC00", u"\u1100\u1161"},
        {"plain ASCII", u"PPP", u"PPP"},
        {"empty", u"", u""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFStringRef str = FromUnits(c.before).release();
        CFRetain(str); // a second owner, to see the function release its own reference
        CFIndex countBefore = CFGetRetainCount(str);
        // The call overwrites this variable, so str keeps the address of the old string for the
        // checks that follow.
        CFStringRef normalized = str;
        ASSERT_EQ(CFQStringNormalize(&normalized), noErr);
        // Holds for "PPP" and the empty string too: text that needs no change still comes back as
        // a different object.
        EXPECT_NE(normalized, str);
        EXPECT_EQ(CFGetRetainCount(str), countBefore - 1);
        EXPECT_EQ(Units(normalized), c.after);
        CFRelease(normalized);
        CFRelease(str);
    }
}

// With no translation the lookup falls back to the key, and that fallback is normalized as well:
// the single unit U+00E9 comes back as e and U+0301.
TEST(LocalisedString, OfAnUntranslatedKeyIsTheKeyNormalized)
{
    CFRef<CFStringRef> key = FromUnits(u"No translation for caf\u00E9");
    CFStringRef result = nullptr;
    ASSERT_EQ(CFQCopyLocalisedNormalisedString(key.get(), CFSTR("a comment"), &result), noErr);
    CFRef<CFStringRef> holder(result);
    EXPECT_EQ(Units(result), u"No translation for cafe\u0301");
}

TEST(XMLFile, ReadsAPropertyListOrPassesOnWhyNot)
{
    TempRoot root;
    // Nothing is written at this path, so reading it has to report a missing resource, while the
    // files that exist but do not parse give the general CF error.
    const std::string missing = (root / "missing.plist").string();
    struct {
        const char *desc;
        std::string path;
        OSStatus status;
    } cases[] = {
        {"a property list", Fixture("settings.plist"), noErr},
        {"a missing file", missing, kCFURLResourceNotFoundError},
        {"a text that is not a property list", Fixture("not-a-plist.txt"), coreFoundationUnknownErr},
        {"a truncated property list", Fixture("truncated.plist"), coreFoundationUnknownErr},
    };
    // The expected value, Name = "Modem" and Ports = [1, 2], is put together by CF calls and not
    // parsed, so a parsing mistake cannot appear on both sides of the comparison.
    CFRef<CFMutableDictionaryRef> expected(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                     &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(expected.get(), CFSTR("Name"), CFSTR("Modem"));
    SInt32 one = 1, two = 2;
    CFRef<CFNumberRef> n1(CFNumberCreate(nullptr, kCFNumberLongType, &one));
    CFRef<CFNumberRef> n2(CFNumberCreate(nullptr, kCFNumberLongType, &two));
    const void *ports[] = {n1.get(), n2.get()};
    CFRef<CFArrayRef> portArray(CFArrayCreate(nullptr, ports, 2, &kCFTypeArrayCallBacks));
    CFDictionarySetValue(expected.get(), CFSTR("Ports"), portArray.get());

    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFPropertyListRef fromURL = nullptr;
        ASSERT_EQ(CFQPropertyListCreateFromXMLCFURL(FileURL(c.path).get(), kCFPropertyListImmutable, &fromURL),
                  c.status);
        // Takes over the reference of a successful read; in the failing cases it merely wraps
        // null.
        CFRef<CFPropertyListRef> holder(fromURL);
        if (c.status == noErr) EXPECT_TRUE(CFEqual(fromURL, expected.get()));
        else EXPECT_EQ(fromURL, nullptr);
    }
}

TEST(XMLFile, ReadsThroughAFileReferenceAsThroughAURL)
{
    struct {
        const char *desc;
        const char *fixture;
        OSStatus status;
    } cases[] = {
        {"a property list", "settings.plist", noErr},
        {"a text that is not a property list", "not-a-plist.txt", coreFoundationUnknownErr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        FSRef ref;
        // The temporary string from Fixture lives until the end of this full expression, so its
        // c_str() stays valid throughout the call.
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(Fixture(c.fixture).c_str()), &ref, nullptr), noErr);
        CFPropertyListRef fromRef = nullptr;
        // This read asks for mutable containers and the one by URL for immutable ones; the two
        // results must still compare equal.
        ASSERT_EQ(CFQPropertyListCreateFromXMLFSRef(&ref, kCFPropertyListMutableContainers, &fromRef), c.status);
        CFRef<CFPropertyListRef> holder(fromRef);
        CFPropertyListRef fromURL = nullptr;
        EXPECT_EQ(CFQPropertyListCreateFromXMLCFURL(FileURL(Fixture(c.fixture)).get(), kCFPropertyListImmutable,
                                                    &fromURL),
                  c.status);
        CFRef<CFPropertyListRef> urlHolder(fromURL);
        if (c.status == noErr) EXPECT_TRUE(CFEqual(fromRef, fromURL));
        else EXPECT_EQ(fromRef, nullptr);
    }
}

TEST(XMLFile, ThroughAReferenceToAFileRemovedSinceGivesTheReadError)
{
    TempRoot root;
    root.write("gone.plist", "<plist version=\"1.0\"><string>x</string></plist>");
    FSRef ref;
    // The reference has to be made while the file exists. Removing the file afterwards moves the
    // failure from making the reference to reading through it, which must give the same error as a
    // missing file read by URL.
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>((root / "gone.plist").c_str()), &ref, nullptr), noErr);
    std::filesystem::remove(root / "gone.plist");
    CFPropertyListRef result = nullptr;
    EXPECT_EQ(CFQPropertyListCreateFromXMLFSRef(&ref, kCFPropertyListImmutable, &result), kCFURLResourceNotFoundError);
    EXPECT_EQ(result, nullptr);
}


TEST(FrameworkBundle, IsFoundInTheFrameworksFolderAndLoaded)
{
    TempRoot root;
    // A false result is taken as having no compiler, so the test is skipped instead of failing on
    // such machines.
    if (!BuildFramework(root, "Tiny", "int TinyTriple(int x) { return 3 * x; }\n")) {
        GTEST_SKIP() << "no C compiler to build a test framework";
    }
    CFBundleRef bundle = nullptr;
    ASSERT_EQ(CFQBundleCreateFromFrameworkName(CFSTR("Tiny.framework"), &bundle), noErr);
    CFRef<CFBundleRef> holder(bundle);
    EXPECT_TRUE(CFBundleIsExecutableLoaded(bundle));
    // The cast must match the signature in the C source given to BuildFramework. The symbol is
    // found by its plain name because that source is C and not C++.
    auto triple = reinterpret_cast<int (*)(int)>(CFBundleGetFunctionPointerForName(bundle, CFSTR("TinyTriple")));
    ASSERT_NE(triple, nullptr);
    EXPECT_EQ(triple(14), 42);
}

// Two kinds of failure are told apart. A name unfit to be a single folder entry (empty, "..", or
// with a slash) gives paramErr, while an acceptable name that leads to no loadable code gives the
// general CF error. In both the result stays null.
TEST(FrameworkBundle, ThatCannotBeMadeOrLoadedLeavesTheResultEmpty)
{
    TempRoot root;
    // NoCode.framework is a bare folder, and Broken.framework has a file where its executable
    // would be, but with plain text in it.
    std::filesystem::create_directories(root / layout::kFrameworksFolder / "NoCode.framework");
    root.write(std::string(layout::kFrameworksFolder) + "/Broken.framework/Broken", "not a shared library");
    struct {
        const char *desc;
        CFStringRef name;
        OSStatus status;
    } cases[] = {
        {"no such framework", CFSTR("Missing.framework"), coreFoundationUnknownErr},
        {"a framework without code", CFSTR("NoCode.framework"), coreFoundationUnknownErr},
        {"code that is not a library", CFSTR("Broken.framework"), coreFoundationUnknownErr},
        {"a name that leaves the folder", CFSTR(".."), paramErr},
        {"a name with a slash", CFSTR("../Frameworks/NoCode.framework"), paramErr},
        {"an empty name", CFSTR(""), paramErr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFBundleRef bundle = nullptr;
        EXPECT_EQ(CFQBundleCreateFromFrameworkName(c.name, &bundle), c.status);
        EXPECT_EQ(bundle, nullptr);
    }
}

TEST(FrameworkBundle, PassesOnWhyTheFrameworksFolderCannotBeMade)
{
    TempRoot root;
    // Has to be in place before the call: a plain file at this path keeps a folder from being
    // created there, and that folder error must reach the caller unchanged.
    root.write("usr/lib/netprefs", "a file where a folder should be");
    CFBundleRef bundle = nullptr;
    OSStatus status = CFQBundleCreateFromFrameworkName(CFSTR("Tiny.framework"), &bundle);
    EXPECT_EQ(status, dirNFErr);
    EXPECT_EQ(bundle, nullptr);
}
