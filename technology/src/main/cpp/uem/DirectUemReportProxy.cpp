/*
 * Links one request's beacon handling to the correlation engine and to the agent's dispatcher. A
 * visitor is created with the engine, trace, serial number and limit set at that moment, so
 * setCorrelation and setTrace have to come before it. A send depends on none of these; it needs
 * only the dispatcher source.
 */
#include "uem/DirectUemReportProxy.h"

#include <exception>

#include "agent/communication/SendContext.h"
#include "agent/communication/Target.h"
#include "agent/communication/dispatcher/DispatcherEasy.h"
#include "correlation/DirectAttachmentVisitor.h"

namespace uem {

namespace {
// PRIORITY NORMAL of the routing header.
constexpr agent::communication::Priority normalPriority = 2;
}  // namespace

std::unique_ptr<correlation::AttachmentVisitor> DirectUemReportProxy::createAttachmentVisitor(
    std::int32_t attachmentKind) {
    return correlation::DirectAttachmentVisitor::create(correlation_, traceHandle_, serialNo_, attachmentKind,
                                                        truncationLimit_);
}

void DirectUemReportProxy::send(std::int32_t serverId, std::int32_t contentType,
                                const std::vector<std::uint8_t>& bytes) {
    // Only exceptions derived from std::exception end here; others still reach the caller.
    try {
        // Asked again for each message, so the proxy holds no dispatcher pointer across a
        // shutdown. An unset source counts as no dispatcher, because calling an empty
        // std::function would throw.
        agent::communication::dispatcher::DispatcherEasy* dispatcher =
            dispatcherSource_ ? dispatcherSource_() : nullptr;
        if (dispatcher == nullptr) return;
        const agent::communication::SendContext context(0, agent::communication::Target::Server(serverId),
                                                        normalPriority);
        dispatcher->sendAsyncBytes(bytes, static_cast<agent::communication::ContentType>(contentType), context);
    } catch (const std::exception&) {
        // A full queue: the dispatcher has counted the skipped message; the
        // beacon's reply does not depend on it.
    }
}

}  // namespace uem
