/*
 * Walks /proc/cpuinfo line by line and checks that all reported processors would drive the
 * hardware timer at the same rate. A "processor" line starts a block and loads the limits through
 * readLimits, "cpu MHz" and "flags" lines fill in the rest, and a line starting with white space
 * closes the block. At that point the processor is logged, compared with the one before it and
 * copied to the caller's outputs, so the outputs describe the last processor accepted.
 */
#include "util/osapi/CpuFrequency.h"

#include <strings.h>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <apr_file_io.h>

#include "util/Log.h"

namespace util {
namespace osapi {

namespace {

// Closes an APR file when the scope ends.
class OpenFile {
public:
    OpenFile() = default;
    ~OpenFile() {
        if (file != nullptr) apr_file_close(file);
    }
    // A copy would close the same APR file a second time.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    apr_status_t open(const std::string& path, apr_pool_t* pool) {
        // apr_file_open allocates the file from the pool, so a null pool is refused before the
        // call.
        if (pool == nullptr) return APR_EINVAL;
        return apr_file_open(&file, path.c_str(), APR_FOPEN_READ, APR_OS_DEFAULT, pool);
    }
    apr_file_t* file = nullptr;
};

bool startsWith(const char* line, const char* prefix) { return strncasecmp(line, prefix, std::strlen(prefix)) == 0; }

const char* firstDigit(const char* text) {
    while (*text != '\0' && !std::isdigit(static_cast<unsigned char>(*text))) ++text;
    return *text != '\0' ? text : nullptr;
}

// What one block of /proc/cpuinfo has yielded so far; frequencies are in MHz and 0 means not
// known.
struct Processor {
    int index = 0;
    float current = 0;
    float minimum = 0;
    float maximum = 0;
    bool tsc = false;
    bool constantTsc = false;

