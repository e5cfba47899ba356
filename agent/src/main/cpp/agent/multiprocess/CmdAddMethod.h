// Command 1: one method a worker registered, for the companion's method
// registry. Event is built on the registering thread and sent on the thread
// that flushes the worker's queue; EventReceiver runs on the companion's
// receiver thread. Body: id (8), three flags (1 each), class, method and file
// name, base path, return type, parameter count (4) and the parameter types;
// each text a length (4), its bytes and its CCSID (2).
#pragma once

#include <apr.h>

#include <cstddef>
#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "agent/multiprocess/CompanionEventReceiverBase.h"
#include "agent/multiprocess/CompanionMethodDescriptor.h"
#include "agent/multiprocess/WorkerEventBase.h"

namespace instrumentation {
namespace core {
class IMethodRegistry;
class MethodDescriptor;
}  // namespace core
}  // namespace instrumentation

namespace agent {
namespace multiprocess {

class CmdAddMethod {
public:
    class Event : public WorkerEventBase {
    public:
        Event(IMultiProcessHandler* handler, boost::shared_ptr<instrumentation::core::MethodDescriptor> descriptor);
        // Throws util::AssertionErrorException "descriptor!=0".
        [[nodiscard]] bool send(IWorkerEventSender* sender) override;

    private:
        boost::shared_ptr<instrumentation::core::MethodDescriptor> descriptor_;
    };

    class EventReceiver : public CompanionEventReceiverBase {
    public:
        explicit EventReceiver(IMultiProcessHandler* handler) : handler_(handler), methodRegistry_(nullptr) {}
        // Not owned; must accept additions from the receiver thread.
        void setMethodRegistry(instrumentation::core::IMethodRegistry* registry) { methodRegistry_ = registry; }
        // Throws util::AssertionErrorException "methodRegistry!=0" without a
        // registry, MalformedCommandException for a body that is not one method.
        void process(const apr_byte_t* body, std::size_t length) override;
        std::int32_t getCommandId() const override;

    private:
        IMultiProcessHandler* handler_;
        instrumentation::core::IMethodRegistry* methodRegistry_;
    };

    // The descriptor a body describes. Throws MalformedCommandException.
    static CompanionMethodDescriptor::Fields decode(const apr_byte_t* body, std::size_t length);
};

}  // namespace multiprocess
}  // namespace agent
