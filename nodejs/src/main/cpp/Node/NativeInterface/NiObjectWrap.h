// Wrapped objects: a native object tied to one JavaScript object and freed by
// the garbage collector, created either by a JavaScript construct call or from
// native code (from the class's instance template), and found again by
// unwrap, which checks the class. JavaScript thread only.
#pragma once

#include <v8.h>

#include <stdexcept>

#include "Node/NativeInterface/NiUtil.h"
#include "util/FormatString.h"

namespace Node {
namespace NativeInterface {

// node::ObjectWrap's weak tie without its per-object cleanup hook: node 24's
// registers one with the environment for every object (a hash-set entry made
// and erased, two per traced request), which these objects do not need (the
// ones alive when the environment ends live as long as the process, as they
// do under node 20 and 22).
class NiObjectWrapBase {
public:
    // A non-empty object is wrapped (a construct call's receiver); an empty
    // one makes a new instance of the class template first.
    NiObjectWrapBase(v8::Local<v8::Object> object, const v8::Global<v8::FunctionTemplate>& classTemplate);
    virtual ~NiObjectWrapBase();
    NiObjectWrapBase(const NiObjectWrapBase&) = delete;
    NiObjectWrapBase& operator=(const NiObjectWrapBase&) = delete;

    v8::Local<v8::Object> object() { return handle_.Get(v8::Isolate::GetCurrent()); }
    // The common start of every constructor handler: false when the handler
    // is to return at once (the class was called without new: then the
    // SyntaxError is pending).
    [[nodiscard]] static bool beginConstruction(const v8::FunctionCallbackInfo<v8::Value>& info);

private:
    // The object was collected: the native one goes with it.
    static void collected(const v8::WeakCallbackInfo<NiObjectWrapBase>& data);

    v8::Global<v8::Object> handle_;
};

// T names its JavaScript class with a static className().
template <typename T>
class NiObjectWrap : public NiObjectWrapBase {
public:
    explicit NiObjectWrap(v8::Local<v8::Object> object) : NiObjectWrapBase(object, constructorTemplate()) {}

    // The native object of one of the class's instances; otherwise the
    // TypeError "expected an object of type %s" pending and std::runtime_error.
    static T* unwrap(v8::Local<v8::Object> object) {
        v8::Isolate* isolate = v8::Isolate::GetCurrent();
        const v8::Global<v8::FunctionTemplate>& classTemplate = constructorTemplate();
        if (!object.IsEmpty() && !classTemplate.IsEmpty() && classTemplate.Get(isolate)->HasInstance(object) &&
            object->InternalFieldCount() > 0) {
            void* native = object->GetAlignedPointerFromInternalField(0);
            if (native != nullptr) return static_cast<T*>(static_cast<NiObjectWrapBase*>(native));
        }
        const std::string text = util::formatString("expected an object of type %s", T::className());
        NiUtil::throwTypeError(text.c_str());
        throw std::runtime_error(text);
    }

    // unwrap for a receiver V8 already matched against the class's signature
    // (an instance, with the class's internal field): only the native pointer
    // is checked.
    static T* unwrapInstance(v8::Local<v8::Object> object) {
        void* native = object->GetAlignedPointerFromInternalField(0);
        if (native != nullptr) return static_cast<T*>(static_cast<NiObjectWrapBase*>(native));
        return unwrap(object);
    }

    static void setTemplate(v8::Local<v8::FunctionTemplate> classTemplate) {
        constructorTemplate().Reset();
        constructorTemplate().Reset(v8::Isolate::GetCurrent(), classTemplate);
    }

    // Never destroyed: the isolate is gone when static destructors run.
    static v8::Global<v8::FunctionTemplate>& constructorTemplate() {
        static v8::Global<v8::FunctionTemplate>* classTemplate = new v8::Global<v8::FunctionTemplate>();
        return *classTemplate;
    }
};

}  // namespace NativeInterface
}  // namespace Node
