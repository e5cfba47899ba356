// Answers the server's requests for the contents of application files
// (file type CLASS_DATA): the JavaScript part judges each name, accepted files
// are uploaded by a file-upload job each. Owned by the Node agent and
// registered as its module after the metrics processor; requests arrive on the
// request-handler thread, jobs are created on the JavaScript thread and removed
// on the task-executor thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Node/module/NodeAgentModule.h"
#include "util/AprPool.h"
#include "util/FlagRegistry.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace agent {
namespace communication {
class BaseMessageContext;
class FileUploadJob;
class MessageAllocator;
}  // namespace communication
namespace module {
class FileUpload;
}  // namespace module
}  // namespace agent

namespace Node {
namespace module {

class NodeClassDataModule : public NodeAgentModule {
public:
    // The largest file served.
    static constexpr std::int64_t MAX_FILE_BYTES = 32 * 1024 * 1024;

    NodeClassDataModule() = default;
    ~NodeClassDataModule() override;

    std::string getName() const override { return "NodeClassDataModule"; }
    // Throws util::AssertionErrorException without a file-upload module.
    void init(NodeAgent& agent) override;
    // init with the file-upload module given (null for none), which a test can leave out.
    void initWithFileUpload(NodeAgent& agent, ::agent::module::FileUpload* fileUploader);

    NodeAgent* getAgent() const { return agent_; }

    // Request-handler thread.
    void onFileUploadRequest(const agent::communication::BaseMessageContext& context,
                             agent::communication::MessageAllocator& allocator);
    std::string readTypeName(const agent::communication::BaseMessageContext& context);
    // One error answer. Throws agent::communication::OutOfMessageBuffersException.
    void sendFileUploadResponse(std::int64_t handleId, std::uint32_t messageId, std::int32_t requestingServer,
                                std::int32_t errorCode);

    void addJob(const std::shared_ptr<agent::communication::FileUploadJob>& job);
    void removeJob(const std::shared_ptr<agent::communication::FileUploadJob>& job);
    std::size_t getJobCount();

    static void onJobFinished(const std::weak_ptr<agent::communication::FileUploadJob>& job);
    static void removeFinishedJob(const std::weak_ptr<agent::communication::FileUploadJob>& job);

    // The real path of a file that may be served: a regular file of at most
    // MAX_FILE_BYTES below the application's base directory or the agent's
    // root, reached without a link as its last component; empty otherwise.
    std::string servablePath(const std::string& name) const;
    // The same below the given real directories (each ending in '/').
    static std::string servablePathBelow(const std::string& name, const std::vector<std::string>& roots);

private:
    NodeAgent* agent_ = nullptr;
    std::vector<std::shared_ptr<agent::communication::FileUploadJob>> jobs_ KESTROVA_GUARDED_BY(jobsLock_);
    util::AprPool pool_;
    util::SpinLock jobsLock_;
    util::FlagRegistry::BoolHandle featureDisabled_;
};

}  // namespace module
}  // namespace Node
