// The "cpu" line parser of /proc/stat over arbitrary bytes, with the debug
// lines formatted: the counters change only on success, a success needs
// "cpu" as the first word, and the total is the sum of the five kinds. The
// input read as ten values and written the way the kernel does reads back to
// those values.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "osmetrics/linux/ProcStatCpuLine.h"
#include "testsupport/DiscardingLog.h"
#include "util/Log.h"

namespace {
using osmetrics::linux::CpuLineStatus;
using osmetrics::linux::CpuTicks;

bool same(const CpuTicks& a, const CpuTicks& b) {
    return a.system == b.system && a.user == b.user && a.idle == b.idle && a.iowait == b.iowait && a.steal == b.steal &&
           a.total == b.total;
}

// The first word of a C string, words split at blanks and tabs.
std::string firstWord(const char* text) {
    const std::size_t start = std::strspn(text, " \t");
    return std::string(text + start, std::strcspn(text + start, " \t"));
}

// Ten values below 2^60 from the input's bytes, written as the kernel writes
// the line, must read back (the sums cannot wrap).
void checkWrittenLine(const std::uint8_t* data, std::size_t size, testsupport::DiscardingLog& log) {
    const int VALUES = 10;
    uint64_t values[VALUES] = {};
    for (std::size_t i = 0; i < size && i < VALUES * 8; ++i) values[i / 8] = (values[i / 8] << 8) | data[i];
    std::string line = "cpu ";
    for (uint64_t& value : values) {
        value >>= 4;
        line += " " + std::to_string(value);
    }
    line += "\n";
    CpuTicks ticks;
    if (osmetrics::linux::parseCpuLine(line.c_str(), ticks, &log) != CpuLineStatus::OK) __builtin_trap();
    CpuTicks expected;
    expected.user = values[0] + values[1];
    expected.system = values[2] + values[5] + values[6];
    expected.idle = values[3];
    expected.iowait = values[4];
    expected.steal = values[7];
    expected.total = expected.user + expected.system + expected.idle + expected.iowait + expected.steal;
    if (!same(ticks, expected)) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    testsupport::DiscardingLog log;
    CpuTicks untouched;
    untouched.total = 4711;
    CpuTicks ticks = untouched;
    const CpuLineStatus status = osmetrics::linux::parseCpuLine(line.c_str(), ticks, &log);
    if (status != CpuLineStatus::OK) {
        if (!same(ticks, untouched)) __builtin_trap();
    } else {
        if (firstWord(line.c_str()) != "cpu") __builtin_trap();
        if (ticks.total != ticks.user + ticks.system + ticks.idle + ticks.iowait + ticks.steal) __builtin_trap();
    }
    if ((status == CpuLineStatus::BAD_FORMAT) != (firstWord(line.c_str()) != "cpu")) __builtin_trap();
    checkWrittenLine(data, size, log);
    return 0;
}
