// The robin-hood map against std::unordered_map: insertion, lookup of present
// and absent keys, and a mixed insert/erase workload.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "util/RobinHoodMap.h"

namespace {

// Runs the same insert, find and churn workloads on the robin-hood map and on std::unordered_map.
// Entry is what the robin-hood map stores; the benchmarks reach it through the pointer from insert
// or find and touch only its value. The keys come from a seeded generator, so both maps see the
// same keys in the same order: seed 1 for inserted keys, 2 for absent ones and 3 for churn.
struct Entry {
    std::uint64_t key;
    std::uint64_t value;
};

// Duplicates are not filtered out; among 64-bit random values they are very unlikely at the sizes
// used here.
std::vector<std::uint64_t> keys(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> out(count);
    for (auto& key : out) key = random();
    return out;
}

void RobinHoodInsert(benchmark::State& state) {
    const auto input = keys(static_cast<std::size_t>(state.range(0)), 1);
    for (auto _ : state) {
        // Starts from an empty map in each iteration, so growth and destruction are part of the
        // measured time.
        util::RobinHood::Map<std::uint64_t, Entry> map;
        for (std::uint64_t key : input) map.insert(key)->value = key;
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void UnorderedMapInsert(benchmark::State& state) {
    const auto input = keys(static_cast<std::size_t>(state.range(0)), 1);
    for (auto _ : state) {
        std::unordered_map<std::uint64_t, std::uint64_t> map;
        for (std::uint64_t key : input) map[key] = key;
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void RobinHoodFind(benchmark::State& state) {
    const auto present = keys(static_cast<std::size_t>(state.range(0)), 1);
    // Another seed gives other keys. A chance match with a present key is very unlikely, and would
    // only add 1 to the sum.
    const auto absent = keys(static_cast<std::size_t>(state.range(0)), 2);
    util::RobinHood::Map<std::uint64_t, Entry> map;
    for (std::uint64_t key : present) map.insert(key)->value = key;
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < present.size(); ++i) {
            // Dereferenced without a null test, which holds only because each present key was
            // inserted above.
            sum += map.find(present[i])->value;
            // Adds 1 on a hit and 0 on a miss, so the result of the absent lookup is used and the
            // call cannot be dropped.
            sum += map.find(absent[i]) != nullptr;
        }
        benchmark::DoNotOptimize(sum);
    }
    // Each index does two lookups, one present and one absent: 1000 keys count as 2000 items per
    // iteration.
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void UnorderedMapFind(benchmark::State& state) {
    const auto present = keys(static_cast<std::size_t>(state.range(0)), 1);
    const auto absent = keys(static_cast<std::size_t>(state.range(0)), 2);
    std::unordered_map<std::uint64_t, std::uint64_t> map;
    for (std::uint64_t key : present) map[key] = key;
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < present.size(); ++i) {
            // find rather than operator[], which would insert a missing key and change the map
            // being measured.
            sum += map.find(present[i])->second;
            sum += map.find(absent[i]) != map.end();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void RobinHoodChurn(benchmark::State& state) {
    const auto input = keys(static_cast<std::size_t>(state.range(0)), 3);
    // Lives across iterations. Each one erases all the keys it inserted, so the next starts with
    // no entries.
    util::RobinHood::Map<std::uint64_t, Entry> map;
    for (auto _ : state) {
        for (std::uint64_t key : input) map.insert(key);
        // Erasing begins only after all insertions, so the map fills up completely and then drains
        // in insertion order.
        for (std::uint64_t key : input) map.eraseKey(key);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void UnorderedMapChurn(benchmark::State& state) {
    const auto input = keys(static_cast<std::size_t>(state.range(0)), 3);
    // Erasing does not shrink the bucket array, so rehashing falls into the first iteration and
    // later ones reuse the buckets.
    std::unordered_map<std::uint64_t, std::uint64_t> map;
    for (auto _ : state) {
        // operator[] alone creates the entry with value 0, matching the robin-hood insert whose
        // value is left unset.
        for (std::uint64_t key : input) map[key];
        for (std::uint64_t key : input) map.erase(key);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

}  // namespace

// Each pair of benchmarks is registered with the same sizes, so the two maps can be compared
// directly.
BENCHMARK(RobinHoodInsert)->Arg(1000)->Arg(100000);
BENCHMARK(UnorderedMapInsert)->Arg(1000)->Arg(100000);
BENCHMARK(RobinHoodFind)->Arg(1000)->Arg(100000);
BENCHMARK(UnorderedMapFind)->Arg(1000)->Arg(100000);
BENCHMARK(RobinHoodChurn)->Arg(1000)->Arg(100000);
BENCHMARK(UnorderedMapChurn)->Arg(1000)->Arg(100000);
BENCHMARK_MAIN();
