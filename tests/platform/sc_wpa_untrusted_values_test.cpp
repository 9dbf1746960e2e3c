// SSIDs and passphrases made to break out of their line: whatever they hold,
// the rendered configuration parses back into exactly the expected keys, and
// each value decodes to what was given.
#include "sc_test_support.h"

#include <SystemConfiguration/Engines/Networkd/Wpa/SCWpaInternal.h>

#include <cctype>
#include <vector>

using namespace netprefs;
using namespace netprefs::sc;

namespace {

// Renders wpa_supplicant configurations from hostile SSIDs and passphrases, reads the text back
// with a small line parser and compares the keys and decoded values with what was put in. Parse
// sorts every line except comments and block delimiters into global keys, network keys or stray
// lines, so an injected line shows up as an extra entry in one of them. The first test goes
// through wpa::renderConfiguration for each security type, with one hostile value at a time; the
// second drives wpa::ConfigurationText directly and checks which values each form accepts.
struct Parsed {
    std::vector<std::string> globalKeys, networkKeys;
    // Shared by both scopes, and a repeated key overwrites its earlier value. Only the key lists
    // above keep duplicates, which is why the tests compare those too.
    std::map<std::string, std::string> values;
    std::vector<std::string> strayLines; // anything that is not a key line of the one block
    int blocks = 0;
};

// Reads the file as wpa_supplicant's format lays it out: "key=value" lines,
// "network={" ... "}" blocks, "#" comments.
Parsed Parse(const std::string &text) {
    Parsed parsed;
    bool inBlock = false;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        // A last line without a newline is still parsed: substr then runs to the end of the text
        // and this ends the loop.
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.starts_with("#")) continue;
        // Inside a block this text is not an opening but falls through as the key "network", which
        // no expected key list contains.
        if (!inBlock && line == "network={") {
            inBlock = true;
            ++parsed.blocks;
            continue;
        }
        if (inBlock && line == "}") {
            inBlock = false;
            continue;
        }
        // Only one tab is removed, and only inside a block, so any other indentation stays in the
        // key and fails the comparison.
        const std::string body = inBlock && line.starts_with('\t') ? line.substr(1) : line;
        const size_t equals = body.find('=');
        // A blank line and a "}" outside a block have no equals sign and land here as well.
        if (equals == std::string::npos || equals == 0) {
            parsed.strayLines.push_back(line);
            continue;
        }
        const std::string key = body.substr(0, equals);
        (inBlock ? parsed.networkKeys : parsed.globalKeys).push_back(key);
        parsed.values[key] = body.substr(equals + 1);
    }
    // Makes an unclosed block fail the same empty strayLines check as any other damage.
    if (inBlock) parsed.strayLines.push_back("<block left open>");
    return parsed;
}

