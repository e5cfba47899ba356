// Ambient CPU sampling: the JavaScript part profiles the process between a
// start and a stop with V8's CPU profiler; each run's call tree goes to the
// server as one stack-sampling packet. Process-wide state, JavaScript thread only.
#pragma once

#include <cstdint>

namespace Node {
namespace AmbientSampling {

// intervalMicros 0 keeps the last interval.
void start(std::uint32_t intervalMicros);
// Ends the run: converts and sends its profile while the agent is active and,
// with restart, starts the next run at once.
void stop(bool restart, std::uint32_t intervalMicros);
// Ends a run without sending and disposes of the profiler (agent shutdown).
void shutdown();

// The interval a run uses, in microseconds (0 before any non-zero start).
std::uint32_t getSamplingInterval();
bool isRunning();

}  // namespace AmbientSampling
}  // namespace Node
