// The loader configuration of the JVMTI entry points: the base options plus the
// Java agent's own (log path, excludes, method table size, class loader search,
// lock contention monitoring, JDWP), the timer mode "java", the Java debug flags
// and a log file derived from the Java log options. Built on the stack of one
// entry call and used by that thread.
#pragma once

#include <cstdint>
#include <vector>

#include "agent/Configuration.h"

namespace technology {
namespace java {

class JavaConfiguration : public agent::Configuration {
public:
    static constexpr std::int32_t JAVA_TIMER_MODE_BITS = 8;

    // log and flagRegistry are not owned and may be null.
    JavaConfiguration(util::Log* log, util::FlagRegistry* flagRegistry);

    const std::vector<agent::TimerMode>& getTimerModes() const override;
    void buildOptionTable(agent::OptionTable& table) override;
    // The base's merge (always with priority 20), then "unnamed" for an empty
    // agent name and the log file placed in the Java log path.
    bool applyOptions(const agent::OptionProperties& properties, bool environmentFirst, std::int32_t priority) override;

    bool isDebugJavaAgent() const { return debugJavaAgent_ && debugJavaAgent_->get(); }
    const util::String& getLogPath() const { return logPath_; }
    const util::String& getExclude() const { return exclude_; }
    std::uint64_t getMaxMethodTableSize() const { return maxMethodTableSize_; }
    bool isUseBootstrapClassLoaderSearch() const { return useBootstrapClassLoaderSearch_; }
    bool isEnableLockContentionMonitoring() const { return enableLockContentionMonitoring_; }
    bool isJdwpPresent() const { return jdwpPresent_; }

private:
    util::FlagRegistry::BoolHandle debugJavaAgent_;
    util::String logPath_;
    util::String exclude_;
    std::uint64_t maxMethodTableSize_;
    bool useBootstrapClassLoaderSearch_;
    bool enableLockContentionMonitoring_;
    bool jdwpPresent_;
};

}  // namespace java
}  // namespace technology
