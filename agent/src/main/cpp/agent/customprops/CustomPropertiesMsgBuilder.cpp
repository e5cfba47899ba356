/*
 * Turns what is known about the process into CustomProperties messages, in which each entity
 * carries an id and a list of properties. The constructor reads the environment lists and the
 * Cloud Foundry labels once; other platform data is looked up again on each build that adds tags.
 * The build methods pass key-value maps or id items down through addEntity and addProperty, which
 * fill an inner message first and then append it to the outer one. Messages and strings are built
 * with the caller's allocator. A method that creates the outer message itself frees it when a
 * later step throws; one that was handed a message leaves it to its owner.
 */
#include "agent/customprops/CustomPropertiesMsgBuilder.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "agent/Agent.h"
#include "agent/SecretMasking.h"
#include "agent/communication/Message.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/customprops/CustomPropertiesMessages.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessGroupIdTypes.h"
#include "protocols/global.pb-c.h"
#include "technologies.pb-c.h"
#include "util/BaseException.h"
#include "util/Ccsid.h"
#include "util/Log.h"
#include "util/protobuf/FieldLookup.h"
#include "virtualization/cloud/gce/GceMetadata.h"
#include "virtualization/paas/cf/CloudFoundry.h"
#include "virtualization/paas/gae/AppEngine.h"
#include "virtualization/paas/kubernetes/Kubernetes.h"

