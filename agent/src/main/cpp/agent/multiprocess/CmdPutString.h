// Command 2: one string of a worker's string cache proxy for the companion's
// string cache. Event is built on any tracing thread and sent on the thread
// that flushes the worker's queue; EventReceiver runs on the companion's
// receiver thread. Body: hash (8), text length L (4), L bytes, CCSID (2).
#pragma once

#include <apr.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "agent/multiprocess/CompanionEventReceiverBase.h"
#include "agent/multiprocess/WorkerEventBase.h"
#include "util/HashableString.h"

namespace util {
class IStringCache;
}

namespace agent {
namespace multiprocess {

class CmdPutString {
public:
    static constexpr std::size_t bodyBytes(std::size_t textLength) { return 14 + textLength; }

    class Event : public WorkerEventBase {
    public:
        Event(IMultiProcessHandler* handler, std::uint64_t hash, std::shared_ptr<const util::HashableString> value);
        // Throws util::AssertionErrorException "value!=0" or "sender!=0".
        [[nodiscard]] bool send(IWorkerEventSender* sender) override;

    private:
        std::uint64_t hash_;
        std::shared_ptr<const util::HashableString> value_;
    };

    class EventReceiver : public CompanionEventReceiverBase {
    public:
        explicit EventReceiver(IMultiProcessHandler* handler) : handler_(handler), stringCache_(nullptr) {}
        // Not owned; must accept puts from the receiver thread.
        void setStringCache(util::IStringCache* stringCache) { stringCache_ = stringCache; }
        // Throws util::AssertionErrorException "stringCache!=0" without a
        // cache, MalformedCommandException for a body that is not one string.
        void process(const apr_byte_t* body, std::size_t length) override;
        std::int32_t getCommandId() const override;

    private:
        IMultiProcessHandler* handler_;
        util::IStringCache* stringCache_;
    };
};

}  // namespace multiprocess
}  // namespace agent
