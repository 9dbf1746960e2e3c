// The system version, from the root's version file, and zero-filling.
#include "Gestalt.h"

#include <CoreFoundation/CFInternal.h>
#include <Layout/LayoutPrivate.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr SInt32 kDefaultSystemVersion = 0x1050;
// A version file is one short line; a longer one is not a version.
constexpr size_t kMaxVersionFileSize = 256;

std::optional<unsigned> parseNumber(std::string_view text) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "MAJOR[.MINOR[.MAINTENANCE]]" to one decimal digit per hexadecimal digit:
// 10.4.11 -> 0x1049. nullopt for anything else.
std::optional<SInt32> encodeVersion(std::string_view text) {
    while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.remove_suffix(1);
    while (!text.empty() && std::strchr(" \t\r\n", text.front())) text.remove_prefix(1);
    unsigned parts[3] = {0, 0, 0};
    int count = 0;
    while (true) {
        size_t dot = text.find('.');
        if (count == 3) return std::nullopt;
        std::optional<unsigned> number = parseNumber(text.substr(0, dot));
        if (!number) return std::nullopt;
        parts[count++] = *number;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    if (parts[0] == 0 || parts[0] > 99) return std::nullopt;
    auto digit = [](unsigned value) { return value > 9 ? 9u : value; };
    unsigned major = (parts[0] / 10) << 4 | (parts[0] % 10);
    return SInt32(major << 8 | digit(parts[1]) << 4 | digit(parts[2]));
}

SInt32 systemVersion() {
    std::optional<std::string> text = netprefs::readRegularFile(
        netprefs::layout::underCurrentRoot(netprefs::layout::kSystemVersionFile), kMaxVersionFileSize);
    if (!text || text->size() > kMaxVersionFileSize) return kDefaultSystemVersion;
    // A damaged file must not stop the callers, which require an answer.
    return encodeVersion(*text).value_or(kDefaultSystemVersion);
}

} // namespace

extern "C" {

OSErr Gestalt(OSType selector, SInt32 *response) {
    if (selector != OSType(gestaltSystemVersion)) return gestaltUndefSelectorErr;
    if (response == nullptr) return paramErr;
    *response = systemVersion();
    return noErr;
}

void BlockZero(void *destPtr, long byteCount) {
    if (destPtr && byteCount > 0) std::memset(destPtr, 0, size_t(byteCount));
}

} // extern "C"
