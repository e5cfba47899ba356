// The report proxy of a Node.js request: knows the correlation engine, the
// request's trace and the serial number of its node, and writes attachment
// fields straight into the engine; hands serialized messages to the agent's
// dispatcher. Owned by the request's sensor context; the JavaScript thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "uem/UemReportProxy.h"

namespace agent {
namespace communication {
namespace dispatcher {
class DispatcherEasy;
}
}  // namespace communication
}  // namespace agent
namespace correlation {
class Correlation;
}

namespace uem {

class DirectUemReportProxy : public UemReportProxy {
public:
    // The limit of the runtime flag "sensor.stringTruncationLimit.webrequest"
    // when it is not set.
    static constexpr std::int32_t DEFAULT_TRUNCATION_LIMIT = 250;

    // The engine (not owned; may be null: no attachments then) and the
    // truncation limit of the texts its visitors write.
    void setCorrelation(correlation::Correlation* correlation, std::int32_t truncationLimit) {
        correlation_ = correlation;
        truncationLimit_ = truncationLimit;
    }
    void setTrace(std::uint64_t traceHandle, std::int32_t serialNo) {
        traceHandle_ = traceHandle;
        serialNo_ = serialNo;
    }
    // Answers the agent's dispatcher at the time of a send, null while there is
    // none (before start-up, after shutdown): the message is dropped then.
    using DispatcherSource = std::function<agent::communication::dispatcher::DispatcherEasy*()>;
    void setDispatcherSource(DispatcherSource source) { dispatcherSource_ = std::move(source); }
    std::uint64_t getTraceHandle() const { return traceHandle_; }
    std::int32_t getSerialNo() const { return serialNo_; }

    // The do-nothing visitor without an engine or a trace.
    std::unique_ptr<correlation::AttachmentVisitor> createAttachmentVisitor(std::int32_t attachmentKind) override;
    // At normal priority, without dispatching attributes.
    void send(std::int32_t serverId, std::int32_t contentType, const std::vector<std::uint8_t>& bytes) override;

private:
    correlation::Correlation* correlation_ = nullptr;
    DispatcherSource dispatcherSource_;
    std::int32_t truncationLimit_ = DEFAULT_TRUNCATION_LIMIT;
    std::uint64_t traceHandle_ = 0;
    std::int32_t serialNo_ = 0;
};

}  // namespace uem
