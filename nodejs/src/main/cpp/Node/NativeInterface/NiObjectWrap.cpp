/*
 * Ties a native object to a JavaScript one by storing its pointer in internal field 0 and holding
 * the JavaScript object through a weak handle. The constructor sets both up, on a given object or
 * one it makes from the class template. When V8 collects that object, the callback deletes the
 * native one, so the JavaScript side decides its lifetime.
 */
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
    // Inside this constructor the stored pointer is an NiObjectWrapBase*, and unwrap casts the
    // void* back to that type before going to T*. Both ends must keep the same type.
    object->SetAlignedPointerInInternalField(0, this);
    handle_.Reset(v8::Isolate::GetCurrent(), object);
    handle_.SetWeak(this, collected, v8::WeakCallbackType::kParameter);
}

NiObjectWrapBase::~NiObjectWrapBase() {
    if (!handle_.IsEmpty()) {
        // Reached when the object is deleted other than by collection; a weak callback left armed
        // would then delete it a second time.
        handle_.ClearWeak();
        handle_.Reset();
    }
}

void NiObjectWrapBase::collected(const v8::WeakCallbackInfo<NiObjectWrapBase>& data) {
    NiObjectWrapBase* wrap = data.GetParameter();
    // V8 requires the handle to be reset in this callback, and the destructor then finds it empty.
    wrap->handle_.Reset();
    delete wrap;
}

}  // namespace NativeInterface
}  // namespace Node
