// The liveness answer on the monitor signal URL for people who troubleshoot
// real-user monitoring: the agent type and version as query text. One per
// request, owned by the request's sensor; the request's thread only.
#pragma once

#include "uem/SpecialRequest.h"

namespace uem {

class TroubleshootSpecialRequest : public SpecialRequest {
public:
    using SpecialRequest::SpecialRequest;

    SpecialResponse processRequest() override;
    bool isSessionHandlingApplicable() override { return false; }
    bool needsSessionUpdate() override { return false; }
    const char* getName() const override { return "TroubleshootSpecialRequest"; }
    BodyRequirements getBodyRequirements() override { return BodyRequirements(); }
};

}  // namespace uem