namespace agent {
namespace customprops {

namespace {

namespace ac = agent::communication;

using Technology = ac::Message<Technologies__Technology, technologies__technology__init>;

// Property values longer than this are cut; keys and names are sent whole.
constexpr std::size_t MAX_VALUE_LENGTH = 4096;

// The limit counts bytes, not characters: with MAX_VALUE_LENGTH a value of 5000 bytes is sent as
// its first 4096. Without a limit npos applies, which no size reaches, so the text goes out whole.
Protocols__Dispatching__String* textOf(ac::MessageAllocator& allocator, const std::string& text,
                                       std::size_t limit = std::string::npos) {
    const std::size_t length = text.size() < limit ? text.size() : limit;
    return ac::detail::createString(allocator, text.data(), length, util::ccsid::CCSID_UTF8);
}

// Adds one entity with the properties that addProperties appends; nothing
// when it appends none.
void addEntity(PropertiesMessage& message, ac::MessageAllocator& allocator, Me__METypeProto meType, std::uint64_t id,
               const std::function<void(EntityMessage&)>& addProperties) {
    // The entity is built in full before it is attached, because only after addProperties has run
    // is it known whether there is anything to send.
    Customprops__CustomEntityProperties* entity = EntityMessage::build(allocator, [&](EntityMessage& built) {
        built->meid = MeIdMessage::build(allocator, [&](MeIdMessage& meId) {
            meId->metype = meType;
            meId->longid = id;
        });
        // Runs after the id is set; the callback should only append properties, as their number
        // decides below whether the entity is kept.
        addProperties(built);
    });
    // The entity is not yet part of the message, so freeing the message later would not reach it;
    // it has to be released here.
    if (entity->n_properties == 0) {
        ac::MessageAllocator::freeUnpacked(&entity->base);
        return;
    }
    message.append(allocator, &Customprops__CustomProperties::n_customentityproperties,
                   &Customprops__CustomProperties::customentityproperties, entity);
}

// Builds one property, lets fill set the value member that suits the attribute, and appends it to
// the entity. The attribute is set before fill runs, so fill needs to set only the key and value
// parts.
void addProperty(EntityMessage& entity, ac::MessageAllocator& allocator, Me__MEAttributeProto attribute,
                 const std::function<void(PropertyMessage&)>& fill) {
    Customprops__CustomProperty* property = PropertyMessage::build(allocator, [&](PropertyMessage& built) {
        // An optional protobuf-c scalar is left out when packing unless its has_ flag is set, so
        // the flag and the value belong together.
        built->has_meattribute = 1;
        built->meattribute = attribute;
        fill(built);
    });
    entity.append(allocator, &Customprops__CustomEntityProperties::n_properties,
                  &Customprops__CustomEntityProperties::properties, property);
}

// One entity for the group and one for the instance, one property per entry.
void addToGroupAndInstance(PropertiesMessage& message, ac::MessageAllocator& allocator,
                           const processgroupid::ProcessGroupIdResult& data, const KeyValueMap& entries,
                           const std::function<void(EntityMessage&, const std::string&, const std::string&)>& addOne) {
    // Saves building two entities that addEntity would only free again.
    if (entries.empty()) return;
    const std::pair<Me__METypeProto, std::uint64_t> entities[] = {
        {ME__METYPE_PROTO__PROCESS_GROUP, data.groupId},
        {ME__METYPE_PROTO__PROCESS_GROUP_INSTANCE, data.groupInstanceId}};
    // addOne runs once per entry for each entity, so both get property messages of their own:
    // three entries give two entities with three properties each, six properties in all.
    for (const auto& target : entities) {
        addEntity(message, allocator, target.first, target.second, [&](EntityMessage& entity) {
            for (const auto& entry : entries) addOne(entity, entry.first, entry.second);
        });
    }
}

// Sends each tag as a nested key, made of the context and the tag's name, plus a value on the
// property itself. The context tells equal keys from different origins apart. A bare key has an
// empty value and is still sent.
void addAutoTags(PropertiesMessage& message, ac::MessageAllocator& allocator,
                 const processgroupid::ProcessGroupIdResult& data, const KeyValueMap& tags,
                 Protocols__Global__AUTOTAGCONTEXT context) {
    addToGroupAndInstance(
        message, allocator, data, tags, [&](EntityMessage& entity, const std::string& key, const std::string& value) {
            addProperty(entity, allocator, ME__MEATTRIBUTE_PROTO__AUTO_TAGS_V2, [&](PropertyMessage& p) {
                p->autotagkey = AutoTagKeyMessage::build(allocator, [&](AutoTagKeyMessage& tagKey) {
                    tagKey->autotagcontext = context;
                    tagKey->key = textOf(allocator, key);
                });
                p->value = textOf(allocator, value, MAX_VALUE_LENGTH);
            });
        });
}

// Works like addAutoTags, but source, key and value all go into the nested metadata message; the
// property's own key and value stay unset.
void addMetadata(PropertiesMessage& message, ac::MessageAllocator& allocator,
                 const processgroupid::ProcessGroupIdResult& data, const KeyValueMap& metadata,
                 Protocols__Global__CUSTOMPGMETADATASOURCE source) {
    addToGroupAndInstance(
        message, allocator, data, metadata,
        [&](EntityMessage& entity, const std::string& key, const std::string& value) {
            addProperty(entity, allocator, ME__MEATTRIBUTE_PROTO__CUSTOM_PG_METADATA, [&](PropertyMessage& p) {
                p->custompgmetadatavalue = PgMetadataMessage::build(allocator, [&](PgMetadataMessage& entry) {
                    entry->source = source;
                    entry->key = textOf(allocator, key);
                    entry->value = textOf(allocator, value, MAX_VALUE_LENGTH);
                });
            });
        });
}

// The item key's name as the process-group library spells it; false for a key without one.
bool itemKeyName(const processgroupid::ProcessGroupIdItem& item, std::string& name) {
    // The library hands over a C string that must be released with free, not delete; the
    // unique_ptr does so on each way out, also when the assignment to name throws.
    std::unique_ptr<char, void (*)(void*)> text(processgroupid::processgroupid_getItemKeyName(item.key, item.instance),
                                                std::free);
    if (!text) return false;
    name = text.get();
    return true;
}

// Sends the items in array order as properties of one entity. Unlike tags, the group and the
// instance have different item lists, so the caller runs this once for each.
void addIdCalculationInputs(PropertiesMessage& message, ac::MessageAllocator& allocator, Me__METypeProto meType,
                            std::uint64_t id, const processgroupid::ProcessGroupIdItem* items, std::uint64_t count) {
    // The count comes from outside this function; the cap keeps the loop within PGI_MAX_ITEMS
    // entries of the array whatever the count says.
    if (count > static_cast<std::uint64_t>(processgroupid::PGI_MAX_ITEMS)) count = processgroupid::PGI_MAX_ITEMS;
    if (count == 0) return;
    addEntity(message, allocator, meType, id, [&](EntityMessage& entity) {
        for (std::uint64_t i = 0; i < count; ++i) {
            const processgroupid::ProcessGroupIdItem& item = items[i];
            addProperty(entity, allocator, ME__MEATTRIBUTE_PROTO__ID_CALCULATION_INPUT, [&](PropertyMessage& p) {
                std::string name;
                // Key and value are set independently: an item without a name or without a value
                // still gives a property, so positions in the list stay matched to the items.
                if (itemKeyName(item, name)) p->key = textOf(allocator, name);
                // Masking sees the whole value and cutting comes last. The other way round, the
                // masking would have to recognise a secret from a text that may end in the middle
                // of it.
                if (item.value != nullptr) p->value = textOf(allocator, maskSecretText(item.value), MAX_VALUE_LENGTH);
            });
        }
    });
}

// The text up to its first zero byte.
std::string untilZero(const std::string& text) { return std::string(text.c_str()); }

}  // namespace

PlatformEndpoints::PlatformEndpoints() : gceMetadataBaseUrl(virtualization::cloud::gce::GCE_METADATA_BASE_URL) {}

// Keeps a reference to the process-group data and copies the endpoints. The const build methods
// only read these members, which is why they can run on several threads without a lock once
// construction and any call of usePlatformEndpoints are over.
CustomPropertiesMsgBuilder::CustomPropertiesMsgBuilder(const processgroupid::ProcessGroupIdResult& processGroupIdData,
                                                       util::Log* log, const PlatformEndpoints& endpoints)
    : processGroupIdData_(processGroupIdData),
      log_(log),
      endpoints_(endpoints),
      tags_(parseKeyValueList("TAGS")),
      customProperties_(parseKeyValueList("CUSTOM_PROP")) {
    try {
        virtualization::paas::cf::getLabelsAndAnnotations(cloudFoundryLabels_, cloudFoundryAnnotations_);
    } catch (const std::exception& error) {
        // A broken VCAP_SERVICES must not keep the agent from starting; the
        // labels read before the failure are dropped with the rest.
        cloudFoundryLabels_.clear();
        cloudFoundryAnnotations_.clear();
        KESTROVA_LOGF(log_, util::Log::LOG_INFO, "CustomPropertiesMsgBuilder: no Cloud Foundry labels: %s",
                      Agent::getExceptionMessage(error).c_str());
    }
}

// Passing null makes addTagsAndMetadata create the message itself, and only once it has found
// something to add; it also frees that message if adding fails.
Customprops__CustomProperties* CustomPropertiesMsgBuilder::buildTagsMessage(ac::MessageAllocator& allocator) const {
    return addTagsAndMetadata(nullptr, allocator);
}

// The message is created before anything is known to go into it, so the result is a message even
// when both item lists are empty.
Customprops__CustomProperties* CustomPropertiesMsgBuilder::buildIdInputsMessage(ac::MessageAllocator& allocator) const {
    PropertiesMessage message = PropertiesMessage::create(allocator);
    try {
        const processgroupid::ProcessGroupIdResult& data = processGroupIdData_;
        addIdCalculationInputs(message, allocator, ME__METYPE_PROTO__PROCESS_GROUP, data.groupId, data.groupIdItems,
                               data.groupIdItemCount);
        addIdCalculationInputs(message, allocator, ME__METYPE_PROTO__PROCESS_GROUP_INSTANCE, data.groupInstanceId,
                               data.nodeIdItems, data.nodeIdItemCount);
        // The result can be dropped because a message that is passed in is also the one returned,
        // whether or not anything was added.
        if (data.standalone != 0) static_cast<void>(addTagsAndMetadata(message.get(), allocator));
    } catch (...) {
        // addTagsAndMetadata does not free a message it was given, so this is the one place that
        // releases it, with the entities added so far.
        ac::MessageAllocator::freeUnpacked(message.base());
        throw;
    }
    return message.get();
}

// Works in two phases: first it gathers labels, annotations and App Engine data into local maps,
// then it writes them to the message. Platform lookups therefore finish before anything is
// allocated, and a build with nothing to send leaves the allocator untouched.
Customprops__CustomProperties* CustomPropertiesMsgBuilder::addTagsAndMetadata(Customprops__CustomProperties* given,
                                                                              ac::MessageAllocator& allocator) const {
    KeyValueMap labels;
    KeyValueMap annotations;
    auto context = PROTOCOLS__GLOBAL__AUTO__TAG__CONTEXT__AUTO_TAG_CONTEXT_UNKNOWN;
    auto source = PROTOCOLS__GLOBAL__CUSTOM__PG__METADATA__SOURCE__CUSTOM_PG_METADATA_SOURCE_UNKNOWN;
    try {
        bool decided = false;
        const std::uint64_t count = processGroupIdData_.groupIdItemCount < processgroupid::PGI_MAX_ITEMS
                                        ? processGroupIdData_.groupIdItemCount
                                        : processgroupid::PGI_MAX_ITEMS;
        // The first matching item settles the platform. With the Kubernetes key at index 0 and the
        // Cloud Foundry key at index 2, the loop stops after index 0 and the Cloud Foundry labels
        // are not used.
        for (std::uint64_t i = 0; i < count && !decided; ++i) {
            const std::uint32_t key = processGroupIdData_.groupIdItems[i].key;
            if (key == processgroupid::PGI_KEY_CLOUD_FOUNDRY_APP_NAME) {
                decided = true;
                context = PROTOCOLS__GLOBAL__AUTO__TAG__CONTEXT__AUTO_TAG_CONTEXT_CLOUDFOUNDRY;
                // Copies of what the constructor read; the members stay unchanged for other
                // builds.
                labels = cloudFoundryLabels_;
                annotations = cloudFoundryAnnotations_;
                source = PROTOCOLS__GLOBAL__CUSTOM__PG__METADATA__SOURCE__CUSTOM_PG_METADATA_SOURCE_CLOUDFOUNDRY;
            } else if (key == processgroupid::PGI_KEY_KUBERNETES_BASEPODNAME) {
                decided = true;
                context = PROTOCOLS__GLOBAL__AUTO__TAG__CONTEXT__AUTO_TAG_CONTEXT_KUBERNETES;
                // An exception from here leaves the loop for the catch below, so the Google
                // Compute Engine lookup is skipped as well.
                virtualization::paas::kubernetes::getLabelsAndAnnotations(labels, annotations,
                                                                          endpoints_.kubernetesRoot);
                source =
                    PROTOCOLS__GLOBAL__CUSTOM__PG__METADATA__SOURCE__CUSTOM_PG_METADATA_SOURCE_KUBERNETES_ANNOTATION;
            }
        }
        // Reached only when no group id item named a platform. If the lookup returns false, the
        // maps stay empty and context and source stay unknown.
        if (!decided) {
            std::vector<std::string> tags;
            std::map<std::string, std::string> attributes;
            if (virtualization::cloud::gce::getInstanceMetadata(tags, attributes, endpoints_.gceMetadataBaseUrl)) {
                context = PROTOCOLS__GLOBAL__AUTO__TAG__CONTEXT__AUTO_TAG_CONTEXT_GOOGLE_COMPUTE_ENGINE;
                // Instance tags have no values, so they become labels with an empty value; a
                // repeated tag is kept once.
                for (const std::string& tag : tags) labels.emplace(tag, std::string());
                annotations.insert(attributes.begin(), attributes.end());
                source =
                    PROTOCOLS__GLOBAL__CUSTOM__PG__METADATA__SOURCE__CUSTOM_PG_METADATA_SOURCE_GOOGLE_COMPUTE_ENGINE;
            }
        }
    } catch (const util::BaseException& error) {
        // The build goes on with the user's own lists and whatever labels and annotations already
        // hold, the annotations now under an unknown source. Exceptions of other types pass to the
        // caller; no message has been created yet, so there is nothing to free.
        source = PROTOCOLS__GLOBAL__CUSTOM__PG__METADATA__SOURCE__CUSTOM_PG_METADATA_SOURCE_UNKNOWN;
        KESTROVA_LOGF(log_, util::Log::LOG_INFO, "CustomPropertiesMsgBuilder: %s",
                      Agent::getExceptionMessage(error).c_str());
    }

    KeyValueMap appEngineData;
    // Points into appEngineData, which must therefore not be changed or go out of scope before the
    // version entity is built below.
    const std::string* applicationVersion = nullptr;
    if (virtualization::paas::gae::isAppEngine()) {
        for (const auto& entry : virtualization::paas::gae::getAppEngineData()) appEngineData.insert(entry);
        auto version = appEngineData.find("GAE_VERSION");
        if (version != appEngineData.end()) applicationVersion = &version->second;
    }

    // The version needs no test of its own, since it can only be set when appEngineData has an
    // entry. With no message given, this returns null.
    if (tags_.empty() && labels.empty() && customProperties_.empty() && annotations.empty() && appEngineData.empty()) {
        return given;
    }
    // A given message is wrapped, not copied, so the additions land in the caller's message after
    // what it already holds.
    PropertiesMessage message = given != nullptr ? PropertiesMessage(given) : PropertiesMessage::create(allocator);
    try {
        const processgroupid::ProcessGroupIdResult& data = processGroupIdData_;
        // Each call appends entities of its own, so one id can occur several times in the message:
        // two user tags and three labels give four entities, a group and an instance with two
        // properties each, then the same pair with three each. A key in both maps is sent twice,
        // under different contexts.
        addAutoTags(message, allocator, data, tags_,
                    PROTOCOLS__GLOBAL__AUTO__TAG__CONTEXT__AUTO_TAG_CONTEXT_ENVIRONMENT);
        addAutoTags(message, allocator, data, labels, context);
        const auto environmentSource =
            PROTOCOLS__GLOBAL__CUSTOM__PG__METADATA__SOURCE__CUSTOM_PG_METADATA_SOURCE_ENV_VARIABLE;
        addMetadata(message, allocator, data, customProperties_, environmentSource);
        addMetadata(message, allocator, data, annotations, source);
        addMetadata(message, allocator, data, appEngineData, environmentSource);
        if (applicationVersion != nullptr) {
            // The version goes to the instance only, not to the group. It is sent in addition to
            // the GAE_VERSION metadata entry above, and uncut.
            addEntity(message, allocator, ME__METYPE_PROTO__PROCESS_GROUP_INSTANCE, data.groupInstanceId,
                      [&](EntityMessage& entity) {
                          addProperty(entity, allocator, ME__MEATTRIBUTE_PROTO__RECENT_APPLICATION_VERSIONS,
                                      [&](PropertyMessage& p) {
                                          p->applicationversion = ApplicationVersionMessage::build(
                                              allocator, [&](ApplicationVersionMessage& version) {
                                                  version->name = textOf(allocator, "GAE_VERSION");
                                                  version->version = textOf(allocator, *applicationVersion);
                                              });
                                      });
                      });
        }
    } catch (...) {
        // A message handed in stays with its owner, with what was added so far.
        if (given == nullptr) ac::MessageAllocator::freeUnpacked(message.base());
        throw;
    }
    return message.get();
}

// Builds the entity directly instead of through addEntity, so an empty set still gives a message
// with one entity that has an id and no properties.
Customprops__CustomProperties* CustomPropertiesMsgBuilder::buildProcessGroupTechnologiesMessage(
    ac::MessageAllocator& allocator, const ProcessGroupTechnologies& technologies) const {
    // The one-of member is chosen by its name, as the schema names it.
    const ProtobufCFieldDescriptor* knownTech =
        util::protobuf::get_field_by_name_ignore_case(&technologies__technology__descriptor, "knowntech");
    return PropertiesMessage::build(allocator, [&](PropertiesMessage& message) {
        // contenttype is optional and goes out only with its flag set.
        message->has_contenttype = 1;
        message->contenttype = PROTOCOLS__DISPATCHING__CONTENT__TYPE__CUSTOM_PROPERTIES;
        Customprops__CustomEntityProperties* entity = EntityMessage::build(allocator, [&](EntityMessage& built) {
            built->meid = MeIdMessage::build(allocator, [&](MeIdMessage& meId) {
                meId->metype = ME__METYPE_PROTO__PROCESS_GROUP_INSTANCE;
                meId->longid = processGroupIdData_.groupInstanceId;
            });
            for (const ProcessGroupTechnology& entry : technologies) {
                addProperty(built, allocator, ME__MEATTRIBUTE_PROTO__PROCESS_GROUP_TECHS, [&](PropertyMessage& p) {
                    p->technologyvalue = Technology::build(allocator, [&](Technology& technology) {
                        // protobuf-c numbers the cases of a one-of by field number, so the
                        // descriptor's id serves as the case value. Without it the one-of counts
                        // as unset and knowntech would not be packed.
                        technology->technology_case =
                            static_cast<Technologies__Technology__TechnologyCase>(knownTech->id);
                        technology->knowntech = static_cast<Technologies__KNOWNTECHNOLOGY>(entry.type);
                        // A std::string may hold zero bytes; only the part before the first one is
                        // sent, so a name of 'a', zero, 'b' becomes "a".
                        technology->edition = textOf(allocator, untilZero(entry.name));
                        technology->version = textOf(allocator, untilZero(entry.version));
                    });
                });
            }
        });
        message.append(allocator, &Customprops__CustomProperties::n_customentityproperties,
                       &Customprops__CustomProperties::customentityproperties, entity);
    });
}

}  // namespace customprops
}  // namespace agent
