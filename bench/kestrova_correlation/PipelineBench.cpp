// The processing and writing of one ended sub-path of N database calls
// (N = 10, 100, 1000) per node: with node aggregation and SQL normalisation
// on (the Node.js agent's rule merges the equal calls), and against the same
// sub-path written with only the attachment pass (aggregation and
// normalisation off), which is its serialisation alone.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchEngine.h"
#include "agent/communication/MessageAllocator.h"
#include "correlation/AttachmentValue.h"
#include "correlation/SendState.h"
#include "correlation/SubPathMessageVisitor.h"
#include "correlation/aggregation/AdkDbAggregationRule.h"
#include "correlation/attachments/ConnectionPoolAttachment.h"
#include "correlation/attachments/SQLAttachment.h"

namespace {

using correlation::Correlation;

// Each iteration records one ended sub-path with trace() while the clock is stopped, then times
// the sendPaths call that processes and writes it. runPipeline() sets up the engine, and its
// single flag switches aggregation and normalisation together, which is the only difference
// between the two benchmarks. trace() fills attachments through set() and text(). DroppingVisitor
// hands the message blocks back to the allocator, so they do not pile up over the iterations.
correlation::AttachmentValue text(const std::string& value) {
    return correlation::AttachmentValue::string(util::HashableString(value, 1209));
}

// Gives every message block straight back.
class DroppingVisitor : public correlation::SubPathMessageVisitor {
public:
    // Only a reference is kept, so the allocator must outlive the visitor; runPipeline() declares
    // the allocator first for that order.
    explicit DroppingVisitor(agent::communication::MessageAllocator& allocator) : allocator_(allocator) {}
    void visit(const agent::communication::SendContext&, const Data& data) override { allocator_.free(data.buffer); }
    void onMessagesNotSent(uint32_t) override {}

private:
    agent::communication::MessageAllocator& allocator_;
};

// The attachment is looked up again for each field. That cost does not reach the results, because
// trace() runs while timing is paused.
void set(Correlation& e, correlation::HTessline handle, correlation::SerialNo serial, correlation::ATTACHMENT_ID id,
         correlation::ATTACHMENT_FIELD_ID field, const correlation::AttachmentValue& value) {
    const correlation::HAttachment attachment = e.getAttachment(handle, serial, id, correlation::NEXT_NODE_EVENT);
    benchmark::DoNotOptimize(e.setAttachmentField(handle, attachment, field, value));
}

// One ended sub-path: a root and calls database calls at depth 1, four statements taking turns.
void trace(Correlation& e, int calls) {
    // Static, so the strings are built once. With 10 calls the first two statements occur three
    // times each and the last two twice, which leaves equal calls for the rule to merge.
    static const std::string statements[] = {"SELECT name FROM orders WHERE id = 42", "UPDATE stock SET n = n - 1",
                                             "SELECT * FROM customers WHERE region = 'north'",
                                             "INSERT INTO log VALUES (1)"};
    const correlation::HTessline handle = e.startPathInternal(1, -1, 0, correlation::ExternalPathData(), nullptr);
    benchmark::DoNotOptimize(e.methodEnter(handle, Correlation::MethodNodeParameter{1, 10, 0, -1, -1, -1}, false));
    for (int i = 0; i < calls; ++i) {
        // Serial 1 belongs to the root, so 10 calls use serials 2 to 11. The attachments are set
        // for NEXT_NODE_EVENT, before the methodEnter with the same serial.
        const correlation::SerialNo serial = 2 + i;
        set(e, handle, serial, 28, correlation::ConnectionPoolAttachment::AGGREGATION_MECHANISM,
            correlation::AttachmentValue::integer(8));
        set(e, handle, serial, 28, correlation::ConnectionPoolAttachment::METHOD_TYPE,
            correlation::AttachmentValue::integer(0));
        set(e, handle, serial, 27, correlation::SQLAttachment::STATEMENT, text(statements[i % 4]));
        set(e, handle, serial, 27, correlation::SQLAttachment::METHOD_TYPE, correlation::AttachmentValue::integer(6));
        // The same parameters serve enter and exit. Each call exits before the next one enters,
        // which keeps the calls siblings under the root instead of nesting them.
        const Correlation::MethodNodeParameter call{serial, 11, 0, -1, -1, -1};
        benchmark::DoNotOptimize(e.methodEnter(handle, call, false));
        benchmark::DoNotOptimize(e.methodExit(handle, call));
    }
    benchmark::DoNotOptimize(e.methodExit(handle, Correlation::MethodNodeParameter{1, 10, 0, -1, -1, -1}));
    // Comes after the root's exit and before sendPaths, which runPipeline() asks for FINISHED
    // paths.
    benchmark::DoNotOptimize(e.endPath(handle, -1, false));
}

void runPipeline(benchmark::State& state, bool aggregation) {
    // Has to be filled in before the engine is constructed, since the constructor receives it.
    correlation::CorrelationStartupConfig startup;
    startup.nodeAggregation = aggregation;
    correlationbench::BenchEngine engine(new correlationbench::NoClock(), startup);
    static_cast<void>(engine.flags.setBoolFlag("debugEnableSqlNormalizationNative", aggregation, false, 0));
    // The flag was set on an engine that already exists, so the configuration is reloaded before
    // the first path is recorded.
    engine.engine->reloadConfiguration();
    // The engine receives this object's address, so the rule has to stay alive through every
    // sendPaths call below.
    correlation::AdkDbAggregationRule rule("ADK-DB", agent::AGENT_TYPE_UNKNOWN, 8, false, 0);
    Correlation& e = *engine.engine;
    static_cast<void>(e.registerAggregationRule(&rule));
    agent::communication::MessageAllocator allocator(1 << 24);
    DroppingVisitor visitor(allocator);
    const int calls = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        trace(e, calls);
        state.ResumeTiming();
        e.sendPaths(allocator, visitor, correlation::SendState::FINISHED);
    }
    // The last run released what the one before it sent.
    e.sendPaths(allocator, visitor, correlation::SendState::FINISHED);
    // Counts recorded nodes, the root included: 10 calls make 11 items per iteration, even where
    // aggregation merges some of them.
    state.SetItemsProcessed(state.iterations() * (calls + 1));
}

void BM_ProcessedAndWritten(benchmark::State& state) { runPipeline(state, true); }
void BM_WrittenOnly(benchmark::State& state) { runPipeline(state, false); }

BENCHMARK(BM_ProcessedAndWritten)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_WrittenOnly)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
