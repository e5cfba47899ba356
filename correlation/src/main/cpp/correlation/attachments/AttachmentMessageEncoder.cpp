#include "correlation/attachments/AttachmentMessageEncoder.h"

#include "protostream/IpContainerEncoding.h"
#include "util/Preconditions.h"

namespace correlation {

protostream::ProtobufMessageEncoder& AttachmentMessageEncoder::checkActive(protostream::ProtobufMessageEncoder& parent) {
    if (!parent.isActive()) util::detail::throwAssertionError("isActive", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    return parent;
}

void AttachmentMessageEncoder::putIpContainer(int32_t field, const util::IpContainer* container, int32_t portOverride) {
    protostream::protocols::messages::attachment::IpContainerEncoder encoder(checkActive(*this), field);
    protostream::encodeIpContainer(container, portOverride, encoder);
}

}  // namespace correlation
