/*
 * Builds the message by handing the allocator, the current flag value and the log to the
 * statistics object, which does the actual work.
 */
#include "agent/CorrelationAutosensorStatisticsMessageFactory.h"

#include "correlation/AutosensorStatistics.h"

namespace agent {

CorrelationAutosensorStatisticsMessageFactory::CorrelationAutosensorStatisticsMessageFactory(
    correlation::AutosensorStatistics& statistics, util::FlagRegistry& flags, util::Log* log)
    : statistics_(statistics), logged_(flags.getBoolFlag("debugLogAutosensorStatisticsNative", false)), log_(log) {}

Protocols__Messages__Shared__AutosensorStatistics*
CorrelationAutosensorStatisticsMessageFactory::createAutosensorStatistics(communication::MessageAllocator& allocator) {
    // The flag is read on each call, not once at construction, so a change counts from the next
    // message.
    return statistics_.createMessage(allocator, logged_->get(), log_);
}

}  // namespace agent
