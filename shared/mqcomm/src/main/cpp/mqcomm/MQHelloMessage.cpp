/*
 * Builds the 8-byte class-100 management message whose type byte is 20.
 */
#include "mqcomm/MQHelloMessage.h"

#include "mqcomm/FrameFormat.h"

namespace mqcomm {

MQHelloMessage::MQHelloMessage() : MQMessage(TYPE_HELLO, managementPayloadSize, managementMessageClass) {}

}  // namespace mqcomm
