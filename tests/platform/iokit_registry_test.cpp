// The registry calls over a registry description file: class conformance,
// matching, parents, searches through ancestors, ownership and statuses.
#include <IOKit/IOKit.h>
#include <CoreFoundation/CFRefPrivate.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CFText.h"
#include "RegistryBuilder.h"
#include "TempRoot.h"

using netprefs::CFRef;
using netprefs::test::RegistryBuilder;
using netprefs::test::TempRoot;
namespace layout = netprefs::layout;

namespace {

std::string propertyText(io_object_t entry, const char *key) {
    CFRef<CFStringRef> name = Str(key);
    CFRef<CFTypeRef> value(IORegistryEntryCreateCFProperty(entry, name.get(), nullptr, 0));
    return Text(value.get());
}

class RegistryCalls : public ::testing::Test {
protected:
    void SetUp() override { root_.copyTree(NETPREFS_FIXTURES "/registry-small"); }

    // The entries matching, in order, as "class:BSD Name or IOTTYDevice".
    std::vector<std::string> matching(CFDictionaryRef dict) {
        io_iterator_t iterator = IO_OBJECT_NULL;
        EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, dict, &iterator), kIOReturnSuccess);
        std::vector<std::string> found;
        while (io_object_t entry = IOIteratorNext(iterator)) {
            io_name_t className;
            EXPECT_EQ(IOObjectGetClass(entry, className), kIOReturnSuccess);
            CFRef<CFTypeRef> bsd(IORegistryEntryCreateCFProperty(entry, CFSTR(kIOBSDNameKey), nullptr, 0));
            CFRef<CFTypeRef> tty(IORegistryEntryCreateCFProperty(entry, CFSTR(kIOTTYDeviceKey), nullptr, 0));
            found.push_back(std::string(className) + ":" + (bsd ? Text(bsd.get()) : tty ? Text(tty.get())
                                                                                        : ""));
            EXPECT_EQ(IOObjectRelease(entry), kIOReturnSuccess);
        }
        EXPECT_EQ(IOObjectRelease(iterator), kIOReturnSuccess);
        return found;
    }

    // The first entry of exactly that class.
    io_object_t first(const char *className) {
        io_iterator_t iterator = IO_OBJECT_NULL;
        EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(className), &iterator), 0);
        io_object_t entry;
        io_name_t found = "";
        while ((entry = IOIteratorNext(iterator)) != IO_OBJECT_NULL) {
            IOObjectGetClass(entry, found);
            if (std::string(found) == className) break;
            IOObjectRelease(entry);
        }
        IOObjectRelease(iterator);
        return entry;
    }

    TempRoot root_;
};

TEST_F(RegistryCalls, ClassesConformToThemselvesAndEverySuperclass) {
    struct {
        const char *className;
        const char *asked;
        bool conforms;
    } cases[] = {
        {"IO80211Interface", "IO80211Interface", true},
        {"IO80211Interface", "IOEthernetInterface", true},
        {"IO80211Interface", "IONetworkInterface", true},
        {"IO80211Interface", "IOService", true},
        {"IOEthernetInterface", "IO80211Interface", false},
        {"IOEthernetInterface", "IOSerialBSDClient", false},
        {"IO80211Controller", "IOEthernetController", true},
        {"IO80211Controller", "IONetworkInterface", false},
        {"AppleVendorGadget", "IOService", true},
        {"AppleVendorGadget", "IONetworkInterface", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.className) + " as " + c.asked);
        io_object_t entry = first(c.className);
        ASSERT_NE(entry, IO_OBJECT_NULL);
        EXPECT_EQ(bool(IOObjectConformsTo(entry, c.asked)), c.conforms);
        IOObjectRelease(entry);
    }
}

TEST_F(RegistryCalls, MatchingTakesSubclassesAndComparesOtherKeysByValue) {
    EXPECT_EQ(matching(IOServiceMatching("IONetworkInterface")),
              (std::vector<std::string>{"IO80211Interface:en1", "IOEthernetInterface:en0"}));
    EXPECT_EQ(matching(IOServiceMatching("IO80211Interface")), (std::vector<std::string>{"IO80211Interface:en1"}));
    EXPECT_EQ(matching(IOServiceMatching("IOUSBDevice")), (std::vector<std::string>{}));

    CFMutableDictionaryRef modems = IOServiceMatching(kIOSerialBSDServiceValue);
    CFDictionarySetValue(modems, CFSTR(kIOSerialBSDTypeKey), CFSTR(kIOSerialBSDModemType));
    EXPECT_EQ(matching(modems), (std::vector<std::string>{"IOSerialBSDClient:modem"}));

    CFMutableDictionaryRef byNumber = IOServiceMatching("IOService");
    int32_t six = 6;
    CFRef<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &six));
    CFDictionarySetValue(byNumber, CFSTR(kIOInterfaceType), number.get());
    EXPECT_EQ(matching(byNumber).size(), 2u);
}

