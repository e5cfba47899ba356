// The shared routines that write a util::IpContainer and its addresses into
// the nested IP-container and IP-number messages of the trace attachments.
// Called by the thread that builds the message, on its encoders.
#pragma once

#include "protostream/protocols/messages/attachment.proto.h"
#include "util/IpContainer.h"

namespace protostream {

// Fills an open IP-container encoder from a shared container (which may be
// absent) and finishes it. A port override of 0 or more replaces the
// container's port. Addresses appear on the wire in container order.
// Throws util::AssertionErrorException "isActive" through an inactive encoder.
void encodeIpContainer(const util::IpContainer* container, int portOverride,
                       protocols::messages::attachment::IpContainerEncoder& encoder);
// The same with the container given directly and always its own port.
void encodeIpContainerMessage(const util::IpContainer& container,
                              protocols::messages::attachment::IpContainerEncoder& encoder);
// Fills an open IP-number encoder from one address (the type and its 4 or 16
// bytes; other types an empty value) and finishes it.
void encodeIpNumber(const util::IpContainer::Address& address,
                    protocols::messages::attachment::IpNumberEncoder& encoder);

}  // namespace protostream
