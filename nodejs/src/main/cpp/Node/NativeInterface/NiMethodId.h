// MethodId: the JavaScript handle of a registered method (its 64-bit id).
// Made by registerMethod or as the invalid placeholder; JavaScript thread.
#pragma once

#include <cstdint>
#include <string>

#include "Node/NativeInterface/NiValueType.h"

namespace Node {
namespace NativeInterface {
namespace NiInternal {

class NiMethodId : public NiValueType<NiMethodId, std::uint64_t> {
public:
    explicit NiMethodId(v8::Local<v8::Object> object) : NiValueType(object) {}

    static const char* className() { return "MethodId"; }
    static std::string toText(std::uint64_t value) { return NiUtil::toHex(value); }
    static void writeValue(std::ostream& out, std::uint64_t value) { out << value; }
    static bool equalValues(std::uint64_t left, std::uint64_t right) { return left == right; }
    static bool isValidValue(std::uint64_t value) { return value != 0; }
    // The shared placeholder holding 0, created on first use.
    static v8::Local<v8::Object> invalidMethodId();
};

}  // namespace NiInternal
}  // namespace NativeInterface
}  // namespace Node
