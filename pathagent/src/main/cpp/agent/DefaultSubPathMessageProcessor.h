// The sub-path road of a process that talks to the server itself: the engine
// serialises sub-paths into the dispatcher's message allocator and each
// message is queued for asynchronous sending as SUB_PATH. Held by the path
// agent; used on the sub-path sender thread (dispatch also on the thread of a
// synchronous send).
#pragma once

#include <atomic>

#include "agent/SubPathMessageProcessor.h"

namespace util {
class Log;
}

namespace agent {

class PathAgent;

namespace communication {
class Dispatcher;
}

class DefaultSubPathMessageProcessor : public SubPathMessageProcessor {
public:
    DefaultSubPathMessageProcessor() : pathAgent_(nullptr) {}

    // Set when the path agent starts its sender. Requires: pathAgent outlives this object.
    void setPathAgent(PathAgent* pathAgent) { pathAgent_ = pathAgent; }

    // Wakes the dispatcher's sender when the run queued messages. Throws
    // util::AssertionErrorException "pathAgent!=NULL" before setPathAgent and
    // "dispatcher!=NULL" while the agent has no dispatcher.
    void sendPaths(correlation::Correlation& correlation, SubPathSender& sender, std::uint32_t sendState) override;
    void visit(const communication::SendContext& sendContext,
               const correlation::SubPathMessageVisitor::Data& data) override;

    // Queues one serialised sub-path (the dispatcher takes the bytes over);
    // with debugLine (the "debugLogPathSendContextNative" flag) one debug line
    // "<prefix>: tagId(..) seqNo(..) SendContext: ..".
    // Messages queued through visit so far; any thread may read.
    std::uint64_t getDispatchedCount() const { return dispatchedCount_.load(); }

    static void dispatch(communication::Dispatcher& dispatcher, const communication::SendContext& sendContext,
                         const correlation::SubPathMessageVisitor::Data& data, util::Log* log, bool debugLine,
                         const char* prefix);

private:
    PathAgent* pathAgent_;
    std::atomic<std::uint64_t> dispatchedCount_{0};
};

}  // namespace agent
