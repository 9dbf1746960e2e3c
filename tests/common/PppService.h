// A preferences file whose current set holds one PPP service, for the tests
// that start links: the service's entities are given as XML dictionary bodies.
#ifndef NETPREFS_TESTS_PPPSERVICE_H
#define NETPREFS_TESTS_PPPSERVICE_H

#include <string>

namespace netprefs::test {

inline const std::string kPppServiceID = "5E1C0A77-0B4D-4C52-9E43-2A6F1B3C8D90";

struct PppServiceEntities {
    std::string interface = "<key>DeviceName</key><string>ttyMODEM</string><key>Hardware</key><string>Modem</string>"
                            "<key>Type</key><string>PPP</string><key>SubType</key><string>PPPSerial</string>";
    std::string ppp = "<key>AuthName</key><string>mobile</string><key>AuthPassword</key><string>s3cr3t-pw</string>"
                      "<key>CommRemoteAddress</key><string>*99#</string>";
    std::string modem = "<key>ConnectionScript</key><string>Fake Modem</string>";
};

// The XML of a preferences file: current set "0" named Mobile with the service.
inline std::string PppPreferences(const PppServiceEntities &entities, const std::string &serviceID = kPppServiceID) {
    auto entity = [](const char *name, const std::string &body) {
        return body.empty() ? std::string() : "<key>" + std::string(name) + "</key><dict>" + body + "</dict>";
    };
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CurrentSet</key><string>/Sets/0</string>"
           "<key>NetworkServices</key><dict><key>" +
           serviceID + "</key><dict>" +
           entity("Interface", entities.interface) + entity("PPP", entities.ppp) + entity("Modem", entities.modem) +
           "<key>UserDefinedName</key><string>Mobile Modem</string></dict></dict>"
           "<key>Sets</key><dict><key>0</key><dict><key>Network</key><dict>"
           "<key>Global</key><dict><key>IPv4</key><dict><key>ServiceOrder</key><array><string>" +
           serviceID +
           "</string></array></dict></dict>"
           "<key>Service</key><dict><key>" +
           serviceID + "</key><dict><key>__LINK__</key><string>/NetworkServices/" +
           serviceID + "</string></dict></dict></dict>"
                       "<key>UserDefinedName</key><string>Mobile</string></dict></dict></dict></plist>\n";
}

// The same preferences with a second location, "Home" (set "1"), that holds
// no service; the current one when homeCurrent.
inline std::string WithHomeLocation(std::string xml, bool homeCurrent) {
    const std::string sets = "<key>Sets</key><dict>", current = "<string>/Sets/0</string>";
    xml.insert(xml.find(sets) + sets.size(), "<key>1</key><dict><key>Network</key><dict><key>Service</key><dict/></dict>"
                                             "<key>UserDefinedName</key><string>Home</string></dict>");
    if (homeCurrent) xml.replace(xml.find(current), current.size(), "<string>/Sets/1</string>");
    return xml;
}

// A chat script that dials the number given with -T and waits for CONNECT.
inline const std::string kDialScript = "TIMEOUT 5\nABORT BUSY\nABORT 'NO CARRIER'\n'' ATZ\nOK ATD\\T\nCONNECT ''\n";

} // namespace netprefs::test

#endif
