/*
 * Gives back the memory of a processed sub-path in one of two ways, depending on whether it has
 * finished. A finished one drops its whole content at once, provided the exclusive access taken
 * here meets no other access. For a running one the node list is walked, and settled nodes go back
 * one by one.
 */
#include "correlation/detail/DeletionTask.h"

#include "correlation/Correlation.h"
#include "correlation/Node.h"
#include "correlation/SubPath.h"
#include "correlation/detail/NodeProcessingState.h"
#include "util/Log.h"

namespace correlation {

bool DeletionTask::run(Correlation& engine, SubPath* path, std::vector<Node*>& nodes,
                       const NodeProcessingState& state) {
    if (state.finished) {
        // Taking an access of our own first: a thread that comes later sees
        // the sub-path in use, and one that was there already shows in the old value.
        const uint32_t others = path->addAccess(SubPath::EXCLUSIVE_ACCESS) - SubPath::EXCLUSIVE_ACCESS;
        if (others == 0) {
            path->setLastOperation("DeletionTask: Release content");
            path->releaseNodes(engine);
        } else {
            // The content stays in place, and the result is still true. The warning names the
            // operation last recorded on the path.
            util::Log* log = engine.getLog();
            if (log->isEnabled(util::Log::LOG_WARNING)) {
                const char* user = path->getLastOperation();
                log->logf(util::Log::LOG_WARNING,
                          "DeletionTask: finished path %s, but used by other thread '%s'. Delay releasing content",
                          path->toString().c_str(), user != nullptr ? user : "");
            }
        }
        path->setLastOperation("leaving ...");
        path->removeAccess(SubPath::EXCLUSIVE_ACCESS);
        return true;
    }
    for (Node*& node : nodes) {
        if (node == nullptr) continue;
        if ((node->getStateMarks() & Node::STATE_DONE) == 0 || node->getUseCount() != 0) continue;
        // The node leaves the path before it goes back to the engine; otherwise the path would
        // still lead to a node that may be reused.
        path->unlinkNode(*node);
        node->releaseContent(engine, *path);
        engine.releaseNode(node);
        node = nullptr;
    }
    return true;
}

}  // namespace correlation
