/* Entity digests: plain records that describe one entity each, the builders
 * that turn them into entity dictionaries, and the address and password
 * encodings those entities use.
 *
 * A digest is cleared to all zero bits by its caller, who then sets only the
 * members it needs: a member left alone reads as absent, false or 0. The
 * caller owns the digest; a builder only reads it. String, array and other
 * reference members are borrowed and put into the entity as they are.
 * Flags are written as numbers 0 or 1, never as boolean values.
 *
 * Builders take (digest, entity) and return an OSStatus. digest and entity
 * must be non-null and *entity null on entry. On noErr *entity is a new
 * dictionary that the caller owns and releases; on failure it stays null.
 * Builders never touch the network preferences. Some of them choose keys by
 * the running system's version. */
#ifndef NETPREFS_MORESCFDIGEST_H
#define NETPREFS_MORESCFDIGEST_H

#include <CoreFoundation/CoreFoundation.h>

CF_EXTERN_C_BEGIN

/* ==== Addresses and passwords ==== */

/* Create: "xx:xx:xx:xx:xx:xx", two lower-case hex digits for each of the six
 * bytes at macAddr. */
OSStatus MoreSCFCreateStringWithMacAddress(const UInt8 *macAddr, CFStringRef *result);
/* Parses six colon-separated fields of one or two hex digits (either case;
 * anything after the sixth field is ignored) into the six bytes at macAddr.
 * -1 for text that does not parse, coreFoundationUnknownErr (-4960) for text
 * longer than 17 characters or not ASCII; macAddr is written only on noErr. */
OSStatus MoreSCFStringToMacAddress(CFStringRef cfStr, UInt8 *macAddr);
/* Create: the dotted-decimal text of an IPv4 address held in network byte
 * order. */
OSStatus MoreSCFCreateStringWithInetAddress(UInt32 addr, CFStringRef *result);
/* Create: an array of the dotted-decimal texts of addresses[0..addrCount-1],
 * in order. addresses may be null only when addrCount is 0. */
OSStatus MoreSCFCreateArrayWithInetAddresses(UInt32 addrCount, const UInt32 *addresses, CFArrayRef *result);
/* Copy: the password as stored in a PPP entity, a data value holding its
 * UTF-16 code units, low byte first, with no byte-order mark or terminator. */
OSStatus MoreSCFCopyEncodedPPPPassword(CFStringRef password, CFDataRef *encodedPassword);

/* ==== Digest records ==== */

/* kSCEntNetInterface. deviceName, hardware, type and userDefinedName are
 * required; hardware is one of kSCEntNetAirPort, kSCEntNetEthernet,
 * kSCEntNetModem, kSCEntNetFireWire; type one of the Ethernet, PPP and
 * FireWire interface types; subType (PPPSerial or PPPoE) only with type PPP;
 * hardwareVariant only with modem hardware. supportsModemOnHold counts only
 * for modems. */
typedef struct {
    CFStringRef deviceName;
    CFStringRef hardware;
    CFTypeRef hardwareVariant;
    CFStringRef type;
    CFStringRef subType;
    CFStringRef userDefinedName;
    Boolean supportsModemOnHold;
} MoreSCInterfaceDigest;

/* kSCEntNetProxies. A port of 0 means none. */
typedef struct {
    CFArrayRef exceptionsList;
    Boolean ftpPassive;
    Boolean ftpEnable;
    CFStringRef ftpProxy;
    UInt16 ftpPort;
    Boolean gopherEnable;
    CFStringRef gopherProxy;
    UInt16 gopherPort;
    Boolean httpEnable;
    CFStringRef httpProxy;
    UInt16 httpPort;
    Boolean httpsEnable;
    CFStringRef httpsProxy;
    UInt16 httpsPort;
    Boolean rtspEnable;
    CFStringRef rtspProxy;
    UInt16 rtspPort;
    Boolean socksEnable;
    CFStringRef socksProxy;
    UInt16 socksPort;
    Boolean excludeSimpleHostnames;
    Boolean proxyAutoDiscoveryEnable;
} MoreSCProxiesDigest;

/* kSCEntNetAppleTalk. configMethod must be kSCValNetAppleTalkConfigMethodNode;
 * networkID and nodeID are written only when nodeIDsValid is true. */
typedef struct {
    Boolean active;
    CFStringRef configMethod;
    Boolean nodeIDsValid;
    UInt16 networkID;
    UInt8 nodeID;
    CFStringRef defaultZone;
} MoreSCAppleTalkDigest;

/* kSCEntNetDNS. Addresses in network byte order. A pointer may be null only
 * when its count is 0; no search domain may be null. */
typedef struct {
    UInt32 serverAddressCount;
    const UInt32 *serverAddresses;
    UInt32 searchDomainCount;
    const CFStringRef *searchDomains;
} MoreSCDNSDigest;

/* kSCEntNetIPv4. configMethod is required: BOOTP, DHCP, INFORM, Manual or
 * PPP; clientID only with DHCP. Addresses in network byte order, 0 = none. */
typedef struct {
    CFStringRef configMethod;
    UInt32 address;
    UInt32 subnetMask;
    UInt32 router;
    CFStringRef clientID;
} MoreSCIPv4Digest;

