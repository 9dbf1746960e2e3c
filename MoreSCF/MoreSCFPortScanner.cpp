// The port scanner: registry entries of network interfaces and serial ports
// become named port dictionaries, sorted by rank and name.
#include "MoreSCFPortScanner.h"
#include "MoreSCFPortScannerInternal.h"
#include "MoreSCFPortScannerPrivate.h"

#include "MoreCFQ.h"
#include "MoreSCF.h"
#include "MoreSCFInternal.h"

#include <IOKit/IOKitKeys.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using netprefs::CFRef;

// CFSTR accepts only a string literal, so the header's key macros behind these two have to stay
// literals.
#define kSortOrderKey CFSTR(kMoreSCFPortSortOrderKey)
#define kHardwareVariantKey CFSTR(kMoreSCFPortHardwareVariantKey)

namespace {

// A port's rank, lower first: the table in MoreSCFPortScanner.h.
enum PortRank : SInt32 {
    // Serial ports hold ranks 0 to 5 and network interfaces 6 to 12, so a ranked serial port sorts
    // ahead of built-in Ethernet. The values are stored in the port dictionaries and compared as
    // plain numbers; a new rank has to fit between its neighbours and stay below kRankNone.
    kRankInternalModem = 0,
    kRankUSBModem = 1,
    kRankOtherModem = 2,
    kRankBluetoothSerial = 3,
    kRankIrDASerial = 4,
    kRankOtherSerial = 5,
    kRankBuiltInEthernet = 6,
    kRankBuiltInFireWire = 7,
    kRankPCICard = 8,
    kRankOtherFireWire = 9,
    kRankAirPort = 10,
    kRankWirelessAdaptor = 11,
    kRankOtherEthernet = 12,
    // A port dictionary without a rank sorts after every ranked port.
    kRankNone = 100,
};

// The registry's interface types (IOInterfaceType) are the IANA ifType
// numbers; the scanner takes Ethernet and FireWire, and reads an entry with no
// usable type as "other".
constexpr SInt32 kIfTypeOther = 1;
constexpr SInt32 kIfTypeEthernetCsmacd = 6;
constexpr SInt32 kIfTypeIEEE1394 = 144; // FireWire
// One code for a property that is absent, has the wrong type or yields no text; callers cannot
// tell these cases apart.
constexpr OSStatus kMissingPropertyErr = -1;

// Shared by the whole process and read without a lock, so it should be set while no scan is
// running. Null means no client callback.
MoreSCFPortNameCallback gPortNameCallback = nullptr;

// A port may be ranked more than once and the last call has to win: en0 first gets
// kRankOtherEthernet (12) from EthernetDeviceToDictProc, then kRankBuiltInEthernet (6) when it is
// named.
void SetSortOrder(CFMutableDictionaryRef interfaceInfo, PortRank sortOrder)
{
    OSStatus junk = CFQDictionarySetNumber(interfaceInfo, kSortOrderKey, sortOrder);
    MoreAssert(junk == 0);
}

void ReleaseEntry(io_object_t entry)
{
    kern_return_t junk = IOObjectRelease(entry);
    MoreAssert(junk == 0);
}

// An owned registry handle, released (and the release asserted) on every path.
class EntryRef {
public:
    EntryRef() = default;
    explicit EntryRef(io_object_t entry) : entry_(entry) {}
    // A copy would release the same handle a second time, so ownership can only move.
    EntryRef(const EntryRef &) = delete;
    EntryRef &operator=(const EntryRef &) = delete;
    EntryRef(EntryRef &&other) noexcept : entry_(std::exchange(other.entry_, IO_OBJECT_NULL)) {}
    EntryRef &operator=(EntryRef &&other) noexcept
    {
        // The swap leaves the old handle in other, whose destructor releases it, so nothing leaks
        // and self-assignment does no harm.
        std::swap(entry_, other.entry_);
        return *this;
    }
    ~EntryRef()
    {
        if (entry_ != IO_OBJECT_NULL) ReleaseEntry(entry_);
    }
    io_object_t get() const { return entry_; }
    // For IOKit calls that return a handle through a pointer. A handle already held is not
    // released first, so this is for an empty EntryRef.
    io_object_t *addressForFill() { return &entry_; }

private:
    io_object_t entry_ = IO_OBJECT_NULL;
};

// A property of the given kind, or null (absent or of another kind).
template <typename Ref>
CFRef<Ref> CopyPropertyOfType(io_object_t entry, const char *key, CFTypeID type)
{
    CFRef<CFTypeRef> value(IORegistryEntryCreateCFProperty(entry, __CFStringMakeConstantString(key), nullptr, 0));
    if (!value || CFGetTypeID(value.get()) != type) return {};
    // release() passes the one reference on to the typed CFRef, keeping the count balanced. On the
    // early return above, value's destructor drops it instead.
    return CFRef<Ref>(static_cast<Ref>(value.release()));
}

// Unlike CopyPropertyOfType, this returns a borrowed reference: it stays valid while the
// dictionary holds the value, and the caller must not release it.
template <typename Ref>
Ref GetValueOfType(CFDictionaryRef dict, CFStringRef key, CFTypeID type)
{
    const void *value = CFDictionaryGetValue(dict, key);
    return value != nullptr && CFGetTypeID(value) == type ? static_cast<Ref>(value) : nullptr;
}

// A null string equals nothing, so the result of a failed lookup can be passed straight in. The
// comparison is case-sensitive and covers the whole string.
bool StringsEqual(CFStringRef string, const char *literal)
{
    return string != nullptr && CFStringCompare(string, __CFStringMakeConstantString(literal), 0) == kCFCompareEqualTo;
}

bool StringHasPrefix(CFStringRef string, const char *prefix)
{
    return string != nullptr && CFStringHasPrefix(string, __CFStringMakeConstantString(prefix));
}

CFStringRef CreateStringFromText(const std::string &text)
{
    return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

// ---- naming ------------------------------------------------------------------

// Slot labels of the original machines' card slots, from system 10.2 on.
struct SlotLabel {
    const char *label;
    const char *number;
};
// Whole labels are compared and no label occurs twice, so "A" and "A1" cannot be confused and the
// order of the rows does not matter.
constexpr SlotLabel kSlotLabels[] = {
    {"A1", "1"},
    {"B1", "2"},
    {"C1", "3"},
    {"J12", "1"},
    {"J11", "2"},
    {"J10", "3"},
    {"J9", "4"},
    {"A", "1"},
    {"B", "2"},
    {"C", "3"},
    {"D", "4"},
};

// Property data "SLOT-J12" becomes "J12" and, from 10.2 on, "1". A label that is not in the table
// is returned as it stands, and a missing or unreadable one becomes "unknown", so the %2$@
// placeholder gets a value.
CFRef<CFStringRef> CopySlotLabel(CFDictionaryRef cardProperties)
{
    const void *slotName = CFDictionaryGetValue(cardProperties, CFSTR(kIOSlotNameKey));
    CFRef<CFStringRef> label(slotName ? CreateStringFromProperty(slotName) : nullptr);
    if (!label) return CFRef<CFStringRef>::retain(CFSTR("unknown"));
    if (StringHasPrefix(label.get(), "SLOT-")) {
        CFStringRef shorter =
            CFStringCreateWithSubstring(nullptr, label.get(), CFRangeMake(5, CFStringGetLength(label.get()) - 5));
        if (shorter) label.reset(shorter);
    }
    if (MoreSCGetSystemVersion() < kFirstTenTwo) return label;
    for (const auto &slot : kSlotLabels)
        if (StringsEqual(label.get(), slot.label)) return CFRef<CFStringRef>::retain(__CFStringMakeConstantString(slot.number));
    return label;
}

// The card's port number counted from 1, or "unknown".
CFRef<CFStringRef> CopyPortNumber(CFNumberRef childIndex)
{
    SInt32 index = 0;
    CFRef<CFStringRef> number;
    if (CFNumberGetValue(childIndex, kCFNumberLongType, &index))
        number.reset(CreateStringFromText(std::to_string(int64_t(index) + 1)));
    // The string is still null here if the number could not be read or the text not created.
    // "unknown" then fills the %3$@ placeholder, where a missing value would fail the port.
    return number ? number : CFRef<CFStringRef>::retain(CFSTR("unknown"));
}

// Climbs from the interface to its controller and on to the card, then tries the most specific
// signs first: BSD name, wireless class, card name, provider class. Each branch sets the final
// rank, and the template branches also store the values their placeholders need. A missing parent
// is an error even for en0, since both lookups come before the name tests.
OSStatus CopyUserVisibleNameForNetworkInterface(io_object_t interface, CFMutableDictionaryRef interfaceInfo,
                                                CFStringRef *userVisibleName)
{
    EntryRef controller, card;
    CFRef<CFMutableDictionaryRef> controllerProperties, cardProperties;
    OSStatus err = IORegistryEntryGetParentEntry(interface, kIOServicePlane, controller.addressForFill());
    if (err == noErr) err = IORegistryEntryGetParentEntry(controller.get(), kIOServicePlane, card.addressForFill());
    if (err == noErr)
        err = IORegistryEntryCreateCFProperties(controller.get(), controllerProperties.addressForFill(), nullptr, 0);
    if (err != noErr) return err;
    auto bsdName = CopyPropertyOfType<CFStringRef>(interface, kIOBSDNameKey, CFStringGetTypeID());
    if (!bsdName) return kMissingPropertyErr;

    CFRef<CFStringRef> name;
    // Borrowed from controllerProperties, which lives to the end of the function. It may be null,
    // which the string helpers take as no match.
    auto controllerClass = GetValueOfType<CFStringRef>(controllerProperties.get(), CFSTR(kIOClassKey), CFStringGetTypeID());
    if (StringsEqual(bsdName.get(), "en0")) {
        SetSortOrder(interfaceInfo, kRankBuiltInEthernet);
        name.reset(CFSTR("Built-in Ethernet"));
    } else if (StringsEqual(bsdName.get(), "fw0")) {
        SetSortOrder(interfaceInfo, kRankBuiltInFireWire);
        name.reset(CFSTR("Built-in FireWire"));
    } else if (IOObjectConformsTo(interface, "IO80211Interface") || StringHasPrefix(controllerClass, "AirPort")) {
        // Replaces the Ethernet hardware value that EthernetDeviceToDictProc stored, because a
        // wireless interface reaches this point with the Ethernet interface type.
        CFDictionarySetValue(interfaceInfo, kSCPropNetInterfaceHardware, kSCEntNetAirPort);
        SetSortOrder(interfaceInfo, kRankAirPort);
        name.reset(CFSTR("AirPort"));
    }
    // Leaving here means that the card's properties are read only for interfaces still without a
    // name, so a failure to read them cannot affect en0, fw0 or AirPort.
    if (name) {
        *userVisibleName = name.release();
        return noErr;
    }

    err = IORegistryEntryCreateCFProperties(card.get(), cardProperties.addressForFill(), nullptr, 0);
    if (err != noErr) return err;
    // The name may be data or a string, hence CreateStringFromProperty, which also strips the
    // trailing NULs that would keep "radio" from matching. A card without a name goes on to the
    // provider tests; a name that gives no text is an error.
    if (const void *cardName = CFDictionaryGetValue(cardProperties.get(), CFSTR(kIONameKey))) {
        CFRef<CFStringRef> text(CreateStringFromProperty(cardName));
        if (!text) return kMissingPropertyErr;
        if (StringsEqual(text.get(), "radio")) {
            SetSortOrder(interfaceInfo, kRankWirelessAdaptor);
            *userVisibleName = CFSTR("Wireless Network Adaptor");
            return noErr;
        }
    }
    auto provider = GetValueOfType<CFStringRef>(controllerProperties.get(), CFSTR(kIOProviderClassKey), CFStringGetTypeID());
    // Ethernet on the machine's own PCI bus (a laptop's: no en0 there) ranks as en0 does, before Wi-Fi.
    auto builtIn = GetValueOfType<CFBooleanRef>(cardProperties.get(), CFSTR(kIOBuiltinKey), CFBooleanGetTypeID());
    if (StringsEqual(provider, "IOPCIDevice") && builtIn && CFBooleanGetValue(builtIn)) {
        SetSortOrder(interfaceInfo, kRankBuiltInEthernet);
        *userVisibleName = CFSTR("Built-in Ethernet");
        return noErr;
    }
    if (StringsEqual(provider, "IOPCIDevice")) {
        SetSortOrder(interfaceInfo, kRankPCICard);
        // Stored in the port dictionary because ExpandPlaceholders looks there for %2$@. With slot
        // "SLOT-A1" and child index 0, the name on 10.2 or later ends up as "PCI Ethernet Slot 1,
        // Port 1".
        CFDictionarySetValue(interfaceInfo, CFSTR(kIOSlotNameKey), CopySlotLabel(cardProperties.get()).get());
        auto childIndex = GetValueOfType<CFNumberRef>(cardProperties.get(), CFSTR(kIOChildIndexKey), CFNumberGetTypeID());
        // Without a child index the shorter template has to be used, since a %3$@ with no value
        // fails the expansion.
        if (childIndex) {
            CFDictionarySetValue(interfaceInfo, CFSTR(kIOChildIndexKey), CopyPortNumber(childIndex).get());
            *userVisibleName = CFSTR("PCI Ethernet Slot %2$@, Port %3$@");
        } else {
            *userVisibleName = CFSTR("PCI Ethernet Slot %2$@");
        }
        return noErr;
    }
    // The fallback for interfaces that none of the tests above named. The BSD name fills %1$@, so
    // en3 becomes "Ethernet Adaptor (en3)". The rank stays as EthernetDeviceToDictProc set it.
    CFDictionarySetValue(interfaceInfo, CFSTR(kIOBSDNameKey), bsdName.get());
    *userVisibleName = CFSTR("Ethernet Adaptor (%1$@)");
    return noErr;
}

// Built-in names of serial ports by their base name, tried in order.
struct SerialName {
    const char *baseName;
    const char *name;
};
// "modem" matches here only for a port whose type is not modem; CopyModemOrSerialPortName has by
// then named the other kind "Internal Modem".
constexpr SerialName kSerialNames[] = {
    {"modem", "Modem Port"},
    {"printer", "Printer Port"},
    {"modem-printer", "Modem/Printer Port"},
    {"IrDA-IrCOMM", "IrDA Modem Port"},
};

// Placeholders of name templates and the port dictionary keys that fill them.
struct Placeholder {
    const char *placeholder;
    const char *key;
};
// A template can use only the keys that are in the port dictionary by the time it is expanded. The
// naming branches store just what their own templates need: the en0 branch, for one, stores no
// kIOBSDNameKey.
constexpr Placeholder kPlaceholders[] = {
    {"%1$@", kIOBSDNameKey},
    {"%2$@", kIOSlotNameKey},
    {"%3$@", kIOChildIndexKey},
    {"%4$@", kIOTTYBaseNameKey},
};

// Replaces the first occurrence of each placeholder in the template by its
// key's value, which is never read as a template itself (it may come from a
// device). A placeholder whose key the port lacks fails with -1.
OSStatus ExpandPlaceholders(CFMutableStringRef text, CFDictionaryRef interfaceInfo)
{
    struct Found {
        CFRange range;
        CFStringRef value;
    };
    // All places are found and checked before the text is changed, so a missing value leaves the
    // template untouched. The values are borrowed from interfaceInfo, which does not change in
    // between.
    std::vector<Found> places;
    for (const auto &place : kPlaceholders) {
        CFRange range = CFStringFind(text, __CFStringMakeConstantString(place.placeholder), 0);
        if (range.location == kCFNotFound) continue;
        const void *value = CFDictionaryGetValue(interfaceInfo, __CFStringMakeConstantString(place.key));
        if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return kMissingPropertyErr;
        places.push_back({range, static_cast<CFStringRef>(value)});
    }
    // From the last to the first, so that a value put in is never searched
    // and the places before it stay where they were found.
    std::sort(places.begin(), places.end(), [](const Found &a, const Found &b) { return a.range.location > b.range.location; });
    // In "PCI Ethernet Slot %2$@, Port %3$@" the places are at 18 and 29. Replacing 29 first keeps
    // 18 valid whatever the length of the port number.
    for (const Found &place : places) CFStringReplace(text, place.range, place.value);
    return noErr;
}

// Text from a device, fit to name a port: control characters, which could
// drive a terminal that prints the name, become spaces (line and tab breaks)
// or go.
void RemoveControlCharacters(CFMutableStringRef text)
{
    // Runs from the end so that removing a character does not shift those still to be visited.
    // "A", tab, "B", bell becomes "A B": the bell at 3 goes first, then the tab at 1 turns into a
    // space. An empty string skips the loop.
    for (CFIndex i = CFStringGetLength(text); i-- > 0;) {
        UniChar c = CFStringGetCharacterAtIndex(text, i);
        // Keeps everything except the ranges 0x00 to 0x1f, 0x7f and 0x80 to 0x9f.
        if (c >= 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0)) continue;
        const bool space = c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        CFStringReplace(text, CFRangeMake(i, 1), space ? CFSTR(" ") : CFSTR(""));
    }
}

} // namespace

