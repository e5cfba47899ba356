/*
 * Copies, writes and reads the list of debug logging rules. Each rule is a separate heap object
 * owned by the list, and its bytes come from its members, taken in the order members() gives, so
 * writing and reading stay in step.
 */
#include "technology/ws/config/SmartDebugLoggingListAttribute.h"

#include "technology/ws/config/AttributeCodecs.h"

namespace technology {
namespace ws {
namespace config {

namespace {

// Every member takes at least four bytes.
constexpr std::uint32_t RULE_MINIMUM_SIZE = 4 * SmartDebugLoggingConfig::MEMBER_COUNT;

}  // namespace

SmartDebugLoggingListAttribute::SmartDebugLoggingListAttribute(const SmartDebugLoggingListAttribute& other)
    : Attribute() {
    *this = other;
}

// The list holds unique_ptrs, so each rule is cloned. The clones are built aside and swapped in
// last: if an allocation throws, the old rules are still in place.
SmartDebugLoggingListAttribute& SmartDebugLoggingListAttribute::operator=(const SmartDebugLoggingListAttribute& other) {
    if (this == &other) return *this;
    std::vector<std::unique_ptr<SmartDebugLoggingConfig> > copy;
    copy.reserve(other.value_.size());
    for (const auto& rule : other.value_) copy.push_back(std::make_unique<SmartDebugLoggingConfig>(*rule));
    value_.swap(copy);
    return *this;
}

void SmartDebugLoggingListAttribute::syncToBuffer(ByteBuffer& buffer) const {
    writeCount(buffer, value_.size());
    for (const auto& rule : value_) {
        for (const AttributeBase* member : rule->members()) member->syncToBuffer(buffer);
    }
}

void SmartDebugLoggingListAttribute::syncFromBuffer(ByteBuffer& buffer) {
    value_.clear();
    // The minimum passed is 4 * 16 = 64 bytes a rule.
    const std::int32_t count = readCount(buffer, RULE_MINIMUM_SIZE);
    for (std::int32_t i = 0; i < count; ++i) {
        auto rule = std::make_unique<SmartDebugLoggingConfig>();
        for (AttributeBase* member : rule->members()) member->syncFromBuffer(buffer);
        // Added only once its members are all read, so an exception in between frees the half-read
        // rule with its unique_ptr.
        value_.push_back(std::move(rule));
    }
}

}  // namespace config
}  // namespace ws
}  // namespace technology
