/*
 * Renders the parts of a system metrics record as single-line text in nested braces. The public
 * functions build on small helpers: one joins map entries, others print sizes, traffic, triples
 * and addresses, and each result is handed up as a plain string. Nothing is kept between calls.
 * Values that contradict each other are still printed, with the invalid mark in front, so a reader
 * of the log sees the raw numbers too.
 */
#include "osmetrics/SystemMetricsText.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/format.hpp>

#include "util/IpAddress.h"

namespace osmetrics {

namespace {
const char* const INVALID = "*INVALID*";

// The entry functor turns a mapped value into text; the key goes in front of it. An empty map
// gives just the two braces with two spaces between them.
template <class Map, class Entry>
std::string joinEntries(const Map& map, Entry&& entry) {
    std::string text = "{ ";
    bool first = true;
    for (const auto& item : map) {
        if (!first) text += ", ";
        first = false;
        text += item.first + ": " + entry(item.second);
    }
    return text + " }";
}

// Total, available and used, marked invalid when they do not fit together.
std::string formatSizes(const char* unit, uint64_t total, uint64_t available, uint64_t used, bool invalid) {
    // Arguments are numbered in the order they are fed, so the unit comes first and is repeated
    // after each number, while the mark is fed last but printed first. With unit B and 100, 40, 60
    // the text is "{ total: 100B, avail: 40B, used: 60B }".
    return (boost::format("%5%{ total: %2%%1%, avail: %3%%1%, used: %4%%1% }") % unit % total % available % used %
            (invalid ? INVALID : ""))
        .str();
}

std::string formatTraffic(const char* unit, uint64_t received, uint64_t transmitted) {
    return (boost::format("{ rx: %2%%1%, tx: %3%%1% }") % unit % received % transmitted).str();
}

// Used = total - available, or 0 with the invalid mark when available exceeds total.
std::string formatMemoryPart(uint64_t total, uint64_t available) {
    // The comparison must come before the subtraction, which is unsigned and would wrap to a huge
    // number. Total 100 with available 120 prints used 0 and the mark.
    const bool invalid = total < available;
    return formatSizes("", total, available, invalid ? 0 : total - available, invalid);
}

// Three equal values collapse into one: 4, 4, 4 gives "( 4 )", while 4, 2, 4 gives "( 4, 2, 4 )".
std::string formatTriple(const uint32_t (&values)[3]) {
    if (values[0] == values[1] && values[1] == values[2]) return (boost::format("( %1% )") % values[0]).str();
    return (boost::format("( %1%, %2%, %3% )") % values[0] % values[1] % values[2]).str();
}

std::string formatHardwareAddress(const std::vector<uint8_t>& address) {
    // Bytes missing from a short address stay 0 and those after the sixth are ignored. An empty or
    // all-zero address ends up as "<unknown>".
    uint8_t bytes[6] = {};
    bool any = false;
    for (size_t i = 0; i < 6 && i < address.size(); ++i) {
        bytes[i] = address[i];
        any = any || bytes[i] != 0;
    }
    if (!any) return "<unknown>";
    boost::format format("%1$02x:%2$02x:%3$02x:%4$02x:%5$02x:%6$02x");
    // The cast is needed because a uint8_t would be formatted as a character; as a number, 10
    // comes out as "0a".
    for (uint8_t byte : bytes) format % static_cast<unsigned>(byte);
    return format.str();
}

std::string formatAddresses(const std::vector<util::osapi::NetworkInterfaceAddress>& addresses) {
    std::string text = "[ ";
    for (size_t i = 0; i < addresses.size(); ++i) {
        // The record form: one family byte (non-zero: IPv6), then the address bytes.
        unsigned char record[17] = {};
        record[0] = addresses[i].family == util::osapi::NetworkInterfaceAddress::IPV6 ? 1 : 0;
        for (size_t byte = 0; byte < 16; ++byte) record[byte + 1] = addresses[i].address[byte];
        if (i > 0) text += ", ";
        text += util::formatIpAddress(record);
    }
    return text + " ]";
}
}  // namespace

std::string formatCpuUtilization(const SystemMetrics& metrics) {
    // The first operand's cast makes the whole sum double. A record whose percentages were not
    // computed adds up to 0 and therefore carries the mark.
    const double sum =
        static_cast<double>(metrics.user) + metrics.system + metrics.idle + metrics.iowait + metrics.steal;
    return (boost::format("%7%{ %2%%1%, %3%%1%, %4%%1%, %5%%1%, %6%%1% }") % "%" % metrics.user % metrics.system %
            metrics.idle % metrics.iowait % metrics.steal % (std::fabs(sum - 100.0) >= 0.5 ? INVALID : ""))
        .str();
}

std::string formatCoreCounts(const util::osapi::CoreCountInfo& counts) {
    // The guard avoids a division by zero when no real core count is known. 8 logical on 4 real
    // cores gives SMT-2.
    const float smt =
        counts.real[0] == 0 ? 1.0f : static_cast<float>(counts.logical[0]) / static_cast<float>(counts.real[0]);
    return (boost::format("{ SMT-%1%, real%2%, physical%3% }") % smt % formatTriple(counts.real) %
            formatTriple(counts.physical))
        .str();
}

std::string formatMemory(const util::osapi::MemoryData& memory) {
    return (boost::format("{ phys: %1%, swap: %2%, pagefaults: %3% }") %
            formatMemoryPart(memory.totalBytes, memory.availableBytes) %
            formatMemoryPart(memory.swapTotalBytes, memory.swapFreeBytes) %
            static_cast<uint64_t>(memory.majorPageFaults))
        .str();
}

std::string formatMounts(const util::osapi::DiskMountMap& mounts) {
    return joinEntries(mounts, [](const util::osapi::DiskMountData& mount) {
        const std::string names = (boost::format("{ '%s', '%s', '%s', '%s' }") % mount.device % mount.fileSystemType %
                                   mount.options % mount.deviceNumber)
                                      .str();
        // A mount with total 0 is marked, as is one whose parts miss the total: 100 against 40
        // available plus 50 used.
        const bool consistent = mount.total != 0 && mount.total == mount.available + mount.used;
        const std::string sizes = formatSizes("B", mount.total, mount.available, mount.used, !consistent);
        // The I/O counters are optional, so the pointer is tested before use. Bytes come first
        // with their unit, then the operation counts without one.
        const std::string io = mount.io == nullptr ? std::string("<nullptr>")
                                                   : (boost::format("{ %1%, %2% }") %
                                                      formatTraffic("B", mount.io->bytesRead, mount.io->bytesWritten) %
                                                      formatTraffic("", mount.io->readCount, mount.io->writeCount))
                                                         .str();
        return (boost::format("{ %s, %s, %s }") % names % sizes % io).str();
    });
}

std::string formatInterfaces(const util::osapi::NetworkInterfaceMap& interfaces) {
    return joinEntries(interfaces, [](const util::osapi::NetworkInterfaceData& data) {
        const std::string facts =
            (boost::format("{ %1%, %2%, %3%bps, %4%, %5% }") % data.name % data.displayName % data.speed %
             formatHardwareAddress(data.hardwareAddress) % formatAddresses(data.addresses))
                .str();
        const std::string traffic =
            formatTraffic("B", static_cast<uint64_t>(data.receivedBytes), static_cast<uint64_t>(data.transmittedBytes));
        return (boost::format("{ %s, %s }") % facts % traffic).str();
    });
}

}  // namespace osmetrics