extern "C" {

// Returns a new string that the caller owns. Data is read as MacRoman and a string is taken as it
// is; any other type, or data that cannot be converted, gives null.
CFStringRef CreateStringFromProperty(CFTypeRef prop)
{
    MoreAssert(prop != NULL);
    CFRef<CFStringRef> text;
    if (CFGetTypeID(prop) == CFDataGetTypeID()) {
        auto data = static_cast<CFDataRef>(prop);
        text.reset(CFStringCreateWithBytes(nullptr, CFDataGetBytePtr(data), CFDataGetLength(data),
                                           kCFStringEncodingMacRoman, false));
    } else if (CFGetTypeID(prop) == CFStringGetTypeID()) {
        text = CFRef<CFStringRef>::retain(static_cast<CFStringRef>(prop));
    }
    if (!text) return nullptr;
    CFIndex length = CFStringGetLength(text.get());
    while (length > 0 && CFStringGetCharacterAtIndex(text.get(), length - 1) == 0) --length;
    // Text made up of NULs alone gives an empty string, not null, so callers have to handle both.
    return CFStringCreateWithSubstring(nullptr, text.get(), CFRangeMake(0, length));
}

} // extern "C"

namespace {

// As CopyUserVisibleNameForModemOrSerialPort; literal says the name is the
// device's own text, never a template.
OSStatus CopyModemOrSerialPortName(io_object_t interface, CFMutableDictionaryRef interfaceInfo,
                                   CFStringRef *userVisibleName, bool &literal)
{
    // Tells CopyUserVisiblePortName whether to skip the placeholders. Only a product name from the
    // registry turns it on.
    literal = false;
    OSStatus err = noErr;
    CFRef<CFStringRef> name;
    auto clientType = CopyPropertyOfType<CFStringRef>(interface, kIOSerialBSDTypeKey, CFStringGetTypeID());
    auto baseName = CopyPropertyOfType<CFStringRef>(interface, kIOTTYBaseNameKey, CFStringGetTypeID());
    if (!clientType || !baseName) err = kMissingPropertyErr;
    if (err == noErr) {
        const bool isModem = StringsEqual(clientType.get(), kIOSerialBSDModemType);
        // Overrides the rank ModemOrSerialDeviceToDictProc chose. A modem with the base name
        // "Bluetooth-Modem" goes from 5 to 3 there and to 2 here, though its name below is still
        // "Bluetooth".
        if (isModem) SetSortOrder(interfaceInfo, kRankOtherModem);
        // Searches the port entry and then its ancestors, because the product name may belong to
        // the device that the port hangs under.
        CFRef<CFTypeRef> product(IORegistryEntrySearchCFProperty(interface, kIOServicePlane, CFSTR(kIOProductNameKey),
                                                                 nullptr, kIORegistryIterateRecursively | kIORegistryIterateParents));
        CFRef<CFStringRef> productName;
        if (CFRef<CFStringRef> text{product ? CreateStringFromProperty(product.get()) : nullptr}) {
            CFRef<CFMutableStringRef> printable(CFStringCreateMutableCopy(nullptr, 0, text.get()));
            if (printable) RemoveControlCharacters(printable.get());
            // A product name with nothing left after cleaning counts as absent, so the port gets a
            // name from its base name instead of an empty one.
            if (printable && CFStringGetLength(printable.get()) > 0) productName.reset(printable.release());
        }

        // Has to come before the table, whose "modem" row would otherwise name this port "Modem
        // Port". Every later step checks that name is still null, so the first match wins.
        if (isModem && StringsEqual(baseName.get(), "modem")) {
            SetSortOrder(interfaceInfo, kRankInternalModem);
            name.reset(CFSTR("Internal Modem"));
        }
        for (const auto &serial : kSerialNames)
            if (!name && StringsEqual(baseName.get(), serial.baseName)) name.reset(__CFStringMakeConstantString(serial.name));
        if (!name && StringHasPrefix(baseName.get(), "Bluetooth-")) name.reset(CFSTR("Bluetooth"));
        // A product name is enough to get here, whatever the base name. A modem then takes the USB
        // rank, while another serial port is named after the product but keeps its earlier rank.
        if (!name && (StringsEqual(baseName.get(), "usbmodem") || productName)) {
            if (isModem) SetSortOrder(interfaceInfo, kRankUSBModem);
            literal = bool(productName);
            name = productName ? productName : CFRef<CFStringRef>::retain(CFSTR("USB Modem"));
        }
        if (!name) {
            // The last resort builds a name from the base name: "KeySerial1" is stored in lower
            // case under the key of %4$@, and the template later gives "keyserial1-port".
            CFRef<CFMutableStringRef> lower(CFStringCreateMutableCopy(nullptr, 0, baseName.get()));
            if (lower) CFStringLowercase(lower.get(), nullptr);
            CFDictionarySetValue(interfaceInfo, CFSTR(kIOTTYBaseNameKey),
                                 lower ? static_cast<CFStringRef>(lower.get()) : CFSTR("unknown"));
            name.reset(CFSTR("%4$@-port"));
        }
        *userVisibleName = name.release();
    }
    return err;
}

} // namespace

