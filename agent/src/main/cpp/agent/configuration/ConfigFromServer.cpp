/*
 * Keeps an agent's server-supplied configuration in memory, with a disk copy of those parts that
 * have a file. createConfigurationRequest reports the held revisions; handleConfigurationResponse
 * runs one update step per part, which replaces what the response brings and yields a change bit.
 * loadFromDisk fills the same holders from the stored files with the same parsing. Both paths end
 * in the change callback, which gets the collected bits and the source. A holder that the creation
 * flags left null switches its part off. partsLock_, jsAgentsLock_ and uemVolatileLock_ cover the
 * swap of parsed values, while the parsing itself runs before they are taken.
 */
#include "agent/configuration/ConfigFromServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <apr_file_info.h>

#include <atomic>
#include <cstdarg>
#include <set>
#include <stdexcept>

#include <boost/make_shared.hpp>

#include "agent/Configuration.h"
#include "agent/communication/BaseMessageContext.h"
#include "agent/communication/Message.h"
#include "agent/communication/PeriodicTaskHandlers.h"
#include "agent/communication/Request.h"
#include "agent/configuration/MobileRumSettings.h"
#include "agent/configuration/UemSettingsHolder.h"
#include "agent/configuration/UemVolatileSettings.h"
#include "agent/configuration/ZipJSSource.h"
#include "agent/supportalert/SupportAlertBuilder.h"
#include "protocols/messages/configuration.pb-c.h"
#include "util/AgentLog.h"
#include "util/AprException.h"
#include "util/AprPool.h"
#include "util/AssertionErrorException.h"
#include "util/DirectoryListing.h"
#include "util/ExceptionText.h"
#include "util/File.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/MinizipException.h"
#include "util/Path.h"
#include "util/StorageFolder.h"
#include "util/ThrowWithLocation.h"
#include "util/zip/ZipReader.h"

