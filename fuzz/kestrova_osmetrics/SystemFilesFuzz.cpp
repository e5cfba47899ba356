// The providers over a fixture tree built from the input: the first byte picks
// the file, the rest is its content. Covers the stat-line splitter and statm
// (process provider), /proc/stat, the mount table, /proc/diskstats and the
// interfaces' sysfs counters (system provider) through the root prefix. Then
// numbers that the input picks, written as the kernel prints them into
// statm and the loopback's received-bytes counter, read back as the resident
// memory and the interface's counter; and a stat line written with a command
// name from the input splits back into that name and its fields.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

void write(const std::string& root, const std::string& file, const std::string& content) {
    std::ofstream(root + "/" + file, std::ios::trunc | std::ios::binary) << content;
}

void checkWrittenNumbers(const std::string& root, const std::uint8_t* data, std::size_t size) {
    std::uint64_t picked[2] = {};
    std::memcpy(picked, data, size < sizeof picked ? size : sizeof picked);
    const std::uint64_t pageSize = static_cast<std::uint64_t>(::getpagesize());
    const std::uint64_t pages = picked[0] / pageSize;
    const std::uint64_t received = picked[1] >> 1;
    write(root, "proc/self/statm", "1234 " + std::to_string(pages) + " 56 7 0 89 0\n");
    write(root, "sys/class/net/lo/statistics/rx_bytes", std::to_string(received) + "\n");
    osmetrics::ProviderOptions options;
    options.root = root;
    osmetrics::ProcessMetricsProvider process(nullptr, {}, nullptr, "ProcessMetricsProvider", options);
    const osmetrics::ProcessMetrics measured = process.measure();
    if ((measured.providedMask & osmetrics::process_metric::MEMORY_USED) == 0 ||
        measured.memoryUsed != pages * pageSize) {
        std::abort();
    }
    osmetrics::SystemMetricsProvider system(nullptr, {}, nullptr, "SystemMetricsProvider", options);
    const osmetrics::SystemMetrics refreshed = system.refresh(osmetrics::system_metric::LINUX_MASK, false, false, true);
    const auto loopback = refreshed.interfaces.find("lo");
    if (refreshed.interfacesResult.isSuccess() && loopback != refreshed.interfaces.end() &&
        loopback->second.receivedBytes != static_cast<std::int64_t>(received)) {
        std::abort();
    }

    // A command name holds any byte but NUL (the kernel cuts it at 15).
    std::string name;
    for (std::size_t i = 0; i < size && name.size() < 15; ++i) {
        if (data[i] != 0) name += static_cast<char>(data[i]);
    }
    // Blanks around the name are not told apart from the separators.
    const std::size_t first = name.find_first_not_of(" \t\r\n");
    name =
        first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(" \t\r\n") - first + 1);
    write(root, "proc/self/stat", "4242 (" + name + ") S 1 4242 4242 0 -1 " + std::to_string(pages) + "\n");
    std::vector<std::string> fields;
    if (!util::osapi::procfs::readProcessFile(fields, 0, "stat", util::osapi::procfs::splitStat, root).isSuccess() ||
        fields.size() != 9 || fields[0] != "4242" || fields[1] != name || fields[2] != "S" ||
        fields[8] != std::to_string(pages)) {
        std::abort();
    }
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
    write(root, file, content);

    std::vector<std::string> fields;
    util::osapi::procfs::splitStat(fields, content);
    osmetrics::ProviderOptions options;
    options.root = root;
    osmetrics::ProcessMetricsProvider process(nullptr, {}, nullptr, "ProcessMetricsProvider", options);
    process.measure();
    osmetrics::SystemMetricsProvider system(nullptr, {}, nullptr, "SystemMetricsProvider", options);
    system.refresh(osmetrics::system_metric::LINUX_MASK, false, true, true);

    for (const char* other : FILES) ::unlink((root + "/" + other).c_str());
    checkWrittenNumbers(root, data, size);
    return 0;
}
