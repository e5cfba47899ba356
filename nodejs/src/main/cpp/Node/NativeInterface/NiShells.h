// The class that the property interceptor fills in later: here it is defined through the common frame with its constructor
// only, so that the module's class order is complete. JavaScript thread only.
#pragma once

#include <v8.h>

#include "Node/NativeInterface/NiCallFrame.h"
#include "Node/NativeInterface/NiObjectWrap.h"

namespace Node {
namespace NativeInterface {

template <typename T>
class NiShellClass : public NiObjectWrap<T> {
public:
    explicit NiShellClass(v8::Local<v8::Object> object) : NiObjectWrap<T>(object) {}

    static void Init(v8::Local<v8::Object> exports) {
        v8::HandleScope scope(v8::Isolate::GetCurrent());
        try {
            v8::Local<v8::FunctionTemplate> classTemplate = newClassTemplate(T::className(), &NiShellClass::construct);
            NiObjectWrap<T>::setTemplate(classTemplate);
            exportClass(exports, T::className(), classTemplate);
        } catch (const std::exception&) {
            // At module registration no agent log exists.
        }
    }
    static T* createNative() { return new T(v8::Local<v8::Object>()); }

private:
    static void construct(const NiCallFrame& frame) {
        if (!NiObjectWrapBase::beginConstruction(*frame.method)) return;
        try {
            NiArgs args(frame);
            T* created = new T(frame.method->This());
            args.setResult(created->object(), T::className(), "<object instance>");
        } catch (const std::exception& error) {
            logHandlerFailure(5, error);
        }
    }
};

class NiInterceptor : public NiShellClass<NiInterceptor> {
public:
    using NiShellClass::NiShellClass;
    static const char* className() { return "NiInterceptor"; }
};

}  // namespace NativeInterface
}  // namespace Node
