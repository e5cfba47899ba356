// The engine's sampling decision for a started sub-path; the sending itself
// lives in the PathSender.
#include "correlation/Correlation.h"
#include "correlation/Link.h"
#include "correlation/SubPath.h"
#include "correlation/sampling/ExponentSampler.h"
#include "util/Log.h"
#include "util/Preconditions.h"

namespace correlation {

void Correlation::processSamplingInfo(SubPath* path) {
    KESTROVA_ASSERT_TEXT(path != NULL, "path!=NULL");
    const bool logged = isDebug(CorrelationDebugLogFlags::SAMPLING) && log_.isEnabled(util::Log::LOG_DEBUG);
    if (path->isRoot()) {
        // The server multiplies a sampled root path by what the global sampler applies.
        if (getSettings().subPathSamplingExponent <= 0) return;
        path->setExponent(static_cast<uint8_t>(globalSampler_->getExponent() & 0xF));
        if (logged) {
            log_.logf(util::Log::LOG_DEBUG, "processSamplingInfo: ROOT %s: Set Exponent %u", path->toString().c_str(),
                      static_cast<uint32_t>(path->getExponent()));
        }
        return;
    }
    const Link* link = path->getIncomingLink();
    if (link == nullptr || link->getLinkId() == -1) return;
    if (link->isIgnored()) {
        path->setIgnored();
        if (logged) {
            log_.logf(util::Log::LOG_DEBUG, "processSamplingInfo: PATH %s: Set Ignore Flag, Parent: %s",
                      path->toString().c_str(), describeLink(*link).c_str());
        }
        return;
    }
    if (isClassicLinkMode()) return;
    // The caller's sampling travels on: this sub-path and its own outgoing links carry its exponent.
    path->setExponent(static_cast<uint8_t>(link->getSamplingExponent() & 0xF));
    if (logged) {
        log_.logf(util::Log::LOG_DEBUG, "processSamplingInfo: PATH %s: Set Exponent %u, Parent: %s",
                  path->toString().c_str(), static_cast<uint32_t>(path->getExponent()), describeLink(*link).c_str());
    }
}

}  // namespace correlation
