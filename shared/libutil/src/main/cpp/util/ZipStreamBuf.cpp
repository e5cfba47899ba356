#include "util/ZipStreamBuf.h"

#include <apr_file_info.h>
#include <apr_file_io.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ios>
#include <stdexcept>

#include "util/AprErrorText.h"
#include "util/AprException.h"
#include "util/File.h"
#include "util/FlagRegistry.h"
#include "util/IRuntime.h"
#include "util/Log.h"
#include "util/ScopedLock.h"
#include "util/zip/ZipWriter.h"

namespace util {

namespace {

// Free space each step needs before it runs, so that no ZIP writer call
// outside the central directory ever meets a full window.
constexpr size_t OPEN_ELEMENT_SPACE = 2048;
constexpr size_t WRITE_DATA_SPACE = 65536;
constexpr size_t CLOSE_ELEMENT_SPACE = 128 * 1024 + 16;
constexpr size_t FLUSH_SPACE = 128 * 1024 + 16;
constexpr size_t CLOSE_ZIP_SPACE = 4096;
constexpr size_t CHUNK_SIZE = 16384;

// The path with every link resolved; empty when it cannot be resolved.
std::string resolvedPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

ZipStreamBuf::ZipStreamBuf(IRuntime* runtime)
    : log_(runtime != nullptr ? runtime->getLog() : nullptr),
      pool_(nullptr),
      mutex_(pool_.get(), APR_THREAD_MUTEX_NESTED),
      totalSourceBytes_(0),
      closed_(false),
      state_(IDLE),
      buffer_(new char[BUFFER_SIZE]),
      chunk_(new char[CHUNK_SIZE]),
      bytesWritten_(0),
      bytesRead_(0),
      debug_(runtime != nullptr && runtime->getFlagRegistry().getBoolFlag("debugZipStreamNative", false)->get()),
      failed_(false) {
    // An empty get area at the buffer's end: no archive started yet.
    char* end = buffer_.get() + BUFFER_SIZE;
    setg(end, end, end);
}

ZipStreamBuf::~ZipStreamBuf() {
    // Release the window first, so that finishing an abandoned archive writes
    // nowhere.
    buffer_.reset();
    setg(nullptr, nullptr, nullptr);
    if (writer_) {
        try {
            (void)zip::zipCloseResumable(std::move(writer_), nullptr);
        } catch (...) {
            // nothing can be reported from a destructor
        }
    }
}

size_t ZipStreamBuf::freeSpace() const { return static_cast<size_t>(buffer_.get() + BUFFER_SIZE - egptr()); }

bool ZipStreamBuf::addSource(const std::string& path, const std::string& nameInZip, uint64_t start, int64_t size) {
    if (isClosed()) {
        KESTROVA_LOGF(log_, Log::LOG_WARNING, "ZipStreamBuf: addSource on closed stream ignored: %s", path.c_str());
        return false;
    }
    int64_t fileSize = 0;
    apr_time_t modificationTime = 0;
    try {
        AprSubPool pool(pool_.get());
        const DirectoryEntry entry =
            File::stat(path, pool.get(), false, APR_FINFO_TYPE | APR_FINFO_SIZE | APR_FINFO_MTIME);
        if (!entry.isRegularFile()) {
            KESTROVA_LOGF(log_, Log::LOG_WARNING, "ZipStreamBuf: ignoring non regular file %s", path.c_str());
            return false;
        }
        fileSize = entry.getSize();
        modificationTime = entry.getModificationTime();
    } catch (const AprException& e) {
        KESTROVA_LOGF(log_, Log::LOG_INFO, "ZipStreamBuf: Failed to stat file '%s' reason: %s", path.c_str(),
                      e.getMessage().c_str());
        return false;
    } catch (const std::exception& e) {
        KESTROVA_LOGF(log_, Log::LOG_INFO, "ZipStreamBuf: Failed to stat file '%s' failed: %s", path.c_str(), e.what());
        return false;
    }
    std::string realPath = resolvedPath(path);
    if (realPath.empty()) {
        KESTROVA_LOGF(log_, Log::LOG_INFO, "ZipStreamBuf: Failed to stat file '%s' reason: %s", path.c_str(),
                      std::strerror(errno));
        return false;
    }
    if (static_cast<uint64_t>(fileSize) < start) {
        KESTROVA_LOGF(log_, Log::LOG_WARNING, "ZipStreamBuf: file %s to small size=%ld, start=%lu", path.c_str(),
                      static_cast<long>(fileSize), static_cast<unsigned long>(start));
        return false;
    }
    // Any negative size takes the rest of the file, as -1 does.
    uint64_t count = static_cast<uint64_t>(fileSize) - start;
    if (size >= 0 && static_cast<uint64_t>(size) <= count) count = static_cast<uint64_t>(size);
    if (debug_) {
        KESTROVA_LOGF(log_, Log::LOG_DEBUG, "ZipStreamBuf: Added source file '%s', start: %lu, size: %ld", path.c_str(),
                      static_cast<unsigned long>(start), static_cast<long>(size));
    }
    std::unique_ptr<Element> element(new Element{path, nameInZip, modificationTime, static_cast<int64_t>(start),
                                                 size < 0 ? -1 : size, std::move(realPath)});
    ScopedLock lock(mutex_);
    queue_.push_back(std::move(element));
    totalSourceBytes_ += count;
    return true;
}

void ZipStreamBuf::closeSources() {
    ScopedLock lock(mutex_);
    closed_ = true;
    if (debug_) {
        KESTROVA_LOGF(log_, Log::LOG_DEBUG, "ZipStreamBuf: source closed NumElements: %lu totalBytes: %lu",
                      static_cast<unsigned long>(queue_.size()), static_cast<unsigned long>(totalSourceBytes_));
    }
}

bool ZipStreamBuf::isClosed() {
    ScopedLock lock(mutex_);
    return closed_;
}

uint64_t ZipStreamBuf::getTotalSourceBytes(bool& closed) {
    ScopedLock lock(mutex_);
    closed = closed_;
    return totalSourceBytes_;
}

bool ZipStreamBuf::takeNextElement() {
    file_ = FileDescriptor(-1);
    current_.reset();
    ScopedLock lock(mutex_);
    if (!queue_.empty()) {
        current_ = std::move(queue_.front());
        queue_.pop_front();
    }
    return closed_;
}

ZipStreamBuf::int_type ZipStreamBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (failed_ || !buffer_) return traits_type::eof();
    char* const start = buffer_.get();
    try {
        if (eback() == start + BUFFER_SIZE) {
            takeNextElement();
            if (!current_) {
                KESTROVA_LOGF(log_, Log::LOG_INFO, "ZipStreamBuf: FileList is empty!");
                return traits_type::eof();
            }
            state_ = OPEN_ELEMENT;
            setg(start, start, start);
            if (debug_) KESTROVA_LOGF(log_, Log::LOG_DEBUG, "ZipStreamBuf: opening zip");
            writer_ = zip::ZipWriter::open(*this);
            if (!writer_) fail("ZipStreamBuf: Failed to create zip file!");
            pump();
        } else {
            // Keep the last bytes of the window for putting back.
            const size_t keep = std::min(PUT_BACK_SIZE, static_cast<size_t>(egptr() - eback()));
            std::memmove(start, egptr() - keep, keep);
            setg(start, start + keep, start + keep);
            if (state_ != IDLE) pump();
        }
    } catch (...) {
        failed_ = true;
        throw;
    }
    return gptr() < egptr() ? traits_type::to_int_type(*gptr()) : traits_type::eof();
}

size_t ZipStreamBuf::write(const void* data, size_t length) {
    if (!buffer_) return length;
    const size_t free = freeSpace();
    if (debug_) {
        KESTROVA_LOGF(log_, Log::LOG_DEBUG, "ZipStreamBuf: onWrite %lu bytes, free: %lu",
                      static_cast<unsigned long>(length), static_cast<unsigned long>(free));
    }
    size_t taken = length;
    if (length > free) {
        if (state_ != FLUSH_CENTRAL_DIRECTORY) {
            KESTROVA_LOGF(log_, Log::LOG_SEVERE, "ZipStreamBuf: To less space in buffer! size=%lu, free=%lu",
                          static_cast<unsigned long>(length), static_cast<unsigned long>(free));
        }
        taken = free;
    }
    if (taken > 0) {
        char* end = egptr();
        std::memcpy(end, data, taken);
        setg(eback(), gptr(), end + taken);
        bytesWritten_ += taken;
    }
    return taken;
}

void ZipStreamBuf::pump() {
    for (;;) {
        bool progress = openElement();
        progress = writeElementData() || progress;
        progress = closeElement() || progress;
        switch (state_) {
            case NEXT_ELEMENT: {
                const bool closed = takeNextElement();
                if (current_) {
                    state_ = OPEN_ELEMENT;
                    continue;
                }
                if (closed) {
                    state_ = FLUSH_CENTRAL_DIRECTORY;
                    if (flushCentralDirectory()) closeZip();
                    return;
                }
                if (progress) continue;
                return;
            }
            case FLUSH_CENTRAL_DIRECTORY:
                if (flushCentralDirectory()) closeZip();
                return;
            case CLOSE_ZIP:
                closeZip();
                return;
            default:
                if (progress) continue;
                return;
        }
    }
}

bool ZipStreamBuf::openElement() {
    if (state_ != OPEN_ELEMENT || freeSpace() < OPEN_ELEMENT_SPACE) return false;
    const Element& element = *current_;
    if (debug_) KESTROVA_LOGF(log_, Log::LOG_DEBUG, "ZipStreamBuf: Opening file %s", element.path.c_str());
    try {
        {
            FileDescriptor file(::open(element.realPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            struct stat info {};
            if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
                throw std::runtime_error("open fails");
            }
            file_ = std::move(file);
        }
        const apr_time_t time = element.modificationTime != 0 ? element.modificationTime : apr_time_now();
        const std::time_t seconds = static_cast<std::time_t>(apr_time_sec(time));
        // The upload thread runs beside the agent's others: never the shared
        // buffer of localtime.
        std::tm date{};
        localtime_r(&seconds, &date);
        const int status = writer_->openNewFileInZip(element.nameInZip, date, -1);
        if (status != zip::ZIP_STATUS_OK) {
            throw std::ios_base::failure("OpenNewFileInZip failed: " + std::to_string(status));
        }
        state_ = WRITE_DATA;
    } catch (const std::ios_base::failure& e) {
        KESTROVA_LOGF(log_, Log::LOG_WARNING, "ZipStreamBuf: Failure during opening zip element %s: %s",
                      element.path.c_str(), e.what());
        state_ = NEXT_ELEMENT;
        throw;
    } catch (const std::exception& e) {
        KESTROVA_LOGF(log_, Log::LOG_INFO, "ZipStreamBuf: element %s not accessible: %s", element.path.c_str(),
                      e.what());
        state_ = NEXT_ELEMENT;
    }
    return true;
}

size_t ZipStreamBuf::readChunk() {
    Element& element = *current_;
    apr_size_t wanted = CHUNK_SIZE;
    if (element.remaining >= 0 && element.remaining < static_cast<int64_t>(CHUNK_SIZE)) {
        wanted = static_cast<apr_size_t>(element.remaining);
    }
    if (wanted == 0) return 0;
    ssize_t count;
    do {
        count = ::pread(file_.get(), chunk_.get(), wanted, static_cast<off_t>(element.offset));
    } while (count < 0 && errno == EINTR);
    if (count < 0) AprException::checkFileOperation(APR_FROM_OS_ERROR(errno), element.path);
    return static_cast<size_t>(count);
}

bool ZipStreamBuf::writeElementData() {
    if (state_ != WRITE_DATA) return false;
    bool progress = false;
    while (state_ == WRITE_DATA && freeSpace() >= WRITE_DATA_SPACE) {
        progress = true;
        Element& element = *current_;
        size_t count = 0;
        try {
            count = readChunk();
        } catch (const AprException& e) {
            KESTROVA_LOGF(log_, Log::LOG_INFO, "ZipStreamBuf: Failed reading file %s at %ld: %s", element.path.c_str(),
                          static_cast<long>(element.offset), aprErrorTextWithCode(e.getStatus()).c_str());
            state_ = CLOSE_ELEMENT;
            break;
        }
        if (count == 0) {
            state_ = CLOSE_ELEMENT;
            break;
        }
        element.offset += static_cast<int64_t>(count);
        bytesRead_.fetch_add(count, std::memory_order_relaxed);
        if (element.remaining > 0) element.remaining -= static_cast<int64_t>(count);
        const int status = writer_->writeInFileInZip(chunk_.get(), count);
        if (status != zip::ZIP_STATUS_OK) {
            state_ = CLOSE_ELEMENT;
            fail("ZipStreamBuf: Failed to write to zip stream (" + std::to_string(status) + "), file: " + element.path);
        }
    }
    return progress;
}

bool ZipStreamBuf::closeElement() {
    if (state_ != CLOSE_ELEMENT || freeSpace() < CLOSE_ELEMENT_SPACE) return false;
    if (debug_) KESTROVA_LOGF(log_, Log::LOG_DEBUG, "ZipStreamBuf: closing file %s in zip", current_->path.c_str());
    state_ = NEXT_ELEMENT;
    const int status = writer_->closeFileInZip();
    if (status != zip::ZIP_STATUS_OK) {
        fail("ZipStreamBuf: Failed to close file in zip stream " + std::to_string(status) +
             ", file: " + current_->path);
    }
    return true;
}

bool ZipStreamBuf::flushCentralDirectory() {
    if (state_ != FLUSH_CENTRAL_DIRECTORY || freeSpace() < FLUSH_SPACE) return false;
    if (debug_) KESTROVA_LOGF(log_, Log::LOG_DEBUG, "ZipStreamBuf: flushing central directory file headers");
    const int status = zip::zipFlushCentralDirectory(writer_.get());
    if (status == zip::ZIP_STATUS_OK) {
        state_ = CLOSE_ZIP;
        return true;
    }
    if (status == zip::ZIP_STATUS_INCOMPLETE) return false;
    fail("ZipStreamBuf: Error during flushing central directory file headers: " + std::to_string(status));
}

void ZipStreamBuf::closeZip() {
    if (state_ != CLOSE_ZIP || freeSpace() < CLOSE_ZIP_SPACE) return;
    if (debug_) KESTROVA_LOGF(log_, Log::LOG_DEBUG, "ZipStreamBuf: closing zip");
    const int status = zip::zipCloseResumable(std::move(writer_), nullptr);
    state_ = IDLE;
    if (status != zip::ZIP_STATUS_OK) fail("ZipStreamBuf: Error during zip close: " + std::to_string(status));
}

void ZipStreamBuf::fail(const std::string& text) {
    KESTROVA_LOGF(log_, Log::LOG_WARNING, "%s", text.c_str());
    throw std::ios_base::failure(text);
}

}  // namespace util