extern "C" {

// The literal flag is dropped here, so a caller cannot tell a product name from a template.
// CopyUserVisiblePortName needs the difference and calls the inner function directly.
OSStatus CopyUserVisibleNameForModemOrSerialPort(io_object_t interface, CFMutableDictionaryRef interfaceInfo,
                                                 CFStringRef *userVisibleName)
{
    MoreAssert(interface != IO_OBJECT_NULL);
    MoreAssert(interfaceInfo != NULL);
    MoreAssert(userVisibleName != NULL);
    MoreAssert(*userVisibleName == NULL);

    bool literal = false;
    OSStatus err = CopyModemOrSerialPortName(interface, interfaceInfo, userVisibleName, literal);
    MoreAssert((err == 0) == (*userVisibleName != NULL));
    return err;
}

// Call this after a DeviceToDictProc has filled interfaceInfo: the naming step refines the rank
// and hardware values found there and adds the placeholder values. On success the caller owns the
// string; on failure the output stays null.
OSStatus CopyUserVisiblePortName(io_object_t interface, CFMutableDictionaryRef interfaceInfo,
                                 CFStringRef *userVisibleName)
{
    MoreAssert(interface != IO_OBJECT_NULL);
    MoreAssert(interfaceInfo != NULL);
    MoreAssert(userVisibleName != NULL);
    MoreAssert(*userVisibleName == NULL);

    // stage 1: the built-in name
    CFRef<CFStringRef> proposed;
    bool literal = false;
    OSStatus err;
    if (IOObjectConformsTo(interface, "IONetworkInterface")) {
        err = CopyUserVisibleNameForNetworkInterface(interface, interfaceInfo, proposed.addressForFill());
    } else if (IOObjectConformsTo(interface, kIOSerialBSDServiceValue)) {
        err = CopyModemOrSerialPortName(interface, interfaceInfo, proposed.addressForFill(), literal);
    } else {
        proposed = CopyPropertyOfType<CFStringRef>(interface, kIOBSDNameKey, CFStringGetTypeID());
        err = proposed ? noErr : kMissingPropertyErr;
        literal = true;
    }
    // The callback must see either a complete proposal or null.
    if (err != noErr) proposed.reset();

    // stage 2: the client's callback
    CFRef<CFStringRef> clientTemplate;
    // The callback's result replaces err, so a client can supply a name where the built-in naming
    // failed, or refuse a port that already had one. If it returns success without a template, the
    // proposal stands.
    if (gPortNameCallback != nullptr)
        err = gPortNameCallback(interface, interfaceInfo, proposed.get(), clientTemplate.addressForFill());

    // stage 3: the placeholders
    CFRef<CFMutableStringRef> result;
    if (err == noErr) {
        CFStringRef chosen = clientTemplate ? clientTemplate.get() : proposed.get();
        if (chosen != nullptr) result.reset(CFStringCreateMutableCopy(nullptr, 0, chosen));
        // Covers a callback that reports success with neither a template nor a proposal to fall
        // back on, as well as a failed copy.
        if (!result) err = kMissingPropertyErr;
    }
    // the device's text is a name as it stands; templates are ours or the client's
    if (err == noErr && (clientTemplate || !literal)) err = ExpandPlaceholders(result.get(), interfaceInfo);
    // Runs after the expansion so that inserted values, such as a card's slot name, are cleaned as
    // well as the template.
    if (err == noErr) RemoveControlCharacters(result.get());
    if (err == noErr) *userVisibleName = result.release();
    MoreAssert((err == 0) == (*userVisibleName != NULL));
    return err;
}

void MoreSCFSetPortNameCallback(MoreSCFPortNameCallback callback)
{
    gPortNameCallback = callback;
}

// Leaving interfaceInfo empty and returning noErr means "not a port we take", which
// AddMatchingDevicesToArray skips. An error ends the whole scan instead. The rank set here is
// provisional until the interface is named.
OSStatus EthernetDeviceToDictProc(void *, io_object_t interface, CFMutableDictionaryRef interfaceInfo)
{
    MoreAssert(interface != IO_OBJECT_NULL);
    MoreAssert(interfaceInfo != NULL);

    SInt32 interfaceType = kIfTypeOther;
    if (auto type = CopyPropertyOfType<CFNumberRef>(interface, kIOInterfaceType, CFNumberGetTypeID()))
        if (!CFNumberGetValue(type.get(), kCFNumberLongType, &interfaceType)) interfaceType = kIfTypeOther;
    if (interfaceType == kIfTypeEthernetCsmacd) {
        CFDictionarySetValue(interfaceInfo, kSCPropNetInterfaceHardware, kSCEntNetEthernet);
        CFDictionarySetValue(interfaceInfo, kSCPropNetInterfaceType, kSCValNetInterfaceTypeEthernet);
        SetSortOrder(interfaceInfo, kRankOtherEthernet);
    } else if (interfaceType == kIfTypeIEEE1394) {
        CFDictionarySetValue(interfaceInfo, kSCPropNetInterfaceHardware, kSCEntNetFireWire);
        CFDictionarySetValue(interfaceInfo, kSCPropNetInterfaceType, kSCValNetInterfaceTypeFireWire);
        SetSortOrder(interfaceInfo, kRankOtherFireWire);
    } else {
        return noErr;
    }

    auto bsdName = CopyPropertyOfType<CFStringRef>(interface, kIOBSDNameKey, CFStringGetTypeID());
    if (!bsdName) return kMissingPropertyErr;
    CFDictionarySetValue(interfaceInfo, kSCPropNetInterfaceDeviceName, bsdName.get());

    EntryRef controller;
    OSStatus err = IORegistryEntryGetParentEntry(interface, kIOServicePlane, controller.addressForFill());
    if (err != noErr) return err;
    // Hardware addresses are six or eight bytes; any other length gives no address.
    auto mac = CopyPropertyOfType<CFDataRef>(controller.get(), kIOMACAddress, CFDataGetTypeID());
    // A missing address counts as length 0 and is no error: the port is kept without the key.
    const CFIndex dataCount = mac ? CFDataGetLength(mac.get()) : 0;
    if ((dataCount == 6) || (dataCount == 8)) {
        std::string text;
        static constexpr char kHex[] = "0123456789abcdef";
        // Each byte gives two digits, high half first: 0x1b becomes '1' and 'b'. The colon goes
        // before every byte but the first, so six bytes make 17 characters and eight make 23.
        for (UInt8 byte : std::basic_string_view<UInt8>(CFDataGetBytePtr(mac.get()), size_t(dataCount))) {
            if (!text.empty()) text += ':';
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        }
        CFRef<CFStringRef> address(CreateStringFromText(text));
        err = CFQError(address.get());
        if (err == noErr) CFDictionarySetValue(interfaceInfo, kSCPropMACAddress, address.get());
    }
    return err;
}

OSStatus ModemOrSerialDeviceToDictProc(void *, io_object_t interface, CFMutableDictionaryRef interfaceInfo)
{
    MoreAssert(interface != IO_OBJECT_NULL);
    MoreAssert(interfaceInfo != NULL);

    CFRef<CFTypeRef> hidden(IORegistryEntrySearchCFProperty(interface, kIOServicePlane, CFSTR(kIOHiddenPortKey), nullptr,
                                                            kIORegistryIterateRecursively | kIORegistryIterateParents));
    // The mere presence of the key on the port or an ancestor hides it; the value is not looked
    // at. The dictionary is still empty, so the entry is skipped.
    if (hidden) return noErr;
    CFRef<CFMutableDictionaryRef> properties;
    OSStatus err = IORegistryEntryCreateCFProperties(interface, properties.addressForFill(), nullptr, 0);
    if (err != noErr) return err;
    auto baseName = GetValueOfType<CFStringRef>(properties.get(), CFSTR(kIOTTYBaseNameKey), CFStringGetTypeID());
    auto device = GetValueOfType<CFStringRef>(properties.get(), CFSTR(kIOTTYDeviceKey), CFStringGetTypeID());
    // A port without a device name could not be used by a service: skipped.
    if (baseName == nullptr || device == nullptr || StringsEqual(baseName, "irda")) return noErr;

    // Nothing may be stored before this point, because a dictionary that is not empty marks the
    // entry as a port. The prefixes below can change this rank, and so can the naming step later.
    SetSortOrder(interfaceInfo, kRankOtherSerial);
    CFDictionarySetValue(interfaceInfo, kSCPropNetInterfaceDeviceName, device);
    CFDictionarySetValue(interfaceInfo, kSCPropNetInterfaceHardware, kSCEntNetModem);
    CFDictionarySetValue(interfaceInfo, kSCPropNetInterfaceType, kSCValNetInterfaceTypePPP);
    CFDictionarySetValue(interfaceInfo, kSCPropNetInterfaceSubType, kSCValNetInterfaceSubTypePPPSerial);
    if (StringHasPrefix(baseName, "IrDA-IrCOMM")) {
        SetSortOrder(interfaceInfo, kRankIrDASerial);
        CFDictionarySetValue(interfaceInfo, kHardwareVariantKey, CFSTR("IrDA-IrCOMM"));
    } else if (StringHasPrefix(baseName, "Bluetooth")) {
        SetSortOrder(interfaceInfo, kRankBluetoothSerial);
        CFDictionarySetValue(interfaceInfo, kHardwareVariantKey, CFSTR("Bluetooth"));
    }
    // A value that is not a number says nothing about holding calls: no key.
    CFRef<CFTypeRef> supportsHold(IORegistryEntrySearchCFProperty(interface, kIOServicePlane, CFSTR(kIOV92ModemKey),
                                                                  nullptr, kIORegistryIterateRecursively | kIORegistryIterateParents));
    if (supportsHold && CFGetTypeID(supportsHold.get()) == CFNumberGetTypeID())
        CFDictionarySetValue(interfaceInfo, kSCPropNetInterfaceSupportsModemOnHold, supportsHold.get());
    return noErr;
}

// Appends to result, so several calls can fill one array. The first error stops the loop and
// leaves the ports added so far in place; the caller has to discard them.
OSStatus AddMatchingDevicesToArray(mach_port_t masterPort, CFDictionaryRef deviceMatchDict,
                                   DeviceToDictProc deviceToDict, void *refcon, CFMutableArrayRef result)
{
    MoreAssert(deviceMatchDict != NULL);
    MoreAssert(deviceToDict != NULL);
    MoreAssert(result != NULL);

    EntryRef iterator;
    // This call consumes one reference to the matching dictionary, so callers hand theirs over and
    // must not release it.
    OSStatus err = IOServiceGetMatchingServices(masterPort, deviceMatchDict, iterator.addressForFill());
    if (err != noErr) return err;
    while (err == noErr) {
        EntryRef interface(IOIteratorNext(iterator.get()));
        if (interface.get() == IO_OBJECT_NULL) break;
        CFRef<CFMutableDictionaryRef> interfaceInfo;
        CFRef<CFStringRef> userVisibleName;
        err = CFQDictionaryCreateMutable(interfaceInfo.addressForFill());
        if (err == noErr) err = deviceToDict(refcon, interface.get(), interfaceInfo.get());
        // An entry that deviceToDict left empty is dropped here without an error. The others need
        // a name before they may join the array.
        if (err == noErr && CFDictionaryGetCount(interfaceInfo.get()) != 0) {
            err = CopyUserVisiblePortName(interface.get(), interfaceInfo.get(), userVisibleName.addressForFill());
            if (err == noErr) {
                CFDictionarySetValue(interfaceInfo.get(), kSCPropUserDefinedName, userVisibleName.get());
                CFArrayAppendValue(result, interfaceInfo.get());
            }
        }
    }
    return err;
}

SInt32 SortOrder(CFDictionaryRef portDict)
{
    MoreAssert(portDict != NULL);
    auto numRef = static_cast<CFNumberRef>(CFDictionaryGetValue(portDict, kSortOrderKey));
    // A missing key is allowed and sorts last; a value of another type trips the assertion below.
    if (numRef == nullptr) return kRankNone;
    MoreAssert(CFGetTypeID(numRef) == CFNumberGetTypeID());
    SInt32 sortOrder = kRankNone;
    (void) CFNumberGetValue(numRef, kCFNumberLongType, &sortOrder);
    return sortOrder;
}

CFComparisonResult PortSorter(const void *lhs, const void *rhs, void *)
{
    MoreAssert(lhs != NULL);
    MoreAssert(rhs != NULL);
    auto lhsDict = static_cast<CFDictionaryRef>(lhs);
    auto rhsDict = static_cast<CFDictionaryRef>(rhs);
    MoreAssert(CFGetTypeID(lhsDict) == CFDictionaryGetTypeID());
    MoreAssert(CFGetTypeID(rhsDict) == CFDictionaryGetTypeID());

    const SInt32 lhsOrder = SortOrder(lhsDict), rhsOrder = SortOrder(rhsDict);
    // Rank decides first, so built-in Ethernet (6) comes before AirPort (10) whatever their names.
    // Names are compared only between equal ranks.
    if (lhsOrder != rhsOrder) return lhsOrder < rhsOrder ? kCFCompareLessThan : kCFCompareGreaterThan;
    auto lhsName = GetValueOfType<CFStringRef>(lhsDict, kSCPropUserDefinedName, CFStringGetTypeID());
    auto rhsName = GetValueOfType<CFStringRef>(rhsDict, kSCPropUserDefinedName, CFStringGetTypeID());
    if (lhsName == nullptr || rhsName == nullptr) return kCFCompareEqualTo;
    // The comparison follows the user's locale, so ports of equal rank can come in a different
    // order on another system.
    return CFStringCompare(lhsName, rhsName, kCFCompareLocalized);
}

// "Old" is part of the public name, kept as is: this is the registry scan
// itself, and MoreSCCreatePortArray the entry point over it.
OSStatus MoreSCCreatePortArrayOld(CFArrayRef *portArray)
{
    MoreAssert(portArray != NULL);
    MoreAssert(*portArray == NULL);

    CFRef<CFMutableArrayRef> result;
    OSStatus err = CFQArrayCreateMutable(result.addressForFill());
    if (err == noErr)
        err = AddMatchingDevicesToArray(kIOMasterPortDefault, IOServiceMatching("IONetworkInterface"),
                                        EthernetDeviceToDictProc, nullptr, result.get());
    // Modems and RS-232 ports are matched in separate passes into the same array. An earlier error
    // skips the remaining passes.
    for (const char *streamType : {kIOSerialBSDModemType, kIOSerialBSDRS232Type}) {
        if (err != noErr) break;
        const void *keys[] = {CFSTR(kIOProviderClassKey), CFSTR(kIOSerialBSDTypeKey)};
        const void *values[] = {CFSTR(kIOSerialBSDServiceValue), __CFStringMakeConstantString(streamType)};
        // Not held in a CFRef on purpose: AddMatchingDevicesToArray passes the reference to
        // IOServiceGetMatchingServices, which consumes it.
        CFDictionaryRef matching = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                                      &kCFTypeDictionaryValueCallBacks);
        err = CFQError(matching);
        if (err == noErr)
            err = AddMatchingDevicesToArray(kIOMasterPortDefault, matching, ModemOrSerialDeviceToDictProc, nullptr,
                                            result.get());
    }
    if (err == noErr) {
        // Sorting waits until all passes are done, since ranks interleave the results of different
        // passes. If one of them failed, result is dropped and the caller gets no partial list.
        CFArraySortValues(result.get(), CFRangeMake(0, CFArrayGetCount(result.get())), PortSorter, nullptr);
        *portArray = result.release();
    }
    MoreAssert((err == noErr) == (*portArray != NULL));
    return err;
}

