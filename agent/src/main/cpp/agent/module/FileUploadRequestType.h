// The server's file upload request with its answer, as the file modules
// register their handlers for it. Include only in sources: it brings the
// generated protocol header.
#pragma once

#include "agent/communication/Request.h"
#include "protocols/messages/filetransfer.pb-c.h"

namespace agent {
namespace module {

using FileUploadRequestType =
    communication::Request<Protocols__Messages__FileUploadRequest, protocols__messages__file_upload_request__init,
                           Protocols__Messages__FileUploadResponse, protocols__messages__file_upload_response__init>;

}  // namespace module
}  // namespace agent
