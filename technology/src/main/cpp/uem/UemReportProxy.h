// Where real-user monitoring sends what it learns about a request: attachment
// visitors for the request's trace node and serialized messages (beacon
// signals) for the monitoring server. Implementations live with their
// technology adapter; the request's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "correlation/AttachmentVisitor.h"

namespace uem {

class UemReportProxy {
public:
    virtual ~UemReportProxy() = default;
    // Never null.
    virtual std::unique_ptr<correlation::AttachmentVisitor> createAttachmentVisitor(std::int32_t attachmentKind) = 0;
    // Queues an encoded message of that content type for server serverId
    // (-1 all servers, 0 any server). Fire and forget: a message that cannot
    // be queued is dropped; nothing is thrown.
    virtual void send(std::int32_t serverId, std::int32_t contentType, const std::vector<std::uint8_t>& bytes) = 0;
};

}  // namespace uem