// The caller passes the address of a null reference and owns the array put there. On an error it
// stays null.
OSStatus MoreSCCreatePortArray(CFArrayRef *portArray)
{
    MoreAssertText(portArray != nullptr, "portArray != nil");
    MoreAssertText(*portArray == nullptr, "*portArray == nil");
    OSStatus err = MoreSCCreatePortArrayOld(portArray);
    MoreAssert((err == noErr) == (*portArray != NULL));
    return err;
}

} // extern "C"

namespace {

// The ID of the USB device a serial port hangs under, if it does.
std::optional<uint64_t> USBDeviceOf(io_object_t port)
{
    EntryRef entry;
    if (IORegistryEntryGetParentEntry(port, kIOServicePlane, entry.addressForFill()) != noErr) return std::nullopt;
    // Climbs one parent at a time until an entry is a USB device. Past the top of the plane the
    // parent lookup fails, which means the port is not on USB.
    while (!IOObjectConformsTo(entry.get(), "IOUSBDevice")) {
        EntryRef parent;
        if (IORegistryEntryGetParentEntry(entry.get(), kIOServicePlane, parent.addressForFill()) != noErr)
            return std::nullopt;
        // After the swap parent holds the lower entry and releases it at the end of this pass, so
        // one handle is kept per level.
        std::swap(entry, parent);
    }
    uint64_t id = 0;
    if (IORegistryEntryGetRegistryEntryID(entry.get(), &id) != noErr) return std::nullopt;
    return id;
}

} // namespace

