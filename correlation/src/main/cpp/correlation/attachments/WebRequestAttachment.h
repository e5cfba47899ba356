// The incoming HTTP request a monitored process serves (kind 22), on the entry
// node of its path: request line, client address, headers, cookies,
// parameters, attributes, session entries, server variables, sizes, status,
// server name, context root and application id, and the client and proxy
// addresses the engine derives from forwarded-for data. Every value is sent
// once; the response fields only when the node has ended; late fields only if
// set or announced before the first write. The table says the fields; this
// class adds the feature flags, the derived addresses and the engine's
// post-processing operations. Created by the attachment pool; every operation
// runs under the attachment's lock.
#pragma once

#include <memory>
#include <vector>

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class WebRequestAttachment : public TableAttachment<Attachment> {
public:
    // The late-field flags.
    enum LateFlag { APPLICATION_ID = 0, SERVER_NAME = 1, CONTEXT_ROOT = 2, PROXY_ADDRESSES = 3 };

    static const AttachmentKind& kind();

    WebRequestAttachment() : TableAttachment<Attachment>(kind()) {}

    bool hasApplicationId() const;
    // True when the copy has a text or a hash.
    bool getApplicationId(util::HashableString& out) const;
    // Throws std::invalid_argument when it comes too late (late-field rule).
    void setApplicationId(const util::HashableString& applicationId);
    // True when the copy has a text or a hash.
    bool getServerName(util::HashableString& out) const;
    // Stores the server name; no late-field rule (it is sent only when announced or set by id).
    void setServerName(const util::HashableString& serverName);
    bool getRequestedHostname(util::HashableString& out) const;
    void setRequestedHostname(const util::HashableString& hostname);
    // The forwarded-for values and the peer address; true when there is any.
    bool getForwardedForAndRemoteAddress(std::vector<util::HashableString>& forwardedFor,
                                         util::HashableString& remoteAddress) const;
    void setRemoteAddressContainer(const util::IpContainer& address);
    // The derived addresses; null while not set.
    const util::IpContainer* getRemoteAddressContainer() const { return remoteAddress_.get(); }
    const std::vector<util::IpContainer>* getForwardedFor() const { return proxyAddresses_.get(); }
    // Throws std::invalid_argument when it comes too late (late-field rule).
    void setForwardedFor(const std::vector<util::IpContainer>& proxies);

private:
    void writeCustomStep(int16_t step, AttachmentMessageEncoder& message, NodeMessageEncoder& encoder) override;
    static void writeContainer(const util::IpContainer& container, int32_t field, AttachmentMessageEncoder& message);

    std::unique_ptr<util::IpContainer> remoteAddress_;
    std::unique_ptr<std::vector<util::IpContainer>> proxyAddresses_;
};

}  // namespace correlation
