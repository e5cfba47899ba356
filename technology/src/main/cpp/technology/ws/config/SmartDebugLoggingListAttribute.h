// The smart debug logging rules: the count of rules, then each rule's sixteen
// members in their order, each in its own layout. Reading deletes every rule
// first; a rule whose reading fails is dropped and the rules before it stay.
// Owned by its collection (see AttributeBase).
#pragma once

#include <memory>
#include <vector>

#include "technology/ws/config/Attribute.h"
#include "technology/ws/config/SmartDebugLoggingConfig.h"

namespace technology {
namespace ws {
namespace config {

class SmartDebugLoggingListAttribute : public Attribute<std::vector<std::unique_ptr<SmartDebugLoggingConfig> > > {
public:
    SmartDebugLoggingListAttribute() = default;
    // Copies every rule.
    SmartDebugLoggingListAttribute(const SmartDebugLoggingListAttribute& other);
    SmartDebugLoggingListAttribute& operator=(const SmartDebugLoggingListAttribute& other);

    void syncToBuffer(agent::communication::ByteBuffer& buffer) const override;
    void syncFromBuffer(agent::communication::ByteBuffer& buffer) override;
};

}  // namespace config
}  // namespace ws
}  // namespace technology
