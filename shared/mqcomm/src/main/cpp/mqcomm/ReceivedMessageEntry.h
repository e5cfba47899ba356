// One received message as the batch receive hands it out, with a text that the
// socket queues leave empty. Plain value.
#pragma once

#include <memory>
#include <string>

#include "mqcomm/MQMessage.h"

namespace mqcomm {

struct ReceivedMessageEntry {
    std::shared_ptr<MQMessage> message;
    std::string text;
};

}  // namespace mqcomm
