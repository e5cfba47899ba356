/*
 * Holds what is known of a remote host and decides when its endpoint goes into the message. Host
 * name, port and resolved endpoint arrive through separate setters, and the object starts out with
 * resolution pending. An encoder asks shouldWriteEndpoint first and then calls writeEndpoint,
 * which sets the flag that makes later questions answer false.
 */
#include "correlation/attachments/HostnameResolvableAttachment.h"

#include <cstdio>

#include "correlation/attachments/NodeMessageEncoder.h"

namespace correlation {

HostnameResolvableAttachment::HostnameResolvableAttachment(ATTACHMENT_FIELD_ID hostnameFieldId)
    : portNo_(-1), endpointWritten_(false) {
    setHostnameFieldId(hostnameFieldId);
    setResolutionPending(true);
}

// On false, out is left untouched.
bool HostnameResolvableAttachment::getHostname(util::HashableString& out) const {
    if (!hostname_.hasContent()) return false;
    out = hostname_;
    return true;
}

bool HostnameResolvableAttachment::isResolved() const { return resolvedEndpoint_ && resolvedEndpoint_->isResolved(); }

void HostnameResolvableAttachment::setResolvedEndpoint(const util::IpContainer::Ptr& endpoint) {
    // After the swap this local holds the previous endpoint, so its reference is dropped only on
    // return, when the member already has the new one.
    util::IpContainer::Ptr taken = endpoint;
    resolvedEndpoint_.swap(taken);
    setChanged(true);
}

void HostnameResolvableAttachment::setPortNo(int32_t port) { portNo_ = port; }

std::string HostnameResolvableAttachment::endpointToString() const {
    std::string text;
    // The longest text is the IPv6 form: 6 characters of prefix, 32 digits and 7 colons, 46 bytes
    // with the terminator.
    char buffer[64];
    if (resolvedEndpoint_) {
        for (const util::IpContainer::Address& address : resolvedEndpoint_->getAddresses()) {
            const unsigned char* b = address.getBytes();
            if (address.getType() == util::IpContainer::Address::IPv4) {
                std::snprintf(buffer, sizeof(buffer), "IPv4: %u.%u.%u.%u", b[0], b[1], b[2], b[3]);
            } else if (address.getType() == util::IpContainer::Address::IPv6) {
                std::snprintf(buffer, sizeof(buffer),
                              "IPv6: %02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", b[0],
                              b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                              b[15]);
            } else {
                std::snprintf(buffer, sizeof(buffer), "invalid");
            }
            text += '<';
            text += buffer;
            text += "> ";
        }
    }
    // This is the endpoint's own port, not portNo_; without an endpoint it prints -1.
    text += "port=" + std::to_string(resolvedEndpoint_ ? resolvedEndpoint_->getPort() : -1);
    return text;
}

bool HostnameResolvableAttachment::shouldWriteEndpoint(const NodeMessageEncoder& encoder) const {
    if (endpointWritten_) return false;
    // An ended node writes the container even when the port or the addresses are still unknown, as
    // there is no later chance to wait for.
    if (encoder.finished) return true;
    return portNo_ != -1 && resolvedEndpoint_ && resolvedEndpoint_->isResolved() &&
           !resolvedEndpoint_->getAddresses().empty();
}

void HostnameResolvableAttachment::writeEndpoint(AttachmentMessageEncoder& message, int32_t field) {
    // A reference of our own for the write: the processor may replace the endpoint.
    const util::IpContainer::Ptr endpoint = resolvedEndpoint_;
    // The endpoint may be null here, when the node ended before one was stored; the port is passed
    // either way.
    message.putIpContainer(field, endpoint.get(), portNo_);
    endpointWritten_ = true;
}

}  // namespace correlation
