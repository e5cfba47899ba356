// The base of the kinds that name a remote host: the host name as the sensor
// gave it, the port, the resolved addresses the engine's host-name processor
// stores, and whether the IP container has been written (once per attachment).
// Owned like every attachment; its operations run under the attachment's lock.
#pragma once

#include <string>

#include "correlation/attachments/AttachmentMessageEncoder.h"
#include "correlation/detail/Attachment.h"

namespace correlation {

struct NodeMessageEncoder;

class HostnameResolvableAttachment : public Attachment {
public:
    bool getHostname(util::HashableString& out) const override;
    bool isResolved() const override;
    void setResolvedEndpoint(const util::IpContainer::Ptr& endpoint) override;
    void setPortNo(int32_t port) override;
    // "<address> " per address, then "port=" and the endpoint's port.
    std::string endpointToString() const override;

    // The IP container is due: not written yet, and the node has ended or the
    // port is known and the resolution found an address.
    bool shouldWriteEndpoint(const NodeMessageEncoder& encoder) const;
    // Writes the IP container under the field of the kind's message and marks it written.
    void writeEndpoint(AttachmentMessageEncoder& message, int32_t field);

    const util::HashableString& getHostnameValue() const { return hostname_; }
    void setHostname(const util::HashableString& hostname) { hostname_ = hostname; }
    void clearHostname() {
        if (!hostname_.isEmpty()) hostname_ = util::HashableString();
    }
    int32_t getPortNo() const { return portNo_; }
    const util::IpContainer::Ptr& getResolvedEndpoint() const { return resolvedEndpoint_; }
    bool isEndpointWritten() const { return endpointWritten_; }

protected:
    // Requires: hostnameFieldId is the kind's host-name field.
    explicit HostnameResolvableAttachment(ATTACHMENT_FIELD_ID hostnameFieldId);

private:
    util::HashableString hostname_;
    util::IpContainer::Ptr resolvedEndpoint_;
    int32_t portNo_;
    bool endpointWritten_;
};

}  // namespace correlation
