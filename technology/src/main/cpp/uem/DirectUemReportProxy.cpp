#include "uem/DirectUemReportProxy.h"

#include "uem/NoopAttachmentVisitor.h"

namespace uem {

std::unique_ptr<AttachmentVisitor> DirectUemReportProxy::createAttachmentVisitor(std::int32_t) {
    return std::make_unique<NoopAttachmentVisitor>();
}

}  // namespace uem
