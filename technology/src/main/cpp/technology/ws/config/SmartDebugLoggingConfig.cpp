/*
 * Sets a debug logging rule's defaults and lists its members as base pointers, so that
 * SmartDebugLoggingListAttribute can write and read a rule in one loop. Both members() overloads
 * take their list from the same template, so the two directions can't drift apart in order.
 */
#include "technology/ws/config/SmartDebugLoggingConfig.h"

namespace technology {
namespace ws {
namespace config {

namespace {

template <class Config, class Pointer>
std::array<Pointer, SmartDebugLoggingConfig::MEMBER_COUNT> membersOf(Config& config) {
    // The pointers lead into config itself and hold only while that rule lives. Keep MEMBER_COUNT
    // equal to the entries: too many don't compile, but too few leave null pointers at the end,
    // which the encoding loops would dereference.
    return {&config.id,
            &config.uri,
            &config.debugFlags,
            &config.limit,
            &config.requestMethod,
            &config.requestSize,
            &config.requestHeaders,
            &config.responseCode,
            &config.responseTimeUs,
            &config.responseSize,
            &config.responseHeaders,
            &config.proxyTarget,
            &config.isInjected,
            &config.isSubrequest,
            &config.isSpecialRequest,
            &config.isRootPath};
}

}  // namespace

SmartDebugLoggingConfig::SmartDebugLoggingConfig()
    : limit(0), requestSize({-1, -1}), responseCode(-1), responseTimeUs({-1, -1}), responseSize({-1, -1}) {}

std::array<AttributeBase*, SmartDebugLoggingConfig::MEMBER_COUNT> SmartDebugLoggingConfig::members() {
    return membersOf<SmartDebugLoggingConfig, AttributeBase*>(*this);
}

std::array<const AttributeBase*, SmartDebugLoggingConfig::MEMBER_COUNT> SmartDebugLoggingConfig::members() const {
    return membersOf<const SmartDebugLoggingConfig, const AttributeBase*>(*this);
}

}  // namespace config
}  // namespace ws
}  // namespace technology