namespace agent {
namespace configuration {

namespace detail {

// What distinguishes one stored part: its file, its message type, its throttle
// and its log texts (printf formats).
struct PartRow {
    const char* fileName;  // null: kept in memory only
    // Tells loadPart how to unpack the file's bytes, so it must describe the same message type
    // that the row's load method casts to. Null where the part has no file.
    const ProtobufCMessageDescriptor* descriptor;
    // Index into throttles_, so that a part which keeps failing to store does not use up another
    // part's turn to log.
    Throttle throttle;
    // One %ld, the held revision.
    const char* upToDate;
    // Two %ld, the held revision first and then the new one.
    const char* updating;
    const char* storeFailure;  // "%s" the exception's text, then the throttle's note
    // One %s, the full path.
    const char* loading;
    // One %ld, read from the holder after the loaded message has been applied.
    const char* loaded;
    // One %s, the text of the exception that stopped the load.
    const char* noCache;
};

}  // namespace detail

namespace {

using detail::PartRow;
using Response = Protocols__Messages__Configuration__ConfigurationResponse;
using ConfigurationRequestMessage =
    communication::Message<Protocols__Messages__Configuration__ConfigurationRequest,
                           protocols__messages__configuration__configuration_request__init>;
using ConfigurationRequest = communication::Request<Protocols__Messages__Configuration__ConfigurationRequest,
                                                    protocols__messages__configuration__configuration_request__init,
                                                    Protocols__Messages__Configuration__ConfigurationResponse,
                                                    protocols__messages__configuration__configuration_response__init>;

// Logs one of a part row's texts. They are printf formats kept in the table
// below, so no literal is there to check: the one place that formats them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wsuggest-attribute=format"
#endif
// The compiler cannot match arguments to these formats, so the caller must: revisions are cast to
// long for %ld, and texts are passed as const char* for %s. A wrong type here is undefined
// behaviour rather than a warning. A null log or a disabled level returns before the format is
// touched.
void logPartText(util::Log* log, int level, const char* format, ...) {
    if (log == nullptr || !log->isEnabled(level)) return;
    va_list arguments;
    va_start(arguments, format);
    log->vlog(level, format, arguments);
    va_end(arguments);
}
#pragma GCC diagnostic pop

// Six hours (6 * 3600), used for each of the throttles the constructor builds.
const std::int32_t THROTTLE_INTERVAL_SECONDS = 21600;
// Sent as messageversion with each configuration request.
const std::uint32_t MESSAGE_VERSION = 2;
// The group folder's files are the user's alone.
const mode_t PART_FILE_MODE = 0600;
// 256 MiB (256 * 1048576 = 268435456 bytes), passed as the limit for each stored part and each
// stored JS agent archive that is read back.
const std::size_t PART_FILE_LIMIT = 256u << 20;
const std::int32_t AGENT_TYPE_PROCESS = 16;
const std::int32_t LAST_AGENT_TYPE_SENT = 20;

// The file name is also the key under which the next process start finds the part: changing it in
// a row makes loadPart miss what was stored before.
const PartRow RUNTIME_ROW = {"runtimeConfiguration_v2",
                             &protocols__messages__configuration__runtime_configuration__descriptor,
                             detail::RUNTIME_THROTTLE,
                             "Runtime configuration revision %ld is up-to-date",
                             "Updating runtime configuration from revision %ld to %ld",
                             "Unable to store updated runtime configuration: %s %s",
                             "Loading agent runtime configuration from %s",
                             "Runtime configuration revision %ld loaded.",
                             "No on-disk cache of agent runtime configuration found: %s"};
const PartRow UEM_ROW = {"uemConfiguration",
                         &protocols__messages__configuration__uem_configuration__descriptor,
                         detail::UEM_THROTTLE,
                         "UEM configuration revision %ld is up-to-date",
                         "Updating UEM configuration from revision %ld to %ld",
                         "Unable to store updated UEM configuration: %s %s",
                         "Loading agent UEM configuration from %s",
                         "UEM configuration revision %ld loaded.",
                         "No on-disk cache of agent UEM configuration found: %s"};
const PartRow MOBILE_RUM_ROW = {"mobileRUMConfiguration",
                                &protocols__messages__configuration__mobile_rumconfiguration__descriptor,
                                detail::MOBILE_RUM_THROTTLE,
                                "Mobile RUM configuration version %ld is up-to-date",
                                "Updating Mobile RUM configuration from revision %ld to %ld",
                                "Unable to store updated Mobile RUM configuration: %s %s",
                                "Loading agent Mobile RUM configuration from %s",
                                "Mobile RUM configuration revision %ld loaded.",
                                "No on-disk cache of agent Mobile RUM configuration found: %s"};
const PartRow TOPLEVEL_DOMAINS_ROW = {"toplevelDomainConfig",
                                      &protocols__messages__configuration__toplevel_domain_binary__descriptor,
                                      detail::TOPLEVEL_DOMAINS_THROTTLE,
                                      "Toplevel domain configuration version %ld is up-to-date",
                                      "Updating toplevel domain configuration from version %ld to %ld",
                                      "Unable to store updated toplevel domain configuration: %s %s",
                                      "Loading agent toplevel domain configuration from %s",
                                      "Toplevel domain configuration version %ld loaded.",
                                      "No on-disk cache of agent toplevel domain configuration found: %s"};
const PartRow UEM_VOLATILE_ROW = {"uemVolatileSettings",
                                  &protocols__messages__configuration__uem_volatile_settings__descriptor,
                                  detail::UEM_VOLATILE_THROTTLE,
                                  "UEM volatile settings version %ld is up-to-date",
                                  "Updating Uem Volatile Settings from revision %ld to %ld",
                                  "Unable to store updated Uem Volatile Settings: %s %s",
                                  "Loading agent Uem Volatile Settings from %s",
                                  "Uem Volatile Settings revision %ld loaded.",
                                  "No on-disk cache of agent Uem Volatile Settings found: %s"};
// Has no file, so updatePart skips storePart and loadFromDisk has no step for it; that is why the
// store and load texts can be null. Giving this part a file means filling in the descriptor, those
// texts and a real throttle as well.
const PartRow SUB_PATH_STORAGE_LOCATION_ROW = {nullptr,
                                               nullptr,
                                               detail::UNUSED_THROTTLE,
                                               "SubPathStorageLocation revision %ld is up-to-date",
                                               "Updating SubPathStorageLocation from revision %ld to %ld",
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr};

// Reported once per process: every agent of the process shares the directory's fate.
std::atomic<bool> directoryFailureReported{false};

// The null allocator has to match the one given to protobuf_c_message_unpack in loadPart, since
// protobuf-c must free with the allocator it unpacked with.
struct UnpackedDeleter {
    void operator()(ProtobufCMessage* message) const { protobuf_c_message_free_unpacked(message, nullptr); }
};

// protobuf-c leaves an absent string field null, and building a std::string from null is
// undefined; here it becomes an empty text.
std::string textOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// The revision and text of the four parts that are a revision and a JSON text.
template <class Part>
RevisionedJson revisionedJsonOf(const Part& part) {
    // The text is copied, so the result stays valid after the response or the unpacked file
    // message is freed.
    RevisionedJson value;
    value.revision = part.revision;
    value.json = textOf(part.json);
    return value;
}

// Takes no lock. Callers run it before their parse function, which reads the text back out of the
// holder.
void assign(RevisionedJson& holder, RevisionedJson&& value) {
    holder.revision = value.revision;
    holder.json = std::move(value.json);
}

// Copies everything it needs out of the message. A missing version counts as 0, the same rule
// updateToplevelDomainConfiguration uses for the revision it logs.
ToplevelDomainConfiguration toplevelDomainsOf(const Protocols__Messages__Configuration__ToplevelDomainBinary& part) {
    ToplevelDomainConfiguration value;
    value.version = part.has_version ? part.version : 0;
    if (part.has_data && part.data.data != nullptr) {
        // Assigned with an explicit length because the data is binary: a zero byte inside it must
        // not end the string.
        value.data.assign(reinterpret_cast<const char*>(part.data.data), part.data.len);
    }
    for (std::size_t i = 0; i < part.n_punydict; ++i) {
        const Protocols__Messages__Configuration__StringPair* pair = part.punydict[i];
        // Null entries are skipped; a null key or value inside an entry becomes an empty string.
        if (pair != nullptr) value.punycodePairs[textOf(pair->key)] = textOf(pair->value);
    }
    return value;
}

// Agent types 1 to 15 and 17 to 20 are sent as they are; the process agent
// (16) and everything else as unknown.
Protocols__Global__AgentType requestAgentTypeOf(std::int32_t agentType) {
    // For example, 15 and 17 pass through unchanged, while 0, 16 and 21 fall to the unknown type
    // below. The range check comes before the cast, so a number outside it never reaches the enum.
    if (agentType >= 1 && agentType <= LAST_AGENT_TYPE_SENT && agentType != AGENT_TYPE_PROCESS) {
        return static_cast<Protocols__Global__AgentType>(agentType);
    }
    return PROTOCOLS__GLOBAL__AGENT_TYPE__AGENT_TYPE_UNKNOWN;
}

}  // namespace

// The flags decide once which parts exist. A part that is not asked for keeps a null holder, and
// its update and load methods test for that and report no change. The runtime configuration has no
// flag and is always created.
ConfigFromServer::ConfigFromServer(util::Log* log, const std::string& directory, std::int32_t agentType,
                                   std::uint32_t creationFlags, ChangeCallback changeCallback)
    : log_(log),
      directory_(directory),
      agentType_(agentType),
      changeCallback_(std::move(changeCallback)),
      runtimeConfiguration_(std::make_unique<RuntimeConfiguration>()),
      throttles_{{util::LogThrottle(THROTTLE_INTERVAL_SECONDS), util::LogThrottle(THROTTLE_INTERVAL_SECONDS),
                  util::LogThrottle(THROTTLE_INTERVAL_SECONDS), util::LogThrottle(THROTTLE_INTERVAL_SECONDS),
                  util::LogThrottle(THROTTLE_INTERVAL_SECONDS), util::LogThrottle(THROTTLE_INTERVAL_SECONDS),
                  util::LogThrottle(THROTTLE_INTERVAL_SECONDS)}} {
    if ((creationFlags & CREATE_UEM) != 0) {
        // The UEM flag covers two parts of the response: the UEM configuration with its parsed
        // settings, and the volatile settings with their text.
        uemConfiguration_ = std::make_unique<UemConfiguration>();
        uemSettings_ = std::make_unique<UemSettingsHolder>();
        uemVolatileText_ = std::make_unique<RevisionedJson>();
        util::LockGuard guard(uemVolatileLock_);
        // A default record is published at once, so getUemVolatileSettings gives a non-null
        // pointer from the start when the UEM flag is set. Without the flag it gives null.
        uemVolatileSettings_ = std::make_shared<const UemVolatileSettings>();
    }
    if ((creationFlags & CREATE_MOBILE_RUM) != 0) {
        // Text and parsed settings are created together; updateMobileRumConfiguration and
        // loadMobileRumConfiguration need both and do nothing if one is missing.
        mobileRumText_ = std::make_unique<RevisionedJson>();
        mobileRumSettings_ = std::make_unique<MobileRumSettings>();
    }
    if ((creationFlags & CREATE_TOPLEVEL_DOMAINS) != 0) {
        toplevelDomains_ = std::make_unique<ToplevelDomainConfiguration>();
    }
    if ((creationFlags & CREATE_JS_AGENTS) != 0) jsAgents_ = std::make_unique<JsAgentList>();
    if ((creationFlags & CREATE_SUB_PATH_STORAGE_LOCATION) != 0) {
        subPathStorageLocation_ = std::make_unique<SubPathStorageLocation>();
    }
}

// Defaulted here, where the types behind the unique_ptr members are complete, as deleting them
// requires.
ConfigFromServer::~ConfigFromServer() = default;

// Keeps its own copy of the context. Until this has been called, a JS agent archive that cannot be
// extracted is logged but produces no support alert.
void ConfigFromServer::setSupportAlertContext(const SupportAlertContext& context) {
    supportAlertContext_ = std::make_unique<SupportAlertContext>(context);
}

// fileName must not be null, so a row without a file must not get here; updatePart tests the name
// before it calls storePart.
std::string ConfigFromServer::pathOf(const char* fileName) const { return directory_ + "/" + fileName; }

std::string ConfigFromServer::jsAgentPath(std::int64_t version) const {
    return directory_ + "/" + jsAgentFileName(version);
}

std::int64_t ConfigFromServer::getRuntimeConfigurationRevision() const {
    return runtimeConfiguration_ ? runtimeConfiguration_->revision : 0;
}

std::string ConfigFromServer::getRuntimeConfigurationJson() const {
    return runtimeConfiguration_ ? runtimeConfiguration_->json : std::string();
}

// Returns a copy so that callers can walk the versions without holding jsAgentsLock_ while they
// log, build a request or touch files. The pointer itself is set only in the constructor, so
// testing it needs no lock; without JS agents the result is an empty list.
JsAgentList ConfigFromServer::copyJsAgents() const {
    if (!jsAgents_) return JsAgentList();
    util::LockGuard guard(jsAgentsLock_);
    return *jsAgents_;
}

// Hands out the shared record rather than a copy. A later update swaps the pointer and leaves this
// record alone, so a caller sees one consistent set of settings for as long as it holds the
// result.
std::shared_ptr<const UemVolatileSettings> ConfigFromServer::getUemVolatileSettings() const {
    util::LockGuard guard(uemVolatileLock_);
    return uemVolatileSettings_;
}

// Expects uemVolatileText_ to hold the new text already. If parsing throws, the swap is not
// reached and readers go on getting the earlier record.
void ConfigFromServer::publishUemVolatileSettings() {
    // Parsed outside the lock: readers keep the record they hold.
    auto parsed = std::make_shared<UemVolatileSettings>();
    parsed->parse(uemVolatileText_->json);
    util::LockGuard guard(uemVolatileLock_);
    uemVolatileSettings_ = std::move(parsed);
}

// Parses into a local object first: an exception leaves the held settings as they were, and
// partsLock_ is taken only for the move, so copyMobileRumSettings does not wait for the parser.
void ConfigFromServer::parseMobileRumSettings() {
    MobileRumSettings parsed;
    parsed.parse(mobileRumText_->json);
    util::LockGuard guard(partsLock_);
    *mobileRumSettings_ = std::move(parsed);
}

ToplevelDomainConfiguration ConfigFromServer::copyToplevelDomainConfiguration() const {
    if (!toplevelDomains_) return ToplevelDomainConfiguration();
    util::LockGuard guard(partsLock_);
    return *toplevelDomains_;
}

MobileRumSettings ConfigFromServer::copyMobileRumSettings() const {
    if (!mobileRumSettings_) return MobileRumSettings();
    util::LockGuard guard(partsLock_);
    return *mobileRumSettings_;
}

// Unlike the other copy methods, which return an empty value for a part that was not created, this
// one throws through getSubPathStorageLocation. That call comes before the lock and needs none, as
// the pointer does not change after construction.
std::string ConfigFromServer::copySubPathStorageLocation() const {
    const SubPathStorageLocation* location = getSubPathStorageLocation();
    util::LockGuard guard(partsLock_);
    return location->location;
}

UemSettings ConfigFromServer::copyUemSettings() const { return uemSettings_ ? uemSettings_->copy() : UemSettings(); }

// The object stays owned by this class. updateSubPathStorageLocation changes its fields under
// partsLock_, so use copySubPathStorageLocation to read the text while responses may arrive.
// Throws when the creation flag was not set.
SubPathStorageLocation* ConfigFromServer::getSubPathStorageLocation() const {
    if (!subPathStorageLocation_) {
        KESTROVA_THROW(util::AssertionErrorException, "!\"SubPathStorageLocation wasn't supposed to be needed\"");
    }
    return subPathStorageLocation_.get();
}

// ---- the request ----

Protocols__Messages__Configuration__ConfigurationRequest* ConfigFromServer::createConfigurationRequest(
    communication::MessageAllocator& allocator) {
    // Until the return, this method is responsible for the message, hence the catch-all below. The
    // finished message then passes to the caller.
    ConfigurationRequestMessage request = ConfigurationRequestMessage::create(allocator);
    try {
        Protocols__Messages__Configuration__ConfigurationRequest* message = request.get();
        message->has_messageversion = 1;
        message->messageversion = MESSAGE_VERSION;
        message->has_agenttype = 1;
        message->agenttype = requestAgentTypeOf(agentType_);
        message->has_runtimeconfigurationrevision = 1;
        // -1 reports a part this agent does not keep, here and for the other revisions below. It
        // differs from 0, which a part sent without a version is given.
        message->runtimeconfigurationrevision = runtimeConfiguration_ ? runtimeConfiguration_->revision : -1;
        message->has_uemconfigurationrevision = 1;
        message->uemconfigurationrevision = uemConfiguration_ ? uemConfiguration_->revision : -1;
        message->has_topleveldomainversion = 1;
        // Read in a small lambda so that partsLock_ is held for this one value and not while the
        // rest of the request is built.
        message->topleveldomainversion = toplevelDomains_ ? [this] { util::LockGuard guard(partsLock_); return toplevelDomains_->version; }() : -1;
        message->has_mobilerumconfigurationrevision = 1;
        message->mobilerumconfigurationrevision = mobileRumText_ ? mobileRumText_->revision : -1;
        message->has_uemvolatilesettingsrevision = 1;
        message->uemvolatilesettingsrevision = uemVolatileText_ ? uemVolatileText_->revision : -1;
        // The multi-binary fields are set only when JS agents are kept. The versions listed are
        // those in memory, not those on disk, so a stored file that failed to load is not reported
        // as held.
        if (jsAgents_) {
            message->has_needjsagentmultibinaries = 1;
            message->needjsagentmultibinaries = 1;
            const std::vector<std::int64_t> versions = getJsAgentVersions(copyJsAgents());
            KESTROVA_LOGF(log_, util::Log::LOG_FINER,
                          "Creating config request; reporting following JS agent versions to the server:");
            for (const std::int64_t version : versions) {
                KESTROVA_LOGF(log_, util::Log::LOG_FINER, "  - %ld", static_cast<long>(version));
                // Grows the repeated field inside the allocator. A throw from here leads to the
                // catch below, which frees the message along with what was appended so far.
                request.append(
                    allocator, &Protocols__Messages__Configuration__ConfigurationRequest::n_jsagentmultibinaryversions,
                    &Protocols__Messages__Configuration__ConfigurationRequest::jsagentmultibinaryversions, version);
            }
        }
        // This revision is left out altogether when the part is not kept, where the fields above
        // send -1.
        if (subPathStorageLocation_) {
            message->has_subpathstoragelocationrevision = 1;
            message->subpathstoragelocationrevision = [this] {
                util::LockGuard guard(partsLock_);
                return subPathStorageLocation_->revision;
            }();
        }
        // Runs last, so the hook sees the filled message and can add to it or override fields. If
        // it throws, the request is freed and not sent.
        if (requestHook_) requestHook_(message, allocator);
    } catch (...) {
        communication::MessageAllocator::freeUnpacked(request.base());
        throw;
    }
    return request.get();
}

// Both functions given to the task capture this, so the object must outlive the registration at
// the center. One creates each request, the other passes the answer to handleConfigurationResponse
// as FROM_PERIODIC_REQUEST. The flag affects only the managed-thread setting.
void ConfigFromServer::registerPeriodicRequest(communication::PeriodicMessageCenter& center, bool flag) {
    using Task = communication::detail::PeriodicRequestTaskHandler<ConfigurationRequest>;
    communication::PeriodicTaskSettings settings;
    settings.toHostAgent = false;
    settings.needsManagedThread = flag;
    settings.highPriority = false;
    settings.name = nullptr;
    settings.periods = 1;
    Task::registerWith(
        center, PROTOCOLS__DISPATCHING__CONTENT__TYPE__AGENT_CONFIG,
        boost::make_shared<Task>(
            [this](communication::MessageAllocator& allocator) { return createConfigurationRequest(allocator); },
            [this](const Task::ResponseContext& response) {
                handleConfigurationResponse(response, FROM_PERIODIC_REQUEST);
            }),
        settings, boost::function<void()>());
}

// ---- the response ----

void ConfigFromServer::createDirectory() {
    // An open descriptor is no proof that the directory still exists: after a removal the
    // descriptor stays valid, but the link count drops to 0. In that case, or when fstat fails,
    // the directory is opened anew, so that files are not written into a deleted one.
    struct stat info;
    if (folder_.get() >= 0 && ::fstat(folder_.get(), &info) == 0 && info.st_nlink > 0) return;
    // Reset before the attempt, so that a failed open leaves -1, which requireFolder and
    // updateJsAgents test for, and not the stale descriptor.
    folder_ = util::FileDescriptor(-1);
    try {
        folder_ = Configuration::openProcessGroupConfigurationDir(directory_);
    } catch (const std::exception& error) {
        // exchange returns the earlier value, so only the first failure in the process finds false
        // and logs. The flag is not cleared when the directory opens later.
        if (!directoryFailureReported.exchange(true)) {
            KESTROVA_LOGF(log_, util::Log::LOG_INFO, "Configuration::createProcessGroupConfigurationDir failed: %s",
                          error.what());
        }
    }
}

// Tries the directory again on each call, so one that becomes usable later is picked up without a
// restart. The descriptor stays owned by folder_ and may be replaced by the next createDirectory,
// so it should not be kept beyond the current operation. On failure the exception carries EPERM
// whatever the real cause was.
int ConfigFromServer::requireFolder() {
    createDirectory();
    if (folder_.get() < 0) {
        throw util::AprException("File/Path='" + directory_ + "' : not usable", APR_FROM_OS_ERROR(EPERM));
    }
    return folder_.get();
}

// Applies one response. The directory is prepared first, but its failure stops nothing: parts are
// still replaced in memory and only storing them fails. A context without a message skips the
// steps, yet the hook and the change callback still run.
void ConfigFromServer::handleConfigurationResponse(const communication::BaseMessageContext& context, Source source) {
    createDirectory();
    struct Step {
        const char* part;
        Changed bit;
        bool (ConfigFromServer::*update)(const Response&);
    };
    // The text in each row appears only in the failure message. A new part needs a row here, and
    // also one in loadFromDisk if it is stored.
    static const Step STEPS[] = {
        {"runtime configuration", RUNTIME_CONFIGURATION, &ConfigFromServer::updateRuntimeConfiguration},
        {"UEM configuration", UEM_CONFIGURATION, &ConfigFromServer::updateUemConfiguration},
        {"toplevel domain configuration", TOPLEVEL_DOMAINS, &ConfigFromServer::updateToplevelDomainConfiguration},
        {"Mobile RUM configuration", MOBILE_RUM_CONFIGURATION, &ConfigFromServer::updateMobileRumConfiguration},
        {"agent enabled flag", AGENT_ENABLED, &ConfigFromServer::updateEnabled},
        {"JS agents", JS_AGENTS, &ConfigFromServer::updateJsAgents},
        {"SubPathStorageLocation", SUB_PATH_STORAGE_LOCATION, &ConfigFromServer::updateSubPathStorageLocation},
        {"Uem Volatile Settings", UEM_VOLATILE_SETTINGS, &ConfigFromServer::updateUemVolatileSettings},
    };
    Changed changed = 0;
    const auto* response = reinterpret_cast<const Response*>(context.message);
    if (response != nullptr) {
        // Each part on its own: one that fails leaves those before and after it applied.
        for (const Step& step : STEPS) {
            try {
                // A bit is set only when the step returns true. For example, a response with a
                // runtime configuration and an enabled flag equal to the held one gives just
                // RUNTIME_CONFIGURATION.
                if ((this->*step.update)(*response)) changed |= step.bit;
            } catch (const std::exception& error) {
                KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "Unable to apply %s of the configuration response: %s",
                              step.part, error.what());
            }
        }
    }
    if (responseHook_) {
        try {
            // The hook comes after the steps, so it sees the new configuration already in place,
            // and it can add bits of its own. Bits collected before a throw are kept.
            changed |= responseHook_(context, source);
        } catch (const std::exception& error) {
            KESTROVA_LOGF(log_, util::Log::LOG_WARNING,
                          "Unable to apply the agent's part of the configuration response: %s", error.what());
        }
    }
    // Called after each response, even with no bit set, so the receiver has to test the bits. It
    // must not be empty: calling an empty std::function throws, and nothing here catches that.
    changeCallback_(changed, source);
}

// The shared path of an update. A null part means the server sent nothing newer: that is logged
// with the held revision, and replace is not called, which is why callers may pass nullptr for it
// then. A part that is present is applied even if its revision equals the held one, and counts as
// a change.
bool ConfigFromServer::updatePart(const PartRow& row, const ProtobufCMessage* part, std::int64_t heldRevision,
                                  std::int64_t newRevision, const std::function<void()>& replace) {
    if (part == nullptr) {
        logPartText(log_, util::Log::LOG_FINER, row.upToDate, static_cast<long>(heldRevision));
        return false;
    }
    // Stored before it is replaced in memory. storePart handles its own std::exception failures,
    // so a full disk or an unusable directory still lets the new value take effect for this
    // process.
    if (row.fileName != nullptr) storePart(row, *part);
    logPartText(log_, util::Log::LOG_INFO, row.updating, static_cast<long>(heldRevision),
                static_cast<long>(newRevision));
    replace();
    return true;
}

void ConfigFromServer::storePart(const PartRow& row, const ProtobufCMessage& part) {
    try {
        // The buffer must be sized by protobuf_c_message_get_packed_size first, because
        // protobuf_c_message_pack writes without knowing the buffer's length.
        std::vector<std::uint8_t> encoded(protobuf_c_message_get_packed_size(&part), 0);
        protobuf_c_message_pack(&part, encoded.data());
        util::file::saveAt(requireFolder(), row.fileName, pathOf(row.fileName), encoded.data(), encoded.size(),
                           PART_FILE_MODE);
    } catch (const std::exception& error) {
        util::LogThrottle& throttle = throttles_[row.throttle];
        // tryAcquire stands last on purpose: with the level disabled it is not evaluated, so the
        // throttle's turn is not spent on a message nobody would see.
        if (log_ != nullptr && log_->isEnabled(util::Log::LOG_INFO) && throttle.tryAcquire()) {
            logPartText(log_, util::Log::LOG_INFO, row.storeFailure, error.what(), throttle.getSuppressionNote());
        }
    }
}

template <class Part>
bool ConfigFromServer::updateRevisionedJson(const PartRow& row, const Part* part, RevisionedJson& holder,
                                            const std::function<void()>& parse) {
    // Read before the update, because the holder already has the new revision once updatePart
    // returns.
    const std::int64_t held = holder.revision;
    if (part == nullptr) return updatePart(row, nullptr, held, held, nullptr);
    // The lambda refers to locals of this call, which is fine because updatePart runs it before
    // returning and does not keep it.
    return updatePart(row, &part->base, held, part->revision, [&holder, part, &parse] {
        // The holder is filled first, as parse takes no argument and reads the new text from the
        // holder. In the other order it would parse the previous text again.
        assign(holder, revisionedJsonOf(*part));
        if (parse) parse();
    });
}

bool ConfigFromServer::updateRuntimeConfiguration(const Response& response) {
    if (!runtimeConfiguration_) return false;
    // No parse function: this part is kept as raw JSON, which getRuntimeConfigurationJson hands
    // out.
    return updateRevisionedJson(RUNTIME_ROW, response.runtimeconfiguration, *runtimeConfiguration_, nullptr);
}

bool ConfigFromServer::updateUemConfiguration(const Response& response) {
    if (!uemConfiguration_) return false;
    return updateRevisionedJson(UEM_ROW, response.uemconfiguration, *uemConfiguration_, [this] {
        if (uemSettings_) uemSettings_->parse(uemConfiguration_->json);
    });
}

bool ConfigFromServer::updateToplevelDomainConfiguration(const Response& response) {
    if (!toplevelDomains_) return false;
    const auto* part = response.topleveldomainbinary;
    const std::int64_t held = [this] {
        util::LockGuard guard(partsLock_);
        return toplevelDomains_->version;
    }();
    if (part == nullptr) return updatePart(TOPLEVEL_DOMAINS_ROW, nullptr, held, held, nullptr);
    // The same default as in toplevelDomainsOf, so the revision in the log matches the version
    // that is then held and reported in the next request.
    const std::int64_t version = part->has_version ? part->version : 0;
    return updatePart(TOPLEVEL_DOMAINS_ROW, &part->base, held, version, [this, part] {
        // Built before the lock is taken, so that copyToplevelDomainConfiguration waits only for
        // the move and not for the copying of the data and the punycode pairs.
        ToplevelDomainConfiguration parsed = toplevelDomainsOf(*part);
        util::LockGuard guard(partsLock_);
        *toplevelDomains_ = std::move(parsed);
    });
}

bool ConfigFromServer::updateMobileRumConfiguration(const Response& response) {
    if (!mobileRumText_ || !mobileRumSettings_) return false;
    return updateRevisionedJson(MOBILE_RUM_ROW, response.mobilerumconfiguration, *mobileRumText_,
                                [this] { parseMobileRumSettings(); });
}

bool ConfigFromServer::updateUemVolatileSettings(const Response& response) {
    if (!uemVolatileText_) return false;
    return updateRevisionedJson(UEM_VOLATILE_ROW, response.uemvolatilesettings, *uemVolatileText_,
                                [this] { publishUemVolatileSettings(); });
}

bool ConfigFromServer::updateSubPathStorageLocation(const Response& response) {
    if (!subPathStorageLocation_) return false;
    const auto* part = response.subpathstoragelocation;
    const std::int64_t held = [this] {
        util::LockGuard guard(partsLock_);
        return subPathStorageLocation_->revision;
    }();
    if (part == nullptr) return updatePart(SUB_PATH_STORAGE_LOCATION_ROW, nullptr, held, held, nullptr);
    const std::int64_t revision = part->has_revision ? part->revision : 0;
    // Revision and text change under one lock, so the two always belong together. The text is
    // copied from the message beforehand to keep the locked section short.
    return updatePart(SUB_PATH_STORAGE_LOCATION_ROW, &part->base, held, revision, [this, part, revision] {
        std::string location = textOf(part->location);
        util::LockGuard guard(partsLock_);
        subPathStorageLocation_->revision = revision;
        subPathStorageLocation_->location = std::move(location);
    });
}

bool ConfigFromServer::updateEnabled(const Response& response) {
    // A response without the flag leaves the current state alone; absence does not mean disabled.
    if (!response.has_enabled) return false;
    const bool enabled = response.enabled != 0;
    // True only when the state flips. With true held, a response saying false gets true back from
    // exchange and reports a change; the same response again gets false back and reports none.
    return enabled_.exchange(enabled) != enabled;
}

// ---- loading ----

void ConfigFromServer::loadFromDisk() {
    struct Step {
        Changed bit;
        bool (ConfigFromServer::*load)();
    };
    // The enabled flag and the SubPathStorageLocation have no step, since neither is written to
    // disk; they keep their initial values until a response brings them.
    static const Step STEPS[] = {
        {RUNTIME_CONFIGURATION, &ConfigFromServer::loadRuntimeConfiguration},
        {UEM_CONFIGURATION, &ConfigFromServer::loadUemConfiguration},
        {TOPLEVEL_DOMAINS, &ConfigFromServer::loadToplevelDomainConfiguration},
        {MOBILE_RUM_CONFIGURATION, &ConfigFromServer::loadMobileRumConfiguration},
        {JS_AGENTS, &ConfigFromServer::loadJsAgents},
        {UEM_VOLATILE_SETTINGS, &ConfigFromServer::loadUemVolatileSettings},
    };
    Changed changed = 0;
    for (const Step& step : STEPS) {
        try {
            if ((this->*step.load)()) changed |= step.bit;
        } catch (const std::exception& error) {
            // The load steps catch what reading a file raises; this is what is left (memory).
            KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "Unable to load the stored configuration: %s", error.what());
        }
    }
    // Called once after all steps, also when nothing could be loaded, so the receiver learns that
    // loading is over.
    changeCallback_(changed, FROM_DISK);
}

