// Shutdown of the support archive module while its uploads hang on a server
// that never answers: it gives up after 10 seconds and returns.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../FileTransferTestSupport.h"
#include "agent/module/SupportArchiveUpload.h"
#include "protocols/messages/filetransfer.pb-c.h"
#include "protocols/messages/filetransfer.pb.h"

namespace {

namespace pm = protocols::messages;

class SupportArchiveShutdownTest : public agenttest::FileTransferTest {};

TEST_F(SupportArchiveShutdownTest, shutdownGivesUpOnHangingUploadsAfterTenSeconds) {
    agent::module::SupportArchiveUpload module;
    module.initialize(*agent_);
    testserver::Action stall;
    stall.stall = true;
    server_.script().pushAction(stall);
    server_.script().pushAction(stall);
    std::vector<std::unique_ptr<agenttest::ReceivedMessage>> requests;
    for (std::int64_t handleId : {91, 92}) {
        pm::SupportArchiveDescriptor descriptor;
        descriptor.set_timestampfrom(1000);
        descriptor.add_artifactnames()->set_value("none");
        pm::FileUploadRequest request;
        request.set_filetypeid(pm::SUPPORTARCHIVE_ARTIFACTS);
        request.set_filedescriptor(descriptor.SerializeAsString());
        request.set_handleid(handleId);
        requests.push_back(std::make_unique<agenttest::ReceivedMessage>(
            allocator(), &protocols__messages__file_upload_request__descriptor, request.SerializeAsString(),
            PROTOCOLS__DISPATCHING__CONTENT__TYPE__FILE_UPLOAD));
        module.handleUploadRequest(requests.back()->context());
    }
    // Both jobs hang in their first send.
    while (server_.postCount() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto start = std::chrono::steady_clock::now();
    module.shutdown(*agent_, false);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::seconds(10));
    // Generous: a loaded machine delays the wake-up, and the point is that it gives up.
    EXPECT_LT(waited, std::chrono::seconds(20));
    // At least one upload still hangs when the wait gives up; on a loaded
    // machine the other may not have begun its send when it was cancelled, and
    // then ends at once.
    EXPECT_GE(module.getUploadCountForTest(), 1u);
    // The stalled answers end with the server; the uploads then go.
    server_.stop();
    for (int i = 0; i < 600 && module.getUploadCountForTest() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(module.getUploadCountForTest(), 0u);
}

}  // namespace
