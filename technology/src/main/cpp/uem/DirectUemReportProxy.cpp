#include "uem/DirectUemReportProxy.h"

#include "correlation/DirectAttachmentVisitor.h"

namespace uem {

std::unique_ptr<correlation::AttachmentVisitor> DirectUemReportProxy::createAttachmentVisitor(
    std::int32_t attachmentKind) {
    return correlation::DirectAttachmentVisitor::create(correlation_, traceHandle_, serialNo_, attachmentKind,
                                                        truncationLimit_);
}

}  // namespace uem
