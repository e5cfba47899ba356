// The state and work of the file provider: the answers to file list and file
// upload requests (built on the dispatcher's request thread) and the queue of
// uploads whose later chunks the upload thread sends, one chunk in memory at
// a time. Only regular files inside the agent's log directory are served.
// Owned by agent::module::FileProvider; the queue is locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "util/AprPool.h"
#include "util/AprThread.h"
#include "util/Condition.h"
#include "util/StdMutex.h"

struct Protocols__Messages__FileListResponse;
struct Protocols__Messages__FileUploadResponse;

namespace agent {

class Agent;

namespace communication {
class BaseMessageContext;
class MessageAllocator;
}  // namespace communication

namespace module {

class FileProviderImpl {
public:
    static constexpr std::int32_t DEFAULT_CHUNK_SIZE = 524288;

    struct PendingUpload {
        std::string path;
        std::int64_t handleId;
        std::int32_t requestingServer;
        std::int32_t chunkSize;
        std::int64_t fileSize;
    };

    // The bytes of chunk `index`: offset index × chunkSize, at most chunkSize
    // and never past fileSize; a read that finds the file shorter than the
    // chunk's offset throws std::runtime_error. The file is opened without
    // following a final link.
    static std::string readChunk(const std::string& path, std::int64_t index, std::int32_t chunkSize,
                                 std::int64_t fileSize);
    // The file an upload request names (its bytes up to the first zero byte),
    // resolved, when that is inside the directory; else false with the reason.
    static bool servedPath(const std::string& requested, const std::string& logDirectory, std::string& resolved,
                           std::string& reason);
    // The number of chunks of a file (64-bit arithmetic).
    static std::int64_t chunkCount(std::int64_t fileSize, std::int32_t chunkSize);

    FileProviderImpl();
    ~FileProviderImpl();

    void setAgent(Agent* agent) { agent_ = agent; }
    // Requires: setAgent. Throws OutOfMessageBuffersException when the answer
    // itself cannot be allocated.
    Protocols__Messages__FileListResponse* handleFileListRequest(const communication::BaseMessageContext& request,
                                                                 communication::MessageAllocator& allocator);
    Protocols__Messages__FileUploadResponse* handleFileUploadRequest(const communication::BaseMessageContext& request,
                                                                     communication::MessageAllocator& allocator);
    int uploadLoop();
    void stop(bool forkedChild);

private:
    typedef util::AprThread<FileProviderImpl*, int> UploadThread;

    void sendChunks(const PendingUpload& upload);

    util::AprPool pool_;
    Agent* agent_ = nullptr;
    util::StdMutex queueMutex_;
    std::unique_ptr<UploadThread> uploadThread_;
    std::deque<PendingUpload> uploadQueue_ KESTROVA_GUARDED_BY(queueMutex_);
    util::Condition queueSignal_;
    std::atomic<bool> stopRequested_{false};
};

}  // namespace module
}  // namespace agent