TEST_F(RegistryCalls, MatchingTakesOverTheDictionaryOnEveryPath) {
    CFMutableDictionaryRef dict = IOServiceMatching("IOService");
    CFRetain(dict);
    io_iterator_t iterator = IO_OBJECT_NULL;
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, dict, &iterator), kIOReturnSuccess);
    EXPECT_EQ(CFGetRetainCount(dict), 1);
    IOObjectRelease(iterator);

    root_.write(layout::kRegistryFile, "<plist><array><string/></array></plist>");
    CFRetain(dict);
    io_iterator_t untouched = IO_OBJECT_NULL;
    EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, dict, &untouched), kIOReturnNotReadable);
    EXPECT_EQ(untouched, IO_OBJECT_NULL);
    EXPECT_EQ(CFGetRetainCount(dict), 1);
    CFRelease(dict);
}

TEST_F(RegistryCalls, ParentsLeadToTheRootInTheServicePlaneOnly) {
    io_object_t interface = first("IO80211Interface");
    io_object_t controller = IO_OBJECT_NULL, card = IO_OBJECT_NULL, none = IO_OBJECT_NULL;
    ASSERT_EQ(IORegistryEntryGetParentEntry(interface, kIOServicePlane, &controller), kIOReturnSuccess);
    EXPECT_TRUE(IOObjectConformsTo(controller, "IO80211Controller"));
    ASSERT_EQ(IORegistryEntryGetParentEntry(controller, kIOServicePlane, &card), kIOReturnSuccess);
    EXPECT_TRUE(IOObjectConformsTo(card, "IOPCIDevice"));
    EXPECT_EQ(IORegistryEntryGetParentEntry(card, kIOServicePlane, &none), kIOReturnNoDevice);
    EXPECT_EQ(IORegistryEntryGetParentEntry(interface, "IODeviceTree", &none), kIOReturnBadArgument);
    EXPECT_EQ(none, IO_OBJECT_NULL);
    for (io_object_t entry : {interface, controller, card}) EXPECT_EQ(IOObjectRelease(entry), kIOReturnSuccess);
}

// Two handles on one entry (the ports of one USB device reach it each) are told apart from other entries by ID.
TEST_F(RegistryCalls, AnEntryHasOneIDWhateverHandleReachesIt) {
    io_object_t interface = first("IO80211Interface");
    io_object_t controller = IO_OBJECT_NULL, again = IO_OBJECT_NULL;
    ASSERT_EQ(IORegistryEntryGetParentEntry(interface, kIOServicePlane, &controller), kIOReturnSuccess);
    ASSERT_EQ(IORegistryEntryGetParentEntry(interface, kIOServicePlane, &again), kIOReturnSuccess);
    EXPECT_NE(controller, again);
    uint64_t interfaceID = 0, controllerID = 0, againID = 1, untouched = 7;
    ASSERT_EQ(IORegistryEntryGetRegistryEntryID(interface, &interfaceID), kIOReturnSuccess);
    ASSERT_EQ(IORegistryEntryGetRegistryEntryID(controller, &controllerID), kIOReturnSuccess);
    ASSERT_EQ(IORegistryEntryGetRegistryEntryID(again, &againID), kIOReturnSuccess);
    EXPECT_EQ(controllerID, againID);
    EXPECT_NE(controllerID, interfaceID);
    EXPECT_EQ(IORegistryEntryGetRegistryEntryID(IO_OBJECT_NULL, &untouched), kIOReturnBadArgument);
    EXPECT_EQ(untouched, 7u);
    for (io_object_t entry : {interface, controller, again}) EXPECT_EQ(IOObjectRelease(entry), kIOReturnSuccess);
}

