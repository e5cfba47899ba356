// The attributes of values built from what they carry: a sampling percentage
// and a throttle (only the number is written; reading builds the samplers
// anew) and the browser agent's debug settings (their text form).
#pragma once

#include "technology/ws/config/AttributeCodecs.h"
#include "technology/ws/config/ValueAttribute.h"

namespace technology {
namespace ws {
namespace config {

using PercentageAttribute = ValueAttribute<PercentageCodec>;
// Request threads may draw from the throttle while a configuration is read
// into it: the samplers are replaced through their atomics.
using MultiThrottleAttribute = ValueAttribute<MultiThrottleCodec>;
using UEMDebugSettingsAttribute = ValueAttribute<UemDebugSettingsCodec>;

}  // namespace config
}  // namespace ws
}  // namespace technology
