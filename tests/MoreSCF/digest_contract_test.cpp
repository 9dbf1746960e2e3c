// Digests that break a builder's contract stop the process with the
// assertion line naming the broken condition.
#include <MoreSCF/MoreSCFDigest.h>
#include <SystemConfiguration/SystemConfiguration.h>
#include <CoreFoundation/CFRefPrivate.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The whole assertion line of the source file, with the condition's text
// matched literally.
std::string AssertionLine(const std::string &condition, const std::string &source)
{
    // Builds a regular expression, because EXPECT_DEATH matches the child's stderr against a
    // pattern rather than plain text.
    std::string escaped;
    for (char c : condition) {
        // Unescaped, the || in the client ID condition would act as alternation and the leading *
        // in "*entity == NULL" as a repeat. With the backslash, that condition becomes "\*entity
        // == NULL".
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) escaped += '\\';
        escaped += c;
    }
    // Any line number is accepted, so edits to the source don't break the cases. The backtick and
    // closing quote pin both ends of the condition, which keeps "digest != NULL" from matching
    // inside a longer one. The source name goes in unescaped and so must hold no pattern
    // characters.
    return source + "\\.cpp:[0-9]+: failed assertion `" + escaped + "'";
}

// Hands the builder a pointer that starts out null, as the "*entity == NULL" condition demands.
// The status is dropped and nothing is released because the call is expected not to return; if it
// does, EXPECT_DEATH reports the failure.
void Build(const std::function<OSStatus(CFDictionaryRef *)> &build)
{
    CFDictionaryRef entity = nullptr;
    build(&entity);
}

} // namespace

