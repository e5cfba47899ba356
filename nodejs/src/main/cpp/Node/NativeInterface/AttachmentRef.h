// The value of an Attachment object: the trace and attachment handles and,
// during fast field access only, the engine's direct attachment reference.
// Copies never carry the direct reference: it belongs to the wrapper that
// acquired it. A plain value; JavaScript thread.
#pragma once

#include <cstdint>

namespace Node {
namespace NativeInterface {
namespace NiInternal {

struct AttachmentRef {
    AttachmentRef() : path(0), attachment(0), direct(0) {}
    AttachmentRef(std::uint64_t pathHandle, std::uint64_t attachmentHandle)
        : path(pathHandle), attachment(attachmentHandle), direct(0) {}
    AttachmentRef(const AttachmentRef& other) : path(other.path), attachment(other.attachment), direct(0) {}
    AttachmentRef& operator=(const AttachmentRef& other) {
        path = other.path;
        attachment = other.attachment;
        direct = 0;
        return *this;
    }

    std::uint64_t path;
    std::uint64_t attachment;
    std::uint64_t direct;
};

}  // namespace NiInternal
}  // namespace NativeInterface
}  // namespace Node
