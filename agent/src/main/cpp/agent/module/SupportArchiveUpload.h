// Answers the server's requests for support data (support archive,
// support-alert artifacts, diagnostic files, crash alerts, memory dumps):
// each request becomes an upload whose job streams a ZIP archive back while
// the agent's task executor selects and adds the files. Cancels uploads on
// request and at shutdown. Owned by the agent's private state; requests and
// cancels arrive on the dispatcher's request thread, the tasks run on the
// task executor, the finished callback on each job's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "agent/module/Module.h"
#include "util/StdMutex.h"

namespace agent {

namespace communication {
class BaseMessageContext;
class FileUploadJob;
}  // namespace communication

namespace module {

namespace detail {
class Upload;
}

class SupportArchiveUpload : public Module {
public:
    typedef std::shared_ptr<detail::Upload> UploadPtr;
    // (file type, finished, job): told when an upload starts filling and when it ends.
    typedef std::function<void(std::int32_t, bool, communication::FileUploadJob*)> Contributor;

    static constexpr std::int64_t SHUTDOWN_WAIT_MICROS = 10000000;

    SupportArchiveUpload();
    ~SupportArchiveUpload() override;

    void initialize(Agent& agent) override;
    // Cancels every upload and waits until all are removed, at most 10 s.
    void shutdown(Agent& agent, bool forkedChild) override;

    // Starts one upload. Throws std::runtime_error when it cannot (the
    // dispatch module then answers the request with INTERNAL_ERROR).
    void handleUploadRequest(const communication::BaseMessageContext& context);
    void handleTransferCancel(const communication::BaseMessageContext& context);

    void prepareUpload(const UploadPtr& upload);
    void uploadFinished(const std::weak_ptr<detail::Upload>& upload, bool success);
    void removeUpload(const UploadPtr& upload);

    std::size_t getUploadCountForTest();

private:
    Agent* agent_ = nullptr;
    util::StdMutex uploadsMutex_;
    std::list<UploadPtr> uploads_ KESTROVA_GUARDED_BY(uploadsMutex_);
    util::StdMutex contributorsMutex_;
    std::vector<std::pair<const void*, Contributor>> contributors_ KESTROVA_GUARDED_BY(contributorsMutex_);
};

}  // namespace module
}  // namespace agent
