// The cache of one OS module: the last record read and the result of that
// read. The cache is itself the spinning read-write lock that guards them; the
// read of the source runs with no lock held. A permanent failure is remembered
// and never read again. Any thread may use it.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>

#include "util/AtomicReadWriteLock.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/ReadLockGuard.h"
#include "util/Result.h"
#include "util/osapi/ErrorText.h"
#include "util/osapi/OsApiReferrer.h"

namespace util {
namespace osapi {

template <class Record>
class OsResultCache : public AtomicReadWriteLock {
public:
    OsResultCache() = default;
    ~OsResultCache() override = default;

    bool isEmpty() const { return empty_.load(std::memory_order_acquire); }

    // Reads the source through `read` (a callable Result(Record&)) into
    // `target`, or into a local record when it is null, and stores the outcome.
    template <class Read>
    Result refresh(const OsApiReferrer& referrer, const char* refreshName, Read&& read, Record* target = nullptr) {
        Result result = getLastResult();
        if (isPermanent(result)) return result;
        Record local;
        Record& record = target != nullptr ? *target : local;
        try {
            result = read(record);
        } catch (const std::exception& e) {
            result = Result(exceptionMessage(refreshName, e.what()));
            record = Record();
        }
        {
            util::LockGuard guard(*this);
            data_ = record;
            lastResult_ = result;
            empty_.store(false, std::memory_order_release);
        }
        if (isPermanent(result)) {
            Log* log = referrer.getLog();
            if (log != nullptr && log->isEnabled(Log::LOG_WARNING)) {
                log->log(Log::LOG_WARNING, operationScopedMessage(refreshName, result.getMessage()).c_str());
            }
        }
        return result;
    }

    // Runs `refresh` (a callable Result()) only while nothing was stored yet.
    template <class Refresh>
    Result refreshIfEmpty(const OsApiReferrer& referrer, const char* name, const char* recordName, Refresh&& refresh) {
        if (!isEmpty()) return Result();
        Log* debugLog = referrer.getDebugLog();
        if (debugLog != nullptr && debugLog->isEnabled(Log::LOG_DEBUG)) {
            debugLog->log(Log::LOG_DEBUG, cacheUpdateMessage(name, recordName).c_str());
        }
        return refresh();
    }

    // Copies the last result and, when it is a success, hands the record to
    // `copy` (a callable void(const Record&)) under the read lock.
    template <class Copy>
    Result read(Copy&& copy) {
        ReadLockGuard guard(*this);
        Result result = lastResult_;
        if (result.isSuccess()) copy(data_);
        return result;
    }

    Result getLastResult() {
        ReadLockGuard guard(*this);
        return lastResult_;
    }

    static std::string cacheUpdateMessage(const char* name, const char* recordName) {
        return std::string(name) + ": Updating cache for '" + recordName + "'";
    }

private:
    Result lastResult_;
    Record data_{};
    std::atomic<bool> empty_{true};
};

}  // namespace osapi
}  // namespace util
