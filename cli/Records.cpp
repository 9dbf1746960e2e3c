// What the listings print of a service and its entities.
#include "Records.h"

#include "Names.h"

#include <MoreSCF/MoreSCF.h>

namespace netprefs::cli {

ShownPasswords shownPasswords(const Invocation &invocation) {
    return invocation.showPasswords ? ShownPasswords::Decoded : ShownPasswords::Masked;
}

Json serviceRecord(CFStringRef setID, const std::string &localID, const std::string &storedID) {
    CFRef<CFStringRef> id = makeString(localID);
    Boolean active = false;
    // The status is kept so that a failed read shows as null, apart from false, which means the
    // service is known to be off.
    OSStatus err = MoreSCIsServiceActive(setID, id.get(), &active);
    auto optionalJson = [](const std::optional<std::string> &text) { return text ? Json(*text) : Json(); };
    auto kind = entityString(setID, id.get(), kSCEntNetInterface, CFSTR("Hardware"));
    // The hardware says more than the type, so the type is only a fallback: a service with no
    // Hardware value but the type PPP is listed as PPP.
    if (!kind) kind = entityString(setID, id.get(), kSCEntNetInterface, CFSTR("Type"));
    return Json{{"id", localID},
                {"name", optionalJson(nameOfService(setID, id.get()))},
                {"device", optionalJson(entityString(setID, id.get(), kSCEntNetInterface, CFSTR("DeviceName")))},
                {"kind", optionalJson(kind)},
                {"active", err == noErr ? Json(bool(active)) : Json()},
                {"storedID", storedID}};
}

Json serviceRecords(CFStringRef setID) {
    std::vector<std::string> stored;
    std::vector<std::string> local = localServiceIDs(setID, &stored);
    Json records = Json::array();
    // Pairs the lists by position, which holds because localServiceIDs fills both from one call.
    for (size_t i = 0; i < local.size(); ++i) records.push_back(serviceRecord(setID, local[i], stored[i]));
    return records;
}

// Built on first use and kept until the program ends, so the reference stays valid. storedID is in
// each record but not shown as a column.
const std::vector<std::string> &serviceColumns() {
    static const std::vector<std::string> columns = {"id", "name", "device", "kind", "active"};
    return columns;
}

Json entitiesOf(CFStringRef setID, CFStringRef serviceID, ShownPasswords shown) {
    // Owns the dictionary being listed, so it must stay in scope until the loop is done.
    CFRef<CFDictionaryRef> all = copied(MoreSCCopyEntitiesDict, setID, serviceID);
    Json entities = Json::object();
    DictionaryEntries<> listing;
    listing.fetch(all.get());
    // Only values that are dictionaries are taken as entities; others are skipped. shown goes
    // along to toJson, which decides how passwords appear.
    for (CFIndex i = 0; i < listing.count(); ++i)
        if (CFGetTypeID(listing.value(i)) == CFDictionaryGetTypeID())
            entities[stringValue(listing.key(i)).value_or("")] = toJson(listing.value(i), shown);
    return entities;
}

} // namespace netprefs::cli
