// Descriptions of values as strings (declared in CFBase.h). Apart from the
// generic operations because they make strings: CFBase stays below every kind
// of value.
#include "CFInternal.h"

using namespace netprefs;

extern "C" {

CFStringRef CFCopyDescription(CFTypeRef cf) {
    if (cf && asObject(cf)->typeID() == kTypeIDString) return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(cf));
    std::string text;
    appendDescription(text, cf, 0);
    return createStringFromUTF8(text);
}

CFStringRef CFCopyTypeIDDescription(CFTypeID typeID) { return createStringFromUTF8(typeName(typeID)); }

} // extern "C"
