// The sub-path sender over a real engine with a recording processor: which
// send states each cycle asks for as a fake clock moves, the wait under pool
// pressure, the final cycle on stop, contained failures, and the signals its
// thread keeps away.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PathAgentTestSupport.h"
#include "agent/CachedStrings.h"
#include "agent/IPollingTask.h"
#include "agent/SubPathMessageProcessor.h"
#include "agent/SubPathSender.h"
#include "agent/communication/IClusterIdProvider.h"
#include "agent/communication/IServerIdProvider.h"
#include "agent/communication/MessageAllocator.h"
#include "correlation/AtomicTagIdProvider.h"
#include "correlation/AttachmentPool.h"
#include "correlation/Correlation.h"
#include "correlation/ITimeProvider.h"
#include "correlation/SendState.h"
#include "correlation/SharedCorrelationState.h"
#include "testsupport/EngineSetup.h"
#include "testsupport/Eventually.h"
#include "testsupport/RecordingLog.h"
#include "util/AprPool.h"
#include "util/FlagRegistry.h"
#include "util/IAgentStateProvider.h"
#include "util/IClockProvider.h"

namespace {

using correlation::SendState;

// Ticks are nanoseconds of the steady clock, which is why ticksToNanos returns its argument.
// ticksToMillis divides by a million and drops the rest, so 1999999 ticks give 1.
class SteadyTime : public correlation::ITimeProvider {
public:
    correlation::Ticks now() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    correlation::NanoSeconds ticksToNanos(correlation::Ticks ticks) override { return ticks; }
    correlation::MilliSeconds ticksToMillis(correlation::Ticks ticks) override { return ticks / 1000000; }
};

// One object plays all three provider roles with fixed answers, so no test outcome depends on a
// changing server state or id.
class Peers : public util::IAgentStateProvider,
              public agent::communication::IServerIdProvider,
              public agent::communication::IClusterIdProvider {
public:
    bool isActive() override { return true; }
    bool isCommunicationOverloaded() override { return false; }
    bool hasClusterTime() override { return true; }
    bool startedWithoutServer() override { return false; }
    apr_int32_t getAnyServerID() override { return 3; }
    apr_int32_t getClusterID() override { return 77; }
};

// An engine as the path agent builds it, with a path limit of its choice.
class Engine {
public:
    explicit Engine(uint64_t pathLimit = correlation::CorrelationStartupConfig::NOT_SET)
        : state(nullptr), strings(nullptr, pool.get(), 5120, 0, nullptr, flags) {
        correlation::CorrelationStartupConfig startup;
        // The default argument is a marker and not a limit, so it is replaced by 10000 before the
        // value is narrowed to 32 bits.
        startup.absolutePathLimit =
            static_cast<uint32_t>(pathLimit == correlation::CorrelationStartupConfig::NOT_SET ? 10000 : pathLimit);
        engine.reset(new correlation::Correlation(
            testsupport::engineSetup(state, pool.get(), flags, strings, log, peers,
                                     std::unique_ptr<correlation::ITimeProvider>(new SteadyTime()), startup, 42, 7)));
    }

