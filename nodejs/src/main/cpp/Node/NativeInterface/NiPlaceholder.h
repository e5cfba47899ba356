// The shared invalid objects of the value types: created from native code on
// first request and kept for the rest of the process. JavaScript thread only.
#pragma once

#include <v8.h>

namespace Node {
namespace NativeInterface {

template <typename T>
v8::Local<v8::Object> placeholder(v8::Global<v8::Object>& holder) {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    if (holder.IsEmpty()) holder.Reset(isolate, T::createNative(typename T::ValueType())->object());
    return holder.Get(isolate);
}

}  // namespace NativeInterface
}  // namespace Node
