/*
 * Answers file list requests by scanning the directory of the current log file, and upload
 * requests by checking the path, reading the first chunk into the answer and queueing the rest.
 * The request handler and the upload thread share the queue and the thread pointer under
 * queueMutex_; queueSignal_ wakes the thread, which takes one upload at a time and sends chunks 1
 * and up as events. setAgent must come first, since the handlers and the thread use the agent
 * without a check. Failures after the answer exists become an error code in it instead of an
 * exception.
 */
#include "agent/module/FileProviderImpl.h"

#include <apr_file_info.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "agent/Agent.h"
#include "agent/communication/BaseMessageContext.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/GenericUniqueMessage.h"
#include "agent/communication/Message.h"
#include "protocols/messages/filetransfer.pb-c.h"
#include "util/AgentLog.h"
#include "util/LockGuard.h"
#include "util/Path.h"
#include "util/consumption/ThreadScope.h"

namespace agent {
namespace module {

namespace {

using FileListResponse =
    communication::Message<Protocols__Messages__FileListResponse, protocols__messages__file_list_response__init>;
using FileUploadResponse =
    communication::Message<Protocols__Messages__FileUploadResponse, protocols__messages__file_upload_response__init>;
using FileChunkEvent =
    communication::Message<Protocols__Messages__FileChunkEvent, protocols__messages__file_chunk_event__init>;
using FileMetaData =
    communication::Message<Protocols__Messages__FileMetaData, protocols__messages__file_meta_data__init>;

// A file descriptor closed when the scope ends.
struct ScopedFd {
    int fd;
    ~ScopedFd() {
        // A negative descriptor means nothing was opened, so a failed open needs no separate
        // cleanup path.
        if (fd >= 0) ::close(fd);
    }
};

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // "/var/log/agent.log" gives "/var/log"; a bare "agent.log" gives ".", the current directory.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The extension of a path's last component, dot included; "" without one.
std::string extensionOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: "/var/log.d/agent" gives "", while
    // "/var/log/agent.1.log" gives ".log", from the last dot only.
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string() : path.substr(dot);
}

Protocols__Messages__FileMetaData* metadataOf(communication::MessageAllocator& allocator, const std::string& path,
                                              std::int64_t size, std::int64_t modifiedMillis, std::uint16_t codePage) {
    FileMetaData metadata = FileMetaData::create(allocator);
    try {
        metadata->filename = communication::detail::createString(allocator, path.data(), path.size(), codePage);
    } catch (...) {
        // No response refers to the metadata yet, so a failed string copy has to free it here
        // before the exception goes on to the caller.
        communication::MessageAllocator::freeUnpacked(metadata.base());
        throw;
    }
    metadata->filesize = size;
    metadata->lastmodified = modifiedMillis;
    return metadata.get();
}

communication::SendContext sendContextFor(std::int32_t requestingServer) {
    return communication::SendContext(0, communication::Target::Server(requestingServer),
                                      PROTOCOLS__DISPATCHING__PRIORITY__NORMAL);
}

}  // namespace

FileProviderImpl::FileProviderImpl() : queueSignal_(pool_.get(), false) {}

FileProviderImpl::~FileProviderImpl() = default;

std::int64_t FileProviderImpl::chunkCount(std::int64_t fileSize, std::int32_t chunkSize) {
    if (fileSize <= 0 || chunkSize <= 0) return 0;
    // Rounds up without floating point: 1200000 bytes in chunks of 524288 give 1724287 / 524288 =
    // 3, and exactly 1048576 bytes give 2. An empty file has no chunks.
    return (fileSize + chunkSize - 1) / chunkSize;
}

std::string FileProviderImpl::readChunk(const std::string& path, std::int64_t index, std::int32_t chunkSize,
                                        std::int64_t fileSize) {
    const std::int64_t offset = index * static_cast<std::int64_t>(chunkSize);
    // The last chunk is cut to what remains: for 1200000 bytes, chunk 2 starts at 1048576 and
    // wants 151424 bytes. An empty file, or an index past the end, gives an empty string without
    // opening anything.
    const std::int64_t wanted = std::min<std::int64_t>(fileSize - offset, chunkSize);
    if (wanted <= 0) return std::string();
    ScopedFd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    std::string bytes(static_cast<std::size_t>(wanted), '\0');
    std::size_t filled = 0;
    // One pread may deliver fewer bytes than asked for, so the loop continues at offset plus
    // filled until the chunk is complete. An interrupted call is repeated and does not count as a
    // failure.
    while (filled < bytes.size()) {
        const ssize_t count = ::pread(file.fd, &bytes[filled], bytes.size() - filled,
                                      static_cast<off_t>(offset + static_cast<std::int64_t>(filled)));
        if (count < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
        }
        // Zero means the end of the file. The loop stops with what it has, and the lines below
        // decide between a shorter chunk and an error.
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled == 0) throw std::runtime_error("end of file before offset " + std::to_string(offset) + " of " + path);
    bytes.resize(filled);  // the file shrank: a shorter chunk
    return bytes;
}

Protocols__Messages__FileListResponse* FileProviderImpl::handleFileListRequest(
    const communication::BaseMessageContext& request, communication::MessageAllocator& allocator) {
    util::AgentLog* log = agent_->getLog();
    FileListResponse response = FileListResponse::create(allocator);
    const auto* list = reinterpret_cast<const Protocols__Messages__FileListRequest*>(request.message);
    if (list->filetypeid != PROTOCOLS__MESSAGES__FILETYPEID__LOG_FILE) {
        response->has_errorcode = true;
        response->errorcode = PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__UNSUPPORTED_FILETYPEID;
        return response.get();
    }
    const std::string logPath = log != nullptr ? log->getCurrentFilePath() : std::string();
    // Without a current log file there is no directory to list; the answer is then an empty list
    // with no error code.
    if (logPath.empty()) return response.get();
    const std::string directory = directoryOf(logPath);
    const std::string extension = extensionOf(logPath);
    try {
        util::AprPool pool;
        apr_dir_t* handle = nullptr;
        const apr_status_t status = apr_dir_open(&handle, directory.c_str(), pool.get());
        if (status != APR_SUCCESS)
            throw std::runtime_error("cannot open the directory (APR status " + std::to_string(status) + ")");
        // Closes the directory on every way out of the block, the exceptions thrown inside the
        // loop included. It is declared after the pool, so it runs before the pool is destroyed.
        struct Closer {
            apr_dir_t* handle;
            ~Closer() { apr_dir_close(handle); }
        } closer{handle};
        apr_finfo_t info;
        for (;;) {
            const apr_status_t read =
                apr_dir_read(&info, APR_FINFO_NAME | APR_FINFO_TYPE | APR_FINFO_SIZE | APR_FINFO_MTIME, handle);
            // APR reports the end of the directory as ENOENT, so this is the normal way out of the
            // loop.
            if (APR_STATUS_IS_ENOENT(read)) break;
            // APR_INCOMPLETE only says that some requested fields are missing; the entry is still
            // usable, and info.valid is checked further down for the two fields needed.
            if (read != APR_SUCCESS && read != APR_INCOMPLETE) {
                throw std::runtime_error("cannot read the directory (APR status " + std::to_string(read) + ")");
            }
            if (info.name == nullptr || info.filetype != APR_REG) continue;
            const std::string path = directory + "/" + info.name;
            // Selects by extension alone: with "agent.log" as the current file, "agent.1.log" is
            // listed as well, and "agent.txt" is not.
            if (extensionOf(path) != extension) continue;
            if ((info.valid & (APR_FINFO_SIZE | APR_FINFO_MTIME)) != (APR_FINFO_SIZE | APR_FINFO_MTIME)) {
                throw std::runtime_error("no size or modification time for " + path);
            }
            // APR times are in microseconds and the message wants milliseconds, so
            // 1700000000123456 becomes 1700000000123.
            Protocols__Messages__FileMetaData* metadata =
                metadataOf(allocator, path, info.size, info.mtime / 1000, agent_->getCodePage());
            response.append(allocator, &Protocols__Messages__FileListResponse::n_files,
                            &Protocols__Messages__FileListResponse::files, metadata);
        }
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Exception reading directory entries in '%s': %s", directory.c_str(),
                      error.what());
        // Entries appended before the failure stay in the answer, so a list with an error code may
        // be partly filled.
        response->has_errorcode = true;
        response->errorcode = PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__INTERNAL_ERROR;
    }
    return response.get();
}