TEST(DigestContractDeathTest, BrokenDigestsStopOnTheNamedAssertion)
{
    // The copies below each change one field of this digest, so a stop can be traced to that
    // change.
    MoreSCInterfaceDigest ethernet = {};
    ethernet.deviceName = CFSTR("en0");
    ethernet.hardware = kSCEntNetEthernet;
    ethernet.type = kSCValNetInterfaceTypeEthernet;
    ethernet.userDefinedName = CFSTR("Ethernet");
    MoreSCInterfaceDigest ethernetWithSubType = ethernet;
    // The type stays ethernet, while the expected condition wants the PPP type.
    ethernetWithSubType.subType = kSCValNetInterfaceSubTypePPPoE;
    MoreSCInterfaceDigest ethernetWithVariant = ethernet;
    ethernetWithVariant.hardwareVariant = CFSTR("V92");
    MoreSCInterfaceDigest unnamed = ethernet;
    unnamed.userDefinedName = nullptr;

    MoreSCIPv4Digest unknownMethod = {};
    // Non-null, so it gets past the null check that noMethod is meant to hit.
    unknownMethod.configMethod = CFSTR("Carrier Pigeon");
    MoreSCIPv4Digest pppWithClient = {};
    pppWithClient.configMethod = kSCValNetIPv4ConfigMethodPPP;
    // Both halves of the || condition must be false: the client ID is set and the method is not
    // DHCP.
    pppWithClient.clientID = CFSTR("client-7");
    MoreSCIPv4Digest noMethod = {};

    MoreSCAppleTalkDigest appleTalkByRouter = {};
    appleTalkByRouter.configMethod = CFSTR("Router");
    MoreSCAppleTalkDigest appleTalkWithoutMethod = {};
    // This case relies on the default digest leaving connectionScript null.
    MoreSCModemDigest noScript = kMoreSCModemDigestDefault;
    // Initialised by position: server count, servers, domain count, domains.
    MoreSCDNSDigest countWithoutServers = {2, nullptr, 0, nullptr};
    // Index 0 is a usable name, so only index 1 can break the per-element check.
    const CFStringRef domains[] = {CFSTR("a.example"), nullptr};
    MoreSCDNSDigest nullDomain = {0, nullptr, 2, domains};
    MoreSCDNSDigest emptyDNS = {};
    const UInt8 mac[6] = {};

    // The lambdas capture the digests above by reference, so those must outlive the loop. A row
    // that omits source gets "MoreSCFDigest".
    struct {
        const char *desc;
        std::function<void()> call;
        const char *condition;
        const char *source = "MoreSCFDigest";
    } cases[] = {
        {"an unknown protocol",
         [&] { Build([&](CFDictionaryRef *e) { return MoreSCCreateEntity(CFSTR("Bluetooth"), &emptyDNS, e); }); },
         "false"},
        {"DNS as a global entity",
         [&] { Build([&](CFDictionaryRef *e) { return MoreSCCreateGlobalEntity(kSCEntNetDNS, &emptyDNS, e); }); },
         "false"},
        {"no protocol",
         [&] { Build([&](CFDictionaryRef *e) { return MoreSCCreateEntity(nullptr, &emptyDNS, e); }); },
         "protocol != NULL"},
        {"an IPv4 method outside the five",
         [&] { Build([&](CFDictionaryRef *e) { return MoreSCCreateIPv4Entity(&unknownMethod, e); }); },
         "method != 'bad!'"},
        {"a client ID with PPP",
         [&] { Build([&](CFDictionaryRef *e) { return MoreSCCreateIPv4Entity(&pppWithClient, e); }); },
         "(digest->clientID == NULL) || (method == 'dhcp')"},
        {"no IPv4 method",
         [&] { Build([&](CFDictionaryRef *e) { return MoreSCCreateIPv4Entity(&noMethod, e); }); },
         "digest->configMethod != NULL"},
        {"a subtype on ethernet",
         [&] { Build([&](CFDictionaryRef *e) { return MoreSCCreateInterfaceEntity(&ethernetWithSubType, e); }); },
         "CFEqual(digest->type, kSCValNetInterfaceTypePPP)"},
        {"a hardware variant on ethernet",
         [&] { Build([&](CFDictionaryRef *e) { return MoreSCCreateInterfaceEntity(&ethernetWithVariant, e); }); },
         "CFEqual(digest->hardware, kSCEntNetModem)"},
        {"an interface without a name",
         [&] { Build([&](CFDictionaryRef *e) { return MoreSCCreateInterfaceEntity(&unnamed, e); }); },
         "digest->userDefinedName != NULL"},
        {"AppleTalk by router",
         [&] { Build([&](CFDictionaryRef *e) { return MoreSCCreateAppleTalkEntity(&appleTalkByRouter, e); }); },
         "CFEqual(digest->configMethod, kSCValNetAppleTalkConfigMethodNode)"},
        {"AppleTalk without a method",
         [&] { Build([&](CFDictionaryRef *e) { return MoreSCCreateAppleTalkEntity(&appleTalkWithoutMethod, e); }); },
         "digest->configMethod != NULL"},
        {"a modem without a script",
         [&] { Build([&](CFDictionaryRef *e) { return MoreSCCreateModemEntity(&noScript, e); }); },
         "digest->connectionScript != NULL"},
        {"a server count without servers",
         [&] { Build([&](CFDictionaryRef *e) { return MoreSCCreateDNSEntity(&countWithoutServers, e); }); },
         "digest->serverAddresses != NULL"},
        {"a null search domain",
         [&] { Build([&](CFDictionaryRef *e) { return MoreSCCreateDNSEntity(&nullDomain, e); }); },
         "digest->searchDomains[index] != NULL"},
        {"an entity pointer that already holds a value",
         [&] {
             // Build always starts from null, so this case makes its own pointer. The cast string
             // only supplies a non-null value.
             CFDictionaryRef filled = reinterpret_cast<CFDictionaryRef>(CFSTR("not null"));
             MoreSCCreateDNSEntity(&emptyDNS, &filled);
         },
         "*entity == NULL"},
        {"no digest", [&] { Build([&](CFDictionaryRef *e) { return MoreSCCreateDNSEntity(nullptr, e); }); },
         "digest != NULL"},
        {"a filled MAC text result",
         [&] {
             CFStringRef filled = CFSTR("not null");
             MoreSCFCreateStringWithMacAddress(mac, &filled);
         },
         "*result == NULL", "MoreSCFDigestConversions"},
    };
    // Each call dies in a child process, so the loop goes on to the next case. The trace names the
    // failing row, since all rows share one EXPECT_DEATH line.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_DEATH(c.call(), AssertionLine(c.condition, c.source));
    }
}
