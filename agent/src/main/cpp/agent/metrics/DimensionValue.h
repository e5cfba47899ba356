// One dimension value of a time series: the text and the code page (CCSID) it
// is written in. A plain value; copied with the dimension set that holds it.
#pragma once

#include <cstdint>
#include <string>

namespace agent {
namespace metrics {

struct DimensionValue {
    // 367 (US-ASCII) for every value the agent builds itself.
    std::uint16_t codePage = 367;
    std::string value;
};

}  // namespace metrics
}  // namespace agent
