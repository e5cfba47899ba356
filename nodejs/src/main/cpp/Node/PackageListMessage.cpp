/*
 * Builds the package list as a tree of protobuf-c messages and hands it to the dispatcher. The
 * first package added creates the entity that identifies the process group instance; this and each
 * later call then append one property to it. sendPackageList takes the entity out of the list,
 * puts it into a wrapper message and queues that for sending. Every message comes from the
 * dispatcher's allocator, so list and wrapper must be built with the same dispatcher.
 */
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
#include "agent/customprops/CustomPropertiesMessages.h"
#include "protocols/dispatching.pb-c.h"
#include "util/Ccsid.h"

namespace Node {

namespace ac = agent::communication;
namespace cp = agent::customprops;

namespace {

Protocols__Dispatching__String* textOf(ac::MessageAllocator& allocator, const char* text) {
    // strlen needs a non-null text, and a null pointer is how protobuf-c marks a message field as
    // absent.
    if (text == nullptr) return nullptr;
    return ac::detail::createString(allocator, text, std::strlen(text), util::ccsid::CCSID_UTF8);
}

// name and version of either entry kind.
template <class Entry>
typename Entry::MessageType* buildEntry(ac::MessageAllocator& allocator, const char* name, const char* version) {
    // One template serves both entry kinds because each has the fields name and version.
    return Entry::build(allocator, [&](Entry& entry) {
        entry->name = textOf(allocator, name);
        entry->version = textOf(allocator, version);
    });
}

}  // namespace

ac::MessageAllocator& PackageListMessage::ensureMessage(NodeAgent& agent) {
    ac::MessageAllocator& allocator = agent.getDispatcher()->getMessageAllocator();
    // The entity is built once per list; later calls only fetch the allocator.
    if (!isEmpty()) return allocator;
    const std::uint64_t instanceId = agent.getProcessGroupIdData().groupInstanceId;
    Customprops__CustomEntityProperties* entity = cp::EntityMessage::build(allocator, [&](cp::EntityMessage& built) {
        built->meid = cp::MeIdMessage::build(allocator, [&](cp::MeIdMessage& meId) {
            meId->metype = ME__METYPE_PROTO__PROCESS_GROUP_INSTANCE;
            meId->longid = instanceId;
        });
    });
    // Stored only when complete: if a build throws, message_ stays null and isEmpty() still holds.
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
    // The property is finished before the entity is touched, so an exception while building it
    // leaves the earlier entries unchanged.
    Customprops__CustomProperty* property = cp::PropertyMessage::build(allocator, [&](cp::PropertyMessage& built) {
        // protobuf-c leaves an optional scalar out of the serialized message unless its has_ flag
        // is set.
        built->has_meattribute = 1;
        // The attribute and the filled value field must match: a special package sets
        // applicationversion, any other versionedmodulevalue.
        if (special) {
            built->meattribute = ME__MEATTRIBUTE_PROTO__RECENT_APPLICATION_VERSIONS;
            built->applicationversion = buildEntry<cp::ApplicationVersionMessage>(allocator, name, version);
        } else {
            built->meattribute = ME__MEATTRIBUTE_PROTO__PROCESS_GROUP_INSTANCE_VERSIONED_MODULES;
            built->versionedmodulevalue = buildEntry<cp::VersionedModuleMessage>(allocator, name, version);
        }
    });
    // get() leaves ownership with message_, so the next add finds the same entity.
    cp::EntityMessage entity(get());
    entity.append(allocator, &Customprops__CustomEntityProperties::n_properties,
                  &Customprops__CustomEntityProperties::properties, property);
}

void sendPackageList(PackageListMessage& list) {
    NodeAgent* agent = NodeAgent::getInstance();
    // These checks come before release(), so a list that cannot be sent keeps its message.
    if (agent == nullptr || list.isEmpty()) return;
    ac::Dispatcher* dispatcher = agent->getDispatcher();
    if (dispatcher == nullptr) return;
    ac::MessageAllocator& allocator = dispatcher->getMessageAllocator();
    cp::PropertiesMessage properties = cp::PropertiesMessage::create(allocator);
    // properties and message refer to the same wrapper, so the entity appended through the one is
    // sent with the other.
    ac::DispatchableUniqueMessage message(&allocator, PROTOCOLS__DISPATCHING__CONTENT__TYPE__CUSTOM_PROPERTIES,
                                          properties.base());
    // On failure append frees the entity; the holder frees the wrapper.
    properties.append(allocator, &Customprops__CustomProperties::n_customentityproperties,
                      &Customprops__CustomProperties::customentityproperties, list.release());
    dispatcher->sendAsync(
        message,
        ac::SendContext(0, ac::Target::Server(ac::Target::ANY_SERVER), PROTOCOLS__DISPATCHING__PRIORITY__NORMAL), 0);
}

}  // namespace Node
