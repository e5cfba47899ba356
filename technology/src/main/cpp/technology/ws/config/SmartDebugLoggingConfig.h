// One smart debug logging rule: which requests (the triggers) switch on which
// debug flags, and how often. Each member bears the name of the configuration
// key that fills it. Owned by SmartDebugLoggingListAttribute, which encodes the
// members directly in the order below; read by request threads through the
// configuration they started with.
#pragma once

#include <array>

#include "technology/ws/config/PatternAttributes.h"
#include "technology/ws/config/PlainAttributes.h"

namespace technology {
namespace ws {
namespace config {

struct SmartDebugLoggingConfig {
    static constexpr std::size_t MEMBER_COUNT = 16;

    // Empty texts, lists and maps, a default pattern, limit 0, -1 for the
    // response code and all bounds, the optional flags unset.
    SmartDebugLoggingConfig();

    StringAttribute id;
    StringPatternAttribute uri;
    StringListAttribute debugFlags;
    IntAttribute limit;
    StringAttribute requestMethod;
    // Minimum, maximum; -1 is no bound.
    IntPairAttribute requestSize;
    StringStringMapAttribute requestHeaders;
    IntAttribute responseCode;
    IntPairAttribute responseTimeUs;
    IntPairAttribute responseSize;
    StringStringMapAttribute responseHeaders;
    StringPatternAttribute proxyTarget;
    OptionalBoolAttribute isInjected;
    OptionalBoolAttribute isSubrequest;
    OptionalBoolAttribute isSpecialRequest;
    OptionalBoolAttribute isRootPath;

    // The members in encoding order.
    std::array<AttributeBase*, MEMBER_COUNT> members();
    std::array<const AttributeBase*, MEMBER_COUNT> members() const;
};

}  // namespace config
}  // namespace ws
}  // namespace technology
