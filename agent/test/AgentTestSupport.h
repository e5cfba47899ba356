// What the agent tests share: a time provider driven by the test (one tick is
// one microsecond), a runtime (log, flags, that clock) for the parts that need
// only those, cluster time responses built as the dispatcher hands them on,
// and readers of the test server's records.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "agent/communication/BaseMessageContext.h"
#include "agent/communication/Message.h"
#include "protocols/messages/shared.pb-c.h"
#include "testserver/TestServer.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ServerRecords.h"
#include "util/FlagRegistry.h"
#include "util/IRuntime.h"
#include "util/ITimeProvider.h"

namespace agenttest {

// Time stands still until a test changes ticks. One tick is a microsecond, so 2500 ticks are 2 ms
// after integer division, 2500 microseconds and 2500000 ns; getFrequency has to agree with these
// factors.
class ManualTimeProvider : public util::ITimeProvider {
public:
    bool initialize(uint32_t, int32_t, int64_t) override { return true; }
    uint64_t getTicks() override { return ticks.load(); }
    int64_t ticksToMillis(int64_t value) override { return value / 1000; }
    int64_t ticksToMicros(int64_t value) override { return value; }
    int64_t ticksToNanos(int64_t value) override { return value * 1000; }
    uint64_t getFrequency() override { return 1000000; }
    // A fixed value, so the difference of two readings is 0 whatever the thread did.
    int64_t getCurrentThreadCpuTime() override { return -1; }
    int64_t getThreadCpuTimeOverhead() override { return 0; }
    uint64_t getTimeNanos() override { return ticks.load() * 1000; }
    void disableCalibration() override {}

    // Atomic, so a test may advance it while other threads read it. It starts at 1000 s, which
    // leaves room to subtract from the unsigned value without wrapping below 0.
    std::atomic<uint64_t> ticks{1000000000};
};

// The getters hand out pointers and references to members, so the runtime has to outlive the parts
// that were given it. The members are public so that tests can move the clock and read the log.
class TestRuntime : public util::IRuntime {
public:
    util::Log* getLog() override { return &log; }
    util::FlagRegistry& getFlagRegistry() override { return flags; }
    util::ITimeProvider* getTimeProvider() override { return &clock; }

    testsupport::RecordingLog log{util::Log::LOG_FINEST};
    util::FlagRegistry flags;
    ManualTimeProvider clock;
};

using ClusterTimeResponse = agent::communication::Message<Protocols__Messages__Shared__ClusterTimeResponse,
                                                          protocols__messages__shared__cluster_time_response__init>;
using RoutingHeader =
    agent::communication::Message<Protocols__Dispatching__Message, protocols__dispatching__message__init>;

// A message of the server as a handler receives it: the content (built or
// unpacked in the allocator) under a routing header from server senderId.
class ReceivedMessage {
public:
    ReceivedMessage(agent::communication::MessageAllocator& allocator, ProtobufCMessage* content,
                    agent::communication::ContentType contentType, int32_t senderId = 5, uint32_t messageId = 55)
        : header_(RoutingHeader::create(allocator)) {
        // In protobuf-c an optional scalar counts as absent until its has_ flag is set, so the
        // flag is set along with the value here and below.
        header_->has_sender = true;
        header_->sender = PROTOCOLS__DISPATCHING__ENTITY__TYPE__SERVER;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        header_->has_senderid = true;
        header_->senderid = senderId;
#pragma GCC diagnostic pop
        header_->has_messageid = true;
        header_->messageid = messageId;
        header_->has_meptype = true;
        header_->meptype = PROTOCOLS__DISPATCHING__MEP__TYPE__REQUEST;
        header_->has_contenttype = true;
        header_->contenttype = static_cast<Protocols__Dispatching__CONTENTTYPE>(contentType);
        // The context gets the raw header pointer, so header_ has to live longer than context_.
        // Content from the unpacking constructor is null when the bytes do not parse, so that one
        // needs well-formed input.
        context_ = std::make_unique<agent::communication::BaseMessageContext>(content, allocator, header_.get());
    }
    // The content packed, unpacked with the descriptor.
    ReceivedMessage(agent::communication::MessageAllocator& allocator, const ProtobufCMessageDescriptor* descriptor,
                    const std::string& packed, agent::communication::ContentType contentType, int32_t senderId = 5,
                    uint32_t messageId = 55)
        : ReceivedMessage(allocator,
                          protobuf_c_message_unpack(descriptor, allocator.getProtobufCAllocator(), packed.size(),
                                                    reinterpret_cast<const uint8_t*>(packed.data())),
                          contentType, senderId, messageId) {}
    ~ReceivedMessage() {
        // The destructor body runs before the members are destroyed, so without this reset the
        // header would be freed while the context still exists.
        context_.reset();
        agent::communication::MessageAllocator::freeUnpacked(header_.base());
    }
    // A copy would free the same header a second time.
    ReceivedMessage(const ReceivedMessage&) = delete;
    ReceivedMessage& operator=(const ReceivedMessage&) = delete;
    const agent::communication::BaseMessageContext& context() const { return *context_; }

private:
    RoutingHeader header_;
    std::unique_ptr<agent::communication::BaseMessageContext> context_;
};

// A received ClusterTimeResponse carrying clusterMillis.
class ReceivedClusterTime : public ReceivedMessage {
public:
    ReceivedClusterTime(agent::communication::MessageAllocator& allocator, int64_t clusterMillis)
        : ReceivedMessage(allocator, response(allocator, clusterMillis),
                          PROTOCOLS__DISPATCHING__CONTENT__TYPE__CLUSTER_TIME) {}

private:
    // Static because it runs to build the argument of the base constructor, when no object exists
    // yet.
    static ProtobufCMessage* response(agent::communication::MessageAllocator& allocator, int64_t clusterMillis) {
        ClusterTimeResponse message = ClusterTimeResponse::create(allocator);
        message->clustertime = clusterMillis;
        // The pointer outlives the local wrapper, so the content rests on the allocator, which the
        // caller has to keep until the received message is gone.
        return message.base();
    }
};

using testsupport::awaitRecord;
using testsupport::content;
using testsupport::countOf;
using testsupport::field;
using testsupport::ofType;

// The test server's records of one content type, read by the official
// protobuf library.
template <class Message>
std::vector<Message> decodedRecords(testserver::TestServer& server, const std::string& contentType) {
    std::vector<Message> messages;
    for (const std::string& record : server.records()) {
        if (field(record, "contentType") != contentType) continue;
        Message message;
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value. A record
        // that fails to parse is still appended, so the size of the result equals the number of
        // matching records.
        EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(content(record), &message).ok()) << record;
        messages.push_back(message);
    }
    return messages;
}

}  // namespace agenttest