// Reads a stored part and hands the unpacked message to apply. A missing, unreadable or malformed
// file is an ordinary case, such as a first start: it is logged at info level and gives false.
// loadedRevision is a function because the revision is known only after apply has run.
bool ConfigFromServer::loadPart(const PartRow& row, const std::function<void(const ProtobufCMessage&)>& apply,
                                const std::function<std::int64_t()>& loadedRevision) {
    const std::string path = pathOf(row.fileName);
    logPartText(log_, util::Log::LOG_INFO, row.loading, path.c_str());
    try {
        const std::vector<unsigned char> bytes =
            util::file::loadAt(requireFolder(), row.fileName, path, PART_FILE_LIMIT);
        // Freed at the end of the try block, so apply must copy what it wants to keep.
        std::unique_ptr<ProtobufCMessage, UnpackedDeleter> message(
            protobuf_c_message_unpack(row.descriptor, nullptr, bytes.size(), bytes.data()));
        // protobuf_c_message_unpack reports malformed bytes by returning null. Throwing sends that
        // case through the same handler as a file that cannot be read.
        if (!message) throw std::invalid_argument("Failed to parse.");
        apply(*message);
    } catch (const std::exception& error) {
        logPartText(log_, util::Log::LOG_INFO, row.noCache, util::getExceptionText(error).c_str());
        return false;
    }
    logPartText(log_, util::Log::LOG_INFO, row.loaded, static_cast<long>(loadedRevision()));
    return true;
}

