// An answer the agent gives in place of the application, for a request to
// one of the agent's own URLs (browser agent file, beacons, health-check and
// debug pages). The sensor creates one for such a request, lets it take part
// in application selection and session handling, and has it produce the
// status and body. Owned by the request's sensor; the request's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "uem/AppDetectionInfo.h"

namespace technology {
namespace ws {
class RequestContext;
}
}  // namespace technology
namespace util {
class Url;
}

namespace uem {

struct UemApplication;

struct SpecialResponse {
    std::int32_t status = 200;
    std::string body;
};

class SpecialRequest {
public:
    struct BodyRequirements {
        bool isSpecialRequest = true;
        bool postBodyNeeded = false;
        std::int64_t maxPostBodySize = 0;
    };

    // The request outlives the special request.
    explicit SpecialRequest(technology::ws::RequestContext& request) : request_(request) {}
    virtual ~SpecialRequest() = default;
    SpecialRequest(const SpecialRequest&) = delete;
    SpecialRequest& operator=(const SpecialRequest&) = delete;

    // The URL of the page that caused the request: the request context's
    // referer header, else "Referer"; sets the detection's header and
    // refererKind 2 when one is found. Empty when neither is present.
    virtual std::string getReferer(AppDetectionInfo& detection);
    virtual SpecialResponse processRequest() = 0;
    virtual bool isSessionHandlingApplicable() = 0;
    virtual bool needsSessionUpdate() = 0;
    // The application outlives the special request (the sensor owns it).
    virtual void setApplicationConfiguration(const UemApplication* application) { application_ = application; }
    // The application this request names itself, for the caller to own; null
    // when it names none and the sensor is to select one from the referer.
    virtual std::unique_ptr<UemApplication> getApplicationConfiguration();
    // The referer as a URL without fragment; the request's own URL when the
    // referer is empty or no URL.
    virtual util::Url getRefererInfo(AppDetectionInfo& detection);
    virtual const char* getName() const = 0;
    virtual BodyRequirements getBodyRequirements() = 0;

    const UemApplication* getApplication() const { return application_; }

protected:
    technology::ws::RequestContext& request_;

private:
    const UemApplication* application_ = nullptr;
};

}  // namespace uem
