/*
 * Turns host names into address containers through c-ares queries, kept in a two-way table behind
 * one lock. resolve claims or renews an entry and starts an IPv4 and an IPv6 query for it; it does
 * not wait for the answers. getIpContainer then polls the sockets without waiting, which lets
 * c-ares call onQueryDone and, through it, handleAnswer, where a finished answer is put into the
 * entry. A caller therefore starts with resolve and comes back to getIpContainer until it yields a
 * container. Local names skip the table altogether.
 */
#include "agent/HostnameResolverAsync.h"

#include <apr_time.h>
#include <ares.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "agent/HostNames.h"
#include "util/AsciiCase.h"
#include "util/CAresException.h"
#include "util/ExceptionText.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/ThrowWithLocation.h"
#include "util/platform.h"

namespace agent {

namespace {

const std::int64_t MICROSECONDS_PER_SECOND = 1000000;
const apr_size_t MINIMUM_REFRESH_SECONDS = 60;
const apr_size_t DEFAULT_REFRESH_SECONDS = 600;
// Two neighbouring entries form a set: key 300 belongs to set 300 % 256 = 44, that is entries 88
// and 89.
const std::size_t SET_COUNT = HostnameResolverAsync::ENTRY_COUNT / 2;
// The bit mask of ares_getsock has room for 16 sockets, so a larger array would gain nothing.
const int MAXIMUM_SOCKETS = 16;

const char* familyName(int family) { return family == AF_INET6 ? "AF_INET6" : "AF_INET"; }

// The own host name, lower-cased; empty when it cannot be had.
std::string readOwnHostName() {
    try {
        return util::asciiToLower(util::platform::getHostName());
    } catch (const std::exception&) {
        return std::string();
    }
}

// Destroys a channel and drops this user's hold on the c-ares library.
void releaseChannel(ares_channel channel) {
    // The channel goes first, because the cleanup may tear down the library it depends on.
    if (channel != nullptr) ares_destroy(channel);
    ares_library_cleanup();
}

}  // namespace

HostnameResolverAsync::HostnameResolverAsync(util::Log* log, apr_size_t refreshPeriodSeconds,
                                             const util::FlagRegistry::BoolHandle& debugLogging,
                                             const Environment& environment)
    : log_(log),
      debugLogging_(debugLogging),
      clock_(environment.clock),
      refreshPeriodMicros_(0),
      localContainer_(std::make_shared<const util::IpContainer>(createLoopbackContainer())),
      entries_(ENTRY_COUNT),
      channel_(nullptr) {
    if (refreshPeriodSeconds < MINIMUM_REFRESH_SECONDS) {
        refreshPeriodSeconds = DEFAULT_REFRESH_SECONDS;
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING,
                      "HostnameResolver (ASYNC): configured refresh time too less, defaulted to 10 minutes");
    }
    // The cast keeps the product signed, as isFresh compares it with a signed age; 600 s become
    // 600000000.
    refreshPeriodMicros_ = static_cast<std::int64_t>(refreshPeriodSeconds) * MICROSECONDS_PER_SECOND;
    int status = ares_library_init(ARES_LIB_INIT_ALL);
    // Nothing has been acquired yet, so this failure needs no release, unlike the one below.
    if (status != ARES_SUCCESS) KESTROVA_THROW(util::CAresException, ares_strerror(status));
    ares_channel channel = nullptr;
    status = ares_init(&channel);
    if (status == ARES_SUCCESS && !environment.dnsServers.empty()) {
        status = ares_set_servers_ports_csv(channel, environment.dnsServers.c_str());
    }
    if (status != ARES_SUCCESS) {
        // The destructor does not run when a constructor throws, so the channel and the library
        // hold are given back here. The channel is still null if ares_init failed.
        releaseChannel(channel);
        KESTROVA_THROW(util::CAresException, ares_strerror(status));
    }
    util::LockGuard guard(lock_);
    channel_ = channel;
    // Written only here, which is why isLocalHost can read it without taking the lock.
    ownHostName_ = readOwnHostName();
}

HostnameResolverAsync::~HostnameResolverAsync() {
    // The callbacks run by the cancellation need the lock held, and they still use entries_, which
    // outlives this body. Cancelled is not among the expected statuses in handleAnswer, so each
    // pending query logs an info line.
    util::LockGuard guard(lock_);
    // Cancelling runs the callbacks of pending queries, which free them.
    ares_cancel(channel_);
    releaseChannel(channel_);
    channel_ = nullptr;
}

std::int64_t HostnameResolverAsync::now() const {
    return clock_ ? clock_() : static_cast<std::int64_t>(apr_time_now());
}

