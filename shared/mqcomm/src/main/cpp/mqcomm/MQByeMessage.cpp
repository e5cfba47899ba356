/*
 * Builds the 8-byte class-100 management message whose type byte is 30.
 */
#include "mqcomm/MQByeMessage.h"

#include "mqcomm/FrameFormat.h"

namespace mqcomm {

MQByeMessage::MQByeMessage() : MQMessage(TYPE_BYE, managementPayloadSize, managementMessageClass) {}

}  // namespace mqcomm