template <class Part>
bool ConfigFromServer::loadRevisionedJson(const PartRow& row, RevisionedJson& holder,
                                          const std::function<void()>& parse) {
    // Part occurs in no parameter, so callers name it explicitly. It must be the type that the
    // row's descriptor describes: the cast below is unchecked and relies on base being the first
    // member of each protobuf-c message.
    return loadPart(
        row,
        [&holder, &parse](const ProtobufCMessage& message) {
            assign(holder, revisionedJsonOf(reinterpret_cast<const Part&>(message)));
            if (parse) parse();
        },
        [&holder] { return holder.revision; });
}

bool ConfigFromServer::loadRuntimeConfiguration() {
    if (!runtimeConfiguration_) return false;
    return loadRevisionedJson<Protocols__Messages__Configuration__RuntimeConfiguration>(
        RUNTIME_ROW, *runtimeConfiguration_, nullptr);
}

bool ConfigFromServer::loadUemConfiguration() {
    if (!uemConfiguration_) return false;
    // The same parsing as in updateUemConfiguration, so settings loaded from disk and settings
    // from the server go through one interpretation; a change to one lambda belongs in the other
    // too.
    return loadRevisionedJson<Protocols__Messages__Configuration__UemConfiguration>(
        UEM_ROW, *uemConfiguration_, [this] {
            if (uemSettings_) uemSettings_->parse(uemConfiguration_->json);
        });
}

