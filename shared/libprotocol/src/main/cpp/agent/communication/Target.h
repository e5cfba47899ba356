// The entity a message is addressed to: a server (any, all or one), a collector
// or another kind of the protocol's ENTITY_TYPE. A plain value; any thread.
#pragma once

#include <cstdint>

#include "agent/communication/ProtocolTypes.h"

namespace agent {
namespace communication {

class Target {
public:
    // Special server ids.
    static constexpr std::int32_t ANY_SERVER = 0;
    static constexpr std::int32_t ALL_SERVERS = -1;

    Target(EntityType type, std::int32_t id) : type_(type), id_(id) {}

    // {ALL_SERVERS, -1} for id -1, {ANY_SERVER, 0} for id 0, {SERVER, id} otherwise.
    static Target Server(std::int32_t id);
    // Requires: id is neither 0 nor -1 (IllegalArgumentException).
    static Target Collector(std::int32_t id);

    EntityType type() const { return type_; }
    std::int32_t getId() const { return id_; }

    bool operator==(const Target& other) const { return type_ == other.type_ && id_ == other.id_; }

private:
    EntityType type_;
    std::int32_t id_;
};

}  // namespace communication
}  // namespace agent
