// The configuration dump, written when the "debugDumpConfigNative" category is on.
#include <cstddef>
#include <string>
#include <vector>

#include "technology/ws/DumbConditionalLog.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/MobileApplicationConfiguration.h"
#include "technology/ws/config/UemApplicationConfiguration.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "util/Log.h"
#include "util/TextFormat.h"

namespace technology {
namespace ws {
namespace config {

namespace {

// The same category is needed in two forms: isDebugCategoryOn takes the number,
// DumbConditionalLog::log the enum value.
constexpr int dumpCategoryNumber = 21;
constexpr DebugCategory dumpCategory = static_cast<DebugCategory>(dumpCategoryNumber);
constexpr int level = util::Log::LOG_DEBUG;
constexpr std::size_t labelWidth = 30;
// Names, patterns and URLs come from the server: escaped and cut before they
// reach a line.
constexpr std::size_t loggedTextLimit = 256;

const char* const separator = "    ----";
const char* const none = "    <none>";

std::string forLog(const std::string& text) { return util::escapedForLog(text, loggedTextLimit); }

// An empty pattern or name would leave nothing to see after its label, so a visible marker takes
// its place.
std::string forLogOrEmpty(const std::string& text) { return text.empty() ? "<empty>" : forLog(text); }

// Every line of the dump is a debug line: below that threshold nothing is
// formatted at all.
bool dumpsTo(const util::Log* log) { return log != nullptr && log->isEnabled(level); }

const char* boolText(bool value) { return value ? "true" : "false"; }

// Takes a plain int, so a value outside the five cases still yields a printable text.
const char* matcherName(int kind) {
    switch (kind) {
        case util::UrlPattern::STARTS_WITH:
            return "starts";
        case util::UrlPattern::ENDS_WITH:
            return "ends";
        case util::UrlPattern::CONTAINS:
            return "contains";
        case util::UrlPattern::EQUALS:
            return "equals";
        case util::UrlPattern::WITHIN_DOMAIN:
            return "urlWithinDomain";
        default:
            return "???";
    }
}

// Value lines go through the aligned entry, which tests the threshold;
// header and separator lines through the dump category of the same log.
class DumpWriter {
public:
    // Both outlets use the same log, which the writer does not own. It must not be null, because
    // the value methods dereference it untested; the callers run dumpsTo first.
    explicit DumpWriter(util::Log* log) : log_(log), headers_(log) {}

    // The text is an argument to a fixed "%s" format, so percent signs inside it are printed as
    // they stand.
    void value(const char* label, const std::string& text) {
        log_->logAligned(level, labelWidth, label, "%s", text.c_str());
    }
    void value(const char* label, const char* text) { log_->logAligned(level, labelWidth, label, "%s", text); }
    void flag(const char* label, bool on) { value(label, boolText(on)); }
    void number(const char* label, int number) { log_->logAligned(level, labelWidth, label, "%d", number); }
    void longNumber(const char* label, long number) { log_->logAligned(level, labelWidth, label, "%ld", number); }
    // The doubled percent sign prints as one: 12500 comes out as "12500 milli%".
    void percentage(const char* label, int milli) { log_->logAligned(level, labelWidth, label, "%d milli%%", milli); }
    void line(const char* text) { headers_.log(dumpCategory, text); }
    void line(const std::string& text) { line(text.c_str()); }

