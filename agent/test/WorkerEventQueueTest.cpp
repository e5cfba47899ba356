/*
 * Exercises the worker's bounded command queue through a sender that records each body it is asked
 * to write. Producers hand commands over with enqueue, which empties their pointer on success and
 * leaves it alone on refusal; flush then writes the waiting commands to the sender. The cases
 * cover a full queue, a refusing sender, no sender, and several producers racing one flushing
 * thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClusterTestSupport.h"
#include "agent/multiprocess/WorkerEventQueue.h"

namespace {

using agent::multiprocess::WorkerEventBase;
using agent::multiprocess::WorkerEventQueue;

// Keeps each written frame's body; refuses while told to.
class FakeSender : public agent::multiprocess::IWorkerEventSender {
public:
    std::vector<apr_byte_t>& startCommand(std::int32_t) override {
        buffer_.clear();
        return buffer_;
    }
    bool flush() override {
        if (refusing) return false;
        written.emplace_back(buffer_.begin(), buffer_.end());
        return true;
    }
    bool refusing = false;
    std::vector<std::string> written;

private:
    std::vector<apr_byte_t> buffer_;
};

// FakeSender ignores the command id it is given, so the tests tell commands apart by body alone.
std::unique_ptr<WorkerEventBase> command(const std::string& body) {
    return std::unique_ptr<WorkerEventBase>(new clustertest::BytesCommand(3, body));
}

TEST(WorkerEventQueueTest, aFullQueueRefusesTheNextCommandUntilAFlushTookTheWaitingOnes) {
    FakeSender sender;
    sender.refusing = true;
    WorkerEventQueue queue;
    queue.setSender(&sender);
    // Fills the incoming side exactly, with the bodies "0" up to CAPACITY - 1. The null check
    // shows that an accepted command now belongs to the queue.
    for (std::size_t index = 0; index < WorkerEventQueue::CAPACITY; ++index) {
        std::unique_ptr<WorkerEventBase> next = command(std::to_string(index));
        ASSERT_TRUE(queue.enqueue(next));
        ASSERT_EQ(next, nullptr);
    }
    std::unique_ptr<WorkerEventBase> refused = command("refused");
    EXPECT_FALSE(queue.enqueue(refused));
    // Refused: the command is still the producer's.
    ASSERT_NE(refused, nullptr);
    // The flush moves the waiting commands to the sending side, which keeps
    // them while the socket refuses: the incoming side has room again.
    queue.flush();
    // Offers the very pointer refused above, so this also needs the refusal to have left the
    // command intact.
    EXPECT_TRUE(queue.enqueue(refused));
    sender.refusing = false;
    queue.flush();
    // One flush writes both the commands kept back by the failed send and the one enqueued after
    // it, oldest first.
    ASSERT_EQ(sender.written.size(), WorkerEventQueue::CAPACITY + 1);
    EXPECT_EQ(sender.written.front(), "0");
    EXPECT_EQ(sender.written.back(), "refused");
}

TEST(WorkerEventQueueTest, aFailedSendKeepsTheOrderAndLaterCommandsWaitForTheNextFlush) {
    FakeSender sender;
    WorkerEventQueue queue;
    queue.setSender(&sender);
    for (const char* body : {"a", "b", "c"}) {
        std::unique_ptr<WorkerEventBase> next = command(body);
        ASSERT_TRUE(queue.enqueue(next));
    }
    sender.refusing = true;
    queue.flush();
    std::unique_ptr<WorkerEventBase> later = command("d");
    ASSERT_TRUE(queue.enqueue(later));
    sender.refusing = false;
    // The first flush sends what it had taken; "d" came after the exchange and
    // is taken on the same flush only once the older ones are out.
    queue.flush();
    EXPECT_EQ(sender.written, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(WorkerEventQueueTest, withoutSenderCommandsAreTakenAndDropped) {
    WorkerEventQueue queue;
    std::unique_ptr<WorkerEventBase> dropped = command("x");
    EXPECT_TRUE(queue.enqueue(dropped));
    EXPECT_EQ(dropped, nullptr);
    // The command was accepted but does not wait: without a sender nothing may pile up.
    EXPECT_EQ(queue.incomingSize(), 0u);
    queue.flush();
}

TEST(WorkerEventQueueTest, eightProducersAgainstAFlushingThreadLoseNothingAndKeepEachProducersOrder) {
    FakeSender sender;
    WorkerEventQueue queue;
    queue.setSender(&sender);
    constexpr int PRODUCERS = 8;
    constexpr int PER_PRODUCER = 2000;
    std::atomic<int> running{PRODUCERS};
    std::vector<std::thread> producers;
    for (int producer = 0; producer < PRODUCERS; ++producer) {
        producers.emplace_back([&queue, &running, producer] {
            for (int index = 0; index < PER_PRODUCER; ++index) {
                // The pointer lives through the retry loop below, so a refused command is offered
                // again before the next one is made. That keeps each producer's order.
                std::unique_ptr<WorkerEventBase> next = command(std::to_string(producer) + ":" + std::to_string(index));
                while (!queue.enqueue(next)) std::this_thread::yield();
            }
            // Counted down after the last accepted command, so zero means that no producer will
            // enqueue any more.
            running.fetch_sub(1);
        });
    }
    while (running.load() > 0) queue.flush();
    for (std::thread& producer : producers) producer.join();
    // The loop above can end with commands that arrived after its last flush. With all producers
    // joined, nothing new can come in while the rest is written.
    queue.flush();
    queue.flush();
    ASSERT_EQ(sender.written.size(), static_cast<std::size_t>(PRODUCERS * PER_PRODUCER));
    // Holds the index expected next from each producer. The body "3:17" is right only if next[3]
    // is 17; how the producers interleave does not matter.
    std::vector<int> next(PRODUCERS, 0);
    for (const std::string& body : sender.written) {
        const int producer = std::stoi(body.substr(0, body.find(':')));
        ASSERT_EQ(std::stoi(body.substr(body.find(':') + 1)), next[producer]++) << body;
    }
}

}  // namespace
