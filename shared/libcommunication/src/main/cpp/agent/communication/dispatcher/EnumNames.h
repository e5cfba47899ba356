// Names of the routing header's enumeration values, from the generated
// descriptors, for log lines and error texts; "<unknown>" for a value
// without a name. Any thread.
#pragma once

#include <string>

#include <protobuf-c/protobuf-c.h>

#include "agent/communication/ProtocolTypes.h"

namespace agent {
namespace communication {
namespace dispatcher {

// The name of a value of any generated enumeration.
std::string enumValueName(const ProtobufCEnumDescriptor& descriptor, int value);
std::string contentTypeName(ContentType value);
std::string entityTypeName(EntityType value);
std::string mepTypeName(MepType value);
std::string priorityName(Priority value);
std::string errorCodeName(ErrorCode value);
std::string attributeKeyName(AttributeKey value);

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