    // The order of these members matters. They are built from top to bottom, and strings takes the
    // pool and the flags in its initializer, so both must be declared above it.
    util::AprPool pool;
    testsupport::RecordingLog log{util::Log::LOG_FINEST};
    util::FlagRegistry flags;
    correlation::SharedCorrelationState state;
    Peers peers;
    agent::CachedStrings strings;
    // Declared last so that it is destroyed first, while the pool, log, flags, state, peers and
    // strings it was set up with still exist.
    std::unique_ptr<correlation::Correlation> engine;
};

// The tests leave this clock at its starting value, which the sender can take at construction, and
// pass later times to runCycle themselves. The overload with an argument returns it unchanged, in
// line with reporting no cluster time.
class FakeClock : public util::IClockProvider {
public:
    int64_t getTimeMicros() override { return micros.load(); }
    int64_t getTimeMillis() override { return micros.load() / 1000; }
    int64_t getTimeMillis(int64_t localMillis) override { return localMillis; }
    bool hasClusterTime() override { return false; }
    std::atomic<int64_t> micros{1000000000000LL};
};

// Keeps the send states asked for and the messages of real runs.
class RecordingProcessor : public agent::SubPathMessageProcessor {
public:
    // The state is recorded before the failure hook runs, so a cycle whose sending throws is still
    // counted. The lock covers only the recording, so takeStates on the test's thread does not
    // wait for a whole send.
    void sendPaths(correlation::Correlation& correlation, agent::SubPathSender& sender, uint32_t sendState) override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            states.push_back(sendState);
        }
        if (failure) failure();
        correlation.sendPaths(allocator, sender, sendState);
    }
    void visit(const agent::communication::SendContext&,
               const correlation::SubPathMessageVisitor::Data& data) override {
        // The buffer goes back to the same allocator that sendPaths handed to the engine. Without
        // this each message would keep its memory.
        allocator.free(data.buffer);
        messages.fetch_add(1);
    }
    void finish() override {
        finishes.fetch_add(1);
        // The hook lets a test record what had already happened at the moment the processor
        // finished.
        if (onFinish) onFinish();
    }
    // Swapping the list out under the lock returns what was recorded since the previous call and
    // leaves it empty. One test uses this to compare cycle by cycle, another to see whether the
    // thread has run at all.
    std::vector<uint32_t> takeStates() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<uint32_t> taken;
        taken.swap(states);
        return taken;
    }

    agent::communication::MessageAllocator allocator{16 << 20};
    // Neither hook is guarded by the mutex, so a test must set them before it starts the sender's
    // thread.
    std::function<void()> failure;
    std::function<void()> onFinish;
    std::atomic<int> messages{0};
    std::atomic<int> finishes{0};
    // Stays at -1 unless a finish hook fills it in, so a hook that never ran cannot pass for a
    // count of 0.
    int tasksFinishedBefore = -1;
    std::mutex mutex;
    std::vector<uint32_t> states;
};

TEST(SubPathSender, eachCycleAsksForWhatIsDueOnTheFakeClock) {
    Engine engine;
    RecordingProcessor processor;
    FakeClock clock;
    agent::SubPathSender sender(&engine.log, engine.flags, *engine.engine, processor, &clock);
    const int64_t start = clock.micros.load();
    // The sender's intervals count from its construction; no thread runs here.
    struct Step {
        int64_t at;
        // One element per sendPaths call, in order. Two elements mean two separate calls, while
        // states joined with | mean a single call that asks for both.
        std::vector<uint32_t> states;
    } steps[] = {
        {100000, {SendState::FINISHED}},
        {300000, {SendState::FINISHED, SendState::PRE_PROCESSING}},
        {400000, {SendState::FINISHED}},
        {600000, {SendState::FINISHED, SendState::PRE_PROCESSING}},
        {3000000, {SendState::FINISHED | SendState::UPDATING}},
        {3100000, {SendState::FINISHED, SendState::PRE_PROCESSING}},
        {6000000, {SendState::FINISHED | SendState::UPDATING}},
    };
    // The steps share one sender, so each row depends on those before it. Pre-processing is due at
    // 300000, not at 400000, and again at 600000. At 3000000 the updating state joins the finished
    // one in a single call and pre-processing is put off to the next cycle at 3100000.
    for (const Step& step : steps) {
        sender.runCycle(start + step.at, true);
        EXPECT_EQ(processor.takeStates(), step.states) << "at " << step.at;
    }
}

