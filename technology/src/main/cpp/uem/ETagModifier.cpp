/*
 * Changes ETag and Last-Modified on the way out and reverses the change on the conditional headers
 * of later requests. A response tag gets the suffix, or a tag is made from the date, and the date
 * moves one second back; a request loses the suffix and its date moves one second forward. Both
 * directions must use the same suffix and shift, or the application would see validators it never
 * issued. Requests are to be rewritten before the application evaluates them, responses once after
 * it has set its headers, since a second pass would mark and shift them again.
 */
#include "uem/ETagModifier.h"

#include <apr_date.h>
#include <apr_time.h>

#include <cinttypes>
#include <cstdio>

#include "technology/ws/ConditionalLog.h"
#include "technology/ws/RequestContext.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "util/StringPredicates.h"

namespace uem {

namespace {

using technology::ws::DebugCategory;

// In microseconds, the unit of apr_time_t.
const std::int64_t oneSecond = 1000000;
const char quirksHeader[] = "X-corvaline-etag-quirks";
const int suppressHeaderModificationCategory = 23;

}  // namespace

ETagModifier::ETagModifier(technology::ws::RequestContext& request, const std::string& suffix)
    : request_(request), suffix_(suffix) {}

bool ETagModifier::parseHttpDate(const std::string& text, std::int64_t& micros) {
    const apr_time_t parsed = apr_date_parse_http(text.c_str());
    if (parsed == APR_DATE_BAD || parsed == 0) return false;
    micros = parsed;
    return true;
}

// With the suffix -x, "abc" becomes "abc-x", W/"abc" becomes W/"abc-x" and an unquoted abc becomes
// abc-x.
std::string ETagModifier::addSuffix(const std::string* etag) const {
    if (etag == nullptr) return "\"" + suffix_ + "\"";
    // The empty check comes first because back() on an empty string is undefined.
    if (!etag->empty() && etag->back() == '"') {
        return etag->substr(0, etag->size() - 1) + suffix_ + "\"";
    }
    return *etag + suffix_;
}

bool ETagModifier::endsWithSuffix(const std::string& value, bool quoted) const {
    return quoted ? util::endsWith(value, suffix_ + "\"") : util::endsWith(value, suffix_);
}

std::string ETagModifier::removeSuffix(const std::string* etag) const {
    if (etag == nullptr) return std::string();
    // For "abc-x" and the suffix -x, 7 characters less 2 for the suffix and 1 for the quote leave
    // the opening quote and abc; the closing quote is then put back.
    if (endsWithSuffix(*etag, true)) return etag->substr(0, etag->size() - suffix_.size() - 1) + "\"";
    if (endsWithSuffix(*etag, false)) return etag->substr(0, etag->size() - suffix_.size());
    // A tag without the suffix comes back as it is, so callers need not test it first.
    return *etag;
}

// Looks only at the end of the value, in the two forms that addSuffix produces: suffix before a
// closing quote, or suffix last.
bool ETagModifier::wasModifiedByAgent(const std::string& value) const {
    const bool modified = endsWithSuffix(value, true) || endsWithSuffix(value, false);
    KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM,
                      "compare to \"%s\" of app config: etag was%s modified on this agent", suffix_.c_str(),
                      modified ? "" : " not");
    return modified;
}

std::string ETagModifier::shiftDate(const std::string* date, std::int64_t deltaMicros) {
    if (date == nullptr) return std::string();
    std::int64_t time = 0;
    if (!parseHttpDate(*date, time)) return *date;
    // APR's constant for this date form includes the terminating zero, so the buffer can be
    // returned as a C string.
    char buffer[APR_RFC822_DATE_LEN];
    if (apr_rfc822_date(buffer, time + deltaMicros) != APR_SUCCESS) return *date;
    return buffer;
}

std::string ETagModifier::createETagFromDate(const std::string& date) const {
    std::int64_t time = 0;
    if (date.empty() || !parseHttpDate(date, time)) return std::string();
    // A date 100 seconds after the start of 1970 gives "100", and with the suffix -x the result is
    // "100-x". The division drops fractions of a second, which an HTTP date cannot carry anyway.
    const std::string quoted = "\"" + std::to_string(time / oneSecond) + "\"";
    return addSuffix(&quoted);
}

