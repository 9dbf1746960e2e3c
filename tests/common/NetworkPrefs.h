// Preferences with locations of Ethernet services, written as XML, for the
// tests of what apply hands to networkd.
#ifndef NETPREFS_TESTS_NETWORKPREFS_H
#define NETPREFS_TESTS_NETWORKPREFS_H

#include "PlistText.h"

#include <string>
#include <vector>

namespace netprefs::test {

struct PrefsService {
    std::string id;
    std::string body; // the service dictionary's entries, XML
};
struct PrefsLocation {
    std::string id;
    std::string name;
    std::vector<PrefsService> services; // in service order
};

// Preferences holding the locations (each with services of its own), the
// one named by currentID current.
inline std::string PrefsWithLocations(const std::vector<PrefsLocation> &locations, const std::string &currentID) {
    std::string network, sets;
    for (const PrefsLocation &location : locations) {
        std::string links, order;
        for (const PrefsService &service : location.services) {
            network += "<key>" + service.id + "</key><dict>" + service.body + "</dict>";
            links += "<key>" + service.id + "</key><dict><key>__LINK__</key><string>/NetworkServices/" + service.id +
                     "</string></dict>";
            order += "<string>" + service.id + "</string>";
        }
        sets += "<key>" + location.id + "</key><dict><key>UserDefinedName</key><string>" + location.name +
                "</string><key>Network</key><dict><key>Service</key><dict>" + links +
                "</dict><key>Global</key><dict><key>IPv4</key><dict><key>ServiceOrder</key><array>" + order +
                "</array></dict></dict></dict></dict>";
    }
    return PlistXml("<dict><key>CurrentSet</key><string>/Sets/" + currentID +
                    "</string><key>NetworkServices</key><dict>" + network + "</dict><key>Sets</key><dict>" + sets +
                    "</dict></dict>");
}

// One location, current, ordering the services as given.
inline std::string PrefsOf(const std::vector<PrefsService> &services) {
    return PrefsWithLocations({{"S", "Automatic", services}}, "S");
}

// An Ethernet service named name on device, with more entities.
inline std::string EthernetService(const std::string &name, const std::string &device, const std::string &more) {
    return "<key>UserDefinedName</key><string>" + name + "</string>"
                                                         "<key>Interface</key><dict><key>DeviceName</key><string>" +
           device +
           "</string><key>Type</key><string>Ethernet</string></dict>" + more;
}

inline const std::string kIPv4Dhcp = "<key>IPv4</key><dict><key>ConfigMethod</key><string>DHCP</string></dict>";

inline std::string IPv4Manual(const std::string &address, const std::string &mask, const std::string &router) {
    return "<key>IPv4</key><dict><key>ConfigMethod</key><string>Manual</string><key>Addresses</key><array><string>" +
           address + "</string></array><key>SubnetMasks</key><array><string>" + mask +
           "</string></array><key>Router</key><string>" + router + "</string></dict>";
}

} // namespace netprefs::test

#endif
