// Command 3: one serialised sub-path of a worker with its send context, for
// the companion's dispatcher. Event owns the message bytes (a block of the
// worker's sub-path allocator) until it is written or dropped; it is built
// and sent on the worker's sub-path sender thread. EventReceiver copies the
// message into the dispatcher's allocator and queues it as SUB_PATH, on the
// companion's receiver thread.
// Body: tagId, seqNo, content type (36), target, priority, sub-agent id (4
// each), attribute count (4), the attributes, message size (8), the message.
#pragma once

#include <apr.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "agent/communication/SendContext.h"
#include "agent/multiprocess/CompanionEventReceiverBase.h"
#include "agent/multiprocess/WorkerEventBase.h"
#include "util/AtomicOccurrenceThrottle.h"

namespace correlation {
class SamplingRefresher;
}

namespace agent {

namespace communication {
class Dispatcher;
class MessageAllocator;
}  // namespace communication

namespace multiprocess {

class MultiProcessHandler;

class CmdSendSubPath {
public:
    static constexpr std::int32_t SUB_PATH_CONTENT_TYPE = 36;
    // Attribute parts: the field numbers of the dispatching attribute.
    static constexpr std::int32_t STRING_KEY = 1;
    static constexpr std::int32_t ENUM_KEY = 2;
    static constexpr std::int32_t STRING_VALUE = 3;
    static constexpr std::int32_t BYTES_VALUE = 4;

    // The bytes of a body for this context and message size.
    static std::size_t bodyBytes(const communication::SendContext& sendContext, std::uint64_t messageSize);

    class Event : public WorkerEventBase {
    public:
        // Takes msg over (a block of messageAllocator). Throws
        // util::AssertionErrorException "messageAllocator!=NULL" (msg is then
        // returned to nothing: the caller still owns it).
        Event(const communication::SendContext& sendContext, std::uint8_t* msg, std::size_t size, std::int32_t tagId,
              std::int32_t seqNo, communication::MessageAllocator* messageAllocator);
        // Returns msg to its allocator.
        ~Event() override;
        // An empty message is not written: true, so that the queue drops it.
        [[nodiscard]] bool send(IWorkerEventSender* sender) override;

    private:
        communication::SendContext sendContext_;
        communication::MessageAllocator* messageAllocator_;
        std::uint8_t* msg_;
        std::size_t size_;
        std::int32_t tagId_;
        std::int32_t seqNo_;
    };

    // A body's fields; message points into the body.
    struct Decoded {
        std::int32_t tagId = 0;
        std::int32_t seqNo = 0;
        std::int32_t contentType = 0;
        communication::SendContext sendContext{0, communication::Target::Server(0), 2};
        const apr_byte_t* message = nullptr;
        std::uint64_t size = 0;
    };
    // Throws MalformedCommandException for a short or long body, an
    // unsupported attribute case or a content type other than SUB_PATH.
    static Decoded decode(const apr_byte_t* body, std::size_t length);

    class EventReceiver : public CompanionEventReceiverBase {
    public:
        static constexpr std::int64_t DROP_WARNING_INTERVAL_MILLIS = 300000;

        explicit EventReceiver(MultiProcessHandler* handler);
        // Both not owned; the dispatcher's asynchronous send and the
        // refresher must accept calls from the receiver thread. refresher may be null.
        void setTargets(communication::Dispatcher* dispatcher, correlation::SamplingRefresher* refresher) {
            dispatcher_ = dispatcher;
            refresher_ = refresher;
        }
        // Throws util::AssertionErrorException "dispatcher!=NULL" without a
        // dispatcher, MalformedCommandException (see decode). A message the
        // dispatcher's allocator cannot take is dropped and counted.
        void process(const apr_byte_t* body, std::size_t length) override;
        std::int32_t getCommandId() const override;
        // Messages dropped because the dispatcher's allocator was exhausted.
        std::uint64_t getDroppedCount() const { return dropped_.load(std::memory_order_relaxed); }

    private:
        MultiProcessHandler* handler_;
        communication::Dispatcher* dispatcher_;
        correlation::SamplingRefresher* refresher_;
        std::atomic<std::uint64_t> dropped_;
        util::AtomicOccurrenceThrottle dropThrottle_;
    };
};

}  // namespace multiprocess
}  // namespace agent
