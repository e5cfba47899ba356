/*
 * Turns JavaScript's verdict on a requested file into an error answer or an upload job. A name
 * that JavaScript refused, or that the module cannot map to a servable path, is answered with
 * FILE_NOT_FOUND. Otherwise a job is built from the request's ids and chunk size, given its
 * finished callback and file, entered in the module and started.
 */
#include "Node/module/NodeClassDataRequest.h"

#include <memory>

#include "Node/NodeAgent.h"
#include "Node/module/NodeClassDataModule.h"
#include "agent/communication/FileUploadJob.h"
#include "agent/communication/Target.h"
#include "protocols/messages/filetransfer.pb-c.h"
#include "util/Log.h"

namespace Node {
namespace module {

namespace ac = agent::communication;

void NodeClassDataRequest::createFileUploadJob(bool valid) {
    NodeAgent* agent = NodeAgent::getInstance();
    NodeClassDataModule* module = agent != nullptr ? agent->getClassDataModule() : nullptr;
    // Both outcomes go through the module, so without an agent or module the request ends here
    // with no answer.
    if (module == nullptr) return;
    util::Log* log = agent->getLog();
    // What JavaScript approves is still served only from the application's or
    // the agent's own tree.
    const std::string servable = valid ? module->servablePath(path_) : std::string();
    if (servable.empty()) {
        KESTROVA_LOGF(log, util::Log::LOG_INFO, "Invalid file for Request handleId=%ld | path=%s",
                      static_cast<long>(handleId_), path_.c_str());
        // An exception for missing message buffers is not caught here and reaches the caller.
        module->sendFileUploadResponse(handleId_, messageId_, requestingServer_,
                                       PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__FILE_NOT_FOUND);
        return;
    }
    KESTROVA_LOGF(log, util::Log::LOG_INFO, "Creating FileUploadJob#%ld | path=%s", static_cast<long>(handleId_),
                  path_.c_str());
    auto job = std::make_shared<ac::FileUploadJob>(*agent, messageId_, handleId_, ac::Target::Server(requestingServer_),
                                                   chunkSize_);
    const std::weak_ptr<ac::FileUploadJob> weak = job;
    // The callback holds a weak pointer because the job keeps the callback: a shared pointer would
    // make the job own itself, so it would never be freed.
    job->setFinishedCallback([weak](bool) { NodeClassDataModule::onJobFinished(weak); });
    // The job gets the resolved path that passed the check, not the requested name, which appears
    // only in the log lines.
    if (!job->addFile(servable, std::string(), 0, -1)) {
        KESTROVA_LOGF(log, util::Log::LOG_INFO, "FileUploadJob#%ld: file not added: %s", static_cast<long>(handleId_),
                      path_.c_str());
    }
    // Entered before the start, so that the removal at the job's end finds it.
    module->addJob(job);
    static_cast<void>(job->start(false));
}

}  // namespace module
}  // namespace Node
