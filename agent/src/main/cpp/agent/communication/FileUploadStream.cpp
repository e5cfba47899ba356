/*
 * Cuts a ZIP stream into chunks of a fixed size and sends them one at a time, waiting for the
 * server's answer before going on. After init, upload may be called repeatedly while the archive
 * grows; a partly filled chunk, the chunk number and the running MD5 carry over between calls.
 * readChunk fills the buffer, a send method builds the request through fillChunk, sendWithRetries
 * repeats it on failure, and chunkAccepted moves on to the next chunk. Cancelling sets an atomic
 * flag, so another thread can do it during an upload.
 */
#include "agent/communication/FileUploadStream.h"

#include <stdexcept>

#include "agent/Agent.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/Message.h"
#include "agent/communication/ResponseErrorException.h"
#include "agent/communication/SyncRequest.h"
#include "agent/communication/dispatcher/EnumNames.h"
#include "protocols/messages/filetransfer.pb-c.h"
#include "util/HttpTransportException.h"
#include "util/Log.h"
#include "util/Sleep.h"
#include "util/ZipStream.h"

namespace agent {
namespace communication {

namespace {

using FirstChunkRequest = Message<Protocols__Messages__FileUploadFirstChunkRequest,
                                  protocols__messages__file_upload_first_chunk_request__init>;
using FirstChunkResponse = Message<Protocols__Messages__FileUploadFirstChunkResponse,
                                   protocols__messages__file_upload_first_chunk_response__init>;
using ChunkRequest =
    Message<Protocols__Messages__FileUploadChunkRequest, protocols__messages__file_upload_chunk_request__init>;
using ChunkResponse =
    Message<Protocols__Messages__FileUploadChunkResponse, protocols__messages__file_upload_chunk_response__init>;
using FileMetaData = Message<Protocols__Messages__FileMetaData, protocols__messages__file_meta_data__init>;

void logText(util::Log* log, int level, const std::string& text) { KESTROVA_LOGF(log, level, "%s", text.c_str()); }

// Throws when the server's answer refuses the chunk or names another handle.
template <class Response>
void checkResponse(const Response* response, std::int64_t handleId, std::int32_t& errorCode) {
    // Handed back through the reference before anything is thrown, so that sendWithRetries can
    // tell from the code whether a repeat makes sense.
    errorCode =
        response->has_errorcode ? response->errorcode : PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__NO_ERROR;
    if (errorCode != PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__NO_ERROR) {
        throw std::runtime_error(
            "received errorcode: " +
            dispatcher::enumValueName(protocols__messages__filehandling__error__code__descriptor, errorCode) + " (" +
            std::to_string(errorCode) + ")");
    }
    // A missing handle counts as 0 and so fails for any other handle. The code stays NO_ERROR in
    // that case, which makes the mismatch retriable.
    const std::int64_t received = response->has_handleid ? response->handleid : 0;
    if (received != handleId) {
        throw std::runtime_error("HandleId mismatch received: " + std::to_string(received) +
                                 ", expected: " + std::to_string(handleId));
    }
}

}  // namespace

// Waiting goes through a function object, so the pause between retries can be replaced. The target
// is a placeholder until init sets the real one.
FileUploadStream::FileUploadStream(Agent& agent)
    : log_(agent.getLog()),
      agent_(agent),
      dispatcher_(agent.getDispatcher()),
      sleeper_([](std::int64_t micros) { util::sleepMicroseconds(micros); }),
      target_(PROTOCOLS__DISPATCHING__ENTITY__TYPE__INVALID_ENTITY_TYPE, 0) {}

FileUploadStream::~FileUploadStream() = default;

// Puts the stream back to its starting state and must come before upload. The connection is
// borrowed and has to stay alive as long as chunks are sent.
void FileUploadStream::init(std::int64_t handleId, const Target& target, std::int32_t chunkSize,
                            dispatcher::ISyncConnection* connection) {
    handleId_ = handleId;
    target_ = target;
    chunkSize_ = chunkSize;
    connection_ = connection;
    fileName_.clear();
    fileSize_ = 0;
    lastModified_ = 0;
    filled_ = 0;
    chunkId_ = 0;
    transferred_.store(0);
    totalChunkCount_ = -1;
    cancelled_.store(false);
    totalDigest_.init();
    chunk_.reset();
    // A size of 0 or less leaves the buffer null, which upload takes as its sign to refuse.
    if (chunkSize > 0) chunk_.reset(new std::uint8_t[static_cast<std::size_t>(chunkSize)]);
}

// The flag is looked at before each continued chunk; a request or retry already running is not
// interrupted.
void FileUploadStream::cancel() { cancelled_.store(true); }

void FileUploadStream::setFileInfo(const std::string& name, std::int64_t size, std::int64_t lastModified) {
    fileName_ = name;
    fileSize_ = size;
    lastModified_ = lastModified;
}

bool FileUploadStream::readChunk(util::ZipStream& input) {
    // Continues behind the bytes kept from an earlier call. With a chunk size of 1000 and 300
    // bytes held, it asks for 700; if 200 arrive, filled_ becomes 500 and the result is false.
    input.read(reinterpret_cast<char*>(chunk_.get()) + filled_, chunkSize_ - filled_);
    if (input.bad()) throw std::runtime_error("error during reading from stream");
    const std::streamsize count = input.gcount();
    // The total digest takes in bytes as they are read, not as they are sent, so resending a chunk
    // does not count them twice.
    if (count > 0) totalDigest_.update(chunk_.get() + filled_, static_cast<std::int32_t>(count));
    filled_ += static_cast<std::int32_t>(count);
    return filled_ == chunkSize_;
}

bool FileUploadStream::upload(util::ZipStream& input, bool more) {
    if (!chunk_) {
        logText(log_, util::Log::LOG_WARNING, "FileUploadStream: Illegal ChunkSize configured");
        return false;
    }
    // The final call must be able to reach the end of the archive, which an open one does not have
    // yet.
    if (!more && !input.buffer().isClosed()) {
        logText(log_, util::Log::LOG_WARNING, "FileUploadStream: Reject closed upload on open zip stream");
        return false;
    }
    // A short read in an earlier call left the end-of-file state set; without clearing it, data
    // added since could not be read.
    input.clear();
    const bool final = !more;
    bool result = true;
    try {
        bool done = false;
        // Nothing transferred yet means the opening request, which has its own message type, is
        // still due.
        if (transferred_.load() == 0) {
            const bool full = readChunk(input);
            // More data may follow, so a partial chunk stays in the buffer for the next call and
            // counts as success.
            if (!final && !full) return true;
            // Reading exactly up to the end does not set end-of-file. With chunks of 1000, an
            // archive of 2500 bytes ends with a complete chunk of 500, while one of 2000 needs a
            // third, empty message to mark completion.
            sendFirstChunk(final && input.eof());
            done = !full || input.eof();
        }
        while (!done) {
            if (cancelled_.load() || input.bad() || input.eof()) {
                result = false;
                break;
            }
            const bool full = readChunk(input);
            // Leaves the partial chunk for the next call; the result stays true.
            if (!final && !full) break;
            std::int32_t transferProgress = -1;
            bool closed = false;
            const std::uint64_t total = input.buffer().getTotalSourceBytes(closed);
            // No progress while the total is unknown or nothing at all is to be read.
            if (closed && total > 0) {
                // Multiplying before dividing keeps the integer percentage: 300 of 1200 bytes
                // gives 30000 / 1200 = 25, where 300 / 1200 would give 0.
                transferProgress = static_cast<std::int32_t>(input.buffer().getBytesRead() * 100 / total);
            }
            sendContinuedChunk(transferProgress, final && input.eof());
            done = !full || input.eof();
        }
    } catch (const std::exception& error) {
        logText(log_, util::Log::LOG_INFO,
                "FileUploadStream: Upload of zipped stream failed. " + describe() + " - " +
                    Agent::getExceptionMessage(error));
        result = false;
    }
    // The last call gives the buffer back even when it failed, so another upload is refused until
    // init runs again.
    if (final) {
        fileName_.clear();
        chunk_.reset();
    }
    return result;
}

// Adds data and checksums to either request type. It runs again for each retry, so it must leave
// the chunk and the running digest unchanged.
template <class Request>
void FileUploadStream::fillChunk(MessageAllocator& allocator, Request* request, bool complete) {
    // An empty closing message carries neither data nor a chunk checksum.
    if (filled_ > 0) {
        md5_digest_t digest;
        util::MD5 chunkDigest;
        chunkDigest.update(chunk_.get(), filled_);
        chunkDigest.final(digest);
        request->has_chunk = true;
        // The message gets its own copy, because chunk_ must still hold the bytes if the send has
        // to be repeated.
        request->chunk = detail::copyBytes(allocator, chunk_.get(), static_cast<std::size_t>(filled_));
        request->has_md5chunk = true;
        request->md5chunk = detail::copyBytes(allocator, digest, sizeof digest);
    }
    if (complete) {
        request->has_transfercomplete = true;
        request->transfercomplete = true;
    }
    // Chunk numbers start at 1, so an unset count of -1 does not match and completion alone
    // decides.
    if (complete || chunkId_ == totalChunkCount_) {
        md5_digest_t digest;
        // Finishing a digest ends it, so this is done on a copy; a retry can then compute the same
        // total again.
        util::MD5 total = totalDigest_;
        total.final(digest);
        request->has_md5total = true;
        request->md5total = detail::copyBytes(allocator, digest, sizeof digest);
    }
}

std::string FileUploadStream::describe() const {
    return "handleId: " + std::to_string(handleId_) + ", transferred: " + std::to_string(transferred_.load()) +
           ", chunkId: " + std::to_string(chunkId_);
}

void FileUploadStream::sendFirstChunk(bool complete) {
    // The number is not part of this request, but it appears in log texts and makes the following
    // chunk number 2.
    chunkId_ = 1;
    // A new request is built for each attempt inside the lambda.
    sendWithRetries(false, [&](std::int32_t& errorCode) {
        MessageAllocator& allocator = dispatcher_->getMessageAllocator();
        FirstChunkRequest request = FirstChunkRequest::create(allocator);
        try {
            request->has_handleid = true;
            request->handleid = handleId_;
            if (totalChunkCount_ != -1) {
                request->has_totalchunkcount = true;
                request->totalchunkcount = totalChunkCount_;
            }
            fillChunk(allocator, request.get(), complete);
            if (!fileName_.empty()) {
                FileMetaData metadata = FileMetaData::create(allocator);
                // Linked before its fields are filled, so freeing the request also frees the
                // metadata if the file name cannot be stored.
                request->metadata = metadata.get();
                metadata->filename =
                    detail::createString(allocator, fileName_.data(), fileName_.size(), agent_.getCodePage());
                metadata->filesize = fileSize_;
                metadata->lastmodified = lastModified_;
            }
        } catch (...) {
            MessageAllocator::freeUnpacked(request.base());
            throw;
        }
        std::optional<BaseMessageContext> response = sendSyncRequest<FirstChunkResponse>(
            *dispatcher_, request, SendContext(0, target_, PROTOCOLS__DISPATCHING__PRIORITY__NORMAL), connection_);
        if (!response) throw IllegalResponseException("no response to the first chunk");
        checkResponse(reinterpret_cast<const Protocols__Messages__FileUploadFirstChunkResponse*>(response->message),
                      handleId_, errorCode);
    });
    // Reached only after an accepted answer; a final failure leaves by exception and keeps the
    // counters as they were.
    chunkAccepted();
}

void FileUploadStream::sendContinuedChunk(std::int32_t transferProgress, bool complete) {
    sendWithRetries(true, [&](std::int32_t& errorCode) {
        MessageAllocator& allocator = dispatcher_->getMessageAllocator();
        ChunkRequest request = ChunkRequest::create(allocator);
        try {
            request->handleid = handleId_;
            request->chunkid = chunkId_;
            fillChunk(allocator, request.get(), complete);
            if (processingProgress_ != -1) {
                request->has_processingprogress = true;
                request->processingprogress = processingProgress_;
            }
            if (transferProgress != -1) {
                request->has_transferprogress = true;
                request->transferprogress = transferProgress;
            }
        } catch (...) {
            MessageAllocator::freeUnpacked(request.base());
            throw;
        }
        std::optional<BaseMessageContext> response = sendSyncRequest<ChunkResponse>(
            *dispatcher_, request, SendContext(0, target_, PROTOCOLS__DISPATCHING__PRIORITY__NORMAL), connection_);
        if (!response) throw IllegalResponseException("no response to the chunk");
        const auto* answer = reinterpret_cast<const Protocols__Messages__FileUploadChunkResponse*>(response->message);
        checkResponse(answer, handleId_, errorCode);
        // A missing number counts as 0, which differs from every number sent here, as those start
        // at 2.
        const std::int32_t received = answer->has_chunkid ? answer->chunkid : 0;
        if (received != chunkId_) {
            throw std::runtime_error("ChunkId mismatch received: " + std::to_string(received) +
                                     ", expected: " + std::to_string(chunkId_));
        }
    });
    chunkAccepted();
}

// Makes one attempt and up to MAX_RETRIES repeats, then lets the last exception through. The
// continued flag affects logging alone: failed attempts at the first chunk are not logged one by
// one.
void FileUploadStream::sendWithRetries(bool continued, const std::function<void(std::int32_t& errorCode)>& attempt) {
    for (int retries = 0;; ++retries) {
        // Starts afresh on each attempt, so a code from an earlier answer cannot decide about a
        // later failure.
        std::int32_t errorCode = PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__NO_ERROR;
        try {
            attempt(errorCode);
            return;
        } catch (const util::HttpTransportException& error) {
            if (continued) {
                logText(log_, util::Log::LOG_INFO,
                        "FileUploadStream: HttpTransportException while sending chunk. " + describe() +
                            ", retries: " + std::to_string(retries) + " - " + Agent::getExceptionMessage(error));
            }
            if (retries >= MAX_RETRIES) throw;
            // Only transport errors wait before the repeat; other retriable failures are tried
            // again at once.
            sleeper_(TRANSPORT_RETRY_DELAY_MICROS);
        } catch (const ResponseErrorException&) {
            throw;
        } catch (const std::exception& error) {
            if (continued) {
                logText(log_, util::Log::LOG_INFO,
                        "FileUploadStream: Exception while sending chunk. " + describe() +
                            ", retries: " + std::to_string(retries) + " - " + Agent::getExceptionMessage(error));
            }
            // NO_ERROR means the attempt failed without a refusal from the server, such as a wrong
            // handle or chunk number. Of the refusals, only RESEND_CHUNK is worth a repeat.
            const bool retriable = errorCode == PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__NO_ERROR ||
                                   errorCode == PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__RESEND_CHUNK;
            if (!retriable || retries >= MAX_RETRIES) throw;
        }
    }
}

void FileUploadStream::chunkAccepted() {
    // Raised before the callback, which can then read the new total. A value above 0 also makes
    // later upload calls skip the first-chunk request.
    transferred_.fetch_add(static_cast<std::uint64_t>(filled_));
    if (progressCallback_) {
        try {
            progressCallback_();
        } catch (const std::exception& error) {
            logText(log_, util::Log::LOG_WARNING,
                    "FileUploadStream: Exception thrown in progress callback! " + Agent::getExceptionMessage(error));
        }
    }
    // Number and buffer move on only now, so each retry before this point sent the same bytes
    // under the same number.
    ++chunkId_;
    filled_ = 0;
}

}  // namespace communication
}  // namespace agent
