// The browser agent files of every version: the count of versions, then per
// version in ascending order the Int64 version and its minified and debug
// files, each a count and per file its name (UTF8) and the file. Reading
// empties the map first. Owned by its collection (see AttributeBase).
#pragma once

#include "technology/ws/config/Attribute.h"
#include "technology/ws/config/JsAgentFeatureMap.h"

namespace technology {
namespace ws {
namespace config {

class JsAgentFeatureMapAttribute : public Attribute<MultiJsAgentFeatureMap> {
public:
    // A file above 2147483647 bytes throws util::NotSupportedException "Cannot
    // process JS agent bigger than 2GB".
    void syncToBuffer(agent::communication::ByteBuffer& buffer) const override;
    void syncFromBuffer(agent::communication::ByteBuffer& buffer) override;
};

}  // namespace config
}  // namespace ws
}  // namespace technology