bool FileProviderImpl::servedPath(const std::string& requested, const std::string& logDirectory, std::string& resolved,
                                  std::string& reason) {
    resolved.clear();
    std::string directory;
    // The directory is resolved as well as the requested path, so that both are in the same form
    // when their beginnings are compared.
    if (logDirectory.empty() || !util::Path::resolve(logDirectory, directory).isSuccess()) {
        reason = "no log directory";
        return false;
    }
    if (requested.empty()) {
        reason = "no file named";
        return false;
    }
    const util::Result result = util::Path::resolve(requested, resolved);
    if (!result.isSuccess()) {
        reason = result.getMessage();
        resolved.clear();
        return false;
    }
    // The slash is part of the comparison, so "/var/log/agent-old/a.log" does not pass for the
    // directory "/var/log/agent". The directory itself fails too, since it lacks the slash.
    if (resolved.compare(0, directory.size() + 1, directory + "/") != 0) {
        reason = "outside the log directory";
        resolved.clear();
        return false;
    }
    return true;
}

Protocols__Messages__FileUploadResponse* FileProviderImpl::handleFileUploadRequest(
    const communication::BaseMessageContext& request, communication::MessageAllocator& allocator) {
    util::AgentLog* log = agent_->getLog();
    FileUploadResponse response = FileUploadResponse::create(allocator);
    const auto* upload = reinterpret_cast<const Protocols__Messages__FileUploadRequest*>(request.message);
    const char* bytes = reinterpret_cast<const char*>(upload->filedescriptor.data);
    // The field is a byte array with a length and need not end in a zero byte, so strnlen keeps
    // the scan within len. Missing data becomes an empty path, which servedPath refuses.
    const std::string path(bytes != nullptr ? bytes : "",
                           bytes != nullptr ? strnlen(bytes, upload->filedescriptor.len) : 0);
    try {
        std::string resolved;
        std::string reason;
        struct stat status;
        ScopedFd file{-1};
        // Only what the agent itself wrote is served: a regular file inside
        // its log directory, reached without a link out of it.
        const std::string logPath = log != nullptr ? log->getCurrentFilePath() : std::string();
        if (servedPath(path, logPath.empty() ? std::string() : directoryOf(logPath), resolved, reason)) {
            file.fd = ::open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            // The order matters: fstat needs an open descriptor, and st_mode is only filled once
            // fstat succeeds. Clearing resolved is what marks the failure for the check below.
            if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
                reason = "no regular file";
                resolved.clear();
            }
        } else {
            resolved.clear();
        }
        if (resolved.empty()) {
            KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Upload of '%s' failed: %s", path.c_str(), reason.c_str());
            response->has_errorcode = true;
            response->errorcode = PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__FILE_NOT_FOUND;
            return response.get();
        }
        KESTROVA_LOGF(log, util::Log::LOG_INFO, "Upload of '%s' requested", path.c_str());
        const std::int64_t fileSize = status.st_size;
        // Seconds and nanoseconds are joined into milliseconds: 1700000000 s and 123456789 ns give
        // 1700000000123.
        const std::int64_t modifiedMillis =
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
        // The metadata carries the path as the server sent it, while the reads below use the
        // resolved one.
        response->metadata = metadataOf(allocator, path, fileSize, modifiedMillis, agent_->getCodePage());
        // A chunk size of 0 or below would divide by zero and never advance.
        const std::int32_t chunkSize = upload->chunksize > 0 ? upload->chunksize : DEFAULT_CHUNK_SIZE;
        const std::int64_t chunks = chunkCount(fileSize, chunkSize);
        response->has_totalchunkcount = true;
        response->totalchunkcount = static_cast<std::int32_t>(chunks);
        response->has_handleid = true;
        response->handleid = upload->has_handleid ? upload->handleid : 0;
        // Read before anything is queued: if it throws, the catch block marks the answer as failed
        // and no later chunks follow for it.
        const std::string first = readChunk(resolved, 0, chunkSize, fileSize);
        response->has_chunk = true;
        response->chunk = communication::detail::copyBytes(allocator, first.data(), first.size());
        if (chunks > 1) {
            util::LockGuard guard(queueMutex_);
            // The thread is started by the first file that needs more than one chunk. The check is
            // made under the lock that stop() also holds when it takes the thread away, so two
            // requests cannot both start one.
            if (!uploadThread_) {
                uploadThread_.reset(new UploadThread([](FileProviderImpl* self) { return self->uploadLoop(); }, this));
                uploadThread_->start();
            }
            // The entry holds copies of all that the thread needs, because the request and its
            // answer are not kept for it.
            uploadQueue_.push_back(PendingUpload{resolved, upload->has_handleid ? upload->handleid : 0,
                                                 upload->has_requestingserver ? upload->requestingserver : 0, chunkSize,
                                                 fileSize});
            queueSignal_.signal();
        }
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Upload of '%s' failed: %s", path.c_str(),
                      Agent::getExceptionMessage(error).c_str());
        response->has_errorcode = true;
        response->errorcode = PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__INTERNAL_ERROR;
    }
    return response.get();
}

