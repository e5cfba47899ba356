// What the Node agent's threads hand to the JavaScript thread: configuration
// texts for the JavaScript part. The native-interface control implements it;
// any thread may post, delivery happens on the JavaScript thread.
#pragma once

#include <string>

namespace Node {

class INativeInterfaceControl {
public:
    // Keeps the text, replacing an undelivered one, and wakes the JavaScript thread.
    virtual void postConfigurationUpdate(const std::string& text) = 0;
    virtual ~INativeInterfaceControl() = default;
};

}  // namespace Node
