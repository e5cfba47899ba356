// The dispatch of the server's file requests by file type: error answers
// where no handler or a failing handler is, their targets and handle ids, the
// replacement of a handler, and cancel events reaching every cancel handler.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "FileTransferTestSupport.h"
#include "agent/module/FileUpload.h"
#include "protocols/messages/filetransfer.pb-c.h"
#include "protocols/messages/filetransfer.pb.h"

namespace {

namespace ac = agent::communication;
namespace pm = protocols::messages;
using agenttest::awaitRecord;
using agenttest::field;
using agenttest::ReceivedMessage;

// The requests go straight into the module, as if the dispatcher had delivered them. Handlers run
// inside that call, so their effects can be checked at once, while error answers pass through the
// agent's sender and have to be awaited on the server.
class FileUploadModuleTest : public agenttest::FileTransferTest {
protected:
    // The module is initialized with the agent, which exists only after the base class has run.
    void SetUp() override {
        agenttest::FileTransferTest::SetUp();
        dispatch_.initialize(*agent_);
    }
    void request(const pm::FileUploadRequest& message, std::int32_t senderId = 5, std::uint32_t messageId = 55) {
        ReceivedMessage received(allocator(), &protocols__messages__file_upload_request__descriptor,
                                 message.SerializeAsString(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__FILE_UPLOAD,
                                 senderId, messageId);
        dispatch_.handleFileUploadRequest(received.context(), allocator());
        // Wakes the sender so that a queued error answer goes out now instead of at its next
        // regular turn.
        agent_->getDispatcher()->wakeAsyncSender();
    }
    void cancel(std::int64_t handleId) {
        pm::FileTransferCancelEvent event;
        event.set_handleid(handleId);
        ReceivedMessage received(allocator(), &protocols__messages__file_transfer_cancel_event__descriptor,
                                 event.SerializeAsString(),
                                 PROTOCOLS__DISPATCHING__CONTENT__TYPE__FILE_TRANSFER_CANCEL);
        dispatch_.handleFileTransferCancel(received.context());
    }
    // The error answer to the request with that message id.
    std::string answerTo(std::uint32_t messageId, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        // Requests and answers share a content type, so the mepType tells them apart. The comma
        // after the message id keeps 20 from matching 201.
        return awaitRecord(
            server_,
            [messageId](const std::string& record) {
                return field(record, "contentType") == "FILE_UPLOAD" && field(record, "mepType") == "RESPONSE" &&
                       record.find("\"messageId\":" + std::to_string(messageId) + ",") != std::string::npos;
            },
            timeout);
    }
    // The cast lets a test send a number that the enum does not name, such as 99.
    static pm::FileUploadRequest requestOf(int fileType) {
        pm::FileUploadRequest message;
        message.set_filetypeid(static_cast<pm::FILETYPEID>(fileType));
        message.set_filedescriptor("");
        return message;
    }

    agent::module::FileUpload dispatch_;
};

TEST_F(FileUploadModuleTest, aRequestWithoutHandlerIsAnsweredToItsRequestingServer) {
    // The requesting server decides where the answer goes: -1 addresses all servers, 0 any one of
    // them and a positive number that server. Without the field the answer goes to the sender,
    // here 5.
    const struct {
        bool hasRequestingServer;
        std::int32_t requestingServer;
        const char* target;
        const char* targetId;
    } cases[] = {
        {true, -1, "ALL_SERVERS", "-1"},
        {true, 0, "ANY_SERVER", nullptr},
        {true, 7, "SERVER", "7"},
        {false, 0, "SERVER", "5"},  // the sender of the request
    };
    // Each request gets its own message id, 101 to 104, so that answerTo cannot pick up the answer
    // of an earlier case.
    std::uint32_t messageId = 100;
    for (const auto& c : cases) {
        pm::FileUploadRequest message = requestOf(pm::SUPPORTARCHIVE);
        message.set_handleid(42);
        if (c.hasRequestingServer) message.set_requestingserver(c.requestingServer);
        request(message, 5, ++messageId);
        const std::string answer = answerTo(messageId);
        ASSERT_FALSE(answer.empty()) << c.target;
        EXPECT_EQ(field(answer, "target"), c.target);
        // For ANY_SERVER there is no particular id to compare, so the case leaves it out.
        if (c.targetId != nullptr) {
            EXPECT_NE(answer.find(std::string("\"targetId\":") + c.targetId), std::string::npos) << answer;
        }
        EXPECT_NE(answer.find("\"errorCode\":\"UNSUPPORTED_FILETYPEID\""), std::string::npos) << answer;
        EXPECT_NE(answer.find("\"handleid\":\"42\""), std::string::npos) << answer;
    }
    EXPECT_NE(logText().find("No handler for FileUploadRequest of type SUPPORTARCHIVE (2) received, HandleId=42"),
              std::string::npos);
}

TEST_F(FileUploadModuleTest, requestsWithoutHandleIdAreNumberedLocallyAndAnsweredWithoutOne) {
    // The counter belongs to the class and not to dispatch_, so other tests in the same process
    // may already have taken numbers. The test therefore reads the next value instead of assuming
    // it.
    const std::int64_t first = agent::module::FileUpload::peekNextLocalHandleIdForTest();
    // The margin of 16 allows for numbers used earlier in the process.
    EXPECT_LE(first, std::numeric_limits<std::int64_t>::min() + 16);  // counts up from the smallest value
    request(requestOf(99), 5, 201);
    request(requestOf(99), 5, 202);
    const std::string log = logText();
    EXPECT_NE(
        log.find("No handler for FileUploadRequest of type <unknown> (99) received, HandleId=" + std::to_string(first)),
        std::string::npos);
    // The second request gets the following number, which shows that each request without a handle
    // id uses up one.
    EXPECT_NE(log.find("HandleId=" + std::to_string(first + 1)), std::string::npos);
    const std::string answer = answerTo(202);
    ASSERT_FALSE(answer.empty());
    // The local number serves the log only. The server did not send a handle id and must not
    // receive one it does not know.
    EXPECT_EQ(answer.find("handleid"), std::string::npos) << answer;
}

TEST_F(FileUploadModuleTest, aReplacedHandlerAloneServesItsTypeAndAFailingOneIsAnswered) {
    std::vector<std::string> calls;
    // Captures calls by reference, which is fine here because the handlers run only within the
    // request() calls of this test.
    dispatch_.registerHandler(2,
                              [&](const ac::BaseMessageContext&, ac::MessageAllocator&) { calls.push_back("first"); });
    dispatch_.registerHandler(
        4, [&](const ac::BaseMessageContext&, ac::MessageAllocator&) { throw std::runtime_error("no archive"); });
    // Registering the first handler of a type must not log a replacement; only the second
    // registration for type 2 below does.
    EXPECT_EQ(logText().find("replacing handler"), std::string::npos);
    dispatch_.registerHandler(2,
                              [&](const ac::BaseMessageContext&, ac::MessageAllocator&) { calls.push_back("second"); });
    EXPECT_NE(logText().find("FileUploadModule: replacing handler for fileTypeId SUPPORTARCHIVE (2)"),
              std::string::npos);

    // The handler has run by the time request() returns, so calls can be compared without waiting.
    // The single entry shows that the first handler was dropped and not merely joined by the
    // second.
    request(requestOf(2), 5, 301);
    EXPECT_EQ(calls, std::vector<std::string>{"second"});
    pm::FileUploadRequest failing = requestOf(4);
    failing.set_handleid(43);
    // The exception stays inside the module, which turns it into an INTERNAL_ERROR answer and
    // writes its text to the log. If it escaped, this call would end the test.
    request(failing, 5, 302);
    const std::string answer = answerTo(302);
    EXPECT_NE(answer.find("\"errorCode\":\"INTERNAL_ERROR\""), std::string::npos) << answer;
    EXPECT_NE(logText().find("Exception in FileUploadRequest handler, HandleId=43: no archive"), std::string::npos);
    // A handler that returns normally is not answered by the module (its
    // answer would have been queued before the one to 302).
    EXPECT_TRUE(answerTo(301, std::chrono::milliseconds(0)).empty());
}

TEST_F(FileUploadModuleTest, everyCancelHandlerHearsEveryCancelEvenAfterOneThrows) {
    cancel(5);  // no handler: nothing happens
    std::vector<int> heard;
    dispatch_.registerCancelHandler([&](const ac::BaseMessageContext&) { heard.push_back(1); });
    dispatch_.registerCancelHandler([&](const ac::BaseMessageContext&) {
        // The entry is made before the throw, so the list shows that this handler was reached even
        // though it fails.
        heard.push_back(2);
        throw std::runtime_error("boom");
    });
    dispatch_.registerCancelHandler([&](const ac::BaseMessageContext&) { heard.push_back(3); });
    cancel(6);
    // The handlers run in the order of their registration, and the 3 proves that the exception of
    // the second did not end the round.
    EXPECT_EQ(heard, (std::vector<int>{1, 2, 3}));
    EXPECT_NE(logText().find("Exception in FileUploadCancel handler, handleId=6: boom"), std::string::npos);
}

}  // namespace
