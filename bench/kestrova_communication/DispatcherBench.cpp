// The dispatcher's hot paths against their baselines: sendAsync (one
// packed-size computation, an entry and a short critical section) against a
// mutex-protected deque of heap blocks, at 1 and 8 threads; filling and
// packing one asynchronous envelope in MB/s against memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/communication/ICommunication.h"
#include "agent/communication/Message.h"
#include "agent/communication/dispatcher/Connection.h"
#include "agent/communication/dispatcher/CoreDispatcher.h"
#include "agent/communication/dispatcher/ISyncConnection.h"
#include "agent/communication/dispatcher/RoutingHeader.h"
#include "protocols/dispatching.pb-c.h"
#include "testsupport/DiscardingLog.h"
#include "util/FlagRegistry.h"
#include "util/Log.h"

namespace {

namespace ac = agent::communication;

// The agent's communication interface, as far as the dispatcher reads it.
class BenchAgent : public ac::ICommunication {
public:
    util::Log* getLog() override { return &log_; }
    util::FlagRegistry& getFlagRegistry() override { return flags_; }
    util::ITimeProvider* getTimeProvider() override { return nullptr; }
    std::int32_t getAgentId() const override { return 1; }
    std::string getTenantUUID() const override { return "tenant"; }
    std::string getTenant() const override { return "token"; }
    // There is no cluster clock here, which limits the content types a bench can send; see
    // BM_SendAsync.
    util::IClockProvider* getClusterTimeProvider() override { return nullptr; }
    std::uint16_t getCodePage() const override { return 1209; }
    std::string getHostName() const override { return "host"; }
    util::Version getAgentVersion() const override { return util::Version("1.0.0"); }

private:
    // Logs nothing, so log output does not enter the timings.
    testsupport::DiscardingLog log_{util::Log::LOG_NONE};
    util::FlagRegistry flags_;
};

// Used by BM_SendAsync and its deque baseline alike, so both copy the same number of bytes per
// message.
constexpr std::size_t MESSAGE_BYTES = 256;

// A dispatcher whose asyncsender drains into an address nobody listens on, so
// the queue stays within its budget while the benchmark runs.
ac::dispatcher::CoreDispatcher& draining() {
    static BenchAgent agent;
    // Initialization of a function static runs once even when 8 threads arrive together, so all
    // threads and later runs share one dispatcher. It is held by a plain pointer and never
    // deleted, so no destructor runs for it at exit.
    static ac::dispatcher::CoreDispatcher* dispatcher = [] {
        // The three sizes are 256 MiB, 64 MiB and 1 MiB.
        auto* created =
            new ac::dispatcher::CoreDispatcher(&agent, 256u << 20, 64u << 20, 1u << 20, false, nullptr, 3000000);
        created->initialize({"http://127.0.0.1:9/communication"}, -1, true, "", "", "", nullptr);
        return created;
    }();
    return *dispatcher;
}

void BM_SendAsync(benchmark::State& state) {
    ac::dispatcher::CoreDispatcher& dispatcher = draining();
    // Each thread has its own bytes and context; the dispatcher is what they contend for.
    const std::vector<std::uint8_t> bytes(MESSAGE_BYTES, 'x');
    // AGENT_STATE passes without cluster time.
    const ac::SendContext context(0, ac::Target::Server(0), 2);
    for (auto _ : state) {
        try {
            dispatcher.sendAsyncBytes(bytes, PROTOCOLS__DISPATCHING__CONTENT__TYPE__AGENT_STATE, context);
        } catch (const std::bad_alloc&) {
            // Reports a full queue as a failed run; an exception leaving a benchmark thread would
            // end the whole process.
            state.SkipWithError("queue full");
            break;
        }
    }
}
BENCHMARK(BM_SendAsync)->Threads(1)->Threads(8)->UseRealTime();

void BM_MutexDequeBaseline(benchmark::State& state) {
    // Static, so that all threads of a run push into the same queue under the same mutex.
    static std::mutex mutex;
    static std::deque<std::unique_ptr<std::vector<std::uint8_t>>> queue;
    const std::vector<std::uint8_t> bytes(MESSAGE_BYTES, 'x');
    for (auto _ : state) {
        // Allocated and filled before the lock is taken, so the critical section holds only the
        // queue work.
        auto entry = std::make_unique<std::vector<std::uint8_t>>(bytes);
        std::lock_guard<std::mutex> guard(mutex);
        queue.push_back(std::move(entry));
        // Nothing drains this queue, so beyond 4096 entries the oldest is dropped, which bounds
        // the payload at 1 MiB. From then on each push also frees a block while holding the lock.
        if (queue.size() > 4096) queue.pop_front();
    }
}
BENCHMARK(BM_MutexDequeBaseline)->Threads(1)->Threads(8)->UseRealTime();

// With the two argument sizes, one iteration moves 16,384 or 524,288 payload bytes.
constexpr std::size_t ENVELOPE_MESSAGES = 64;

void BM_FillAndPackEnvelope(benchmark::State& state) {
    static BenchAgent agent;
    // Not initialized with any address, unlike the one in draining(): it only supplies the
    // allocator and the connection, and the packed result is not sent.
    ac::dispatcher::CoreDispatcher dispatcher(&agent, 64u << 20, 1u << 20, 1u << 20, false, nullptr, 3000000);
    // Declared after the dispatcher and so destroyed before it. The connection reference below is
    // valid only as long as this object lives.
    std::unique_ptr<ac::dispatcher::ISyncConnection> own(dispatcher.createSyncConnection());
    ac::dispatcher::Connection& connection = own->getConnection();
    ac::MessageAllocator& allocator = dispatcher.getMessageAllocator();
    const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 'x');
    ac::dispatcher::RoutingValues values;
    values.mepType = PROTOCOLS__DISPATCHING__MEP__TYPE__ONEWAY;
    values.contentType = PROTOCOLS__DISPATCHING__CONTENT__TYPE__SUB_PATH;
    // Taken once around the whole loop, so locking is not part of the time per envelope.
    connection.lock();
    for (auto _ : state) {
        // Wraps the envelope that belongs to the connection, so what is appended here is what
        // packContainer() packs.
        ac::Message<Protocols__Dispatching__TenantEnvelope, protocols__dispatching__tenant_envelope__init> envelope(
            connection.getTenantEnvelope());
        for (std::size_t i = 0; i < ENVELOPE_MESSAGES; ++i) {
            values.messageId = static_cast<std::uint32_t>(i + 1);
            // The callback copies the payload into the message being built. It has to write
            // exactly the payload.size() bytes announced in the argument before it.
            envelope.append(allocator, &Protocols__Dispatching__TenantEnvelope::n_message,
                            &Protocols__Dispatching__TenantEnvelope::message,
                            ac::dispatcher::buildRoutingHeader(
                                allocator, values, {}, nullptr, payload.size(),
                                [&payload](std::uint8_t* out) { std::memcpy(out, payload.data(), payload.size()); }));
        }
        benchmark::DoNotOptimize(connection.packContainer());
        // Without this the next iteration would append to the same envelope, and each one would
        // pack 64 messages more than the last.
        connection.clearMessages();
    }
    connection.unlock();
    // Counts payload only, leaving out headers and envelope, so the rate compares directly with
    // the memcpy baseline.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ENVELOPE_MESSAGES * payload.size()));
}
BENCHMARK(BM_FillAndPackEnvelope)->Arg(256)->Arg(8192);

void BM_MemcpyBaseline(benchmark::State& state) {
    // The payload of a whole envelope as one block, copied in a single call.
    const std::size_t size = static_cast<std::size_t>(state.range(0)) * ENVELOPE_MESSAGES;
    std::vector<std::uint8_t> from(size, 'x');
    std::vector<std::uint8_t> to(size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        // Makes the copied data count as used, so the compiler cannot drop the memcpy.
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_MemcpyBaseline)->Arg(256)->Arg(8192);

}  // namespace

BENCHMARK_MAIN();
