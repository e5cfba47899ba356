// The typed handles of the custom-properties messages, one set for every
// builder of them (the agent's tags and id inputs, the periodic task, the Node
// package list). Include only in sources: it brings the generated headers.
#pragma once

#include "agent/communication/Message.h"
#include "customprops.pb-c.h"
#include "me.pb-c.h"

namespace agent {
namespace customprops {

using PropertiesMessage = communication::Message<Customprops__CustomProperties, customprops__custom_properties__init>;
using EntityMessage =
    communication::Message<Customprops__CustomEntityProperties, customprops__custom_entity_properties__init>;
using PropertyMessage = communication::Message<Customprops__CustomProperty, customprops__custom_property__init>;
using MeIdMessage = communication::Message<Me__MEIdProto, me__meid_proto__init>;
using AutoTagKeyMessage = communication::Message<Customprops__AutoTagKey, customprops__auto_tag_key__init>;
using PgMetadataMessage = communication::Message<Customprops__CustomPgMetadata, customprops__custom_pg_metadata__init>;
using ApplicationVersionMessage =
    communication::Message<Customprops__ApplicationVersion, customprops__application_version__init>;
using VersionedModuleMessage =
    communication::Message<Customprops__VersionedModule, customprops__versioned_module__init>;

}  // namespace customprops
}  // namespace agent
