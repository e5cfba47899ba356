// The answer to a request that is recognised as one of the agent's own but is
// not processed (a beacon not sent with POST, an unsupported beacon type, no
// session state): 200 with "FL(<technology name>)". Owned by the sensor.
#pragma once

#include "uem/SpecialRequest.h"

namespace uem {

class NoopSpecialRequest : public SpecialRequest {
public:
    using SpecialRequest::SpecialRequest;

    SpecialResponse processRequest() override;
    bool isSessionHandlingApplicable() override { return false; }
    bool needsSessionUpdate() override { return false; }
    const char* getName() const override { return "Noop"; }
    BodyRequirements getBodyRequirements() override { return BodyRequirements(); }
};

}  // namespace uem
