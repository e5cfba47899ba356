/*
 * Keeps one record per sub-agent id and turns a record into a protobuf Identification when asked.
 * Writers replace or erase records under the exclusive lock, while a lookup builds the complete
 * message under the read lock, so a record cannot change halfway through. The parent id in each
 * message is the one initialize stored; until that has run it is 0. Messages are built in the
 * caller's allocator, and a failure frees the partly built message before the exception goes on.
 */
#include "agent/module/SubAgentRegistry.h"

#include "agent/Agent.h"
#include "agent/StandardIdentificationMessageFactory.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/Message.h"
#include "agent/communication/MessageAllocator.h"
#include "protocols/messages.pb-c.h"
#include "util/EncodedString.h"
#include "util/LockGuard.h"
#include "util/Preconditions.h"
#include "util/ReadLockGuard.h"
#include "util/osapi/DebugLogger.h"

namespace agent {
namespace module {

namespace {

using communication::MessageAllocator;
using IdentificationMessage =
    communication::Message<Protocols__Messages__Identification, protocols__messages__identification__init>;
using StringAttributeMessage =
    communication::Message<Protocols__Messages__StringAttribute, protocols__messages__string_attribute__init>;

// Upper bounds of the numbers buildIdentification passes through. A value added to either protocol
// enum needs its bound raised here too, otherwise it goes out as 0.
const std::int32_t OS_TYPE_LAST = 7;
const std::int32_t OS_ARCHITECTURE_LAST = 8;

// The record keeps unsigned parts while the factory takes signed ones, so a part above 2147483647
// would arrive negative.
Protocols__Dispatching__Version* createVersion(MessageAllocator& allocator, const SubAgentInfo::Version& version,
                                               std::uint16_t codePage) {
    return StandardIdentificationMessageFactory::createVersion(
        allocator, static_cast<std::int32_t>(version.major), static_cast<std::int32_t>(version.minor),
        static_cast<std::int32_t>(version.revision), version.build, version.timestamp, codePage);
}

// Matches only the exact widths; the record's default of 0 and other numbers become ABI_UNKNOWN,
// so the caller can set has_abibits without checking first.
Protocols__Messages__ABI toAbi(std::uint8_t abiBits) {
    if (abiBits == 32) return PROTOCOLS__MESSAGES__ABI__ABI_32;
    if (abiBits == 64) return PROTOCOLS__MESSAGES__ABI__ABI_64;
    return PROTOCOLS__MESSAGES__ABI__ABI_UNKNOWN;
}

// Fills the message in place and hangs finished parts on it as it goes, so that after an exception
// the caller can release them through the root. protobuf-c sends an optional scalar only when its
// has_ flag is set, hence the pairs of assignments.
void buildIdentification(IdentificationMessage& message, MessageAllocator& allocator, std::int32_t parentId,
                         const SubAgentInfo& info) {
    Protocols__Messages__Identification* out = message.get();
    auto text = [&info](const std::string& value) { return util::EncodedString(value, info.codePage); };
    out->has_parentagentid = 1;
    out->parentagentid = parentId;
    message.setString(allocator, &Protocols__Messages__Identification::name, text(info.name));
    message.setString(allocator, &Protocols__Messages__Identification::hostname, text(info.hostName));
    out->has_pid = 1;
    out->pid = info.pid;
    out->has_agenttype = 1;
    out->agenttype = static_cast<Protocols__Global__AgentType>(
        StandardIdentificationMessageFactory::toProtocolAgentType(info.agentType));
    for (const auto& property : info.agentProperties) {
        StringAttributeMessage attribute = StringAttributeMessage::create(allocator);
        try {
            attribute.setString(allocator, &Protocols__Messages__StringAttribute::key, text(property.first));
            attribute.setString(allocator, &Protocols__Messages__StringAttribute::value, text(property.second));
        } catch (...) {
            // The attribute is not yet linked to the message, so the cleanup in findSubAgent would
            // not reach it; it has to be freed here.
            MessageAllocator::freeUnpacked(attribute.base());
            throw;
        }
        message.append(allocator, &Protocols__Messages__Identification::n_agentproperties,
                       &Protocols__Messages__Identification::agentproperties, attribute.get());
    }
    out->version = createVersion(allocator, info.version, info.codePage);
    if (info.bootstrapVersion) out->bootstrapversion = createVersion(allocator, *info.bootstrapVersion, info.codePage);
    if (info.installerVersion) out->installerversion = createVersion(allocator, *info.installerVersion, info.codePage);
    message.setString(allocator, &Protocols__Messages__Identification::operatingsystem, text(info.operatingSystem));
    message.setString(allocator, &Protocols__Messages__Identification::architecture, text(info.architecture));
    out->has_abibits = 1;
    out->abibits = toAbi(info.abiBits);
    out->has_startuptime = 1;
    out->startuptime = info.startupTime;
    out->has_ostype = 1;
    // Out-of-range numbers are sent as 0 instead of being cast to an enum value that does not
    // exist: 7 stays 7, while 8 and -1 become 0.
    out->ostype =
        static_cast<Protocols__Global__OSTYPE>(info.osType >= 1 && info.osType <= OS_TYPE_LAST ? info.osType : 0);
    out->has_osarchitecture = 1;
    out->osarchitecture = static_cast<Protocols__Global__OSARCHITECTURE>(
        info.osArchitecture >= 1 && info.osArchitecture <= OS_ARCHITECTURE_LAST ? info.osArchitecture : 0);
    // An optional that holds an empty text is still handed on, unlike hostGroup below, where empty
    // means absent.
    if (info.technologyVersion) {
        message.setString(allocator, &Protocols__Messages__Identification::technologyversion,
                          text(*info.technologyVersion));
    }
    // Each row ties an id to its field and its has_ flag, so the zero test is written once. The
    // compiler accepts a flag and a field of different ids in one row, so check them when adding
    // one.
    const struct {
        protobuf_c_boolean Protocols__Messages__Identification::*has;
        int64_t Protocols__Messages__Identification::*field;
        std::int64_t value;
    } ids[] = {
        {&Protocols__Messages__Identification::has_osiid, &Protocols__Messages__Identification::osiid, info.osiId},
        {&Protocols__Messages__Identification::has_processgroupid, &Protocols__Messages__Identification::processgroupid,
         info.processGroupId},
        {&Protocols__Messages__Identification::has_nodeid, &Protocols__Messages__Identification::nodeid, info.nodeId},
        {&Protocols__Messages__Identification::has_processgroupinstanceid,
         &Protocols__Messages__Identification::processgroupinstanceid, info.processGroupInstanceId},
    };
    for (const auto& id : ids) {
        // With osiId 0 and nodeId 5, has_osiid stays unset and only the node id is sent.
        if (id.value == 0) continue;
        out->*id.has = 1;
        out->*id.field = id.value;
    }
    out->has_isstandalone = 1;
    out->isstandalone = info.isStandalone;
    if (!info.hostGroup.empty()) {
        message.setString(allocator, &Protocols__Messages__Identification::hostgroup, text(info.hostGroup));
    }
}

}  // namespace

SubAgentRegistry::SubAgentRegistry() = default;

// Defined here because the header only declares DebugLogger, and unique_ptr needs the complete
// type to delete it.
SubAgentRegistry::~SubAgentRegistry() = default;

void SubAgentRegistry::initialize(Agent& agent) {
    agentId_.store(agent.getAgentId());
    communication::Dispatcher* dispatcher = agent.getDispatcher();
    // The dispatcher is only checked for presence; no pointer to it is kept. The agent id has been
    // stored by then, even if this throws.
    KESTROVA_REQUIRE_ARGUMENT(dispatcher != nullptr);
    debugLogger_ = std::make_unique<util::osapi::DebugLogger>(
        agent.getLog(), agent.getFlagRegistry().getBoolFlag("debugSubAgentRegistryNative", false));
}

// Drops only the logger. The records and the agent id stay, so lookups still work afterwards.
void SubAgentRegistry::shutdown(Agent&, bool) { debugLogger_.reset(); }

// The lock is held until the message is complete, because buildIdentification reads the record by
// reference and a writer could otherwise erase it meanwhile. An unknown id returns before anything
// is allocated.
Protocols__Messages__Identification* SubAgentRegistry::findSubAgent(std::int32_t id, MessageAllocator& allocator) {
    util::ReadLockGuard guard(lock_);
    auto found = subAgents_.find(id);
    if (found == subAgents_.end()) return nullptr;
    IdentificationMessage message = IdentificationMessage::create(allocator);
    try {
        buildIdentification(message, allocator, agentId_.load(), found->second);
    } catch (...) {
        MessageAllocator::freeUnpacked(message.base());
        throw;
    }
    return message.get();
}

// Returns a copy, so the caller can walk the ids without the lock. An id may be removed in the
// meantime; findSubAgent then returns null for it.
std::set<std::int32_t> SubAgentRegistry::getSubAgentsSnapshot() {
    util::ReadLockGuard guard(lock_);
    std::set<std::int32_t> ids;
    // The map yields its keys in ascending order, so the end is the right hint and each insertion
    // takes amortized constant time.
    for (const auto& entry : subAgents_) ids.insert(ids.end(), entry.first);
    return ids;
}

void SubAgentRegistry::insertSubAgent(std::int32_t id, const SubAgentInfo& info) {
    util::LockGuard guard(lock_);
    // The record is replaced as a whole, not merged: a field left at its default in info clears
    // the earlier value.
    subAgents_[id] = info;
}

void SubAgentRegistry::removeSubAgent(std::int32_t id) {
    util::LockGuard guard(lock_);
    subAgents_.erase(id);
}

}  // namespace module
}  // namespace agent
