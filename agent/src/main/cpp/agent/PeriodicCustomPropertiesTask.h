// Registers a periodic event that sends customprops.CustomProperties messages
// (the path agent's tags and technologies, the OS information module's id
// inputs). Call from the thread that sets the agent up.
#pragma once

#include <cstdint>

#include <boost/function.hpp>

struct Customprops__CustomProperties;

namespace agent {
namespace communication {
class MessageAllocator;
class PeriodicMessageCenter;
}  // namespace communication

// Builds the message in the allocator; null: nothing to send this time.
typedef boost::function<Customprops__CustomProperties*(communication::MessageAllocator&)> CustomPropertiesGenerator;

// name: the task's name in timers and log lines (must outlive the center).
// The task runs every `periods` ticks of the center's event timer; the first
// run comes at the first tick when runAtFirstTick, else after periods - 1 ticks.
void addPeriodicCustomPropertiesTask(communication::PeriodicMessageCenter& center,
                                     const CustomPropertiesGenerator& generator, const char* name,
                                     std::uint16_t periods, bool runAtFirstTick);

}  // namespace agent