bool ConfigFromServer::loadToplevelDomainConfiguration() {
    if (!toplevelDomains_) return false;
    return loadPart(
        TOPLEVEL_DOMAINS_ROW,
        [this](const ProtobufCMessage& message) {
            // Converted before the lock, as on the update path. The message belongs to loadPart,
            // so toplevelDomainsOf copies the data out.
            ToplevelDomainConfiguration parsed = toplevelDomainsOf(
                reinterpret_cast<const Protocols__Messages__Configuration__ToplevelDomainBinary&>(message));
            util::LockGuard guard(partsLock_);
            *toplevelDomains_ = std::move(parsed);
        },
        [this] {
            util::LockGuard guard(partsLock_);
            return toplevelDomains_->version;
        });
}

bool ConfigFromServer::loadMobileRumConfiguration() {
    if (!mobileRumText_ || !mobileRumSettings_) return false;
    return loadRevisionedJson<Protocols__Messages__Configuration__MobileRUMConfiguration>(
        MOBILE_RUM_ROW, *mobileRumText_, [this] { parseMobileRumSettings(); });
}

bool ConfigFromServer::loadUemVolatileSettings() {
    if (!uemVolatileText_) return false;
    return loadRevisionedJson<Protocols__Messages__Configuration__UemVolatileSettings>(
        UEM_VOLATILE_ROW, *uemVolatileText_, [this] { publishUemVolatileSettings(); });
}

