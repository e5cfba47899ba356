// Receives the server's file requests and cancellations and hands them to the
// producers: one upload handler per file type, any number of cancel
// handlers. It answers a request only when no handler exists for its type or
// the handler fails. Owned by the agent's private state; producers register
// from any thread (the tables are locked, since requests may arrive while
// modules register), requests arrive on the dispatcher's request thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent/module/Module.h"
#include "util/StdMutex.h"

namespace agent {

namespace communication {
class BaseMessageContext;
class MessageAllocator;
}  // namespace communication

namespace module {

class FileUpload : public Module {
public:
    // context: a protocols.messages.FileUploadRequest. The handler answers the
    // request itself (it may keep a copy of the context and answer later).
    typedef std::function<void(const communication::BaseMessageContext&, communication::MessageAllocator&)>
        UploadHandler;
    // context: a protocols.messages.FileTransferCancelEvent.
    typedef std::function<void(const communication::BaseMessageContext&)> CancelHandler;

    void initialize(Agent& agent) override;

    // Replaces the handler of that file type (a replacement is logged).
    void registerHandler(std::int32_t fileTypeId, const UploadHandler& handler);
    void registerCancelHandler(const CancelHandler& handler);

    void handleFileUploadRequest(const communication::BaseMessageContext& context,
                                 communication::MessageAllocator& allocator) const;
    void handleFileTransferCancel(const communication::BaseMessageContext& context) const;

    // The handle id given to the next request without one, for log lines.
    static std::int64_t peekNextLocalHandleIdForTest();

private:
    void sendErrorResponse(std::uint32_t messageId, std::int32_t targetServerId, std::int32_t errorCode,
                           bool hasHandleId, std::int64_t handleId, communication::MessageAllocator& allocator) const;

    Agent* agent_ = nullptr;
    mutable util::StdMutex mutex_;
    std::map<std::int32_t, UploadHandler> handlers_ KESTROVA_GUARDED_BY(mutex_);
    std::vector<CancelHandler> cancelHandlers_ KESTROVA_GUARDED_BY(mutex_);
};

// The FILETYPEID name of a value, "<unknown>" without one.
std::string fileTypeName(std::int32_t fileTypeId);

}  // namespace module
}  // namespace agent
