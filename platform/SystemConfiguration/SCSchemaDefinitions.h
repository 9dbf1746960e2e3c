/* Schema names: the keys and values of the network preferences and the
 * dynamic store. The string values are those the stored files use. */
#ifndef NETPREFS_SCSCHEMADEFINITIONS_H
#define NETPREFS_SCSCHEMADEFINITIONS_H

#include <CoreFoundation/CoreFoundation.h>

/* Keeps the schema names in one macro table that takes another macro as its argument, so an entry
   added there is both declared and defined. SCSchema.cpp expands the table after these extern
   declarations, which matters because a const object in C++ would otherwise have internal linkage
   and not be visible to other files. Each text must be a string literal, since CFSTR takes nothing
   else. Symbols must be unique but texts need not be: kSCCompInterface and kSCEntNetInterface are
   both "Interface", so CFEqual finds them equal. Every table line but the last needs its trailing
   backslash, and a // comment inside would swallow the entries after it. */
CF_EXTERN_C_BEGIN

/* SC_SCHEMA_NAME(symbol, text) for every name; expanded once to declare the
 * names here and once to define them in the library. */
#define SC_SCHEMA_NAMES(SC_SCHEMA_NAME) \
    SC_SCHEMA_NAME(kSCPrefSets, "Sets") \
    SC_SCHEMA_NAME(kSCPrefNetworkServices, "NetworkServices") \
    SC_SCHEMA_NAME(kSCPrefCurrentSet, "CurrentSet") \
    SC_SCHEMA_NAME(kSCPrefSystem, "System") \
    SC_SCHEMA_NAME(kSCCompNetwork, "Network") \
    SC_SCHEMA_NAME(kSCCompService, "Service") \
    SC_SCHEMA_NAME(kSCCompGlobal, "Global") \
    SC_SCHEMA_NAME(kSCCompInterface, "Interface") \
    SC_SCHEMA_NAME(kSCCompAnyRegex, "[^/]+") \
    SC_SCHEMA_NAME(kSCDynamicStoreDomainSetup, "Setup:") \
    SC_SCHEMA_NAME(kSCDynamicStoreDomainState, "State:") \
    SC_SCHEMA_NAME(kSCDynamicStoreDomainFile, "File:") \
    SC_SCHEMA_NAME(kSCDynamicStoreDomainPlugin, "Plugin:") \
    SC_SCHEMA_NAME(kSCDynamicStoreDomainPrefs, "Prefs:") \
    SC_SCHEMA_NAME(kSCResvLink, "__LINK__") \
    SC_SCHEMA_NAME(kSCResvInactive, "__INACTIVE__") \
    SC_SCHEMA_NAME(kSCPropUserDefinedName, "UserDefinedName") \
    SC_SCHEMA_NAME(kSCPropMACAddress, "MACAddress") \
    SC_SCHEMA_NAME(kSCPropNetServiceOrder, "ServiceOrder") \
    SC_SCHEMA_NAME(kSCPropNetPPPOverridePrimary, "PPPOverridePrimary") \
    SC_SCHEMA_NAME(kSCEntNetAirPort, "AirPort") \
    SC_SCHEMA_NAME(kSCEntNetAppleTalk, "AppleTalk") \
    SC_SCHEMA_NAME(kSCEntNetDNS, "DNS") \
    SC_SCHEMA_NAME(kSCEntNetEthernet, "Ethernet") \
    SC_SCHEMA_NAME(kSCEntNetFireWire, "FireWire") \
    SC_SCHEMA_NAME(kSCEntNetIPv4, "IPv4") \
    SC_SCHEMA_NAME(kSCEntNetIPv6, "IPv6") \
    SC_SCHEMA_NAME(kSCEntNetInterface, "Interface") \
    SC_SCHEMA_NAME(kSCEntNetModem, "Modem") \
    SC_SCHEMA_NAME(kSCEntNetNetInfo, "NetInfo") \
    SC_SCHEMA_NAME(kSCEntNetPPP, "PPP") \
    SC_SCHEMA_NAME(kSCEntNetPPPoE, "PPPoE") \
    SC_SCHEMA_NAME(kSCEntNetProxies, "Proxies") \
    SC_SCHEMA_NAME(kSCPropNetInterfaceDeviceName, "DeviceName") \
    SC_SCHEMA_NAME(kSCPropNetInterfaceHardware, "Hardware") \
    SC_SCHEMA_NAME(kSCPropNetInterfaceType, "Type") \
    SC_SCHEMA_NAME(kSCPropNetInterfaceSubType, "SubType") \
    SC_SCHEMA_NAME(kSCPropNetInterfaceSupportsModemOnHold, "SupportsModemOnHold") \
    SC_SCHEMA_NAME(kSCPropNetIPv4ConfigMethod, "ConfigMethod") \
    SC_SCHEMA_NAME(kSCPropNetIPv4Addresses, "Addresses") \
    SC_SCHEMA_NAME(kSCPropNetIPv4SubnetMasks, "SubnetMasks") \
    SC_SCHEMA_NAME(kSCPropNetIPv4Router, "Router") \
    SC_SCHEMA_NAME(kSCPropNetIPv4DHCPClientID, "DHCPClientID") \
    SC_SCHEMA_NAME(kSCPropNetIPv6ConfigMethod, "ConfigMethod") \
    SC_SCHEMA_NAME(kSCPropNetDNSServerAddresses, "ServerAddresses") \
    SC_SCHEMA_NAME(kSCPropNetDNSSearchDomains, "SearchDomains") \
    SC_SCHEMA_NAME(kSCPropNetDNSDomainName, "DomainName") \
    SC_SCHEMA_NAME(kSCPropNetAirPortPreferredNetwork, "PreferredNetwork") \
    SC_SCHEMA_NAME(kSCPropNetAppleTalkConfigMethod, "ConfigMethod") \
    SC_SCHEMA_NAME(kSCPropNetAppleTalkDefaultZone, "DefaultZone") \
    SC_SCHEMA_NAME(kSCPropNetAppleTalkNetworkID, "NetworkID") \
    SC_SCHEMA_NAME(kSCPropNetAppleTalkNodeID, "NodeID") \
    SC_SCHEMA_NAME(kSCPropNetModemConnectionScript, "ConnectionScript") \
    SC_SCHEMA_NAME(kSCPropNetModemDataCompression, "DataCompression") \
    SC_SCHEMA_NAME(kSCPropNetModemDialMode, "DialMode") \
    SC_SCHEMA_NAME(kSCPropNetModemErrorCorrection, "ErrorCorrection") \
    SC_SCHEMA_NAME(kSCPropNetModemHoldCallWaitingAudibleAlert, "HoldCallWaitingAudibleAlert") \
    SC_SCHEMA_NAME(kSCPropNetModemHoldDisconnectOnAnswer, "HoldDisconnectOnAnswer") \
    SC_SCHEMA_NAME(kSCPropNetModemHoldEnabled, "HoldEnabled") \
    SC_SCHEMA_NAME(kSCPropNetModemHoldReminder, "HoldReminder") \
    SC_SCHEMA_NAME(kSCPropNetModemHoldReminderTime, "HoldReminderTime") \
    SC_SCHEMA_NAME(kSCPropNetModemPulseDial, "PulseDial") \
    SC_SCHEMA_NAME(kSCPropNetModemSpeaker, "Speaker") \
    SC_SCHEMA_NAME(kSCPropNetPPPACSPEnabled, "ACSPEnabled") \
    SC_SCHEMA_NAME(kSCPropNetPPPAuthName, "AuthName") \
    SC_SCHEMA_NAME(kSCPropNetPPPAuthPassword, "AuthPassword") \
    SC_SCHEMA_NAME(kSCPropNetPPPCommAlternateRemoteAddress, "CommAlternateRemoteAddress") \
    SC_SCHEMA_NAME(kSCPropNetPPPCommDisplayTerminalWindow, "CommDisplayTerminalWindow") \
    SC_SCHEMA_NAME(kSCPropNetPPPCommRedialCount, "CommRedialCount") \
    SC_SCHEMA_NAME(kSCPropNetPPPCommRedialEnabled, "CommRedialEnabled") \
    SC_SCHEMA_NAME(kSCPropNetPPPCommRedialInterval, "CommRedialInterval") \
    SC_SCHEMA_NAME(kSCPropNetPPPCommRemoteAddress, "CommRemoteAddress") \
    SC_SCHEMA_NAME(kSCPropNetPPPCommUseTerminalScript, "CommUseTerminalScript") \
    SC_SCHEMA_NAME(kSCPropNetPPPDialOnDemand, "DialOnDemand") \
    SC_SCHEMA_NAME(kSCPropNetPPPDisconnectOnIdle, "DisconnectOnIdle") \
    SC_SCHEMA_NAME(kSCPropNetPPPDisconnectOnIdleTimer, "DisconnectOnIdleTimer") \
    SC_SCHEMA_NAME(kSCPropNetPPPDisconnectOnLogout, "DisconnectOnLogout") \
    SC_SCHEMA_NAME(kSCPropNetPPPDisconnectOnSleep, "DisconnectOnSleep") \
    SC_SCHEMA_NAME(kSCPropNetPPPIPCPCompressionVJ, "IPCPCompressionVJ") \
    SC_SCHEMA_NAME(kSCPropNetPPPIdleReminder, "IdleReminder") \
    SC_SCHEMA_NAME(kSCPropNetPPPIdleReminderTimer, "IdleReminderTimer") \
    SC_SCHEMA_NAME(kSCPropNetPPPLCPEchoEnabled, "LCPEchoEnabled") \
    SC_SCHEMA_NAME(kSCPropNetPPPLCPEchoFailure, "LCPEchoFailure") \
    SC_SCHEMA_NAME(kSCPropNetPPPLCPEchoInterval, "LCPEchoInterval") \
    SC_SCHEMA_NAME(kSCPropNetPPPLogfile, "Logfile") \
    SC_SCHEMA_NAME(kSCPropNetPPPVerboseLogging, "VerboseLogging") \
    SC_SCHEMA_NAME(kSCPropNetProxiesExceptionsList, "ExceptionsList") \
    SC_SCHEMA_NAME(kSCPropNetProxiesFTPPassive, "FTPPassive") \
    SC_SCHEMA_NAME(kSCPropNetProxiesFTPEnable, "FTPEnable") \
    SC_SCHEMA_NAME(kSCPropNetProxiesFTPProxy, "FTPProxy") \
    SC_SCHEMA_NAME(kSCPropNetProxiesFTPPort, "FTPPort") \
    SC_SCHEMA_NAME(kSCPropNetProxiesGopherEnable, "GopherEnable") \
    SC_SCHEMA_NAME(kSCPropNetProxiesGopherProxy, "GopherProxy") \
    SC_SCHEMA_NAME(kSCPropNetProxiesGopherPort, "GopherPort") \
    SC_SCHEMA_NAME(kSCPropNetProxiesHTTPEnable, "HTTPEnable") \
    SC_SCHEMA_NAME(kSCPropNetProxiesHTTPProxy, "HTTPProxy") \
    SC_SCHEMA_NAME(kSCPropNetProxiesHTTPPort, "HTTPPort") \
    SC_SCHEMA_NAME(kSCPropNetProxiesHTTPSEnable, "HTTPSEnable") \
    SC_SCHEMA_NAME(kSCPropNetProxiesHTTPSProxy, "HTTPSProxy") \
    SC_SCHEMA_NAME(kSCPropNetProxiesHTTPSPort, "HTTPSPort") \
    SC_SCHEMA_NAME(kSCPropNetProxiesRTSPEnable, "RTSPEnable") \
    SC_SCHEMA_NAME(kSCPropNetProxiesRTSPProxy, "RTSPProxy") \
    SC_SCHEMA_NAME(kSCPropNetProxiesRTSPPort, "RTSPPort") \
    SC_SCHEMA_NAME(kSCPropNetProxiesSOCKSEnable, "SOCKSEnable") \
    SC_SCHEMA_NAME(kSCPropNetProxiesSOCKSProxy, "SOCKSProxy") \
    SC_SCHEMA_NAME(kSCPropNetProxiesSOCKSPort, "SOCKSPort") \
    SC_SCHEMA_NAME(kSCValNetAppleTalkConfigMethodNode, "Node") \
    SC_SCHEMA_NAME(kSCValNetIPv4ConfigMethodBOOTP, "BOOTP") \
    SC_SCHEMA_NAME(kSCValNetIPv4ConfigMethodDHCP, "DHCP") \
    SC_SCHEMA_NAME(kSCValNetIPv4ConfigMethodINFORM, "INFORM") \
    SC_SCHEMA_NAME(kSCValNetIPv4ConfigMethodManual, "Manual") \
    SC_SCHEMA_NAME(kSCValNetIPv4ConfigMethodPPP, "PPP") \
    SC_SCHEMA_NAME(kSCValNetIPv6ConfigMethodAutomatic, "Automatic") \
    SC_SCHEMA_NAME(kSCValNetInterfaceTypeEthernet, "Ethernet") \
    SC_SCHEMA_NAME(kSCValNetInterfaceTypeFireWire, "FireWire") \
    SC_SCHEMA_NAME(kSCValNetInterfaceTypePPP, "PPP") \
    SC_SCHEMA_NAME(kSCValNetInterfaceSubTypePPPSerial, "PPPSerial") \
    SC_SCHEMA_NAME(kSCValNetInterfaceSubTypePPPoE, "PPPoE") \
    SC_SCHEMA_NAME(kSCValNetModemDialModeWaitForDialTone, "WaitForDialTone") \
    SC_SCHEMA_NAME(kSCValNetModemDialModeIgnoreDialTone, "IgnoreDialTone")

#define SC_DECLARE_SCHEMA_NAME(symbol, text) extern const CFStringRef symbol;
SC_SCHEMA_NAMES(SC_DECLARE_SCHEMA_NAME)
#undef SC_DECLARE_SCHEMA_NAME

CF_EXTERN_C_END

#endif
