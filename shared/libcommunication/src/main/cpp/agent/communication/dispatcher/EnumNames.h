// Names of the routing header's enumeration values, from the generated
// descriptors, for log lines and error texts; "<unknown>" for a value
// without a name. Any thread.
#pragma once

#include <string>

#include "agent/communication/ProtocolTypes.h"

namespace agent {
namespace communication {
namespace dispatcher {

std::string contentTypeName(ContentType value);
std::string entityTypeName(EntityType value);
std::string mepTypeName(MepType value);
std::string priorityName(Priority value);
std::string errorCodeName(ErrorCode value);
std::string attributeKeyName(AttributeKey value);

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
