// Answers one file request of the server: packs the files its owner adds
// into a ZIP archive produced while they are read and pushes the archive in
// chunks from a thread of its own, with a keep-alive every 10 s while idle;
// ends once its owner finished adding and all is sent, or when cancelled.
// Owned by the module that serves the request; addFile, finish, setStatus and
// the destructor from the owner's threads, callbacks run on the upload thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/communication/FileUploadStream.h"
#include "agent/communication/Target.h"
#include "util/AprPool.h"
#include "util/AprThread.h"
#include "util/Condition.h"
#include "util/ZipStream.h"

namespace agent {

class Agent;

namespace communication {

class Dispatcher;

namespace dispatcher {
class ISyncConnection;
}

class FileUploadJob {
public:
    // (2, bytes transferred) after each keep-alive.
    typedef std::function<void(std::int32_t, std::uint64_t)> ProgressCallback;
    typedef std::function<void(bool success)> FinishedCallback;

    static constexpr std::int64_t KEEP_ALIVE_INTERVAL_MICROS = 10000000;

    // messageId: the request's, answered by the job. Requires: the agent has
    // its dispatcher. Throws util::AprException, std::bad_alloc.
    FileUploadJob(Agent& agent, std::uint32_t messageId, std::int64_t handleId, const Target& target,
                  std::int32_t chunkSize);
    // Cancels a running upload and joins its thread (in a forked child the
    // thread does not exist and is let go).
    ~FileUploadJob();
    FileUploadJob(const FileUploadJob&) = delete;
    FileUploadJob& operator=(const FileUploadJob&) = delete;

    // The folder every entry name is put under; a slash is appended when missing.
    void setBaseDirectory(const std::string& directory);
    void setFinishedCallback(FinishedCallback callback) { finishedCallback_ = std::move(callback); }
    void setProgressCallback(ProgressCallback callback) { progressCallback_ = std::move(callback); }
    // Adds bytes [offset, offset + length) of a file (length -1: to its end)
    // as base directory + name; false when the archive refused it.
    [[nodiscard]] bool addFile(const std::string& path, const std::string& name, std::int64_t offset,
                               std::int64_t length);
    // Starts the upload thread; with moreFilesToCome false no file follows.
    // False (logged) when the thread cannot start.
    [[nodiscard]] bool start(bool moreFilesToCome);
    // No more files: the archive completes once what was added is sent.
    void finish();
    // Fails the upload with this FILEHANDLING_ERROR_CODE (CANCELED when the
    // server withdraws the transfer); the thread stops before the next chunk.
    void setStatus(std::int32_t status);
    void signal();

    std::int64_t getHandleId() const { return handleId_; }
    const Target& getTarget() const { return target_; }
    void setArtifactNames(std::vector<std::string> names) { artifactNames_ = std::move(names); }
    const std::vector<std::string>& getArtifactNames() const { return artifactNames_; }
    void setKeepAliveIntervalForTest(std::int64_t micros) { keepAliveMicros_ = micros; }
    FileUploadStream& getUploadStreamForTest() { return uploadStream_; }

    // The upload thread's body.
    int run();

private:
    void createConnection();
    void sendUploadResponse();
    void sendKeepAlive();
    void finishJob(bool success);
    void markStatus(std::int32_t status);

    Agent& agent_;
    util::Log* log_;
    Dispatcher* dispatcher_;
    util::AprPool pool_;
    const std::uint32_t messageId_;
    const std::int64_t handleId_;
    const Target target_;
    const std::int32_t chunkSize_;
    ProgressCallback progressCallback_;
    FinishedCallback finishedCallback_;
    std::string baseDirectory_;
    std::vector<std::string> artifactNames_;
    std::unique_ptr<util::Condition> wake_;
    util::ZipStream zip_;
    FileUploadStream uploadStream_;
    std::unique_ptr<dispatcher::ISyncConnection> connection_;
    std::unique_ptr<util::AprThread<FileUploadJob*, int>> thread_;
    std::atomic<bool> statusChanged_{false};
    std::atomic<std::int32_t> status_;
    std::int32_t processingProgress_ = -1;
    std::int64_t keepAliveMicros_ = KEEP_ALIVE_INTERVAL_MICROS;
};

}  // namespace communication
}  // namespace agent
