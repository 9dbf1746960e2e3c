// Network connection statistics: the PPP link file, the interface counters
// and their 32-bit form.
#include "sc_test_support.h"

#include <filesystem>
#include <map>

using namespace netprefs::test;
using netprefs::CFRef;

namespace {

// The six values all differ, so a counter read from the wrong file or published under the wrong
// key shows up as a wrong number. Each text ends in a newline, as the kernel's own counter files
// do.
const std::map<std::string, std::string> kCounters = {
    {"rx_bytes", "1000\n"},
    {"tx_bytes", "20\n"},
    {"rx_packets", "7\n"},
    {"tx_packets", "3\n"},
    {"rx_errors", "0\n"},
    {"tx_errors", "1\n"},
};

// Writes just the names present in the map. A case makes a counter missing by leaving it out, and
// an interface with no counter files is one this was not called for.
void WriteCounters(const TempRoot &root, const std::string &interface,
                   const std::map<std::string, std::string> &counters) {
    for (const auto &[name, value] : counters) root.write(CounterFile(interface, name), value);
}

// An empty result can mean that no connection was made or that it had no statistics; the two look
// alike to the caller. The connection is released on return, while the copied dictionary is owned
// by the returned holder and outlives it.
CFRef<CFDictionaryRef> StatisticsOf(const char *serviceID) {
    CFRef<SCNetworkConnectionRef> connection(
        SCNetworkConnectionCreateWithServiceID(nullptr, Str(serviceID).get(), nullptr, nullptr));
    if (!connection) return {};
    return CFRef<CFDictionaryRef>(SCNetworkConnectionCopyStatistics(connection.get()));
}

// The PPP counter under key, or nullopt when absent or not a 32-bit number.
std::optional<int32_t> Counter(CFDictionaryRef statistics, const char *key) {
    // Borrowed from statistics under the Get rule: it is not released here and is valid only while
    // the caller keeps statistics alive.
    auto ppp = static_cast<CFDictionaryRef>(CFDictionaryGetValue(statistics, kSCEntNetPPP));
    // The type is checked before the value is used as a dictionary, because the cast above checks
    // nothing and a lookup in another kind of object would be undefined.
    if (!ppp || CFGetTypeID(ppp) != CFDictionaryGetTypeID()) return std::nullopt;
    auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(ppp, Str(key).get()));
    int32_t value = 0;
    if (!number || !CFNumberGetValue(number, kCFNumberLongType, &value)) return std::nullopt;
    return value;
}

TEST(NetworkConnection, IsMadeForAnyIDThatCanBeOneFileNameComponent) {
    struct {
        const char *desc;
        CFStringRef serviceID;
        bool made;
    } cases[] = {
        {"UUID", CFSTR("0F2B-11"), true},
        {"dots stay inside one component", CFSTR(".."), true},
        {"null", nullptr, false},
        {"empty", CFSTR(""), false},
        {"slash", CFSTR("../../etc"), false},
    };
    // The ID becomes part of a link file name such as ppp-SVC.pid. With ".." the name is
    // ppp-...pid, still one component, whereas a slash would split it and let the path leave its
    // folder.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        CFRef<SCNetworkConnectionRef> connection(
            SCNetworkConnectionCreateWithServiceID(nullptr, c.serviceID, nullptr, nullptr));
        EXPECT_EQ(bool(connection), c.made);
    }
}

