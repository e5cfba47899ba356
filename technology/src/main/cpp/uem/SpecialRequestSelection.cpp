/*
 * Turns the path, query and method of a request into a plain SpecialRequestChoice value. One
 * function matches the path against the configured names; the other reads the query by its prefix
 * and passes a POST whose type it does not handle itself on to chooseBeacon. Nothing is kept
 * between calls.
 */
#include "uem/SpecialRequestSelection.h"

#include <strings.h>

#include "technology/ws/ConditionalLog.h"
#include "technology/ws/RequestContext.h"
#include "uem/UrlParameters.h"
#include "util/StringPredicates.h"

namespace uem {

namespace {

using technology::ws::DebugCategory;

const char defaultPage[] = "/default.aspx";

bool startsWith(const std::string& text, const char* prefix) { return util::startsWith(text.c_str(), prefix); }

// The arguments are evaluated only inside the null test, so callers may write request->toString()
// in them even when request can be null.
#define SELECTION_DEBUG(request, ...)                                                                            \
    do {                                                                                                         \
        if ((request) != nullptr) KESTROVA_WS_DEBUG(&(request)->getDebugLog(), DebugCategory::RUM, __VA_ARGS__); \
    } while (false)

SpecialRequestChoice of(SpecialRequestChoice::Kind kind, std::int32_t collectorKind = SpecialRequestChoice::INFO) {
    SpecialRequestChoice choice;
    choice.kind = kind;
    choice.collectorKind = collectorKind;
    return choice;
}

SpecialRequestChoice chooseBeacon(const UrlParameters& parameters, const std::string& type, bool hasSessionState,
                                  technology::ws::RequestContext* request) {
    // Tested before the type: without session state even "mobileinfo" or an unsupported type ends
    // as NOOP with sessionStateMissing set.
    if (!hasSessionState) {
        SpecialRequestChoice choice = of(SpecialRequestChoice::NOOP);
        choice.sessionStateMissing = true;
        return choice;
    }
    if (type == "mobileinfo") {
        SpecialRequestChoice choice = of(SpecialRequestChoice::MOBILE_COLLECTOR, SpecialRequestChoice::MOBILE_INFO);
        static_cast<void>(parameters.get("appName", choice.applicationName));
        return choice;
    }
    // The test accepts "js" anywhere in the type, so "js2" passes here and is then treated as
    // version 2 with a debug line; only exactly "js3" sets version3.
    if (type.find("js") == std::string::npos) {
        SELECTION_DEBUG(request, "%s special request ignored because unsupported beacon type '%s' received",
                        request->toString().c_str(), type.c_str());
        return of(SpecialRequestChoice::NOOP);
    }
    SpecialRequestChoice choice = of(SpecialRequestChoice::BEACON_NG);
    choice.version3 = type == "js3";
    if (!choice.version3 && type != "js") {
        SELECTION_DEBUG(request, "%s \"'%s'\" is an unknown beacon version, so version 2 is used as default",
                        request->toString().c_str(), type.c_str());
    }
    return choice;
}

}  // namespace

bool isMonitorSignalPath(const std::string& path, const std::vector<std::string>& names) {
    std::string p = path;
    // The cut is the 13 characters of the page name with its slash: "/app/signal/default.aspx"
    // becomes "/app/signal". Both spellings have that length.
    if (util::endsWith(p, "/default.aspx") || util::endsWith(p, "/Default.aspx"))
        p.resize(p.size() - (sizeof(defaultPage) - 1));
    for (const std::string& name : names) {
        if (name.empty() || name.size() > p.size() || !util::endsWith(p, name)) continue;
        // A name with a leading slash brings its own boundary. Otherwise the character before the
        // match must be a slash: "signal" matches "/app/signal" but neither "/app/mysignal" nor a
        // path that is just "signal".
        if (name[0] == '/' || (p.size() > name.size() && p[p.size() - name.size() - 1] == '/')) return true;
    }
    return false;
}

SpecialRequestChoice chooseMonitorSignalRequest(const std::string& query, const std::string& method,
                                                bool hasSessionState, technology::ws::RequestContext* request) {
    // The type counts only at the very start of the query: "a=1&type=m" skips this block and ends
    // as AGENT_REPORT.
    if (startsWith(query, "type=")) {
        const UrlParameters parameters = UrlParameters::parse(query);
        std::string type;
        static_cast<void>(parameters.get("type", type));
        // These three types are chosen for any method and without session state; the POST rule
        // below applies only to the remaining types.
        if (type == "m") return of(SpecialRequestChoice::MOBILE_BEACON);
        if (type == "mts") return of(SpecialRequestChoice::MOBILE_TIME_SYNC);
        if (type == "check") return of(SpecialRequestChoice::TROUBLESHOOT);
        if (strcasecmp(method.c_str(), "POST") == 0) return chooseBeacon(parameters, type, hasSessionState, request);
        SELECTION_DEBUG(request, "%s special request ignored because UEM beacon signal was not sent using POST method",
                        request->toString().c_str());
        return of(SpecialRequestChoice::NOOP);
    }
    // These are prefix tests, so "status=1" is STATUS too. No word here is a prefix of another,
    // which is why their order does not matter; a new, shorter word such as "debug" would have to
    // come after the longer ones.
    if (startsWith(query, "info")) return of(SpecialRequestChoice::MOBILE_COLLECTOR, SpecialRequestChoice::INFO);
    if (startsWith(query, "status")) return of(SpecialRequestChoice::MOBILE_COLLECTOR, SpecialRequestChoice::STATUS);
    if (startsWith(query, "crash")) return of(SpecialRequestChoice::MOBILE_COLLECTOR, SpecialRequestChoice::CRASH);
    if (startsWith(query, "healthcheck")) return of(SpecialRequestChoice::HEALTH_CHECK);
    if (startsWith(query, "bwstate")) return of(SpecialRequestChoice::BANDWIDTH);
    if (startsWith(query, "debuginfo")) return of(SpecialRequestChoice::DEBUG_INFO);
    if (startsWith(query, "debuglog")) return of(SpecialRequestChoice::DEBUG_LOG);
    return of(SpecialRequestChoice::AGENT_REPORT);
}

}  // namespace uem