bool ETagModifier::isCreatedETag(const std::string& etag, const std::string& date) const {
    // The client holds a date that was moved back, while the tag was made from the original one.
    // For an original at second 100 the client has 99 and "100-x"; adding the second gives 100
    // again and so the same tag.
    const std::string shifted = shiftDate(&date, oneSecond);
    return createETagFromDate(shifted) == etag;
}

// Handles a tag header together with the date header that may accompany it. A null dateHeader
// means that the header itself may hold either a tag or a date, as If-Range does.
bool ETagModifier::rewriteConditionalHeader(const char* header, const char* dateHeader) {
    technology::ws::ConditionalLog* log = &request_.getDebugLog();
    std::string value;
    if (!request_.getRequestHeader(header, value)) return false;
    KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "%s found header %s: %s", request_.toString().c_str(), header,
                      value.c_str());
    if (wasModifiedByAgent(value)) {
        std::string date;
        if (dateHeader != nullptr && request_.getRequestHeader(dateHeader, date)) {
            KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "%s found header %s: %s", request_.toString().c_str(),
                              dateHeader, date.c_str());
            const bool created = isCreatedETag(value, date);
            KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "%s ETag is%s created", request_.toString().c_str(),
                              created ? "" : " not");
            // The application never issued a created tag and could not match it, so the tag is
            // dropped and the restored date alone carries the condition.
            if (created) request_.removeRequestHeader(header);
            // Done for created and application tags alike, since applyToResponse moves the date in
            // both cases. An application tag then goes on to lose its suffix below.
            request_.setRequestHeader(dateHeader, shiftDate(&date, oneSecond));
            if (created) return true;
        }
        KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "%s modifiy incoming ETag", request_.toString().c_str());
        // Keeps the tag as the client sent it, suffix included, before the request header is
        // overwritten.
        if (request_.needsETagAdaptation()) request_.setResponseHeader(quirksHeader, value);
        request_.setRequestHeader(header, removeSuffix(&value));
        return true;
    }
    // An unmarked tag with a companion date header is left alone and reported as false, which lets
    // the caller decide about the pair.
    if (dateHeader != nullptr) return false;
    KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "%s try to modify If-Range header", request_.toString().c_str());
    // A value that is no date is written back unchanged by shiftDate, so an unmarked tag survives
    // this step.
    request_.setRequestHeader(header, shiftDate(&value, oneSecond));
    return true;
}

void ETagModifier::rewriteConditionalRequestHeaders() {
    // With this debug category on, the application gets the conditional headers exactly as the
    // client sent them.
    if (technology::ws::isDebugCategoryOn(suppressHeaderModificationCategory)) return;
    rewriteConditionalHeader("If-Match", "If-Unmodified-Since");
    rewriteConditionalHeader("If-Range", nullptr);
    // False means that If-None-Match is absent or unmarked. Both headers are then removed, even an
    // If-Modified-Since that came alone, so the application sees no such condition and does not
    // answer 304 because of it.
    if (!rewriteConditionalHeader("If-None-Match", "If-Modified-Since")) {
        request_.removeRequestHeader("If-None-Match");
        request_.removeRequestHeader("If-Modified-Since");
    }
}

std::string ETagModifier::applyToResponse() {
    technology::ws::ConditionalLog* log = &request_.getDebugLog();
    std::string lastModified;
    std::string etag;
    const bool hasLastModified = request_.getResponseHeader("Last-Modified", lastModified);
    const bool hasETag = request_.getResponseHeader("ETag", etag);
    // Made from the date before it is shifted, as isCreatedETag expects. It is returned even when
    // the response has its own ETag and this one is not written.
    const std::string created = hasLastModified ? createETagFromDate(lastModified) : std::string();
    if (hasETag) {
        KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "%s modify outgoing ETag", request_.toString().c_str());
        request_.setResponseHeader("ETag", addSuffix(&etag));
    } else if (hasLastModified && !created.empty()) {
        // A Last-Modified that is no date gives no ETag rather than an empty one.
        KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "%s creating new ETag", request_.toString().c_str());
        request_.setResponseHeader("ETag", created);
    }
    if (hasLastModified) request_.setResponseHeader("Last-Modified", shiftDate(&lastModified, -oneSecond));
    return created;
}

void ETagModifier::modifyResponseHeaders() { static_cast<void>(applyToResponse()); }

std::string ETagModifier::modifyResponseHeadersForQuirks() { return applyToResponse(); }

}  // namespace uem
