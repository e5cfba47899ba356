// What the monitoring server configures for the agent's process group: the
// runtime configuration, the UEM configuration and its parsed settings, the
// mobile RUM configuration, the top-level domains, the browser-agent
// archives, the sub-path storage location, the UEM volatile settings and the
// agent-enabled flag. It reports the revisions it holds in every
// configuration request, applies each response, keeps the parts in files of
// the process-group configuration directory and reloads them at start.
// Owned by the agent. Loading runs at set-up; requests and responses run on
// the thread of the initial set-up and then on the dispatcher's
// periodic-requests timer thread, one at a time; the change callback runs
// there too. Only copyUemSettings and isEnabled may be called from other
// threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <protobuf-c/protobuf-c.h>
#include <boost/function.hpp>

#include "agent/SupportAlertContext.h"
#include "agent/configuration/JsAgentList.h"
#include "agent/configuration/RevisionedJson.h"
#include "agent/configuration/RuntimeConfiguration.h"
#include "agent/configuration/SubPathStorageLocation.h"
#include "agent/configuration/ToplevelDomainConfiguration.h"
#include "agent/configuration/UemConfiguration.h"
#include "util/FileDescriptor.h"
#include "util/LogThrottle.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

struct Protocols__Messages__Configuration__ConfigurationRequest;
struct Protocols__Messages__Configuration__ConfigurationResponse;

namespace util {
class Log;
}

namespace agent {

namespace communication {
class BaseMessageContext;
class MessageAllocator;
class PeriodicMessageCenter;
}  // namespace communication

namespace configuration {

class MobileRumSettings;
struct UemSettings;
class UemSettingsHolder;
class UemVolatileSettings;

namespace detail {
struct PartRow;
// One log throttle per kind of repeated failure message.
enum Throttle {
    RUNTIME_THROTTLE,
    UEM_THROTTLE,
    MOBILE_RUM_THROTTLE,
    TOPLEVEL_DOMAINS_THROTTLE,
    JS_AGENTS_THROTTLE,
    UNUSED_THROTTLE,
    UEM_VOLATILE_THROTTLE,
    THROTTLE_COUNT
};
}  // namespace detail

class ConfigFromServer {
public:
    enum Source { FROM_DISK = 0, FROM_INITIAL_SETUP = 1, FROM_PERIODIC_REQUEST = 2 };

    // The parts that changed, as a bit set.
    typedef std::uint32_t Changed;
    static constexpr Changed RUNTIME_CONFIGURATION = 0x001;
    static constexpr Changed AGENT_ENABLED = 0x002;
    static constexpr Changed UEM_CONFIGURATION = 0x004;
    static constexpr Changed TOPLEVEL_DOMAINS = 0x008;
    static constexpr Changed JS_AGENTS = 0x010;
    static constexpr Changed MOBILE_RUM_CONFIGURATION = 0x020;
    static constexpr Changed CUSTOM_RULESET = 0x040;
    static constexpr Changed SUB_PATH_STORAGE_LOCATION = 0x080;
    static constexpr Changed UEM_VOLATILE_SETTINGS = 0x100;

    // Creation flags: which optional parts the agent keeps (the runtime
    // configuration always exists).
    static constexpr std::uint32_t CREATE_UEM = 0x01;
    static constexpr std::uint32_t CREATE_MOBILE_RUM = 0x02;
    static constexpr std::uint32_t CREATE_TOPLEVEL_DOMAINS = 0x08;
    static constexpr std::uint32_t CREATE_JS_AGENTS = 0x10;
    static constexpr std::uint32_t CREATE_SUB_PATH_STORAGE_LOCATION = 0x20;

    // Calling an empty callback throws boost::bad_function_call.
    typedef boost::function<void(Changed, Source)> ChangeCallback;
    // Fills further fields of a request being built.
    typedef std::function<void(Protocols__Messages__Configuration__ConfigurationRequest*,
                               communication::MessageAllocator&)>
        RequestHook;
    // Applies further parts of a response (context of a ConfigurationResponse).
    typedef std::function<Changed(const communication::BaseMessageContext&, Source)> ResponseHook;

