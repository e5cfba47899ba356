/*
 * Keeps the persistent handle behind the shared invalid method id, never freed so that no
 * destructor touches V8 at exit.
 */
#include "Node/NativeInterface/NiMethodId.h"

#include "Node/NativeInterface/NiPlaceholder.h"

namespace Node {
namespace NativeInterface {
namespace NiInternal {

v8::Local<v8::Object> NiMethodId::invalidMethodId() {
    static v8::Global<v8::Object>* holder = new v8::Global<v8::Object>();
    return placeholder<NiMethodId>(*holder);
}

}  // namespace NiInternal
}  // namespace NativeInterface
}  // namespace Node
