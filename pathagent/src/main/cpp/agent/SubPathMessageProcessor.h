// Where the sub-path sender hands serialised sub-paths: to the dispatcher in a
// process that talks to the server, to the companion in a cluster worker.
// Owned by the path agent; called on the sub-path sender thread only.
#pragma once

#include <cstdint>

#include "correlation/SubPathMessageVisitor.h"

namespace correlation {
class Correlation;
}

namespace agent {

class SubPathSender;

class SubPathMessageProcessor {
public:
    SubPathMessageProcessor() = default;
    virtual ~SubPathMessageProcessor() = default;
    SubPathMessageProcessor(const SubPathMessageProcessor&) = delete;
    SubPathMessageProcessor& operator=(const SubPathMessageProcessor&) = delete;

    // Sends one serialised sub-path; takes the message bytes over.
    virtual void visit(const communication::SendContext& sendContext,
                       const correlation::SubPathMessageVisitor::Data& data) = 0;
    // Lets the engine serialise what the correlation::SendState bits select,
    // with the sender as visitor.
    virtual void sendPaths(correlation::Correlation& correlation, SubPathSender& sender, std::uint32_t sendState) = 0;
    // At the sender's stop, after the last sub-paths and the polling tasks'
    // last poll: reports what was dropped and not told yet.
    virtual void finish() {}
};

}  // namespace agent
