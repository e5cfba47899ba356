/*
 * Resolves host names on a background thread, so that callers never wait for getaddrinfo. A caller
 * queues a name with resolve; run takes the queue, looks each name up and stores the container,
 * which getIpContainer later returns. The same thread periodically refreshes and ages the cache in
 * maintain. lock_ guards the queue, the cache and the local names; being a spin lock, it is
 * released around slow system calls. start must come before any queued name can be resolved, and
 * stop ends the thread.
 */
#include "agent/HostnameResolver.h"

#include <apr_time.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "agent/HostNames.h"
#include "agent/IAgent.h"
#include "util/AsciiCase.h"
#include "util/BaseException.h"
#include "util/BlockSignal.h"
#include "util/ExceptionText.h"
#include "util/KeepUntilExit.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/Preconditions.h"
#include "util/consumption/ThreadScope.h"
#include "util/platform.h"

namespace agent {

namespace {

const std::int64_t MICROS_PER_SECOND = 1000000;
// Upper bound on one idle wait, so the thread looks at the stop flag and the maintenance time at
// least every 200 ms when it has no lookups to do.
const std::int64_t WORK_WAIT_MICROS = 200000;
const std::int64_t START_WAIT_MICROS = 100000;
// The comparison in run is a strict "greater than", so maintenance falls due at exactly 60000000
// microseconds.
const std::int64_t MAINTENANCE_INTERVAL_MICROS = 59999999;
const int BLOCKED_SIGNALS[] = {SIGTERM, SIGHUP, SIGUSR1, SIGWINCH};

std::int64_t wallMicros() { return static_cast<std::int64_t>(apr_time_now()); }

// Adds the address of a getaddrinfo or getifaddrs entry (IPv4 and IPv6 only).
void addSocketAddress(util::IpContainer& container, const sockaddr* address) {
    if (address == nullptr) return;
    if (address->sa_family == AF_INET) {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
        container.addAddress(util::IpContainer::Address::IPv4, reinterpret_cast<const unsigned char*>(&ipv4->sin_addr));
    } else if (address->sa_family == AF_INET6) {
        const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(address);
        container.addAddress(util::IpContainer::Address::IPv6,
                             reinterpret_cast<const unsigned char*>(&ipv6->sin6_addr));
    }
}

bool isLoopbackAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    }
    return address->sa_family == AF_INET6 &&
           IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
}

}  // namespace

// Prepares the thread object without starting it. The pool is created before the conditions that
// are allocated from it. stopping_ begins as true, so isActive is false, and stop does nothing,
// until start is called.
HostnameResolver::HostnameResolver(bool resolveLocalHostAddresses, std::uint64_t maximumAgeSeconds,
                                   std::uint64_t refreshPeriodSeconds)
    : resolveLocalHostAddresses_(resolveLocalHostAddresses),
      maximumAgeSeconds_(maximumAgeSeconds),
      refreshPeriodSeconds_(refreshPeriodSeconds),
      maintenanceIntervalMicros_(MAINTENANCE_INTERVAL_MICROS),
      cache_(MAXIMUM_ENTRIES, true),
      pool_(new util::AprPool(util::AprPool::createThreadSafe(nullptr, 0))),
      workCondition_(new util::Condition(pool_->get(), true)),
      startedCondition_(new util::Condition(pool_->get(), true)),
      thread_(new util::AprThread<HostnameResolver*, int>([](HostnameResolver* self) { return self->run(); }, this)) {
    // Until the addresses are collected, the loopback names get this container without addresses
    // instead of a null pointer.
    util::LockGuard guard(lock_);
    localContainer_ = std::make_shared<const util::IpContainer>(
        util::IpContainer(util::EncodedString("localhost", util::ccsid::CCSID_UTF8)));
}