// Returns the device names of the other serial ports on the same USB device. The named port itself
// is left out. If it is unknown or not on USB, the result is an empty array with noErr, not null.
extern "C" OSStatus MoreSCFCopyPortsSharingDevice(CFStringRef bsdName, CFArrayRef *siblings)
{
    MoreAssert(bsdName != NULL);
    MoreAssert(siblings != NULL);
    MoreAssert(*siblings == NULL);

    // one matching call: the entries and their parents come from one build of the registry
    EntryRef iterator;
    OSStatus err = IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kIOSerialBSDServiceValue),
                                                iterator.addressForFill());
    // Ports are collected first and compared afterwards, because the named port may turn up after
    // its siblings.
    std::vector<std::pair<CFRef<CFStringRef>, std::optional<uint64_t>>> ports;
    std::optional<uint64_t> own;
    while (err == noErr) {
        EntryRef port(IOIteratorNext(iterator.get()));
        if (port.get() == IO_OBJECT_NULL) break;
        auto device = CopyPropertyOfType<CFStringRef>(port.get(), kIOTTYDeviceKey, CFStringGetTypeID());
        if (!device) continue;
        std::optional<uint64_t> usb = USBDeviceOf(port.get());
        if (CFEqual(device.get(), bsdName)) own = usb;
        else ports.emplace_back(std::move(device), usb);
    }
    CFRef<CFMutableArrayRef> result;
    if (err == noErr) err = CFQArrayCreateMutable(result.addressForFill());
    // The test of own is needed: two empty optionals compare equal, so without it a port that is
    // not on USB would be matched with every other such port.
    if (err == noErr && own)
        for (const auto &[device, usb] : ports)
            if (usb == own) CFArrayAppendValue(result.get(), device.get());
    if (err == noErr) *siblings = result.release();

    MoreAssert((err == noErr) == (*siblings != NULL));
    return err;
}
