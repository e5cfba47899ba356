/*
 * Answers a mobile beacon in two stages: the constructor parses the query and settles whether
 * monitoring is on, then sendSignal forwards a body where there is one to forward and builds the
 * configuration text. Forwarding is best effort: without cluster time or a readable body the
 * message is dropped and the answer is still built. The application selected in the constructor
 * feeds both the message and the answer.
 */
#include "uem/MobileBeaconNGSpecialRequest.h"

#include <strings.h>

#include <utility>

#include "technology/ws/AgentContext.h"
#include "technology/ws/ConditionalLog.h"
#include "technology/ws/RequestContext.h"
#include "technology/ws/config/ClusterRuntimeInfoContainerFactory.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "uem/MobileSignal.h"
#include "uem/SessionStateFields.h"
#include "uem/UemApplication.h"
#include "uem/UemReportProxy.h"
#include "uem/UrlParameters.h"
#include "util/IClockProvider.h"
#include "util/Url.h"

namespace uem {

namespace {

using technology::ws::DebugCategory;

// The answer of a beacon for which mobile real-user monitoring is off.
const char disabledAnswer[] = "type=m&cp=0";
// Mobile agents of this major version have the visit percentage applied.
const char percentageVersionPrefix[] = "6.";

}  // namespace

MobileBeaconNGSpecialRequest::MobileBeaconNGSpecialRequest(
    technology::ws::AgentContext& agentContext, UemReportProxy& reportProxy, technology::ws::RequestContext& request,
    const technology::ws::config::WebserverConfiguration& configuration, UemSessionState* sessionState, bool uemActive)
    : AbstractMobileBeaconSpecialRequest(agentContext, request, configuration, sessionState),
      reportProxy_(reportProxy) {
    const util::Url* url = request_.getRequestUrlParts();
    const UrlParameters parameters = UrlParameters::parse(url != nullptr ? url->getQuery() : std::string());
    std::string application;
    // Returning here leaves enabled_ false, so sendSignal gives the fixed answer and does not
    // reach getApplication(), for which nothing was selected.
    if (!parameters.get("app", application) || application.empty()) {
        KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM,
                          "%s disabling mobile RUM functionality -- no application name found",
                          request_.toString().c_str());
        return;
    }
    std::string value;
    newSession_ = parameters.get("ns", value) && value == "1";
    selectMobileApplication(&request_.getDebugLog(), application);
    value.clear();
    std::int32_t serverId = 0;
    // On a failed parse the 0 is given outright, so whatever readInt32 may have left in serverId
    // does not matter.
    serverId_ = parameters.get("srvid", value) && readInt32(value, serverId) ? serverId : 0;
    KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM,
                      "%s app detection: got NG request from mobile application: %s", request_.toString().c_str(),
                      application.c_str());
    std::string version;
    // A beacon without va is checked like a version 6 one. The sizeof counts the terminating zero,
    // hence the minus one: the first two characters are compared, so 6.1 matches while 60.1 and
    // 7.0 do not.
    const bool checkPercentage = !parameters.get("va", version) ||
                                 version.compare(0, sizeof percentageVersionPrefix - 1, percentageVersionPrefix) == 0;
    enabled_ = isMobileRumEnabled(uemActive, checkPercentage);
}

std::string MobileBeaconNGSpecialRequest::sendSignal() {
    if (!enabled_) return disabledAnswer;
    // A GET beacon only asks for the configuration.
    if (strcasecmp(request_.getMethod().c_str(), "get") != 0) forward();
    return buildConfigurationAnswer();
}

void MobileBeaconNGSpecialRequest::forward() {
    util::IClockProvider* clusterTime = agentContext_.getClusterTimeProvider();
    // The message is stamped with cluster time, so until that is known there is no usable start
    // time and the beacon is dropped.
    if (clusterTime == nullptr || !clusterTime->hasClusterTime()) {
        KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM,
                          "%sDiscarding mobile beacon, cluster time not yet available", request_.toString().c_str());
        return;
    }
    std::string body;
    if (!readRequestBody(body)) return;
    const util::Url* url = request_.getRequestUrlParts();
    // The address and URL are kept in named strings because the signal holds only views: a
    // temporary assigned to it would be gone before encode() runs.
    const std::string requestUrl = getRequestUrlText();
    const std::string clientIp = getClientIp();
    MobileSignal signal;
    signal.requestUrl = requestUrl;
    // The query as received, not decoded.
    signal.query = url != nullptr ? std::string_view(url->getQuery()) : std::string_view();
    signal.applicationId = getApplication()->applicationId;
    signal.remoteIp = clientIp;
    signal.startTimeStamp = clusterTime->getTimeMillis();
    // The beacon's body travels in the crash report field whatever it contains, so the state says
    // attached here as well.
    signal.crashReportState = MobileSignal::ATTACHED;
    signal.crashReport = body;
    // The beacon's server id is a hint among the cluster's ids: a mobile
    // agent never addresses every server or one the cluster lacks.
    const std::int32_t serverId =
        technology::ws::config::createClusterRuntimeInfoContainer(configuration_)->selectServerId(serverId_);
    reportProxy_.send(serverId, MOBILE_CONTENT_TYPE, signal.encode());
}

std::string MobileBeaconNGSpecialRequest::buildConfigurationAnswer() {
    // Reached only past the enabled check in sendSignal; the reference borrows the selected
    // application's configuration for the length of this call.
    const auto& mobile = *getApplication()->mobileConfiguration;
    UrlParameters answer;
    answer.add("type", "m");
    answer.add("si", std::to_string(mobile.sendIntervall.get()));
    answer.add("cl", std::to_string(mobile.lifecycleCapturingMode.get()));
    answer.add("cr", std::to_string(mobile.crashReportCapturingMode.get()));
    answer.add("er", std::to_string(mobile.errorReportCapturingMode.get()));
    answer.add("bn", configuration_.uemSensorConfig.monitorSignalName.get());
    // A private copy of the cluster's ids draws with its own random state.
    const auto cluster = technology::ws::config::createClusterRuntimeInfoContainer(configuration_);
    answer.add("id", std::to_string(cluster->getRandomServerId()));
    answer.add("tc", std::to_string(mobile.trafficControlPercentage.get()));
    // The weight is drawn only when the beacon said ns=1, otherwise mp is left out. A visit that
    // is not sampled is told 0 whatever its weight: a draw of (true, 4) gives mp=4, a draw of
    // (false, 4) gives mp=0.
    if (newSession_) {
        const std::pair<bool, std::int32_t> weight = mobile.visitThrottle.get().sampleVisit();
        answer.add("mp", weight.first ? std::to_string(weight.second) : std::string("0"));
    }
    return answer.toString();
}

}  // namespace uem
