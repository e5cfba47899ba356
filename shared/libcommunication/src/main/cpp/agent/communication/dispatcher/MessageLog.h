// The DEBUG line that describes one routing header, written by the senders and
// the receiver while "debugCommunicationNative" is set. Any thread.
#pragma once

#include <cstddef>
#include <string>

struct Protocols__Dispatching__Message;
struct Protocols__Dispatching__Attribute;

namespace util {
class Log;
}

namespace agent {
namespace communication {
namespace dispatcher {

// Requires: message not null (IllegalArgumentException "message != NULL").
// Writes nothing when the log is null or does not admit DEBUG.
void log_message(util::Log* log, const char* label, const Protocols__Dispatching__Message* message);

// "{{ key=OUTGOING_CUSTOM_TAG, value=0x0aff }}"; "{}" for none.
// Requires: attributes || !n; no null element (IllegalStateException "attribute").
std::string format_attributes(const Protocols__Dispatching__Attribute* const* attributes, std::size_t n);

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
