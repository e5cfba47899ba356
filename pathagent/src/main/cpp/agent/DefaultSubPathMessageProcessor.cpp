/*
 * Carries finished sub-paths from the correlation engine to the dispatcher's queue. sendPaths lets
 * the engine serialise into the dispatcher's allocator; the resulting messages come back through
 * visit, which counts them and has dispatch queue them. The shared counter tells sendPaths whether
 * its run queued something and the sender needs waking. setPathAgent must have been called first.
 */
#include "agent/DefaultSubPathMessageProcessor.h"

#include "agent/PathAgent.h"
#include "agent/SubPathSender.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/GenericUniqueMessage.h"
#include "agent/communication/MessageAllocator.h"
#include "correlation/Correlation.h"
#include "protocols/dispatching.pb-c.h"
#include "util/Log.h"
#include "util/Preconditions.h"

namespace agent {

void DefaultSubPathMessageProcessor::sendPaths(correlation::Correlation& correlation, SubPathSender& sender,
                                               std::uint32_t sendState) {
    KESTROVA_ASSERT_TEXT(pathAgent_ != NULL, "pathAgent!=NULL");
    communication::Dispatcher* dispatcher = pathAgent_->getDispatcher();
    KESTROVA_ASSERT_TEXT(dispatcher != NULL, "dispatcher!=NULL");
    // Compared again after the run: 40 before and 43 after wakes the sender, 40 and 40 leaves it
    // idle.
    const std::uint64_t dispatchedBefore = dispatchedCount_.load();
    correlation.sendPaths(dispatcher->getMessageAllocator(), sender, sendState);
    // The dispatcher's sender idles up to 300 periodic-task intervals (3 s by
    // default) unless woken: finished paths are meant to leave within the
    // sender's 100 ms cycle.
    if (dispatchedCount_.load() != dispatchedBefore) dispatcher->wakeAsyncSender();
}

void DefaultSubPathMessageProcessor::visit(const communication::SendContext& sendContext,
                                           const correlation::SubPathMessageVisitor::Data& data) {
    // Only sendPaths hands messages here, so the agent and its dispatcher exist.
    dispatchedCount_.fetch_add(1);
    dispatch(*pathAgent_->getDispatcher(), sendContext, data, pathAgent_->getLog(),
             pathAgent_->isPathSendContextLogged(), "Dispatched SubPathMessage");
}

void DefaultSubPathMessageProcessor::dispatch(communication::Dispatcher& dispatcher,
                                              const communication::SendContext& sendContext,
                                              const correlation::SubPathMessageVisitor::Data& data, util::Log* log,
                                              bool debugLine, const char* prefix) {
    // The buffer is paired with the allocator of the same dispatcher, the one sendPaths gave the
    // engine to serialise into; other callers must keep that pairing.
    communication::SerializedUniqueMessage message(&dispatcher.getMessageAllocator(), data.buffer,
                                                   static_cast<std::size_t>(data.size),
                                                   PROTOCOLS__DISPATCHING__CONTENT__TYPE__SUB_PATH);
    dispatcher.sendAsync(message, sendContext);
    // The bytes now belong to the dispatcher, so the line uses only the ids and the context, not
    // data.buffer. The checks come first so that the context is described only when the line is
    // written.
    if (debugLine && log != nullptr && log->isEnabled(util::Log::LOG_DEBUG)) {
        log->logf(util::Log::LOG_DEBUG, "%s: tagId(%d) seqNo(%d) SendContext: %s", prefix, data.tagId, data.seqNo,
                  communication::describeMessage(sendContext).c_str());
    }
}

}  // namespace agent