    // The frequency the hardware timer would run at.
    float timerFrequency() const { return constantTsc ? maximum : current; }
};

// Takes both limits from one source: sysfs first, and procfs only when the sysfs minimum cannot be
// read. If neither minimum is readable, both limits stay 0.
void readLimits(Log* log, apr_pool_t* pool, Processor& cpu, const std::string& root) {
    // Also forgets the previous processor's current clock, so the "cpu MHz" line has to be handled
    // after this call.
    cpu.current = cpu.minimum = cpu.maximum = 0;
    const std::string index = std::to_string(cpu.index);
    const std::string sysfs = "/sys/devices/system/cpu/cpu" + index + "/cpufreq/";
    const std::string procfs = "/proc/sys/cpu/" + index + "/";
    if (readCpuFrequencyFile(log, pool, sysfs + "cpuinfo_min_freq", cpu.minimum, root) == APR_SUCCESS) {
        // A maximum that cannot be read stays 0: unknown.
        static_cast<void>(readCpuFrequencyFile(log, pool, sysfs + "cpuinfo_max_freq", cpu.maximum, root));
    } else if (readCpuFrequencyFile(log, pool, procfs + "speed-min", cpu.minimum, root) == APR_SUCCESS) {
        static_cast<void>(readCpuFrequencyFile(log, pool, procfs + "speed-max", cpu.maximum, root));
    }
}

}  // namespace

apr_status_t readCpuFrequencyFile(Log* log, apr_pool_t* pool, const std::string& path, float& megahertz,
                                  const std::string& root) {
    // A file that cannot be opened or holds no line returns its APR status and leaves megahertz
    // untouched; readLimits relies on this to try procfs next and to keep 0 for an unread maximum.
    // A line "3600000" is stored as 3600.
    OpenFile file;
    apr_status_t status = file.open(root + path, pool);
    if (status != APR_SUCCESS) return status;
    char line[128];
    status = apr_file_gets(line, sizeof line, file.file);
    if (status != APR_SUCCESS) return status;
    float value = megahertz;
    if (std::sscanf(line, "%f", &value) != 1 || value <= 10000) {
        KESTROVA_LOGF(log, Log::LOG_INFO, "Failed reading CPU frequency from sysfs/procfs");
    }
    megahertz = value / 1000;
    return APR_SUCCESS;
}

apr_status_t readCpuFrequency(Log* log, apr_pool_t* pool, float& currentMHz, float& minMHz, float& maxMHz, bool& hasTsc,
                              bool& constantTsc, const std::string& root) {
    currentMHz = minMHz = maxMHz = 0;
    hasTsc = constantTsc = false;
    OpenFile file;
    apr_status_t status = file.open(root + "/proc/cpuinfo", pool);
    if (status != APR_SUCCESS) return status;

    Processor cpu;
    // The last processor that was accepted, against which the next one is compared.
    Processor stored;
    // Negative indexes are refused below, so -1 matches no processor and the first block is always
    // reported.
    int lastReported = -1;
    char line[4096];
    while (apr_file_gets(line, sizeof line, file.file) == APR_SUCCESS) {
        if (startsWith(line, "processor")) {
            // The flags line comes later in the block; without this reset a block lacking one
            // would inherit the previous processor's flags.
            cpu.tsc = cpu.constantTsc = false;
            const char* digit = firstDigit(line);
            if (digit != nullptr) {
                int index = 0;
                if (std::sscanf(digit, "%i", &index) != 1 || index < 0) {
                    KESTROVA_LOGF(log, Log::LOG_INFO, "Failed reading CPU info from procfs");
                } else {
                    cpu.index = index;
                }
            }
            // Needs cpu.index from this line, as the index is part of the sysfs and procfs paths.
            readLimits(log, pool, cpu, root);
        } else if (startsWith(line, "cpu MHz")) {
            const char* digit = firstDigit(line + std::strlen("cpu MHz"));
            if (digit != nullptr) {
                if (std::sscanf(digit, "%f", &cpu.current) != 1 || cpu.current <= 100) {
                    KESTROVA_LOGF(log, Log::LOG_INFO, "Failed reading CPU frequency from procfs");
                }
            }
        } else if (startsWith(line, "flags")) {
            // Skips "flags" and the character after it; the length check keeps the pointer inside
            // the line.
            const char* rest = std::strlen(line) > 6 ? line + 6 : "";
            // The leading space keeps "constant_tsc" from being taken for "tsc".
            cpu.tsc = std::strstr(rest, " tsc") != nullptr;
            cpu.constantTsc = std::strstr(rest, " constant_tsc") != nullptr;
        } else if (std::isspace(static_cast<unsigned char>(line[0]))) {
            // A further blank line after the same block must not report or compare that processor
            // again.
            if (cpu.index == lastReported) continue;
            lastReported = cpu.index;
            KESTROVA_LOGF(log, Log::LOG_INFO,
                          "CPU%i: cpu MHz: %7.4f (min/max MHz: %7.4f/%7.4f)  cpu has TSC: %s, ConstantTSC: %s",
                          cpu.index, cpu.current, cpu.minimum, cpu.maximum, cpu.tsc ? "yes" : "no",
                          cpu.constantTsc ? "yes" : "no");
            // Processor 0 has no predecessor in stored. For the others timerFrequency decides:
            // with constant TSC and a maximum of 3600 on both, current clocks of 1200 and 2900
            // still count as equal, while without it they differ and end the scan.
            if (cpu.index > 0) {
                const float mine = cpu.timerFrequency();
                const float previous = stored.timerFrequency();
                if (!(mine == previous)) {
                    KESTROVA_LOGF(log, Log::LOG_INFO,
                                  "Processors have different CPU frequencies (%7.4f vs. %7.4f). To ensure accurate "
                                  "timing, the hardware timer has been disabled.",
                                  mine, previous);
                    // Leaves before the copy below, so the outputs still hold the previous
                    // processor's values.
                    return CPU_FREQUENCIES_DIFFER;
                }
            }
            stored = cpu;
            currentMHz = cpu.current;
            minMHz = cpu.minimum;
            maxMHz = cpu.maximum;
            hasTsc = cpu.tsc;
            constantTsc = cpu.constantTsc;
        }
    }
    return APR_SUCCESS;
}

}  // namespace osapi
}  // namespace util
