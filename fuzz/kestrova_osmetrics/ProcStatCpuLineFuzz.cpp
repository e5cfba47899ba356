// The "cpu" line parser of /proc/stat over arbitrary bytes, with the debug
// lines formatted.
#include <cstddef>
#include <cstdint>
#include <string>

#include "osmetrics/linux/ProcStatCpuLine.h"
#include "util/Log.h"

namespace {
class DiscardLog : public util::Log {
public:
    DiscardLog() : util::Log(LOG_FINEST) {}
    void log(int, const char*) override {}
    void vlog(int, const char*, va_list) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    DiscardLog log;
    osmetrics::linux::CpuTicks ticks;
    osmetrics::linux::parseCpuLine(line.c_str(), ticks, &log);
    return 0;
}
