/*
 * Picks one id from an array that need not be sorted, trying the caller's wishes in a fixed order
 * and ending with a random choice. Zero stands for "not given" in the arguments and for "nothing
 * to pick" in results.
 */
#include "agent/ServerIdSelection.h"

namespace agent {
namespace serverid {

bool contains(const int32_t* ids, size_t count, int32_t id) {
    for (size_t i = 0; i < count; ++i) {
        if (ids[i] == id) return true;
    }
    return false;
}

// Takes one pass and returns early on an exact match. From 12, 3 and 7, the id 5 gives 7 and the
// id 20 gives 12.
int32_t pickNearest(const int32_t* ids, size_t count, int32_t id) {
    bool haveGreater = false;
    bool haveSmaller = false;
    int32_t smallestGreater = 0;
    int32_t greatestSmaller = 0;
    for (size_t i = 0; i < count; ++i) {
        const int32_t candidate = ids[i];
        if (candidate == id) return id;
        if (candidate > id) {
            if (!haveGreater || candidate < smallestGreater) smallestGreater = candidate;
            haveGreater = true;
        } else {
            if (!haveSmaller || candidate > greatestSmaller) greatestSmaller = candidate;
            haveSmaller = true;
        }
    }
    if (haveGreater) return smallestGreater;
    return haveSmaller ? greatestSmaller : 0;
}

int32_t fromEncodedIndex(const int32_t* ids, size_t count, int32_t code) {
    if (code >= -1 || count == 0) return 0;
    // -(code + 1) cannot overflow for any code below -1.
    const uint64_t index = static_cast<uint64_t>(-(static_cast<int64_t>(code) + 1));
    return ids[index % count];
}

int32_t resolveHint(const int32_t* ids, size_t count, int32_t hint) {
    if (hint < -1) return fromEncodedIndex(ids, count, hint);
    return pickNearest(ids, count, hint);
}

int32_t pickRandom(const int32_t* ids, size_t count, RandomState& state) {
    if (count == 0) return 0;
    // A word of zero stays zero, so an unseeded state returns the first id every time.
    state.z = 36969u * (state.z & 0xFFFFu) + (state.z >> 16);
    state.w = 18000u * (state.w & 0xFFFFu) + (state.w >> 16);
    const uint32_t r = (state.z << 16) + state.w;
    return ids[r % count];
}

int32_t select(const int32_t* ids, size_t count, RandomState& state, int32_t hint) {
    return hint != 0 ? resolveHint(ids, count, hint) : pickRandom(ids, count, state);
}

int32_t selectWithFallbacks(const int32_t* ids, size_t count, RandomState& state, int32_t explicitId, int32_t nearId,
                            int32_t hint1, int32_t hint2) {
    // Returned without checking that the array contains it.
    if (explicitId != 0) return explicitId;
    if (nearId != 0) return pickNearest(ids, count, nearId);
    if (hint1 != 0) return resolveHint(ids, count, hint1);
    if (hint2 != 0) return resolveHint(ids, count, hint2);
    return pickRandom(ids, count, state);
}

}  // namespace serverid
}  // namespace agent