// Turns each pair of digits into one byte, so "0a" gives a newline; an odd last digit is left out.
std::string Unhex(const std::string &hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The unsigned char matters because std::isdigit is undefined for negative values. Empty text
// counts as a failure.
bool IsLowerHex(const std::string &text) {
    for (unsigned char c : text)
        if (!std::isdigit(c) && !(c >= 'a' && c <= 'f')) return false;
    return !text.empty();
}

// Each value is 8 to 32 bytes long, so it fits both an SSID and a WPA passphrase. Written raw,
// "new\nline=1" would add a key "line", and "brace}\n}" would close the block early.
const char *const kHostile[] = {
    "quote\"inside",
    "back\\slash\\",
    "new\nline=1",
    "brace}\n}",
    "x\nnetwork={\n\tssid=\"evil\"\n}",
    "\"#comment after a quote",
    "  spaces at both ends  ",
    "psk=\"injected\"",
};

TEST(WpaUntrustedValues, NoSSIDOrPassphraseEverAddsALineOrAKey) {
    struct {
        const char *description;
        WifiSecurity security;
        // Compared as a list, so order and repetition count as well as the names.
        std::vector<std::string> networkKeys;
        const char *secretKey; // the key holding the passphrase, hex of it or of its PSK
    } securities[] = {
        {"open", WifiSecurity::Open, {"ssid", "key_mgmt"}, nullptr},
        {"WPA2", WifiSecurity::WPAPersonal, {"ssid", "key_mgmt", "psk"}, "psk"},
        {"WPA3", WifiSecurity::WPA3Personal, {"ssid", "key_mgmt", "ieee80211w", "sae_password"}, "sae_password"},
    };
    for (const auto &security : securities) {
        for (const char *hostile : kHostile) {
            for (const bool inSSID : {true, false}) {
                if (!inSSID && security.security == WifiSecurity::Open) continue;
                const std::string value = hostile;
                SCOPED_TRACE(std::string(security.description) + (inSSID ? ", SSID " : ", passphrase ") + value);
                // Only one of the two values is hostile in a run, so a failure points at the one
                // named in the trace.
                const std::string passphrase =
                    security.security == WifiSecurity::Open ? "" : inSSID ? "plain passphrase"
                                                                          : value;
                const wpa::Network network{"wlan0",
                                           WifiSettings{inSSID ? value : "Plain", security.security, false, passphrase}};
                std::optional<std::string> text = wpa::renderConfiguration("/srv/np", network);
                ASSERT_TRUE(text);
                const Parsed parsed = Parse(*text);
                EXPECT_EQ(parsed.strayLines, std::vector<std::string>{});
                EXPECT_EQ(parsed.blocks, 1);
                // Keys that slipped out of a block closed too early would be listed here.
                EXPECT_EQ(parsed.globalKeys, std::vector<std::string>{"ctrl_interface"});
                EXPECT_EQ(parsed.networkKeys, security.networkKeys);
                EXPECT_EQ(Unhex(parsed.values.at("ssid")), network.wifi.ssid);
                ASSERT_TRUE(IsLowerHex(parsed.values.at("ssid")));
                if (!security.secretKey) continue;
                const std::string &secret = parsed.values.at(security.secretKey);
                ASSERT_TRUE(IsLowerHex(secret));
                // The PSK is a one-way derivation from passphrase and SSID, so it is computed
                // again and compared; the SAE password is plain hex and can be decoded.
                if (security.security == WifiSecurity::WPAPersonal)
                    EXPECT_EQ(secret, wpa::derivedPSK(network.wifi.ssid, passphrase));
                else
                    EXPECT_EQ(Unhex(secret), passphrase);
            }
        }
    }
}

TEST(WpaUntrustedValues, ConfigurationTextRefusesAValueItsFormCannotHold) {
    using Form = wpa::ConfigurationText::Form;
    struct {
        const char *description;
        // A std::string because one case holds a NUL byte and is built with an explicit length of
        // 4.
        std::string value;
        Form form;
        bool written;
    } cases[] = {
        {"a word", "WPA-PSK", Form::Word, true},
        {"a word with a newline", "NONE\nssid=1", Form::Word, false},
        {"a word with a space", "WPA PSK", Form::Word, false},
        {"a word with a quote", "\"x\"", Form::Word, false},
        {"an empty word", "", Form::Word, false},
        {"a plain path", "/run/x_1.2+y-z", Form::Path, true},
        {"a relative path", "run/x", Form::Path, false},
        {"a path with a #", "/run/#x", Form::Path, false},
        {"any bytes as hex", std::string("\n\0\"}", 4), Form::Hex, true},
        {"no bytes at all", "", Form::Hex, false},
    };
    for (const auto &c : cases) {
        wpa::ConfigurationText text;
        EXPECT_EQ(text.set("key", c.value, c.form), c.written) << c.description;
        const Parsed parsed = Parse(text.take());
        // A refused value must leave no trace in the text: no stray line here, and no key below.
        EXPECT_EQ(parsed.strayLines, std::vector<std::string>{}) << c.description;
        EXPECT_EQ(parsed.globalKeys.size(), c.written ? 1u : 0u) << c.description;
    }
}

} // namespace