// The engine allows ten paths. Starting six and leaving them open is enough to bring the wait from
// 100000 down to 50000 microseconds.
TEST(SubPathSender, theWaitHalvesUnderPoolPressure) {
    Engine engine(10);
    RecordingProcessor processor;
    agent::SubPathSender sender(&engine.log, engine.flags, *engine.engine, processor);
    EXPECT_EQ(sender.getWaitMicros(), 100000);
    std::vector<correlation::HTessline> paths;
    for (int i = 0; i < 6; ++i) {
        paths.push_back(engine.engine->startPathInternal(1, -1, 0, correlation::ExternalPathData(), nullptr));
    }
    EXPECT_EQ(sender.getWaitMicros(), 50000);
    // The paths are ended so that none is still open when the engine is destroyed.
    for (correlation::HTessline path : paths) static_cast<void>(engine.engine->endPath(path, -1, false));
}

// With a finished-paths delay of a minute only the final cycle can send the path.
class PollingTask : public agent::IPollingTask {
public:
    explicit PollingTask(bool throws, const std::atomic<int>* messages = nullptr)
        : throws_(throws), messages_(messages) {}
    void poll(int64_t) override {
        // Counted before the throw, so a failing poll shows up in the count as well.
        polls.fetch_add(1);
        if (throws_) throw std::runtime_error("task failed");
    }
    void finish(int64_t) override {
        finishes.fetch_add(1);
        // Taking the message count at this moment lets a test prove that the sub-path went out
        // before the task's last poll. The counter is borrowed and must outlive the task.
        if (messages_ != nullptr) messagesAtFinish.store(messages_->load());
    }
    std::atomic<int> polls{0};
    std::atomic<int> finishes{0};
    std::atomic<int> messagesAtFinish{-1};

private:
    bool throws_;
    const std::atomic<int>* messages_;
};

TEST(SubPathSender, stopWakesTheWaitingThreadForOneFinalCycle) {
    Engine engine;
    engine.flags.getIntFlag("subPathSender.sendFinishedPathsDelayUsec", 100000)->exchange(60000000);
    RecordingProcessor processor;
    agent::SubPathSender sender(&engine.log, engine.flags, *engine.engine, processor);
    PollingTask task(false, &processor.messages);
    // If the processor finished ahead of the tasks, this would store 0 instead of 1.
    processor.onFinish = [&task, &processor] { processor.tasksFinishedBefore = task.finishes.load(); };
    sender.addPollingTask(&task);
    sender.start(boost::shared_ptr<util::consumption::Handler>());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A recorded state shows that the thread is up and has run a cycle, so the path traced next is
    // new to it. The deadline keeps a thread that never starts from hanging the test.
    while (processor.takeStates().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(pathagenttest::traceOnePath(*engine.engine));
    const auto stopping = std::chrono::steady_clock::now();
    sender.stop(false);
    // Thirty seconds is half of the 60000000 microseconds set above, so a stop that sat the delay
    // out would fail here, while a slow machine still has ample room.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(30));
    EXPECT_EQ(processor.messages.load(), 1) << engine.log.joined();
    // The tasks' last poll comes after the last sub-path, the processor's
    // finish after it.
    EXPECT_EQ(task.finishes.load(), 1);
    EXPECT_EQ(task.messagesAtFinish.load(), 1);
    EXPECT_EQ(processor.finishes.load(), 1);
    EXPECT_EQ(processor.tasksFinishedBefore, 1);
    // Later stops do nothing.
    sender.stop(false);
    sender.stop(true);
}

TEST(SubPathSender, aStopBeforeTheStartOnlyMarksItStopped) {
    Engine engine;
    RecordingProcessor processor;
    agent::SubPathSender sender(&engine.log, engine.flags, *engine.engine, processor);
    // No thread exists yet, so there is nothing to wake or wait for, and the repeated call has to
    // return just like the first.
    sender.stop(false);
    sender.stop(false);
    EXPECT_FALSE(sender.isStarted());
}

TEST(SubPathSender, failuresOfTasksAndSendingAreContained) {
    Engine engine;
    RecordingProcessor processor;
    FakeClock clock;
    agent::SubPathSender sender(&engine.log, engine.flags, *engine.engine, processor, &clock);
    PollingTask failing(true);
    PollingTask next(false);
    // The failing task is registered ahead of the other one. Two polls of the second task
    // therefore show that the exception ended neither the round of tasks nor the cycles after it.
    sender.addPollingTask(&failing);
    sender.addPollingTask(&next);
    processor.failure = [] { throw std::runtime_error("engine failed"); };
    const int64_t start = clock.micros.load();
    sender.runCycle(start + 100000, true);
    sender.runCycle(start + 200000, true);
    EXPECT_EQ(next.polls.load(), 2);
    // One call per cycle, since neither time reaches the 300000 microseconds at which
    // pre-processing is first due. Both calls are recorded although each of them threw.
    EXPECT_EQ(processor.takeStates().size(), 2u);
    EXPECT_TRUE(engine.log.contains("Polling task caused an exception: task failed")) << engine.log.joined();
    EXPECT_TRUE(engine.log.contains("Path sending caused an exception: engine failed")) << engine.log.joined();
}

TEST(SubPathSender, aNonStandardExceptionEndsTheThread) {
    Engine engine;
    RecordingProcessor processor;
    // An int is not a std::exception, so a handler for that type does not catch it. An exception
    // leaving a thread's function would terminate the process, so the log line can appear only if
    // the sender catches it in another way.
    processor.failure = [] { throw 42; };
    agent::SubPathSender sender(&engine.log, engine.flags, *engine.engine, processor);
    sender.start(boost::shared_ptr<util::consumption::Handler>());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!engine.log.contains("Path sending thread terminating unexpectedly") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(engine.log.contains("Path sending thread terminating unexpectedly"));
    // The thread has already ended by itself, and stop must still return normally.
    sender.stop(false);
}

// The blocked-signal mask of the thread named "subpathsender".
uint64_t blockedSignalsOfSenderThread() {
    // Linux lists one directory per thread here. A result of 0 can mean that the listing failed,
    // that no such thread was found or that it blocks nothing, so callers should test for bits
    // that are set.
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    uint64_t mask = 0;
    while (dirent* entry = readdir(tasks)) {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(task + "/comm");
        std::string name;
        // Linux keeps at most 15 characters of a thread name, and this one has 13, so it can be
        // compared in full. Entries whose name cannot be read, such as a thread that has just
        // ended, are passed over.
        if (!std::getline(comm, name) || name != "subpathsender") continue;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);) {
            // The prefix is seven characters long, and the mask after it is hexadecimal. stoull
            // skips the white space in between.
            if (line.compare(0, 7, "SigBlk:") == 0) mask = std::stoull(line.substr(7), nullptr, 16);
        }
    }
    closedir(tasks);
    return mask;
}

