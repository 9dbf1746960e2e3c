// Network connections: a service's PPP link, found through the PPP daemon's
// link file, and the byte and packet counters of its interface.
#include "SCNetworkConnectionInternal.h"

#include <array>
#include <charconv>

namespace netprefs::sc {

namespace {

// A link file is two short lines; anything longer is not one.
constexpr size_t kMaxLinkFileSize = 4096;

struct Counter {
    const char *file;
    CFStringRef key;
    bool required;
};

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::optional<uint64_t> parseUnsigned(std::string_view text) {
    text = trimmed(text);
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct Link {
    std::string interface;
    int64_t startNanoseconds; // when the link file was written: the interface was up then
};

// The service's PPP link: the first link file's interface, once it names
// one. nullopt when there is no usable one.
std::optional<Link> linkOfService(const std::string &root, const std::string &serviceID) {
    std::optional<LinkFile> file = readLinkFile(root, serviceID);
    if (!file || file->interface.empty()) return std::nullopt;
    return Link{file->interface, file->writtenNanoseconds};
}

// A kernel counter as the original platform's 32-bit PPP counters held it:
// the value modulo 2^32, read as a signed 32-bit number.
CFRef<CFNumberRef> makeCounter(uint64_t value) {
    auto wrapped = static_cast<int32_t>(static_cast<uint32_t>(value));
    return CFRef<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberSInt32Type, &wrapped));
}

// The kernel's counter whole; values past 2^63 (never met) keep their low 63 bits.
CFRef<CFNumberRef> makeWideCounter(uint64_t value) {
    auto whole = static_cast<int64_t>(value & uint64_t(INT64_MAX));
    return CFRef<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberSInt64Type, &whole));
}

const Counter kCounters[] = {
    {"rx_bytes", CFSTR("BytesIn"), true},
    {"tx_bytes", CFSTR("BytesOut"), true},
    {"rx_packets", CFSTR("PacketsIn"), false},
    {"tx_packets", CFSTR("PacketsOut"), false},
    {"rx_errors", CFSTR("ErrorsIn"), false},
    {"tx_errors", CFSTR("ErrorsOut"), false},
};

// {"PPP": counters} of the service's link, each counter made by makeNumber,
// with more entries of the link added by addLinkEntries; null (status
// recorded) when there is no link or its byte counters cannot be read.
template <typename MakeNumber, typename AddLinkEntries>
CFDictionaryRef copyStatistics(SCNetworkConnectionRef connectionRef, const char *operation, MakeNumber makeNumber,
                               AddLinkEntries addLinkEntries) {
    if (connectionRef == nullptr) {
        fail(kSCStatusInvalidArgument);
        return nullptr;
    }
    auto *connection = checkedCast<NetworkConnection>(connectionRef, kTypeIDNetworkConnection, operation);
    std::optional<Link> link = linkOfService(connection->root, connection->serviceID);
    if (!link) {
        fail(kSCStatusNoKey);
        return nullptr;
    }
    CFRef<CFMutableDictionaryRef> ppp(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    const std::string folder = underRoot(connection->root, layout::interfaceStatisticsFolder(link->interface) + "/");
    for (const Counter &counter : kCounters) {
        std::optional<FileContents> contents = readFile(folder + counter.file);
        std::optional<uint64_t> value;
        if (contents && contents->identity.exists) value = parseUnsigned(contents->bytes);
        if (!value) {
            if (!counter.required) continue;
            fail(kSCStatusNoKey);
            return nullptr;
        }
        CFDictionarySetValue(ppp.get(), counter.key, makeNumber(*value).get());
    }
    addLinkEntries(ppp.get(), *link);
    const void *key = kSCEntNetPPP;
    const void *value = ppp.get();
    CFDictionaryRef statistics =
        CFDictionaryCreate(nullptr, &key, &value, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    succeed();
    return statistics;
}

} // namespace

std::optional<LinkFile> readLinkFile(const std::string &root, const std::string &serviceID) {
    for (std::string_view folder : layout::kPppLinkFileFolders) {
        std::string path = underRoot(root, layout::joinPath(folder, layout::pppLinkFileName(serviceID)));
        std::optional<FileContents> contents = readFile(path);
        if (!contents || !contents->identity.exists) continue;
        if (contents->bytes.size() > kMaxLinkFileSize) return std::nullopt;
        std::string_view text = contents->bytes;
        size_t newline = text.find('\n');
        std::optional<uint64_t> pid = parseUnsigned(text.substr(0, newline));
        if (!pid || *pid == 0 || *pid > INT32_MAX) return std::nullopt;
        LinkFile link{path, pid_t(*pid), {}, contents->identity.modifiedNanoseconds};
        if (newline != std::string_view::npos) {
            std::string_view rest = text.substr(newline + 1);
            std::string_view interface = trimmed(rest.substr(0, rest.find('\n')));
            if (isInterfaceName(interface)) link.interface = interface;
            else if (!interface.empty()) return std::nullopt;
        }
        return link;
    }
    return std::nullopt;
}

} // namespace netprefs::sc

using namespace netprefs;
using namespace netprefs::sc;

extern "C" {

CFTypeID SCNetworkConnectionGetTypeID(void) { return kTypeIDNetworkConnection; }

SCNetworkConnectionRef SCNetworkConnectionCreateWithServiceID(CFAllocatorRef, CFStringRef serviceID,
                                                              SCNetworkConnectionCallBack,
                                                              SCNetworkConnectionContext *context) {
    // The ID becomes one component of a file name.
    std::optional<std::string> id = utf8String(serviceID);
    if (!id || !isPathComponent(*id)) {
        fail(kSCStatusInvalidArgument);
        return nullptr;
    }
    auto *connection = new NetworkConnection;
    connection->root = currentRoot();
    connection->serviceID = *id;
    if (context) {
        connection->context = *context;
        if (context->retain) connection->context.info = const_cast<void *>(context->retain(context->info));
    }
    succeed();
    return reinterpret_cast<SCNetworkConnectionRef>(static_cast<Object *>(connection));
}

CFDictionaryRef SCNetworkConnectionCopyStatistics(SCNetworkConnectionRef connection) {
    return copyStatistics(connection, "SCNetworkConnectionCopyStatistics", makeCounter, [](CFMutableDictionaryRef, const Link &) {});
}

CFDictionaryRef SCNetworkConnectionCopyExtendedStatistics(SCNetworkConnectionRef connection) {
    return copyStatistics(connection, "SCNetworkConnectionCopyExtendedStatistics", makeWideCounter,
                          [](CFMutableDictionaryRef ppp, const Link &link) {
                              CFRef<CFStringRef> interface(CFStringCreateWithBytes(
                                  nullptr, reinterpret_cast<const UInt8 *>(link.interface.data()),
                                  static_cast<CFIndex>(link.interface.size()), kCFStringEncodingUTF8, false));
                              if (interface) CFDictionarySetValue(ppp, CFSTR("Interface"), interface.get());
                              CFAbsoluteTime start =
                                  double(link.startNanoseconds) / 1e9 - kCFAbsoluteTimeIntervalSince1970;
                              CFRef<CFDateRef> date(CFDateCreate(nullptr, start));
                              if (date) CFDictionarySetValue(ppp, CFSTR("StartTime"), date.get());
                          });
}

} // extern "C"