    // Each element's lines, a separator between two elements, "<none>" for none.
    template <class List, class Write>
    void list(const List& elements, Write write) {
        // The flag does two jobs: it holds back the separator before the first element, and if it
        // is still true after the loop the list was empty. Three elements therefore give two
        // separators.
        bool first = true;
        for (const auto& element : elements) {
            if (!first) line(separator);
            first = false;
            write(element);
        }
        if (first) line(none);
    }

private:
    util::Log* log_;
    DumbConditionalLog headers_;
};

// Writes one line per piece. describe() inserts the name as it receives it, so the name is escaped
// here beforehand.
void logFeatures(DumpWriter& out, std::int64_t version, bool debug, const JsAgentPieceMap& pieces) {
    for (const auto& piece : pieces) out.line(piece.second.describe(version, debug, forLog(piece.first)));
}

}  // namespace

void WebserverConfiguration::logConfiguration(util::Log* log) const {
    // The null and threshold tests come first, so the category is looked up only when a debug line
    // could be written at all.
    if (!dumpsTo(log) || !isDebugCategoryOn(dumpCategoryNumber)) return;
    DumpWriter out(log);
    const WSSensorConfig& ws = wsSensorConfig;
    const UemSensorConfig& uem = uemSensorConfig;

    out.percentage("Tessline percentage", ws.tesslinePercentage.get().getValue());
    out.flag("Send agent compressed", uem.sendJavaScriptAgentCompressed.get());
    out.value("Capture requests", ws.capture.get() ? "enabled" : "disabled");
    out.flag("Start Tesslines", ws.entrypoint.get());
    out.flag("Capture bytes", ws.captureBytes.get());
    out.flag("Capture CPU times", defaultSensorConfig.captureCpuTimes.get());
    out.flag("Write load testing info on all responses", ws.writeLoadTestingInfoOnAllResponses.get());
    // Tells how to read the pattern list that follows: with the flag set the rules are exceptions,
    // otherwise they are what gets included.
    out.value("Pattern rules apply", ws.includeAllButExcluded.get() ? "Include all but exclude following"
                                                                    : "Exclude all but include following");

    out.line("Patterns:");
    // Each rule fills four lines, pattern and matcher kind first for the URI and then for the
    // query string.
    out.list(ws.uriRules.get(), [&out](const util::UriRule& rule) {
        out.value("    URI", forLogOrEmpty(rule.uriMatcher.getPattern()));
        out.value("    URI matcher", matcherName(rule.uriMatcher.getKind()));
        out.value("    Query", forLogOrEmpty(rule.queryStringMatcher.getPattern()));
        out.value("    Query matcher", matcherName(rule.queryStringMatcher.getKind()));
    });

    out.line("Headers:");
    out.list(ws.headers.get(), [&out](const util::Header& header) {
        out.value("    Name", forLogOrEmpty(header.name));
        // Any source other than REQUEST_HEADER is shown as a response header.
        out.value("    Source", header.source == util::Header::REQUEST_HEADER ? "Request header" : "Response header");
    });

    out.value("JS agent name", forLog(uem.jsAgentUrl.get()));
    out.value("JS agent name (debug)", forLog(uem.jsAgentDebugUrl.get()));
    out.value("Monitor signal name", forLog(uem.monitorSignalName.get()));
    const std::vector<std::string>& signals = uem.monitorSignalNames.get();
    // Without alternative names the line is left out altogether, rather than printed with an empty
    // value.
    if (!signals.empty()) {
        std::string joined;
        for (const std::string& name : signals) {
            // The space is added only once something has been joined, so the names a and b give "a
            // b" with no leading space. The length limit in forLog applies to each name, not to
            // the joined text.
            if (!joined.empty()) joined += ' ';
            joined += forLog(name);
        }
        out.value("Alternative monitor signals", joined);
    }
    out.flag("Use vemor cookies", uem.useNewVemorCookies.get());

    out.line("User Agent Ruleset:");
    // Written as a loop of its own because the layout differs from list(): a separator follows
    // each rule, the last one included, and an empty ruleset leaves just the heading.
    for (const agent::configuration::UserAgentRule& rule : userAgentRules.get()) {
        // Pattern, matcher kind and case handling share one value: a case-sensitive "Foo" matched
        // by CONTAINS is shown as "Foo/contains/case not ignored".
        out.value("    Pattern", forLog(rule.pattern.getPattern()) + "/" + matcherName(rule.pattern.getKind()) +
                                     "/case " + (rule.pattern.isIgnoreCase() ? "" : "not ") + "ignored");
        out.flag("    Ingore Restrictions", rule.ignoreRestrictions);
        out.flag("    Disable RUM", rule.disableAllRUM);
        out.flag("    Enable Healthcheck", rule.healthcheck);
        out.line(separator);
    }

    out.line("Default UEM Application:");
    // The nested dump is handed the log, not this writer, and builds its own DumpWriter. It has to
    // be called between the heading and the separator for its lines to appear in the right place.
    uem.defaultUemApplication.logConfiguration(log);
    out.line(separator);
    const auto& applications = uem.uemApplications.get();
    out.number("Number of UEM applications", static_cast<int>(applications.size()));
    out.line("UEM Applications:");
    // The elements are reached through a pointer, so each must be non-null. list() puts the
    // separators between the applications, as their own dump writes none at its end.
    out.list(applications, [log](const auto& application) { application->logConfiguration(log); });

    out.line("Default Mobile Application:");
    uem.defaultMobileApplication.logConfiguration(log);
    out.line(separator);
    const auto& mobileApplications = uem.mobileApplications.get();
    out.number("Number of mobile applications", static_cast<int>(mobileApplications.size()));
    out.line("Mobile Applications:");
    out.list(mobileApplications, [log](const auto& application) { application->logConfiguration(log); });

    out.line("JS Agent features:");
    // For each version the minified pieces come before the debug ones; a version that holds no
    // pieces leaves no line.
    for (const auto& version : uem.jsAgentFeatures) {
        logFeatures(out, version.first, false, version.second.mini);
        logFeatures(out, version.first, true, version.second.debug);
    }
}

// Tests the log and its threshold only; the dump category is tested by the webserver dump, which
// calls this for the default application and for each listed one.
void UemApplicationConfiguration::logConfiguration(util::Log* log) const {
    if (!dumpsTo(log)) return;
    DumpWriter out(log);
    out.value("Name", forLog(name.get()));
    out.value("Cookie app id", forLog(cookieAppId.get()));
    out.value("Bootstrap id", forLog(applicationMEId.get()));
    // Server-side capture is tested first: without it the text is "capture none", whatever
    // rumEnabled holds.
    out.value("User Experience Monitoring", !captureServerSide.get() ? "capture none"
                                            : rumEnabled.get()       ? "capture server and user sides"
                                                                     : "capture server side");
    // These settings depend on rumEnabled alone; when it is off, the dump goes straight on to the
    // beacon size.
    if (rumEnabled.get()) {
        out.value("JS Agent location", forLog(agentLocation.get()));
        out.value("JS Agent URI suffix", forLog(jsAgentFilename.get()));
        out.value("Agent Feature Hash", forLog(featureHash.get()));
        out.percentage("Injection percentage", injectionPercentage.get().getValue());
        out.value("Injection mode", forLog(injectionMode.get()));
        out.value("IP block mode", ipWhitelist.get() ? "Include all IPs but exclude following"
                                                     : "Exclude all IPs but include following");
        out.line("IP ranges:");
        const std::vector<util::IpRange>& ranges = ipRestrictions.get();
        // Ranges take one line each with no separator between them, so list() is not used and the
        // marker for an empty list is written after the loop.
        for (const util::IpRange& range : ranges) out.value("    Range", range.toString());
        if (ranges.empty()) out.line(none);
    }
    // longNumber prints with "%ld", so the size is converted to long whatever integer type the
    // attribute holds.
    out.longNumber("Uem Max Beacon Size", static_cast<long>(uemBeaconMaxSize.get()));
}

void MobileApplicationConfiguration::logConfiguration(util::Log* log) const {
    // Tests the category itself as well, so a direct call also stays silent while the category is
    // off.
    if (!dumpsTo(log) || !isDebugCategoryOn(dumpCategoryNumber)) return;
    DumpWriter out(log);
    out.value("Name", forLog(name.get()));
    // The three capturing modes are printed as bare numbers, with no translation into names.
    out.number("Capture mobile lifecycles", lifecycleCapturingMode.get());
    out.number("Capture mobile crashes", crashReportCapturingMode.get());
    out.number("Capture mobile errors", errorReportCapturingMode.get());
    out.longNumber("Mobile Max Beacon Size", static_cast<long>(mobileBeaconMaxSize.get()));
}

}  // namespace config
}  // namespace ws
}  // namespace technology
