/*
 * Names the node kinds for display and folds a descriptor into one hash for keyed tables.
 */
#include "util/consumption/Descriptor.h"

#include <boost/functional/hash.hpp>

namespace util {
namespace consumption {

const char* kindName(int32_t kind) {
    switch (kind) {
        case KIND_SCOPE:
            return "Scope";
        case KIND_THREAD:
            return "Thread";
        case KIND_PROCESS:
            return "Process";
        default:
            return "Unknown";
    }
}

uint64_t hashKey(const Descriptor& descriptor) {
    // The order of the three folds is part of the result: swapping two of them would generally
    // change a descriptor's key.
    std::size_t seed = 0;
    boost::hash_combine(seed, descriptor.kind);
    boost::hash_combine(seed, descriptor.id);
    boost::hash_combine(seed, boost::hash<std::string>()(descriptor.label));
    return seed;
}

}  // namespace consumption
}  // namespace util
