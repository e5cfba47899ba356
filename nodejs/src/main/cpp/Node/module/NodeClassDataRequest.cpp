#include "Node/module/NodeClassDataRequest.h"

namespace Node {
namespace module {

// The upload itself comes with the class-data module's request handling;
// until then no request reaches the control.
void NodeClassDataRequest::createFileUploadJob(bool) {}

}  // namespace module
}  // namespace Node
