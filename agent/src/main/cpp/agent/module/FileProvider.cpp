/*
 * Connects the server's file list and file upload requests to one FileProviderImpl. Initialization
 * hands the agent to the implementation and registers one handler for each of the two content
 * types with the dispatcher; both handlers pass the request and the message allocator on and
 * return the answer the implementation built. Shutdown only forwards to the implementation's stop,
 * which deals with the upload thread.
 */
#include "agent/module/FileProvider.h"

#include <memory>

#include "agent/Agent.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/Request.h"
#include "agent/communication/RequestHandlers.h"
#include "agent/module/FileProviderImpl.h"
#include "agent/module/FileUploadRequestType.h"
#include "protocols/messages/filetransfer.pb-c.h"

namespace agent {
namespace module {

namespace {

using FileListRequestType =
    communication::Request<Protocols__Messages__FileListRequest, protocols__messages__file_list_request__init,
                           Protocols__Messages__FileListResponse, protocols__messages__file_list_response__init>;

}  // namespace

FileProvider::FileProvider() : impl_(new FileProviderImpl()) {}

// Defined here because unique_ptr needs the complete FileProviderImpl to delete it, and the header
// only declares that class.
FileProvider::~FileProvider() = default;

void FileProvider::initialize(Agent& agent) {
    impl_->setAgent(&agent);
    communication::Dispatcher* dispatcher = agent.getDispatcher();
    if (dispatcher == nullptr) return;
    // The handlers keep this bare pointer, so the implementation has to live as long as the
    // dispatcher can still call them. setAgent comes before the registration because both request
    // handlers use the agent at once.
    FileProviderImpl* impl = impl_.get();
    using ListHandler = communication::detail::RequestHandler<FileListRequestType>;
    ListHandler::registerWith(*dispatcher, PROTOCOLS__DISPATCHING__CONTENT__TYPE__FILE_LIST,
                              std::make_shared<ListHandler>([impl](const ListHandler::RequestContext& request,
                                                                   communication::MessageAllocator& allocator) {
                                  return impl->handleFileListRequest(request, allocator);
                              }),
                              false);
    using UploadHandler = communication::detail::RequestHandler<FileUploadRequestType>;
    UploadHandler::registerWith(*dispatcher, PROTOCOLS__DISPATCHING__CONTENT__TYPE__FILE_UPLOAD,
                                std::make_shared<UploadHandler>([impl](const UploadHandler::RequestContext& request,
                                                                       communication::MessageAllocator& allocator) {
                                    return impl->handleFileUploadRequest(request, allocator);
                                }),
                                false);
}

void FileProvider::shutdown(Agent&, bool forkedChild) { impl_->stop(forkedChild); }

}  // namespace module
}  // namespace agent
