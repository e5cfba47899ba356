// An answer the agent gives in place of the application, for a request to
// one of the agent's own URLs. The kinds (browser agent file, beacons,
// health-check, debug pages) come with the special requests of real-user
// monitoring; until then none is selected. Owned by the request's sensor.
#pragma once

#include <cstdint>

namespace technology {
namespace ws {
class RequestContext;
}
}  // namespace technology

namespace uem {

struct UemApplication;

class SpecialRequest {
public:
    struct BodyRequirements {
        bool postBodyNeeded = false;
        std::int64_t maxPostBodySize = 0;
    };

    virtual ~SpecialRequest() = default;
    // The application the request names itself; null when it names none.
    virtual UemApplication* getApplicationConfiguration() = 0;
    virtual void setApplicationConfiguration(const UemApplication& application) = 0;
    virtual bool isSessionHandlingApplicable() = 0;
    virtual BodyRequirements getBodyRequirements() = 0;
    // Sets the status, headers and body of the answer.
    virtual void handle(technology::ws::RequestContext& request) = 0;
};

}  // namespace uem
