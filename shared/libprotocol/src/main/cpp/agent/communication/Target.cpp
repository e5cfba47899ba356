/*
 * Pairs an id with the entity type that belongs to it, so that the special server ids get types of
 * their own. The public constructor does no such matching and takes the pair as given.
 */
#include "agent/communication/Target.h"

#include "util/Preconditions.h"

namespace agent {
namespace communication {

namespace {
// Wire values of protocols.dispatching.ENTITY_TYPE.
constexpr EntityType ENTITY_COLLECTOR = 1;
constexpr EntityType ENTITY_SERVER = 2;
constexpr EntityType ENTITY_ANY_SERVER = 3;
constexpr EntityType ENTITY_ALL_SERVERS = 4;
}  // namespace

Target Target::Server(std::int32_t id) {
    if (id == ALL_SERVERS) {
        return Target(ENTITY_ALL_SERVERS, ALL_SERVERS);
    }
    if (id == ANY_SERVER) {
        return Target(ENTITY_ANY_SERVER, ANY_SERVER);
    }
    return Target(ENTITY_SERVER, id);
}

Target Target::Collector(std::int32_t id) {
    // Under the collector type these ids would lose their special meaning, so they are refused.
    KESTROVA_REQUIRE_ARGUMENT_TEXT(id != ANY_SERVER, "id != ANY_SERVER");
    KESTROVA_REQUIRE_ARGUMENT_TEXT(id != ALL_SERVERS, "id != ALL_SERVERS");
    return Target(ENTITY_COLLECTOR, id);
}

}  // namespace communication
}  // namespace agent
