// Where real-user monitoring sends what it learns about a request: attachment
// visitors for the request's trace node. Implementations live with their
// technology adapter; the request's thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "correlation/AttachmentVisitor.h"

namespace uem {

class UemReportProxy {
public:
    virtual ~UemReportProxy() = default;
    // Never null.
    virtual std::unique_ptr<correlation::AttachmentVisitor> createAttachmentVisitor(std::int32_t attachmentKind) = 0;
};

}  // namespace uem