TEST(SubPathSender, itsThreadKeepsTheHostsSignalsAway) {
    Engine engine;
    RecordingProcessor processor;
    agent::SubPathSender sender(&engine.log, engine.flags, *engine.engine, processor);
    sender.start(boost::shared_ptr<util::consumption::Handler>());
    uint64_t expected = 0;
    // Signal n is bit n - 1 of the mask, so SIGHUP, number 1, is bit 0 and SIGTERM, number 15, is
    // bit 14.
    for (int signalNumber : {SIGTERM, SIGHUP, SIGUSR1, SIGWINCH}) expected |= 1ULL << (signalNumber - 1);
    // The thread names itself first and blocks the signals one by one after.
    uint64_t mask = 0;
    testsupport::eventually([&] {
        // The last mask read stays in the outer variable, so if the wait runs out, the checks
        // below name the signals that are still unblocked.
        mask = blockedSignalsOfSenderThread();
        return (mask & expected) == expected;
    });
    for (int signalNumber : {SIGTERM, SIGHUP, SIGUSR1, SIGWINCH}) {
        EXPECT_NE(mask & (1ULL << (signalNumber - 1)), 0u) << signalNumber;
    }
    // SIGINT is the counter-check: the thread blocks chosen signals and not simply all of them.
    EXPECT_EQ(mask & (1ULL << (SIGINT - 1)), 0u);
    // The mask has to be read before this, because the thread's entry under /proc disappears when
    // it ends.
    sender.stop(false);
}

}  // namespace
