// The compressing half of a gzip data fragment: one deflate stream per
// response (gzip, zlib or raw deflate), fed piece by piece without flushing
// and finished once at the end of the body. A member of the fragment; one thread.
#pragma once

#include <zlib.h>

#include <string>

namespace technology {
namespace ws {

class ConditionalLog;

namespace filter {

class GzipOutputStream {
public:
    // The log (may be null) is not owned.
    GzipOutputStream(ConditionalLog* log, bool useGzip);
    ~GzipOutputStream();
    GzipOutputStream(const GzipOutputStream&) = delete;
    GzipOutputStream& operator=(const GzipOutputStream&) = delete;

    // The compressed bytes deflate gives out for input (possibly none yet).
    // zlibFormat chooses the zlib wrapper over raw deflate when not gzip.
    // Throws util::BaseException on a deflate error (also for input after
    // finish), std::bad_alloc when zlib runs out of memory.
    std::string compress(const std::string& input, bool zlibFormat);
    // Appends the end of the compressed stream to result; once.
    void finish(std::string& result);

    bool isFinished() const { return finished_; }
    // Compressed bytes may have left already.
    bool isStarted() const { return initialized_ || finished_; }

private:
    [[nodiscard]] bool initialize(bool zlibFormat);
    void step(std::string& result, int flush);

    ConditionalLog* log_;
    z_stream stream_;
    bool useGzip_;
    bool initialized_ = false;
    bool finished_ = false;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
