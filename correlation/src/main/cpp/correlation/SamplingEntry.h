// STAND-IN for the sampling controller's entry until adaptive sampling lands:
// the name and exponent of one sampling decision, shared by pointer. Built by
// the analysis tasks; read by the sub-path's sampling decision.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace correlation {

struct SamplingEntry {
    std::string name;
    // Low 5 bits: one path in every 2^exponent is sampled.
    uint32_t exponent;
};

typedef std::shared_ptr<SamplingEntry> SamplingEntryPtr;

}  // namespace correlation