TEST(NetworkConnection, StatisticsComeFromTheFirstLinkFileFound) {
    struct {
        const char *desc;
        // The pairs are only written in this order. Which file wins is the reader's choice, so the
        // two-file case tests its search order and not the order of creation.
        std::vector<std::pair<std::string, std::string>> linkFiles; // path, interface
    } cases[] = {
        {"run", {{"run/ppp-SVC.pid", "ppp0"}}},
        {"run/pppd", {{"run/pppd/ppp-SVC.pid", "ppp0"}}},
        {"var/run", {{"var/run/ppp-SVC.pid", "ppp0"}}},
        {"var/run/pppd", {{"var/run/pppd/ppp-SVC.pid", "ppp0"}}},
        {"run before var/run", {{"run/ppp-SVC.pid", "ppp0"}, {"var/run/ppp-SVC.pid", "ppp9"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        // A fresh root for each case, so a link file left by an earlier case cannot be the one
        // that is found.
        TempRoot root;
        // Only ppp0 gets counters. In the two-file case, a reader that took var/run first would
        // look for ppp9, find nothing and fail the assertion on statistics.
        WriteCounters(root, "ppp0", kCounters);
        for (const auto &[path, interface] : c.linkFiles) root.write(path, "4321\n" + interface + "\n");
        CFRef<CFDictionaryRef> statistics = StatisticsOf("SVC");
        ASSERT_TRUE(statistics);
        EXPECT_EQ(Counter(statistics.get(), "BytesIn"), 1000);
        EXPECT_EQ(Counter(statistics.get(), "BytesOut"), 20);
        EXPECT_EQ(Counter(statistics.get(), "PacketsIn"), 7);
        EXPECT_EQ(Counter(statistics.get(), "PacketsOut"), 3);
        // Counter returns an optional, so a missing entry is nullopt and does not compare equal to
        // 0. This line therefore requires a zero counter to be published, not dropped.
        EXPECT_EQ(Counter(statistics.get(), "ErrorsIn"), 0);
        EXPECT_EQ(Counter(statistics.get(), "ErrorsOut"), 1);
    }
}

// The low 32 bits are kept and read as signed. For 3000000000 the top bit is set, so the result is
// 3000000000 - 4294967296 = -1294967296; 2^64 - 1 keeps 32 one bits, which is -1.
TEST(NetworkConnection, CountersAreTheKernelValuesModuloTwoToThe32AsSigned) {
    struct {
        const char *kernel;
        int32_t reported;
    } cases[] = {
        {"4294967396", 100}, // 2^32 + 100
        {"3000000000", -1294967296},
        {"4294967295", -1},
        {"18446744073709551615", -1}, // 2^64 - 1
        {"2147483647", 2147483647},
        {"0", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kernel);
        TempRoot root;
        root.write(PppLinkFile("SVC"), "4321\nppp0\n");
        // The received count ends in a newline and the sent count does not, so each case also
        // checks that both spellings of the file give the same number.
        WriteCounters(root, "ppp0", {{"rx_bytes", std::string(c.kernel) + "\n"}, {"tx_bytes", c.kernel}});
        CFRef<CFDictionaryRef> statistics = StatisticsOf("SVC");
        ASSERT_TRUE(statistics);
        EXPECT_EQ(Counter(statistics.get(), "BytesIn"), c.reported);
        EXPECT_EQ(Counter(statistics.get(), "BytesOut"), c.reported);
    }
}

TEST(NetworkConnection, MissingOptionalCountersAreLeftOut) {
    TempRoot root;
    root.write(PppLinkFile("SVC"), "4321\nppp0\n");
    // The byte counters are required and present. The packet counter is present but not a number,
    // which for an optional counter means it is omitted; the next test shows that the same fault
    // in a byte counter loses the whole result.
    WriteCounters(root, "ppp0", {{"rx_bytes", "5"}, {"tx_bytes", "6"}, {"rx_packets", "many"}});
    CFRef<CFDictionaryRef> statistics = StatisticsOf("SVC");
    ASSERT_TRUE(statistics);
    EXPECT_EQ(Counter(statistics.get(), "BytesIn"), 5);
    auto ppp = static_cast<CFDictionaryRef>(CFDictionaryGetValue(statistics.get(), kSCEntNetPPP));
    // The two entries are BytesIn and BytesOut. A count of 2 rules out the unreadable packet
    // counter as well as absent counters published as zero.
    EXPECT_EQ(CFDictionaryGetCount(ppp), 2);
}

// Most cases keep the full ppp0 counters and spoil the link file; the last ones keep a good link
// file and spoil one byte counter. The final value, 2^64, is one more than the largest value the
// modulo test accepts.
TEST(NetworkConnection, NoUsableLinkOrCountersGiveNoStatistics) {
    struct {
        const char *desc;
        const char *linkFile; // null: none
        std::map<std::string, std::string> counters;
    } cases[] = {
        {"no link file", nullptr, kCounters},
        {"empty link file", "", kCounters},
        {"only the pid line", "4321\n", kCounters},
        {"pid without a newline", "4321", kCounters},
        {"pid that is not a number", "pppd\nppp0\n", kCounters},
        {"pid zero", "0\nppp0\n", kCounters},
        {"interface with a slash", "4321\nppp1/../ppp0\n", kCounters},
        {"interface ..", "4321\n..\n", kCounters},
        {"interface too long", "4321\nppp0123456789abcdef\n", kCounters},
        {"interface without counters", "4321\nppp1\n", kCounters},
        {"received bytes missing", "4321\nppp0\n", {{"tx_bytes", "1"}}},
        {"sent bytes missing", "4321\nppp0\n", {{"rx_bytes", "1"}}},
        {"received bytes not a number", "4321\nppp0\n", {{"rx_bytes", "12abc"}, {"tx_bytes", "1"}}},
        {"sent bytes negative", "4321\nppp0\n", {{"rx_bytes", "1"}, {"tx_bytes", "-5"}}},
        {"sent bytes empty", "4321\nppp0\n", {{"rx_bytes", "1"}, {"tx_bytes", ""}}},
        {"received bytes beyond 64 bits", "4321\nppp0\n", {{"rx_bytes", "18446744073709551616"}, {"tx_bytes", "1"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc);
        TempRoot root;
        // Null writes no file, while an empty string writes an empty one; the two are separate
        // cases.
        if (c.linkFile) root.write(PppLinkFile("SVC"), c.linkFile);
        WriteCounters(root, "ppp0", c.counters);
        // Counters where a path built from a bad interface name would lead.
        std::filesystem::create_directories(root / layout::interfaceFolder("ppp1"));
        // An interface called .. would climb one folder, making its counters sys/class/statistics.
        // Readable numbers are put there so that accepting the name would yield statistics and
        // fail the test, where an empty folder would hide the mistake. The ppp1 folder does the
        // same for "ppp1/../ppp0", which the file system can resolve to ppp0's real counters.
        root.write("sys/class/statistics/rx_bytes", "1");
        root.write("sys/class/statistics/tx_bytes", "1");
        EXPECT_FALSE(StatisticsOf("SVC"));
    }
}

} // namespace