TEST_F(RegistryCalls, RecursiveSearchFindsTheNearestAncestorsValue) {
    const IOOptionBits upwards = kIORegistryIterateRecursively | kIORegistryIterateParents;
    io_object_t interface = first("IO80211Interface");
    io_object_t port = first(kIOSerialBSDServiceValue);
    struct {
        const char *description;
        io_object_t entry;
        const char *key;
        IOOptionBits options;
        const char *expected;
    } cases[] = {
        {"own property", interface, kIOBSDNameKey, upwards, "en1"},
        {"nearest ancestor wins", interface, kIOProductNameKey, upwards, "Controller"},
        {"grandparent", port, kIOProductNameKey, upwards, "Card"},
        {"without options only the entry", interface, kIOProductNameKey, 0, nullptr},
        {"absent everywhere", interface, "HiddenPort", upwards, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        CFRef<CFStringRef> key = Str(c.key);
        CFRef<CFTypeRef> value(IORegistryEntrySearchCFProperty(c.entry, kIOServicePlane, key.get(), nullptr, c.options));
        if (c.expected) EXPECT_EQ(Text(value.get()), c.expected);
        else EXPECT_FALSE(value);
    }
    IOObjectRelease(interface);
    IOObjectRelease(port);
}

TEST_F(RegistryCalls, PropertiesAreCopiesTheCallerOwns) {
    io_object_t interface = first("IOEthernetInterface");
    CFMutableDictionaryRef properties = nullptr;
    ASSERT_EQ(IORegistryEntryCreateCFProperties(interface, &properties, nullptr, 0), kIOReturnSuccess);
    EXPECT_EQ(Text(CFDictionaryGetValue(properties, CFSTR(kIOBSDNameKey))), "en0");
    CFDictionarySetValue(properties, CFSTR(kIOBSDNameKey), CFSTR("changed"));
    CFRelease(properties);
    EXPECT_EQ(propertyText(interface, kIOBSDNameKey), "en0");
    EXPECT_EQ(IORegistryEntryCreateCFProperty(interface, CFSTR("absent"), nullptr, 0), nullptr);
    IOObjectRelease(interface);
}

TEST_F(RegistryCalls, ReleasingNothingIsRefusedAndIteratorsEnd) {
    EXPECT_EQ(IOObjectRelease(IO_OBJECT_NULL), kIOReturnBadArgument);
    io_iterator_t iterator = IO_OBJECT_NULL;
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOPCIDevice"), &iterator), 0);
    io_object_t entry = IOIteratorNext(iterator);
    EXPECT_NE(entry, IO_OBJECT_NULL);
    EXPECT_EQ(IOIteratorNext(iterator), IO_OBJECT_NULL);
    EXPECT_EQ(IOIteratorNext(iterator), IO_OBJECT_NULL);
    EXPECT_FALSE(IOObjectConformsTo(iterator, "IOService"));
    EXPECT_EQ(IOObjectRelease(entry), kIOReturnSuccess);
    EXPECT_EQ(IOObjectRelease(iterator), kIOReturnSuccess);
    EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, nullptr, &iterator), kIOReturnBadArgument);
}

TEST(RegistryDescription, MalformedFilesFailWithAStatusThatSaysWhere) {
    const std::string head = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">";
    struct {
        const char *description;
        std::string text;
        const char *where;
    } cases[] = {
        {"not XML", "garbage\n", "line 1"},
        {"unclosed element", head + "<array>\n<dict>\n</array></plist>", "line 4"},
        {"root not an array", head + "<dict/></plist>", "root is not an array"},
        {"entry not a dictionary", head + "<array><dict><key>Class</key><string>IOService</string></dict><string/></array></plist>", "entry 2: not a dictionary"},
        {"no class", head + "<array><dict/></array></plist>", "entry 1: no \"Class\""},
        {"class of the wrong kind", head + "<array><dict><key>Class</key><integer>1</integer></dict></array></plist>", "entry 1"},
        {"properties not a dictionary", head + "<array><dict><key>Class</key><string>A</string><key>Properties</key><array/></dict></array></plist>", "entry 1"},
        {"parent unknown", head + "<array><dict><key>Class</key><string>A</string><key>Parent</key><string>x</string></dict></array></plist>", "parent \"x\""},
        {"parent later in the file", head + "<array><dict><key>Class</key><string>A</string><key>Parent</key><string>b</string></dict>"
                                            "<dict><key>ID</key><string>b</string><key>Class</key><string>A</string></dict></array></plist>",
         "entry 1"},
        {"ID used twice", head + "<array><dict><key>ID</key><string>a</string><key>Class</key><string>A</string></dict>"
                                 "<dict><key>ID</key><string>a</string><key>Class</key><string>A</string></dict></array></plist>",
         "entry 2: ID \"a\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        TempRoot root;
        root.write(layout::kRegistryFile, c.text);
        io_iterator_t iterator = IO_OBJECT_NULL;
        EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOService"), &iterator),
                  kIOReturnNotReadable);
        EXPECT_EQ(iterator, IO_OBJECT_NULL);
        CFRef<CFStringRef> error(IORegistryCopyDescriptionError());
        EXPECT_NE(Text(error.get()).find(c.where), std::string::npos) << Text(error.get());
    }
}

TEST(RegistryDescription, ASoundFileLeavesNoErrorAndEntriesKeepFileOrder) {
    TempRoot root;
    RegistryBuilder machine;
    for (const char *name : {"en3", "en1", "en2"}) machine.addNetworkPort({{kIOBSDNameKey, netprefs::test::S(name)}});
    machine.write(root);
    io_iterator_t iterator = IO_OBJECT_NULL;
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IONetworkInterface"), &iterator), 0);
    std::vector<std::string> names;
    while (io_object_t entry = IOIteratorNext(iterator)) {
        names.push_back(propertyText(entry, kIOBSDNameKey));
        IOObjectRelease(entry);
    }
    IOObjectRelease(iterator);
    EXPECT_EQ(names, (std::vector<std::string>{"en3", "en1", "en2"}));
    EXPECT_EQ(IORegistryCopyDescriptionError(), nullptr);
}

} // namespace
