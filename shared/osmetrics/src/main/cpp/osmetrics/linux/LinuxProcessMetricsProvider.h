// The Linux readers of the process provider: CPU times from the OS facade,
// resident memory from /proc/self/statm, and the provider time (monotonic
// nanoseconds since construction). The metrics Linux cannot give have readers
// that say so. Called by the public provider under its lock.
#pragma once

#include <cstdint>
#include <functional>

#include "osmetrics/ProcessMetricsProviderBase.h"

namespace osmetrics {
namespace linux {

class LinuxProcessMetricsProvider : public ProcessMetricsProviderBase {
public:
    LinuxProcessMetricsProvider(util::Log* log, const boost::shared_ptr<util::consumption::Handler>& handler,
                                apr_pool_t* parentPool, const char* name, const ProviderOptions& options);
    ~LinuxProcessMetricsProvider() override = default;

    // Nanoseconds since construction on the monotonic clock.
    uint64_t getProviderTime() const;
    // User and system CPU time of the process and the provider time; false
    // when the facade cannot tell or gives a value beyond the signed range.
    bool getTimes(uint64_t& user, uint64_t& system, uint64_t& real);
    // Resident bytes: the resident pages of /proc/self/statm times the page size.
    [[nodiscard]] bool readProcessMemory(uint64_t& bytes);
    // Not available on Linux: false, nothing written.
    [[nodiscard]] bool readThreadCount(uint32_t& count);
    [[nodiscard]] bool readDiskCounters(uint64_t& bytesRead, uint64_t& bytesWritten, uint64_t& reads, uint64_t& writes);
    [[nodiscard]] bool readPageFaults(uint64_t& faults);
    [[nodiscard]] bool readHandleCount(uint32_t& handles);
    [[nodiscard]] bool readGuiObjectCounts(uint32_t& guiResources, uint32_t& gdiObjects, uint32_t& userObjects);

private:
    std::function<int64_t()> clock_;
    const int64_t timeBase_;
};

}  // namespace linux
}  // namespace osmetrics
