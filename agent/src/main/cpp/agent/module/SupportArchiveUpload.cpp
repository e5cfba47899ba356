/*
 * Accepts upload requests, fills each upload on the task executor and removes it once its job has
 * ended. A request creates the upload, starts its job, lists it and queues prepareUpload; the
 * job's callback enters uploadFinished, which queues removeUpload. uploadsMutex_ guards the list
 * and the access of cancel and shutdown to the jobs, contributorsMutex_ the contributors.
 * initialize has to run first, since the later steps use agent_.
 */
#include "agent/module/SupportArchiveUpload.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "agent/Agent.h"
#include "agent/communication/BaseMessageContext.h"
#include "agent/communication/FileUploadJob.h"
#include "agent/module/FileUpload.h"
#include "agent/module/detail/Upload.h"
#include "protocols/messages/filetransfer.pb-c.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/Sleep.h"
#include "util/TaskExecutor.h"

namespace agent {
namespace module {

namespace {

// Upload::addFiles switches over the same five types. A type added here without a case there gives
// an archive without any of the agent's files.
const std::int32_t SUPPORT_FILE_TYPES[] = {
    PROTOCOLS__MESSAGES__FILETYPEID__SUPPORTARCHIVE, PROTOCOLS__MESSAGES__FILETYPEID__SUPPORTARCHIVE_ARTIFACTS,
    PROTOCOLS__MESSAGES__FILETYPEID__SUPPORTARCHIVE_DIAGNOSTICFILES, PROTOCOLS__MESSAGES__FILETYPEID__CRASH_ALERT,
    PROTOCOLS__MESSAGES__FILETYPEID__MEMORY_DUMP};

// 10 ms between two looks at the list, so at most about 1000 looks in the 10 s that shutdown
// waits.
constexpr std::int64_t SHUTDOWN_POLL_MICROS = 10000;

}  // namespace

SupportArchiveUpload::SupportArchiveUpload() = default;

// The list is taken over under the lock, but the uploads are destroyed after its release, so
// ending jobs and deleting copies does not happen with uploadsMutex_ held.
SupportArchiveUpload::~SupportArchiveUpload() {
    std::list<UploadPtr> uploads;
    {
        util::LockGuard guard(uploadsMutex_);
        uploads.swap(uploads_);
    }
}

void SupportArchiveUpload::initialize(Agent& agent) {
    // Set before the handlers are registered, because they run on another thread and use it.
    agent_ = &agent;
    FileUpload* fileUpload = agent.getFileUpload();
    if (fileUpload == nullptr) return;
    for (std::int32_t fileType : SUPPORT_FILE_TYPES) {
        // The handlers capture this, so the object must outlive their last call.
        fileUpload->registerHandler(
            fileType, [this](const communication::BaseMessageContext& context, communication::MessageAllocator&) {
                handleUploadRequest(context);
            });
    }
    fileUpload->registerCancelHandler(
        [this](const communication::BaseMessageContext& context) { handleTransferCancel(context); });
}

void SupportArchiveUpload::handleUploadRequest(const communication::BaseMessageContext& context) {
    // A request during shutdown is dropped without an exception; a new upload would prolong the
    // wait in shutdown.
    if (agent_ == nullptr || agent_->isShuttingDown()) return;
    UploadPtr upload = std::make_shared<detail::Upload>(*agent_, context);
    communication::FileUploadJob& job = *upload->getJob();
    // 16 hexadecimal digits and the terminator. An id of 0x1a2b gives the base directory
    // "AGENT/0000000000001a2b/".
    char osiId[17];
    std::snprintf(osiId, sizeof osiId, "%016llx", static_cast<unsigned long long>(agent_->getOsiId()));
    job.setBaseDirectory(std::string("AGENT/") + osiId + "/");
    // The callback is stored in the job and the job belongs to the upload; a shared pointer here
    // would be a cycle that keeps both alive.
    std::weak_ptr<detail::Upload> weak = upload;
    job.setFinishedCallback([this, weak](bool success) { uploadFinished(weak, success); });
    if (!job.start(true)) throw std::runtime_error("failed to start upload job");
    util::LockGuard guard(uploadsMutex_);
    uploads_.push_back(upload);
    // The task holds its own reference, so the upload object outlives a removal from the list
    // until the task has run.
    agent_->getTaskExecutor().addTask([this, upload] { prepareUpload(upload); });
}

void SupportArchiveUpload::prepareUpload(const UploadPtr& upload) {
    communication::FileUploadJob* job = upload->getJob();
    if (job == nullptr) throw std::logic_error("uploadJob != 0");
    {
        util::LockGuard guard(contributorsMutex_);
        // The first contributor that throws ends the loop, and those after it are not called. They
        // run with contributorsMutex_ held.
        try {
            for (auto& contributor : contributors_) contributor.second(upload->getFileTypeId(), false, job);
        } catch (const std::exception&) {
            // a contributor's failure leaves the upload to the agent's own files
        }
    }
    // finish is reached only when all files were added; any exception before that cancels the job
    // instead.
    try {
        upload->addFiles();
        job->finish();
    } catch (const std::exception& error) {
        KESTROVA_LOGF(agent_->getLog(), util::Log::LOG_WARNING,
                      "SupportArchiveUpload: failure to add files handleId: %ld: %s",
                      static_cast<long>(job->getHandleId()), Agent::getExceptionMessage(error).c_str());
        job->setStatus(PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__CANCELED);
    }
}

// Runs on the job's own thread. Removal destroys the job, so it is queued to the executor rather
// than done here.
void SupportArchiveUpload::uploadFinished(const std::weak_ptr<detail::Upload>& upload, bool) {
    UploadPtr shared = upload.lock();
    if (!shared) throw std::bad_weak_ptr();
    agent_->getTaskExecutor().addTask([this, shared] { removeUpload(shared); });
}

void SupportArchiveUpload::removeUpload(const UploadPtr& upload) {
    {
        // The contributors are told before releaseJob, while the job pointer they receive is still
        // valid.
        util::LockGuard guard(contributorsMutex_);
        try {
            for (auto& contributor : contributors_) contributor.second(upload->getFileTypeId(), true, upload->getJob());
        } catch (const std::exception&) {
            // the upload is removed all the same
        }
    }
    // Cancel events and shutdown read the job under the same lock; its thread has ended.
    util::LockGuard guard(uploadsMutex_);
    upload->releaseJob();
    // The caller still holds a reference, so the upload is destroyed, and its copies deleted, only
    // when the task lets go of it.
    uploads_.remove(upload);
}

// Leaves the list unchanged: the entry goes later, when the finished callback leads to
// removeUpload. An unknown handle id has no effect.
void SupportArchiveUpload::handleTransferCancel(const communication::BaseMessageContext& context) {
    const auto* event = reinterpret_cast<const Protocols__Messages__FileTransferCancelEvent*>(context.message);
    util::LockGuard guard(uploadsMutex_);
    for (const UploadPtr& upload : uploads_) {
        communication::FileUploadJob* job = upload->getJob();
        if (job != nullptr && job->getHandleId() == event->handleid) {
            KESTROVA_LOGF(agent_->getLog(), util::Log::LOG_INFO, "SupportArchiveUpload: upload canceled, HandleId: %ld",
                          static_cast<long>(event->handleid));
            job->setStatus(PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__CANCELED);
            return;
        }
    }
}

void SupportArchiveUpload::shutdown(Agent&, bool forkedChild) {
    // Only the forking thread exists in the child, so no job or executor thread could empty the
    // list there.
    if (forkedChild) return;
    {
        util::LockGuard guard(uploadsMutex_);
        if (uploads_.empty()) return;
        for (const UploadPtr& upload : uploads_) {
            if (communication::FileUploadJob* job = upload->getJob()) {
                job->setStatus(PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__CANCELED);
            }
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(SHUTDOWN_WAIT_MICROS);
    // The lock is released in each round so that removeUpload can take it. The task executor must
    // therefore still be running tasks when this is called. The steady clock keeps changes of the
    // system time out of the wait.
    while (std::chrono::steady_clock::now() < deadline) {
        util::sleepMicroseconds(SHUTDOWN_POLL_MICROS);
        util::LockGuard guard(uploadsMutex_);
        if (uploads_.empty()) return;
    }
}

std::size_t SupportArchiveUpload::getUploadCountForTest() {
    util::LockGuard guard(uploadsMutex_);
    return uploads_.size();
}

}  // namespace module
}  // namespace agent