HostnameResolver::~HostnameResolver() {
    if (forkedChild_.load()) {
        // The parent's thread does not exist here, and it may have held or
        // waited on these at the fork: they are left, never joined or destroyed.
        util::keepUntilExit(std::move(thread_));
        util::keepUntilExit(std::move(startedCondition_));
        util::keepUntilExit(std::move(workCondition_));
        util::keepUntilExit(std::move(pool_));
        return;
    }
    try {
        // Does nothing if stop has already run or start was never called, because stopping_ is
        // then true.
        stop(false);
    } catch (...) {
        // stop reports what it can; a destructor must not throw
    }
}

util::Log* HostnameResolver::getLog() const {
    IAgent* agent = agent_.load();
    return agent != nullptr ? agent->getLog() : nullptr;
}

void HostnameResolver::start(IAgent* agent, const boost::shared_ptr<util::consumption::Handler>& consumptionHandler) {
    KESTROVA_ASSERT_TEXT(agent != 0, "agent!=0");
    // The handler, the agent and the cleared stop flag must be in place before the thread starts:
    // run reads them, and would leave its loop at once if stopping_ were still true.
    consumptionHandler_ = consumptionHandler;
    agent_.store(agent);
    stopping_.store(false);
    collectLocalAddresses();
    thread_->start();
    // The result is ignored on purpose: a slow host-name query delays the caller by 100 ms at
    // most, and the thread carries on by itself.
    static_cast<void>(startedCondition_->waitFor(START_WAIT_MICROS));
}

void HostnameResolver::stop(bool forkedChild) {
    // The exchange lets one caller through, so the thread is joined once even if several threads
    // call stop.
    if (stopping_.exchange(true)) return;
    // Recorded before returning, because the destructor uses it to decide whether to leave the
    // thread and its conditions behind.
    forkedChild_.store(forkedChild);
    if (forkedChild) return;
    util::Log* log = getLog();
    KESTROVA_LOGF(log, util::Log::LOG_FINE, "Shutdown HostnameResolver thread");
    if (!thread_->hasThread()) return;
    // Wakes the thread early, so it need not sit out its 200 ms wait. A getaddrinfo call in
    // progress is not interrupted, and the join lasts until it returns.
    workCondition_->signal();
    try {
        thread_->join(-1);
    } catch (const util::BaseException& error) {
        KESTROVA_LOGF(log, util::Log::LOG_INFO, "Exception joining HostnameResolver: %s", error.getMessage().c_str());
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log, util::Log::LOG_INFO, "Exception joining HostnameResolver: %s",
                      util::getExceptionText(error).c_str());
    }
}

void HostnameResolver::collectLocalAddresses() {
    {
        // The interfaces are listed without the lock, so two threads may both get past this test.
        // The second test below keeps the result of the first to finish, and the other is dropped.
        util::LockGuard guard(lock_);
        if (localAddressesCollected_) return;
    }
    util::IpContainer collected(util::EncodedString("localhost", util::ccsid::CCSID_UTF8));
    if (!resolveLocalHostAddresses_) {
        collected = createLoopbackContainer();
    } else {
        ifaddrs* interfaces = nullptr;
        // A failed listing adds nothing; the next caller tries again.
        if (getifaddrs(&interfaces) != 0) return;
        for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
            // Interfaces without an address are legal in the list. Loopback addresses are left
            // out, since they do not identify this host to others.
            if (entry->ifa_addr == nullptr || isLoopbackAddress(entry->ifa_addr)) continue;
            addSocketAddress(collected, entry->ifa_addr);
        }
        freeifaddrs(interfaces);
    }
    util::LockGuard guard(lock_);
    if (localAddressesCollected_) return;
    localContainer_ = std::make_shared<const util::IpContainer>(std::move(collected));
    localAddressesCollected_ = true;
}

bool HostnameResolver::isOwnHostName(const util::EncodedTextView& name) {
    util::LockGuard guard(lock_);
    // A byte comparison against the name that run stored in lower case, so "WEB1" does not match
    // "web1". False until the thread has stored the name.
    return !ownHostName_.empty() && name.ccsid == util::ccsid::CCSID_ASCII7 && name.length == ownHostName_.size() &&
           std::memcmp(name.data, ownHostName_.data(), name.length) == 0;
}

