/*
 * Handles the collector requests of mobile agents. The constructor finds the application name,
 * selects the application and settles the enabled flag; sendSignal then forwards the query text,
 * or a posted body recast as a query, and returns the call text. A crash report must first pass a
 * per-minute counter that threads share through an atomic cell, and the outcome of that and of
 * reading the body goes into the message as a state. Whatever becomes of the message, the answer
 * is built the same way from the selected application's configuration.
 */
#include "uem/MobileRUMCollectorSpecialRequest.h"

#include <atomic>
#include <chrono>

#include "technology/ws/AgentContext.h"
#include "technology/ws/ConditionalLog.h"
#include "technology/ws/RequestContext.h"
#include "technology/ws/UrlEncoding.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "uem/MobileSignal.h"
#include "uem/UemApplication.h"
#include "uem/UemReportProxy.h"
#include "util/IClockProvider.h"
#include "util/TimeProvider.h"
#include "util/Url.h"

namespace uem {

namespace {

using technology::ws::DebugCategory;

// The webserver debug flag debugUemMobileStatus60Native: the call text ends
// after the error capturing mode.
constexpr int mobileStatus60Category = 20;
constexpr std::uint64_t nanosPerMinute = 60000000000ULL;
const char whiteSpace[] = " \t\n\v\f\r";

// The crash counter cell: the minute in the low half, the count in the high one.
constexpr std::uint32_t minuteOf(std::int64_t cell) { return static_cast<std::uint32_t>(cell); }
constexpr std::uint32_t countOf(std::int64_t cell) {
    // The cast to unsigned makes the shift bring in zeros even when the cell's top bit is set.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(cell) >> 32);
}
// Keeping both halves in one word lets a single compare-exchange change minute and count together.
// Minute 5 with count 3 is 3 * 4294967296 + 5 = 12884901893.
constexpr std::int64_t cellOf(std::uint32_t minute, std::uint32_t count) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(count) << 32) | minute);
}

}  // namespace

// For "{o:c|b: Shop |v:2}" the part runs up to the brace, the marker is at 4, the raw name is the
// six characters from 7 to 12, and trimming leaves "Shop".
std::string findMobileApplicationName(const std::string& decodedQuery) {
    const std::size_t open = decodedQuery.find("{o:c");
    if (open == std::string::npos) return std::string();
    // Without a closing brace the part runs to the end of the query, so a cut-off query can still
    // yield its name.
    const std::size_t close = decodedQuery.find('}', open);
    const std::string part = decodedQuery.substr(open, close == std::string::npos ? std::string::npos : close - open);
    const std::size_t marker = part.find("|b:");
    if (marker == std::string::npos) return std::string();
    const std::size_t start = marker + 3;
    const std::size_t end = part.find('|', start);
    std::string name = part.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t first = name.find_first_not_of(whiteSpace);
    // A name of white space alone counts as none; the test also keeps npos from reaching substr as
    // a start, which would throw.
    if (first == std::string::npos) return std::string();
    return name.substr(first, name.find_last_not_of(whiteSpace) - first + 1);
}

MobileRUMCollectorSpecialRequest::MobileRUMCollectorSpecialRequest(
    technology::ws::AgentContext& agentContext, UemReportProxy& reportProxy, technology::ws::RequestContext& request,
    const technology::ws::config::WebserverConfiguration& configuration, UemSessionState* sessionState, bool uemActive,
    std::int32_t kind, const std::string& applicationName)
    : AbstractMobileBeaconSpecialRequest(agentContext, request, configuration, sessionState),
      reportProxy_(reportProxy),
      kind_(kind) {
    std::string name = applicationName;
    if (kind_ == INFO || kind_ == STATUS || kind_ == CRASH) {
        const util::Url* url = request_.getRequestUrlParts();
        // The decoded text is both searched for the name and kept, as sendSignal forwards it as
        // the signal's query. For MOBILE_INFO it stays empty until the body is read there.
        queryText_ = technology::ws::urlDecode(url != nullptr ? url->getQuery() : std::string());
        name = findMobileApplicationName(queryText_);
    }
    // Called even with an empty name, because buildCallText reads the selected application's
    // configuration for disabled requests too.
    selectMobileApplication(agentContext_.getLog(), name);
    if (name.empty() && kind_ != STATUS) {
        KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM,
                          "%s disabling mobile RUM functionality -- no application name found",
                          request_.toString().c_str());
    }
    KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM,
                      "%s app detection: got request from mobile application: %s", request_.toString().c_str(),
                      name.c_str());
    // Only a status request can be enabled without a name; the other kinds then stay disabled and
    // forward nothing.
    if (!name.empty() || kind_ == STATUS) enabled_ = isMobileRumEnabled(uemActive, true);
}

