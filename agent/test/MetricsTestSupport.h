// What the metrics tests share: a cluster clock the test sets, a periodic
// message center that only records the events registered with it (the test
// runs their factories itself), a dispatcher clock in milliseconds and the
// official protobuf library's reading of a message the agent built.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <protobuf-c/protobuf-c.h>

#include "AgentTestSupport.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/PeriodicMessageCenter.h"
#include "util/IClockProvider.h"

namespace agenttest {

class FakeClusterClock : public util::IClockProvider {
public:
    int64_t getTimeMicros() override { return millis.load() * 1000; }
    int64_t getTimeMillis() override { return millis.load(); }
    int64_t getTimeMillis(int64_t) override { return millis.load(); }
    bool hasClusterTime() override { return known.load(); }

    std::atomic<int64_t> millis{1700000000000};
    std::atomic<bool> known{true};
};

class RecordingCenter : public agent::communication::PeriodicMessageCenter {
public:
    struct Event {
        agent::communication::ContentType contentType;
        CreateMessage create;
        agent::communication::PeriodicTaskSettings settings;
    };

    void addShutdownTask(const boost::function<void()>&, const agent::communication::PeriodicTaskSettings&) override {}
    void cancelEventTimers() override {}
    void cancelSyncEventTimer() override {}
    void cancelRequestTimer() override {}
    void start() override {}
    void stop() override {}
    int getHeartbeatStatus() override { return HEARTBEAT_NOT_TRIED; }
    void startSyncEventTimer() override {}
    std::int64_t getLastPeriodicRequestTime() override { return 0; }
    void registerPeriodicRequest(agent::communication::ContentType, const CreateMessage&, const HandleResponse&,
                                 const ProtobufCMessageDescriptor*, const agent::communication::PeriodicTaskSettings&,
                                 const boost::function<void()>&) override {}
    void registerPeriodicEvent(agent::communication::ContentType contentType, const CreateMessage& create,
                               const agent::communication::PeriodicTaskSettings& settings) override {
        events.push_back(Event{contentType, create, settings});
    }
    void registerSyncPeriodicEvent(agent::communication::ContentType, const CreateMessage&,
                                   const agent::communication::PeriodicTaskSettings&) override {}

    std::vector<Event> events;
};

// Milliseconds on the manual time provider (one tick is a microsecond).
inline void setMillis(ManualTimeProvider& clock, std::uint64_t millis) { clock.ticks = millis * 1000; }

// The message as the official protobuf library reads it; the agent's copy is
// freed.
template <class Official>
Official decodeAndFree(ProtobufCMessage* message) {
    Official decoded;
    std::string bytes(protobuf_c_message_get_packed_size(message), '\0');
    protobuf_c_message_pack(message, reinterpret_cast<std::uint8_t*>(&bytes[0]));
    agent::communication::MessageAllocator::freeUnpacked(message);
    EXPECT_TRUE(decoded.ParseFromString(bytes));
    return decoded;
}

}  // namespace agenttest
