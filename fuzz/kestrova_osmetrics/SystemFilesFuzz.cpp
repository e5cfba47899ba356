// The providers over a fixture tree built from the input: the first byte picks
// the file, the rest is its content. Covers the stat-line splitter and statm
// (process provider), /proc/stat, the mount table, /proc/diskstats and the
// interfaces' sysfs counters (system provider) through the root prefix.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../support/ScratchDirectory.h"
#include "osmetrics/ProcessMetricsProvider.h"
#include "osmetrics/SystemMetricsProvider.h"
#include "util/osapi/Splitters.h"
#include "util/osapi/procfs/ProcReaders.h"

namespace {
const char* const FILES[] = {"proc/self/stat", "proc/self/statm", "proc/stat",
                             "etc/mtab",       "proc/diskstats",  "sys/class/net/lo/statistics/rx_bytes"};

std::string makeRoot() {
    const std::string root = fuzzsupport::scratchDirectory();
    for (const char* directory : {"/proc", "/proc/self", "/etc", "/sys", "/sys/class", "/sys/class/net",
                                  "/sys/class/net/lo", "/sys/class/net/lo/statistics"}) {
        mkdir((root + directory).c_str(), 0700);
    }
    return root;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string root = makeRoot();
    if (size == 0) return 0;
    const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string file = FILES[data[0] % (sizeof FILES / sizeof FILES[0])];
    // Only this input's file exists: one an earlier input wrote would make
    // the outcome depend on the order of the inputs.
    for (const char* other : FILES) ::unlink((root + "/" + other).c_str());
    std::ofstream(root + "/" + file, std::ios::trunc | std::ios::binary) << content;

    std::vector<std::string> fields;
    util::osapi::procfs::splitStat(fields, content);
    osmetrics::ProviderOptions options;
    options.root = root;
    osmetrics::ProcessMetricsProvider process(nullptr, {}, nullptr, "ProcessMetricsProvider", options);
    process.measure();
    osmetrics::SystemMetricsProvider system(nullptr, {}, nullptr, "SystemMetricsProvider", options);
    system.refresh(osmetrics::system_metric::LINUX_MASK, false, true, true);
    return 0;
}
