// One packed envelope container whose post failed, kept for a later resend.
#pragma once

#include <cstdint>
#include <vector>

namespace agent {
namespace communication {

struct BackupMessage {
    std::vector<std::uint8_t> bytes;
    // Milliseconds since the epoch; 0 until the backup queue stamps it.
    std::int64_t timestamp = 0;
    std::uint64_t messageCount = 0;
};

}  // namespace communication
}  // namespace agent
