#include "uem/NoopSpecialRequest.h"

#include "technology/ws/RequestContext.h"
#include "uem/BeaconResponse.h"

namespace uem {

SpecialResponse NoopSpecialRequest::processRequest() {
    SpecialResponse response;
    response.body = BeaconResponse(request_.getTechnologyName()).toString();
    return response;
}

}  // namespace uem
