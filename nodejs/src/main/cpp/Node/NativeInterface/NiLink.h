// Link: the JavaScript handle of a trace link, with its string and byte forms,
// duplication and release in the correlation engine. Collecting a Link never
// releases its handle; purge does. JavaScript thread only.
#pragma once

#include <cstdint>
#include <string>

#include "Node/NativeInterface/NiValueType.h"

namespace Node {
namespace NativeInterface {
namespace NiInternal {

class NiLink : public NiValueType<NiLink, std::uint64_t> {
public:
    explicit NiLink(v8::Local<v8::Object> object) : NiValueType(object) {}

    static const char* className() { return "Link"; }
    static std::string toText(std::uint64_t value) { return NiUtil::toHex(value); }
    static void writeValue(std::ostream& out, std::uint64_t value) { out << static_cast<std::int64_t>(value); }
    static bool equalValues(std::uint64_t left, std::uint64_t right) { return left == right; }
    static bool isValidValue(std::uint64_t value) { return value != 0; }
    static void defineClassMethods(v8::Local<v8::FunctionTemplate> classTemplate);
    // The shared placeholder holding 0, created on first use.
    static v8::Local<v8::Object> invalidLink();
    // A new Link holding handle, or the shared invalid one for 0.
    static v8::Local<v8::Object> linkOrInvalid(std::uint64_t handle);

private:
    static void serialize(const NiCallFrame& frame);
    static void toBlob(const NiCallFrame& frame);
    static void duplicate(const NiCallFrame& frame);
    static void purge(const NiCallFrame& frame);
};

}  // namespace NiInternal
}  // namespace NativeInterface
}  // namespace Node
