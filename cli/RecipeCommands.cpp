// dialup and pppoe: the recipes that set up a location's services on one
// port to dial out, over a modem or as PPPoE links.
#include "Commands.h"
#include "Names.h"

#include <MoreSCF/MoreSCF.h>
#include <MoreSCF/MoreSCFDigest.h>
#include <MoreSCF/MoreSCFHelpers.h>
#include <MoreSCF/MoreSCFPortScanner.h>
#include <MoreSCF/MoreSCFPortScannerPrivate.h>
#include <MoreSCF/MoreSCFHelpersPrivate.h>

#include <algorithm>

namespace netprefs::cli {

namespace {

// Sets up a location's services on one port to dial out. recipeOn gathers what both commands need:
// the port's device, the location, its services there, the account and perhaps a new password.
// dialup or pppoe then hands these to one MoreSCF call that writes the entities. That call
// replaces whole entities, so values to be kept (password, modem script, access point name) are
// read before it, then passed in or put back afterwards. The steps after the call run only when it
// returned noErr, and recipeResult turns its status into an error or a report.
constexpr Param kNumber{
    .kind = Param::Option, .name = "--number", .help = "the number to dial", .required = true, .placeholder = "N"};
constexpr Param kAccount{.kind = Param::Option,
                         .name = "--account",
                         .help = "the account name the link logs in with",
                         .required = true,
                         .placeholder = "A"};
constexpr Param kPasswordStdin{
    .kind = Param::Flag,
    .name = "--password-stdin",
    .help = "read the account's password from standard input (without it the stored one is kept)"};
constexpr Param kScript{.kind = Param::Option,
                        .name = "--script",
                        .help = "the modem script (default: the service's own, else the default one)",
                        .placeholder = "SCRIPT"};
constexpr Param kApn{.kind = Param::Option,
                     .name = "--apn",
                     .help = "the access point name of mobile data, the Modem entity's AccessPointName (default: the "
                             "service's own)",
                     .placeholder = "APN"};
// Not marked required, unlike kNumber and kAccount: pppoe tests for its absence and looks up the
// default Ethernet port itself.
constexpr Param kEthernetPort{.kind = Param::Positional,
                              .name = "PORT",
                              .help = "an Ethernet port: its device name or its name (default: the first Ethernet port)",
                              .completion = Completion::Port};

// The services of the location on a port's device: the ones a recipe
// configures. named: the location as the command line named it, if it did.
std::vector<std::string> servicesOnPort(CFStringRef setID, const std::string &device,
                                        const std::optional<std::string> &named) {
    std::vector<std::string> found;
    // A service whose interface has no device name yields no value, which equals no string, so it
    // is passed over.
    for (const std::string &local : localServiceIDs(setID))
        if (entityString(setID, makeString(local).get(), kSCEntNetInterface, kSCPropNetInterfaceDeviceName) == device)
            found.push_back(local);
    // Callers rely on a list that is not empty, because they take services.front(). The two
    // messages differ in their hint: when the command line named a location, the suggested service
    // add repeats it with -l, so that the service is added where this command looked.
    if (found.empty() && !named)
        fail(kExitNoSuchObject, "the current location has no service on " + device + "; add one with service add " + device);
    if (found.empty())
        fail(kExitNoSuchObject, "the location " + *named + " has no service on " + device + "; add one with service add " +
                                    device + " -l " + *named);
    return found;
}

// The recipes write the whole PPP entity: a service's stored password is
// kept when no new one is given.
class KeptPasswords {
public:
    // Has to be built before the MoreSCF call that overwrites the PPP entities read here. Each
    // password is retained, because the dictionary it comes from is released at the end of the
    // loop pass.
    KeptPasswords(CFStringRef setID, const std::vector<std::string> &services) : set_(CFRef<CFStringRef>::retain(setID)) {
        for (const std::string &local : services) {
            CFRef<CFStringRef> id = makeString(local);
            auto ppp = tryCopy(MoreSCCopyEntity, setID, id.get(), kSCEntNetPPP);
            // A service whose PPP entity cannot be copied has no password to keep, so it is
            // skipped and the command goes on.
            if (ppp.status != noErr) continue;
            if (CFTypeRef password = CFDictionaryGetValue(ppp.value.get(), kSCPropNetPPPAuthPassword))
                kept_.emplace_back(id, CFRef<CFTypeRef>::retain(password));
        }
    }
    // Copies each PPP entity again and changes only its password, so the account and the other
    // values just written stay. Services without a stored password are not in kept_ and remain as
    // the recipe made them. Called after a new password was given, this would put the old one back
    // over it.
    void restore() const {
        for (const auto &[id, password] : kept_) {
            CFRef<CFMutableDictionaryRef> ppp = copied(MoreSCCopyEntityMutable, set_.get(), id.get(), kSCEntNetPPP);
            CFDictionarySetValue(ppp.get(), kSCPropNetPPPAuthPassword, password.get());
            check(MoreSCSetEntity(set_.get(), id.get(), kSCEntNetPPP, ppp.get()));
        }
    }

private:
    CFRef<CFStringRef> set_;
    std::vector<std::pair<CFRef<CFStringRef>, CFRef<CFTypeRef>>> kept_;
};

// What a recipe is told and what it reports, shared by dialup and pppoe.
struct Recipe {
    CFRef<CFStringRef> set;
    std::string device;
    // In the order localServiceIDs gives them. The first one supplies the modem script and the
    // access point name that are carried over.
    std::vector<std::string> services;
    CFRef<CFStringRef> account;
    CFRef<CFStringRef> password; // null without --password-stdin
};

// The port and the location are settled before standard input is read, so a port of the wrong
// kind, or one without services, is reported without a password being consumed.
Recipe recipeOn(const Invocation &invocation, CFDictionaryRef port, CFStringRef requiredType, const char *what) {
    Recipe recipe;
    recipe.device = portText(port, kSCPropNetInterfaceDeviceName).value_or("");
    auto type = stringValue(CFDictionaryGetValue(port, kSCPropNetInterfaceType));
    auto hardware = stringValue(CFDictionaryGetValue(port, kSCPropNetInterfaceHardware));
    // Either the type or the hardware has to match. A missing value equals no string, so a port
    // that has neither is refused.
    if (type != utf8(requiredType) && hardware != utf8(requiredType)) fail(kExitFailure, recipe.device + " is not " + what);
    recipe.set = locationOf(invocation);
    recipe.services = servicesOnPort(recipe.set.get(), recipe.device, invocation.optional(kLocationParam));
    recipe.account = makeString(invocation.one(kAccount));
    // The text handed over is the location's name, or its ID when it has none. Without the flag
    // the password stays null, and that null is what makes dialup and pppoe restore the stored
    // ones.
    if (invocation.has(kPasswordStdin))
        recipe.password = passwordFromStdin(nameOfSet(recipe.set.get()).value_or(utf8(recipe.set.get())));
    return recipe;
}

Result recipeResult(const Recipe &recipe, OSStatus err) {
    // The status is checked first, so the report is built only for a recipe that went through.
    check(err);
    Json services = Json::array();
    for (const std::string &id : recipe.services) services.push_back(id);
    return {.data = Json{{"location", utf8(recipe.set.get())}, {"device", recipe.device}, {"services", services}}};
}

// One active dial-up service per modem: the services on the other ports of
// the modem's USB device are switched off (a modem's diagnostic and control
// ports would be dialled to no effect).
void switchOffOtherPortsOfModem(const Recipe &recipe) {
    CFRef<CFStringRef> device = makeString(recipe.device);
    CFRef<CFArrayRef> siblings = copiedFor("scanning the ports", MoreSCFCopyPortsSharingDevice, device.get());
    for (const std::string &local : localServiceIDs(recipe.set.get())) {
        CFRef<CFStringRef> id = makeString(local);
        auto onPort = entityString(recipe.set.get(), id.get(), kSCEntNetInterface, kSCPropNetInterfaceDeviceName);
        // A service without a device name sits on no port and stays as it is.
        if (!onPort) continue;
        CFRef<CFStringRef> port = makeString(*onPort);
        // The search has to compare string contents, not pointers, as port is a string made just
        // above. Only services of the recipe's location are touched; other locations keep theirs.
        if (CFArrayContainsValue(siblings.get(), CFRangeMake(0, CFArrayGetCount(siblings.get())), port.get()))
            check(MoreSCSetServiceActive(recipe.set.get(), id.get(), false));
    }
}

// The APN the services dial with: the one given, else the first service's
// own; the recipe writes the Modem entity whole, so a kept one is put back.
void setAccessPointName(const Invocation &invocation, const Recipe &recipe, const std::optional<std::string> &kept) {
    std::optional<std::string> apn = invocation.optional(kApn);
    // Example: two services hold the names x and y. Without --apn, kept is x and both end up with
    // x; with --apn z, both get z. With neither value the entities stay as the recipe wrote them.
    if (!apn) apn = kept;
    if (!apn) return;
    CFRef<CFStringRef> value = makeString(*apn);
    for (const std::string &local : recipe.services) {
        CFRef<CFStringRef> id = makeString(local);
        // The entity is copied, changed in one key and written back, so the script and the other
        // modem values the recipe has just set survive.
        CFRef<CFMutableDictionaryRef> modem = copied(MoreSCCopyEntityMutable, recipe.set.get(), id.get(), kSCEntNetModem);
        CFDictionarySetValue(modem.get(), CFSTR("AccessPointName"), value.get());
        check(MoreSCSetEntity(recipe.set.get(), id.get(), kSCEntNetModem, modem.get()));
    }
}

// The modem script to dial with: the one named, else the one the port's
// first service has, else the default one.
CFRef<CFStringRef> modemScriptFor(const Invocation &invocation, const Recipe &recipe) {
    if (auto named = invocation.optional(kScript)) {
        // The name must equal an installed script's exactly. The test runs before the recipe
        // writes anything, so a mistyped name changes no service.
        std::vector<std::string> installed = installedModemScripts();
        if (std::find(installed.begin(), installed.end(), *named) == installed.end())
            fail(kExitFailure, "no such modem script: " + *named + " (see netprefs modem-script list)");
        return makeString(*named);
    }
    CFRef<CFStringRef> first = makeString(recipe.services.front());
    // an empty one is what a location made before any script was installed holds
    auto current = entityString(recipe.set.get(), first.get(), kSCEntNetModem, kSCPropNetModemConnectionScript);
    if (current && !current->empty()) return makeString(*current);
    // With no scripts installed there is nothing for the index to select, so the empty string is
    // used. A later run sees that empty value as unset and looks for a default again.
    CFIndex defaultIndex = 0;
    std::vector<std::string> installed = installedModemScripts(&defaultIndex);
    return makeString(installed.empty() ? "" : installed[size_t(defaultIndex)]);
}

// Everything the MoreSCF call would overwrite is read first: the passwords, the script in use and
// the first service's access point name. Moving any of these reads below the call would return the
// new values, not the ones to keep.
Result dialup(const Invocation &invocation) {
    CFRef<CFDictionaryRef> port = resolvePort(invocation.one(kPortParam));
    Recipe recipe = recipeOn(invocation, port.get(), kSCEntNetModem, "a modem port");
    KeptPasswords kept(recipe.set.get(), recipe.services);
    CFRef<CFStringRef> script = modemScriptFor(invocation, recipe);
    CFRef<CFStringRef> first = makeString(recipe.services.front());
    const std::optional<std::string> keptApn =
        entityString(recipe.set.get(), first.get(), kSCEntNetModem, CFSTR("AccessPointName"));
    CFRef<CFStringRef> number = makeString(invocation.one(kNumber));
    // The digests take plain references from get() and own nothing, so script, number and recipe
    // must stay alive until the call returns.
    MoreSCModemDigest modem = kMoreSCModemDigestDefault;
    modem.connectionScript = script.get();
    MoreSCPPPDigest ppp{};
    ppp.active = true;
    ppp.authName = recipe.account.get();
    ppp.authPassword = recipe.password.get();
    ppp.commRemoteAddress = number.get();
    CFRef<CFStringRef> device = makeString(recipe.device);
    const OSStatus made = MoreSCMakeDialupInSet(recipe.set.get(), device.get(), &modem, &ppp, nullptr, nullptr);
    // Without a new password the digest carried null, so the stored ones are put back now. With
    // one given they must not be, or the old password would win.
    if (made == noErr && !recipe.password) kept.restore();
    // Must follow the MoreSCF call: a name set earlier would be lost when the Modem entity is
    // written whole.
    if (made == noErr) setAccessPointName(invocation, recipe, keptApn);
    if (made == noErr) switchOffOtherPortsOfModem(recipe);
    return recipeResult(recipe, made);
}

// Follows the same order as dialup, without the script, the access point name and the switching
// off of other ports: read the passwords, write the entities, restore.
Result pppoe(const Invocation &invocation) {
    CFRef<CFDictionaryRef> port;
    if (auto given = invocation.optional(kEthernetPort)) {
        port = resolvePort(*given);
    } else {
        CFRef<CFStringRef> device = copiedFor("scanning the ports", MoreSCFCopyDefaultPortBSDName, kSCEntNetEthernet);
        // A null name is the answer that no such port exists, so it ends the command here, before
        // the name is used.
        if (!device) fail(kExitNoSuchObject, "this machine has no Ethernet port");
        // The default device goes through resolvePort just as a typed one does, so the code below
        // has a port dictionary in both cases.
        port = resolvePort(utf8(device.get()));
    }
    Recipe recipe = recipeOn(invocation, port.get(), kSCValNetInterfaceTypeEthernet, "an Ethernet port");
    KeptPasswords kept(recipe.set.get(), recipe.services);
    MoreSCPPPDigest ppp{};
    ppp.active = true;
    ppp.authName = recipe.account.get();
    ppp.authPassword = recipe.password.get();
    ppp.options = MoreSCGetDefaultPPPOptions(true);
    CFRef<CFStringRef> device = makeString(recipe.device);
    const OSStatus made = MoreSCMakePPPoEInSet(recipe.set.get(), device.get(), &ppp, nullptr, nullptr);
    if (made == noErr && !recipe.password) kept.restore();
    return recipeResult(recipe, made);
}

} // namespace

// Both commands write several times, the MoreSCF call and then the restores, and all of it happens
// within the one write bracket.
std::vector<Command> recipeCommands() {
    return {
        // clang-format off
        {.object = "dialup", .name = "",
         .summary = "switch on a location's services on a modem port and make them dial NUMBER; the "
                    "modem's other ports' services are switched off",
         .params = {kPortParam, kNumber, kAccount, kPasswordStdin, kScript, kApn, kLocationParam}, .run = dialup, .bracket = Bracket::Write},
        {.object = "pppoe", .name = "",
         .summary = "switch on a location's services on an Ethernet port and make them PPPoE links",
         .params = {kEthernetPort, kAccount, kPasswordStdin, kLocationParam}, .run = pppoe, .bracket = Bracket::Write},
        // clang-format on
    };
}

} // namespace netprefs::cli
