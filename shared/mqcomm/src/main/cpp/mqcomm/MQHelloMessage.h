// The HELLO management message that opens a connection. Immutable; any thread.
#pragma once

#include "mqcomm/MQMessage.h"

namespace mqcomm {

class MQHelloMessage : public MQMessage {
public:
    MQHelloMessage();
};

}  // namespace mqcomm
