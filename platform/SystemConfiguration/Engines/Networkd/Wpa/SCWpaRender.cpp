// A Wi-Fi network as wpa_supplicant's configuration, and the drop-in that
// points systemd's unit at it. Only text: no file is touched.
//
// wpa_supplicant's parser cuts a line at a "#" after a second quote, so a
// quoted passphrase holding `"` and then `#` would lose its tail, and it
// takes a quoted SAE password only up to its second quote. Every value is
// therefore unquoted: the SSID and the SAE password as hex strings, the WPA
// passphrase as the 64-hex PSK derived from it (wpa_supplicant does the same
// derivation), the rest words and plain paths.
//
//   ssid                 ssid=HEX, scan_ssid=1 when hidden
//   Open                 key_mgmt=NONE
//   WPAPersonal          key_mgmt=WPA-PSK, psk=HEX64 (derived, or the 64 hex digits given)
//   WPA3Personal         key_mgmt=SAE, ieee80211w=2 (SAE requires protected
//                        management frames), sae_password=HEX
#include "SCWpaInternal.h"

#include <nettle/pbkdf2.h>

#include <cctype>

namespace netprefs::sc::wpa {

const std::string_view kConfigurationMarker = "# Written by netprefs from the network preferences; replaced at each apply.";

namespace {

constexpr unsigned kPSKRounds = 4096;
constexpr size_t kPSKBytes = 32;

std::string hexOf(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) hex.append(1, kDigits[c >> 4]).append(1, kDigits[c & 15]);
    return hex;
}

bool isWordCharacter(unsigned char c) { return std::isalnum(c) || c == '-'; }
bool isPathCharacter(unsigned char c) { return std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '+' || c == '-'; }

template <typename Allowed>
bool allOf(std::string_view text, Allowed allowed) {
    for (unsigned char c : text)
        if (!allowed(c)) return false;
    return !text.empty();
}

bool isPlainPath(std::string_view path) { return path.starts_with('/') && allOf(path, isPathCharacter); }

bool isHexDigits(std::string_view text) {
    return allOf(text, [](unsigned char c) { return std::isxdigit(c) != 0; });
}

} // namespace

bool ConfigurationText::set(std::string_view key, std::string_view value, Form form) {
    std::string written;
    switch (form) {
    case Form::Hex:
        if (value.empty()) return false;
        written = hexOf(value);
        break;
    case Form::Word:
        if (!allOf(value, isWordCharacter)) return false;
        written = value;
        break;
    case Form::Path:
        if (!isPlainPath(value)) return false;
        written = value;
        break;
    }
    text_.append(inBlock_ ? "\t" : "").append(key).append("=").append(written).append("\n");
    return true;
}

void ConfigurationText::open(std::string_view block) {
    text_.append(block).append("={\n");
    inBlock_ = true;
}

void ConfigurationText::close() {
    text_.append("}\n");
    inBlock_ = false;
}

std::string derivedPSK(std::string_view ssid, std::string_view passphrase) {
    uint8_t key[kPSKBytes];
    pbkdf2_hmac_sha1(passphrase.size(), reinterpret_cast<const uint8_t *>(passphrase.data()), kPSKRounds, ssid.size(),
                     reinterpret_cast<const uint8_t *>(ssid.data()), sizeof key, key);
    std::string hex = hexOf({reinterpret_cast<const char *>(key), sizeof key});
    std::fill(std::begin(key), std::end(key), 0);
    return hex;
}

std::optional<std::string> renderConfiguration(const std::string &root, const Network &network) {
    using Form = ConfigurationText::Form;
    const WifiSettings &wifi = network.wifi;
    ConfigurationText text;
    if (!text.set("ctrl_interface", underRoot(root, layout::kWpaControlFolder), Form::Path)) return std::nullopt;
    text.open("network");
    bool written = text.set("ssid", wifi.ssid, Form::Hex);
    if (wifi.hidden) written = written && text.set("scan_ssid", "1", Form::Word);
    switch (wifi.security) {
    case WifiSecurity::Open:
        written = written && text.set("key_mgmt", "NONE", Form::Word);
        break;
    case WifiSecurity::WPAPersonal: {
        // 64 hex digits are the key itself, as wpa_supplicant reads them
        const bool key = wifi.passphrase.size() == 2 * kPSKBytes && isHexDigits(wifi.passphrase);
        std::string psk = key ? wifi.passphrase : derivedPSK(wifi.ssid, wifi.passphrase);
        for (char &c : psk) c = char(std::tolower(static_cast<unsigned char>(c)));
        written = written && text.set("key_mgmt", "WPA-PSK", Form::Word) && text.set("psk", psk, Form::Word);
        break;
    }
    case WifiSecurity::WPA3Personal:
        written = written && text.set("key_mgmt", "SAE", Form::Word) && text.set("ieee80211w", "2", Form::Word) &&
                  text.set("sae_password", wifi.passphrase, Form::Hex);
        break;
    }
    text.close();
    if (!written) return std::nullopt;
    return text.take();
}

std::string unitInstance(std::string_view device) {
    std::string escaped;
    for (size_t i = 0; i < device.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(device[i]);
        if (c == '/') escaped += '-';
        else if (std::isalnum(c) || c == ':' || c == '_' || (c == '.' && i > 0)) escaped += char(c);
        else escaped += "\\x" + hexOf(std::string_view(&device[i], 1));
    }
    return escaped;
}

std::optional<std::string> renderDropIn(const std::string &configurationFolder) {
    // systemd would expand "%" and "$" and split at spaces: the folder's
    // path is plain, and the device comes as the unit's own instance (%I).
    // At boot the unit starts once the boot unit has written the
    // configuration, and not at all when the location has none for it.
    if (!isPlainPath(configurationFolder)) return std::nullopt;
    const std::string configuration =
        layout::joinPath(configurationFolder, "%I").append(layout::kWpaConfigurationSuffix);
    // built by appending: g++ 12 at -O3 warns wrongly (-Wrestrict) about "literal" + std::string
    return std::string(kConfigurationMarker)
        .append("\n[Unit]\nAfter=netprefs-apply.service\nConditionPathExists=")
        .append(configuration)
        .append("\n\n[Service]\nExecStart=\nExecStart=")
        .append(layout::kWpaSupplicantProgram)
        .append(" -c")
        .append(configuration)
        .append(" -i%I -D")
        .append(kDrivers)
        .append("\n");
}

} // namespace netprefs::sc::wpa
