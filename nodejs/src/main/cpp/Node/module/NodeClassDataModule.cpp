/*
 * Takes requests for class data, checks them and hands them to the native interface control, and
 * decides which files may be served. A request passes the feature flag, the decoding of its type
 * name and the enqueueing in turn; a failure at one of these steps is answered at once with an
 * error code. Upload jobs are kept alive in a locked list until their finished callback has them
 * removed on the task executor. That callback path is static and looks the module up through the
 * agent instance, so it ends quietly when either is gone.
 */
#include "Node/module/NodeClassDataModule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>

#include "Node/INativeInterfaceControl.h"
#include "Node/NodeAgent.h"
#include "Node/module/NodeClassDataRequest.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/FileUploadJob.h"
#include "agent/communication/GenericUniqueMessage.h"
#include "agent/communication/Message.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/SendContext.h"
#include "agent/communication/Target.h"
#include "agent/module/FileUpload.h"
#include "protocols/messages/filetransfer.pb-c.h"
#include "util/FileDescriptor.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/Preconditions.h"
#include "util/TaskExecutor.h"

namespace Node {
namespace module {

namespace ac = agent::communication;

namespace {

using UploadResponse =
    ac::Message<Protocols__Messages__FileUploadResponse, protocols__messages__file_upload_response__init>;

const std::int32_t CLASS_DATA = 17;
const std::uint32_t NODEJS_APP_BASE_DIR = 66;

util::Log* logOf(NodeAgent* agent) { return agent != nullptr ? agent->getLog() : nullptr; }

// Static callbacks use this instead of a captured pointer, which could outlive the module; they
// must handle null.
NodeClassDataModule* currentModule() {
    NodeAgent* agent = NodeAgent::getInstance();
    return agent != nullptr ? agent->getClassDataModule() : nullptr;
}

std::string applicationBaseDirectory(NodeAgent& agent) {
    std::string directory;
    return agent.findProcessGroupIdItem(NODEJS_APP_BASE_DIR, directory) ? directory : std::string();
}

// The directory's real path with one trailing '/'; empty when it has none.
std::string realDirectory(const std::string& directory) {
    if (directory.empty()) return std::string();
    char resolved[PATH_MAX];
    if (::realpath(directory.c_str(), resolved) == nullptr) return std::string();
    std::string text(resolved);
    // The closing '/' makes the prefix comparison in isBelow stop at a whole directory name.
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

// For the directory "/srv/app/", "/srv/app/a.js" is below it but "/srv/application/a.js" is not.
// An empty directory must be refused explicitly, because an empty prefix would match every path.
// Both arguments have to be real paths, since only text is compared.
bool isBelow(const std::string& path, const std::string& directory) {
    return !directory.empty() && path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0;
}

}  // namespace

NodeClassDataModule::~NodeClassDataModule() {
    pool_.reset();
    // No lock: the agent instance is gone, no finished callback reaches us.
    jobs_.clear();
}

void NodeClassDataModule::init(NodeAgent& agent) { initWithFileUpload(agent, agent.getFileUpload()); }

void NodeClassDataModule::initWithFileUpload(NodeAgent& agent, ::agent::module::FileUpload* fileUploader) {
    // Set before the handler is registered, because the handler relies on it as soon as a request
    // arrives.
    agent_ = &agent;
    KESTROVA_ASSERT_TEXT(fileUploader != NULL, "fileUploader != NULL");
    featureDisabled_ = agent.getFlagRegistry().getBoolFlag("debugNodeJsClassDataRequestFeatureDisabled", false);
    // The handler captures this module by pointer, so the module must exist for as long as the
    // handler can be called.
    fileUploader->registerHandler(CLASS_DATA,
                                  [this](const ac::BaseMessageContext& context, ac::MessageAllocator& allocator) {
                                      onFileUploadRequest(context, allocator);
                                  });
}

void NodeClassDataModule::onFileUploadRequest(const ac::BaseMessageContext& context, ac::MessageAllocator&) {
    const auto* request = reinterpret_cast<const Protocols__Messages__FileUploadRequest*>(context.message);
    const std::int64_t handleId = request->handleid;
    const std::uint32_t messageId = context.messageId;
    const std::int32_t requestingServer = request->requestingserver;
    util::Log* log = logOf(agent_);
    // The flag is read on each request, so a changed value applies from the next one on.
    if (featureDisabled_ && featureDisabled_->get()) {
        sendFileUploadResponse(handleId, messageId, requestingServer,
                               PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__FILE_ACCESS_DISABLED);
        KESTROVA_LOGF(log, util::Log::LOG_INFO,
                      "NodeClassDataModule: ClassData feature is disabled. Rejecting ClassData-requests.");
        return;
    }
    const std::string name = readTypeName(context);
    KESTROVA_LOGF(log, util::Log::LOG_INFO, "NodeClassDataModule: Received request for '%s'", name.c_str());
    // Covers both a descriptor that could not be unpacked and one without a name; readTypeName has
    // already logged which it was.
    if (name.empty()) {
        sendFileUploadResponse(handleId, messageId, requestingServer,
                               PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__FILE_NOT_FOUND);
        return;
    }
    auto classDataRequest =
        std::make_shared<NodeClassDataRequest>(name, request->chunksize, handleId, requestingServer, messageId, agent_);
    INativeInterfaceControl* control = agent_->getControl();
    // Once the request is queued, no response is sent from here. A missing control and a refused
    // request both fall through to the error response.
    if (control != nullptr && control->enqueueClassDataRequest(classDataRequest)) return;
    KESTROVA_LOGF(log, util::Log::LOG_INFO, "Did not enque request for '%s'", name.c_str());
    sendFileUploadResponse(handleId, messageId, requestingServer,
                           PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__INTERNAL_ERROR);
}

std::string NodeClassDataModule::readTypeName(const ac::BaseMessageContext& context) {
    const auto* request = reinterpret_cast<const Protocols__Messages__FileUploadRequest*>(context.message);
    util::Log* log = logOf(agent_);
    ac::Dispatcher* dispatcher = agent_->getDispatcher();
    // Without a dispatcher, the allocator that came with the message is used.
    ac::MessageAllocator& allocator = dispatcher != nullptr ? dispatcher->getMessageAllocator() : *context.allocator;
    Protocols__Messages__ClassDataDescriptor* descriptor = protocols__messages__class_data_descriptor__unpack(
        allocator.getProtobufCAllocator(), request->filedescriptor.len, request->filedescriptor.data);
    if (descriptor == nullptr) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "NodeClassDataModule: No valid ClassDataDescriptor found.");
        return std::string();
    }
    std::string name;
    const Protocols__Dispatching__String* value = descriptor->typeorfilename;
    if (value == nullptr || !value->has_value || value->value.len == 0) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "NodeClassDataModule: ClassDataDescriptor has no valid type name.");
    } else {
        // Copies the bytes by their length, as a protobuf string has no terminating zero to rely
        // on. The copy also has to be made before the descriptor that owns the bytes is freed
        // below.
        name.assign(reinterpret_cast<const char*>(value->value.data), value->value.len);
    }
    // Reached with and without a valid name, so the unpacked descriptor is released in both cases.
    ac::MessageAllocator::freeUnpacked(&descriptor->base);
    return name;
}

