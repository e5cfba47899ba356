// Fills a protocols.messages.support.SupportAlertRequest, for crash reports
// and memory dumps alike, in the dispatcher's message allocator. Any thread:
// the alert ids of all requests of the process stay unique and increasing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "agent/communication/GenericUniqueMessage.h"
#include "agent/supportalert/SupportAlertArtifactInfo.h"

namespace agent {
namespace communication {
class MessageAllocator;
}

namespace supportalert {

struct SupportAlertRequestValues {
    std::int32_t alertType = 0;
    std::int32_t entityType = 0;
    std::uint64_t timestampMillis = 0;
    std::string description;
    std::string problemCode;
    std::uint64_t processId = 0;
    std::uint64_t osiId = 0;
    std::string version;
    std::string hostName;
    std::string processName;
    std::string commandLine;
    std::vector<SupportAlertArtifactInfo> artifacts;
    std::vector<std::pair<std::string, std::string>> properties;
};

// The request, owned by the returned holder. Texts are cut at their first NUL
// and go as UTF-8 (1209). Throws communication::OutOfMessageBuffersException
// when the allocator has no room; nothing stays allocated then.
communication::DispatchableUniqueMessage createSupportAlertRequest(communication::MessageAllocator& allocator,
                                                                   const SupportAlertRequestValues& values);

// Appends one property to a request made above: the key as UTF-8, the value's
// bytes copied once, with ccsid 65535 (raw bytes). Throws
// communication::OutOfMessageBuffersException (the request stays as it was).
void appendSupportAlertProperty(communication::DispatchableUniqueMessage& request, const std::string& key,
                                const void* value, std::size_t length);

// The next alert id: the current time in microseconds, or one more than the
// previous id when that is not smaller.
std::int64_t nextSupportAlertId();

}  // namespace supportalert
}  // namespace agent
