/*
 * Turns one count of consecutive failures into both log lines of rising severity and a thinned-out
 * run rhythm. A run that skip() leaves out raises the count just as failed() does, and succeeded()
 * sets it back to zero. A second number keeps the count at the last info, warning or severe line,
 * so each of these appears once per series of failures.
 */
#include "agent/communication/PeriodicTaskState.h"

#include <utility>

#include "util/Log.h"

namespace agent {
namespace communication {

namespace {
const char FAILING_FOR[] = "Periodic task has been failing for %ld seconds: %s: %s";
}

PeriodicTaskState::PeriodicTaskState(std::string name, util::Log* log) : name_(std::move(name)), log_(log) {}

void PeriodicTaskState::succeeded(bool debug) {
    if (failures_.load(std::memory_order_relaxed) > 0) {
        failures_.store(0, std::memory_order_relaxed);
        lastLoggedFailures_ = 0;
        KESTROVA_LOGF(log_, util::Log::LOG_INFO, "Successfully handled periodic task %s", name_.c_str());
    }
    if (debug) KESTROVA_LOGF(log_, util::Log::LOG_DEBUG, "Successfully handled periodic task %s", name_.c_str());
}

void PeriodicTaskState::failed(const char* what, std::uint64_t periodSeconds, bool debug) {
    const std::uint64_t failures = failures_.load(std::memory_order_relaxed) + 1;
    failures_.store(failures, std::memory_order_relaxed);
    if (what == nullptr) what = "";
    // Skipped periods count too: with a 10-second period, 61 failures give 610 seconds.
    const long seconds = static_cast<long>(periodSeconds * failures);
    // The thresholds below use >= since skip() also moves the count: a skip at 59 makes it 60, and
    // the run that then fails makes it 61, which brings the warning.
    if (lastLoggedFailures_ == 0) {
        lastLoggedFailures_ = failures;
        KESTROVA_LOGF(log_, util::Log::LOG_INFO, "Exception handling periodic task %s: %s", name_.c_str(), what);
    } else if (failures >= WARNING_FAILURES && lastLoggedFailures_ < WARNING_FAILURES) {
        lastLoggedFailures_ = failures;
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING, FAILING_FOR, seconds, name_.c_str(), what);
    } else if (failures >= SEVERE_FAILURES && lastLoggedFailures_ < SEVERE_FAILURES) {
        lastLoggedFailures_ = failures;
        KESTROVA_LOGF(log_, util::Log::LOG_SEVERE, FAILING_FOR, seconds, name_.c_str(), what);
    }
    if (debug) KESTROVA_LOGF(log_, util::Log::LOG_DEBUG, FAILING_FOR, seconds, name_.c_str(), what);
}

bool PeriodicTaskState::skip(bool debug) {
    const std::uint64_t failures = failures_.load(std::memory_order_relaxed);
    // At 30 the task runs; if it fails, 31 to 35 are skipped, each adding one, and at 36 it runs
    // again. Without counting skips the task would stay stuck at 31.
    if (failures < SKIP_AFTER_FAILURES || failures % SKIP_RHYTHM == 0) return false;
    failures_.store(failures + 1, std::memory_order_relaxed);
    if (debug) {
        KESTROVA_LOGF(log_, util::Log::LOG_DEBUG,
                      "Skipping periodic task %s: Was not successful for more than %lu tries", name_.c_str(),
                      static_cast<unsigned long>(failures + 1));
    }
    return true;
}

}  // namespace communication
}  // namespace agent
