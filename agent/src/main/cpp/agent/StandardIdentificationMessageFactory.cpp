/*
 * Builds a protobuf-c Identification message in the caller's allocator out of the values the
 * agent's getters return. createIdentification drives the work: it hands version numbers to
 * createVersion and the property map to addAgentProperties, and fills the remaining fields itself.
 * An optional scalar counts as present only once its has_ flag is set, so flag and value are
 * written together. Texts are encoded in one code page, chosen once per method. A failure part way
 * frees what was built and passes the exception on, so the caller receives either a finished
 * message or none.
 */
#include "agent/StandardIdentificationMessageFactory.h"

#include <string>

#include "agent/Agent.h"
#include "agent/AgentSettings.h"
#include "agent/AgentType.h"
#include "agent/BootstrapInfo.h"
#include "agent/Configuration.h"
#include "agent/communication/Message.h"
#include "processgroupid/ProcessInput.h"
#include "protocols/messages.pb-c.h"
#include "util/AssertionErrorException.h"
#include "util/Ccsid.h"
#include "util/EncodedString.h"
#include "util/Properties.h"
#include "util/ThrowWithLocation.h"
#include "util/Version.h"
#include "util/platform.h"

namespace agent {

namespace {

using communication::Message;
using communication::MessageAllocator;
using IdentificationMessage = Message<Protocols__Messages__Identification, protocols__messages__identification__init>;
using VersionMessage = Message<Protocols__Dispatching__Version, protocols__dispatching__version__init>;
using StringAttributeMessage =
    Message<Protocols__Messages__StringAttribute, protocols__messages__string_attribute__init>;

// Size of the stack buffer that one platform query may fill.
const std::size_t PLATFORM_TEXT_SIZE = 4096;
// The highest numbers the message can carry for each enumeration. A larger value from the platform
// or the agent is sent as 0, so these bounds must move along when the protocol gains a value.
const std::int32_t OS_TYPE_LAST = PROTOCOLS__GLOBAL__OS__TYPE__OS_TYPE_DARWIN;
const std::int32_t OS_ARCHITECTURE_LAST = PROTOCOLS__GLOBAL__OS__ARCHITECTURE__OS_ARCHITECTURE_PPCLE;
const std::uint32_t INJECTION_MODE_LAST = 2;

}  // namespace

Protocols__Dispatching__Version* StandardIdentificationMessageFactory::createVersion(
    MessageAllocator& allocator, std::int32_t major, std::int32_t minor, std::int32_t revision, std::int32_t build,
    const std::string& timestamp, std::uint16_t codePage) {
    // The wrapper does not release the message when it goes out of scope; that is why the catch
    // block frees it and why get() can hand it to the caller at the end.
    VersionMessage version = VersionMessage::create(allocator);
    try {
        version->major_ = static_cast<std::uint32_t>(major);
        version->minor_ = static_cast<std::uint32_t>(minor);
        version->revision = static_cast<std::uint32_t>(revision);
        // A build of 0 or below leaves has_build unset, so 1.2.3 with build 0 goes out as three
        // numbers and no build field.
        if (build > 0) {
            version->has_build = 1;
            version->build = static_cast<std::uint32_t>(build);
        }
        if (!timestamp.empty()) {
            version.setString(allocator, &Protocols__Dispatching__Version::timestamp,
                              util::EncodedString(timestamp, codePage));
        }
    } catch (...) {
        // Also releases a version whose numbers are set but whose time stamp could not be stored.
        MessageAllocator::freeUnpacked(version.base());
        throw;
    }
    return version.get();
}

namespace {

// Adapts a util::Version to createVersion, so that agent and installer versions follow the same
// rules for build and time stamp as the bootstrap version.
Protocols__Dispatching__Version* versionOf(MessageAllocator& allocator, const util::Version& source,
                                           std::uint16_t codePage) {
    return StandardIdentificationMessageFactory::createVersion(allocator, source.getMajor(), source.getMinor(),
                                                               source.getRevision(), source.getBuild(),
                                                               source.getTimestamp(), codePage);
}

// Turns a query that writes into a caller's buffer into a string. The query must leave a
// terminated text in the buffer, because the return value is built up to the first zero byte.
std::string platformText(void (*query)(char*, size_t)) {
    char buffer[PLATFORM_TEXT_SIZE];
    query(buffer, sizeof buffer);
    return buffer;
}

}  // namespace

std::int32_t StandardIdentificationMessageFactory::toProtocolAgentType(std::int32_t agentType) {
    // The two ranges rely on the numeric order of the constants and leave a gap between them: 16
    // lies above the first and below the second range and so ends as AGENT_TYPE_UNKNOWN. A new
    // type outside both ranges is reported as unknown until a range is widened.
    if (agentType >= AGENT_TYPE_JAVA && agentType <= AGENT_TYPE_NGINX) return agentType;
    if (agentType >= AGENT_TYPE_VARNISH && agentType <= AGENT_TYPE_REMOTEPLUGIN) return agentType;
    return AGENT_TYPE_UNKNOWN;
}

Protocols__Messages__Identification* StandardIdentificationMessageFactory::createIdentification(
    MessageAllocator& allocator) {
    // Texts go out in the agent's code page; before initialize knows it, ASCII.
    const std::uint16_t codePage = agent_.getCodePage() != 0 ? agent_.getCodePage() : util::ccsid::CCSID_ASCII7;
    // Captures the code page by value, so the texts set below share one encoding even if the
    // agent's code page is set meanwhile.
    auto text = [codePage](const std::string& value) { return util::EncodedString(value, codePage); };
    IdentificationMessage identification = IdentificationMessage::create(allocator);
    Protocols__Messages__Identification* message = identification.get();
    try {
        // Without a known bootstrap version the field stays unset, which differs from sending a
        // version 0.0.0.
        if (BootstrapInfo::isBootstrapVersionKnown()) {
            const BootstrapInfo::Version bootstrap = BootstrapInfo::getBootstrapVersion();
            // The new version is hung into the message at once, so the catch block below releases
            // it together with the message if a later step throws.
            message->bootstrapversion = createVersion(allocator, bootstrap.major, bootstrap.minor, bootstrap.revision,
                                                      bootstrap.build, bootstrap.timeStamp, codePage);
        }
        const util::Version version = agent_.getAgentVersion();
        message->version = versionOf(allocator, version, codePage);
        message->installerversion = versionOf(allocator, agent_.getInstallerVersion(), codePage);
        identification.setString(allocator, &Protocols__Messages__Identification::name,
                                 text(agent_.getConfiguration().getAgentName().toStdString()));
        identification.setString(allocator, &Protocols__Messages__Identification::hostname, text(agent_.getHostId()));
        message->has_pid = 1;
        message->pid = agent_.getProcessId();
        identification.setString(allocator, &Protocols__Messages__Identification::operatingsystem,
                                 text(platformText(util::platform::getSystemName)));
        identification.setString(allocator, &Protocols__Messages__Identification::architecture,
                                 text(platformText(util::platform::getMachine)));
        message->has_abibits = 1;
        message->abibits = PROTOCOLS__MESSAGES__ABI__ABI_64;
        message->has_agenttype = 1;
        // The agent's own number may have no counterpart in the protocol, so it is mapped before
        // the cast to the enumeration.
        message->agenttype = static_cast<Protocols__Global__AgentType>(toProtocolAgentType(agent_.getAgentType()));
        message->has_startuptime = 1;
        message->startuptime = agent_.getStartTimeMillis();
        // Throws when the agent has no property map; the whole message is then dropped by the
        // catch block.
        addAgentProperties(message, allocator);
        // Pairs the presence flag and the field of each numeric id with its value, so the loop
        // below applies one rule to all four. A further id needs just another row.
        const struct {
            protobuf_c_boolean Protocols__Messages__Identification::*has;
            int64_t Protocols__Messages__Identification::*field;
            std::uint64_t value;
        } ids[] = {
            {&Protocols__Messages__Identification::has_processgroupid,
             &Protocols__Messages__Identification::processgroupid, agent_.getProcessGroupId()},
            {&Protocols__Messages__Identification::has_osiid, &Protocols__Messages__Identification::osiid,
             agent_.getOsiId()},
            {&Protocols__Messages__Identification::has_nodeid, &Protocols__Messages__Identification::nodeid,
             agent_.getProcessGroupNodeId()},
            {&Protocols__Messages__Identification::has_processgroupinstanceid,
             &Protocols__Messages__Identification::processgroupinstanceid, agent_.getProcessGroupInstanceId()},
        };
        for (const auto& id : ids) {
            // An id of 0 means there is none, and the field is left out instead of being sent as
            // 0.
            if (id.value == 0) continue;
            message->*id.has = 1;
            // The field is signed while the id is unsigned; the cast keeps the bit pattern, so an
            // id with all 64 bits set travels as -1 and the reader has to convert it back.
            message->*id.field = static_cast<int64_t>(id.value);
        }
        const char* containerId = processgroupid::processgroupid_getOwnContainerId();
        // Both a null pointer and an empty text count as no container, and the field stays absent.
        if (containerId != nullptr && containerId[0] != '\0') {
            identification.setString(allocator, &Protocols__Messages__Identification::containerid, text(containerId));
        }
        const std::int32_t osType = util::platform::getOsType();
        message->has_ostype = 1;
        // Unlike the ids above, an unknown type is still sent, with the flag set and the value 0.
        // Anything below 1 or above OS_TYPE_LAST ends there.
        message->ostype = static_cast<Protocols__Global__OSTYPE>(osType >= 1 && osType <= OS_TYPE_LAST ? osType : 0);
        const std::int32_t architecture = util::platform::getArchitecture();
        message->has_osarchitecture = 1;
        message->osarchitecture = static_cast<Protocols__Global__OSARCHITECTURE>(
            architecture >= 1 && architecture <= OS_ARCHITECTURE_LAST ? architecture : 0);
        message->has_isstandalone = 1;
        message->isstandalone = agent_.isStandalone();
        const std::uint32_t injectionMode = agent_.getInjectionMode();
        message->has_injectionmode = 1;
        // The mode is unsigned, so checking the upper bound is enough: 2 passes unchanged, 3
        // becomes 0.
        message->injectionmode =
            static_cast<Protocols__Global__INJECTIONMODE>(injectionMode <= INJECTION_MODE_LAST ? injectionMode : 0);
        const std::string hostGroup = agent_.getHostGroup();
        if (!hostGroup.empty()) {
            identification.setString(allocator, &Protocols__Messages__Identification::hostgroup, text(hostGroup));
        }
        const std::string& technologyVersion = agent_.getAgentSettings().technologyVersion;
        if (!technologyVersion.empty()) {
            identification.setString(allocator, &Protocols__Messages__Identification::technologyversion,
                                     text(technologyVersion));
        }
    } catch (...) {
        // Frees the message with the versions, strings and properties attached so far, then lets
        // the caller see the original exception.
        MessageAllocator::freeUnpacked(identification.base());
        throw;
    }
    return message;
}

void StandardIdentificationMessageFactory::addAgentProperties(Protocols__Messages__Identification* identification,
                                                              MessageAllocator& allocator) {
    util::Properties* properties = agent_.getAgentProperties();
    // Checked before the message is touched, so a missing map adds no attribute.
    if (properties == nullptr) KESTROVA_THROW(util::AssertionErrorException, "agentProperties");
    const std::uint16_t codePage = agent_.getCodePage() != 0 ? agent_.getCodePage() : util::ccsid::CCSID_ASCII7;
    // A second wrapper around the caller's message, not a copy: what is appended here shows up in
    // the identification itself.
    IdentificationMessage message(identification);
    properties->forEach([&](const util::String& key, const util::String& value) {
        StringAttributeMessage attribute = StringAttributeMessage::create(allocator);
        try {
            attribute.setString(allocator, &Protocols__Messages__StringAttribute::key,
                                util::EncodedString(key.toStdString(), codePage));
            attribute.setString(allocator, &Protocols__Messages__StringAttribute::value,
                                util::EncodedString(value.toStdString(), codePage));
        } catch (...) {
            // Until append links it, the attribute cannot be reached from the identification, so
            // freeing that message would miss it and it has to be released here.
            MessageAllocator::freeUnpacked(attribute.base());
            throw;
        }
        // Count and array are passed together because the append has to keep n_agentproperties in
        // step with the number of entries.
        message.append(allocator, &Protocols__Messages__Identification::n_agentproperties,
                       &Protocols__Messages__Identification::agentproperties, attribute.get());
    });
}

}  // namespace agent
