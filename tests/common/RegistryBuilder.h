// Writes a registry description file (layout::kRegistryFile) for a
// test's machine: entries with a class, a parent and properties given as
// XML property-list values.
#ifndef NETPREFS_TESTS_REGISTRYBUILDER_H
#define NETPREFS_TESTS_REGISTRYBUILDER_H

#include "TempRoot.h"

#include <string>
#include <utility>
#include <vector>

namespace netprefs::test {

// Property values as XML.
inline std::string S(const std::string &text) { return "<string>" + text + "</string>"; }
inline std::string I(long long number) { return "<integer>" + std::to_string(number) + "</integer>"; }
inline std::string D(const std::string &base64) { return "<data>" + base64 + "</data>"; }
inline std::string T() { return "<true/>"; }

using Properties = std::vector<std::pair<std::string, std::string>>;

class RegistryBuilder {
public:
    // Adds an entry and returns its ID.
    std::string add(const std::string &className, const Properties &properties, const std::string &parent = "") {
        const std::string id = "e" + std::to_string(count_++);
        entries_ += "<dict><key>ID</key>" + S(id) + "<key>Class</key>" + S(className);
        if (!parent.empty()) entries_ += "<key>Parent</key>" + S(parent);
        entries_ += "<key>Properties</key><dict>";
        for (const auto &[key, value] : properties) entries_ += "<key>" + key + "</key>" + value;
        entries_ += "</dict></dict>\n";
        return id;
    }

    // A network interface with its controller and card; returns the interface's ID.
    std::string addNetworkPort(const Properties &interface, const Properties &controller = {},
                               const Properties &card = {}, const std::string &interfaceClass = "IOEthernetInterface") {
        std::string cardID = add("IOPCIDevice", card);
        std::string controllerID = add("IOEthernetController", controller, cardID);
        return add(interfaceClass, interface, controllerID);
    }

    // A serial port below parent (a new device entry when none is given).
    std::string addSerialPort(const std::string &device, const std::string &baseName, const std::string &type,
                              Properties extra = {}, const std::string &parent = "") {
        Properties properties = {{"IOTTYDevice", S(device)}, {"IOTTYBaseName", S(baseName)}, {"IOSerialBSDClientType", S(type)}};
        properties.insert(properties.end(), extra.begin(), extra.end());
        return add("IOSerialBSDClient", properties, parent.empty() ? add("IOPlatformDevice", {}) : parent);
    }

    std::string text() const {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>\n" + entries_ +
               "</array></plist>\n";
    }

    void write(const TempRoot &root) const { root.write(layout::kRegistryFile, text()); }

private:
    int count_ = 0;
    std::string entries_;
};

} // namespace netprefs::test

#endif
