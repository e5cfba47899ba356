// The 32-bit protocol values the message layer passes around without pulling in
// the generated headers: content type, entity type, priority and the rest of
// the routing header's enumerations (wire values of protocols.dispatching).
#pragma once

#include <cstdint>

namespace agent {
namespace communication {

using ContentType = std::int32_t;
using EntityType = std::int32_t;
using Priority = std::int32_t;
using MepType = std::int32_t;
using ErrorCode = std::int32_t;
using AttributeKey = std::int32_t;

}  // namespace communication
}  // namespace agent
