/*
 * Finds the tag of an incoming request and limits how deep a path may go. The constructor reads
 * the depth from the request state; readIncomingTag then gives up at the depth limit, else tries
 * the mobile cookie and after it the tagging header. Both tags pass checkedTag before they are
 * returned.
 */
#include "technology/ws/RequestStateHeader.h"

#include <boost/lexical_cast.hpp>
#include <cstdint>

#include "technology/ws/RequestContext.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "uem/TextHelpers.h"
#include "uem/UrlParameters.h"
#include "util/StringPredicates.h"

namespace technology {
namespace ws {

namespace {

const char requestStateHeader[] = "X-corvaLine-RequestState";
const char taggingHeader[] = "X-corvaLine";
const char mobileTagCookie[] = "qvAdkTag";
const int suppressHeaderModificationCategory = 23;

using util::endsWith;

// "0x%08x" of the id, written digit by digit: a formatted print of it cost
// more than the rest of the look-up, on every request.
std::string hexText(std::uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    // No room for a closing NUL, hence the explicit length below. Digits fill from the right: 42
    // becomes "0x0000002a".
    char text[10] = {'0', 'x'};
    for (int i = 9; i >= 2; --i, value >>= 4) text[i] = digits[value & 0x0F];
    return std::string(text, sizeof(text));
}

}  // namespace

RequestStateHeader::RequestStateHeader(std::uint32_t agentId, RequestContext* context)
    : agentIdText_(hexText(agentId)), requestContext_(context) {
    std::string value;
    if (requestContext_ != nullptr && requestContext_->getRequestHeader(requestStateHeader, value) && !value.empty()) {
        parseRequestState(value);
    }
}

void RequestStateHeader::parseRequestState(const std::string& value) {
    pathDepth_ = 0;
    const uem::UrlParameters parameters = uem::UrlParameters::parse(value);
    std::string agentId;
    std::string depth;
    // The ids are compared as text, so "0x2a" does not match "0x0000002a". The depth is looked up
    // last: another agent's depth neither counts nor throws.
    if (parameters.get("agentId", agentId) && agentId == agentIdText_ && parameters.get("pathDepth", depth)) {
        pathDepth_ = boost::lexical_cast<int>(depth);
    }
}

std::string RequestStateHeader::readIncomingTag() {
    // Set before the early returns, so the name is there for the caller even when no tag is found.
    taggingHeaderName_ = taggingHeader;
    if (requestContext_ == nullptr) return std::string();
    ConditionalLog* log = &requestContext_->getDebugLog();
    if (isPathDepthExhausted()) {
        KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "%s: path depth limit exhausted, suppressing tagging",
                          requestContext_->toString().c_str());
        return std::string();
    }
    std::string tag;
    // A cookie ending in "_0" is passed over: it stays in the request and the tagging header is
    // tried.
    if (requestContext_->getRequestCookie(mobileTagCookie, tag) && !tag.empty() && !endsWith(tag, "_0")) {
        // "MT12_5_7" becomes "MT12;5_7"; a tag starting with "MT_" stays as it is.
        if (tag.size() > 2 && tag.compare(0, 2, "MT") == 0 && tag[2] != '_') {
            const std::size_t underscore = tag.find('_');
            if (underscore != std::string::npos) tag[underscore] = ';';
        }
        if (!isDebugCategoryOn(suppressHeaderModificationCategory)) {
            requestContext_->setRequestCookie(mobileTagCookie, std::string());
        }
        // The cookie has decided by now: if its tag is refused, the result is empty and the
        // tagging header is not tried.
        return checkedTag(tag, mobileTagCookie);
    }
    tag.clear();
    if (!requestContext_->getRequestHeader(taggingHeaderName_, tag)) return std::string();
    return checkedTag(tag, taggingHeader);
}

std::string RequestStateHeader::checkedTag(const std::string& tag, const char* source) {
    if (tag.size() <= maxTagLength && uem::isPrintableText(tag)) return tag;
    KESTROVA_WS_DEBUG(&requestContext_->getDebugLog(), DebugCategory::RUM,
                      "%s: ignoring the tag of %s: %zu bytes, at most %zu printable ones are taken",
                      requestContext_->toString().c_str(), source, tag.size(), maxTagLength);
    return std::string();
}

std::int32_t getServerIdFromMobileTag(const std::string& tag) {
    if (tag.size() < 3 || tag.compare(0, 2, "MT") != 0) return 0;
    std::int64_t id = 0;
    std::size_t i = 2;
    for (; i < tag.size() && tag[i] >= '0' && tag[i] <= '9'; ++i) {
        id = id * 10 + (tag[i] - '0');
        // Tested after each digit, so the 64-bit sum cannot overflow however long the number is;
        // "MT2147483648" gives 0.
        if (id > INT32_MAX) return 0;
    }
    // "MT;5" has no digit and "MT12x" a wrong end, so both give 0; "MT12" and "MT12_5" give 12.
    if (i == 2 || (i < tag.size() && tag[i] != ';' && tag[i] != '_')) return 0;
    return static_cast<std::int32_t>(id);
}

}  // namespace ws
}  // namespace technology
