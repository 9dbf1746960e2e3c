// The system version from the root's version file, and zero-filling.
#include <CoreServices/CoreServices.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "TempRoot.h"

using netprefs::test::TempRoot;
namespace layout = netprefs::layout;

namespace {

// Checks the system version call, which reads a version file under the root, and the byte-clearing
// call. Major, minor and maintenance are packed as decimal digits into hex digits, with two digits
// for the major and one for each other part, so 10.3.9 becomes 0x1039. A part above 9 is clamped:
// 10.4.11 gives 0x1049. A missing or malformed file gives the default 0x1050 and no error.
TEST(Gestalt, SystemVersionIsOneDecimalDigitPerHexDigit) {
    struct {
        const char *desc;
        std::optional<std::string> file;
        SInt32 expected;
    } cases[] = {
        {"no file", std::nullopt, 0x1050},
        {"maintenance clamped", "10.4.11\n", 0x1049},
        {"minor only", "10.2", 0x1020},
        {"three parts", "10.3.9", 0x1039},
        {"minor clamped", "10.12.3", 0x1093},
        {"later major", "11.2.1", 0x1121},
        {"surrounding blanks", "  10.1.5 \r\n", 0x1015},
        {"malformed reads as the default", "ten.four", 0x1050},
        {"too many parts reads as the default", "10.4.1.1", 0x1050},
        {"empty reads as the default", "", 0x1050},
        {"signs read as the default", "10.-4", 0x1050},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        if (c.file) root.write(layout::kSystemVersionFile, *c.file);
        SInt32 version = 0;
        ASSERT_EQ(Gestalt(gestaltSystemVersion, &version), noErr);
        EXPECT_EQ(version, c.expected);
    }
}

TEST(Gestalt, UnknownSelectorsAndMissingResultsFail) {
    SInt32 version = 7;
    // A failed call must leave the caller's value alone, so the 7 has to survive.
    EXPECT_EQ(Gestalt(0x6D616368 /* 'mach' */, &version), gestaltUndefSelectorErr);
    EXPECT_EQ(version, 7);
    EXPECT_EQ(Gestalt(gestaltSystemVersion, nullptr), paramErr);
}

// The bytes around the cleared range act as guards: offset 2 and length 4 clear bytes 2 to 5. Zero
// and negative lengths clear nothing.
TEST(BlockZero, ClearsExactlyTheBytesAsked) {
    std::array<unsigned char, 8> block;
    block.fill(0xAB);
    BlockZero(block.data() + 2, 4);
    EXPECT_EQ(block, (std::array<unsigned char, 8>{0xAB, 0xAB, 0, 0, 0, 0, 0xAB, 0xAB}));
    BlockZero(block.data(), 0);
    BlockZero(block.data(), -3);
    EXPECT_EQ(block[0], 0xAB);
}

} // namespace
