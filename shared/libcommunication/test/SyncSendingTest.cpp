/*
 * Checks synchronous sends from the dispatcher to a scripted test server, from both ends: what the
 * caller gets back or catches, and what the server recorded. The fixture's ping() sends one
 * request and returns its response, and initialize() has to run first for a send to succeed.
 * Several tests note the allocator's used bytes before a failing send and compare them afterwards,
 * which shows that the failure path gave back its memory. Server behaviour is scripted before the
 * ping that is to meet it.
 */
#include <gtest/gtest.h>

#include "DispatcherFixture.h"
#include "agent/communication/IllegalResponseException.h"
#include "agent/communication/IllegalStateException.h"
#include "agent/communication/RequestHandlers.h"
#include "agent/communication/ResponseErrorException.h"
#include "util/AssertionErrorException.h"
#include "util/Base64.h"
#include "util/HttpTransportException.h"

namespace communicationtest {
namespace {

using SyncSendingTest = DispatcherTest;

// Builds the wire form of a dispatching string, the content the error answers below carry. Both
// optional fields need their has_ flag set, since protobuf-c leaves out an optional field whose
// flag is false.
std::string packedString(int ccsid, const std::string& text) {
    Protocols__Dispatching__String string = PROTOCOLS__DISPATCHING__STRING__INIT;
    string.has_ccsid = true;
    string.ccsid = ccsid;
    string.has_value = true;
    string.value.len = text.size();
    // Points at the caller's bytes without copying them. Packing only reads them, so the
    // const_cast is harmless, and text outlives the call.
    string.value.data = reinterpret_cast<std::uint8_t*>(const_cast<char*>(text.data()));
    // The buffer must have its full size before packing, because protobuf_c_message_pack writes
    // without a bounds check.
    std::string out(protobuf_c_message_get_packed_size(&string.base), '\0');
    protobuf_c_message_pack(&string.base, reinterpret_cast<std::uint8_t*>(&out[0]));
    return out;
}

TEST_F(SyncSendingTest, beforeInitializeASendThrowsAndFreesTheRequest) {
    // Taken before ping() creates its request, so equality at the end means that the request was
    // freed although the send threw.
    const std::uint64_t baseline = allocator().getUsedBytes();
    try {
        ping();
        FAIL() << "no exception";
    } catch (const ac::IllegalStateException& error) {
        EXPECT_STREQ(error.what(), "dispatcher is not initialized or agent is in shutdown phase");
    }
    EXPECT_EQ(allocator().getUsedBytes(), baseline);
    EXPECT_EQ(server_.postCount(), 0u);
}

TEST_F(SyncSendingTest, eachPostCarriesTheAgentsIdentityAndCountsMessageIdsUp) {
    initialize();
    ASSERT_TRUE(ping().has_value());
    ASSERT_TRUE(ping().has_value());
    auto requests = server_.httpRequests();
    // The URL check's HEAD probe comes first.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "HEAD");
    // Drops the probe so that the loop sees just the two pings, which must carry identical
    // headers.
    requests.erase(requests.begin());
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Content-Type"), "application/bin");
        EXPECT_FALSE(request.hasHeader("Accept"));
        // The agent id appears as eight hex digits here and as the plain number 0x1a2b in the
        // senderId of each record.
        EXPECT_EQ(request.header("User-Agent"), "vemor 1.20.3.20261213-000000 0x00001a2b tenant-uuid");
        EXPECT_EQ(request.header("X-Client-Host"), "test-host");
        EXPECT_EQ(request.header("Authorization"), "Basic " + util::Base64::encode("tenant-uuid:s3cr3t-token"));
    }
    const auto records = server_.records();
    ASSERT_EQ(records.size(), 2u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(recordText(records[i], "tenantUUID"), "tenant-uuid");
        // Message ids start at 1, so the records at index 0 and 1 carry ids 1 and 2. The probe
        // uses up no id.
        EXPECT_EQ(recordNumber(records[i], "messageId"), static_cast<long long>(i + 1)) << records[i];
        EXPECT_EQ(recordNumber(records[i], "post"), static_cast<long long>(i + 1));
        EXPECT_EQ(recordNumber(records[i], "senderId"), 0x1a2b);
        EXPECT_EQ(recordText(records[i], "mepType"), "REQUEST");
    }
}

TEST_F(SyncSendingTest, withTheHeartbeatFailedOnlyTheHeartbeatIsPosted) {
    initialize();
    // Sets the state a failed heartbeat would leave, without a failing exchange with the server.
    dispatcher_->setHeartbeatSucceeded(false);
    const std::uint64_t baseline = allocator().getUsedBytes();
    try {
        ping();
        FAIL() << "no exception";
    } catch (const util::HttpTransportException& error) {
        EXPECT_STREQ(error.what(), "Not sent because last heartbeat failed.");
    }
    EXPECT_EQ(server_.postCount(), 0u);
    EXPECT_EQ(allocator().getUsedBytes(), baseline);
    // The heartbeat gets through while the flag is still false, taking the post count from 0 to 1.
    // If it were held back too, the dispatcher could not find out that the server is back.
    heartbeat();
    EXPECT_EQ(server_.postCount(), 1u);
}

TEST_F(SyncSendingTest, serverRequestsInAResponseReachTheirHandlerAndAreAnswered) {
    // Guards handled, since the handler need not run on the test's thread.
    std::mutex mutex;
    std::vector<std::uint32_t> handled;
    using PingRequest =
        ac::Request<Protocols__Messages__Shared__PingMessage, protocols__messages__shared__ping_message__init,
                    Protocols__Messages__Shared__PingResponse, protocols__messages__shared__ping_response__init>;
    using Handler = ac::detail::RequestHandler<PingRequest>;
    auto handler =
        std::make_shared<Handler>([&](const Handler::RequestContext& request, ac::MessageAllocator& messages) {
            EXPECT_EQ(request.get()->base.descriptor, &protocols__messages__shared__ping_message__descriptor);
            std::lock_guard<std::mutex> guard(mutex);
            handled.push_back(request.messageId);
            return PingResponse::create(messages).get();
        });
    Handler::registerWith(*dispatcher_, PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING, handler, false);
    initialize();
    server_.script().addServerRequest(PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING, std::string());
    server_.script().addServerRequest(PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING, std::string());
    std::optional<ac::BaseMessageContext> response = ping();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->message->descriptor, &protocols__messages__shared__ping_response__descriptor);
    EXPECT_EQ(response->mepType, PROTOCOLS__DISPATCHING__MEP__TYPE__RESPONSE);
    response.reset();

