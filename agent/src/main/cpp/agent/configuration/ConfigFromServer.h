// Stands in for the store of server-sent configuration until the
// configuration exchange with the server is built: it keeps the agent's
// callbacks, builds the configuration request through the agent's filler,
// hands a response to the agent's hook and change callback, and loads nothing
// from disk. Owned by the agent's private state; created on the host's
// thread, the request and response operations run on dispatcher threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct Protocols__Messages__Configuration__ConfigurationRequest;

namespace util {
class Log;
}

namespace agent {

struct SupportAlertContext;

namespace communication {
class BaseMessageContext;
class MessageAllocator;
class PeriodicMessageCenter;
}  // namespace communication

namespace configuration {

class ConfigFromServer {
public:
    // Update flags of the change callback.
    static const std::uint32_t UPDATED_RUNTIME = 1;
    static const std::uint32_t UPDATED_ACTIVE = 2;

    typedef std::function<void(std::uint32_t flags, void* value)> ChangeCallback;
    typedef std::function<void(Protocols__Messages__Configuration__ConfigurationRequest*,
                               communication::MessageAllocator&)>
        RequestFiller;
    typedef std::function<std::uint32_t(const communication::BaseMessageContext&, void*)> ResponseHook;

    ConfigFromServer(util::Log* log, const std::string& directory, std::int32_t agentType,
                     std::int32_t technologyNumber, ChangeCallback changed);
    ~ConfigFromServer();
    ConfigFromServer(const ConfigFromServer&) = delete;
    ConfigFromServer& operator=(const ConfigFromServer&) = delete;

    // Set at set-up, before any request is built.
    void setRequestFiller(RequestFiller filler) { filler_ = std::move(filler); }
    void setResponseHook(ResponseHook hook) { hook_ = std::move(hook); }
    void setSupportAlertContext(std::unique_ptr<SupportAlertContext> context);

    // Nothing is stored on disk yet, so nothing is loaded and nothing changes.
    void loadFromDisk();
    // A new request filled by the agent's filler; the caller owns it. Throws
    // OutOfMessageBuffersException.
    Protocols__Messages__Configuration__ConfigurationRequest* createConfigurationRequest(
        communication::MessageAllocator& allocator);
    // context: a ConfigurationResponse. Calls the hook, then the change
    // callback with the flags the hook returned.
    void handleConfigurationResponse(const communication::BaseMessageContext& context, bool initial);
    // The configuration request, every period. flag: handed on to the responses.
    void registerPeriodicRequest(communication::PeriodicMessageCenter& center, bool flag);

    const std::string& getDirectory() const { return directory_; }
    std::int32_t getTechnologyNumber() const { return technologyNumber_; }
    // Whether the server wants the agent active; true until it says otherwise.
    bool isActive() const { return active_.load(); }
    const SupportAlertContext* getSupportAlertContext() const { return supportAlertContext_.get(); }

private:
    util::Log* log_;
    std::string directory_;
    std::int32_t agentType_;
    std::int32_t technologyNumber_;
    ChangeCallback changed_;
    RequestFiller filler_;
    ResponseHook hook_;
    std::unique_ptr<SupportAlertContext> supportAlertContext_;
    std::atomic<bool> active_{true};
};

}  // namespace configuration
}  // namespace agent
