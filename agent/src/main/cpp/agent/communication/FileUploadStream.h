// Pushes the bytes of a ZIP stream to the server in chunks of a fixed size
// over synchronous requests: a first chunk that opens the transfer under the
// handle id, continued chunks numbered from 2, each with its MD5 digest, and
// the digest of the whole with the chunk that completes the transfer. Owned
// by a file upload job; upload runs on the job's thread, cancel on any.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/communication/Target.h"
#include "util/MD5.h"

namespace util {
class Log;
class ZipStream;
}  // namespace util

namespace agent {

class Agent;

namespace communication {

class Dispatcher;
class MessageAllocator;

namespace dispatcher {
class ISyncConnection;
}

class FileUploadStream {
public:
    typedef std::function<void()> ProgressCallback;
    // Sleeps between retries after transport failures; a seam for tests.
    typedef std::function<void(std::int64_t micros)> Sleeper;

    static constexpr int MAX_RETRIES = 10;
    static constexpr std::int64_t TRANSPORT_RETRY_DELAY_MICROS = 2000000;

    // Requires: the agent has its dispatcher (the stream sends through it).
    explicit FileUploadStream(Agent& agent);
    ~FileUploadStream();
    FileUploadStream(const FileUploadStream&) = delete;
    FileUploadStream& operator=(const FileUploadStream&) = delete;

    // Starts a new transfer; a chunk size of 0 or below leaves no chunk buffer,
    // so every upload of the transfer fails. The connection is not owned.
    void init(std::int64_t handleId, const Target& target, std::int32_t chunkSize,
              dispatcher::ISyncConnection* connection);
    // Seen before the next chunk at the latest; any thread.
    void cancel();
    // Sends what can be sent; a partly filled chunk waits for the next call
    // unless more is false, which completes the transfer. False when the
    // upload failed, was refused or cancelled.
    [[nodiscard]] bool upload(util::ZipStream& input, bool more);

    void setProgressCallback(ProgressCallback callback) { progressCallback_ = std::move(callback); }
    // Metadata sent with the first chunk when the name is not empty.
    void setFileInfo(const std::string& name, std::int64_t size, std::int64_t lastModified);
    void setSleeperForTest(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

    std::uint64_t getTransferred() const { return transferred_.load(); }
    std::int32_t getChunkId() const { return chunkId_; }

private:
    // Reads into the chunk buffer; true when the chunk is full. Throws
    // std::runtime_error "error during reading from stream".
    [[nodiscard]] bool readChunk(util::ZipStream& input);
    void sendFirstChunk(bool complete);
    void sendContinuedChunk(std::int32_t transferProgress, bool complete);
    // Runs one chunk's build, send and check under the retry rules.
    void sendWithRetries(bool continued, const std::function<void(std::int32_t& errorCode)>& attempt);
    void chunkAccepted();
    // The chunk bytes and digest (when filled), the completion flag and, when
    // due, the total digest.
    template <class Request>
    void fillChunk(MessageAllocator& allocator, Request* request, bool complete);
    std::string describe() const;

    util::Log* log_;
    Agent& agent_;
    Dispatcher* dispatcher_;
    ProgressCallback progressCallback_;
    Sleeper sleeper_;
    std::int64_t handleId_ = 0;
    Target target_;
    std::int32_t chunkSize_ = 0;
    dispatcher::ISyncConnection* connection_ = nullptr;
    std::string fileName_;
    std::int64_t fileSize_ = 0;
    std::int64_t lastModified_ = 0;
    std::unique_ptr<std::uint8_t[]> chunk_;
    std::int32_t filled_ = 0;
    std::int32_t chunkId_ = 0;
    std::int32_t totalChunkCount_ = -1;
    std::atomic<std::uint64_t> transferred_{0};
    util::MD5 totalDigest_;
    std::atomic<bool> cancelled_{false};
    std::int32_t processingProgress_ = -1;
};

}  // namespace communication
}  // namespace agent
