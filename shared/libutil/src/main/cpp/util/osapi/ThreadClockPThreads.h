// The POSIX CPU clock of the thread that created the object. Create it on the
// thread to measure; read it from any thread while that thread exists.
#pragma once

#include <time.h>

#include "util/osapi/IThreadClock.h"

namespace util {
namespace osapi {

class ThreadClockPThreads : public IThreadClock {
public:
    ThreadClockPThreads();
    ~ThreadClockPThreads() override = default;

    void refresh() override {}
    [[nodiscard]] bool readCpuTime(uint64_t& nanoseconds) override;
    bool isValid() const { return valid_; }

private:
    clockid_t clockId_ = 0;
    bool valid_ = false;
};

}  // namespace osapi
}  // namespace util
