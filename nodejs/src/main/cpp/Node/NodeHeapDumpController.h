// The Node agent's heap-dump controller: a dump is a V8 heap snapshot named
// "nodejs.heapsnapshot", which only the JavaScript thread may take, so every
// accepted request is handed to the native-interface control. Embedded in the
// Node agent; dump runs on the dispatcher's request-handler thread.
#pragma once

#include "util/HeapDumpController.h"

namespace Node {

class NodeHeapDumpController : public util::HeapDumpController {
public:
    // Hands the request to the JavaScript thread, or fails it at once with
    // "NativeInterface control not available".
    void dump(const boost::shared_ptr<util::HeapDumpRequest>& request) override;
    std::string getDumpFileName(const util::HeapDumpOrigin& origin) override;
};

}  // namespace Node
