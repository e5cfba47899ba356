#include "agent/configuration/ConfigFromServer.h"

#include <boost/make_shared.hpp>

#include "agent/SupportAlertContext.h"
#include "agent/communication/BaseMessageContext.h"
#include "agent/communication/Message.h"
#include "agent/communication/PeriodicTaskHandlers.h"
#include "agent/communication/Request.h"
#include "protocols/messages/configuration.pb-c.h"

namespace agent {
namespace configuration {

namespace {
using ConfigurationRequestMessage =
    communication::Message<Protocols__Messages__Configuration__ConfigurationRequest,
                           protocols__messages__configuration__configuration_request__init>;
using ConfigurationRequest =
    communication::Request<Protocols__Messages__Configuration__ConfigurationRequest,
                           protocols__messages__configuration__configuration_request__init,
                           Protocols__Messages__Configuration__ConfigurationResponse,
                           protocols__messages__configuration__configuration_response__init>;
}  // namespace

ConfigFromServer::ConfigFromServer(util::Log* log, const std::string& directory, std::int32_t agentType,
                                   std::int32_t technologyNumber, ChangeCallback changed)
    : log_(log),
      directory_(directory),
      agentType_(agentType),
      technologyNumber_(technologyNumber),
      changed_(std::move(changed)) {}

ConfigFromServer::~ConfigFromServer() = default;

void ConfigFromServer::setSupportAlertContext(std::unique_ptr<SupportAlertContext> context) {
    supportAlertContext_ = std::move(context);
}

void ConfigFromServer::loadFromDisk() {}

Protocols__Messages__Configuration__ConfigurationRequest* ConfigFromServer::createConfigurationRequest(
    communication::MessageAllocator& allocator) {
    ConfigurationRequestMessage request = ConfigurationRequestMessage::create(allocator);
    try {
        if (filler_) filler_(request.get(), allocator);
    } catch (...) {
        communication::MessageAllocator::freeUnpacked(request.base());
        throw;
    }
    return request.get();
}

void ConfigFromServer::handleConfigurationResponse(const communication::BaseMessageContext& context, bool) {
    const std::uint32_t flags = hook_ ? hook_(context, nullptr) : 0;
    if (flags != 0 && changed_) changed_(flags, nullptr);
}

void ConfigFromServer::registerPeriodicRequest(communication::PeriodicMessageCenter& center, bool flag) {
    using Task = communication::detail::PeriodicRequestTaskHandler<ConfigurationRequest>;
    communication::PeriodicTaskSettings settings;
    Task::registerWith(center, PROTOCOLS__DISPATCHING__CONTENT__TYPE__AGENT_CONFIG,
                       boost::make_shared<Task>(
                           [this](communication::MessageAllocator& allocator) {
                               return createConfigurationRequest(allocator);
                           },
                           [this, flag](const Task::ResponseContext& response) {
                               handleConfigurationResponse(response, flag);
                           }),
                       settings, boost::function<void()>());
}

}  // namespace configuration
}  // namespace agent
