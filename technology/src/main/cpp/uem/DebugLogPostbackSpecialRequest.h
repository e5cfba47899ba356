// Takes the log that a debugging browser agent posts to the monitor signal
// URL and writes it into the agent log at info level, while the server has
// the postback switched on. One per request, owned by the request's sensor;
// the request's thread only.
#pragma once

#include <cstdint>
#include <string>

#include "uem/SpecialRequest.h"

namespace uem {

class DebugLogPostbackSpecialRequest : public SpecialRequest {
public:
    // The largest body taken; a longer one is logged as empty.
    static constexpr std::int64_t MAX_POST_BODY_SIZE = 61440;

    DebugLogPostbackSpecialRequest(technology::ws::RequestContext& request, bool postbackEnabled)
        : SpecialRequest(request), postbackEnabled_(postbackEnabled) {}

    SpecialResponse processRequest() override;
    bool isSessionHandlingApplicable() override { return true; }
    bool needsSessionUpdate() override { return false; }
    const char* getName() const override { return "DebugLogPostback"; }
    BodyRequirements getBodyRequirements() override;

    // The request body; empty (with a debug line) when it cannot be read.
    std::string readPostBody();

private:
    bool postbackEnabled_;
};

}  // namespace uem