// ---- browser-agent archives ----

void ConfigFromServer::addJsAgent(std::int64_t version, const ProtobufCBinaryData& data) {
    // Requires jsAgents_ to exist, which updateJsAgents checks. The archive is turned into a
    // source before the list is touched, so an exception from that leaves the list unchanged.
    const char* bytes = reinterpret_cast<const char*>(data.data);
    // A null pointer gives an empty vector whatever length the field claims.
    const std::vector<char> archive(bytes, bytes + (bytes != nullptr ? data.len : 0));
    std::shared_ptr<const ZipJSSource> source =
        createZipJSSource(log_, version, archive, [this, version](const std::vector<char>& stored) {
            util::file::saveAt(requireFolder(), jsAgentFileName(version), jsAgentPath(version), stored.data(),
                               stored.size(), PART_FILE_MODE);
        });
    {
        util::LockGuard guard(jsAgentsLock_);
        addZipJSSource(*jsAgents_, std::move(source));
    }
    KESTROVA_LOGF(log_, util::Log::LOG_INFO, "Adding JS agent version %ld", static_cast<long>(version));
}

// The response names the versions that are to remain: an entry with data is added, one without
// data only confirms a held version, and held versions not named are dropped. With 3 and 5 held,
// and 5 named without data and 7 with data, 5 stays, 7 is added, and 3 is removed together with
// its file. An empty list drops all held versions.
bool ConfigFromServer::updateJsAgents(const Response& response) {
    if (!jsAgents_) return false;
    const std::vector<std::int64_t> held = getJsAgentVersions(copyJsAgents());
    std::set<std::int64_t> unconfirmed(held.begin(), held.end());
    bool changed = false;
    for (std::size_t i = 0; i < response.n_jsagentmultibinaries; ++i) {
        const Protocols__Messages__Configuration__AgentBinary* element = response.jsagentmultibinaries[i];
        if (element == nullptr) continue;
        const std::int64_t version = element->has_version ? element->version : 0;
        // Done before the data is looked at, so being named is enough to stay: if a new archive
        // for a held version cannot be added, the version is not discarded below. Erasing a
        // version that was not held does nothing.
        unconfirmed.erase(version);
        if (!element->has_data) continue;
        try {
            addJsAgent(version, element->data);
            changed = true;
        } catch (const util::MinizipException& error) {
            const char* bytes = reinterpret_cast<const char*>(element->data.data);
            reportJsAgentExtractionProblem(
                error, std::vector<char>(bytes, bytes + (bytes != nullptr ? element->data.len : 0)));
        } catch (const std::exception& error) {
            util::LogThrottle& throttle = throttles_[detail::JS_AGENTS_THROTTLE];
            if (log_ != nullptr && log_->isEnabled(util::Log::LOG_WARNING) && throttle.tryAcquire()) {
                log_->logf(util::Log::LOG_WARNING, "Unable to add JS agent binary: %s %s", error.what(),
                           throttle.getSuppressionNote());
            }
        }
    }
    // What is left was held before the response and not named in it. Versions added above cannot
    // be in this set, as each was erased from it first.
    for (const std::int64_t version : unconfirmed) {
        const std::string path = jsAgentPath(version);
        KESTROVA_LOGF(log_, util::Log::LOG_INFO, "Discarding JS agent version %ld; removing file %s",
                      static_cast<long>(version), path.c_str());
        {
            util::LockGuard guard(jsAgentsLock_);
            removeZipJSSource(*jsAgents_, version);
        }
        // Uses the descriptor as it is instead of requireFolder, which would throw and end the
        // loop: without a directory there is no file to remove, and the version still has to leave
        // the list.
        if (folder_.get() >= 0) {
            static_cast<void>(::unlinkat(folder_.get(), jsAgentFileName(version).c_str(), 0));  // gone is no error
        }
        changed = true;
    }
    return changed;
}