// The limit is inclusive: with a period of 600 s an entry is still fresh at an age of exactly
// 600000000 microseconds.
bool HostnameResolverAsync::isFresh(const Entry& entry) const {
    return now() - entry.timeStamp <= refreshPeriodMicros_;
}

HostnameResolverAsync::Entry& HostnameResolverAsync::selectEntry(std::uint64_t key) {
    Entry& first = entries_[2 * (key % SET_COUNT)];
    Entry& second = entries_[2 * (key % SET_COUNT) + 1];
    if (first.key == 0 || first.key == key) return first;
    if (second.key == 0 || second.key == key) return second;
    const bool firstResolved = first.container && first.container->isResolved();
    const bool secondResolved = second.container && second.container->isResolved();
    // An entry without addresses is given up before one that has them, whatever their ages; only
    // between equals does the older one go.
    if (firstResolved != secondResolved) return firstResolved ? second : first;
    return first.timeStamp > second.timeStamp ? first : second;
}

bool HostnameResolverAsync::isLocalHost(const util::EncodedTextView& name, bool exact) {
    if (isLoopbackHostName(name, true)) return true;
    return matchesHostName(ownHostName_, name.data, name.length, exact);
}

// Returns true only when queries were started. False covers key 0, an empty name, a local name and
// an entry that is still fresh.
bool HostnameResolverAsync::resolve(std::uint64_t key, const util::EncodedTextView& name) {
    if (key == 0 || name.data == nullptr || name.length == 0 || isLocalHost(name, true)) return false;
    util::LockGuard guard(lock_);
    Entry& entry = selectEntry(key);
    if (entry.key == key) {
        // This holds for unresolved entries too: a name that failed is not asked again until the
        // refresh period is over.
        if (isFresh(entry)) return false;
        if (entry.container && entry.container->isResolved()) {
            // The known addresses stay valid while the new answers arrive.
            entry.timeStamp = now();
            startQuery(entry, AF_INET);
            startQuery(entry, AF_INET6);
            return true;
        }
    }
    // Reached for a new key, a displaced entry or an expired one without addresses. The view's
    // bytes are copied because the entry outlives this call.
    const util::EncodedString text(std::string(name.data, name.length), name.ccsid);
    // The key must be set before startQuery, which copies it into the query for the ownership
    // check in handleAnswer.
    entry.key = key;
    entry.name = text;
    // Replacing the container keeps the addresses of a displaced host from being handed out under
    // the new key.
    entry.container =
        std::make_shared<const util::IpContainer>(util::EncodedString(text.text(), util::ccsid::CCSID_UTF8));
    entry.timeStamp = now();
    startQuery(entry, AF_INET);
    startQuery(entry, AF_INET6);
    return true;
}

void HostnameResolverAsync::startQuery(Entry& entry, int family) {
    util::Log* debugLog = debugLogging_ && debugLogging_->get() ? log_ : nullptr;
    auto query = std::make_unique<Query>(Query{this, &entry, entry.key, family, debugLog});
    // The name is copied: the callback may run before the call returns.
    const std::string name = entry.name.text();
    // Ownership passes to c-ares here and comes back in onQueryDone, which c-ares calls once for
    // each query, failed and cancelled ones included.
    ares_gethostbyname(channel_, name.c_str(), family, &HostnameResolverAsync::onQueryDone, query.release());
}

util::IpContainer::Ptr HostnameResolverAsync::getIpContainer(std::uint64_t key, const util::EncodedTextView& name) {
    if (isLocalHost(name, true)) return localContainer_;
    if (key == 0) return util::IpContainer::Ptr();
    util::LockGuard guard(lock_);
    Entry& entry = selectEntry(key);
    if (entry.key != key) return util::IpContainer::Ptr();
    // Moves all pending queries of the channel forward, not just this key's, and does not wait.
    // The reference stays valid meanwhile, since entries_ is never resized and callbacks do not
    // change keys.
    processEvents(0);
    // Tested after the events, which may just have replaced the container. Age is not checked:
    // expired addresses are still handed out, although isResolved already answers false for them.
    if (entry.container && entry.container->isResolved()) return entry.container;
    return util::IpContainer::Ptr();
}

// Does not poll, so it sees only answers that an earlier getIpContainer call has taken in.
bool HostnameResolverAsync::isResolved(std::uint64_t key) {
    if (key == 0) return false;
    util::LockGuard guard(lock_);
    const Entry& entry = selectEntry(key);
    return entry.key == key && isFresh(entry) && entry.container && entry.container->isResolved();
}

