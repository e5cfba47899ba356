// Which figure of a series' aggregate a measurement reports; the numbers are
// those of the protocol's AGGREGATION_TYPE, copied into messages unchanged.
#pragma once

#include <cstdint>
#include <string>

namespace agent {
namespace metrics {

enum AggregationType : std::int32_t { AVERAGE = 1, MAX = 2, MIN = 3, SUM = 4 };

// "AVERAGE" ...; another number gives "agent::metrics::AggregationType::Enum(<n>)".
std::string aggregationTypeName(std::int32_t aggregation);

}  // namespace metrics
}  // namespace agent