    // Three records are expected: the ping itself and one answer for each of the two server
    // requests. The answers may be posted after ping() has returned, hence the wait.
    const auto records = waitForRecords(3);
    std::vector<long long> answered;
    for (const std::string& line : records) {
        if (recordText(line, "mepType") == "RESPONSE") {
            answered.push_back(recordNumber(line, "messageId"));
            EXPECT_EQ(recordText(line, "contentType"), "PING");
            EXPECT_EQ(recordText(line, "target"), "SERVER");
        }
    }
    // The two answers may arrive in either order, so 2, 1 is as good as 1, 2. What counts is that
    // each request id is answered exactly once.
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(answered, (std::vector<long long>{1, 2}));
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(handled.size(), 2u);
}

TEST_F(SyncSendingTest, unreadableAndErrorAnswersBecomeDispatcherExceptions) {
    initialize();
    // Taken after initialize(), so that whatever the dispatcher keeps allocated from then on is
    // part of the baseline.
    const std::uint64_t baseline = allocator().getUsedBytes();
    testserver::Action garbage;
    garbage.body = testserver::BodyKind::GARBAGE;
    server_.script().pushAction(garbage);
    try {
        ping();
        FAIL() << "no exception";
    } catch (const ac::IllegalResponseException& error) {
        EXPECT_STREQ(error.what(), "could not parse response from server");
    }

    struct ErrorAnswer {
        std::string content;
        int errorCode;
        const char* text;  // null: any text
    };
    // The cases cover a readable text, a text in another code page, no content at all, and content
    // that does not parse as a packed string. The error code must reach the caller in each of
    // them, whatever becomes of the text.
    const ErrorAnswer answers[] = {
        {packedString(1209, "go away"), PROTOCOLS__DISPATCHING__ERROR__CODE__REQUEST_REJECTED,
         "received message with error code: REQUEST_REJECTED - sender's message: go away"},
        // A text in an unexpected code page does not hide the rejection.
        {packedString(37, "\x87\x96"), PROTOCOLS__DISPATCHING__ERROR__CODE__REQUEST_REJECTED, nullptr},
        {std::string(), PROTOCOLS__DISPATCHING__ERROR__CODE__UNKNOWN_ERROR,
         "received message with error code: UNKNOWN_ERROR - no error message provided by sender"},
        {std::string("\xff\xff", 2), PROTOCOLS__DISPATCHING__ERROR__CODE__PARSING_ERROR,
         "received message with error code: PARSING_ERROR - unable to parse error message from sender"},
    };
    for (const ErrorAnswer& answer : answers) {
        server_.script().setResponse(PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING, answer.content, answer.errorCode);
        try {
            ping();
            // ADD_FAILURE records the failure and lets the loop go on to the remaining answers,
            // where FAIL would leave the test.
            ADD_FAILURE() << "no exception for error code " << answer.errorCode;
        } catch (const ac::ResponseErrorException& error) {
            EXPECT_EQ(error.getErrorCode(), answer.errorCode);
            if (answer.text != nullptr) {
                EXPECT_STREQ(error.what(), answer.text);
            }
        }
    }
    // One comparison covers all five failed pings, the garbage answer and the four error answers.
    // The exceptions are gone by now, as each catch block has ended.
    EXPECT_EQ(allocator().getUsedBytes(), baseline);
}

TEST_F(SyncSendingTest, aRequestToACollectorNeedsAConnectionOfItsOwn) {
    initialize();
    PingMessage request = PingMessage::create(allocator());
    // With no connection passed, a collector target fails the precondition before anything is
    // sent.
    EXPECT_THROW(dispatcher_->sendSync0(request.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING,
                                        &protocols__messages__shared__ping_response__descriptor,
                                        ac::SendContext(0, ac::Target::Collector(5), 2), nullptr),
                 util::AssertionErrorException);
    // The caller owns the connection and only lends it to the send through own.get(). It is
    // released at the end of the test body, before the fixture is torn down.
    std::unique_ptr<ac::dispatcher::ISyncConnection> own(dispatcher_->createSyncConnection());
    // A new message, because the first one was already handed to sendSync0 and must not be used
    // again.
    PingMessage second = PingMessage::create(allocator());
    EXPECT_TRUE(dispatcher_
                    ->sendSync0(second.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING,
                                &protocols__messages__shared__ping_response__descriptor,
                                ac::SendContext(0, ac::Target::Collector(5), 2), own.get())
                    .has_value());
}

}  // namespace
}  // namespace communicationtest
