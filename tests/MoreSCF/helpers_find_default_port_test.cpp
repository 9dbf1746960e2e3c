// The default port of a hardware kind: the first of that kind in the port
// scanner's order, on machines described by registry fixtures.
#include "helpers_fixture.h"

namespace {

using namespace netprefs::test::helpers;
using netprefs::test::TempRoot;
namespace layout = netprefs::layout;

TEST(DefaultPort, IsTheFirstPortOfTheKindInTheScannersOrder)
{
    struct {
        const char *desc;
        const char *registry;
        CFStringRef hardware;
        const char *bsdName; // null: none
    } cases[] = {
        {"two Ethernet ports: the built-in one sorts first though found second", "registry-two-ethernet.plist",
         kSCEntNetEthernet, "en0"},
        {"the modem, which sorts before every Ethernet port", "registry-two-ethernet.plist", kSCEntNetModem,
         "ZALTORMobile-Modem"},
        {"a kind the machine has no port of", "registry-two-ethernet.plist", kSCEntNetFireWire, nullptr},
        {"no Ethernet port at all", "registry-modem-only.plist", kSCEntNetEthernet, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        // The root has to exist before InstallRegistry, which finds its target through the root
        // environment variable. A new one for each case keeps one machine's registry out of the
        // next.
        TempRoot root;
        InstallRegistry(c.registry);
        CFStringRef bsdName = nullptr;
        // A kind without a port still gives noErr; only the null name tells it from a hit, so
        // callers must check both.
        ASSERT_EQ(noErr, MoreSCFCopyDefaultPortBSDName(c.hardware, &bsdName));
        // Takes over the reference the copy handed out, so it is released at the end of each pass.
        CFRef<CFStringRef> found(bsdName);
        EXPECT_EQ(c.bsdName ? c.bsdName : "<null>", Text(found.get()));
    }
}

TEST(DefaultPort, AFailedScanIsPassedOnAndNothingHandedOut)
{
    TempRoot root;
    root.write(layout::kRegistryFile, "<plist version=\"1.0\"><dict/></plist>");
    CFArrayRef ports = nullptr;
    // The scanner's own status serves as the expected value, so the test demands the same error,
    // not just some error.
    OSStatus scan = MoreSCCreatePortArray(&ports);
    ASSERT_NE(noErr, scan);
    CFStringRef bsdName = nullptr;
    EXPECT_EQ(scan, MoreSCFCopyDefaultPortBSDName(kSCEntNetEthernet, &bsdName));
    EXPECT_EQ(nullptr, bsdName);
}

} // namespace
