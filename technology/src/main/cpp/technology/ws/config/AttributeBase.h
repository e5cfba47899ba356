// One configuration value that writes itself into a shared byte buffer and
// reads itself back, so that another process can rebuild the same
// configuration. Nothing in the bytes names the attribute: writer and reader
// must sync the same attributes in the same order. Owned by its collection;
// the caller of a sync holds the configuration exclusively.
#pragma once

namespace agent {
namespace communication {
class ByteBuffer;
}
}  // namespace agent

namespace technology {
namespace ws {
namespace config {

class AttributeBase {
public:
    // Appends the value at the buffer's position; the buffer's exceptions pass through.
    virtual void syncToBuffer(agent::communication::ByteBuffer& buffer) const = 0;
    // Replaces the value by the one at the buffer's position.
    virtual void syncFromBuffer(agent::communication::ByteBuffer& buffer) = 0;
    virtual ~AttributeBase() = default;

protected:
    AttributeBase() = default;
    AttributeBase(const AttributeBase&) = default;
    AttributeBase& operator=(const AttributeBase&) = default;
};

}  // namespace config
}  // namespace ws
}  // namespace technology
