// Lets a thread keep a signal away from itself, so that the host's handlers run
// on the host's threads. Affects the calling thread only.
#pragma once

namespace util {

// Adds the signal to the calling thread's blocked set: true when this call
// blocked it, false when it was blocked already.
[[nodiscard]] bool blockSignal(int signalNumber);

}  // namespace util