util::IpContainer::Ptr HostnameResolver::getIpContainer(std::uint64_t key, const util::EncodedTextView& name) {
    // Loopback names and the own host name share one container and ignore the key. Other names
    // come from the cache; null means not resolved yet, and nothing is queued here, so the caller
    // has to use resolve for that.
    if (isLoopbackHostName(name, false) || isOwnHostName(name)) {
        collectLocalAddresses();
        util::LockGuard guard(lock_);
        return localContainer_;
    }
    util::LockGuard guard(lock_);
    const Cache::Node* node = cache_.touch(key);
    return node != nullptr ? node->value : util::IpContainer::Ptr();
}

bool HostnameResolver::resolve(std::uint64_t key, const util::EncodedTextView& name) {
    if (name.data == nullptr || name.length == 0 || isLoopbackHostName(name, false)) return false;
    {
        util::LockGuard guard(lock_);
        // True is returned only for a newly queued name. False covers a cached key, a key already
        // waiting and a full queue of 100, in which case the name is dropped and the caller may
        // ask again later.
        if (cache_.find(key) != nullptr || pending_.size() >= MAXIMUM_PENDING) return false;
        for (const Request& request : pending_) {
            if (request.key == key) return false;
        }
        // Copies the text, because the view points into memory of the caller that may be gone when
        // the thread gets to it.
        pending_.push_back(Request{key, util::EncodedString(std::string(name.data, name.length), name.ccsid)});
    }
    workCondition_->signal();
    return true;
}

bool HostnameResolver::isResolved(std::uint64_t key) {
    util::LockGuard guard(lock_);
    return cache_.find(key) != nullptr;
}

bool HostnameResolver::isLocalHost(const util::EncodedTextView& name, bool exact) {
    if (isLoopbackHostName(name, false)) return true;
    if (name.data == nullptr) return false;
    util::LockGuard guard(lock_);
    if (ownHostName_.empty()) return false;
    if (exact) {
        return name.ccsid == util::ccsid::CCSID_ASCII7 && name.length == ownHostName_.size() &&
               std::memcmp(name.data, ownHostName_.data(), name.length) == 0;
    }
    // The bare host name also matches the full name it begins.
    if (name.length > ownHostName_.size() || std::memcmp(name.data, ownHostName_.data(), name.length) != 0) {
        return false;
    }
    // With the own name "web1.corp.lan", both "web1" and "web1.corp" match because a dot follows
    // them, while "web" does not. The length test demands at least one character after the dot.
    return name.length == ownHostName_.size() ||
           (ownHostName_[name.length] == '.' && name.length + 1 < ownHostName_.size());
}

bool HostnameResolver::isActive() { return agent_.load() != nullptr && !stopping_.load(); }

std::uint32_t HostnameResolver::getCacheSize() {
    util::LockGuard guard(lock_);
    return static_cast<std::uint32_t>(cache_.size());
}

util::IpContainer::Ptr HostnameResolver::lookUp(const util::EncodedString& name) {
    // Starts with the name alone. After a failed lookup it is stored like that, so the key counts
    // as resolved and the name is not looked up again for each request.
    util::IpContainer container(name);
    const std::int64_t started = wallMicros();
    addrinfo* results = nullptr;
    if (getaddrinfo(name.text().c_str(), nullptr, nullptr, &results) == 0) {
        for (const addrinfo* result = results; result != nullptr; result = result->ai_next) {
            addSocketAddress(container, result->ai_addr);
        }
        freeaddrinfo(results);
        KESTROVA_LOGF(getLog(), util::Log::LOG_FINE, "Resolving hostname %s : took %ld us", name.text().c_str(),
                      static_cast<long>(wallMicros() - started));
    }
    return std::make_shared<const util::IpContainer>(std::move(container));
}

void HostnameResolver::store(std::uint64_t key, const util::IpContainer::Ptr& container) {
    util::LockGuard guard(lock_);
    cache_.put(key, container);
}

