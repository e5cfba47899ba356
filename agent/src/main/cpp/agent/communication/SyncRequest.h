// A synchronous request whose answer must come back under the request's own
// content type: the request is refused before sending when the response
// type's default content type differs. Any thread; the dispatcher serialises.
#pragma once

#include <optional>

#include "agent/communication/BaseMessageContext.h"
#include "agent/communication/IllegalResponseException.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/NoResponseException.h"
#include "agent/communication/SendContext.h"
#include "agent/communication/dispatcher/DispatcherEasy.h"

namespace agent {
namespace communication {

// Response: a Message<> type. The request is consumed whatever happens.
// Nothing when the server's answer held no response; the dispatcher's
// exceptions reach the caller. connection null: the shared connection.
template <class Response, class Request>
std::optional<BaseMessageContext> sendSyncRequest(dispatcher::DispatcherEasy& dispatcher, Request request,
                                                  const SendContext& context,
                                                  dispatcher::ISyncConnection* connection = nullptr) {
    typename Response::MessageType probe;
    Response::initialize(&probe);
    if (request->contenttype != probe.contenttype) {
        MessageAllocator::freeUnpacked(request.base());
        throw IllegalResponseException(
            "request content type does not match the response content type, request not sent");
    }
    try {
        return dispatcher.sendSync0(request.base(), request->contenttype, probe.base.descriptor, context, connection);
    } catch (const NoResponseException&) {
        return std::nullopt;
    }
}

}  // namespace communication
}  // namespace agent
