// Typed wrappers around the functions a subsystem registers for the server's
// requests: RequestHandler (returns the answer), RequestHandlerAsync (answers
// later with sendAsync and the request's message id) and EventHandler (no
// answer). Created by the registering subsystem, shared with the dispatcher;
// their functions run on the request-handler threads.
#pragma once

#include <functional>
#include <memory>

#include "agent/communication/BaseMessageContext.h"
#include "agent/communication/MessageDescriptor.h"
#include "agent/communication/Request.h"
#include "agent/communication/dispatcher/CoreDispatcher.h"

namespace agent {
namespace communication {
namespace detail {

// Adapts a function on typed messages to the untyped callback the dispatcher takes. The function
// returns the answer itself, so this form suits work that finishes within the call.
template <class R>
class RequestHandler {
public:
    using RequestContext = MessageContext<typename R::RequestMessage>;
    using Function = std::function<typename R::ResponseMessage::MessageType*(const RequestContext&, MessageAllocator&)>;

    explicit RequestHandler(Function function) : function_(std::move(function)) {}

    // An empty function_ makes this throw std::bad_function_call, which is not caught here.
    ProtobufCMessage* handle(const BaseMessageContext& request, MessageAllocator& allocator) {
        const RequestContext typed(request, request.message);
        auto* response = function_(typed, allocator);
        // The answer is passed on by the address of its base member, not copied; null stays null,
        // as there is no struct to take a member of.
        return response != nullptr ? &response->base : nullptr;
    }

    // D: Dispatcher or the core dispatcher.
    template <class D>
    static void registerWith(D& dispatcher, ContentType contentType, const std::shared_ptr<RequestHandler>& handler,
                             bool needsManagedThread) {
        // The lambda holds the shared pointer by value, so the handler lives as long as the
        // registered function does, even after the subsystem drops its own pointer. The null
        // pointer cast serves only to deduce the template arguments of descriptorOf, which does
        // not read it but initialises a probe struct.
        dispatcher.registerRequestHandler(
            contentType,
            [handler](const BaseMessageContext& request, MessageAllocator& allocator) {
                return handler->handle(request, allocator);
            },
            needsManagedThread, descriptorOf(static_cast<typename R::RequestMessage*>(nullptr)));
    }

private:
    Function function_;
};

// The function returns nothing here, so whatever the later answer needs, such as the request's
// message id, must be kept by the function before it returns.
template <class R>
class RequestHandlerAsync {
public:
    using RequestContext = MessageContext<typename R::RequestMessage>;
    using Function = std::function<void(const RequestContext&, MessageAllocator&)>;

    explicit RequestHandlerAsync(Function function) : function_(std::move(function)) {}

    void handle(const BaseMessageContext& request, MessageAllocator& allocator) {
        const RequestContext typed(request, request.message);
        function_(typed, allocator);
    }

    // D: Dispatcher or the core dispatcher.
    template <class D>
    static void registerWith(D& dispatcher, ContentType contentType,
                             const std::shared_ptr<RequestHandlerAsync>& handler, bool needsManagedThread) {
        // Needs its own registration call, since this lambda has no message to return.
        dispatcher.registerAsyncRequestHandler(
            contentType,
            [handler](const BaseMessageContext& request, MessageAllocator& allocator) {
                handler->handle(request, allocator);
            },
            needsManagedThread, descriptorOf(static_cast<typename R::RequestMessage*>(nullptr)));
    }

private:
    Function function_;
};

// Takes a single message type T instead of a Request pair, as an event has no answer type.
template <class T>
class EventHandler {
public:
    using EventContext = MessageContext<T>;
    using Function = std::function<void(const EventContext&, MessageAllocator&)>;

    explicit EventHandler(Function function) : function_(std::move(function)) {}

    ProtobufCMessage* handle(const BaseMessageContext& event, MessageAllocator& allocator) {
        const EventContext typed(event, event.message);
        function_(typed, allocator);
        // Null is what RequestHandler also returns when its function gives no answer, which lets
        // events use registerRequestHandler with the same callback shape.
        return nullptr;
    }

    // D: Dispatcher or the core dispatcher.
    template <class D>
    static void registerWith(D& dispatcher, ContentType contentType, const std::shared_ptr<EventHandler>& handler,
                             bool needsManagedThread) {
        dispatcher.registerRequestHandler(
            contentType,
            [handler](const BaseMessageContext& event, MessageAllocator& allocator) {
                return handler->handle(event, allocator);
            },
            needsManagedThread, descriptorOf(static_cast<T*>(nullptr)));
    }

private:
    Function function_;
};

}  // namespace detail
}  // namespace communication
}  // namespace agent
