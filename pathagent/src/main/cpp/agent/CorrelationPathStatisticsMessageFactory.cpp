/*
 * Delegates the message to the statistics collector, adding only the log and the decision whether
 * to write to it.
 */
#include "agent/CorrelationPathStatisticsMessageFactory.h"

#include "correlation/StatisticsCollector.h"

namespace agent {

CorrelationPathStatisticsMessageFactory::CorrelationPathStatisticsMessageFactory(
    correlation::StatisticsCollector& statistics, util::FlagRegistry& flags, util::Log* log)
    : statistics_(statistics), logged_(flags.getBoolFlag("debugLogPathStatisticsNative", false)), log_(log) {}

Protocols__Messages__Shared__PathStatistics* CorrelationPathStatisticsMessageFactory::createPathStatistics(
    communication::MessageAllocator& allocator) {
    // Reading the flag here, not in the constructor, lets logging be switched between two
    // messages.
    return statistics_.createMessage(allocator, logged_->get(), log_);
}

}  // namespace agent
