// Writes a V8 heap snapshot for a heap-dump request, streamed in chunks from
// V8's serialiser straight into the request's dump file. JavaScript thread
// only (the native-interface control's heap-dump run calls it).
#pragma once

#include <v8-profiler.h>

#include <boost/shared_ptr.hpp>

namespace util {
class HeapDumpRequest;
}

namespace Node {
namespace NativeInterface {

class V8HeapDump {
public:
    // Initiates the request (activation event), then writes the snapshot.
    // Throws std::runtime_error "could not create heap dump file", "error
    // taking v8 heap snapshot" or "error writing heap snapshot to file".
    static void writeHeapSnapshot(const boost::shared_ptr<util::HeapDumpRequest>& request);
    static const v8::HeapSnapshot* takeHeapSnapshot();
};

}  // namespace NativeInterface
}  // namespace Node
