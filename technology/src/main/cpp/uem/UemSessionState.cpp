#include "uem/UemSessionState.h"

namespace uem {

UemSessionState::UemSessionState(technology::ws::RequestContext* request, bool, bool, std::int32_t,
                                 const agent::configuration::UEMDebugSettings&, const std::string&)
    : request_(request) {}

std::int32_t UemSessionState::readServerIdFromPageContext(const std::string&) { return 0; }

void UemSessionState::decideOverloadPrevention(technology::ws::AgentContext&,
                                               const technology::ws::config::UemApplicationConfiguration&) {}

void UemSessionState::decideAppState(const UemApplication&, const technology::ws::config::WebserverConfiguration&,
                                     technology::ws::AgentContext&, bool) {}

void UemSessionState::setAppState(const std::string&, std::int32_t) {}

bool UemSessionState::isInjectionAllowed(bool) const { return true; }

std::string UemSessionState::getStateText() const { return "serverId=" + std::to_string(serverId_); }

void UemSessionState::writeToRequest() { static_cast<void>(request_); }

}  // namespace uem
