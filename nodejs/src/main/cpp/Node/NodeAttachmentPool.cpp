/*
 * Allocates a new attachment only for id 2; any other id yields null.
 */
#include "Node/NodeAttachmentPool.h"

#include "Node/NodeAutoSensorAttachment.h"

namespace Node {

correlation::Attachment* NodeAttachmentPool::createCustom(correlation::ATTACHMENT_ID id) {
    return id == 2 ? new NodeAutoSensorAttachment() : nullptr;
}

}  // namespace Node
