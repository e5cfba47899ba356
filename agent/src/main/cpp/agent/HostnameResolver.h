// The host-name resolver on a thread of its own: application threads queue
// names (at most 100 pending), the thread resolves them with getaddrinfo into
// a cache of at most 1024 entries, which it refreshes and ages once a minute.
// The path agent creates it when the c-ares resolver is switched off, starts
// and stops it on the host's thread; the interface operations serve any
// thread. A cached container never changes: a refresh replaces it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "correlation/IHostnameResolving.h"
#include "util/AprPool.h"
#include "util/AprThread.h"
#include "util/Condition.h"
#include "util/EncodedString.h"
#include "util/RobinHoodBoundedMap.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace util {
class Log;
namespace consumption {
class Handler;
}
}  // namespace util

namespace agent {

class IAgent;

class HostnameResolver : public correlation::IHostnameResolving, private boost::noncopyable {
public:
    static const std::size_t MAXIMUM_PENDING = 100;
    static const std::uint64_t MAXIMUM_ENTRIES = 1024;

    // resolveLocalHostAddresses: the local container holds the interface
    // addresses instead of 127.0.0.1. Ages in seconds. Throws util::AprException
    // when the thread's pool or conditions cannot be created.
    HostnameResolver(bool resolveLocalHostAddresses, std::uint64_t maximumAgeSeconds,
                     std::uint64_t refreshPeriodSeconds);
    // Requires: stopped (stop) or never started.
    ~HostnameResolver() override;

    // Starts the resolver thread and waits up to 100 ms for it to run.
    // Requires: agent is not null ("agent!=0"), not started before ("!thread").
    // Throws util::AprException when the thread cannot be created.
    void start(IAgent* agent, const boost::shared_ptr<util::consumption::Handler>& consumptionHandler);
    // Stops and joins the thread; a second call does nothing. In a forked child
    // (where the thread does not exist) it only marks the resolver stopped.
    void stop(bool forkedChild);

    util::IpContainer::Ptr getIpContainer(std::uint64_t key, const util::EncodedTextView& name) override;
    [[nodiscard]] bool resolve(std::uint64_t key, const util::EncodedTextView& name) override;
    bool isResolved(std::uint64_t key) override;
    bool isLocalHost(const util::EncodedTextView& name, bool exact) override;
    bool isActive() override;
    std::uint32_t getCacheSize() override;

    // Whether the thread has stored the own host name; for tests.
    bool isRunning() const { return running_.load(); }
    // The thread refreshes and ages the cache this often (one minute); for
    // tests. Requires: not started yet.
    void setMaintenanceIntervalForTest(std::int64_t micros) { maintenanceIntervalMicros_ = micros; }

private:
    struct Request {
        std::uint64_t key;
        util::EncodedString name;
    };
    typedef util::RobinHood::BoundedMap<const util::IpContainer> Cache;

    int run();
    void maintain();
    // getaddrinfo for the name, outside the lock; a failed lookup gives a
    // container without addresses.
    util::IpContainer::Ptr lookUp(const util::EncodedString& name);
    void store(std::uint64_t key, const util::IpContainer::Ptr& container) KESTROVA_EXCLUDES(lock_);
    void collectLocalAddresses() KESTROVA_EXCLUDES(lock_);
    bool isOwnHostName(const util::EncodedTextView& name) KESTROVA_EXCLUDES(lock_);
    util::Log* getLog() const;

    const bool resolveLocalHostAddresses_;
    const std::uint64_t maximumAgeSeconds_;
    const std::uint64_t refreshPeriodSeconds_;
    std::int64_t maintenanceIntervalMicros_;
    std::atomic<IAgent*> agent_{nullptr};
    boost::shared_ptr<util::consumption::Handler> consumptionHandler_;
    util::SpinLock lock_;
    bool localAddressesCollected_ KESTROVA_GUARDED_BY(lock_) = false;
    util::IpContainer::Ptr localContainer_ KESTROVA_GUARDED_BY(lock_);
    Cache cache_ KESTROVA_GUARDED_BY(lock_);
    std::vector<Request> pending_ KESTROVA_GUARDED_BY(lock_);
    std::string ownHostName_ KESTROVA_GUARDED_BY(lock_);
    // Left behind, never destroyed, in a forked child: the parent's thread may
    // have been waiting on the conditions at the fork.
    std::unique_ptr<util::AprPool> pool_;
    std::unique_ptr<util::Condition> workCondition_;
    std::unique_ptr<util::Condition> startedCondition_;
    std::unique_ptr<util::AprThread<HostnameResolver*, int>> thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{true};
    std::atomic<bool> forkedChild_{false};
};

}  // namespace agent
