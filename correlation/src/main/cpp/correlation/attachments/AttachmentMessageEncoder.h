// A protostream encoder of an attachment's message (or of a message nested in
// it) for writes chosen by field number, as the attachment tables give them:
// every write and start first checks that this encoder is active and throws
// util::AssertionErrorException "isActive" otherwise, like the typed encoders.
// Lives on the stack of the thread that writes the node message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protostream/ProtobufMessageEncoder.h"
#include "protostream/protocols/messages/attachment.proto.h"
#include "util/HashableString.h"
#include "util/IpContainer.h"

namespace correlation {

class AttachmentMessageEncoder : public protostream::ProtobufMessageEncoder {
public:
    // Opens the message under the field of its parent. Requires: the parent is
    // active (checked).
    AttachmentMessageEncoder(protostream::ProtobufMessageEncoder& parent, int32_t field)
        : protostream::ProtobufMessageEncoder(checkActive(parent), field) {}

    AttachmentMessageEncoder start(int32_t field) { return AttachmentMessageEncoder(*this, field); }
    void putInt32(int32_t field, int32_t value) {
        requireActive(__PRETTY_FUNCTION__, __FILE__, __LINE__);
        writeInt32(static_cast<uint32_t>(field), value);
    }
    void putInt64(int32_t field, int64_t value) {
        requireActive(__PRETTY_FUNCTION__, __FILE__, __LINE__);
        writeInt64(static_cast<uint32_t>(field), value);
    }
    void putUInt32(int32_t field, uint32_t value) {
        requireActive(__PRETTY_FUNCTION__, __FILE__, __LINE__);
        writeUInt32(static_cast<uint32_t>(field), value);
    }
    void putFixed32(int32_t field, uint32_t value) {
        requireActive(__PRETTY_FUNCTION__, __FILE__, __LINE__);
        writeFixed32(static_cast<uint32_t>(field), value);
    }
    void putFixed64(int32_t field, uint64_t value) {
        requireActive(__PRETTY_FUNCTION__, __FILE__, __LINE__);
        writeFixed64(static_cast<uint32_t>(field), value);
    }
    // A packed repeated field: the values as fixed64 or as int32 varints
    // (negative ones sign-extended); an empty list still writes the field.
    void putPackedFixed64(int32_t field, const std::vector<uint64_t>& values);
    void putPackedInt32(int32_t field, const std::vector<int32_t>& values);
    // The bytes as a length-delimited field, also when there are none.
    void putBytes(int32_t field, const std::string& value) {
        requireActive(__PRETTY_FUNCTION__, __FILE__, __LINE__);
        writeBytes(static_cast<uint32_t>(field), value.data(), value.size());
    }
    void putDouble(int32_t field, double value) {
        requireActive(__PRETTY_FUNCTION__, __FILE__, __LINE__);
        writeDouble(static_cast<uint32_t>(field), value);
    }
    void putFloat(int32_t field, float value) {
        requireActive(__PRETTY_FUNCTION__, __FILE__, __LINE__);
        writeFloat(static_cast<uint32_t>(field), value);
    }
    void putHashableString(int32_t field, const util::HashableString& value) {
        writeHashableString(static_cast<uint32_t>(field), value);
    }
    // The IP container under the field: the port (the override when not
    // negative, else the container's own when not negative) and the addresses.
    void putIpContainer(int32_t field, const util::IpContainer* container, int32_t portOverride);

    // Returns parent; throws "isActive" when it may not open a nested message.
    static protostream::ProtobufMessageEncoder& checkActive(protostream::ProtobufMessageEncoder& parent);
};

}  // namespace correlation
