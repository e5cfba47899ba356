#include "Node/NativeInterface/NiObjectWrap.h"

#include <stdexcept>

namespace Node {
namespace NativeInterface {

bool NiObjectWrapBase::beginConstruction(const v8::FunctionCallbackInfo<v8::Value>& info) {
    if (!info.IsConstructCall()) {
        NiUtil::throwSyntaxError("use constructor function create object");
        return false;
    }
    return true;
}

NiObjectWrapBase::NiObjectWrapBase(v8::Local<v8::Object> object,
                                   const v8::Global<v8::FunctionTemplate>& classTemplate) {
    if (object.IsEmpty()) {
        // From the instance template: the same object as a construct call
        // makes, without calling the JavaScript constructor.
        v8::Isolate* isolate = v8::Isolate::GetCurrent();
        if (!classTemplate.Get(isolate)
                 ->InstanceTemplate()
                 ->NewInstance(isolate->GetCurrentContext())
                 .ToLocal(&object)) {
            throw std::runtime_error("instance could not be made");
        }
    }
    Wrap(object);
}

}  // namespace NativeInterface
}  // namespace Node
