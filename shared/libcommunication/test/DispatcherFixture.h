// A core dispatcher talking to an in-process test server, with the stand-in
// agent, and the message builders the dispatcher tests use.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "CommunicationTestSupport.h"
#include "agent/communication/Message.h"
#include "agent/communication/dispatcher/CoreDispatcher.h"
#include "agent/communication/dispatcher/ISyncConnection.h"
#include "protocols/dispatching.pb-c.h"
#include "protocols/messages/configuration.pb-c.h"
#include "protocols/messages/shared.pb-c.h"
#include "testserver/TestServer.h"

namespace communicationtest {

namespace ac = agent::communication;
using PingMessage =
    ac::Message<Protocols__Messages__Shared__PingMessage, protocols__messages__shared__ping_message__init>;
using HeartbeatMessage =
    ac::Message<Protocols__Messages__Shared__HeartbeatMessage, protocols__messages__shared__heartbeat_message__init>;
using PingResponse =
    ac::Message<Protocols__Messages__Shared__PingResponse, protocols__messages__shared__ping_response__init>;
using AgentStateMessage =
    ac::Message<Protocols__Messages__Configuration__AgentState, protocols__messages__configuration__agent_state__init>;

struct DispatcherSizes {
    std::uint64_t allocator = 1 << 20;
    std::uint64_t asyncQueue = 1 << 20;
    std::uint64_t backupQueue = 1 << 20;
};

class DispatcherTest : public ::testing::Test {
public:
    static ac::SendContext toServer() { return ac::SendContext(0, ac::Target::Server(0), 2); }

protected:
    void SetUp() override {
        server_.start();
        createDispatcher(DispatcherSizes());
    }
    void TearDown() override {
        if (dispatcher_) {
            dispatcher_->shutdown(false);
            dispatcher_.reset();
        }
        server_.stop();
    }
    void createDispatcher(const DispatcherSizes& sizes) {
        maxAsyncPayload_ = agent_.flags.getIntFlag("native.dispatcher.maxAsyncPayloadSizeInBytes", 524288);
        dispatcher_.reset(new ac::dispatcher::CoreDispatcher(&agent_, sizes.allocator, sizes.asyncQueue,
                                                             sizes.backupQueue, false, maxAsyncPayload_, 3000000));
    }
    void initialize(const std::string& url) { dispatcher_->initialize({url}, -1, true, "", "", "", nullptr); }
    void initialize() { initialize(server_.url() + "/communication"); }
    ac::MessageAllocator& allocator() { return dispatcher_->getMessageAllocator(); }

    std::optional<ac::BaseMessageContext> ping() {
        PingMessage request = PingMessage::create(allocator());
        return dispatcher_->sendSync0(request.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING,
                                      &protocols__messages__shared__ping_response__descriptor, toServer(), nullptr);
    }
    void heartbeat() {
        HeartbeatMessage request = HeartbeatMessage::create(allocator());
        dispatcher_->sendSync0(request.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__HEARTBEAT, nullptr, toServer(),
                               nullptr);
    }
    // Packed bytes of `size` under a content type (the server does not decode them).
    void sendBytes(std::size_t size, ac::ContentType contentType, char fill = 'x') {
        dispatcher_->sendAsyncBytes(std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(fill)), contentType,
                                    toServer());
    }
    void sendAgentState() {
        AgentStateMessage message = AgentStateMessage::create(allocator());
        ac::DispatchableUniqueMessage holder = ac::DispatchableUniqueMessage::wrap(allocator(), message.base());
        dispatcher_->sendAsync(holder, toServer(), 0);
    }
    // The recorded lines once `count` are there (fails the test otherwise).
    std::vector<std::string> waitForRecords(std::size_t count) {
        EXPECT_TRUE(server_.waitForRecords(count, std::chrono::seconds(20)))
            << "only " << server_.records().size() << " of " << count;
        return server_.records();
    }

    StandInAgent agent_;
    testserver::TestServer server_;
    util::FlagRegistry::IntHandle maxAsyncPayload_;
    std::unique_ptr<ac::dispatcher::CoreDispatcher> dispatcher_;
};

}  // namespace communicationtest
