// Statement normalisation through the statement attachment: a cache hit (one
// hash, one probe, one string-cache look-up) and a miss (a fresh statement,
// normalised and interned) against util::normalizeSqlStatement alone on the
// same text; and the database rule's merge of one call into its aggregation
// node (processContent) per merged node.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchEngine.h"
#include "correlation/AttachmentValue.h"
#include "correlation/Node.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
#include "correlation/aggregation/AdkDbAggregationRule.h"
#include "correlation/attachments/ConnectionPoolAttachment.h"
#include "correlation/attachments/SQLAttachment.h"
#include "util/SqlNormalizer.h"

namespace {

// One statement with string and number literals serves the three normalisation benchmarks: the
// normaliser alone, then the attachment with a warm cache and with a text that is new each time.
// The difference between the first two shows what the cache saves, and the third adds the cost of
// storing a result. The merge benchmark is separate: it builds an aggregation node and a stock of
// equal database nodes on an open path, then feeds them to the rule one by one.
const std::string STATEMENT =
    "SELECT o.id, o.total, c.name FROM orders o JOIN customers c ON c.id = o.customer_id "
    "WHERE o.created > '2024-01-01' AND o.status IN (1, 2, 3) AND c.region = 'north' ORDER BY o.total DESC";

// Makes a new HashableString on each call, so a call inside a timed section is part of the
// measured time.
correlation::AttachmentValue text(const std::string& value) {
    return correlation::AttachmentValue::string(util::HashableString(value, 1209));
}

void BM_NormalizeSqlStatementAlone(benchmark::State& state) {
    std::string output;
    for (auto _ : state) {
        // The builder writes into this string, so it is set back to full length each time. The
        // fill is timed, but after the first iteration it reuses the memory already there.
        output.assign(correlation::SQLAttachment::MAXIMUM_STATEMENT_LENGTH, '\0');
        util::StringBuilder builder(output);
        util::normalizeSqlStatement(STATEMENT.c_str(), builder, false);
        benchmark::DoNotOptimize(output.data());
    }
}
BENCHMARK(BM_NormalizeSqlStatementAlone);

void BM_ApplyAggregationMechanismCacheHit(benchmark::State& state) {
    correlationbench::BenchEngine engine(new correlationbench::NoClock());
    correlation::Node node;
    correlation::SQLAttachment first;
    first.setField(correlation::SQLAttachment::STATEMENT, text(STATEMENT));
    // Applying the same statement once before the loop leaves its normalised form in the engine's
    // cache, so the timed iterations find it there.
    first.applyAggregationMechanism(*engine.engine, node);
    for (auto _ : state) {
        // A new attachment with the raw text each time, so that applying it starts from the
        // unnormalised statement. Its construction and setField are timed too.
        correlation::SQLAttachment sql;
        sql.setField(correlation::SQLAttachment::STATEMENT, text(STATEMENT));
        sql.applyAggregationMechanism(*engine.engine, node);
        benchmark::DoNotOptimize(sql.getStatement().getHash());
    }
}
BENCHMARK(BM_ApplyAggregationMechanismCacheHit);

void BM_ApplyAggregationMechanismCacheMiss(benchmark::State& state) {
    correlationbench::BenchEngine engine(new correlationbench::NoClock());
    correlation::Node node;
    uint64_t round = 0;
    for (auto _ : state) {
        // Building the longer text and hashing it stay out of the measurement; the attachment's
        // destruction at the end of the iteration is still timed.
        state.PauseTiming();
        correlation::SQLAttachment sql;
        // A statement the cache has not seen: its own table name.
        sql.setField(correlation::SQLAttachment::STATEMENT, text(STATEMENT + " -- t" + std::to_string(round++)));
        state.ResumeTiming();
        sql.applyAggregationMechanism(*engine.engine, node);
        benchmark::DoNotOptimize(sql.getStatement().getHash());
    }
}
BENCHMARK(BM_ApplyAggregationMechanismCacheMiss);

// Merges equal executions into the first; each iteration one merged node.
void BM_DbRuleProcessContent(benchmark::State& state) {
    correlationbench::BenchEngine engine(new correlationbench::NoClock());
    correlation::AdkDbAggregationRule rule("ADK-DB", agent::AGENT_TYPE_UNKNOWN, 8, false, 0);
    correlation::Correlation& e = *engine.engine;
    const correlation::HTessline handle = e.startPathInternal(1, -1, 0, correlation::ExternalPathData(), nullptr);
    correlation::Correlation::MethodNodeParameter root{1, 10, 0, -1, -1, -1};
    if (!e.methodEnter(handle, root, false)) {
        state.SkipWithError("the root method was not entered");
        // Nothing has been timed yet, and the nodes below are meant for a path with an open root
        // method.
        return;
    }
    correlation::SubPathAccess access(true);
    correlation::SubPath* path = e.accessSubPath(handle, access, "bench", false);
    // The vectors hold pointers, so the nodes stay where they are while the vector grows and the
    // aggregation pointer taken first remains valid.
    std::vector<std::unique_ptr<correlation::Node>> nodes;
    std::vector<std::unique_ptr<correlation::Attachment>> attachments;
    // Each node gets the same times, mechanism, method type and bind value, so the merges have
    // equal input. The vectors take ownership of the attachments before the node receives the raw
    // pointers.
    auto databaseNode = [&]() {
        nodes.emplace_back(new correlation::Node());
        correlation::Node* node = nodes.back().get();
        node->setType(correlation::Node::Method);
        node->setDepth(1);
        node->addTimes(1000, 100);
        auto* pool = new correlation::ConnectionPoolAttachment();
        pool->setField(correlation::ConnectionPoolAttachment::AGGREGATION_MECHANISM,
                       correlation::AttachmentValue::integer(8));
        auto* sql = new correlation::SQLAttachment();
        sql->setField(correlation::SQLAttachment::METHOD_TYPE, correlation::AttachmentValue::integer(6));
        sql->setField(correlation::SQLAttachment::BIND_VALUES, text("42"));
        attachments.emplace_back(pool);
        attachments.emplace_back(sql);
        (void)node->addAttachment(e, *path, pool, false);
        (void)node->addAttachment(e, *path, sql, false);
        return node;
    };
    correlation::Node* aggregation = databaseNode();
    // Prepares the first node as the target, and has to come before any processContent call that
    // merges into it.
    rule.processInitialContent(e, *path, aggregation);
    const int batch = 1000;
    for (int i = 0; i < batch; ++i) databaseNode();
    size_t next = 1;
    for (auto _ : state) {
        // The vector holds 1001 nodes, with the aggregation at index 0. After index 1000 the next
        // value is 1001, so it goes back to 1 and the aggregation is never merged into itself.
        if (next == nodes.size()) next = 1;
        rule.processContent(e, *path, aggregation, nodes[next++].get());
    }
    // Nodes never own attachments: the vectors free both. The end is not measured.
    (void)e.endPath(handle, -1, false);
}
BENCHMARK(BM_DbRuleProcessContent);

}  // namespace

BENCHMARK_MAIN();