void NodeClassDataModule::sendFileUploadResponse(std::int64_t handleId, std::uint32_t messageId,
                                                 std::int32_t requestingServer, std::int32_t errorCode) {
    ac::Dispatcher* dispatcher = agent_ != nullptr ? agent_->getDispatcher() : nullptr;
    if (dispatcher == nullptr) return;
    const std::map<std::int32_t, std::vector<std::string>> collectors = agent_->getDumpSupportingCollectors();
    // The requester's id alone does not tell its kind: an id that is a key in the collector map is
    // addressed as a collector, any other as a server.
    const ac::Target target = collectors.count(requestingServer) != 0 ? ac::Target::Collector(requestingServer)
                                                                      : ac::Target::Server(requestingServer);
    ac::MessageAllocator& allocator = dispatcher->getMessageAllocator();
    UploadResponse response = UploadResponse::create(allocator);
    // In protobuf-c an optional field is serialized only when its has_ flag is set, so each value
    // needs its flag beside it.
    response->has_errorcode = 1;
    response->errorcode = static_cast<Protocols__Messages__FILEHANDLINGERRORCODE>(errorCode);
    response->has_handleid = 1;
    response->handleid = handleId;
    ac::DispatchableUniqueMessage holder = ac::DispatchableUniqueMessage::wrap(allocator, response.base());
    dispatcher->sendAsync(holder, ac::SendContext(0, target, PROTOCOLS__DISPATCHING__PRIORITY__NORMAL), messageId);
}

