// The time-stamp counter check and calibration of TimeProvider.
#include <sys/prctl.h>
#include <algorithm>
#include <string>
#include <vector>

#include "util/Log.h"
#include "util/TimeProvider.h"
#include "util/osapi/CpuFrequency.h"
#include "util/osapi/Splitters.h"
#include "util/osapi/sysfs/SysfsReaders.h"

namespace util {

namespace {

const char* const AVAILABLE_SOURCES = "devices/system/clocksource/clocksource0/available_clocksource";
const char* const CURRENT_SOURCE = "devices/system/clocksource/clocksource0/current_clocksource";
// Each calibration pass sleeps this long, so the three passes hold the calling thread for about
// one second.
const uint32_t SAMPLE_MICROS = 333333;

// RDTSC faults when the task asked for it (prctl PR_SET_TSC).
bool tscReadableByThisTask() {
#if defined(PR_GET_TSC)
    int mode = PR_TSC_ENABLE;
    // In the mode other than PR_TSC_ENABLE a read raises SIGSEGV, so this must be asked before the
    // first readTsc. Where the kernel gives no answer, the counter is taken as readable.
    if (prctl(PR_GET_TSC, &mode, 0, 0, 0) == 0) return mode == PR_TSC_ENABLE;
#endif
    return true;
}

}  // namespace

// Goes through processor flags, the kernel's clock source list, the task's permission and a
// counter that moves, then settles the frequency. Kind and frequency are stored only at the end,
// so a false return leaves both as they were.
bool TimeProvider::checkTsc(apr_pool_t* filePool) {
    float current = 0;
    float minimum = 0;
    float maximum = 0;
    bool tsc = false;
    bool constantTsc = false;
    if (osapi::readCpuFrequency(log_, filePool, current, minimum, maximum, tsc, constantTsc, root_) != APR_SUCCESS) {
        return false;
    }
    if (!tsc || !constantTsc) {
        KESTROVA_LOGF(log_, Log::LOG_INFO,
                      "TSC is not available or not constant. To ensure accurate timing, the hardware timer will be "
                      "disabled.");
        return false;
    }
    std::vector<std::string> sources;
    // A list that cannot be read does not count against the counter; one that was read and lacks
    // tsc does.
    if (osapi::sysfs::readSysfsFile(sources, AVAILABLE_SOURCES, osapi::splitWords, root_).isSuccess()) {
        const std::string list = osapi::formatList(sources);
        KESTROVA_LOGF(log_, Log::LOG_INFO, "OS supported clocksources: %s", list.c_str());
        if (std::find(sources.begin(), sources.end(), "tsc") == sources.end()) {
            KESTROVA_LOGF(log_, Log::LOG_INFO,
                          "TSC is not usable (not listed in available_clocksources = %s). To ensure accurate timing, "
                          "the hardware timer will be disabled.",
                          list.c_str());
            return false;
        }
    }
    std::string source;
    // For the log only: a current source other than tsc does not rule the counter out.
    if (osapi::sysfs::readSysfsFile(source, CURRENT_SOURCE, root_).isSuccess()) {
        KESTROVA_LOGF(log_, Log::LOG_INFO, "OS using clocksource: %s", source.c_str());
    }
    if (!tscReadableByThisTask()) {
        KESTROVA_LOGF(log_, Log::LOG_WARNING, "RDTSC instruction present but not functional.");
        return false;
    }
    readTsc();
    const uint64_t first = readTsc();
    const uint64_t second = readTsc();
    if (first == second) {
        KESTROVA_LOGF(log_, Log::LOG_WARNING, "RDTSC instruction present but not functional.");
        return false;
    }
    float megahertz = 0;
    // The switch is tested first, so a disabled calibration costs no sleep. Without a usable
    // result the maximum CPU frequency stands in, and without that the counter is refused.
    if (!(calibrateTscEnabled_ && calibrateTsc(log_, megahertz) && megahertz > 0)) {
        if (!(maximum > 0)) return false;
        megahertz = maximum;
        KESTROVA_LOGF(log_, Log::LOG_INFO,
                      "Use maximum CPU frequency of %.3fMHz. May cause time calculation issues with overclock "
                      "supporting CPUs.",
                      megahertz);
    }
    timerKind_.store(TIMER_HARDWARE);
    // The product is formed in double because float would round it: 2400.5 MHz gives 2400500000
    // here, but 2400499968 in float.
    frequency_.store(static_cast<uint64_t>(static_cast<double>(megahertz) * 1000000.0));
    return true;
}

bool TimeProvider::calibrateTsc(Log* calibrationLog, float& megahertz) {
    float samples[3];
    for (int pass = 1; pass <= 3; ++pass) {
        const int64_t timeBefore = currentTimeMicros();
        const uint64_t ticksBefore = readTsc();
        sleepMicros(SAMPLE_MICROS);
        const int64_t timeAfter = currentTimeMicros();
        const uint64_t ticksAfter = readTsc();
        const int64_t nanos = (timeAfter - timeBefore) * 1000;
        const int64_t ticks = static_cast<int64_t>(ticksAfter - ticksBefore);
        // A counter that went back shows as negative ticks, a wall clock set back as negative
        // nanos. One bad pass ends the calibration and leaves megahertz untouched.
        if (ticks <= 0 || nanos <= 0) {
            KESTROVA_LOGF(calibrationLog, Log::LOG_INFO,
                          "Calibration of TSC clock failed in pass %d (ticks: %ld = %ld - %ld, time: %ld = %ld - %ld)",
                          pass, static_cast<long>(ticks), static_cast<long>(ticksAfter), static_cast<long>(ticksBefore),
                          static_cast<long>(nanos), static_cast<long>(timeAfter), static_cast<long>(timeBefore));
            return false;
        }
        // Ticks per nanosecond are GHz, hence the factor 1000: 800160000 ticks in 333400000 ns
        // make 2400 MHz. The time is measured, so sleeping too long does not distort the sample.
        samples[pass - 1] = static_cast<float>(ticks) / static_cast<float>(nanos) * 1000;
        KESTROVA_LOGF(calibrationLog, Log::LOG_FINE, "Calibration sample %d: %.3fs", pass,
                      static_cast<double>(samples[pass - 1]));
    }
    const float sampleSeconds = static_cast<float>(SAMPLE_MICROS) / 1000000.0f;
    KESTROVA_LOGF(calibrationLog, Log::LOG_INFO, "Used %d TSC clock source calibration samples a %.3fs", 3,
                  static_cast<double>(sampleSeconds));
    // A delay between the last clock read and the last counter read adds ticks but no time; taking
    // the smallest keeps one sample raised that way from winning.
    megahertz = std::min(samples[0], std::min(samples[1], samples[2]));
    KESTROVA_LOGF(calibrationLog, Log::LOG_INFO, "Final calibrated TSC clock source frequency is %.3fMHz",
                  static_cast<double>(megahertz));
    return true;
}

}  // namespace util
