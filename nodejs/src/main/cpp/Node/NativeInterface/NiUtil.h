// Crossings between V8 values and native values for every JavaScript-facing
// handler: strings, thrown errors, externals, the UTF-8 text of any value, the
// header-like string maps and the short value texts of the call trace.
// JavaScript thread only, inside the caller's handle scope. What it keeps
// between calls (Object.prototype of the last context, the slab of
// carvedBuffer) is kept per isolate and let go when node tears the isolate's
// environment down.
#pragma once

#include <v8.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "Node/NativeInterface/AttachmentRef.h"
#include "Node/StringMapI.h"

namespace Node {
namespace NativeInterface {
namespace NiUtil {

// The isolate and context of the running JavaScript.
inline v8::Isolate* isolate() { return v8::Isolate::GetCurrent(); }
inline v8::Local<v8::Context> context() { return isolate()->GetCurrentContext(); }
// Read-only and not deletable: constants handed to JavaScript.
const v8::PropertyAttribute CONSTANT = static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete);

// May be empty when V8 cannot make the string.
v8::Local<v8::String> newString(const char* text);
// Throws util::BaseException "error marshaling string" when V8 cannot make it.
v8::Local<v8::String> marshall(const char* text);
inline v8::Local<v8::String> marshall(const std::string& text) { return marshall(text.c_str()); }
// Leave the exception pending and return; the caller goes back to V8 soon.
void throwTypeError(const char* message);
void throwSyntaxError(const char* message);
void throwError(const char* message);
v8::Local<v8::External> newExternal(void* pointer);

// A plain object (Object.prototype) with these properties, made in one step:
// setting them one by one costs a map transition and a runtime call each.
v8::Local<v8::Object> newObject(const v8::Local<v8::Name>* names, const v8::Local<v8::Value>* values,
                                std::size_t count);
// A Buffer over the engine's bytes that frees them with delete[] when
// collected; bytes is released once the Buffer owns them.
v8::Local<v8::Object> adoptBytes(std::unique_ptr<std::uint8_t[]>& bytes, std::size_t length);
// The longest text carvedBuffer takes.
constexpr std::size_t CARVED_BUFFER_MAXIMUM = 16 * 1024;
// A new Buffer with a copy of the bytes (at most CARVED_BUFFER_MAXIMUM),
// carved from a slab of the isolate, as node's pool carves small
// Buffers: one allocation for many. No byte of a slab is written twice, and
// a slab that JavaScript detached is written no more (in a context node did
// not make, the Buffer gets memory of its own). Throws
// std::runtime_error when V8 cannot make the Buffer.
v8::Local<v8::Object> carvedBuffer(const char* bytes, std::size_t length);

// The UTF-8 text of any value (after ToString); the empty text for an empty
// handle or a failed conversion. Up to 1024 bytes without heap allocation.
class Utf8Value {
public:
    explicit Utf8Value(v8::Local<v8::Value> value);
    ~Utf8Value();
    Utf8Value(const Utf8Value&) = delete;
    Utf8Value& operator=(const Utf8Value&) = delete;

    const char* c_str() const { return data_; }
    std::size_t length() const { return length_; }
    std::string str() const { return std::string(data_, length_); }

private:
    static const std::size_t INLINE_SIZE = 1024;
    char inline_[INLINE_SIZE];
    char* data_;
    char* heap_;
    std::size_t length_;
};

// An empty handle clears the target.
void toStdString(v8::Local<v8::String> value, std::string& target);
// Lower-case hexadecimal without prefix or leading zeros.
std::string toHex(std::uint64_t value);
// "trace:attachment", and ":direct" while a direct reference is held.
std::string attachmentToString(const NiInternal::AttachmentRef& value);

// Call-trace writers; those taking a handle write "null" for an empty one.
std::ostream& writeValue(std::ostream& out, v8::Local<v8::Value> value);
std::ostream& writeStringValue(std::ostream& out, v8::Local<v8::Value> value);
std::ostream& writeConstructorName(std::ostream& out, v8::Local<v8::Object> value);
std::ostream& writeFunctionName(std::ostream& out, v8::Local<v8::Function> value);
std::ostream& writeArray(std::ostream& out, v8::Local<v8::Array> value);
std::ostream& writeStringMap(std::ostream& out, const StringMapI& map);

// One property per key: a string for one value, an array otherwise.
v8::Local<v8::Object> marshallStringMap(const StringMapI& map);
// Adds the object's string and string-array properties to target; false when
// the value is no object or a name or array element is no string (entries
// read before stay).
[[nodiscard]] bool unmarshallStringMap(StringMapI& target, v8::Local<v8::Value> value);
// Both objects into their maps in one pass, where the two are read the quick
// way; false otherwise, with nothing added (each object is then for
// unmarshallStringMap to read).
[[nodiscard]] bool unmarshallStringMaps(StringMapI& first, v8::Local<v8::Value> firstValue, StringMapI& second,
                                        v8::Local<v8::Value> secondValue);
// An internalized string, as property names are: a lookup by it needs no
// search of V8's string table. Throws util::BaseException when V8 cannot make it.
v8::Local<v8::String> internalizedName(const char* text);

}  // namespace NiUtil
}  // namespace NativeInterface
}  // namespace Node
