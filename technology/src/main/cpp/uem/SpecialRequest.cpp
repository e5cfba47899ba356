/*
 * Supplies the default referer and application lookups of a special request. getRefererInfo goes
 * through the virtual getReferer, so a subclass that overrides only getReferer also changes the
 * URL derived from it.
 */
#include "uem/SpecialRequest.h"

#include "technology/ws/RequestContext.h"
#include "uem/UemApplication.h"
#include "util/Url.h"

namespace uem {

namespace {
const std::int32_t refererFromHeader = 2;
}

std::string SpecialRequest::getReferer(AppDetectionInfo& detection) {
    std::string referer;
    const char* configured = request_.getRefererHeaderName();
    if (request_.getRequestHeader(configured, referer)) {
        detection.detectionHeader = configured;
    } else if (request_.getRequestHeader("Referer", referer)) {
        detection.detectionHeader = "Referer";
    }
    // A header found with an empty value still sets detectionHeader and, for the configured one,
    // stops the fallback to "Referer", but refererKind stays as it was.
    if (!referer.empty()) detection.refererKind = refererFromHeader;
    return referer;
}

std::unique_ptr<UemApplication> SpecialRequest::getApplicationConfiguration() {
    return application_ != nullptr ? std::make_unique<UemApplication>(*application_) : nullptr;
}

util::Url SpecialRequest::getRefererInfo(AppDetectionInfo& detection) {
    const std::string referer = getReferer(detection);
    util::Url url;
    if (!referer.empty() && url.parse(referer)) {
        url.setFragment(std::string());
        return url;
    }
    const util::Url* own = request_.getRequestUrlParts();
    return own != nullptr ? *own : util::Url();
}

}  // namespace uem
