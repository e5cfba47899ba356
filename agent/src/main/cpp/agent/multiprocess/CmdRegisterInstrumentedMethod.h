// Command 6: the sensor names a worker placed on one method, for the
// companion's deployed sensors. Event is built on the instrumenting thread
// and sent on the thread that flushes the worker's queue; EventReceiver runs
// on the companion's receiver thread. Body: id (8), name count (4), then each
// name as a length (4) and its bytes, ascending; an empty set travels as one
// empty name.
#pragma once

#include <apr.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "agent/multiprocess/CompanionEventReceiverBase.h"
#include "agent/multiprocess/WorkerEventBase.h"

namespace instrumentation {
namespace core {
class IDeployedSensors;
}
}  // namespace instrumentation

namespace agent {
namespace multiprocess {

class CmdRegisterInstrumentedMethod {
public:
    struct Decoded {
        std::uint64_t methodId = 0;
        std::set<std::string> sensorNames;
    };

    class Event : public WorkerEventBase {
    public:
        Event(IMultiProcessHandler* handler, std::uint64_t methodId, std::set<std::string> sensorNames);
        [[nodiscard]] bool send(IWorkerEventSender* sender) override;

    private:
        std::uint64_t methodId_;
        std::set<std::string> sensorNames_;
    };

    class EventReceiver : public CompanionEventReceiverBase {
    public:
        explicit EventReceiver(IMultiProcessHandler* handler) : handler_(handler), deployedSensors_(nullptr) {}
        // Not owned; must accept registrations from the receiver thread.
        void setDeployedSensors(instrumentation::core::IDeployedSensors* sensors) { deployedSensors_ = sensors; }
        // Throws util::AssertionErrorException "deployedSensors!=0" without a
        // target, MalformedCommandException for a body that is not one method.
        void process(const apr_byte_t* body, std::size_t length) override;
        std::int32_t getCommandId() const override;

    private:
        IMultiProcessHandler* handler_;
        instrumentation::core::IDeployedSensors* deployedSensors_;
    };

    // Throws MalformedCommandException.
    static Decoded decode(const apr_byte_t* body, std::size_t length);
};

}  // namespace multiprocess
}  // namespace agent
