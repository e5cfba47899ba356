// Starting and ending APR for one user of it. APR counts the calls, so every
// aprInitialize must be matched by one aprTerminate. Any thread.
#pragma once

#include <apr_errno.h>

namespace util {

// apr_initialize; on failure prints "apr_initialize failed! (errorcode %d)\n"
// to stderr and returns the status.
[[nodiscard]] apr_status_t aprInitialize();
void aprTerminate();

// APR for one scope: aprInitialize at the start, aprTerminate at the end when
// the start succeeded.
class AprScope {
public:
    AprScope() : initialized_(aprInitialize() == APR_SUCCESS) {}
    ~AprScope() {
        if (initialized_) aprTerminate();
    }
    AprScope(const AprScope&) = delete;
    AprScope& operator=(const AprScope&) = delete;
    bool isInitialized() const { return initialized_; }

private:
    bool initialized_;
};

}  // namespace util
