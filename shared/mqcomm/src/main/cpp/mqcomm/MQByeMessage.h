// The BYE management message that closes a connection. Immutable; any thread.
#pragma once

#include "mqcomm/MQMessage.h"

namespace mqcomm {

class MQByeMessage : public MQMessage {
public:
    MQByeMessage();
};

}  // namespace mqcomm