/* PPP options; times in seconds. */
typedef struct {
    Boolean dialOnDemand;
    Boolean idleReminder;
    UInt32 idleReminderTimer;
    Boolean disconnectOnIdle;
    UInt32 disconnectOnIdleTimer;
    Boolean disconnectOnLogout;
    Boolean commRedialEnabled;
    UInt32 commRedialCount;
    UInt32 commRedialInterval;
    Boolean lcpEchoEnabled;
    Boolean ipcpCompressionVJ;
    Boolean commDisplayTerminalWindow;
    Boolean verboseLogging;
} MoreSCPPPOptions;

extern const MoreSCPPPOptions kMoreSCPPPOptionsDefaultTenOne;
extern const MoreSCPPPOptions kMoreSCPPPOptionsDefaultTenTwoAndLater;
extern const MoreSCPPPOptions kMoreSCPPPoEOptionsDefaultTenTwoAndLater;

/* kSCEntNetPPP. authPassword is stored encoded; a null options pointer means
 * the dial-up defaults of MoreSCGetDefaultPPPOptions(false). */
typedef struct {
    Boolean active;
    CFStringRef userDefinedName;
    CFStringRef authName;
    CFStringRef authPassword;
    CFStringRef commRemoteAddress;
    CFStringRef commAlternateRemoteAddress;
    const MoreSCPPPOptions *options;
} MoreSCPPPDigest;

/* kSCEntNetModem. connectionScript (a modem script's file name) is required;
 * dataCompression also sets error correction. */
typedef struct {
    CFStringRef connectionScript;
    Boolean dataCompression;
    Boolean speaker;
    Boolean pulseDial;
    Boolean waitForDialTone;
    Boolean supportsHold;
} MoreSCModemDigest;

/* No script; compression, speaker and waiting for the dial tone on. */
extern const MoreSCModemDigest kMoreSCModemDigestDefault;

/* kSCEntNetAirPort. */
typedef struct {
    UInt8 macAddress[6];
    CFStringRef preferredNetwork;
} MoreSCAirPortDigest;

/* kSCEntNetEthernet. */
typedef struct {
    UInt8 macAddress[6];
} MoreSCEthernetDigest;

/* The global entities of a set have no settings; the member is set to zero
 * and not read. */
typedef struct {
    UInt32 reserved;
} MoreSCIPv4GlobalDigest;

typedef struct {
    UInt32 reserved;
} MoreSCNetInfoGlobalDigest;

/* ==== Builders ==== */

/* While true, the IPv4 builder accepts any configuration method and a client
 * ID with any method. Initially false. */
extern Boolean gMoreSCCreateIPv4EntityDontCheck;

/* Get: the default PPP options for a dial-up (isPPPoE false) or PPPoE link on
 * the running system: the 10.1 record before 10.2 whatever isPPPoE says.
 * Points at one of the three constant records; copy it to change it. */
const MoreSCPPPOptions *MoreSCGetDefaultPPPOptions(Boolean isPPPoE);

/* Create: one entity of a service from the digest of its protocol. */
OSStatus MoreSCCreateInterfaceEntity(const MoreSCInterfaceDigest *digest, CFDictionaryRef *entity);
OSStatus MoreSCCreateProxiesEntity(const MoreSCProxiesDigest *digest, CFDictionaryRef *entity);
OSStatus MoreSCCreateAppleTalkEntity(const MoreSCAppleTalkDigest *digest, CFDictionaryRef *entity);
OSStatus MoreSCCreateDNSEntity(const MoreSCDNSDigest *digest, CFDictionaryRef *entity);
OSStatus MoreSCCreateIPv4Entity(const MoreSCIPv4Digest *digest, CFDictionaryRef *entity);
OSStatus MoreSCCreatePPPEntity(const MoreSCPPPDigest *digest, CFDictionaryRef *entity);
OSStatus MoreSCCreateModemEntity(const MoreSCModemDigest *digest, CFDictionaryRef *entity);
OSStatus MoreSCCreateAirPortEntity(const MoreSCAirPortDigest *digest, CFDictionaryRef *entity);
OSStatus MoreSCCreateEthernetEntity(const MoreSCEthernetDigest *digest, CFDictionaryRef *entity);

/* Create: a set's global entities. */
OSStatus MoreSCCreateIPv4GlobalEntity(const MoreSCIPv4GlobalDigest *digest, CFDictionaryRef *entity);
OSStatus MoreSCCreateNetInfoGlobalEntity(const MoreSCNetInfoGlobalDigest *digest, CFDictionaryRef *entity);

/* Create: the entity of protocol (kSCEntNetInterface, Proxies, AppleTalk, DNS,
 * IPv4, PPP, AirPort, Ethernet or Modem) from a digest of the matching
 * record; any other protocol is a contract violation. */
OSStatus MoreSCCreateEntity(CFStringRef protocol, const void *digest, CFDictionaryRef *entity);
/* Create: the global entity of protocol (kSCEntNetIPv4 or kSCEntNetNetInfo). */
OSStatus MoreSCCreateGlobalEntity(CFStringRef protocol, const void *digest, CFDictionaryRef *entity);

CF_EXTERN_C_END

#endif