// The inner try deals with one archive, so a bad file does not keep the others from loading; the
// outer one covers the folder and its listing. True if at least one archive was added.
bool ConfigFromServer::loadJsAgents() {
    if (!jsAgents_) return false;
    bool loaded = false;
    try {
        const int folder = requireFolder();
        for (const std::string& name : util::file::listAt(folder, directory_)) {
            std::int64_t version = 0;
            // The folder also holds the files of the other parts, so names that do not parse as a
            // JS agent file are passed over, as is anything that is not a regular file.
            if (!parseJsAgentFileName(name, version) || !util::file::isRegularFileAt(folder, name)) continue;
            const std::string path = directory_ + "/" + name;
            KESTROVA_LOGF(log_, util::Log::LOG_INFO, "Loading JS agent from %s", path.c_str());
            try {
                const std::vector<unsigned char> bytes = util::file::loadAt(folder, name, path, PART_FILE_LIMIT);
                const util::zip::ZipFile archive =
                    util::zip::openZipInMemory(std::vector<char>(bytes.begin(), bytes.end()));
                std::shared_ptr<const ZipJSSource> source = std::make_shared<const ZipJSSource>(version, archive);
                // Taken after the archive has been opened, so readers of the list do not wait for
                // file access or unpacking.
                util::LockGuard guard(jsAgentsLock_);
                addZipJSSource(*jsAgents_, std::move(source));
                KESTROVA_LOGF(log_, util::Log::LOG_INFO, "JS agent version %ld loaded.", static_cast<long>(version));
                loaded = true;
            } catch (const std::exception& error) {
                KESTROVA_LOGF(log_, util::Log::LOG_INFO, "Unusable cached JS agent file, removing: %s: %s",
                              path.c_str(), util::getExceptionText(error).c_str());
                // Removed so that the next start does not stumble over it again. The version is
                // not in the list either, so the next request does not claim to hold it.
                static_cast<void>(::unlinkat(folder, name.c_str(), 0));
            }
        }
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log_, util::Log::LOG_INFO, "No on-disk JS agent found: %s",
                      util::getExceptionText(error).c_str());
    }
    return loaded;
}

