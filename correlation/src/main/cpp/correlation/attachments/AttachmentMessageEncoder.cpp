/*
 * Implements the checked start of nested messages and the writes that need more than one call to
 * the base encoder. The packed writers open a nested encoder under the field, append bare values
 * from last to first and then finish it.
 */
#include "correlation/attachments/AttachmentMessageEncoder.h"

#include "protostream/IpContainerEncoding.h"
#include "protostream/ProtobufOutputStream.h"
#include "util/Preconditions.h"

namespace correlation {

// Hands the parent back so that the check can run inside a constructor's initialiser list, before
// the base class opens the field.
protostream::ProtobufMessageEncoder& AttachmentMessageEncoder::checkActive(
    protostream::ProtobufMessageEncoder& parent) {
    if (!parent.isActive()) util::detail::throwAssertionError("isActive", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    return parent;
}

void AttachmentMessageEncoder::putPackedFixed64(int32_t field, const std::vector<uint64_t>& values) {
    AttachmentMessageEncoder packed(*this, field);
    protostream::ProtobufOutputStream& stream = packed.getStream();
    for (auto value = values.rbegin(); value != values.rend(); ++value) stream.appendFixed64(*value);
    packed.finish();
}

void AttachmentMessageEncoder::putPackedInt32(int32_t field, const std::vector<int32_t>& values) {
    AttachmentMessageEncoder packed(*this, field);
    protostream::ProtobufOutputStream& stream = packed.getStream();
    for (auto value = values.rbegin(); value != values.rend(); ++value) {
        // The value is sign-extended to 64 bits: -1 becomes 0xFFFFFFFFFFFFFFFF and takes ten
        // varint bytes.
        stream.appendVarint(static_cast<uint64_t>(static_cast<int64_t>(*value)));
    }
    packed.finish();
}

void AttachmentMessageEncoder::putIpContainer(int32_t field, const util::IpContainer* container, int32_t portOverride) {
    protostream::protocols::messages::attachment::IpContainerEncoder encoder(checkActive(*this), field);
    protostream::encodeIpContainer(container, portOverride, encoder);
}

}  // namespace correlation
