// Attachment: an attachment of a trace node as JavaScript fills it, field by
// field, either by handle or through a direct reference held between
// beginFastFieldAccess and endFastFieldAccess (the wrapper owns it then and
// releases it when collected). JavaScript thread only.
#pragma once

#include <string>

#include "Node/NativeInterface/AttachmentRef.h"
#include "Node/NativeInterface/NiValueType.h"

namespace correlation {
class AttachmentValue;
}

namespace Node {
namespace NativeInterface {
namespace NiInternal {

class NiAttachment : public NiValueType<NiAttachment, AttachmentRef> {
public:
    explicit NiAttachment(v8::Local<v8::Object> object) : NiValueType(object) {}
    ~NiAttachment() override;

    static const char* className() { return "Attachment"; }
    static std::string toText(const AttachmentRef& value) { return NiUtil::attachmentToString(value); }
    static bool equalValues(const AttachmentRef& left, const AttachmentRef& right) {
        return left.path == right.path && left.attachment == right.attachment;
    }
    static bool isValidValue(const AttachmentRef& value) { return value.path != 0 || value.attachment != 0; }
    static void defineClassMethods(v8::Local<v8::FunctionTemplate> classTemplate);
    // The shared placeholder holding 0:0, created on first use.
    static v8::Local<v8::Object> invalidAttachment();

    // false when tracing is not allowed or the engine refuses the field.
    [[nodiscard]] bool setField(std::int32_t field, const correlation::AttachmentValue& value);
    void acquireAttachmentPtr();
    void releaseAttachmentPtr();

private:
    static void setFieldKeyValue(const NiCallFrame& frame);
    static void setFieldKeyValueCached(const NiCallFrame& frame);
    static void setFieldFloat(const NiCallFrame& frame);
    static void setFieldInteger(const NiCallFrame& frame);
    static void setFieldString(const NiCallFrame& frame);
    static void setFieldStringCached(const NiCallFrame& frame);
    static void setFieldStringUnavailable(const NiCallFrame& frame);
    // One auto-sensor sample from an array of {methodId, lineNumber} frames
    // (innermost first), set as field 0 with the agent clock's ticks.
    static void setAutoSensorFrames(const NiCallFrame& frame);
    static void beginFastFieldAccess(const NiCallFrame& frame);
    static void endFastFieldAccess(const NiCallFrame& frame);
};

}  // namespace NiInternal
}  // namespace NativeInterface
}  // namespace Node
