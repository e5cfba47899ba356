#include "Node/PackageListMessage.h"

#include <cstring>
#include <utility>

#include "Node/NodeAgent.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/GenericUniqueMessage.h"
#include "agent/communication/Message.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/SendContext.h"
#include "agent/communication/Target.h"
#include "customprops.pb-c.h"
#include "me.pb-c.h"
#include "protocols/dispatching.pb-c.h"

namespace Node {

namespace ac = agent::communication;

namespace {

using Properties = ac::Message<Customprops__CustomProperties, customprops__custom_properties__init>;
using Entity = ac::Message<Customprops__CustomEntityProperties, customprops__custom_entity_properties__init>;
using Property = ac::Message<Customprops__CustomProperty, customprops__custom_property__init>;
using MeId = ac::Message<Me__MEIdProto, me__meid_proto__init>;
using VersionedModule = ac::Message<Customprops__VersionedModule, customprops__versioned_module__init>;
using ApplicationVersion = ac::Message<Customprops__ApplicationVersion, customprops__application_version__init>;

const std::uint16_t CCSID_UTF8 = 1209;
const std::int32_t CUSTOM_PROPERTIES_CONTENT_TYPE = 119;

Protocols__Dispatching__String* textOf(ac::MessageAllocator& allocator, const char* text) {
    if (text == nullptr) return nullptr;
    return ac::detail::createString(allocator, text, std::strlen(text), CCSID_UTF8);
}

// name and version of either entry kind.
template <class Entry>
typename Entry::MessageType* buildEntry(ac::MessageAllocator& allocator, const char* name, const char* version) {
    return Entry::build(allocator, [&](Entry& entry) {
        entry->name = textOf(allocator, name);
        entry->version = textOf(allocator, version);
    });
}

}  // namespace

ac::MessageAllocator& PackageListMessage::ensureMessage(NodeAgent& agent) {
    ac::MessageAllocator& allocator = agent.getDispatcher()->getMessageAllocator();
    if (!isEmpty()) return allocator;
    const std::uint64_t instanceId = agent.getProcessGroupIdData().groupInstanceId;
    Customprops__CustomEntityProperties* entity = Entity::build(allocator, [&](Entity& built) {
        built->meid = MeId::build(allocator, [&](MeId& meId) {
            meId->metype = ME__METYPE_PROTO__PROCESS_GROUP_INSTANCE;
            meId->longid = instanceId;
        });
    });
    message_.reset(allocator, entity, ac::AutoPointer::Kind::MESSAGE);
    return allocator;
}

void PackageListMessage::addPackage(const char* name, const char* version) { add(name, version, false); }

void PackageListMessage::addSpecialPackage(const char* name, const char* version) { add(name, version, true); }

void PackageListMessage::add(const char* name, const char* version, bool special) {
    NodeAgent* agent = NodeAgent::getInstance();
    if (agent == nullptr || agent->getDispatcher() == nullptr) return;
    ac::MessageAllocator& allocator = ensureMessage(*agent);
    if (allocator.getProtobufCAllocator() == nullptr) return;
    Customprops__CustomProperty* property = Property::build(allocator, [&](Property& built) {
        built->has_meattribute = 1;
        if (special) {
            built->meattribute = ME__MEATTRIBUTE_PROTO__RECENT_APPLICATION_VERSIONS;
            built->applicationversion = buildEntry<ApplicationVersion>(allocator, name, version);
        } else {
            built->meattribute = ME__MEATTRIBUTE_PROTO__PROCESS_GROUP_INSTANCE_VERSIONED_MODULES;
            built->versionedmodulevalue = buildEntry<VersionedModule>(allocator, name, version);
        }
    });
    Entity entity(get());
    entity.append(allocator, &Customprops__CustomEntityProperties::n_properties,
                  &Customprops__CustomEntityProperties::properties, property);
}

void sendPackageList(PackageListMessage& list) {
    NodeAgent* agent = NodeAgent::getInstance();
    if (agent == nullptr || list.isEmpty()) return;
    ac::Dispatcher* dispatcher = agent->getDispatcher();
    if (dispatcher == nullptr) return;
    ac::MessageAllocator& allocator = dispatcher->getMessageAllocator();
    Properties properties = Properties::create(allocator);
    ac::DispatchableUniqueMessage message(&allocator, CUSTOM_PROPERTIES_CONTENT_TYPE, properties.base());
    // On failure append frees the entity; the holder frees the wrapper.
    properties.append(allocator, &Customprops__CustomProperties::n_customentityproperties,
                      &Customprops__CustomProperties::customentityproperties, list.release());
    dispatcher->sendAsync(message,
                          ac::SendContext(0, ac::Target::Server(ac::Target::ANY_SERVER),
                                          PROTOCOLS__DISPATCHING__PRIORITY__NORMAL),
                          0);
}

}  // namespace Node