void HostnameResolverAsync::processEvents(int timeoutMillis) {
    ares_socket_t sockets[MAXIMUM_SOCKETS];
    const int mask = ares_getsock(channel_, sockets, MAXIMUM_SOCKETS);
    struct pollfd polled[MAXIMUM_SOCKETS];
    nfds_t count = 0;
    for (int i = 0; i < MAXIMUM_SOCKETS; ++i) {
        short events = 0;
        if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN | POLLRDNORM;
        if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT | POLLWRNORM;
        if (events == 0) continue;
        // Sockets without a wanted event are left out, so positions in polled can differ from
        // those in sockets.
        polled[count].fd = sockets[i];
        polled[count].events = events;
        polled[count].revents = 0;
        ++count;
    }
    if (count == 0) {
        ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        return;
    }
    if (poll(polled, count, timeoutMillis) <= 0) {
        // Nothing to read: c-ares still handles its time-outs and retries.
        ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        return;
    }
    for (nfds_t i = 0; i < count; ++i) {
        // Errors and hang-ups count as readable so that c-ares reads the socket, notices the
        // failure and deals with it.
        const bool readable = (polled[i].revents & (POLLIN | POLLRDNORM | POLLERR | POLLHUP)) != 0;
        const bool writable = (polled[i].revents & (POLLOUT | POLLWRNORM)) != 0;
        ares_process_fd(channel_, readable ? polled[i].fd : ARES_SOCKET_BAD, writable ? polled[i].fd : ARES_SOCKET_BAD);
    }
}

// The analysis cannot follow the lock through the C library, hence the opt-out; the lock is the
// one taken by the method that called c-ares.
void HostnameResolverAsync::onQueryDone(void* argument, int status, int,
                                        struct hostent* host) KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
    // Takes back what startQuery released, so the query is freed on every path. It stands outside
    // the try block because the handler needs it too.
    std::unique_ptr<Query> query(static_cast<Query*>(argument));
    try {
        query->resolver->handleAnswer(*query, status, host);
    } catch (const std::exception& error) {
        KESTROVA_LOGF(query->resolver->log_, util::Log::LOG_WARNING, "HostnameResolverAsync::callback failed: %s",
                      util::getExceptionText(error).c_str());
    } catch (...) {
        // c-ares is C: nothing may leave the callback.
    }
}

void HostnameResolverAsync::handleAnswer(const Query& query, int status, const struct hostent* host) {
    Entry& entry = *query.entry;
    const std::string prefix =
        "HostnameResolverAsync::callback for '" + entry.name.text() + "' Family: " + familyName(query.family);
    // A failure leaves the container as it is. Everyday outcomes go to the query's debug log,
    // others to the normal log.
    if (status != ARES_SUCCESS) {
        const bool expected = status == ARES_ENODATA || status == ARES_ENOTFOUND || status == ARES_ECONNREFUSED ||
                              status == ARES_ETIMEOUT;
        KESTROVA_LOGF(expected ? query.debugLog : log_, expected ? util::Log::LOG_DEBUG : util::Log::LOG_INFO,
                      "%s returns: %s", prefix.c_str(), ares_strerror(status));
        return;
    }
    if (host == nullptr || host->h_addr_list == nullptr || host->h_aliases == nullptr) {
        KESTROVA_LOGF(log_, util::Log::LOG_INFO, "%s with empty hostent", prefix.c_str());
        return;
    }
    // The answer counts only while its key still owns the entry, and only
    // for the name asked: its own or, after a canonical-name answer, an alias.
    if (entry.key != query.key) return;
    const std::string& requested = entry.name.text();
    const char* matching = nullptr;
    if (host->h_name != nullptr && matchesHostName(requested, host->h_name, std::strlen(host->h_name), false)) {
        matching = host->h_name;
    }
    for (char** alias = host->h_aliases; matching == nullptr && *alias != nullptr; ++alias) {
        if (matchesHostName(requested, *alias, std::strlen(*alias), false)) matching = *alias;
    }
    if (matching == nullptr || !entry.container) return;
    KESTROVA_LOGF(query.debugLog, util::Log::LOG_DEBUG, "%s name: '%s' resolved", prefix.c_str(), matching);
    const util::IpContainer::Address::Type type =
        query.family == AF_INET6 ? util::IpContainer::Address::IPv6 : util::IpContainer::Address::IPv4;
    const int length = query.family == AF_INET6 ? 16 : 4;
    // addAddress gets a bare pointer without a length, so the family and the size of 4 or 16 bytes
    // must be right before any address is read.
    if (host->h_addrtype != query.family || host->h_length != length) return;
    // Readers may hold the current container: the answer goes into a copy.
    auto updated = std::make_shared<util::IpContainer>(*entry.container);
    // Only this family is cleared, so the IPv4 and IPv6 answers can arrive in either order without
    // wiping each other.
    updated->removeAddresses(type);
    for (char** address = host->h_addr_list; *address != nullptr; ++address) {
        updated->addAddress(type, reinterpret_cast<const unsigned char*>(*address));
    }
    entry.container = std::move(updated);
}

}  // namespace agent
