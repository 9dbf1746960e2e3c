// Property lists in and out of XML text, and data values in and out of
// bytes, for the tests.
#ifndef NETPREFS_TESTS_PLISTTEXT_H
#define NETPREFS_TESTS_PLISTTEXT_H

#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/CFRefPrivate.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace netprefs::test {

inline CFRef<CFDataRef> DataOf(std::string_view bytes) {
    return CFRef<CFDataRef>(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()), CFIndex(bytes.size())));
}

inline std::string BytesOf(CFDataRef data) {
    return std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
}

// The property list that XML text reads as, as mutable as asked; null when it does not read.
inline CFRef<CFPropertyListRef> ParsePlist(std::string_view xml, CFOptionFlags mutability = kCFPropertyListImmutable) {
    return CFRef<CFPropertyListRef>(CFPropertyListCreateFromXMLData(nullptr, DataOf(xml).get(), mutability, nullptr));
}

// The dictionary that XML text reads as; null when it reads as anything else or not at all.
inline CFRef<CFDictionaryRef> ParseDict(std::string_view xml) {
    CFRef<CFPropertyListRef> plist = ParsePlist(xml);
    if (!isDictionary(plist.get())) return {};
    return CFRef<CFDictionaryRef>(static_cast<CFDictionaryRef>(plist.release()));
}

// The XML the writer gives a value; "<null>" when it gives none.
inline std::string WrittenXml(CFPropertyListRef value) {
    CFRef<CFDataRef> xml(value ? CFPropertyListCreateXMLData(nullptr, value) : nullptr);
    return xml ? BytesOf(xml.get()) : "<null>";
}

// A whole XML property-list file around a body such as "<dict>...</dict>".
inline std::string PlistXml(const std::string &body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">" +
           body + "</plist>\n";
}

// The property list a body reads as; a test value that does not read fails the test.
inline CFRef<CFPropertyListRef> Plist(const std::string &body, CFOptionFlags mutability = kCFPropertyListImmutable) {
    CFRef<CFPropertyListRef> plist = ParsePlist(PlistXml(body), mutability);
    if (!plist) ADD_FAILURE() << "test value does not parse: " << body;
    return plist;
}

} // namespace netprefs::test

#endif