    // directory: the process-group configuration directory, without a
    // trailing separator. Reads no file.
    ConfigFromServer(util::Log* log, const std::string& directory, std::int32_t agentType, std::uint32_t creationFlags,
                     ChangeCallback changeCallback);
    ~ConfigFromServer();
    ConfigFromServer(const ConfigFromServer&) = delete;
    ConfigFromServer& operator=(const ConfigFromServer&) = delete;

    // Set before the first request, never changed afterwards.
    void setRequestHook(RequestHook hook) { requestHook_ = std::move(hook); }
    void setResponseHook(ResponseHook hook) { responseHook_ = std::move(hook); }
    void setSupportAlertContext(const SupportAlertContext& context);

    // Loads every stored part and calls the change callback with FROM_DISK.
    void loadFromDisk();
    // A new request reporting the revisions held; the caller owns it.
    // Throws communication::OutOfMessageBuffersException (nothing stays allocated).
    Protocols__Messages__Configuration__ConfigurationRequest* createConfigurationRequest(
        communication::MessageAllocator& allocator);
    // The configuration request on every tick of the periodic-requests timer.
    // flag: whether the task needs the managed thread.
    void registerPeriodicRequest(communication::PeriodicMessageCenter& center, bool flag);
    // context: a ConfigurationResponse. Applies every part it carries, each on
    // its own (a failing part is logged and the others still apply), then
    // calls the change callback with the parts that changed.
    void handleConfigurationResponse(const communication::BaseMessageContext& context, Source source);

    bool isEnabled() const { return enabled_.load(); }
    const std::string& getDirectory() const { return directory_; }
    const SupportAlertContext* getSupportAlertContext() const { return supportAlertContext_.get(); }

    // The held parts; the store keeps ownership. Null where the creation
    // flags did not ask for the part.
    RuntimeConfiguration* getRuntimeConfiguration() const { return runtimeConfiguration_.get(); }
    std::int64_t getRuntimeConfigurationRevision() const;
    std::string getRuntimeConfigurationJson() const;
    UemConfiguration* getUemConfiguration() const { return uemConfiguration_.get(); }
    ToplevelDomainConfiguration* getToplevelDomainConfiguration() const { return toplevelDomains_.get(); }
    MobileRumSettings* getMobileRumConfiguration() const { return mobileRumSettings_.get(); }
    // A consistent snapshot that never changes (a new text publishes a new
    // record); null where the creation flags did not ask for the UEM parts.
    // Any thread.
    std::shared_ptr<const UemVolatileSettings> getUemVolatileSettings() const;
    // The list itself is changed by the thread that handles responses; only
    // that thread reads it through this pointer.
    const JsAgentList* getJsAgents() const { return jsAgents_.get(); }
    // The archives held now (empty without the part). Any thread.
    JsAgentList copyJsAgents() const;
    // A consistent copy; a default record without the UEM part. Any thread.
    UemSettings copyUemSettings() const;
    // Requires: the sub-path storage location part exists (util::AssertionErrorException).
    SubPathStorageLocation* getSubPathStorageLocation() const;
    // Consistent copies for threads other than the one that handles
    // responses: empty records without the part; the location text throws
    // as getSubPathStorageLocation does.
    ToplevelDomainConfiguration copyToplevelDomainConfiguration() const;
    MobileRumSettings copyMobileRumSettings() const;
    std::string copySubPathStorageLocation() const;

    // The update steps of one response; each returns whether it replaced its part.
    [[nodiscard]] bool updateRuntimeConfiguration(
        const Protocols__Messages__Configuration__ConfigurationResponse& response);
    [[nodiscard]] bool updateUemConfiguration(
        const Protocols__Messages__Configuration__ConfigurationResponse& response);
    [[nodiscard]] bool updateToplevelDomainConfiguration(
        const Protocols__Messages__Configuration__ConfigurationResponse& response);
    [[nodiscard]] bool updateMobileRumConfiguration(
        const Protocols__Messages__Configuration__ConfigurationResponse& response);
    [[nodiscard]] bool updateEnabled(const Protocols__Messages__Configuration__ConfigurationResponse& response);
    [[nodiscard]] bool updateJsAgents(const Protocols__Messages__Configuration__ConfigurationResponse& response);
    [[nodiscard]] bool updateSubPathStorageLocation(
        const Protocols__Messages__Configuration__ConfigurationResponse& response);
    [[nodiscard]] bool updateUemVolatileSettings(
        const Protocols__Messages__Configuration__ConfigurationResponse& response);

