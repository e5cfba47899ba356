// A request type of the protocol and the type of its answer, as the handler
// templates take them: Request<ReqStruct, reqInit, RespStruct, respInit>.
#pragma once

#include "agent/communication/Message.h"

namespace agent {
namespace communication {

template <class RequestStruct, void (*RequestInit)(RequestStruct*), class ResponseStruct,
          void (*ResponseInit)(ResponseStruct*)>
struct Request {
    using RequestMessage = Message<RequestStruct, RequestInit>;
    using ResponseMessage = Message<ResponseStruct, ResponseInit>;
};

}  // namespace communication
}  // namespace agent
