/*
 * Runs one upload on a thread of its own: it connects, answers the request, then waits on a
 * condition and either passes the ZIP stream to the upload stream or, when the wait times out,
 * sends a keep-alive. Owner threads reach the upload thread through the archive's source list, the
 * atomic status fields and the condition; they change state first and signal afterwards. The
 * thread leaves its loop when the closed archive is sent, a send fails or a status was set. It
 * then reports a failure to the server, drops the connection and calls the finished callback.
 */
#include "agent/communication/FileUploadJob.h"

#include <map>
#include <utility>

#include "agent/Agent.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/Message.h"
#include "agent/communication/dispatcher/ISyncConnection.h"
#include "protocols/messages/filetransfer.pb-c.h"
#include "util/AprException.h"
#include "util/KeepUntilExit.h"
#include "util/Log.h"
#include "util/consumption/ThreadScope.h"

namespace agent {
namespace communication {

namespace {

using UploadResponse =
    Message<Protocols__Messages__FileUploadResponse, protocols__messages__file_upload_response__init>;

// The text is passed as an argument and not as the format, so a percent sign in an error message
// is printed as it is.
void logLine(util::Log* log, int level, const std::string& text) { KESTROVA_LOGF(log, level, "%s", text.c_str()); }

}  // namespace

// The condition is allocated from pool_, so pool_ has to stay declared before wake_. The status
// starts as INTERNAL_ERROR, which is the code reported when an upload fails without anyone having
// set another.
FileUploadJob::FileUploadJob(Agent& agent, std::uint32_t messageId, std::int64_t handleId, const Target& target,
                             std::int32_t chunkSize)
    : agent_(agent),
      log_(agent.getLog()),
      dispatcher_(agent.getDispatcher()),
      messageId_(messageId),
      handleId_(handleId),
      target_(target),
      chunkSize_(chunkSize),
      wake_(new util::Condition(pool_.get(), true)),
      zip_(&agent),
      uploadStream_(agent),
      status_(PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__INTERNAL_ERROR) {}

FileUploadJob::~FileUploadJob() {
    if (thread_) {
        if (dispatcher_ != nullptr && dispatcher_->isForkedChild()) {
            // The thread did not survive the fork; joining it would block for ever.
            util::keepUntilExit(std::move(thread_));
        } else {
            // The thread works on this object's members, so it must have ended before they are
            // destroyed. Setting the status also wakes it; otherwise the join could last until the
            // keep-alive wait runs out.
            setStatus(PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__CANCELED);
            thread_.reset();
        }
    }
}

void FileUploadJob::setBaseDirectory(const std::string& directory) {
    baseDirectory_ = directory;
    // "logs" becomes "logs/", while an empty directory stays empty so that names are not put under
    // a root slash. Files added earlier keep the name they got then.
    if (!baseDirectory_.empty() && baseDirectory_.back() != '/') baseDirectory_ += '/';
}

bool FileUploadJob::addFile(const std::string& path, const std::string& name, std::int64_t offset,
                            std::int64_t length) {
    // A negative offset is read as the start of the file: -5 becomes 0. The length is handed on
    // unchanged.
    const bool added = zip_.buffer().addSource(path, baseDirectory_ + name,
                                               static_cast<std::uint64_t>(offset < 0 ? 0 : offset), length);
    if (added) signal();
    return added;
}

bool FileUploadJob::start(bool moreFilesToCome) {
    // The archive is closed before the thread exists, so its first upload can already be the final
    // one. A wait that times out merely sends a keep-alive, so this signal must still count when
    // the thread begins to wait.
    if (!moreFilesToCome) {
        zip_.buffer().closeSources();
        signal();
    }
    thread_.reset();
    try {
        thread_.reset(new util::AprThread<FileUploadJob*, int>([](FileUploadJob* job) { return job->run(); }, this));
        thread_->start();
        return true;
    } catch (const std::exception& error) {
        // Drops the thread object that could not start, so the destructor has nothing to join.
        thread_.reset();
        logLine(log_, util::Log::LOG_WARNING,
                "FileUploadJob: Failed to start upload thread: " + Agent::getExceptionMessage(error));
        return false;
    }
}

void FileUploadJob::finish() {
    // Close first, then signal: a thread woken earlier could still find the archive open, treat
    // the upload as unfinished and wait again with no further signal to come.
    zip_.buffer().closeSources();
    signal();
}

void FileUploadJob::markStatus(std::int32_t status) {
    // The code is stored before the flag, so a thread that sees the flag also reads the new code.
    // Cancelling the stream stops an upload that is already under way between two chunks.
    status_.store(status);
    statusChanged_.store(true);
    uploadStream_.cancel();
}

void FileUploadJob::setStatus(std::int32_t status) {
    markStatus(status);
    signal();
}

void FileUploadJob::signal() {
    try {
        wake_->signal();
    } catch (const util::AprException& error) {
        logLine(log_, util::Log::LOG_WARNING,
                "FileUploadJob: Failed to signal condition, upload will be canceled! " + error.getMessage());
        // The stream's flag stops the thread at its next chunk even unwoken.
        markStatus(PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__CANCELED);
    }
}

int FileUploadJob::run() {
    util::consumption::ThreadScope* scope = nullptr;
    try {
        util::consumption::ThreadScope::create(scope, agent_.getConsumptionHandler(), "fileuploadjob");
    } catch (const std::exception&) {
        scope = nullptr;  // the upload goes on unmeasured
    }
    logLine(log_, util::Log::LOG_INFO,
            "FileUploadJob thread started (handleId: " + std::to_string(handleId_) +
                ", targetId: " + std::to_string(target_.getId()) + ", chunkSize: " + std::to_string(chunkSize_) + ", " +
                (zip_.buffer().isClosed() ? "closed" : "open"));
    bool success = false;
    try {
        // The order matters: the response travels over the new connection, and the stream keeps a
        // plain pointer to it.
        createConnection();
        sendUploadResponse();
        // init clears the stream's cancel flag. A status set before this point is still noticed,
        // because the loop tests statusChanged_ after each wait.
        uploadStream_.init(handleId_, target_, chunkSize_, connection_.get());
        for (;;) {
            // True means signalled, false means the interval passed without a signal.
            const bool woken = wake_->waitFor(keepAliveMicros_);
            if (statusChanged_.load()) break;
            bool more = true;
            bool ok = true;
            if (woken) {
                // Read before the upload. If the owner closes the archive just after this, its
                // signal brings another round, which then sends the rest.
                more = !zip_.buffer().isClosed();
                ok = uploadStream_.upload(zip_, more);
            } else {
                sendKeepAlive();
            }
            util::consumption::ThreadScope::update(scope);
            // While files may follow, a good round goes back to waiting and a failed one leaves
            // with success still false. A round on the closed archive is the last, whatever its
            // result.
            if (more) {
                if (ok) continue;
                break;
            }
            // A cancel that arrives during the final upload turns even a completed transfer into a
            // failure.
            success = ok && !statusChanged_.load();
            break;
        }
    } catch (const std::exception& error) {
        logLine(log_, util::Log::LOG_INFO,
                "FileUploadJob: Failed to upload files: " + Agent::getExceptionMessage(error));
        success = false;
    }
    // Reached after exceptions too, so the finished callback runs on each way out of the loop.
    // Members are still used after it, so the callback must not destroy the job.
    finishJob(success);
    logLine(log_, util::Log::LOG_INFO,
            "FileUploadJob thread (handleId: " + std::to_string(handleId_) + ") finished - " +
                (success ? "success" : "failed"));
    util::consumption::ThreadScope::finish(scope);
    return 0;
}

void FileUploadJob::createConnection() {
    dispatcher::ISyncConnection* created = nullptr;
    if (target_.type() == PROTOCOLS__DISPATCHING__ENTITY__TYPE__COLLECTOR) {
        const std::map<std::int32_t, std::vector<std::string>> collectors = agent_.getDumpSupportingCollectors();
        auto found = collectors.find(target_.getId());
        // A collector target is tied to the first address listed for its id. With no entry, an
        // empty list or another kind of target, the general connection below is used.
        if (found != collectors.end() && !found->second.empty()) {
            created = dispatcher_->createPinnedSyncConnection(found->second.front());
        } else {
            logLine(log_, util::Log::LOG_INFO, "Could not find url for targetId: " + std::to_string(target_.getId()));
        }
    }
    if (created == nullptr) created = dispatcher_->createSyncConnection();
    connection_.reset(created);
}

// Errors are not caught here: if the request cannot be answered, run ends the job as failed.
void FileUploadJob::sendUploadResponse() {
    UploadResponse response = UploadResponse::create(dispatcher_->getMessageAllocator());
    response->has_handleid = true;
    response->handleid = handleId_;
    dispatcher_->sendSyncResponse(response.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__FILE_UPLOAD,
                                  SendContext(0, target_, PROTOCOLS__DISPATCHING__PRIORITY__NORMAL), messageId_,
                                  connection_.get());
}

void FileUploadJob::sendKeepAlive() {
    try {
        UploadResponse response = UploadResponse::create(dispatcher_->getMessageAllocator());
        response->has_handleid = true;
        response->handleid = handleId_;
        response->has_totalchunkcount = true;
        response->totalchunkcount = -1;
        // -1 stands for no known progress, and the field is then left out.
        if (processingProgress_ != -1) {
            response->has_processingprogress = true;
            response->processingprogress = processingProgress_;
        }
        dispatcher_->sendSyncEvent(response.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__FILE_UPLOAD,
                                   SendContext(0, target_, PROTOCOLS__DISPATCHING__PRIORITY__NORMAL),
                                   connection_.get());
        logLine(log_, util::Log::LOG_INFO,
                "FileUploadJob: send upload alive handleId: " + std::to_string(handleId_) +
                    ", processing progress: " + std::to_string(processingProgress_));
    } catch (const std::exception& error) {
        logLine(log_, util::Log::LOG_INFO,
                "FileUploadJob: Exception happened during sending alive: " + Agent::getExceptionMessage(error));
    }
    if (progressCallback_) {
        try {
            progressCallback_(2, uploadStream_.getTransferred());
        } catch (const std::exception& error) {
            logLine(log_, util::Log::LOG_WARNING,
                    "FileUploadJob: Exception thrown in progress callback! " + Agent::getExceptionMessage(error));
        }
    }
}

void FileUploadJob::finishJob(bool success) {
    if (!success) {
        try {
            UploadResponse event = UploadResponse::create(dispatcher_->getMessageAllocator());
            event->has_errorcode = true;
            // Either the code given to markStatus or the initial INTERNAL_ERROR.
            event->errorcode = static_cast<Protocols__Messages__FILEHANDLINGERRORCODE>(status_.load());
            event->has_handleid = true;
            event->handleid = handleId_;
            dispatcher_->sendSyncEvent(event.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__FILE_UPLOAD,
                                       SendContext(0, target_, PROTOCOLS__DISPATCHING__PRIORITY__NORMAL),
                                       connection_.get());
        } catch (const std::exception& error) {
            logLine(log_, util::Log::LOG_INFO,
                    "FileUploadJob: Exception happened during sending FileUpload error message: " +
                        Agent::getExceptionMessage(error));
        }
    }
    // Closed after the error event, which still needs it, and before the callback. The upload
    // stream's pointer to it is dead from here on.
    connection_.reset();
    if (finishedCallback_) {
        try {
            finishedCallback_(success);
        } catch (const std::exception& error) {
            logLine(log_, util::Log::LOG_WARNING,
                    "FileUploadJob: Exception thrown in finished callback! " + Agent::getExceptionMessage(error));
        }
    }
}

}  // namespace communication
}  // namespace agent
