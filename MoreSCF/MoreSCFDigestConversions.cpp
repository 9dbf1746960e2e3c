// Entity digests' conversions: MAC and IPv4 address text, and the stored form
// of a PPP password.
#include "MoreSCFDigest.h"
#include "MoreCFQ.h"
#include "MoreSCFInternal.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdio>
#include <string_view>

using netprefs::CFRef;

namespace {

// A null from CFStringCreateWithCString becomes a status through CFQError, and *result is written
// on success alone, which the closing assertions of the callers rely on. The caller owns the new
// string.
OSStatus CreateASCIIString(const char *text, CFStringRef *result)
{
    CFStringRef made = CFStringCreateWithCString(nullptr, text, kCFStringEncodingASCII);
    OSStatus err = CFQError(made);
    if (err == noErr) *result = made;
    return err;
}

} // namespace

// Turns the six bytes at macAddr into lower-case hex pairs joined by colons: 0, 10, 255, 1, 2, 3
// give "00:0a:ff:01:02:03".
extern "C" OSStatus MoreSCFCreateStringWithMacAddress(const UInt8 *macAddr, CFStringRef *result)
{
    MoreAssert(macAddr != NULL);
    MoreAssert(result != NULL);
    MoreAssert(*result == NULL);

    // Each pass writes three characters and a terminator, which the next pass overwrites. The last
    // pass starts at index 15 and puts its terminator at 18, so 19 bytes are needed although the
    // finished text takes 18.
    char text[6 * 3 + 1];
    for (int i = 0; i < 6; i++) std::snprintf(text + 3 * i, 4, "%2.2x:", macAddr[i]);
    text[17] = '\0'; // drop the last colon

    OSStatus err = CreateASCIIString(text, result);
    MoreAssert((err == noErr) == (*result != NULL));
    return err;
}

// Reads the text back into six bytes. macAddr is written only after all six fields have parsed, so
// a failure leaves it as it was.
extern "C" OSStatus MoreSCFStringToMacAddress(CFStringRef cfStr, UInt8 *macAddr)
{
    MoreAssert(cfStr != NULL);
    MoreAssert(macAddr != NULL);

    // Room for 17 characters and the terminator, the form with two digits in each field. Longer
    // text does not fit and fails before any parsing.
    char buffer[18];
    if (!CFStringGetCString(cfStr, buffer, sizeof(buffer), kCFStringEncodingASCII)) return coreFoundationUnknownErr;

    // Six fields of one or two hex digits joined by single colons; whatever
    // follows the sixth field is ignored. No signs, blanks or "0x" prefixes.
    std::string_view rest(buffer);
    int macAsInts[6];
    for (int i = 0; i < 6; i++) {
        if (i > 0) {
            if (rest.empty() || rest.front() != ':') return -1;
            rest.remove_prefix(1);
        }
        // With at most two characters on offer, a value stays within 0 to 255. "1:" yields 1 and
        // stops at the colon; of "123" the first two digits yield 0x12, and the 3 left over fails
        // the colon test of the next pass.
        std::string_view field = rest.substr(0, 2);
        unsigned value = 0; // unsigned, so that no minus sign is taken
        auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
        if (ec != std::errc() || end == field.data()) return -1;
        macAsInts[i] = static_cast<int>(value);
        rest.remove_prefix(static_cast<size_t>(end - field.data()));
    }
    for (int i = 0; i < 6; i++) {
        MoreAssert((macAsInts[i] >= 0) && (macAsInts[i] < 256));
        macAddr[i] = static_cast<UInt8>(macAsInts[i]);
    }
    return noErr;
}

extern "C" OSStatus MoreSCFCreateStringWithInetAddress(UInt32 addr, CFStringRef *result)
{
    MoreAssert(result != NULL);
    MoreAssert(*result == NULL);

    struct in_addr inetAddr;
    inetAddr.s_addr = addr;
    char text[INET_ADDRSTRLEN];
    OSStatus err = inet_ntop(AF_INET, &inetAddr, text, sizeof(text)) != nullptr ? noErr : coreFoundationUnknownErr;
    if (err == noErr) err = CreateASCIIString(text, result);

    MoreAssert((err == noErr) == (*result != NULL));
    return err;
}

// Keeps the order of addresses and stops at the first one that fails. A count of zero gives an
// empty array, and addresses may then be null.
extern "C" OSStatus MoreSCFCreateArrayWithInetAddresses(UInt32 addrCount, const UInt32 *addresses, CFArrayRef *result)
{
    MoreAssert((addresses != NULL) || (addrCount == 0));
    MoreAssert(result != NULL);
    MoreAssert(*result == NULL);

    CFMutableArrayRef made = nullptr;
    OSStatus err = CFQArrayCreateMutable(&made);
    CFRef<CFMutableArrayRef> array(made);
    for (UInt32 i = 0; err == noErr && i < addrCount; i++) {
        CFStringRef text = nullptr;
        err = MoreSCFCreateStringWithInetAddress(addresses[i], &text);
        CFRef<CFStringRef> held(text);
        if (err == noErr) CFArrayAppendValue(array.get(), text);
    }
    if (err == noErr) *result = array.release();

    MoreAssert((err == noErr) == (*result != NULL));
    return err;
}

extern "C" OSStatus MoreSCFCopyEncodedPPPPassword(CFStringRef password, CFDataRef *encodedPassword)
{
    MoreAssert(password != NULL);
    MoreAssert(encodedPassword != NULL);
    MoreAssert(*encodedPassword == NULL);

    CFIndex length = CFStringGetLength(password);
    size_t byteCount = 2 * static_cast<size_t>(length);
    netprefs::AllocatedBlock<UniChar> block;
    OSStatus err = block.allocate(static_cast<size_t>(length));
    if (err == noErr) {
        // Stored as the 32-bit x86 systems store it, low byte first, whatever
        // the byte order of this host.
        UniChar *units = block.get();
        UInt8 *bytes = reinterpret_cast<UInt8 *>(units);
        CFStringGetCharacters(password, CFRangeMake(0, length), units);
        for (CFIndex i = 0; i < length; i++) {
            // The conversion runs in place, so the unit is copied out before its two bytes are
            // overwritten. U+0041 becomes 41 00 on a host of either byte order.
            UniChar unit = units[i];
            bytes[2 * i] = static_cast<UInt8>(unit & 0xFF);
            bytes[2 * i + 1] = static_cast<UInt8>(unit >> 8);
        }
        CFDataRef data = CFDataCreate(nullptr, bytes, static_cast<CFIndex>(byteCount));
        err = CFQError(data);
        if (err == noErr) *encodedPassword = data;
    }

    MoreAssert((err == noErr) == (*encodedPassword != NULL));
    return err;
}
