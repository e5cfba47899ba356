// NiInterceptor: a JavaScript object whose property accesses (read, write,
// query, delete, listing; named and indexed) go to the functions of a handler
// object, called with a target object as receiver; an operation without a
// handler function goes to the target itself. Handler and target are fixed at
// construction. JavaScript thread only.
#pragma once

#include <v8.h>

#include "Node/NativeInterface/NiCallFrame.h"
#include "Node/NativeInterface/NiNodeLines.h"
#include "Node/NativeInterface/NiObjectWrap.h"

namespace Node {
namespace NativeInterface {

class NiInterceptor : public NiObjectWrap<NiInterceptor> {
public:
    explicit NiInterceptor(v8::Local<v8::Object> object) : NiObjectWrap(object) {}

    static const char* className() { return "NiInterceptor"; }
    static void Init(v8::Local<v8::Object> exports);

private:
    struct HandlerRow {
        const char* name;
        v8::Global<v8::Function> NiInterceptor::*member;
    };
    static const HandlerRow handlerRows[9];

    static void construct(const NiCallFrame& frame);
    static void New(const NiCallFrame& frame);

    // Their forms differ between node lines (NiNodeLines.h).
    using Answer = InterceptorAnswer;
    using SetterInfo = InterceptorSetterInfo;

    static Answer getNamedProperty(v8::Local<v8::Name> name, const v8::PropertyCallbackInfo<v8::Value>& info);
    static Answer setNamedProperty(v8::Local<v8::Name> name, v8::Local<v8::Value> value, const SetterInfo& info);
    static Answer queryNamedProperty(v8::Local<v8::Name> name, const v8::PropertyCallbackInfo<v8::Integer>& info);
    static Answer deleteNamedProperty(v8::Local<v8::Name> name, const v8::PropertyCallbackInfo<v8::Boolean>& info);
    static Answer getIndexedProperty(std::uint32_t index, const v8::PropertyCallbackInfo<v8::Value>& info);
    static Answer setIndexedProperty(std::uint32_t index, v8::Local<v8::Value> value, const SetterInfo& info);
    static Answer queryIndexedProperty(std::uint32_t index, const v8::PropertyCallbackInfo<v8::Integer>& info);
    static Answer deleteIndexedProperty(std::uint32_t index, const v8::PropertyCallbackInfo<v8::Boolean>& info);
    static void enumerateNamedProperties(const v8::PropertyCallbackInfo<v8::Array>& info);
    static void enumerateIndexedProperties(const v8::PropertyCallbackInfo<v8::Array>& info);
    static void enumerateProperty(const v8::PropertyCallbackInfo<v8::Array>& info, bool indexed);
    // The keys of one kind: array indices (as numbers) or the others.
    static v8::Local<v8::Array> keysOfKind(v8::Local<v8::Array> keys, bool indexed);

    // The operations on one key, shared by the named and indexed handlers.
    // Each returns whether it intercepted: it set a result, or the handler or
    // target threw (the exception stands); an absent key in a query is none.
    template <class Info>
    static NiInterceptor* receiverOf(const Info& info);
    static bool get(v8::Local<v8::Value> key, v8::Global<v8::Function> NiInterceptor::*handler,
                    const v8::PropertyCallbackInfo<v8::Value>& info);
    static bool set(v8::Local<v8::Value> key, v8::Local<v8::Value> value,
                    v8::Global<v8::Function> NiInterceptor::*handler, const SetterInfo& info);
    static bool query(v8::Local<v8::Value> key, v8::Global<v8::Function> NiInterceptor::*handler,
                      const v8::PropertyCallbackInfo<v8::Integer>& info);
    static bool remove(v8::Local<v8::Value> key, v8::Global<v8::Function> NiInterceptor::*handler,
                       const v8::PropertyCallbackInfo<v8::Boolean>& info);

    v8::Global<v8::Function> getNamedProperty_;
    v8::Global<v8::Function> setNamedProperty_;
    v8::Global<v8::Function> deleteNamedProperty_;
    v8::Global<v8::Function> queryNamedProperty_;
    v8::Global<v8::Function> getIndexedProperty_;
    v8::Global<v8::Function> setIndexedProperty_;
    v8::Global<v8::Function> deleteIndexedProperty_;
    v8::Global<v8::Function> queryIndexedProperty_;
    v8::Global<v8::Function> enumProperties_;
    v8::Global<v8::Object> target_;
};

}  // namespace NativeInterface
}  // namespace Node
