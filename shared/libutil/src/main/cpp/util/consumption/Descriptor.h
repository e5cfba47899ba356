// The identity of one node of the agent's CPU accounting tree: a scope, a
// registered worker thread or the process. Plain value.
#pragma once

#include <cstdint>
#include <string>

namespace util {
namespace consumption {

enum NodeKind { KIND_SCOPE = 0, KIND_THREAD = 1, KIND_PROCESS = 2 };

struct Descriptor {
    std::string label;
    uint64_t id = 0;
    int32_t kind = KIND_SCOPE;
};

// "Scope", "Thread", "Process", else "Unknown".
const char* kindName(int32_t kind);
// Boost's hash_combine of kind, id and the label's hash, for visitors that key
// their own tables by descriptor.
uint64_t hashKey(const Descriptor& descriptor);

}  // namespace consumption
}  // namespace util
