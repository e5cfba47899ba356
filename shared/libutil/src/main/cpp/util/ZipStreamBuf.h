// A stream buffer whose reading side is a ZIP archive built on the fly from
// the files added to it, possibly while the archive is already being read:
// the file upload reads it in chunks, the support archive packs scripts with
// it. Memory stays bounded by one 512 KiB window whatever the file sizes.
// addSource, closeSources, isClosed, getTotalSourceBytes and getBytesRead are
// safe from any thread; reading belongs to one thread.
#pragma once

#include <apr_time.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <streambuf>
#include <string>

#include "util/AprPool.h"
#include "util/FileDescriptor.h"
#include "util/Mutex.h"
#include "util/ThreadAnnotations.h"
#include "util/zip/ZipOutput.h"

namespace util {

class IRuntime;
class Log;

namespace zip {
class ZipWriter;
}

class ZipStreamBuf : public std::streambuf, private zip::ZipOutput {
public:
    // One added file.
    struct Element {
        std::string path;
        std::string nameInZip;
        apr_time_t modificationTime;
        // The next file byte to read.
        int64_t offset;
        // Bytes still to take; -1 for everything up to the end of the file.
        int64_t remaining;
        // The path with its links resolved when it was added: the entry is
        // opened there once, without following a link put there since.
        std::string realPath;
    };

    enum State {
        OPEN_ELEMENT = 0,
        WRITE_DATA = 1,
        CLOSE_ELEMENT = 2,
        NEXT_ELEMENT = 3,
        FLUSH_CENTRAL_DIRECTORY = 4,
        CLOSE_ZIP = 5,
        IDLE = 6
    };

    // 8 bytes of put-back room and the 512 KiB window.
    static constexpr size_t PUT_BACK_SIZE = 8;
    static constexpr size_t BUFFER_SIZE = 512 * 1024 + PUT_BACK_SIZE;

    // The log and the "debugZipStreamNative" flag come from the runtime (the
    // agent); without one nothing is logged. Throws std::bad_alloc.
    explicit ZipStreamBuf(IRuntime* runtime);
    ~ZipStreamBuf() override;
    ZipStreamBuf(const ZipStreamBuf&) = delete;
    ZipStreamBuf& operator=(const ZipStreamBuf&) = delete;

    // Queues bytes [start, start + size) of a file (size -1: to its end) as
    // the entry nameInZip; false (logged) when the sources are closed or the
    // file is missing, not regular or shorter than start.
    [[nodiscard]] bool addSource(const std::string& path, const std::string& nameInZip, uint64_t start, int64_t size);
    // No more sources: the archive ends once the queue is done.
    void closeSources();
    bool isClosed();
    // The file bytes the queued sources contribute, and the closed flag.
    uint64_t getTotalSourceBytes(bool& closed);
    // The file bytes read so far.
    uint64_t getBytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }

protected:
    // The next archive byte; end-of-file while nothing can be produced (no
    // source queued yet, or the queue empty and the sources open) and once
    // the archive is complete. ZIP writer failures throw
    // std::ios_base::failure; the buffer then answers end-of-file for ever.
    int_type underflow() override;

private:
    size_t write(const void* data, size_t length) override;
    uint64_t tell() override { return bytesWritten_; }
    int close() override { return 0; }

    size_t freeSpace() const;
    bool takeNextElement();
    void pump();
    [[nodiscard]] bool openElement();
    [[nodiscard]] bool writeElementData();
    [[nodiscard]] bool closeElement();
    [[nodiscard]] bool flushCentralDirectory();
    void closeZip();
    size_t readChunk();
    [[noreturn]] void fail(const std::string& text);

    Log* log_;
    AprPool pool_;
    Mutex mutex_;
    std::deque<std::unique_ptr<Element>> queue_ KESTROVA_GUARDED_BY(mutex_);
    uint64_t totalSourceBytes_ KESTROVA_GUARDED_BY(mutex_);
    bool closed_ KESTROVA_GUARDED_BY(mutex_);
    std::unique_ptr<Element> current_;
    // The current element's file, opened once: a file replaced while it is
    // read leaves the entry with the bytes of the file first opened.
    FileDescriptor file_{-1};
    State state_;
    std::unique_ptr<zip::ZipWriter> writer_;
    std::unique_ptr<char[]> buffer_;
    std::unique_ptr<char[]> chunk_;
    uint64_t bytesWritten_;
    std::atomic<uint64_t> bytesRead_;
    bool debug_;
    bool failed_;
};

}  // namespace util
