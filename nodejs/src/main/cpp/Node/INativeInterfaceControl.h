// What the Node agent's threads hand to the JavaScript thread: configuration
// texts, heap-dump requests and class-data requests for the JavaScript part.
// The native-interface control implements it; any thread may post, delivery
// happens on the JavaScript thread.
#pragma once

#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

namespace util {
class HeapDumpRequest;
}

namespace Node {

namespace module {
class NodeClassDataRequest;
}

class INativeInterfaceControl {
public:
    // Keeps the text, replacing an undelivered one, and wakes the JavaScript thread.
    virtual void postConfigurationUpdate(const std::string& text) = 0;
    // Keeps the request as the one pending dump (an earlier one not yet taken
    // is released) and wakes the JavaScript thread.
    virtual void requestHeapDump(const boost::shared_ptr<util::HeapDumpRequest>& request) = 0;
    // Queues the request for the class-data callback; false when the queue is full.
    [[nodiscard]] virtual bool enqueueClassDataRequest(
        const std::shared_ptr<module::NodeClassDataRequest>& request) = 0;
    virtual ~INativeInterfaceControl() = default;
};

}  // namespace Node
