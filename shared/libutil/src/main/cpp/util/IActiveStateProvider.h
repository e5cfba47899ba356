// Whether the agent may send data now, and whether its communication is
// overloaded; asked by sensors and senders before they produce data.
// Implemented by the agent object; safe from any thread.
#pragma once

namespace util {

class IActiveStateProvider {
public:
    virtual ~IActiveStateProvider() = default;
    virtual bool isActive() = 0;
    virtual bool isCommunicationOverloaded() = 0;
};

}  // namespace util
