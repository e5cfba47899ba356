// Typed registrations with the periodic message center:
// PeriodicRequestTaskHandler<Request<...>> builds a request through the
// subsystem's function and hands the typed response to its handler;
// PeriodicEventTaskHandler<Message<...>> builds an event (or nothing this
// time). Created by the registering subsystem; the center's registration
// shares them; their functions run on the center's timer threads.
#pragma once

#include <utility>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "agent/communication/BaseMessageContext.h"
#include "agent/communication/Message.h"
#include "agent/communication/MessageDescriptor.h"
#include "agent/communication/PeriodicMessageCenter.h"
#include "agent/communication/Request.h"

namespace agent {
namespace communication {
namespace detail {

template <class R>
class PeriodicRequestTaskHandler {
public:
    using RequestType = typename R::RequestMessage::MessageType;
    using ResponseContext = MessageContext<typename R::ResponseMessage>;
    using CreateFunction = boost::function<RequestType*(MessageAllocator&)>;
    using HandleFunction = boost::function<void(const ResponseContext&)>;

    PeriodicRequestTaskHandler(CreateFunction create, HandleFunction handle)
        : create_(std::move(create)), handle_(std::move(handle)) {}

    ProtobufCMessage* createRequest(MessageAllocator& allocator) {
        RequestType* request = create_(allocator);
        return request != nullptr ? &request->base : nullptr;
    }
    // Calls the handler with the typed context; an empty handler throws
    // boost::bad_function_call.
    void handleResponse(const BaseMessageContext& response) {
        const ResponseContext typed(response, response.message);
        handle_(typed);
    }

    // settings.name defaults to the request type's full protobuf name.
    static void registerWith(PeriodicMessageCenter& center, ContentType contentType,
                             const boost::shared_ptr<PeriodicRequestTaskHandler>& handler,
                             PeriodicTaskSettings settings, const boost::function<void()>& onFailure) {
        if (settings.name == nullptr) {
            settings.name = descriptorOf(static_cast<typename R::RequestMessage*>(nullptr))->name;
        }
        center.registerPeriodicRequest(
            contentType, [handler](MessageAllocator& allocator) { return handler->createRequest(allocator); },
            [handler](const BaseMessageContext& response) { handler->handleResponse(response); },
            descriptorOf(static_cast<typename R::ResponseMessage*>(nullptr)), settings, onFailure);
    }

private:
    CreateFunction create_;
    HandleFunction handle_;
};

template <class M>
class PeriodicEventTaskHandler {
public:
    using EventType = typename M::MessageType;
    // Null: nothing to send this time.
    using CreateFunction = boost::function<EventType*(MessageAllocator&)>;

    explicit PeriodicEventTaskHandler(CreateFunction create) : create_(std::move(create)) {}

    ProtobufCMessage* createMessage(MessageAllocator& allocator) {
        EventType* event = create_(allocator);
        return event != nullptr ? &event->base : nullptr;
    }

    // settings.name defaults to the event type's full protobuf name; sync:
    // on the timer aligned to cluster time.
    static void registerWith(PeriodicMessageCenter& center, ContentType contentType,
                             const boost::shared_ptr<PeriodicEventTaskHandler>& handler, PeriodicTaskSettings settings,
                             bool sync = false) {
        if (settings.name == nullptr) settings.name = descriptorOf(static_cast<M*>(nullptr))->name;
        auto create = [handler](MessageAllocator& allocator) { return handler->createMessage(allocator); };
        if (sync) {
            center.registerSyncPeriodicEvent(contentType, create, settings);
        } else {
            center.registerPeriodicEvent(contentType, create, settings);
        }
    }

private:
    CreateFunction create_;
};

}  // namespace detail
}  // namespace communication
}  // namespace agent
