/*
 * Moves the nested version and piece maps through the buffer. Writing and reading must keep the
 * same order: version, minified pieces, debug pieces. Each count is read together with the least
 * size of one entry, so a count that cannot fit in the remaining bytes is refused early.
 */
#include "technology/ws/config/JsAgentFeatureMapAttribute.h"

#include <map>
#include <string>
#include <utility>

#include "technology/ws/config/AttributeCodecs.h"

namespace technology {
namespace ws {
namespace config {

namespace {

using VariantsByName = std::map<std::string, JsAgentVariant>;

constexpr std::uint32_t ENTRY_MINIMUM_SIZE = ByteBuffer::UTF8_HEADER_SIZE + JsAgentVariantCodec::MINIMUM_SIZE;
// Eight bytes for the version and four for each of the two counts: 16 for a version without
// pieces.
constexpr std::uint32_t VERSION_MINIMUM_SIZE = 8 + 4 + 4;

void writeVariants(ByteBuffer& buffer, const VariantsByName& variants) {
    writeCount(buffer, variants.size());
    for (const auto& entry : variants) {
        writeUncutUtf8(buffer, entry.first);
        JsAgentVariantCodec::write(buffer, entry.second);
    }
}

void readVariants(ByteBuffer& buffer, VariantsByName& variants) {
    const std::int32_t count = readCount(buffer, ENTRY_MINIMUM_SIZE);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string name = readUtf8(buffer);
        // A name that comes twice is read into the same entry.
        JsAgentVariantCodec::read(buffer, variants[name]);
    }
}

}  // namespace

void JsAgentFeatureMapAttribute::syncToBuffer(ByteBuffer& buffer) const {
    writeCount(buffer, value_.size());
    for (const auto& version : value_) {
        buffer.putLong(version.first);
        writeVariants(buffer, version.second.mini);
        writeVariants(buffer, version.second.debug);
    }
}

void JsAgentFeatureMapAttribute::syncFromBuffer(ByteBuffer& buffer) {
    value_.clear();
    const std::int32_t count = readCount(buffer, VERSION_MINIMUM_SIZE);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int64_t version = buffer.getLong();
        // Filled locally and stored after both maps are read, so a failure midway leaves only
        // complete versions in value_.
        JsAgentFeatureMap features;
        readVariants(buffer, features.mini);
        readVariants(buffer, features.debug);
        value_[version] = std::move(features);
    }
}

}  // namespace config
}  // namespace ws
}  // namespace technology
