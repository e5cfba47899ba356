// What the two real-user monitoring classes add to the parameter family: the
// receiver of a wrapped class without a value, a node Buffer argument, and
// the property names of their result objects, made once per isolate.
// JavaScript thread only.
#pragma once

#include <node_buffer.h>
#include <v8.h>

#include <ostream>

#include "Node/NativeInterface/NiParam.h"

namespace Node {
namespace NativeInterface {

namespace NiTypes {

// The native object of W; another object raises the TypeError of unwrap.
template <typename W>
struct Receiver {
    typedef W* Type;
    static const char* typeName() { return W::className(); }
    [[nodiscard]] static bool decode(v8::Local<v8::Value> value, Type& out) {
        if (!value->IsObject()) return false;
        out = W::unwrap(value.As<v8::Object>());
        return true;
    }
    static void decodeInstance(v8::Local<v8::Object> object, Type& out) { out = W::unwrapInstance(object); }
    static void write(std::ostream& out, const Type&) { out << "<object instance>"; }
};

struct Buffer {
    typedef v8::Local<v8::Object> Type;
    static const char* typeName() { return "Object"; }
    [[nodiscard]] static bool decode(v8::Local<v8::Value> value, Type& out) {
        if (!node::Buffer::HasInstance(value)) return false;
        out = value.As<v8::Object>();
        return true;
    }
    static void write(std::ostream& out, const Type& value) { out << node::Buffer::Length(value) << " bytes"; }
};

}  // namespace NiTypes

// Made on first use in each isolate; they live as long as it.
struct UemPropertyNames {
    v8::Isolate* isolate = nullptr;
    v8::Eternal<v8::String> isSpecialRequest;
    v8::Eternal<v8::String> postBodyNeeded;
    v8::Eternal<v8::String> maxPostBodySize;
    v8::Eternal<v8::String> isPathBlocked;

    static const UemPropertyNames& get(v8::Isolate* current) {
        // One isolate per thread: a thread's names belong to its isolate.
        static thread_local UemPropertyNames names;
        if (names.isolate != current) {
            names.isolate = current;
            names.isSpecialRequest.Set(current, NiUtil::internalizedName("isSpecialRequest"));
            names.postBodyNeeded.Set(current, NiUtil::internalizedName("postBodyNeeded"));
            names.maxPostBodySize.Set(current, NiUtil::internalizedName("maxPostBodySize"));
            names.isPathBlocked.Set(current, NiUtil::internalizedName("isPathBlocked"));
        }
        return names;
    }
};

}  // namespace NativeInterface
}  // namespace Node
