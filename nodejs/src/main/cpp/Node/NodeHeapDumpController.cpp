/*
 * Finds the current agent at each dump and passes the request on to its control.
 */
#include "Node/NodeHeapDumpController.h"

#include "Node/INativeInterfaceControl.h"
#include "Node/NodeAgent.h"

namespace Node {

void NodeHeapDumpController::dump(const boost::shared_ptr<util::HeapDumpRequest>& request) {
    NodeAgent* agent = NodeAgent::getInstance();
    // Null until the last step of the agent's constructor and again once its destructor has begun.
    if (agent == nullptr) return;
    INativeInterfaceControl* control = agent->getControl();
    if (control != nullptr) {
        control->requestHeapDump(request);
    } else {
        request->failed("NativeInterface control not available");
    }
}

std::string NodeHeapDumpController::getDumpFileName(const util::HeapDumpOrigin&) { return "nodejs.heapsnapshot"; }

}  // namespace Node
