#include "Node/NativeInterface/NiObjectWrap.h"

namespace Node {
namespace NativeInterface {

bool NiObjectWrapBase::nativeConstruction_ = false;

bool NiObjectWrapBase::beginConstruction(const v8::FunctionCallbackInfo<v8::Value>& info) {
    if (nativeConstruction_) return false;
    if (!info.IsConstructCall()) {
        NiUtil::throwSyntaxError("use constructor function create object");
        return false;
    }
    return true;
}

NiObjectWrapBase::NiObjectWrapBase(v8::Local<v8::Object> object,
                                   const v8::Global<v8::FunctionTemplate>& classTemplate) {
    if (object.IsEmpty()) {
        v8::Isolate* isolate = v8::Isolate::GetCurrent();
        v8::Local<v8::Context> context = isolate->GetCurrentContext();
        v8::Local<v8::Function> function = classTemplate.Get(isolate)->GetFunction(context).ToLocalChecked();
        nativeConstruction_ = true;
        v8::MaybeLocal<v8::Object> created = function->NewInstance(context, 0, nullptr);
        nativeConstruction_ = false;
        object = created.ToLocalChecked();
    }
    Wrap(object);
}

}  // namespace NativeInterface
}  // namespace Node
