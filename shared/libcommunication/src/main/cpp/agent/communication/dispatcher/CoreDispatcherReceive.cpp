// The receiving half of the core dispatcher: response containers, the queues
// of server requests and the request-handler threads.
#include <memory>

#include "agent/communication/ICommunication.h"
#include "agent/communication/IllegalResponseException.h"
#include "agent/communication/NoResponseException.h"
#include "agent/communication/ResponseErrorException.h"
#include "agent/communication/dispatcher/CoreDispatcher.h"
#include "agent/communication/dispatcher/EnumNames.h"
#include "agent/communication/dispatcher/MessageLog.h"
#include "agent/communication/dispatcher/SyncRequestList.h"
#include "protocols/dispatching.pb-c.h"
#include "util/ITimeProvider.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/ThreadName.h"
#include "util/consumption/ThreadScope.h"
#include "util/protobuf/ErrorSlot.h"

namespace agent {
namespace communication {
namespace dispatcher {

namespace {

// Frees a decoded container whatever happens to the headers in it.
struct ContainerOwner {
    Protocols__Dispatching__EnvelopeContainer* container;
    ~ContainerOwner() {
        // A null container means there is nothing left to free; handleReceivedMessage sets it to
        // null once it has freed the container itself, so the destructor doesn't free it twice.
        if (container != nullptr) {
            MessageAllocator::freeUnpacked(&container->base);
        }
    }
};

// The result is allocated from the given allocator, not from the container, so it can outlive the
// container's release. Null means the bytes could not be unpacked, and both callers check for it.
ProtobufCMessage* decode(const ProtobufCMessageDescriptor* descriptor, MessageAllocator& allocator,
                         const ProtobufCBinaryData& content) {
    return util::protobuf::unpackMessage(descriptor, allocator.getProtobufCAllocator(), content.len, content.data);
}

}  // namespace

void CoreDispatcher::registerRequestHandler(ContentType contentType, RequestFunction function, bool needsManagedThread,
                                            const ProtobufCMessageDescriptor* descriptor) {
    util::LockGuard guard(requestMonitor_);
    // The subscript creates the entry or reuses the one already there, so registering a content
    // type again replaces its earlier handler. A null descriptor makes queueRequest skip the type
    // as if it had no handler.
    HandlerEntry& entry = requestHandlers_[contentType];
    entry.needsManagedThread = needsManagedThread;
    entry.function = std::move(function);
    entry.descriptor = descriptor;
}

void CoreDispatcher::registerAsyncRequestHandler(ContentType contentType, AsyncRequestFunction function,
                                                 bool needsManagedThread,
                                                 const ProtobufCMessageDescriptor* descriptor) {
    util::LockGuard guard(requestMonitor_);
    // This table is separate from the one for synchronous handlers. When a content type is in
    // both, lookups try the synchronous table first and this entry is not used.
    HandlerEntry& entry = asyncRequestHandlers_[contentType];
    entry.needsManagedThread = needsManagedThread;
    entry.asyncFunction = std::move(function);
    entry.descriptor = descriptor;
}

// Walks every message of every envelope, letting handleHeader fill the result or set a failure,
// and raises failures only after the loop. Requests from the server that came in the same
// container are therefore already queued when an exception leaves this method.
std::optional<BaseMessageContext> CoreDispatcher::handleReceivedMessage(
    Protocols__Dispatching__EnvelopeContainer* container, SyncRequestList& requests,
    const ProtobufCMessageDescriptor* responseDescriptor) {
    // Covers exceptions that the catch below does not take, which would otherwise leave the method
    // without the container being freed.
    ContainerOwner owner{container};
    std::optional<BaseMessageContext> result;
    bool mismatch = false;
    bool decodingFailed = false;
    std::unique_ptr<ResponseErrorException> heldError;
    for (std::size_t e = 0; container != nullptr && e < container->n_envelope; ++e) {
        const Protocols__Dispatching__TenantEnvelope* envelope = container->envelope[e];
        for (std::size_t m = 0; envelope != nullptr && m < envelope->n_message; ++m) {
            // The try block sits inside the loop so that one bad message costs only itself; the
            // messages after it are still handled.
            try {
                handleHeader(envelope->message[m], requests, responseDescriptor, result, mismatch, decodingFailed,
                             heldError);
            } catch (const std::exception& error) {
                KESTROVA_LOGF(log(), util::Log::LOG_WARNING, "Exception parsing messages: %s, skipped", error.what());
            }
        }
    }
    // The headers die here, before any of the outcomes below is raised or returned, so nothing
    // kept from the loop may point into the container.
    MessageAllocator::freeUnpacked(&container->base);
    owner.container = nullptr;
    // The order of these checks sets which failure wins: a content type mismatch hides a decoding
    // failure, and both hide an error response from the server.
    if (mismatch) {
        throw IllegalResponseException("response message doesn't match expected content type");
    }
    if (decodingFailed) {
        std::string text = "error parsing response";
        util::protobuf::ErrorSlot error;
        util::protobuf::takeError(error);
        // Code 0 means no detail was recorded, and the plain text is used. With code 3 and text
        // "bad tag" the message reads "error parsing response: bad tag (protobuf error code 3)".
        if (error.code != 0) {
            text += ": " + error.text + " (protobuf error code " + std::to_string(error.code) + ")";
        }
        throw IllegalResponseException(text);
    }
    if (heldError) {
        throw *heldError;
    }
    // Only a request has to be answered; heartbeat and shutdown may go without an answer, and the
    // caller then gets an empty optional.
    if (requests.mepType == PROTOCOLS__DISPATCHING__MEP__TYPE__REQUEST && !result &&
        requests.contentType != PROTOCOLS__DISPATCHING__CONTENT__TYPE__HEARTBEAT &&
        requests.contentType != PROTOCOLS__DISPATCHING__CONTENT__TYPE__SHUTDOWN) {
        throw NoResponseException();
    }
    return result;
}

// Sorts one header into a response to our own request or a request from the server. Failures that
// concern the caller are stored in the reference parameters, because the caller's loop logs and
// skips a thrown std::exception.
void CoreDispatcher::handleHeader(const Protocols__Dispatching__Message* header, SyncRequestList& requests,
                                  const ProtobufCMessageDescriptor* responseDescriptor,
                                  std::optional<BaseMessageContext>& result, bool& mismatch, bool& decodingFailed,
                                  std::unique_ptr<ResponseErrorException>& heldError) {
    if (debugCommunication()) {
        log_message(log(), "Message received", header);
    }
    if (requests.mepType == PROTOCOLS__DISPATCHING__MEP__TYPE__REQUEST &&
        header->meptype == PROTOCOLS__DISPATCHING__MEP__TYPE__RESPONSE) {
        bool known = false;
        // The list may hold several requests sent together, and a response may answer any of them:
        // with ids 7 and 8 in the list, 8 is accepted and 9 is refused.
        for (const SyncRequestList::Entry& entry : requests.entries) {
            known = known || entry.messageId == header->messageid;
        }
        if (!known) {
            throw IllegalResponseException("received a response that doesn't match to this request");
        }
        if (header->contenttype != requests.contentType) {
            KESTROVA_LOGF(log(), util::Log::LOG_WARNING,
                          "Response message has unexpected content type. Expected: %s, received: %s",
                          contentTypeName(requests.contentType).c_str(), contentTypeName(header->contenttype).c_str());
            // Recorded instead of thrown, so the remaining messages are still handled before
            // handleReceivedMessage raises it.
            mismatch = true;
            return;
        }
        // The content of an error response is not decoded. If several arrive, the last one
        // replaces those before it.
        if (header->errorcode != PROTOCOLS__DISPATCHING__ERROR__CODE__NO_ERROR) {
            heldError.reset(new ResponseErrorException(header, allocator_));
            return;
        }
        if (responseDescriptor == nullptr) {
            return;
        }
        ProtobufCMessage* content = decode(responseDescriptor, allocator_, header->messagecontent);
        if (content == nullptr) {
            // Counts as a failure only if there were bytes to decode; with empty content the
            // result just stays unset.
            decodingFailed = decodingFailed || header->messagecontent.len > 0;
            return;
        }
        // A later matching response replaces an earlier one, so the last one decoded is returned.
        result.emplace(content, allocator_, header);
        return;
    }
    // Reached when our side sent something other than a request, so there is nothing this response
    // could belong to.
    if (header->meptype == PROTOCOLS__DISPATCHING__MEP__TYPE__RESPONSE) {
        throw IllegalResponseException("received a response for no request");
    }
    // This only warns; the request is queued below like any other.
    if (requests.priority == PROTOCOLS__DISPATCHING__PRIORITY__HIGH &&
        requests.contentType != PROTOCOLS__DISPATCHING__CONTENT__TYPE__SHUTDOWN) {
        KESTROVA_LOGF(log(), util::Log::LOG_WARNING,
                      "Received a request of type %s on a high priority request from our side",
                      contentTypeName(header->contenttype).c_str());
    }
    queueRequest(header, header->contenttype);
}

// Decodes the request on the receiving thread and leaves running it to a handler thread. The
// monitor is taken twice, for the lookup and for the insertion, so that unpacking doesn't hold up
// other threads.
void CoreDispatcher::queueRequest(const Protocols__Dispatching__Message* header, ContentType contentType) {
    const std::string typeName = contentTypeName(contentType);
    if (header->target != PROTOCOLS__DISPATCHING__ENTITY__TYPE__AGENT) {
        KESTROVA_LOGF(log(), util::Log::LOG_WARNING, "Received a request with non-agent entity type %s (%d)",
                      entityTypeName(header->target).c_str(), header->target);
        return;
    }
    const ProtobufCMessageDescriptor* descriptor = nullptr;
    bool needsManagedThread = false;
    {
        util::LockGuard guard(requestMonitor_);
        auto found = requestHandlers_.find(contentType);
        if (found == requestHandlers_.end()) {
            found = asyncRequestHandlers_.find(contentType);
            if (found == asyncRequestHandlers_.end()) {
                found = requestHandlers_.end();
            }
        }
        if (found != requestHandlers_.end()) {
            descriptor = found->second.descriptor;
            needsManagedThread = found->second.needsManagedThread;
        }
    }
    if (descriptor == nullptr) {
        KESTROVA_LOGF(log(), util::Log::LOG_WARNING, "Could not find a handler for type %s (%d), skipped.",
                      typeName.c_str(), contentType);
        return;
    }
    // Once the managed thread has failed to attach, nothing would take requests from its queue, so
    // they are refused here instead of piling up.
    if (needsManagedThread && !managedThreadsAvailable_.load()) {
        KESTROVA_LOGF(log(), util::Log::LOG_WARNING,
                      "Could not dispatch message with type %s (%d), because it needs a managed thread, skipped.",
                      typeName.c_str(), contentType);
        return;
    }
    ProtobufCMessage* content = decode(descriptor, allocator_, header->messagecontent);
    if (content == nullptr) {
        KESTROVA_LOGF(log(), util::Log::LOG_WARNING, "Could not unpack request with type %s (%d), skipped.",
                      typeName.c_str(), contentType);
        return;
    }
    BaseMessageContext context(content, allocator_, header);
    util::LockGuard guard(requestMonitor_);
    RequestQueue* queue = &requestQueue_;
    if (needsManagedThread) {
        // The managed thread starts with the first request that needs it. Checking and creating
        // under the monitor keeps two receiving threads from both starting one.
        if (!managedRequestHandlerThread_ && !shuttingDown_.load()) {
            managedRequestHandlerThread_.reset(new util::AprThread<CoreDispatcher*, int>(
                [](CoreDispatcher* self) { return self->runManagedRequestHandler(); }, this));
            managedRequestHandlerThread_->start();
        }
        queue = &managedRequestQueue_;
    }
    // High priority goes to the front, so later ones overtake earlier ones: with A and B waiting,
    // H1 and then H2 give the order H2, H1, A, B.
    if (header->priority == PROTOCOLS__DISPATCHING__PRIORITY__HIGH) {
        queue->push_front(std::move(context));
    } else {
        queue->push_back(std::move(context));
    }
}

int CoreDispatcher::runRequestHandler() {
    util::consumption::ThreadScope* scope = nullptr;
    static_cast<void>(util::setCurrentThreadName("requesthandler"));  // a refused name only changes what top -H shows
    try {
        // A failure here is ignored, since requests must be served even without the scope.
        util::consumption::ThreadScope::create(scope, consumptionHandler_, "requesthandler");
    } catch (...) {
    }
    serveRequests(false, "requests", scope);
    util::consumption::ThreadScope::finish(scope);
    return 0;
}

void CoreDispatcher::serveRequests(bool managed, const char* requests, util::consumption::ThreadScope* scope) {
    // The flag is checked before each request, so requests still queued at shutdown are not
    // started by this loop.
    while (!shuttingDown_.load()) {
        try {
            // False means the queue was empty or has just been emptied. With three requests
            // waiting the calls return true, true and false, so the thread waits only after the
            // third.
            if (!handleNextRequest(managed)) {
                // A signal ends the wait only at shutdown.
                (void)requestHandlersWake_.waitFor(REQUEST_POLL_MICROS);
            }
        } catch (const std::exception& error) {
            // The request has already left the queue when its handler throws, so it is not tried
            // again and the loop goes on with the next one.
            KESTROVA_LOGF(log(), util::Log::LOG_SEVERE, "Exception handling %s: %s", requests, error.what());
        } catch (...) {
            KESTROVA_LOGF(log(), util::Log::LOG_SEVERE, "Unknown error handling %s", requests);
        }
        util::consumption::ThreadScope::update(scope);
    }
}

int CoreDispatcher::runManagedRequestHandler() {
    static_cast<void>(
        util::setCurrentThreadName("kestrovarequesthandler"));  // a refused name only changes what top -H shows
    try {
        attachCurrentThread("kestrovarequesthandler", true);
    } catch (const std::exception& error) {
        // Tells queueRequest to refuse further requests that need this thread, as the thread ends
        // here.
        managedThreadsAvailable_ = false;
        KESTROVA_LOGF(log(), util::Log::LOG_SEVERE, "Could not attach thread to runtime: %s", error.what());
        return THREAD_ERROR_STATUS;
    } catch (...) {
        managedThreadsAvailable_ = false;
        return THREAD_ERROR_STATUS;
    }
    // Returns only at shutdown, after which the same thread that attached detaches itself.
    serveRequests(true, "managed requests", nullptr);
    try {
        detachCurrentThread();
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log(), util::Log::LOG_SEVERE, "Could not detach thread from runtime: %s", error.what());
        return THREAD_ERROR_STATUS;
    } catch (...) {
        return THREAD_ERROR_STATUS;
    }
    return 0;
}

bool CoreDispatcher::handleNextRequest(bool managed) {
    std::optional<BaseMessageContext> request;
    RequestFunction function;
    AsyncRequestFunction asyncFunction;
    bool more;
    {
        // Held only while taking the request and copying its handler. The handler runs without the
        // monitor, so receiving threads can go on queueing and a handler may register others.
        util::LockGuard guard(requestMonitor_);
        RequestQueue& queue = managed ? managedRequestQueue_ : requestQueue_;
        if (queue.empty()) {
            return false;
        }
        request.emplace(std::move(queue.front()));
        queue.pop_front();
        more = !queue.empty();
        // The handler is looked up again rather than kept with the request, so the registration in
        // force now is the one that runs.
        auto found = requestHandlers_.find(request->contentType);
        if (found != requestHandlers_.end()) {
            function = found->second.function;
        } else {
            auto async = asyncRequestHandlers_.find(request->contentType);
            if (async != asyncRequestHandlers_.end()) {
                asyncFunction = async->second.asyncFunction;
            }
        }
    }
    // Time is taken only while communication debugging is on; a null provider switches off both
    // the measurement and its log line.
    util::ITimeProvider* time = debugCommunication() ? agent_->getTimeProvider() : nullptr;
    const std::uint64_t start = time != nullptr ? time->getTicks() : 0;
    ProtobufCMessage* response = nullptr;
    if (function) {
        response = function(*request, allocator_);
    } else if (asyncFunction) {
        asyncFunction(*request, allocator_);
    }
    if (time != nullptr) {
        util::Log* current = log();
        if (current != nullptr && current->isEnabled(util::Log::LOG_DEBUG)) {
            const std::int64_t elapsed = time->ticksToMicros(static_cast<std::int64_t>(time->getTicks() - start));
            current->logf(util::Log::LOG_DEBUG, "Handling request %s[contenttype=%d messageid=%u] took %luus",
                          request->message->descriptor->name, request->contentType, request->messageId,
                          static_cast<unsigned long>(elapsed));
        }
    }
    // The answer goes to the request's sender with the same message id and content type, by which
    // a requester can match it. A null response sends nothing, and asynchronous handlers have no
    // return value to send from here.
    if (response != nullptr) {
        sendAsync0(std::make_unique<DispatchableUniqueMessage>(&allocator_, request->contentType, response),
                   request->sender, request->senderId, request->targetId, Attributes(), request->messageId,
                   request->priority, PROTOCOLS__DISPATCHING__MEP__TYPE__RESPONSE);
    }
    return more;
}

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