    // The load steps; each returns whether it loaded its part.
    [[nodiscard]] bool loadRuntimeConfiguration();
    [[nodiscard]] bool loadUemConfiguration();
    [[nodiscard]] bool loadToplevelDomainConfiguration();
    [[nodiscard]] bool loadMobileRumConfiguration();
    [[nodiscard]] bool loadJsAgents();
    [[nodiscard]] bool loadUemVolatileSettings();

    // The throttled support alert for a received archive that cannot be read.
    void reportJsAgentExtractionProblem(const std::exception& error, const std::vector<char>& bytes);

private:
    std::string pathOf(const char* fileName) const;
    std::string jsAgentPath(std::int64_t version) const;
    // The steps every stored part shares: `part` is the part of the response
    // (null: absent); `replace` puts the new value into the holders.
    [[nodiscard]] bool updatePart(const detail::PartRow& row, const ProtobufCMessage* part, std::int64_t heldRevision,
                                  std::int64_t newRevision, const std::function<void()>& replace);
    // The same for the four parts that are a revision and a JSON text; `parse`
    // (may be empty) turns the new text into its parsed record.
    template <class Part>
    [[nodiscard]] bool updateRevisionedJson(const detail::PartRow& row, const Part* part, RevisionedJson& holder,
                                            const std::function<void()>& parse);
    // Reads the part's file; `apply` takes the decoded message into the holders.
    [[nodiscard]] bool loadPart(const detail::PartRow& row, const std::function<void(const ProtobufCMessage&)>& apply,
                                const std::function<std::int64_t()>& loadedRevision);
    template <class Part>
    [[nodiscard]] bool loadRevisionedJson(const detail::PartRow& row, RevisionedJson& holder,
                                          const std::function<void()>& parse);
    void storePart(const detail::PartRow& row, const ProtobufCMessage& part);
    // Parses the held volatile settings text into a new record and publishes it.
    void publishUemVolatileSettings();
    void parseMobileRumSettings();
    void addJsAgent(std::int64_t version, const ProtobufCBinaryData& data);
    // Opens the group folder when it is not open (or was removed meanwhile).
    void createDirectory();
    // The open group folder. Throws util::AprException when it cannot be
    // made or is not this user's.
    int requireFolder();

    util::Log* log_;
    std::string directory_;
    // Opened by loadFromDisk or the first response, then used by the thread
    // that handles responses alone.
    util::FileDescriptor folder_{-1};
    std::int32_t agentType_;
    ChangeCallback changeCallback_;
    std::unique_ptr<SupportAlertContext> supportAlertContext_;
    std::atomic<bool> enabled_{true};
    std::unique_ptr<RuntimeConfiguration> runtimeConfiguration_;
    std::unique_ptr<UemConfiguration> uemConfiguration_;
    std::unique_ptr<UemSettingsHolder> uemSettings_;
    // Guards the list's content against copies and configuration requests of
    // other threads.
    mutable util::SpinLock jsAgentsLock_;
    std::unique_ptr<JsAgentList> jsAgents_ KESTROVA_PT_GUARDED_BY(jsAgentsLock_);
    // Guards the content of the top-level domains, the mobile RUM settings and
    // the sub-path storage location against the copies of other threads; the
    // thread that handles responses reads them unlocked.
    mutable util::SpinLock partsLock_;
    std::unique_ptr<ToplevelDomainConfiguration> toplevelDomains_ KESTROVA_PT_GUARDED_BY(partsLock_);
    std::unique_ptr<RevisionedJson> mobileRumText_;
    std::unique_ptr<MobileRumSettings> mobileRumSettings_ KESTROVA_PT_GUARDED_BY(partsLock_);
    std::unique_ptr<SubPathStorageLocation> subPathStorageLocation_ KESTROVA_PT_GUARDED_BY(partsLock_);
    std::unique_ptr<RevisionedJson> uemVolatileText_;
    mutable util::SpinLock uemVolatileLock_;
    std::shared_ptr<const UemVolatileSettings> uemVolatileSettings_ KESTROVA_GUARDED_BY(uemVolatileLock_);
    std::array<util::LogThrottle, detail::THROTTLE_COUNT> throttles_;
    RequestHook requestHook_;
    ResponseHook responseHook_;
};

}  // namespace configuration
}  // namespace agent
