// The default host-name resolver: c-ares queries (A and AAAA) without a thread
// of its own, driven forward whenever a caller asks for a name in its table; a
// fixed table of 512 entries in 256 sets of two. Created and owned by the path
// agent and handed to the correlation engine; any thread may call. Answers
// replace an entry's container, so a container once handed out never changes.
#pragma once

#include <apr.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "correlation/IHostnameResolving.h"
#include "util/EncodedString.h"
#include "util/FlagRegistry.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

struct ares_channeldata;
struct hostent;

namespace util {
class Log;
}

namespace agent {

class HostnameResolverAsync : public correlation::IHostnameResolving, private boost::noncopyable {
public:
    static const std::size_t ENTRY_COUNT = 512;

    // What a test replaces: the DNS servers to ask in c-ares' list form
    // ("127.0.0.1:5353"; empty: the system's) and the wall clock in
    // microseconds (empty: APR's).
    struct Environment {
        std::string dnsServers;
        std::function<std::int64_t()> clock;
    };

    // log: may be null. A refresh period below 60 s becomes 600 s.
    // debugLogging: the live flag "debugLogHostResolutionNative".
    // Throws util::CAresException when c-ares cannot be initialised.
    HostnameResolverAsync(util::Log* log, apr_size_t refreshPeriodSeconds,
                          const util::FlagRegistry::BoolHandle& debugLogging,
                          const Environment& environment = Environment());
    // Pending queries end as cancelled.
    ~HostnameResolverAsync() override;

    util::IpContainer::Ptr getIpContainer(std::uint64_t key, const util::EncodedTextView& name) override;
    [[nodiscard]] bool resolve(std::uint64_t key, const util::EncodedTextView& name) override;
    bool isResolved(std::uint64_t key) override;
    bool isLocalHost(const util::EncodedTextView& name, bool exact) override;
    bool isActive() override { return true; }
    // The number of entries, used or not.
    std::uint32_t getCacheSize() override { return ENTRY_COUNT; }

    std::int64_t getRefreshPeriodMicros() const { return refreshPeriodMicros_; }

private:
    struct Entry {
        std::uint64_t key = 0;
        util::EncodedString name{std::string(), util::ccsid::CCSID_UTF8};
        util::IpContainer::Ptr container;
        // When the last resolution started (wall clock, microseconds).
        std::int64_t timeStamp = 0;
    };
    // One per query, from resolve to the query's callback, which frees it.
    struct Query {
        HostnameResolverAsync* resolver;
        Entry* entry;
        std::uint64_t key;
        int family;
        // Null when the debug flag was off at query time.
        util::Log* debugLog;
    };

    std::int64_t now() const;
    Entry& selectEntry(std::uint64_t key) KESTROVA_REQUIRES(lock_);
    bool isFresh(const Entry& entry) const;
    void startQuery(Entry& entry, int family) KESTROVA_REQUIRES(lock_);
    // Lets c-ares read its sockets (waiting at most timeoutMillis) and run the
    // callbacks of finished queries.
    void processEvents(int timeoutMillis) KESTROVA_REQUIRES(lock_);
    // c-ares calls it with the lock held: every c-ares call of this class is
    // made under the lock.
    static void onQueryDone(void* argument, int status, int timeouts, struct hostent* host);
    void handleAnswer(const Query& query, int status, const struct hostent* host) KESTROVA_REQUIRES(lock_);

    util::Log* log_;
    util::FlagRegistry::BoolHandle debugLogging_;
    std::function<std::int64_t()> clock_;
    std::int64_t refreshPeriodMicros_;
    std::string ownHostName_;
    const util::IpContainer::Ptr localContainer_;
    util::SpinLock lock_;
    std::vector<Entry> entries_ KESTROVA_GUARDED_BY(lock_);
    ares_channeldata* channel_ KESTROVA_GUARDED_BY(lock_);
};

}  // namespace agent