// The throttle is asked first and covers both the alert and the log line, so repeated bad archives
// do not pile up alerts. It is shared with the other add failures in updateJsAgents: whichever
// comes first uses the turn.
void ConfigFromServer::reportJsAgentExtractionProblem(const std::exception& error, const std::vector<char>& bytes) {
    util::LogThrottle& throttle = throttles_[detail::JS_AGENTS_THROTTLE];
    if (!throttle.tryAcquire()) return;
    if (supportAlertContext_ && supportAlertContext_->flagRegistry != nullptr) {
        try {
            const SupportAlertContext& context = *supportAlertContext_;
            supportalert::SupportAlertBuilder alert(context.supportAlertsDirectory,
                                                    "internalProblem:", context.standalone, context.agentName,
                                                    context.installerVersion, *context.flagRegistry, context.log);
            // This is the agent type as configured, not the value from requestAgentTypeOf, so type
            // 16 shows up here as 16 although the server is sent unknown.
            alert.addSummaryEntry("agentType: " + std::to_string(agentType_) +
                                  "\nerror: Unable to extract JS agent: " + error.what() + "\n");
            alert.addArtifact("JSAgent.zip", bytes);
            alert.store();
        } catch (const std::exception& alertError) {
            KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "Unable to write the support alert: %s", alertError.what());
        }
    }
    KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "Unable to unzip JS agent: %s %s", error.what(),
                  throttle.getSuppressionNote());
}

}  // namespace configuration
}  // namespace agent
