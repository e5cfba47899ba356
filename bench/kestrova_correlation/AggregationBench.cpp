// The aggregator's decision per node over 1000 equal nodes at one depth (one
// rule scan, one key look-up in the level map) against a find and insert in
// std::unordered_map with the same key; "allocs/node" counts heap
// allocations once the level map has grown (it should stay 0).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "BenchEngine.h"
#include "CountingNew.h"
#include "correlation/Node.h"
#include "correlation/aggregation/Aggregator.h"
#include "correlation/aggregation/MethodNodeAggregationRule.h"

namespace {

const int NODES = 1000;
const uint16_t CATEGORY = 3;

std::vector<std::unique_ptr<correlation::Node>> equalNodes() {
    std::vector<std::unique_ptr<correlation::Node>> nodes;
    for (int i = 0; i < NODES; ++i) {
        nodes.emplace_back(new correlation::Node());
        correlation::Node& node = *nodes.back();
        node.setType(correlation::Node::Method);
        node.setMethodId(42);
        node.setMethodCategory(CATEGORY);
        node.setDepth(2);
        node.setStateMarks(correlation::Node::STATE_AGGREGATION_RELEVANT);
    }
    return nodes;
}

void BM_AggregatorPerNode(benchmark::State& state) {
    correlationbench::BenchEngine engine(new correlationbench::NoClock());
    correlation::MethodNodeAggregationRule rule(CATEGORY, 0);
    static_cast<void>(engine.engine->registerAggregationRule(&rule));
    std::vector<std::unique_ptr<correlation::Node>> nodes = equalNodes();
    correlation::Aggregator aggregator(128, 0);
    correlation::AggregationResult result;
    // The level and its map grow on the first round.
    for (auto& node : nodes) aggregator.aggregate(*engine.engine, node.get(), result);
    const uint64_t allocationsBefore = benchsupport::allocations.load();
    for (auto _ : state) {
        for (auto& node : nodes) {
            node->setAggregationResult(correlation::AggregationResult());
            aggregator.aggregate(*engine.engine, node.get(), result);
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * NODES);
    state.counters["allocs/node"] =
        benchmark::Counter(static_cast<double>(benchsupport::allocations.load() - allocationsBefore) /
                           static_cast<double>(state.iterations() * NODES));
}
BENCHMARK(BM_AggregatorPerNode);

void BM_UnorderedMapFindInsertPerNode(benchmark::State& state) {
    std::vector<std::unique_ptr<correlation::Node>> nodes = equalNodes();
    std::unordered_map<uint64_t, correlation::Node*> aggregations;
    for (auto _ : state) {
        for (auto& node : nodes) {
            const uint64_t key = static_cast<uint64_t>(node->getMethodId());
            auto found = aggregations.find(key);
            if (found == aggregations.end()) aggregations.emplace(key, node.get());
            benchmark::DoNotOptimize(found);
        }
    }
    state.SetItemsProcessed(state.iterations() * NODES);
}
BENCHMARK(BM_UnorderedMapFindInsertPerNode);

}  // namespace
BENCHMARK_MAIN();
