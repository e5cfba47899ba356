/*
 * Walks the nodes of a sub-path and has each SQL attachment apply its aggregation mechanism,
 * skipping nodes already marked done and nodes without a statement.
 */
#include "correlation/detail/SqlNormalizationTask.h"

#include "correlation/Node.h"
#include "correlation/detail/Attachment.h"
#include "correlation/detail/AttachmentLockHolder.h"
#include "correlation/detail/NodeProcessingState.h"

namespace correlation {

bool SqlNormalizationTask::run(Correlation& engine, std::vector<Node*>& nodes, NodeProcessingState& state) {
    for (Node* node : nodes) {
        if ((node->getStateMarks() & Node::STATE_DONE) != 0) continue;
        Attachment* statement = node->getSqlAttachment();
        if (statement == nullptr) continue;
        // No sensor reaches the attachments of an ended sub-path any more.
        AttachmentLockHolder lock(state.finished ? nullptr : statement);
        // The holder is destroyed at the end of each iteration, so it never spans two statements.
        statement->applyAggregationMechanism(engine, *node);
    }
    return true;
}

}  // namespace correlation