int HostnameResolver::run() {
    util::consumption::ThreadScope* scope = nullptr;
    util::consumption::ThreadScope::create(scope, consumptionHandler_, "hostnameresolver");
    for (int signalNumber : BLOCKED_SIGNALS) static_cast<void>(util::blockSignal(signalNumber));
    std::string ownHostName;
    try {
        ownHostName = util::asciiToLower(util::platform::getHostName());
    } catch (const std::exception&) {
        // without a host name only the loopback names count as local
    }
    {
        util::LockGuard guard(lock_);
        // Stored before running_ is set, so isRunning being true implies that the own host name is
        // known, or known to be unavailable.
        ownHostName_ = ownHostName;
    }
    std::int64_t lastMaintenance = wallMicros();
    running_.store(true);
    startedCondition_->signal();
    std::vector<Request> taken;
    while (!stopping_.load()) {
        util::consumption::ThreadScope::update(scope);
        static_cast<void>(workCondition_->waitFor(WORK_WAIT_MICROS));
        if (stopping_.load()) break;
        {
            util::LockGuard guard(lock_);
            // Swapping keeps the spin lock short: the queue is taken over as a whole, and callers
            // can fill the empty vector while the lookups run.
            taken.swap(pending_);
        }
        for (const Request& request : taken) {
            if (stopping_.load()) break;
            // A name being looked up is in neither the queue nor the cache, so resolve can accept
            // it a second time. This test drops the repeat.
            if (!isResolved(request.key)) store(request.key, lookUp(request.name));
        }
        // Must be empty before the next swap, or requests already handled would return to the
        // queue.
        taken.clear();
        if (wallMicros() - lastMaintenance > maintenanceIntervalMicros_) {
            maintain();
            lastMaintenance = wallMicros();
        }
    }
    {
        util::LockGuard guard(lock_);
        // After a stop, getIpContainer returns null for names that are not local.
        cache_.clear();
    }
    util::consumption::ThreadScope::finish(scope);
    return 0;
}

// Works in two passes: entries past the refresh period are looked up again, then entries whose
// lastTime is past the maximum age are erased. The periods are in seconds and the times in
// microseconds, so 300 seconds become 300000000.
void HostnameResolver::maintain() {
    const std::int64_t refreshMicros = static_cast<std::int64_t>(refreshPeriodSeconds_) * MICROS_PER_SECOND;
    const std::int64_t maximumAgeMicros = static_cast<std::int64_t>(maximumAgeSeconds_) * MICROS_PER_SECOND;
    // Only the keys are gathered under the lock, because the lookups that follow may each take
    // seconds.
    std::vector<std::uint64_t> keys;
    keys.reserve(MAXIMUM_ENTRIES);
    {
        util::LockGuard guard(lock_);
        const std::int64_t now = wallMicros();
        for (std::uint64_t key : cache_.getOrder()) {
            if (now - cache_.find(key)->firstTime > refreshMicros) keys.push_back(key);
        }
    }
    for (std::uint64_t key : keys) {
        // Tested before each lookup, so that a stop waits for one name and not for the whole list.
        if (stopping_.load()) return;
        util::IpContainer::Ptr old;
        {
            util::LockGuard guard(lock_);
            // The lock was released after the keys were gathered, so the entry is fetched anew.
            // Holding old keeps its container alive during the lookup.
            const Cache::Node* node = cache_.touch(key);
            if (node == nullptr) continue;
            old = node->value;
        }
        if (old->getHostName().text().empty()) continue;
        // A failed lookup replaces known addresses too: the name is gone.
        store(key, lookUp(old->getHostName()));
    }
    util::LockGuard guard(lock_);
    const std::int64_t now = wallMicros();
    // Collected first and erased afterwards, as erasing inside the loop would change the order
    // being walked.
    std::vector<std::uint64_t> aged;
    for (std::uint64_t key : cache_.getOrder()) {
        if (now - cache_.find(key)->lastTime > maximumAgeMicros) aged.push_back(key);
    }
    for (std::uint64_t key : aged) cache_.erase(key);
}

}  // namespace agent
