#include "agent/communication/dispatcher/EnumNames.h"

#include "protocols/dispatching.pb-c.h"

namespace agent {
namespace communication {
namespace dispatcher {

namespace {
std::string nameOf(const ProtobufCEnumDescriptor& descriptor, int value) {
    const ProtobufCEnumValue* entry = protobuf_c_enum_descriptor_get_value(&descriptor, value);
    return entry != nullptr ? entry->name : "<unknown>";
}
}  // namespace

std::string contentTypeName(ContentType value) {
    return nameOf(protocols__dispatching__content__type__descriptor, value);
}
std::string entityTypeName(EntityType value) { return nameOf(protocols__dispatching__entity__type__descriptor, value); }
std::string mepTypeName(MepType value) { return nameOf(protocols__dispatching__mep__type__descriptor, value); }
std::string priorityName(Priority value) { return nameOf(protocols__dispatching__priority__descriptor, value); }
std::string errorCodeName(ErrorCode value) { return nameOf(protocols__dispatching__error__code__descriptor, value); }
std::string attributeKeyName(AttributeKey value) {
    return nameOf(protocols__dispatching__attribute__key__descriptor, value);
}

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
