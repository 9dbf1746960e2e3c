// The MAC and IPv4 address texts: any text parses or is refused without
// touching the caller's bytes, what parses prints back to the same address,
// and every address prints as a text that reads back as itself.
#include <CoreFoundation/CFRefPrivate.h>
#include <MoreSCF/MoreSCFDigest.h>

#include "CFText.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using netprefs::CFRef;

[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "address_text_fuzz: %s\n", what);
    std::abort();
}

// The address printed, parsed again: the same six bytes.
void CheckMacRoundTrip(const UInt8 mac[6])
{
    CFRef<CFStringRef> text;
    if (MoreSCFCreateStringWithMacAddress(mac, text.addressForFill()) != noErr) Fail("a MAC address did not print");
    std::string printed = Text(text.get());
    // Six bytes at two hex digits each plus five separators make 17.
    if (printed.size() != 17) Fail("a printed MAC address is not 17 characters");
    UInt8 again[6] = {};
    if (MoreSCFStringToMacAddress(text.get(), again) != noErr || std::memcmp(mac, again, 6) != 0) {
        Fail("a printed MAC address does not parse back to itself");
    }
}

// Fuzz bytes go in as text here, so most of the parser's refusals are reached from this check.
void CheckMacText(const uint8_t *data, size_t size)
{
    // Bytes that are not valid UTF-8 make no string, so there is nothing to parse and the input is
    // skipped.
    CFRef<CFStringRef> text(CFStringCreateWithBytes(nullptr, data, (CFIndex) size, kCFStringEncodingUTF8, false));
    if (!text) return;
    UInt8 mac[6];
    // A known fill lets a refused parse be checked for stray writes: all six bytes must still be
    // 0xA5 afterwards.
    std::memset(mac, 0xA5, sizeof mac);
    OSStatus err = MoreSCFStringToMacAddress(text.get(), mac);
    if (err == noErr) {
        // The parsed bytes are compared, not the spelling of the input text.
        CheckMacRoundTrip(mac);
    } else if (std::count(mac, mac + 6, 0xA5) != 6) {
        Fail("a refused MAC text wrote the caller's bytes");
    }
}

void CheckInetAddresses(const uint8_t *data, size_t size)
{
    // Whole four-byte groups only, at most 16 to fit the array: 11 bytes give 2 addresses and 3
    // unused bytes, 100 bytes give 16.
    UInt32 count = (UInt32) std::min<size_t>(size / 4, 16);
    UInt32 addresses[16];
    // Copied because the fuzzer's bytes need not be aligned for UInt32.
    std::memcpy(addresses, data, count * 4);
    CFRef<CFArrayRef> texts;
    if (MoreSCFCreateArrayWithInetAddresses(count, count ? addresses : nullptr, texts.addressForFill()) != noErr) {
        Fail("IPv4 addresses did not print");
    }
    if ((UInt32) CFArrayGetCount(texts.get()) != count) Fail("not one text per IPv4 address");
    for (UInt32 i = 0; i < count; i++) {
        struct in_addr parsed {};
        std::string printed = Text(CFArrayGetValueAtIndex(texts.get(), (CFIndex) i));
        // inet_pton stores network byte order, so the match requires the printer to take its
        // addresses in that order too.
        if (inet_pton(AF_INET, printed.c_str(), &parsed) != 1 || parsed.s_addr != addresses[i]) {
            Fail("a printed IPv4 address does not read back as itself");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CheckMacText(data, size);
    // Any six bytes are a valid address to print, so the raw input serves without parsing.
    if (size >= 6) CheckMacRoundTrip(data);
    CheckInetAddresses(data, size);
    return 0;
}
