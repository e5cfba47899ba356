/*
 * Opens the request's output stream before asking V8 for a snapshot, so a path that cannot be
 * opened costs no heap walk; the snapshot is then serialised into that stream as JSON.
 */
#include "Node/NativeInterface/V8HeapDump.h"

#include <v8.h>

#include <stdexcept>

#include "Node/NativeInterface/HsStream.h"
#include "util/HeapDumpRequest.h"

namespace Node {
namespace NativeInterface {

const v8::HeapSnapshot* V8HeapDump::takeHeapSnapshot() {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    return isolate->GetHeapProfiler()->TakeHeapSnapshot(nullptr, nullptr);
}

void V8HeapDump::writeHeapSnapshot(const boost::shared_ptr<util::HeapDumpRequest>& request) {
    if (!request) return;
    request->initiate();
    HsStream stream(request->getPath().c_str());
    if (!stream.isOk()) throw std::runtime_error("could not create heap dump file");
    const v8::HeapSnapshot* snapshot = takeHeapSnapshot();
    if (snapshot == nullptr) throw std::runtime_error("error taking v8 heap snapshot");
    snapshot->Serialize(&stream, v8::HeapSnapshot::kJSON);
    // The profiler keeps the snapshot until Delete, which is non-const; freeing it before the
    // close check means a failed close cannot leak it.
    const_cast<v8::HeapSnapshot*>(snapshot)->Delete();
    if (!stream.close()) throw std::runtime_error("error writing heap snapshot to file");
}

}  // namespace NativeInterface
}  // namespace Node
