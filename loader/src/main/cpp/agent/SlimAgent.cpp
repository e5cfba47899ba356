/*
 * Gathers the identity of the current process once, in the constructor, and afterwards hands it
 * out from fields that no later call changes. Process group, pid, host name and start time come
 * first, because the agent id is mixed from the last three and the pid namespace; the tenant id
 * and token follow from the configuration. While the object lives, the process-group library calls
 * back into it through static functions that receive the object as their context, and the
 * destructor takes those callbacks away again.
 */
#include "agent/SlimAgent.h"

#include <unistd.h>

#include <apr_time.h>

#include "agent/Configuration.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessGroupIdLog.h"
#include "util/FlagRegistry.h"
#include "util/LocalClockProvider.h"
#include "util/Log.h"
#include "util/MD5.h"
#include "util/NotImplementedException.h"
#include "util/ProcessThreadId.h"
#include "util/ThrowWithLocation.h"
#include "util/Version.h"
#include "util/platform.h"

namespace agent {

namespace {

const char* const LOADER_VERSION = "1.153.228.20180924-162843";
const char* const PROCESS_GROUP_DEBUG_FLAG = "debugProcessGroupIdNative";
const int PROCESS_GROUP_DEBUG_LEVEL = 4;

// readlink writes no terminating zero, so the string is built from the returned length. The link
// reads like "pid:[4026531836]", 16 characters, and fits the buffer. A failed read gives "", which
// adds nothing to the agent id's hash.
std::string readPidNamespace() {
    char link[30];
    ssize_t length = ::readlink("/proc/self/ns/pid", link, sizeof link);
    return length > 0 ? std::string(link, static_cast<size_t>(length)) : std::string();
}

// Moves the low bits to the top: 1 becomes 0x80000000 and 6 becomes 0x60000000. In computeAgentId
// the quickly changing low bits of the pid thus meet the high bits of the start time instead of
// cancelling its low ones.
std::uint32_t reverseBits(std::uint32_t value) {
    std::uint32_t reversed = 0;
    for (int bit = 0; bit < 32; ++bit) {
        reversed = (reversed << 1) | ((value >> bit) & 1u);
    }
    return reversed;
}

}  // namespace

SlimAgent::SlimAgent(AgentType agentType, util::Log* log, const Configuration* configuration,
                     util::FlagRegistry& flagRegistry, const char* technologyVersion)
    : agentType_(agentType),
      log_(log),
      flagRegistry_(flagRegistry),
      configuration_(configuration),
      technologyVersion_(technologyVersion != nullptr ? technologyVersion : ""),
      processGroup_(),
      pid_(0),
      startTimeMillis_(0),
      agentId_(0),
      tenantId_(0) {
    // Installed before the process group is computed, so that the computation can already log. The
    // callbacks use only log_ and flagRegistry_, which the initialiser list has set by now.
    processgroupid::processgroupid_setLogCallbacks(&SlimAgent::isProcessGroupLogEnabled,
                                                   &SlimAgent::writeProcessGroupLog, this);
    processGroup_.reset(processgroupid::processgroupid_getForCurrentProcess());
    pid_ = util::getpid();
    try {
        hostName_ = util::platform::getHostName();
    } catch (const std::exception&) {
        hostName_ = "unknown";
    }
    // APR counts microseconds; the division gives milliseconds.
    startTimeMillis_ = apr_time_now() / 1000;
    agentId_ = computeAgentId(startTimeMillis_, pid_, hostName_, readPidNamespace());
    // The tenant id is computed from the text after the replacement, so both describe the same
    // string.
    tenantUUID_ = replaceNonAscii(configuration_->getTenant().toStdString());
    tenantId_ = computeTenantId(tenantUUID_);
    tenantToken_ = configuration_->getTenantToken().toStdString();
    if (tenantToken_.empty()) tenantToken_ = tenantUUID_;
    clusterTimeProvider_.reset(new util::LocalClockProvider());
}

// Runs before the members are destroyed, so processGroup_ is released when the library no longer
// holds a pointer to this object.
SlimAgent::~SlimAgent() { processgroupid::processgroupid_setLogCallbacks(nullptr, nullptr, nullptr); }

util::ITimeProvider* SlimAgent::getTimeProvider() { KESTROVA_THROW(util::NotImplementedException, "Not implemented"); }

std::int32_t SlimAgent::getClusterID() const { KESTROVA_THROW(util::NotImplementedException, "Not implemented"); }

util::IClockProvider* SlimAgent::getClusterTimeProvider() { return clusterTimeProvider_.get(); }

util::Version SlimAgent::getAgentVersion() const { return util::Version(LOADER_VERSION); }

std::int32_t SlimAgent::computeAgentId(std::int64_t startTimeMillis, std::int32_t pid, const std::string& hostName,
                                       const std::string& pidNamespace) {
    std::uint32_t hash = 0;
    for (unsigned char byte : hostName) hash = hash * 31u + byte;
    // Continues the same hash, so only the joined bytes count: "a" with "b" gives 97 * 31 + 98 =
    // 3105, just as "ab" with "" does. Unsigned arithmetic makes overflow wrap.
    for (unsigned char byte : pidNamespace) hash = hash * 31u + byte;
    std::uint32_t id =
        static_cast<std::uint32_t>(startTimeMillis) ^ reverseBits(static_cast<std::uint32_t>(pid)) ^ hash;
    return static_cast<std::int32_t>(id);
}

std::int32_t SlimAgent::computeTenantId(const std::string& tenantUUID) {
    if (tenantUUID.empty()) return 0;
    util::MD5 md5;
    md5.update(tenantUUID.data(), static_cast<std::int32_t>(tenantUUID.size()));
    md5_digest_t digest;
    md5.final(digest);
    std::uint32_t id = 0;
    for (int word = 0; word < 4; ++word) {
        const std::uint8_t* bytes = digest + 4 * word;
        // Assembling the word by shifts gives the same id on any byte order.
        id ^= (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
              (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
    }
    return static_cast<std::int32_t>(id);
}

std::string SlimAgent::replaceNonAscii(const std::string& text) {
    std::string replaced(text);
    for (char& c : replaced) {
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
    return replaced;
}

int SlimAgent::mapProcessGroupLevel(int level) {
    static const int levels[] = {util::Log::LOG_NONE, util::Log::LOG_SEVERE, util::Log::LOG_WARNING,
                                 util::Log::LOG_INFO, util::Log::LOG_DEBUG};
    // The range check keeps the index inside the table; a negative level ends as severe too.
    if (level >= 0 && level <= PROCESS_GROUP_DEBUG_LEVEL) return levels[level];
    return util::Log::LOG_SEVERE;
}

bool SlimAgent::wantsProcessGroupLevel(int level) const {
    // Level 4 must pass two gates: the debug flag, off by default, and the log's own level.
    if (level == PROCESS_GROUP_DEBUG_LEVEL) {
        if (!flagRegistry_.getBoolFlag(PROCESS_GROUP_DEBUG_FLAG, false)->get()) return false;
    }
    return log_ != nullptr && log_->isEnabled(mapProcessGroupLevel(level));
}

bool SlimAgent::isProcessGroupLogEnabled(int level, void* context) {
    try {
        return context != nullptr && static_cast<const SlimAgent*>(context)->wantsProcessGroupLevel(level);
    } catch (...) {
        return false;  // the library's C code must never see an exception
    }
}

void SlimAgent::writeProcessGroupLog(int level, const char* text, void* context) {
    try {
        const SlimAgent* agent = static_cast<const SlimAgent*>(context);
        // Checks the level again, so a message is filtered even if the library did not ask
        // isProcessGroupLogEnabled first.
        if (agent == nullptr || text == nullptr || !agent->wantsProcessGroupLevel(level)) return;
        agent->log_->log(mapProcessGroupLevel(level), text);
    } catch (...) {
        // the library's C code must never see an exception
    }
}

}  // namespace agent
