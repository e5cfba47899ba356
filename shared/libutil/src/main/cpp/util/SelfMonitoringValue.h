// One named statistic of the agent's self-monitoring: smallest, largest, sum,
// count and latest sample of the current reporting period. Owned by the
// self-monitoring registry, which never removes one; the subsystems that feed
// it keep a reference and add samples from any thread, each under the
// statistic's own spin lock.
#pragma once

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include "util/LockGuard.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace util {

template <class T>
class SelfMonitoringValue {
public:
    // A copy of the record, taken under the lock.
    struct Snapshot {
        T min;
        T max;
        T sum;
        T count;
        T last;
    };

    SelfMonitoringValue() { resetLocked(); }
    SelfMonitoringValue(const SelfMonitoringValue&) = delete;
    SelfMonitoringValue& operator=(const SelfMonitoringValue&) = delete;

    void addSample(T value) {
        util::LockGuard guard(lock_);
        if (value < min_) min_ = value;
        if (value > max_) max_ = value;
        sum_ += value;
        count_ += 1;
        last_ = value;
    }

    Snapshot snapshot() const {
        util::LockGuard guard(lock_);
        return Snapshot{min_, max_, sum_, count_, last_};
    }

    // Back to the start values: no samples.
    void reset() {
        util::LockGuard guard(lock_);
        resetLocked();
    }

    // The record, and back to the start values, in one step: a sample added
    // meanwhile lands either in the copy or in the new period.
    Snapshot takeAndReset() {
        util::LockGuard guard(lock_);
        const Snapshot taken{min_, max_, sum_, count_, last_};
        resetLocked();
        return taken;
    }

    // Adds the samples of a taken record back (a report that failed); the
    // latest sample stays the newer one when there is one.
    void merge(const Snapshot& taken) {
        if (taken.count == 0) return;
        util::LockGuard guard(lock_);
        if (taken.min < min_) min_ = taken.min;
        if (taken.max > max_) max_ = taken.max;
        if (count_ == 0) last_ = taken.last;
        sum_ += taken.sum;
        count_ += taken.count;
    }

    // "{ min=.. max=.. sum=.. cnt=.. avg=.. last=.. }"; min, max and the
    // average read 0 while there are no samples.
    std::string toString() const {
        const Snapshot value = snapshot();
        const bool empty = value.count == 0;
        std::ostringstream out;
        out << "{ min=" << (empty ? T(0) : value.min) << " max=" << (empty ? T(0) : value.max) << " sum=" << value.sum
            << " cnt=" << value.count << " avg=" << (empty ? T(0) : value.sum / value.count) << " last=" << value.last
            << " }";
        return out.str();
    }

    static constexpr T startMin() { return std::numeric_limits<T>::max(); }
    static constexpr T startMax() { return std::numeric_limits<T>::lowest(); }

private:
    void resetLocked() KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        min_ = startMin();
        max_ = startMax();
        sum_ = 0;
        count_ = 0;
        last_ = 0;
    }

    mutable SpinLock lock_;
    T min_ KESTROVA_GUARDED_BY(lock_);
    T max_ KESTROVA_GUARDED_BY(lock_);
    T sum_ KESTROVA_GUARDED_BY(lock_);
    T count_ KESTROVA_GUARDED_BY(lock_);
    T last_ KESTROVA_GUARDED_BY(lock_);
};

typedef SelfMonitoringValue<std::int64_t> SignedSelfMonitoringValue;
typedef SelfMonitoringValue<std::uint64_t> UnsignedSelfMonitoringValue;
typedef SelfMonitoringValue<double> DoubleSelfMonitoringValue;

}  // namespace util