std::string MobileRUMCollectorSpecialRequest::sendSignal() {
    // A status request only asks for the configuration, so it is answered like a disabled one,
    // without a message.
    if (!enabled_ || kind_ == STATUS) return buildCallText();
    util::IClockProvider* clusterTime = agentContext_.getClusterTimeProvider();
    if (clusterTime == nullptr || !clusterTime->hasClusterTime()) {
        KESTROVA_WS_DEBUG(agentContext_.getLog(), DebugCategory::RUM,
                          "Discarding mobile beacon, cluster time not yet available");
        return buildCallText();
    }
    if (kind_ == MOBILE_INFO) {
        std::string body;
        // The body is read only once the request is known to be forwarded. If that fails the
        // signal still goes out, with a bare "info=" as its query.
        if (!readRequestBody(body)) body.clear();
        queryText_ = "info=" + body;
    }
    const std::string requestUrl = getRequestUrlText();
    const std::string clientIp = getClientIp();
    MobileSignal signal;
    signal.requestUrl = requestUrl;
    signal.query = queryText_;
    signal.applicationId = getApplication()->applicationId;
    signal.remoteIp = clientIp;
    signal.startTimeStamp = clusterTime->getTimeMillis();
    // Declared outside the crash branch because signal.crashReport is a view of it and must stay
    // valid until encode() has run.
    std::string report;
    if (kind_ == CRASH) {
        // The report is counted before its body is read, so one whose body then fails has still
        // used up a place in this minute.
        if (countCrashReport()) {
            const int status = request_.getRequestBody(report, static_cast<std::size_t>(getMaxMobileBeaconSize()));
            switch (status) {
                case technology::ws::RequestContext::BODY_COPIED:
                    KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM,
                                      "Got a mobile crash report of %ld bytes", static_cast<long>(report.size()));
                    signal.crashReportState = MobileSignal::ATTACHED;
                    signal.crashReport = report;
                    break;
                case technology::ws::RequestContext::BODY_FAILED:
                    signal.crashReportState = MobileSignal::BODY_UNAVAILABLE;
                    break;
                case technology::ws::RequestContext::BODY_TOO_LONG:
                    signal.crashReportState = MobileSignal::TOO_LARGE;
                    break;
                // Any status not named above counts as unreadable, so a counted report does not
                // leave the state at NONE.
                default:
                    signal.crashReportState = MobileSignal::BODY_UNREADABLE;
                    break;
            }
            if (status != technology::ws::RequestContext::BODY_COPIED) {
                KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM,
                                  "Unable to retrieve POST body for a mobile crash report");
            }
            KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM, "attaching mobile crash report (state=%d)",
                              status);
        } else {
            KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM,
                              "mobile crash report not attached (limit reached)");
            // Over the limit the body is not read, yet the signal is still sent with the query and
            // this state.
            signal.crashReportState = MobileSignal::LIMIT_REACHED;
        }
    }
    reportProxy_.send(0, MOBILE_CONTENT_TYPE, signal.encode());
    return buildCallText();
}

// Counts by a compare-exchange loop on the application's cell. With a limit of 2 and a cell
// holding minute 99, reports in minute 100 store (100, 1), then (100, 2), and a third is refused
// without changing the cell.
bool MobileRUMCollectorSpecialRequest::countCrashReport() {
    const UemApplication& application = *getApplication();
    const std::int32_t limit = application.mobileConfiguration->maxMobileCrashesSentPerMinute.get();
    std::atomic<std::int64_t>* cell = agentContext_.getCounter64Cell(application.mobileConfigurationIndex);
    // The limit is tested before the cell: zero or less refuses the report even without a counter,
    // while a positive limit without a counter lets it pass uncounted.
    if (limit <= 0) return false;
    if (cell == nullptr) return true;
    const std::uint32_t minute = currentMinute();
    std::int64_t current = cell->load();
    // A new minute starts the count again; the count rises only below the
    // limit, so requests of other threads can never push it past.
    for (;;) {
        std::int64_t next;
        // Strictly later only: a thread that read its minute just before another moved the cell on
        // is counted in the newer minute, and does not turn the cell back and lose its count.
        if (minute > minuteOf(current)) {
            next = cellOf(minute, 1);
        } else if (countOf(current) < static_cast<std::uint32_t>(limit)) {
            next = cellOf(minuteOf(current), countOf(current) + 1);
        } else {
            return false;
        }
        // On failure current receives the cell's present value, so the next round decides afresh
        // on it; the weak form may also fail without a change, which the loop absorbs.
        if (cell->compare_exchange_weak(current, next)) return true;
    }
}

// Whole minutes since the clock's epoch, rounded down: 150000000000 nanoseconds give 2. Even the
// largest 64-bit input gives about 307 million, so the narrowing loses nothing. The system clock
// stands in when the context has no time provider.
std::uint32_t MobileRUMCollectorSpecialRequest::currentMinute() {
    util::TimeProvider* clock = agentContext_.getTimeProvider();
    const std::uint64_t nanos =
        clock != nullptr ? clock->getTimeNanos()
                         : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                          std::chrono::system_clock::now().time_since_epoch())
                                                          .count());
    return static_cast<std::uint32_t>(nanos / nanosPerMinute);
}

void MobileRUMCollectorSpecialRequest::prepareResponse() { request_.setResponseHeader("Content-Type", "image/gif"); }

// With monitoring on, the values 120, 1, 1 and 0, the debug category off and a kind other than
// STATUS, the text is corvaLine.c4(1,1,120,1,1,0,"0",2). With the category on it ends after the
// last configuration value: corvaLine.c4(1,1,120,1,1,0).
std::string MobileRUMCollectorSpecialRequest::buildCallText() {
    const auto& mobile = *getApplication()->mobileConfiguration;
    std::string text = "corvaLine.c4(1,";
    text += enabled_ ? '1' : '0';
    for (const std::int32_t value : {mobile.sendIntervall.get(), mobile.lifecycleCapturingMode.get(),
                                     mobile.crashReportCapturingMode.get(), mobile.errorReportCapturingMode.get()}) {
        text += ',';
        text += std::to_string(value);
    }
    if (!technology::ws::isDebugCategoryOn(mobileStatus60Category)) {
        const std::string& signalName = configuration_.uemSensorConfig.monitorSignalName.get();
        text += ",\"";
        // Only a status answer names the configured signal; an empty name becomes "0" as for the
        // other kinds, so the quoted argument is not left empty.
        text += kind_ == STATUS && !signalName.empty() ? signalName : std::string("0");
        text += "\",2";
    }
    text += ')';
    return text;
}

}  // namespace uem
