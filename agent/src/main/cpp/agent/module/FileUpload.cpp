/*
 * Routes upload requests to the handler registered for their file type and cancellations to all
 * cancel handlers. Both tables are read under mutex_, but the handlers run on copies after it is
 * released. A producer answers its request itself; this code sends an answer only as an error, for
 * an unknown type or a handler that throws. Registration works before initialize, which supplies
 * the agent for logging and sending and connects the module to the dispatcher.
 */
#include "agent/module/FileUpload.h"

#include <atomic>
#include <limits>
#include <memory>

#include "agent/Agent.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/GenericUniqueMessage.h"
#include "agent/communication/Message.h"
#include "agent/communication/Request.h"
#include "agent/communication/RequestHandlers.h"
#include "agent/communication/dispatcher/EnumNames.h"
#include "agent/module/FileUploadRequestType.h"
#include "protocols/messages/filetransfer.pb-c.h"
#include "util/LockGuard.h"
#include "util/Log.h"

namespace agent {
namespace module {

namespace {

using CancelEventMessage = communication::Message<Protocols__Messages__FileTransferCancelEvent,
                                                  protocols__messages__file_transfer_cancel_event__init>;
using UploadResponse =
    communication::Message<Protocols__Messages__FileUploadResponse, protocols__messages__file_upload_response__init>;

// Process-wide, like the server's handle ids it stands in for.
std::atomic<std::int64_t> nextLocalHandleId{std::numeric_limits<std::int64_t>::min()};

// The agent is null until initialize has run, and handlers may be registered before that.
util::Log* logOf(Agent* agent) { return agent != nullptr ? agent->getLog() : nullptr; }

}  // namespace

std::string fileTypeName(std::int32_t fileTypeId) {
    return communication::dispatcher::enumValueName(protocols__messages__filetypeid__descriptor, fileTypeId);
}

std::int64_t FileUpload::peekNextLocalHandleIdForTest() { return nextLocalHandleId.load(); }

void FileUpload::initialize(Agent& agent) {
    agent_ = &agent;
    communication::Dispatcher* dispatcher = agent.getDispatcher();
    if (dispatcher == nullptr) return;
    using RequestHandler = communication::detail::RequestHandlerAsync<FileUploadRequestType>;
    // The asynchronous handler type returns no answer to the dispatcher; the producer or
    // sendErrorResponse sends it. The lambdas keep a bare this, so the module has to live as long
    // as the dispatcher can call them.
    RequestHandler::registerWith(*dispatcher, PROTOCOLS__DISPATCHING__CONTENT__TYPE__FILE_UPLOAD,
                                 std::make_shared<RequestHandler>([this](const RequestHandler::RequestContext& request,
                                                                         communication::MessageAllocator& allocator) {
                                     handleFileUploadRequest(request, allocator);
                                 }),
                                 false);
    using CancelHandlerType = communication::detail::EventHandler<CancelEventMessage>;
    CancelHandlerType::registerWith(*dispatcher, PROTOCOLS__DISPATCHING__CONTENT__TYPE__FILE_TRANSFER_CANCEL,
                                    std::make_shared<CancelHandlerType>(
                                        [this](const CancelHandlerType::EventContext& event,
                                               communication::MessageAllocator&) { handleFileTransferCancel(event); }),
                                    false);
}

void FileUpload::registerHandler(std::int32_t fileTypeId, const UploadHandler& handler) {
    util::LockGuard guard(mutex_);
    auto found = handlers_.find(fileTypeId);
    if (found != handlers_.end()) {
        KESTROVA_LOGF(logOf(agent_), util::Log::LOG_WARNING,
                      "FileUploadModule: replacing handler for fileTypeId %s (%d)", fileTypeName(fileTypeId).c_str(),
                      fileTypeId);
        // Assigned in place because emplace leaves an existing entry unchanged, so the new handler
        // would otherwise be dropped.
        found->second = handler;
        return;
    }
    handlers_.emplace(fileTypeId, handler);
}

void FileUpload::registerCancelHandler(const CancelHandler& handler) {
    util::LockGuard guard(mutex_);
    cancelHandlers_.push_back(handler);
}

void FileUpload::handleFileUploadRequest(const communication::BaseMessageContext& context,
                                         communication::MessageAllocator& allocator) const {
    const auto* request = reinterpret_cast<const Protocols__Messages__FileUploadRequest*>(context.message);
    const std::int32_t fileTypeId = request->filetypeid;
    // A request without a handle id gets a local number for the log lines only; the answer still
    // goes out without one. The numbers count up from the smallest 64-bit value,
    // -9223372036854775808 and then -9223372036854775807. One is used up even when the handler
    // succeeds and nothing is logged.
    const std::int64_t logHandleId = request->has_handleid ? request->handleid : nextLocalHandleId.fetch_add(1);
    UploadHandler handler;
    bool found = false;
    {
        util::LockGuard guard(mutex_);
        auto entry = handlers_.find(fileTypeId);
        if (entry != handlers_.end()) {
            found = true;
            // The handler is copied so that it can run without the lock: a slow producer then does
            // not hold up registrations, and replacing the entry meanwhile does not affect this
            // call.
            handler = entry->second;
        }
    }
    std::int32_t errorCode = PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__UNSUPPORTED_FILETYPEID;
    if (found) {
        try {
            handler(context, allocator);  // an empty handler throws std::bad_function_call
            // From here the answer is the handler's business. One that throws gets an error answer
            // sent on its behalf, so a handler must not throw after it has answered.
            return;
        } catch (const std::exception& error) {
            KESTROVA_LOGF(logOf(agent_), util::Log::LOG_WARNING,
                          "Exception in FileUploadRequest handler, HandleId=%ld: %s", static_cast<long>(logHandleId),
                          Agent::getExceptionMessage(error).c_str());
            errorCode = PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__INTERNAL_ERROR;
        }
    } else {
        KESTROVA_LOGF(logOf(agent_), util::Log::LOG_INFO,
                      "No handler for FileUploadRequest of type %s (%d) received, HandleId=%ld",
                      fileTypeName(fileTypeId).c_str(), fileTypeId, static_cast<long>(logHandleId));
    }
    // The error goes to the server named in the request, or to the sender of the message when none
    // is named.
    const std::int32_t target = request->has_requestingserver ? request->requestingserver : context.senderId;
    sendErrorResponse(context.messageId, target, errorCode, request->has_handleid, request->handleid, allocator);
}

void FileUpload::sendErrorResponse(std::uint32_t messageId, std::int32_t targetServerId, std::int32_t errorCode,
                                   bool hasHandleId, std::int64_t handleId,
                                   communication::MessageAllocator& allocator) const {
    UploadResponse response = UploadResponse::create(allocator);
    response->has_errorcode = true;
    response->errorcode = static_cast<Protocols__Messages__FILEHANDLINGERRORCODE>(errorCode);
    // The handle id is echoed only if the request had one; otherwise the value passed in means
    // nothing and is not used.
    if (hasHandleId) {
        response->has_handleid = true;
        response->handleid = handleId;
    }
    communication::DispatchableUniqueMessage holder =
        communication::DispatchableUniqueMessage::wrap(allocator, response.base());
    communication::Dispatcher* dispatcher = agent_ != nullptr ? agent_->getDispatcher() : nullptr;
    if (dispatcher == nullptr) return;
    // Passes the id of the request being answered, unlike the file provider's chunk events, which
    // answer no single request and pass 0.
    dispatcher->sendAsync(holder,
                          communication::SendContext(0, communication::Target::Server(targetServerId),
                                                     PROTOCOLS__DISPATCHING__PRIORITY__NORMAL),
                          messageId);
}

void FileUpload::handleFileTransferCancel(const communication::BaseMessageContext& context) const {
    const auto* event = reinterpret_cast<const Protocols__Messages__FileTransferCancelEvent*>(context.message);
    std::vector<CancelHandler> handlers;
    {
        util::LockGuard guard(mutex_);
        // Copied so that the handlers run without the lock; one registered during the loop only
        // sees later cancellations.
        handlers = cancelHandlers_;
    }
    for (const CancelHandler& handler : handlers) {
        // The try block is inside the loop, so a handler that throws does not keep the
        // cancellation from those after it. They run in the order of registration, and each gets
        // the event whatever its handle id, so a handler has to check for itself whether the
        // transfer is its own.
        try {
            handler(context);
        } catch (const std::exception& error) {
            KESTROVA_LOGF(logOf(agent_), util::Log::LOG_WARNING,
                          "Exception in FileUploadCancel handler, handleId=%ld: %s", static_cast<long>(event->handleid),
                          Agent::getExceptionMessage(error).c_str());
        }
    }
}

}  // namespace module
}  // namespace agent
