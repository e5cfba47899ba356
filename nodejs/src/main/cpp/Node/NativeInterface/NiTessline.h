// Tessline: one trace as JavaScript sees it. It enters and leaves method nodes,
// suspends and resumes them, hands out attachments and links, and ends the
// trace; a running trace whose object is collected is ended then. The depth
// counts open method nodes for the ignored-path check. JavaScript thread only.
#pragma once

#include <cstdint>
#include <string>

#include "Node/NativeInterface/NiValueType.h"

namespace Node {
namespace NativeInterface {

struct TesslineValue {
    TesslineValue() : handle(0), depth(0) {}
    explicit TesslineValue(std::uint64_t path) : handle(path), depth(0) {}
    std::uint64_t handle;
    std::int32_t depth;
};

class NiTessline : public NiValueType<NiTessline, TesslineValue> {
public:
    explicit NiTessline(v8::Local<v8::Object> object) : NiValueType(object) {}
    ~NiTessline() override;

    static const char* className() { return "Tessline"; }
    static std::string toText(const TesslineValue& value) { return NiUtil::toHex(value.handle); }
    static void writeValue(std::ostream& out, const TesslineValue& value) {
        out << static_cast<std::int64_t>(value.handle);
    }
    static bool equalValues(const TesslineValue& left, const TesslineValue& right) {
        return left.handle == right.handle;
    }
    static bool isValidValue(const TesslineValue& value) { return value.handle != 0; }
    static void defineClassMethods(v8::Local<v8::FunctionTemplate> classTemplate);
    // The shared placeholder holding no trace, created on first use.
    static v8::Local<v8::Object> invalidPath();

private:
    static void endPath(const NiCallFrame& frame);
    static void getAttachment(const NiCallFrame& frame);
    static void methodEnter(const NiCallFrame& frame);
    static void methodEnterSuspended(const NiCallFrame& frame);
    static void methodExit(const NiCallFrame& frame);
    static void methodSuspend(const NiCallFrame& frame);
    static void methodResume(const NiCallFrame& frame);
    static void methodException(const NiCallFrame& frame);
    static void createLink(const NiCallFrame& frame);
    static void addLink(const NiCallFrame& frame);
    static void createAddSerializeLink(const NiCallFrame& frame);
    static void createAddSerializeLinkToBlob(const NiCallFrame& frame);
};

}  // namespace NativeInterface
}  // namespace Node
