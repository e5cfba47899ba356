// Choosing one server id out of the ids the cluster knows: exactly, by
// nearness, by an encoded index, or at random with a caller-owned
// multiply-with-carry state. Pure functions over the caller's array; they do
// not lock, so callers that share the array or the state hold their lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace agent {
namespace serverid {

// The two words of the multiply-with-carry generator; seeded by its owner.
struct RandomState {
    uint32_t z = 0;
    uint32_t w = 0;
};

bool contains(const int32_t* ids, size_t count, int32_t id);
// `id` when known; else the smallest greater id; else the greatest smaller
// one; 0 for an empty array.
int32_t pickNearest(const int32_t* ids, size_t count, int32_t id);
// For code < -1 the id at index (-code - 1) modulo count; else 0.
int32_t fromEncodedIndex(const int32_t* ids, size_t count, int32_t code);
// The encoded-index pick for hint < -1, else the nearest id to the hint.
int32_t resolveHint(const int32_t* ids, size_t count, int32_t hint);
// Advances the state and answers a random element; 0 for an empty array.
int32_t pickRandom(const int32_t* ids, size_t count, RandomState& state);
// resolveHint for a non-zero hint, else pickRandom.
int32_t select(const int32_t* ids, size_t count, RandomState& state, int32_t hint);
// The first that applies: a non-zero explicit id as it is; a non-zero near id
// resolved to the nearest known id; hint 1, then hint 2, through resolveHint;
// otherwise a random pick.
int32_t selectWithFallbacks(const int32_t* ids, size_t count, RandomState& state, int32_t explicitId, int32_t nearId,
                            int32_t hint1, int32_t hint2);

}  // namespace serverid
}  // namespace agent
