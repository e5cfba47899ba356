// A fence split between a frequent side and a rare one: the frequent side
// orders its stores before its loads with a compiler barrier alone, the rare
// side makes every running thread of the process pass a full barrier
// (membarrier's private expedited command). Any thread.
#pragma once

namespace correlation {

// Registers the process for the rare side once; false where the kernel
// offers no such barrier (callers then keep their locked form).
bool isAsymmetricFenceAvailable();

// The frequent side: a compiler barrier.
inline void lightFence() { __atomic_signal_fence(__ATOMIC_SEQ_CST); }

// The rare side: on return every thread of the process has passed a full
// barrier since the call began. false when the kernel refused.
// Requires: isAsymmetricFenceAvailable() returned true.
[[nodiscard]] bool heavyFence();

}  // namespace correlation
