// Every difference between the node lines the add-on is built for (node 20
// with V8 11, node 22 with V8 12, node 24 with V8 13), each behind one name
// that takes the right form on every line, with the line that needs it. The
// rest of the add-on calls these names and tests no version itself:
// check.nodeLines (scripts/check-node-lines.py) refuses a node or V8 version
// test anywhere else, and a use of the V8 names each "Differs between lines:"
// row lists, so a missing guard fails before anything compiles. JavaScript
// thread only, as V8 is.
#pragma once

#include <v8.h>

namespace Node {
namespace NativeInterface {

// An accessor property on a template. Node 22 (V8 12) dropped the accessor
// with access control. Its native data property would turn into a plain value
// on an assignment without setter, so from V8 12 on it always has one (the
// setter given must ignore the assignment where hasSetter is false, as the
// old accessor without setter did).
// Differs between lines: SetAccessor, SetNativeDataProperty -> setAccessorProperty
inline void setAccessorProperty(v8::Local<v8::ObjectTemplate> target, v8::Local<v8::String> name,
                                v8::AccessorNameGetterCallback getter, v8::AccessorNameSetterCallback setter,
                                bool hasSetter, v8::Local<v8::Value> data) {
#if V8_MAJOR_VERSION >= 12
    static_cast<void>(hasSetter);
    target->SetNativeDataProperty(name, getter, setter, data, v8::None);
#else
    target->SetAccessor(name, getter, hasSetter ? setter : nullptr, data, v8::DEFAULT, v8::None);
#endif
}

// What an interceptor returns, and the info its setter gets. Node 24 (V8 13)
// takes only interceptors that answer whether they intercepted; node 22
// (V8 12) still takes the form of node 20's, whose result set is the answer,
// and wants its new form to give a result even beside an exception: the new
// form from V8 13 on.
// Differs between lines: Intercepted -> InterceptorAnswer
#if V8_MAJOR_VERSION >= 13
using InterceptorAnswer = v8::Intercepted;
// A setter's info carries no result.
using InterceptorSetterInfo = v8::PropertyCallbackInfo<void>;
#else
using InterceptorAnswer = void;
using InterceptorSetterInfo = v8::PropertyCallbackInfo<v8::Value>;
#endif

// The answer of an interceptor that did (or did not) intercept the access.
inline InterceptorAnswer interceptorAnswer(bool intercepted) {
#if V8_MAJOR_VERSION >= 13
    return intercepted ? v8::Intercepted::kYes : v8::Intercepted::kNo;
#else
    static_cast<void>(intercepted);
#endif
}

// An intercepted set is done. In the old form the result set says so (its
// value is ignored); in the new one the answer does, and a result would be
// the set's success, so none is given: an assignment fails on no line.
inline void interceptedSetDone(const InterceptorSetterInfo& info, v8::Local<v8::Value> result) {
#if V8_MAJOR_VERSION >= 13
    static_cast<void>(info);
    static_cast<void>(result);
#else
    info.GetReturnValue().Set(result);
#endif
}

}  // namespace NativeInterface
}  // namespace Node
