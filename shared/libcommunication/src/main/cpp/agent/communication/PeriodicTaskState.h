// The failure accounting of one periodic task: consecutive failures, log lines
// of growing severity (info at the first, warning at 60, severe at 360) and
// the skip rule that runs a task failing for more than 29 periods only every
// sixth period. Owned by its task; written by the task's timer thread only,
// the failure count readable from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace util {
class Log;
}

namespace agent {
namespace communication {

class PeriodicTaskState {
public:
    static const std::uint64_t WARNING_FAILURES = 60;
    static const std::uint64_t SEVERE_FAILURES = 360;
    // From this many failures on only every SKIP_RHYTHM-th period runs.
    static const std::uint64_t SKIP_AFTER_FAILURES = 30;
    static const std::uint64_t SKIP_RHYTHM = 6;

    // log may be null.
    PeriodicTaskState(std::string name, util::Log* log);

    const std::string& getName() const { return name_; }
    std::uint64_t getFailures() const { return failures_.load(std::memory_order_relaxed); }

    // debug: the flag "debugPeriodicTasks".
    void succeeded(bool debug);
    // periodSeconds: the timer period in whole seconds, for the log lines.
    void failed(const char* what, std::uint64_t periodSeconds, bool debug);
    // True when this run is to be skipped; a skipped run counts as failure.
    [[nodiscard]] bool skip(bool debug);

private:
    std::string name_;
    util::Log* log_;
    std::atomic<std::uint64_t> failures_{0};
    std::uint64_t lastLoggedFailures_ = 0;
};

}  // namespace communication
}  // namespace agent
