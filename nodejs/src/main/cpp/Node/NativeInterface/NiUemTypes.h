// What the two real-user monitoring classes add to the parameter family: the
// receiver of a wrapped class without a value, a node Buffer argument, and
// the property names of their result objects, made once per isolate.
// JavaScript thread only.
#pragma once

#include <node_buffer.h>
#include <v8.h>

#include <cstddef>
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

// The request data of createUemSensorContext: its keys, read by name (the
// native side reads no other).
struct RequestData {
    typedef StringMapI Type;
    static const char* typeName() { return "StringMapI"; }
    [[nodiscard]] static bool decode(v8::Local<v8::Value> value, Type& out);
    static void write(std::ostream& out, const Type& value) { NiUtil::writeStringMap(out, value); }
};

}  // namespace NiTypes

// Made on first use in each isolate; they live as long as it.
struct UemPropertyNames {
    // The request data's keys, in the map's order.
    static constexpr std::size_t REQUEST_DATA_KEYS = 6;
    static constexpr const char* requestDataKeys[REQUEST_DATA_KEYS] = {"clientIP", "host",   "method",
                                                                       "query",    "scheme", "url"};

    v8::Isolate* isolate = nullptr;
    v8::Eternal<v8::String> isSpecialRequest;
    v8::Eternal<v8::String> postBodyNeeded;
    v8::Eternal<v8::String> maxPostBodySize;
    v8::Eternal<v8::String> isPathBlocked;
    v8::Eternal<v8::String> requestData[REQUEST_DATA_KEYS];

    static const UemPropertyNames& get(v8::Isolate* current) {
        // One isolate per thread: a thread's names belong to its isolate.
        static thread_local UemPropertyNames names;
        if (names.isolate != current) {
            names.isolate = current;
            names.isSpecialRequest.Set(current, NiUtil::internalizedName("isSpecialRequest"));
            names.postBodyNeeded.Set(current, NiUtil::internalizedName("postBodyNeeded"));
            names.maxPostBodySize.Set(current, NiUtil::internalizedName("maxPostBodySize"));
            names.isPathBlocked.Set(current, NiUtil::internalizedName("isPathBlocked"));
            for (std::size_t i = 0; i < REQUEST_DATA_KEYS; ++i) {
                names.requestData[i].Set(current, NiUtil::internalizedName(requestDataKeys[i]));
            }
        }
        return names;
    }
};

}  // namespace NativeInterface
}  // namespace Node
