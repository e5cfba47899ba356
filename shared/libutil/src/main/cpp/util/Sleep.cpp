/*
 * Both sleeps hand nanosleep a timespec made from microseconds and differ on a signal: one sleeps
 * on for the rest, the other returns and reports it.
 */
#include "util/Sleep.h"

#include <cerrno>
#include <ctime>

namespace util {

namespace {

timespec toTimespec(int64_t microseconds) {
    timespec time;
    time.tv_sec = static_cast<time_t>(microseconds / 1000000);
    // The modulo keeps tv_nsec below one second, as nanosleep requires: 1500000 gives 1 s and
    // 500000000 ns.
    time.tv_nsec = static_cast<long>((microseconds % 1000000) * 1000);
    return time;
}

}  // namespace

void sleepMicroseconds(int64_t microseconds) {
    if (microseconds <= 0) return;
    timespec request = toTimespec(microseconds);
    timespec remaining;
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) {
        request = remaining;
    }
}

bool sleepMicrosecondsInterruptible(int64_t microseconds, int64_t* remaining) {
    if (microseconds <= 0) {
        if (remaining != nullptr) *remaining = 0;
        return true;
    }
    timespec request = toTimespec(microseconds);
    timespec left = {0, 0};
    if (nanosleep(&request, &left) != 0 && errno == EINTR) {
        // Rounds up, so unslept time never reads 0: 1 s and 1500 ns give 1000002.
        if (remaining != nullptr) {
            *remaining = static_cast<int64_t>(left.tv_sec) * 1000000 + (left.tv_nsec + 999) / 1000;
        }
        return false;
    }
    if (remaining != nullptr) *remaining = 0;
    return true;
}

}  // namespace util
