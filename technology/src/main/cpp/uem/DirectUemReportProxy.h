// The report proxy of a Node.js request: knows the request's trace and the
// serial number of its node. For now every visitor writes nothing; the UEM
// attachments come with the report side of real-user monitoring. Owned by the
// request's sensor context; the JavaScript thread.
#pragma once

#include <cstdint>

#include "uem/UemReportProxy.h"

namespace uem {

class DirectUemReportProxy : public UemReportProxy {
public:
    void setTrace(std::uint64_t traceHandle, std::int32_t serialNo) {
        traceHandle_ = traceHandle;
        serialNo_ = serialNo;
    }
    std::uint64_t getTraceHandle() const { return traceHandle_; }
    std::int32_t getSerialNo() const { return serialNo_; }

    std::unique_ptr<AttachmentVisitor> createAttachmentVisitor(std::int32_t attachmentKind) override;

private:
    std::uint64_t traceHandle_ = 0;
    std::int32_t serialNo_ = 0;
};

}  // namespace uem