int FileProviderImpl::uploadLoop() {
    util::consumption::ThreadScope* scope = nullptr;
    try {
        util::consumption::ThreadScope::create(scope, agent_->getConsumptionHandler(), "fileprovider");
    } catch (const std::exception&) {
        scope = nullptr;  // the uploads go on unmeasured
    }
    // Read between uploads, not between chunks: the upload being sent is finished, and those
    // queued behind it are left unsent once a stop is requested.
    while (!stopRequested_.load()) {
        try {
            queueSignal_.wait();
        } catch (const std::exception&) {
            break;  // no signal can reach the thread any more
        }
        PendingUpload upload;
        {
            util::LockGuard guard(queueMutex_);
            util::consumption::ThreadScope::update(scope);
            // stop() signals without adding an entry, so waking to an empty queue is normal; the
            // loop condition then sees the flag.
            if (uploadQueue_.empty()) continue;
            upload = uploadQueue_.front();
            uploadQueue_.pop_front();
        }
        // Runs without the lock, so that new requests can be queued while this file is read and
        // sent.
        sendChunks(upload);
    }
    util::consumption::ThreadScope::finish(scope);
    return 0;
}

void FileProviderImpl::sendChunks(const PendingUpload& upload) {
    util::AgentLog* log = agent_->getLog();
    communication::Dispatcher* dispatcher = agent_->getDispatcher();
    if (dispatcher == nullptr) return;
    communication::MessageAllocator& allocator = dispatcher->getMessageAllocator();
    // Chunk 0 went out in the answer. For 1200000 bytes in chunks of 524288 the loop sends 1 and 2
    // and ends at 3, where 1572864 is past the size, in line with chunkCount. The 64-bit index
    // keeps the product in 64 bits.
    for (std::int64_t index = 1; index * upload.chunkSize < upload.fileSize; ++index) {
        Protocols__Messages__FileChunkEvent* built = nullptr;
        try {
            FileChunkEvent event = FileChunkEvent::create(allocator);
            // Remembers the message while this method still holds it, so the catch block can turn
            // the same event into an error report that already has its handle and chunk ids.
            built = event.get();
            event->handleid = upload.handleId;
            event->chunkid = static_cast<std::int32_t>(index);
            const std::string bytes = readChunk(upload.path, index, upload.chunkSize, upload.fileSize);
            event->has_chunk = true;
            event->chunk = communication::detail::copyBytes(allocator, bytes.data(), bytes.size());
            built = nullptr;  // the send takes the message over, whatever happens
            dispatcher->sendSyncEvent(event.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__FILE_UPLOAD_CHUNK,
                                      sendContextFor(upload.requestingServer), nullptr);
        } catch (const std::exception& error) {
            // Also an exhausted message allocator: this file is dropped, the thread goes on.
            KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Exception uploading file chunks for '%s': %s",
                          upload.path.c_str(), Agent::getExceptionMessage(error).c_str());
            // Null here means that the event was never created or was already given to the send;
            // in both cases there is no message left to report with.
            if (built != nullptr) {
                built->has_errorcode = true;
                built->errorcode = PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__INTERNAL_ERROR;
                try {
                    communication::DispatchableUniqueMessage holder =
                        communication::DispatchableUniqueMessage::wrap(allocator, &built->base);
                    dispatcher->sendAsync(holder, sendContextFor(upload.requestingServer), 0);
                } catch (const std::exception& sendError) {
                    KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Exception uploading file chunks for '%s': %s",
                                  upload.path.c_str(), Agent::getExceptionMessage(sendError).c_str());
                }
            }
            // The remaining chunks are given up after the first failure; the upload loop goes on
            // with the next queued file.
            return;
        }
    }
}

void FileProviderImpl::stop(bool forkedChild) {
    // Set before the signal, so that the thread finds the flag once it has been woken.
    stopRequested_.store(true);
    // Only the thread that called fork exists in the child, so there is no upload thread to join,
    // and the mutex may have been held by a thread that is gone.
    if (forkedChild) return;
    std::unique_ptr<UploadThread> thread;
    {
        util::LockGuard guard(queueMutex_);
        queueSignal_.signal();
        // The thread is taken out under the lock but joined outside it: uploadLoop locks the same
        // mutex, and joining while holding it could wait forever.
        thread.swap(uploadThread_);
    }
    thread.reset();  // joins after the upload being sent
}

}  // namespace module
}  // namespace agent
