/*
 * Lends this processor's own allocator to the correlation engine for serialising, so that visit
 * can return each buffer to the allocator it came from.
 */
#include "agent/multiprocess/DiscardingSubPathMessageProcessor.h"

#include "agent/SubPathSender.h"
#include "correlation/Correlation.h"

namespace agent {
namespace multiprocess {

void DiscardingSubPathMessageProcessor::sendPaths(correlation::Correlation& correlation, SubPathSender& sender,
                                                  std::uint32_t sendState) {
    correlation.sendPaths(allocator_, sender, sendState);
}

}  // namespace multiprocess
}  // namespace agent
