/*
 * Turns numeric protocol values into readable names by looking them up in the generated protobuf-c
 * descriptors; each typed function passes its own descriptor to the shared enumValueName.
 */
#include "agent/communication/dispatcher/EnumNames.h"

#include "protocols/dispatching.pb-c.h"

namespace agent {
namespace communication {
namespace dispatcher {

std::string enumValueName(const ProtobufCEnumDescriptor& descriptor, int value) {
    // The lookup gives null for a number the descriptor doesn't list, which can happen with values
    // taken from a received header, so the pointer must be checked before its name is read.
    const ProtobufCEnumValue* entry = protobuf_c_enum_descriptor_get_value(&descriptor, value);
    return entry != nullptr ? entry->name : "<unknown>";
}

std::string contentTypeName(ContentType value) {
    return enumValueName(protocols__dispatching__content__type__descriptor, value);
}
std::string entityTypeName(EntityType value) {
    return enumValueName(protocols__dispatching__entity__type__descriptor, value);
}
std::string mepTypeName(MepType value) { return enumValueName(protocols__dispatching__mep__type__descriptor, value); }
std::string priorityName(Priority value) { return enumValueName(protocols__dispatching__priority__descriptor, value); }
std::string errorCodeName(ErrorCode value) {
    return enumValueName(protocols__dispatching__error__code__descriptor, value);
}
std::string attributeKeyName(AttributeKey value) {
    return enumValueName(protocols__dispatching__attribute__key__descriptor, value);
}

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
