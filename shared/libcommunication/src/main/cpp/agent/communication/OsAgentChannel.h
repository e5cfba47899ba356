// The local channel to the host monitoring agent as the dispatcher uses it:
// one packed routing header per send. The real queue transport comes with the
// host-agent message queues; until then the dispatcher is given a channel.
// Owned by the dispatcher; called under its channel mutex.
#pragma once

#include <cstddef>
#include <cstdint>

namespace agent {
namespace communication {

class OsAgentChannel {
public:
    virtual ~OsAgentChannel() = default;
    virtual void send(const std::uint8_t* bytes, std::size_t length) = 0;
    // Checks the writing side; may close it.
    virtual void checkConnection() = 0;
};

}  // namespace communication
}  // namespace agent