// The list's shared reference keeps the job alive until removeJob or the destructor drops it.
void NodeClassDataModule::addJob(const std::shared_ptr<ac::FileUploadJob>& job) {
    util::LockGuard guard(jobsLock_);
    jobs_.push_back(job);
}

void NodeClassDataModule::removeJob(const std::shared_ptr<ac::FileUploadJob>& job) {
    util::LockGuard guard(jobsLock_);
    // Compares by pointer; a job that is not in the list changes nothing. The caller still holds a
    // reference, so the job is not destroyed while the lock is held.
    jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), job), jobs_.end());
}

// Includes finished jobs whose removal task has not run yet.
std::size_t NodeClassDataModule::getJobCount() {
    util::LockGuard guard(jobsLock_);
    return jobs_.size();
}

void NodeClassDataModule::onJobFinished(const std::weak_ptr<ac::FileUploadJob>& job) {
    NodeAgent* agent = NodeAgent::getInstance();
    if (agent == nullptr || agent->getClassDataModule() == nullptr) return;
    try {
        // The removal is handed to the executor so that the last reference is not dropped on the
        // calling thread: a job's release joins its upload thread, and a thread cannot join
        // itself. The weak pointer keeps a waiting task from prolonging the job's life.
        agent->getTaskExecutor().addTask([job]() { removeFinishedJob(job); });
    } catch (const std::exception& error) {
        // The executor is shut down: the module's destructor releases the job.
        KESTROVA_LOGF(agent->getLog(), util::Log::LOG_INFO, "FileUploadJob not removed: %s", error.what());
    }
}

void NodeClassDataModule::removeFinishedJob(const std::weak_ptr<ac::FileUploadJob>& job) {
    std::shared_ptr<ac::FileUploadJob> finished = job.lock();
    NodeClassDataModule* module = currentModule();
    // The job may have been released, or the module destroyed, between queueing and running this
    // task.
    if (!finished || module == nullptr) return;
    module->removeJob(finished);
    KESTROVA_LOGF(module->agent_->getLog(), util::Log::LOG_INFO, "deleted FileUploadJob#%ld",
                  static_cast<long>(finished->getHandleId()));
    // The last reference goes here, on the task-executor thread, which joins the finished upload thread.
}

std::string NodeClassDataModule::servablePath(const std::string& name) const {
    if (agent_ == nullptr) return std::string();
    // The roots are resolved anew on each call. One that has no real path becomes empty and then
    // matches no file.
    const std::vector<std::string> roots = {realDirectory(applicationBaseDirectory(*agent_)),
                                            realDirectory(agent_->getManagedAgentRootPath())};
    return servablePathBelow(name, roots);
}

std::string NodeClassDataModule::servablePathBelow(const std::string& name, const std::vector<std::string>& roots) {
    // The C calls below would stop at a zero byte and so look at a different, shorter name than
    // the one checked here.
    if (name.empty() || name.find('\0') != std::string::npos) return std::string();
    // No ".." component, whatever the real path would say.
    for (std::size_t start = 0;;) {
        const std::size_t end = name.find('/', start);
        // Compares whole components: "a/../b" is refused at its second component, while "a/..b"
        // passes.
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) {
            return std::string();
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    char resolved[PATH_MAX];
    // Resolves symbolic links before the comparison with the roots, so a link inside a root that
    // points elsewhere is judged by its target. A file that does not exist fails here as well.
    if (::realpath(name.c_str(), resolved) == nullptr) return std::string();
    const std::string real(resolved);
    if (std::none_of(roots.begin(), roots.end(), [&real](const std::string& root) { return isBelow(real, root); })) {
        return std::string();
    }
    // O_NOFOLLOW refuses a last component that has become a link since it was resolved, and
    // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer.
    const util::FileDescriptor file(::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status;
    // The checks use the opened descriptor, so type and size belong to the same file. Directories,
    // pipes and devices are refused; a file of exactly MAX_FILE_BYTES is still accepted.
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > MAX_FILE_BYTES) {
        return std::string();
    }
    return real;
}

}  // namespace module
}  // namespace Node
