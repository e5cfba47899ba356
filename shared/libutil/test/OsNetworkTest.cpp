/*
 * Tests how network interfaces are read, cached, decorated with sysfs figures and filtered. Live
 * tests compare the result with the ip tool and the counters in /sys; others run a helper program
 * in fresh network namespaces, where the set of interfaces is known. The fixture tests skip the
 * reading: they fill an interface map by hand, run the sysfs decorator and then the filter over
 * it, and compare the map and the log lines.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "OsTestSupport.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "util/FlagRegistry.h"
#include "util/OsApi.h"
#include "util/osapi/INetwork.h"
#include "util/osapi/NetIfFilterCommon.h"
#include "util/osapi/linux/NetIfDecoratorSysfs.h"
#include "util/osapi/linux/Network.h"

namespace osapi = util::osapi;

namespace {

std::string networkShell(const std::string& command) { return testsupport::runShell(command).output; }

// Writes the address in the lower-case, colon-separated form that ip prints, since the two are
// compared as text. Each part is at most ":ff", so four bytes hold it with its terminator.
std::string macText(const std::vector<uint8_t>& bytes) {
    std::string text;
    char part[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(part, sizeof part, i == 0 ? "%02x" : ":%02x", bytes[i]);
        text += part;
    }
    return text;
}

// Uses the family names from ip's JSON output, "inet" and "inet6", so that the joined text can be
// compared directly. The loop also checks that an IPv4 address leaves the other 12 of the 16 bytes
// at zero.
std::string addressText(const osapi::NetworkInterfaceAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.family == osapi::NetworkInterfaceAddress::IPV4) {
        for (int i = 4; i < 16; ++i) EXPECT_EQ(0, address.address[i]) << "IPv4 fills only the first 4 bytes";
        inet_ntop(AF_INET, address.address, text, sizeof text);
        return std::string("inet ") + text;
    }
    inet_ntop(AF_INET6, address.address, text, sizeof text);
    return std::string("inet6 ") + text;
}

// What `ip -j addr` says of every interface that is up and not loopback:
// "<name> <mac> <family> <address>..." per line.
std::map<std::string, std::string> ipAddressView() {
    // The script is passed to the shell inside double quotes, so it must keep to single quotes and
    // avoid characters the shell expands there, such as a dollar sign.
    const std::string script =
        "import json,sys\n"
        "for i in json.load(sys.stdin):\n"
        "  f=i.get('flags',[])\n"
        "  if 'UP' not in f or 'LOOPBACK' in f: continue\n"
        "  a=' '.join(x['family']+' '+x['local'] for x in i.get('addr_info',[]))\n"
        "  print(i['ifname'], i.get('address',''), a)\n";
    std::map<std::string, std::string> view;
    std::istringstream in(networkShell("ip -j addr | python3 -c \"" + script + "\""));
    // The key is the text before the first blank, the interface name; the whole line is kept as
    // the value because the test compares it as one string.
    for (std::string line; std::getline(in, line);) view[line.substr(0, line.find(' '))] = line;
    return view;
}

// A missing file gives empty output and so counts as 0.
unsigned long long counter(const std::string& name, const char* file) {
    return std::strtoull(networkShell("cat /sys/class/net/" + name + "/statistics/" + file + " 2>/dev/null").c_str(),
                         nullptr, 10);
}

// Counts real reads while still doing them, which lets a test tell a cached answer from a fresh
// one.
class CountingNetwork : public osapi::linux::Network {
public:
    explicit CountingNetwork(util::OsApi* api) : osapi::linux::Network(api) {}
    std::atomic<int> reads{0};

protected:
    util::Result readInterfaceData(osapi::NetworkInterfaceMap& interfaces) override {
        ++reads;
        return osapi::linux::Network::readInterfaceData(interfaces);
    }
};

}  // namespace

TEST(OsNetworkTest, liveInterfacesAgreeWithIpAndSysfs) {
    auto api = util::OsApi::create();
    // The order matters: first ip and the counters, then our reading, then the counters again
    // inside the loop. Traffic in between raises the counters, so our value must lie between the
    // two.
    const std::map<std::string, std::string> ip = ipAddressView();
    std::map<std::string, std::pair<unsigned long long, unsigned long long>> before;
    for (const auto& entry : ip)
        before[entry.first] = {counter(entry.first, "rx_bytes"), counter(entry.first, "tx_bytes")};
    osapi::NetworkInterfaceMap interfaces;
    // Uses the refresh, because getInterfaceData hands out zero counters and would defeat the
    // comparison.
    const util::Result result = api->getNetwork()->refreshInterfaceData(interfaces);
    if (!result.isSuccess()) GTEST_SKIP() << "no usable interface on this host: " << result.getMessage();

    for (const auto& entry : interfaces) {
        const osapi::NetworkInterfaceData& data = entry.second;
        // The first loop shows that nothing is reported that ip doesn't list; the second one below
        // covers the opposite direction.
        ASSERT_EQ(1u, ip.count(entry.first)) << entry.first << " is not up or is loopback";
        std::string ours = entry.first + " " + macText(data.hardwareAddress);
        for (const auto& address : data.addresses) ours += " " + addressText(address);
        EXPECT_EQ(ip.at(entry.first), ours);
        EXPECT_EQ(entry.first, data.name);
        EXPECT_EQ(entry.first, data.displayName);
        EXPECT_LE(before[entry.first].first, static_cast<unsigned long long>(data.receivedBytes));
        EXPECT_GE(counter(entry.first, "rx_bytes"), static_cast<unsigned long long>(data.receivedBytes));
        EXPECT_LE(before[entry.first].second, static_cast<unsigned long long>(data.transmittedBytes));
        EXPECT_GE(counter(entry.first, "tx_bytes"), static_cast<unsigned long long>(data.transmittedBytes));
    }
    // Every interface that is up, has an IPv4 address and a hardware address is reported.
    for (const auto& entry : ip) {
        // The blanks on both sides keep " inet " from matching "inet6".
        const bool hasIpv4 = entry.second.find(" inet ") != std::string::npos;
        const bool hasMac = entry.second.find(" 00:00:00:00:00:00") == std::string::npos;
        if (hasIpv4 && hasMac) {
            EXPECT_EQ(1u, interfaces.count(entry.first)) << entry.second;
        }
    }
}

TEST(OsNetworkTest, getReadsOnceAndHandsOutZeroCounters) {
    auto api = util::OsApi::create();
    CountingNetwork network(api.get());
    osapi::NetworkInterfaceMap first;
    const util::Result result = network.getInterfaceData(first);
    if (!result.isSuccess()) GTEST_SKIP() << "no usable interface on this host: " << result.getMessage();
    osapi::NetworkInterfaceMap second;
    ASSERT_TRUE(network.getInterfaceData(second).isSuccess());
    // The second call was answered from the cache. Its entries keep their addresses but carry zero
    // counters, since cached traffic figures would be out of date.
    EXPECT_EQ(1, network.reads.load());
    ASSERT_EQ(first.size(), second.size());
    for (const auto& entry : second) {
        EXPECT_EQ(0, entry.second.receivedBytes);
        EXPECT_EQ(0, entry.second.transmittedBytes);
        EXPECT_FALSE(entry.second.addresses.empty());
    }
    osapi::NetworkInterfaceMap refreshed;
    // An explicit refresh reads again although the cache is filled, hence the count of 2.
    ASSERT_TRUE(network.refreshInterfaceData(refreshed).isSuccess());
    EXPECT_EQ(2, network.reads.load());
    bool anyCounter = false;
    for (const auto& entry : refreshed) anyCounter = anyCounter || entry.second.receivedBytes > 0;
    EXPECT_TRUE(anyCounter) << "a refresh into the caller's map carries the counters";
}

// A new network namespace starts with nothing but a loopback interface, which is not reported, so
// no interface is left and the read fails. Asking again gives the same failure and an empty map,
// with the debug switch off and on.
TEST(OsNetworkTest, loopbackOnlyNamespaceFailsEveryRead) {
    if (!ostest::unshareWorks("-rn")) GTEST_SKIP() << "unprivileged network namespaces are not available here";
    const auto values = ostest::keyValues(
        networkShell("unshare -rn " + testsupport::helperPath("OsNamespaceHelper") + " network-loopback"));
    const std::string failure = "readInterfaceData(): No valid network interface information found";
    for (const char* label : {"quiet", "debug"}) {
        const std::string prefix = label;
        EXPECT_EQ(failure, values.at(prefix + ".get"));
        EXPECT_EQ(failure, values.at(prefix + ".getAgain"));
        EXPECT_EQ(failure, values.at(prefix + ".refresh"));
        EXPECT_EQ("0", values.at(prefix + ".size"));
    }
    EXPECT_EQ("0", values.at("quiet.lines")) << "nothing is logged with the debug switch off";
    const std::string& lines = values.at("debug.line");
    // The logged text must begin with the plain update line; the second check looks for the same
    // line followed by the failure.
    EXPECT_EQ(0u, lines.find("refreshInterfaceDataIfEmpty: Updating cache for 'Network interface data'\n")) << lines;
    EXPECT_NE(std::string::npos,
              lines.find("refreshInterfaceDataIfEmpty: Updating cache for 'Network interface data': " + failure))
        << lines;
}

// The -m option adds a private mount namespace to the network one. Standard error is merged into
// the output here.
TEST(OsNetworkTest, interfaceWithOnlyAnIpv6AddressIsFiltered) {
    if (!ostest::unshareWorks("-rnm")) GTEST_SKIP() << "unprivileged network namespaces are not available here";
    const auto values = ostest::keyValues(
        networkShell("unshare -rnm " + testsupport::helperPath("OsNamespaceHelper") + " network-ipv6-only 2>&1"));
    ASSERT_EQ(0u, values.count("error")) << values.at("error");
    EXPECT_EQ("Success", values.at("ipv6only.refresh"));
    EXPECT_EQ("1", values.at("ipv6only.size"));
    // The entry must start with the name k1 and the hardware address that sysfs shows for it. With
    // a map size of 1 this proves that k0 is gone; its logged reason names the hardware address,
    // not the address family.
    EXPECT_EQ(0u, values.at("ipv6only.interface").find("k1 " + values.at("k1.sysfsAddress") + " "))
        << values.at("ipv6only.interface");
    EXPECT_NE(
        std::string::npos,
        values.at("ipv6only.line").find("process(): Network interface 'k0' filtered: 'hasInvalidHardwareAddress'"));
}

namespace {

// Prepares a sysfs tree and a matching interface map, so that decorator and filter can be tested
// without real interfaces.
class OsNetworkSysfsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const struct {
            const char* name;
            const char* speed;
        } fixtures[] = {{"eth0", "1000\n"}, {"neg", "-1\n"}, {"zero", "0\n"}};
        int counter = 0;
        for (const auto& fixture : fixtures) {
            const std::string directory = std::string("sys/class/net/") + fixture.name + "/";
            tree_.write(directory + "speed", fixture.speed);
            // The counter is raised here and reused in the next line, so each interface gets its
            // own figures: eth0 100 and 1000, neg 200 and 2000, zero 300 and 3000.
            tree_.write(directory + "statistics/rx_bytes", std::to_string(++counter * 100) + "\n");
            tree_.write(directory + "statistics/tx_bytes", std::to_string(counter * 1000) + "\n");
        }
        // "eth0:1" gets a map entry but no files in the tree, which makes each of its sysfs reads
        // fail.
        for (const char* name : {"eth0", "neg", "zero", "eth0:1"}) {
            osapi::NetworkInterfaceData& data = interfaces_[name];
            data.name = data.displayName = name;
            // A hardware address that isn't all zero, so that the filter keeps the entry unless a
            // test changes it.
            data.hardwareAddress = {0x02, 0, 0, 0, 0, 0x01};
        }
    }

    // Runs the decorator first, because the filter may judge the speeds that the decorator fills
    // in. The flag is fetched here and not in SetUp, so a test can change the registry beforehand.
    // Both steps must succeed even when files of single interfaces can't be read.
    void decorateAndFilter() {
        const auto flag = registry_.getBoolFlag("debugAgentOsApiNative", true);
        osapi::linux::NetIfDecoratorSysfs decorator(&registry_, &log_, flag, tree_.path());
        osapi::NetIfFilterCommon filter(&registry_, &log_, flag, tree_.path());
        EXPECT_TRUE(decorator.process(interfaces_).isSuccess());
        EXPECT_TRUE(filter.process(interfaces_).isSuccess());
    }

    testsupport::ScratchDirectory tree_;
    util::FlagRegistry registry_;
    testsupport::RecordingLog log_;
    osapi::NetworkInterfaceMap interfaces_;
};

}  // namespace

TEST_F(OsNetworkSysfsTest, speedsAndCounters) {
    decorateAndFilter();
    ASSERT_EQ(4u, interfaces_.size()) << "unknown speeds stay with the flag at its default";
    // The speed file holds Mbit/s, so 1000 becomes 1000000000 bit/s. The raw values -1 and 0 both
    // end up as 0.
    EXPECT_EQ(1000000000, interfaces_["eth0"].speed);
    EXPECT_EQ(100, interfaces_["eth0"].receivedBytes);
    EXPECT_EQ(1000, interfaces_["eth0"].transmittedBytes);
    EXPECT_EQ(0, interfaces_["neg"].speed);
    EXPECT_EQ(200, interfaces_["neg"].receivedBytes);
    EXPECT_EQ(0, interfaces_["zero"].speed);
    EXPECT_EQ(1u, log_.count("process(): Raw link speed value (-1) of network interface 'neg' is invalid"));
    EXPECT_EQ(1u, log_.count("process(): Raw link speed value (0) of network interface 'zero' is invalid"));
    EXPECT_EQ(0, interfaces_["eth0:1"].speed);
    EXPECT_EQ(
        1u, log_.count("process(): Failed to determine link speed of network interface 'eth0:1': Failed to open file"));
    EXPECT_EQ(1u, log_.count("process(): Failed to determine I/O RX of network interface 'eth0:1': "));
    EXPECT_EQ(1u, log_.count("process(): Failed to determine I/O TX of network interface 'eth0:1': "));
    // Two invalid speeds plus three failed reads for eth0:1 (speed, RX and TX) make five lines, so
    // the filter logged nothing.
    EXPECT_EQ(5u, log_.lines().size());
}

TEST_F(OsNetworkSysfsTest, zeroSpeedsAreFilteredOnRequest) {
    registry_.setBoolFlag("debugIgnoreZeroSpeedNetifNative", true, false, 0);
    // This entry has no sysfs files and a zero hardware address, so two reasons to drop it apply;
    // the log shows that the speed is the one reported. Its name field is never set, so the name
    // in the message comes from the map key.
    interfaces_["nomac"].hardwareAddress.assign(6, 0);
    decorateAndFilter();
    ASSERT_EQ(1u, interfaces_.size());
    EXPECT_EQ(1u, interfaces_.count("eth0"));
    EXPECT_EQ(1u, log_.count("process(): Network interface 'neg' filtered: 'hasInvalidSpeed'"));
    EXPECT_EQ(1u, log_.count("process(): Network interface 'nomac' filtered: 'hasInvalidSpeed'"));
}

// An address of six zero bytes and an empty one both count as invalid, so eth0 and neg go. The
// interfaces "zero" and "eth0:1" stay despite their zero speed, since that filter isn't switched
// on here.
TEST_F(OsNetworkSysfsTest, zeroHardwareAddressIsFilteredAndSwitchOffLogsNothing) {
    registry_.setBoolFlag("debugAgentOsApiNative", false, false, 0);
    interfaces_["eth0"].hardwareAddress.assign(6, 0);
    interfaces_["neg"].hardwareAddress.clear();
    decorateAndFilter();
    EXPECT_EQ((std::set<std::string>{"eth0:1", "zero"}), [this] {
        std::set<std::string> names;
        for (const auto& entry : interfaces_) names.insert(entry.first);
        return names;
    }());
    // The same reads fail as in the first fixture test, and two interfaces are filtered, but with
    // the debug flag off none of it is logged.
    EXPECT_TRUE(log_.lines().empty());
}
