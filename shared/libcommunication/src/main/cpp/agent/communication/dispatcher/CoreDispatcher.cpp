/*
 * Carries the agent's messages to the server on two paths. One-way messages and responses wait in
 * a queue, from which the sender thread fills an envelope, posts it and, when the transport fails,
 * keeps its bytes in the backup queue. Synchronous messages are packed, posted and answered on the
 * calling thread under the connection's lock. A URL switch and shutdown lock the registered
 * connections, so they wait for running posts. Locks nest in the order URL groups, registry,
 * connection; the async queue's mutex is also taken before a connection. Synchronous sends need
 * initialize first and are refused once shutdown begins.
 */
#include "agent/communication/dispatcher/CoreDispatcher.h"

#include <apr_thread_mutex.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "agent/Configuration.h"
#include "agent/OrdwinModeFlag.h"
#include "agent/communication/ICommunication.h"
#include "agent/communication/IllegalResponseException.h"
#include "agent/communication/IllegalStateException.h"
#include "agent/communication/Message.h"
#include "agent/communication/OutOfMessageBuffersException.h"
#include "agent/communication/ResponseErrorException.h"
#include "agent/communication/dispatcher/AsyncConnection.h"
#include "agent/communication/dispatcher/AsyncQueueEntry.h"
#include "agent/communication/dispatcher/EnumNames.h"
#include "agent/communication/dispatcher/MessageLog.h"
#include "agent/communication/dispatcher/PinnedSyncConnection.h"
#include "agent/communication/dispatcher/RoutingHeader.h"
#include "agent/communication/dispatcher/SyncConnection.h"
#include "agent/communication/dispatcher/SyncRequestList.h"
#include "protocols/dispatching.pb-c.h"
#include "util/AssertionErrorException.h"
#include "util/Base64.h"
#include "util/HttpTransport.h"
#include "util/HttpTransportException.h"
#include "util/IClockProvider.h"
#include "util/ITimeProvider.h"
#include "util/IllegalArgumentException.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/Preconditions.h"
#include "util/ScopedLock.h"
#include "util/Sleep.h"
#include "util/ThreadName.h"
#include "util/TrustedFile.h"
#include "util/consumption/ThreadScope.h"
#include "util/protobuf/ErrorSlot.h"
#include "util/stacktrace/StackTrace.h"

namespace agent {
namespace communication {
namespace dispatcher {

namespace {

// The one-way content types that pass before cluster time is known.
bool passesWithoutClusterTime(ContentType contentType) {
    // A type that is not listed counts as needing cluster time, so acceptAsyncMessage drops its
    // one-way messages until the clock is known.
    switch (contentType) {
        case PROTOCOLS__DISPATCHING__CONTENT__TYPE__IDENTIFICATION:
        case PROTOCOLS__DISPATCHING__CONTENT__TYPE__AGENT_STATE:
        case PROTOCOLS__DISPATCHING__CONTENT__TYPE__STRING_RESOLUTION:
        case PROTOCOLS__DISPATCHING__CONTENT__TYPE__METHOD_METADATA_RESOLUTION:
        case PROTOCOLS__DISPATCHING__CONTENT__TYPE__ESSENTIAL_INHERITANCE:
        case PROTOCOLS__DISPATCHING__CONTENT__TYPE__CUSTOM_PROPERTIES:
        case PROTOCOLS__DISPATCHING__CONTENT__TYPE__AGENT_PROPERTIES:
        // A sub-path carries no cluster time (its start is wall-clock time);
        // one traced before the server's first answer waits in the queues.
        case PROTOCOLS__DISPATCHING__CONTENT__TYPE__SUB_PATH:
            return true;
        default:
            return false;
    }
}

// "vemor 1.20.3.T 0x00001a2b <tenant>"; "qv" in the classic-product mode.
std::string userAgent(const util::Version& version, std::int32_t agentId, const std::string& tenantUUID) {
    std::string text = agent::isOrdwinModeFlagSet() ? "qv" : "vemor";
    text += ' ';
    text += version.toString();
    // Eight hex digits and the terminator fit easily. Agent id 6699 gives "00001a2b"; a negative
    // id is shown as its unsigned bit pattern, so -1 gives "ffffffff".
    char id[16];
    std::snprintf(id, sizeof id, "%08x", static_cast<unsigned>(agentId));
    return text + " 0x" + id + " " + tenantUUID;
}

// Runs a dispatcher thread's body; whatever escapes ends the thread with the
// error status and a SEVERE line, never the process.
template <class Body>
int guardedThread(util::Log* log, const char* what, Body body) {
    try {
        return body();
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log, util::Log::LOG_SEVERE, "%s terminated with exception: %s", what, error.what());
    } catch (...) {
        KESTROVA_LOGF(log, util::Log::LOG_SEVERE, "%s terminated unexpectedly", what);
    }
    return CoreDispatcher::THREAD_ERROR_STATUS;
}

// Ties a thread's name and its consumption scope to a block: the scope opens once the name is set,
// update() refreshes it between rounds of work, and it is finished when the block ends, also when
// an exception ends it.
struct ThreadScopeGuard {
    explicit ThreadScopeGuard(const boost::shared_ptr<util::consumption::Handler>& handler, const char* name) {
        static_cast<void>(util::setCurrentThreadName(name));  // a refused name only changes what top -H shows
        util::consumption::ThreadScope::create(scope, handler, name);
    }
    ~ThreadScopeGuard() { util::consumption::ThreadScope::finish(scope); }
    void update() { util::consumption::ThreadScope::update(scope); }
    util::consumption::ThreadScope* scope = nullptr;
};

// A CA file that another user may change decides whom the agent believes:
// it is refused with one line, and the transports get a file that names no
// authority, so no server is believed over https (curl fails on it). A
// trusted one is held open and handed to curl as that descriptor's file, so
// every handshake reads the file judged, whatever its path names later. A
// missing file is left to curl to report.
std::string trustedCaFile(const std::string& caFile, util::Log* log, std::vector<util::FileDescriptor>& held) {
    // lstat looks at a link itself, so a link whose target is gone is not taken for a missing file
    // but goes through the check below.
    struct stat info;
    if (caFile.empty() || ::lstat(caFile.c_str(), &info) != 0) return caFile;
    std::string why;
    util::FileDescriptor opened = util::file::openTrustedLinked(caFile, why);
    if (opened.get() >= 0) {
        // The returned path stands for the open descriptor, so the entry in held must live as long
        // as the path is in use. Growing the vector moves the owning object but leaves the
        // descriptor's number unchanged.
        held.push_back(std::move(opened));
        return util::file::descriptorPath(held.back().get());
    }
    KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Refusing the CA file %s, so no https server is believed: %s",
                  caFile.c_str(), why.c_str());
    // An empty string here would make setUpTransport pass null for the CA file, as if none had
    // been configured.
    return "/dev/null";
}

}  // namespace

// Sets up the queues and the two built-in connections, which have no transport until initialize.
// The agent must not be null. An empty maxAsyncPayload handle is replaced by the registry's own
// flag, whose default is 524288 bytes.
CoreDispatcher::CoreDispatcher(ICommunication* agent, std::uint64_t allocatorCapacity, std::uint64_t asyncQueueCapacity,
                               std::uint64_t backupQueueCapacity, bool managedThreadsAvailable,
                               util::FlagRegistry::IntHandle maxAsyncPayload, std::int64_t asyncSenderWaitMicros)
    : agent_(util::detail::requireNotNull(agent)),
      agentId_(agent->getAgentId()),
      managedThreadsAvailable_(managedThreadsAvailable),
      debugCommunication_(agent->getFlagRegistry().getBoolFlag("debugCommunicationNative", false)),
      debugHttp_(agent->getFlagRegistry().getBoolFlag("debugHttpNative", false)),
      allocator_(allocatorCapacity),
      connectionsMutex_(pool_.get(), APR_THREAD_MUTEX_NESTED),
      wakeCondition_(pool_.get(), true),
      flushedCondition_(pool_.get(), true),
      requestHandlersWake_(pool_.get(), false),
      asyncQueueCapacity_(asyncQueueCapacity),
      asyncQueueMutex_(pool_.get(), APR_THREAD_MUTEX_DEFAULT),
      backupQueue_(backupQueueCapacity, agent->getLog(), &statistics_),
      maxAsyncPayload_(maxAsyncPayload ? maxAsyncPayload
                                       : agent->getFlagRegistry().getIntFlag(
                                             "native.dispatcher.maxAsyncPayloadSizeInBytes", 524288)),
      asyncSenderWaitMicros_(asyncSenderWaitMicros) {
    // The protobuf logger is replaced before the first message is built, and the previous one is
    // kept so that the destructor can put it back.
    util::protobuf::getLogger(&previousLogger_, &previousLoggerData_);
    util::protobuf::setLogger(&CoreDispatcher::protobufLogger, nullptr);
    try {
        const ConnectionIdentity id = identity();
        asyncConnection_.reset(new AsyncConnection(*this, id));
        syncConnection_.reset(new SyncConnection(*this, id));
    } catch (...) {
        // No destructor runs for an object whose constructor throws, so the logger is restored
        // here. The connection is released explicitly, while the registry and the allocator that
        // its own destructor uses still exist.
        asyncConnection_.reset();
        util::protobuf::setLogger(previousLogger_, previousLoggerData_);
        throw;
    }
}

CoreDispatcher::~CoreDispatcher() {
    try {
        // Returns at once when shutdown has already run or initialize never did. In a forked child
        // it leaves the queues as they are, so they are emptied below in any case. Exceptions stop
        // here, because one leaving a destructor would end the process.
        shutdown(forkedChild_);
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log(), util::Log::LOG_SEVERE, "Dispatcher shutdown failed: %s", error.what());
    } catch (...) {
    }
    // Requests the handler threads never ran hold blocks of the allocator.
    dropQueuedRequests();
    {
        util::ScopedLock guard(asyncQueueMutex_);
        asyncQueue_.clear();
        asyncQueueBytes_ = 0;
    }
    // The connections go while the registry, its mutex and the allocator are still there: each one
    // unregisters itself and gives its envelope back.
    asyncConnection_.reset();
    syncConnection_.reset();
    consumptionHandler_.reset();
    backupQueue_.clear();
    util::protobuf::setLogger(previousLogger_, previousLoggerData_);
}

void CoreDispatcher::dropQueuedRequests() {
    util::LockGuard guard(requestMonitor_);
    requestQueue_.clear();
    managedRequestQueue_.clear();
}

util::Log* CoreDispatcher::log() const { return agent_->getLog(); }

void CoreDispatcher::setSyncRequestTimeout(std::int64_t micros) {
    // An exchange holds this lock until the server has answered, so the call may wait for one.
    // Only the transport in place now is changed; without a transport nothing happens.
    util::LockGuard<Connection> guard(*syncConnection_);
    if (util::HttpTransport* transport = syncConnection_->getTransport()) transport->setTimeout(micros);
}

std::uint64_t CoreDispatcher::takeTransferCounter(bool asyncConnection, util::TransferCounter counter) {
    // The cast gives both branches of the conditional the common base type. The connection is
    // deliberately not locked, so a running post does not delay the reader.
    Connection& connection = asyncConnection ? static_cast<Connection&>(*asyncConnection_) : *syncConnection_;
    return connection.takeTransferCounter(counter);
}

// Called from inside protobuf-c, which is C code, so no exception may leave it. The text is cut to
// 255 characters and stored, for the code that started the protobuf call to pick up.
void CoreDispatcher::protobufLogger(void*, int code, const char* format, va_list arguments) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, arguments);
    try {
        util::protobuf::storeError(code, text);
    } catch (...) {
    }
}

// Read from the agent for each new connection. A connection copies the values into its envelope
// once, so later changes do not reach connections that already exist.
ConnectionIdentity CoreDispatcher::identity() const {
    ConnectionIdentity id;
    id.tenantUUID = agent_->getTenantUUID();
    id.tenantToken = agent_->getTenant();
    id.version = agent_->getAgentVersion();
    id.codePage = agent_->getCodePage();
    return id;
}

void CoreDispatcher::registerConnection(Connection* connection) {
    // The mutex is nested because createSyncConnection and createPinnedSyncConnection already hold
    // it when the new connection's constructor arrives here.
    util::ScopedLock guard(connectionsMutex_);
    connections_.push_back(connection);
}

void CoreDispatcher::unregisterConnection(Connection* connection) {
    util::ScopedLock guard(connectionsMutex_);
    connections_.remove(connection);
}

void CoreDispatcher::setServerUrlGroups(const std::map<std::int32_t, std::list<std::vector<std::string>>>& groups) {
    util::LockGuard guard(urlGroupsMutex_);
    // The caller may pass the stored map itself, in which case there is nothing to copy.
    if (&groups != &urlGroups_) {
        urlGroups_ = groups;
    }
    // Forgetting the throttles starts the reporting of failing URLs afresh for the new groups.
    failingUrls_.clear();
}

util::UrlAvailability::Result CoreDispatcher::switchUrl() { return switchUrl(SIZE_MAX, false); }

// Tries URLs until one answers, at most maximum of them over all lists. The groups go in ascending
// key order, and the initial URLs come before or after them depending on initialFirst. With
// maximum 3, initialFirst and two initial URLs, both are probed and one probe is left for the
// first non-empty group. The URL lock is held throughout, so the groups cannot change and two
// switches cannot overlap.
util::UrlAvailability::Result CoreDispatcher::switchUrl(std::size_t maximum, bool initialFirst) {
    if (debugCommunication()) {
        KESTROVA_LOGF(log(), util::Log::LOG_DEBUG, "Trying to switch URL");
    }
    util::UrlAvailability::Result result;
    std::size_t remaining = maximum;
    // The first `remaining` URLs of a list; counts them off.
    auto take = [&remaining](const std::vector<std::string>& urls) {
        const std::size_t count = std::min(remaining, urls.size());
        remaining -= count;
        return std::vector<std::string>(urls.begin(), urls.begin() + static_cast<std::ptrdiff_t>(count));
    };
    util::LockGuard guard(urlGroupsMutex_);
    if (initialFirst) {
        result = tryUrls(take(initialUrls_));
        if (result.status == util::UrlAvailability::AVAILABLE) return result;
    }
    for (const auto& group : urlGroups_) {
        if (group.second.empty()) continue;
        // With the limit used up before a further group, the search ends here and the transports
        // keep their present URL.
        if (remaining == 0) return result;
        std::vector<const std::vector<std::string>*> lists;
        for (const std::vector<std::string>& urls : group.second) lists.push_back(&urls);
        // Shuffles pointers to the lists, not the stored lists: equal-ranked lists are tried in
        // random order, which spreads agents over them, while the URLs inside a list keep their
        // order.
        std::shuffle(lists.begin(), lists.end(), random_);
        for (const std::vector<std::string>* urls : lists) {
            result = tryUrls(take(*urls));
            if (result.status == util::UrlAvailability::AVAILABLE) return result;
        }
    }
    if (!initialFirst) {
        result = tryUrls(take(initialUrls_));
        if (result.status == util::UrlAvailability::AVAILABLE) return result;
    }
    // Nothing answered, so the connections go back to the first initial URL, with the CA file the
    // last probes used. The caller still gets the failed result.
    switchTo(initialUrls_.front(), probeSettings_.caFile);
    return result;
}

// Probes the candidates in one call, then judges them in list order, so an earlier URL wins over a
// later one that also answers. Returns the last candidate's result when none is available; an
// empty list gives NOT_AVAILABLE. The caller holds the URL lock, which also covers the probe
// settings and the failure throttles.
util::UrlAvailability::Result CoreDispatcher::tryUrls(const std::vector<std::string>& candidates) {
    if (debugCommunication() && log() != nullptr && log()->isEnabled(util::Log::LOG_DEBUG)) {
        std::string joined;
        for (const std::string& url : candidates) {
            joined += (joined.empty() ? "" : ", ") + agent::Configuration::maskUrlUserInfo(url);
        }
        log()->logf(util::Log::LOG_DEBUG, "Trying to switch URL to any of %s", joined.c_str());
    }
    util::UrlAvailability::Result result;
    result.status = util::UrlAvailability::NOT_AVAILABLE;
    try {
        const auto probes = util::UrlAvailability::probeUrls(probeSettings_, candidates, PROBE_TIMEOUT_MICROS);
        for (const std::string& candidate : candidates) {
            result = probes.at(candidate);
            if (result.status == util::UrlAvailability::AVAILABLE) {
                switchTo(candidate, probeSettings_.caFile);
                return result;
            }
            if (result.status == util::UrlAvailability::CERTIFICATE_FAILED) {
                KESTROVA_LOGF(log(), util::Log::LOG_WARNING, "Certificate check failed");
                // The fallback is taken only while it is not yet the CA file in use, so the
                // recursion goes one level deep at most. The whole list is probed again, since the
                // new file can change the verdict on earlier candidates too, and the fallback
                // stays in force for later switches.
                if (!fallbackCertificateFile_.empty() && fallbackCertificateFile_ != probeSettings_.caFile) {
                    KESTROVA_LOGF(log(), util::Log::LOG_WARNING, "Switching cainfo to: %s",
                                  fallbackCertificateName_.c_str());
                    probeSettings_.caFile = fallbackCertificateFile_;
                    return tryUrls(candidates);
                }
            }
            // Each failing URL has its own throttle, created at its first failure, so a URL that
            // fails all the time does not silence the reports about another.
            auto failing = failingUrls_.find(candidate);
            if (failing == failingUrls_.end()) {
                failing = failingUrls_.emplace(candidate, util::OccurrenceThrottle(FAILING_URL_LOG_MILLIS, true)).first;
            }
            if (failing->second.check(debugCommunication())) {
                const std::string note = failing->second.getOccurrenceNote();
                const std::string masked = agent::Configuration::maskUrlUserInfo(candidate);
                if (result.message.empty()) {
                    KESTROVA_LOGF(log(), util::Log::LOG_INFO, "URL %s not working %s", masked.c_str(), note.c_str());
                } else {
                    KESTROVA_LOGF(log(), util::Log::LOG_INFO, "URL %s not working (%s) %s", masked.c_str(),
                                  result.message.c_str(), note.c_str());
                }
            }
        }
    } catch (const std::exception& error) {
        // A probe that throws must not stop the search: the caller gets whatever result was
        // reached so far and goes on with its next list.
        KESTROVA_LOGF(log(), util::Log::LOG_WARNING, "Exception switching URL: %s", error.what());
    }
    return result;
}

// Locks every registered connection, kept in a list, which the analysis
// cannot follow.
KESTROVA_NO_THREAD_SAFETY_ANALYSIS void CoreDispatcher::switchTo(const std::string& url, const std::string& caFile) {
    // The registry is locked before the connections, as in shutdown and createSyncConnection; the
    // reverse order could deadlock with them. Holding it keeps connections from being added or
    // destroyed during the walk.
    util::ScopedLock registry(connectionsMutex_);
    std::vector<std::unique_ptr<util::LockGuard<Connection>>> locks;
    // With every connection held no post is running, so none can meet a transport whose URL is new
    // and whose CA file is still old. The switch therefore waits for the posts under way.
    for (Connection* connection : connections_) locks.emplace_back(new util::LockGuard<Connection>(*connection));
    util::HttpTransport* current = syncConnection_->getTransport();
    // The shared synchronous connection stands for those that follow switches. If its URL and CA
    // file already match, no transport is touched; if just one differs, only that one is set.
    const std::string currentUrl = current != nullptr ? current->getUrl() : std::string();
    const std::string currentCaFile = current != nullptr ? current->getCaFile() : std::string();
    if (url != currentUrl || caFile != currentCaFile) {
        for (Connection* connection : connections_) {
            util::HttpTransport* transport = connection->getTransport();
            if (!connection->followsUrlSwitch() || transport == nullptr) continue;
            // TLS peers are verified whatever the URL's host.
            if (url != currentUrl) transport->setUrl(url, true);
            if (caFile != currentCaFile) transport->setCaFile(caFile);
        }
        // Kept for connections created later, so that they start with the same CA file as the
        // switched ones.
        caFile_ = caFile;
    }
    if (debugCommunication()) {
        KESTROVA_LOGF(log(), util::Log::LOG_DEBUG, "URL switched to %s. SSL verification %s.",
                      agent::Configuration::maskUrlUserInfo(url).c_str(), "enabled");
    }
    while (!locks.empty()) locks.pop_back();  // in reverse order
}

// Builds and configures a transport completely before the connection is locked, so a post waits
// only for the exchange of the pointer. An empty proxy or CA file is passed as null. A transport
// set earlier is replaced.
void CoreDispatcher::setUpTransport(Connection& connection, const std::string& url, const std::string& proxy,
                                    const std::string& caFile, std::int64_t requestTimeoutMicros) {
    // TLS peers are verified whatever the URL's host.
    auto transport = std::make_unique<util::HttpTransport>(url, true, proxy.empty() ? nullptr : proxy.c_str(),
                                                           caFile.empty() ? nullptr : caFile.c_str(), log(),
                                                           static_cast<std::size_t>(allocator_.getCapacity()));
    transport->setConnectTimeout(CONNECT_TIMEOUT_MICROS);
    transport->setTimeout(requestTimeoutMicros);
    // All transports watch the same abort flag, so setting it once reaches the transfers of every
    // connection.
    transport->setSharedAbort(&transfersAborted_, SHUTDOWN_TIMEOUT_MICROS);
    const std::string tenantUUID = agent_->getTenantUUID();
    transport->setUserAgent(userAgent(agent_->getAgentVersion(), agent_->getAgentId(), tenantUUID));
    transport->addHeader("X-Client-Host", agent_->getHostName());
    transport->addHeader("Authorization", "Basic " + util::Base64::encode(tenantUUID + ":" + agent_->getTenant()));
    util::LockGuard<Connection> guard(connection);
    connection.setTransport(std::move(transport));
}

// The shared connection's URL stands for the dispatcher's. The result is empty before initialize
// and after shutdown, when that connection has no transport.
std::optional<std::string> CoreDispatcher::getCurrentUrl() {
    util::LockGuard<Connection> guard(*syncConnection_);
    util::HttpTransport* transport = syncConnection_->getTransport();
    if (transport == nullptr) {
        return std::nullopt;
    }
    return transport->getUrl();
}

ISyncConnection* CoreDispatcher::createSyncConnection() {
    // Holding the registry from reading the current URL until the transport is set keeps a URL
    // switch from falling in between, which would leave the new connection on the old URL.
    util::ScopedLock guard(connectionsMutex_);
    std::unique_ptr<SyncConnection> connection(new SyncConnection(*this, identity()));
    std::optional<std::string> url = getCurrentUrl();
    if (url) {
        setUpTransport(*connection, *url, proxy_, caFile_, requestTimeoutMicros_);
    }
    // The caller owns the result. If the set-up throws, the unique_ptr destroys the connection,
    // which also unregisters it.
    return connection.release();
}

ISyncConnection* CoreDispatcher::createPinnedSyncConnection(const std::string& url) {
    // The registry lock keeps switchTo from changing the CA file while the transport is built. The
    // URL is the caller's and not the dispatcher's current one, so this works without a transport
    // on the shared connection.
    util::ScopedLock guard(connectionsMutex_);
    std::unique_ptr<PinnedSyncConnection> connection(new PinnedSyncConnection(*this, identity()));
    setUpTransport(*connection, url, proxy_, caFile_, requestTimeoutMicros_);
    return connection.release();
}

// ---- lifecycle ----

util::UrlAvailability::Result CoreDispatcher::initialize(
    const std::vector<std::string>& urls, std::int64_t maxUrls, bool initialUrlsFirst, const std::string& proxy,
    const std::string& caFile, const std::string& fallbackCaFile,
    const boost::shared_ptr<util::consumption::Handler>& consumption) {
    // switchUrl falls back to the first initial URL without a test for an empty list, so at least
    // one is required here.
    KESTROVA_REQUIRE_ARGUMENT_TEXT(!urls.empty(), "!initialUrls.empty()");
    KESTROVA_ASSERT_TEXT(!initialized_.load(), "Dispatcher can only be initialized once !initialized");
    {
        util::LockGuard guard(urlGroupsMutex_);
        initialUrls_ = urls;
    }
    // The name as configured is kept for the log, because the judged file may be known by a
    // descriptor path that tells a reader nothing.
    fallbackCertificateName_ = fallbackCaFile;
    fallbackCertificateFile_ = trustedCaFile(fallbackCaFile, log(), caFileDescriptors_);
    proxy_ = proxy;
    caFile_ = trustedCaFile(caFile, log(), caFileDescriptors_);
    probeSettings_.proxy = proxy;
    // The probes use the same judged CA file and proxy as the transports, so a URL that passes a
    // probe is reached in the same way by the posts.
    probeSettings_.caFile = caFile_;
    probeSettings_.debugHttp = debugHttp_;
    probeSettings_.log = log();
    consumptionHandler_ = consumption;
    // The transports exist before the threads that use them start.
    setUpTransport(*syncConnection_, urls.front(), proxy, caFile_, requestTimeoutMicros_);
    setUpTransport(*asyncConnection_, urls.front(), proxy, caFile_, requestTimeoutMicros_);
    // Set before the threads start, so that shutdown does its full work, including the join, even
    // if a later step here throws.
    initialized_ = true;
    asyncSenderThread_.reset(
        new util::AprThread<CoreDispatcher*, int>([](CoreDispatcher* self) { return self->runAsyncSender(); }, this));
    asyncSenderThread_->start();
    requestHandlerThread_.reset(new util::AprThread<CoreDispatcher*, int>(
        [](CoreDispatcher* self) { return self->runRequestHandler(); }, this));
    requestHandlerThread_->start();
    // A negative maxUrls means no limit. The threads are already running and may post to the first
    // URL while the search is still probing.
    return switchUrl(maxUrls < 0 ? SIZE_MAX : static_cast<std::size_t>(maxUrls), initialUrlsFirst);
}

// Locks every connection in one loop and releases them in another, which the
// analysis cannot follow.
KESTROVA_NO_THREAD_SAFETY_ANALYSIS void CoreDispatcher::shutdown(bool forkedChild) {
    // Remembered for the destructor, which calls shutdown again with the same value.
    forkedChild_ = forkedChild;
    if (!initialized_.load()) {
        return;
    }
    // From here on synchronous sends are refused, flush() stops waiting, and a second call of
    // shutdown returns at once.
    initialized_ = false;
    if (forkedChild) {
        return;  // the parent's threads, connections and queues are not ours to touch
    }
    // The sender thread leaves its loop on this flag, and new asynchronous messages other than
    // responses are turned away.
    shuttingDown_.store(true);
    {
        util::ScopedLock guard(connectionsMutex_);
        for (Connection* connection : connections_) {
            connection->Connection::lock();
        }
        // No transfer runs now. After an abort the host is leaving and must not
        // wait for a stalled server: the flush and the farewell get a second each.
        const std::int64_t timeout = transfersAborted_.exchange(false) ? SHUTDOWN_TIMEOUT_MICROS : SHORT_TIMEOUT_MICROS;
        for (Connection* connection : connections_) {
            if (util::HttpTransport* transport = connection->getTransport()) {
                transport->setTimeout(timeout);
                transport->requestAbort(false);
            }
        }
        for (Connection* connection : connections_) {
            connection->Connection::unlock();
        }
    }
    // The sender may be sleeping in its wait; the signal lets it see the flag now and not only
    // when the wait runs out.
    wakeCondition_.signal();
    // One signal for each request-handler thread, started or not.
    requestHandlersWake_.signal();
    requestHandlersWake_.signal();
    if (asyncSenderThread_) {
        try {
            // The sender must have ended before this thread flushes, because both fill the one
            // envelope of the asynchronous connection.
            asyncSenderThread_->join(-1);
        } catch (...) {
        }
    }
    beforeShutdown();
    // The handler threads go first, so that the requests still queued are run by this thread
    // alone.
    requestHandlerThread_.reset();
    managedRequestHandlerThread_.reset();
    while (handleNextRequest(false)) {
    }
    // The sender thread flushed once as it ended. This second round sends what was queued since
    // then, such as responses to the requests just run, which are still accepted during shutdown.
    flushAtShutdown();
    asyncSenderThread_.reset();
    {
        // Taken away under the connection's lock, so no post is using the transport. Later posts
        // on this connection fail with "no transport".
        util::LockGuard<Connection> guard(*asyncConnection_);
        asyncConnection_->setTransport(nullptr);
    }
    {
        util::LockGuard<Connection> guard(*syncConnection_);
        syncConnection_->setTransport(nullptr);
    }
    if (debugCommunication()) {
        MessageAllocator::logTrace(&allocator_, log());
        MessageAllocator::logTraceSummary(&allocator_, log());
    }
}

// ---- asynchronous sending ----

void CoreDispatcher::sendAsync(DispatchableUniqueMessage& message, const SendContext& context,
                               std::uint32_t respondToMessageId) {
    // Checked before the message is moved from, so when this throws the caller still has its
    // message.
    checkAsyncQueueBudget(message.getContentType());
    // A response carries the id of the request it answers, while a one-way message gets a new one.
    // An id of 0 therefore means that there is no request to answer.
    const std::uint32_t messageId = respondToMessageId != 0 ? respondToMessageId : nextMessageId();
    const MepType mepType = respondToMessageId != 0 ? PROTOCOLS__DISPATCHING__MEP__TYPE__RESPONSE
                                                    : PROTOCOLS__DISPATCHING__MEP__TYPE__ONEWAY;
    sendAsync0(std::make_unique<DispatchableUniqueMessage>(std::move(message)), context.getTarget().type(),
               context.getTarget().getId(), context.subAgentId, context.attributes, messageId,
               PROTOCOLS__DISPATCHING__PRIORITY__NORMAL, mepType);
}

void CoreDispatcher::sendAsync(SerializedUniqueMessage& message, const SendContext& context) {
    checkAsyncQueueBudget(message.getContentType());
    sendAsync0(std::make_unique<SerializedUniqueMessage>(std::move(message)), context.getTarget().type(),
               context.getTarget().getId(), context.subAgentId, context.attributes, nextMessageId(),
               PROTOCOLS__DISPATCHING__PRIORITY__NORMAL, PROTOCOLS__DISPATCHING__MEP__TYPE__ONEWAY);
}

// Counts each dropped message, but logs only when the throttle lets it. The throttle is shared by
// all content types and has a mutex of its own, since any sending thread may come here.
void CoreDispatcher::onNoAllocatorRoom(std::size_t size, ContentType contentType) {
    ++statistics_.skippedMessages;
    util::LockGuard guard(unallocatedDropsMutex_);
    if (unallocatedDrops_.check(false)) {
        const std::string note = unallocatedDrops_.getOccurrenceNote();
        KESTROVA_LOGF(log(), util::Log::LOG_WARNING,
                      "Dropping async message with type %s of %lu bytes: the message allocator has no room%s%s",
                      contentTypeName(contentType).c_str(), static_cast<unsigned long>(size), note.empty() ? "" : " ",
                      note.c_str());
    }
}

// Looks only at what is already queued, not at the new message. With a capacity of 1000 bytes, a
// queue of exactly 1000 still takes a message of 300; at 1300 the next one is refused until the
// sender has made room. The counter is atomic, so no lock is taken.
void CoreDispatcher::checkAsyncQueueBudget(ContentType contentType) {
    const std::uint64_t used = asyncQueueBytes_.load();
    if (used > asyncQueueCapacity_) {
        ++statistics_.skippedMessages;
        throw OutOfMessageBuffersException("sendAsync: async message queue 100% full (" + std::to_string(used) +
                                           " of " + std::to_string(asyncQueueCapacity_) +
                                           " bytes used). Dropping message of type " + contentTypeName(contentType) +
                                           ".");
    }
}

// Takes ownership of the message: one that is not accepted is destroyed on return, without an
// exception. Requests are not allowed here, because nobody would wait for the answer.
void CoreDispatcher::sendAsync0(std::unique_ptr<GenericUniqueMessage> message, EntityType target, std::int32_t targetId,
                                std::int32_t subAgentId, const Attributes& attributes, std::uint32_t messageId,
                                Priority priority, MepType mepType) {
    KESTROVA_ASSERT_TEXT(mepType != PROTOCOLS__DISPATCHING__MEP__TYPE__REQUEST,
                         "mepType != PROTOCOLS__DISPATCHING__MEP__TYPE__REQUEST");
    if (!acceptAsyncMessage(mepType, message->getContentType())) {
        return;
    }
    auto entry = std::make_unique<AsyncQueueEntry>();
    entry->routing.sender = PROTOCOLS__DISPATCHING__ENTITY__TYPE__AGENT;
    entry->routing.senderId = subAgentId != 0 ? subAgentId : agentId_;
    entry->routing.target = target;
    entry->routing.targetId = targetId;
    entry->routing.mepType = mepType;
    entry->routing.priority = priority;
    entry->routing.messageId = messageId;
    entry->routing.contentType = message->getContentType();
    entry->attributes = attributes;
    entry->packedSize = message->getPackedSize();
    entry->message = std::move(message);
    // Copied out because the entry is moved into the queue before the byte count is updated.
    const std::size_t size = entry->packedSize;
    bool wake;
    {
        util::ScopedLock guard(asyncQueueMutex_);
        // Responses go to the head, since the server is waiting for them; several waiting at once
        // leave in reverse order. One-way messages keep their order.
        if (mepType == PROTOCOLS__DISPATCHING__MEP__TYPE__RESPONSE) {
            asyncQueue_.push_front(std::move(entry));
        } else {
            asyncQueue_.push_back(std::move(entry));
        }
        // Past half the capacity the sender is woken early and does not wait out its interval.
        // With a capacity of 1000, going from 450 to 550 bytes wakes it. The signal is sent after
        // the mutex is released, so the sender does not wake up only to block on it.
        wake = (asyncQueueBytes_ += size) > asyncQueueCapacity_ / 2;
    }
    if (wake) {
        wakeAsyncSender();
    }
}

// Decides by phase. During shutdown just responses pass, before any look at the clock. Otherwise
// responses and the listed content types always pass, and the remaining one-way messages pass once
// the cluster time is known.
bool CoreDispatcher::acceptAsyncMessage(MepType mepType, ContentType contentType) {
    if (shuttingDown_.load()) {
        if (mepType == PROTOCOLS__DISPATCHING__MEP__TYPE__RESPONSE) {
            return true;
        }
        KESTROVA_LOGF(log(), util::Log::LOG_WARNING,
                      "Dropping async message with type %s as we are already shutting down",
                      contentTypeName(contentType).c_str());
        return false;
    }
    if (mepType != PROTOCOLS__DISPATCHING__MEP__TYPE__ONEWAY || passesWithoutClusterTime(contentType)) {
        return true;
    }
    util::IClockProvider* clusterTime = agent_->getClusterTimeProvider();
    if (clusterTime != nullptr && clusterTime->hasClusterTime()) {
        return true;
    }
    util::LockGuard guard(clusterTimeDropsMutex_);
    // insert reports whether the type is new, so each content type is logged once. The stack trace
    // is built only if the warning will really be written, as it is costly.
    if (clusterTimeDropsLogged_.insert(contentType).second) {
        util::Log* current = log();
        if (current != nullptr && current->isEnabled(util::Log::LOG_WARNING)) {
            std::string trace;
            (void)util::stacktrace::getCurrentStackTrace(trace, "  at ", false, false, 0, 256);
            current->logf(util::Log::LOG_WARNING,
                          "Dropping async message with type %s because cluster time is not yet available (this "
                          "message will only be logged once)\n%s",
                          contentTypeName(contentType).c_str(), trace.c_str());
        }
    }
    return false;
}

void CoreDispatcher::wakeAsyncSender() { wakeCondition_.signal(); }

void CoreDispatcher::flush() {
    // The deadline covers all rounds together, so flush returns after about one request timeout
    // even if messages remain.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(requestTimeoutMicros_);
    do {
        // Cleared before the signal, so that the sender's answer to this signal is not wiped out.
        // The short waits below make up for a wake-up that is missed between the test and the
        // wait.
        flushed_ = false;
        wakeCondition_.signal();
        while (!flushed_.load() && initialized_.load() && std::chrono::steady_clock::now() < deadline) {
            (void)flushedCondition_.waitFor(REQUEST_POLL_MICROS);
        }
        // A round that began before the caller's messages were queued may
        // report idle; wait for the next one while messages remain.
    } while (initialized_.load() && getAsyncQueueBytes() > 0 && std::chrono::steady_clock::now() < deadline);
}

int CoreDispatcher::runAsyncSender() {
    return guardedThread(log(), "Asynchronous sender thread", [this] {
        ThreadScopeGuard scope(consumptionHandler_, "asyncsender");
        while (!shuttingDown_.load()) {
            const bool more = sendAsyncBatch();
            scope.update();
            // More waiting messages mean another batch at once; the sender reports idle and sleeps
            // only when the queue has been emptied.
            if (more && !shuttingDown_.load()) {
                continue;
            }
            flushed_ = true;
            flushedCondition_.signal();
            (void)wakeCondition_.waitFor(asyncSenderWaitMicros_);
        }
        // Runs on this thread while shutdown waits in its join, so the two flushes follow each
        // other and never overlap.
        flushAtShutdown();
        return 0;
    });
}

// Called by the ending sender thread and again by shutdown after the join. It sends batches until
// nothing more waits or one request timeout has passed. The time is looked at only between
// batches, so a post under way can run past it. What is left is dropped and counted.
void CoreDispatcher::flushAtShutdown() {
    KESTROVA_LOGF(log(), util::Log::LOG_INFO, "Trying to flush async messages");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(requestTimeoutMicros_);
    while (sendAsyncBatch() && std::chrono::steady_clock::now() < deadline) {
    }
    std::uint64_t left;
    {
        util::ScopedLock guard(asyncQueueMutex_);
        left = asyncQueue_.size();
        asyncQueue_.clear();
        asyncQueueBytes_ = 0;
    }
    backupQueue_.reportOverflow();
    // The envelopes still waiting for a resend are dropped too, and told with the rest.
    left += backupQueue_.clear();
    if (left > 0) {
        KESTROVA_LOGF(log(), util::Log::LOG_INFO, "%lu async messages not flushed", static_cast<unsigned long>(left));
    }
    // Releases callers still waiting in flush(), as no further round will report idle.
    flushed_ = true;
    flushedCondition_.signal();
}

// Moves messages from the queue into the connection's envelope and posts it once. Returns true if
// messages were left behind for another batch, whether or not the post succeeded. Must not run on
// two threads at once, because the envelope is filled and posted under two separate holds of the
// connection's lock.
bool CoreDispatcher::sendAsyncBatch() {
    AsyncConnection& connection = *asyncConnection_;
    bool more = false;
    std::size_t appended = 0;
    {
        // Held while the envelope is filled but not during the post, so that senders can go on
        // queueing while the server answers.
        util::ScopedLock guard(asyncQueueMutex_);
        if (asyncQueue_.empty()) {
            return false;
        }
        util::LockGuard<Connection> connectionGuard(connection);
        Protocols__Dispatching__TenantEnvelope* envelope = connection.getTenantEnvelope();
        std::uint64_t taken = 0;
        const std::uint64_t limit = static_cast<std::uint64_t>(std::max<std::int32_t>(0, maxAsyncPayload_->get()));
        while (!asyncQueue_.empty()) {
            AsyncQueueEntry& entry = *asyncQueue_.front();
            const std::size_t size = entry.packedSize;
            // The first message is taken whatever its size, or an oversized one would block the
            // queue for good. With the limit at 524288 and 500000 bytes taken, a message of 30000
            // waits for the next envelope. A limit of 0 gives every message its own envelope.
            if (taken + size >= limit && envelope->n_message > 0) {
                more = true;
                break;
            }
            try {
                Protocols__Dispatching__Message* header =
                    buildRoutingHeader(allocator_, entry.routing, entry.attributes, agent_->getClusterTimeProvider(),
                                       size, [&entry](std::uint8_t* out) { entry.message->pack(out); });
                Message<Protocols__Dispatching__TenantEnvelope, protocols__dispatching__tenant_envelope__init>(envelope)
                    .append(allocator_, &Protocols__Dispatching__TenantEnvelope::n_message,
                            &Protocols__Dispatching__TenantEnvelope::message, header);
                taken += size;
                ++appended;
            } catch (const std::exception& error) {
                // The allocator may just be full of this envelope's own headers, so with some
                // already appended the message stays queued and is tried again after they are
                // freed. If it fails with an empty envelope, waiting would not help and it is
                // dropped.
                if (envelope->n_message > 0) {
                    more = true;
                    break;
                }
                KESTROVA_LOGF(log(), util::Log::LOG_WARNING,
                              "Exception appending async message with type %s - dropping: %s",
                              contentTypeName(entry.routing.contentType).c_str(), error.what());
            }
            // Reached for sent and dropped messages alike. The entry's reference is dead after
            // pop_front, which is why its size was copied.
            asyncQueueBytes_ -= size;
            asyncQueue_.pop_front();
        }
        statistics_.envelopePayloadBytes += taken;
        statistics_.envelopeMessageCount += appended;
    }
    try {
        sendAsyncEnvelope(appended);
    } catch (const std::exception& error) {
        // Transport errors are dealt with in sendAsyncEnvelope. Others end here, so that one bad
        // envelope does not end the sender thread, and only the first failure after a success is
        // logged.
        if (connection.lastSendSucceeded()) {
            connection.setLastSendSucceeded(false);
            KESTROVA_LOGF(log(), util::Log::LOG_WARNING, "Exception sending async messages: %s", error.what());
        }
    }
    return more;
}

// The caller holds the connection's lock, as the transport belongs to it until the answer has been
// read. A missing transport is reported with the transport's own exception type, so callers treat
// it like a failed post.
void CoreDispatcher::postLocked(Connection& connection, const void* data, std::size_t length) {
    util::HttpTransport* transport = connection.getTransport();
    if (transport == nullptr) {
        throw util::HttpTransportException("no transport");
    }
    transport->setVerbose(debugHttp());
    transport->perform(data, length);
}

// Packs and posts the envelope that sendAsyncBatch filled. A transport failure is not passed on:
// the packed bytes go to the backup queue. After a post, good or bad, resendBackupQueue decides
// whether older envelopes can follow.
void CoreDispatcher::sendAsyncEnvelope(std::size_t headers) {
    AsyncConnection& connection = *asyncConnection_;
    {
        util::LockGuard<Connection> guard(connection);
        // Declared after the lock guard and so destroyed before it: the headers are freed while
        // the connection is still held, on the early return and on exceptions too.
        ClearMessagesOnExit clear(connection);
        Protocols__Dispatching__TenantEnvelope* envelope = connection.getTenantEnvelope();
        if (envelope->n_message == 0) {
            return;
        }
        const std::size_t size = connection.packContainer();
        if (debugCommunication()) {
            KESTROVA_LOGF(log(), util::Log::LOG_DEBUG, "Sending async messages (bytes=%lu, n=%lu)",
                          static_cast<unsigned long>(size), static_cast<unsigned long>(headers));
            for (std::size_t i = 0; i < envelope->n_message; ++i) {
                log_message(log(), "Sending message (async)", envelope->message[i]);
            }
            KESTROVA_LOGF(log(), util::Log::LOG_DEBUG, "Allocator fill status: %i%%",
                          static_cast<int>(allocator_.getUsedBytes() * 100 / allocator_.getCapacity()));
        }
        try {
            // After a failed heartbeat the post is not even tried. Throwing the transport's
            // exception sends the envelope down the same path as a real failure, into the backup
            // queue.
            if (!heartbeatSucceeded_.load()) {
                throw util::HttpTransportException("Not sent because last heartbeat failed.");
            }
            postLocked(connection, connection.getBuffer().data(), size);
            connection.setLastSendSucceeded(true);
        } catch (const util::HttpTransportException& error) {
            if (connection.lastSendSucceeded() || debugCommunication()) {
                KESTROVA_LOGF(log(), util::Log::LOG_WARNING, "Exception sending async messages: %s", error.what());
            }
            connection.setLastSendSucceeded(false);
            auto backup = std::make_unique<BackupMessage>();
            // The bytes are copied because the connection's buffer is reused for the next
            // envelope. They are already packed, so a resend needs neither the headers nor room in
            // the allocator.
            backup->bytes.assign(connection.getBuffer().data(), connection.getBuffer().data() + size);
            backup->messageCount = envelope->n_message;
            backupQueue_.enqueue(std::move(backup));
        }
        connection.getBuffer().clear();
        try {
            // A one-way post expects no reply. Anything received is skipped, so that it cannot be
            // taken for the answer to a later post, and an error while doing so does not matter
            // any more.
            util::HttpTransport* transport = connection.getTransport();
            if (transport != nullptr && transport->skip(transport->available()) > 0) {
                KESTROVA_LOGF(log(), util::Log::LOG_SEVERE,
                              "Did not expect to receive data on asynchronous channel - ignoring");
            }
        } catch (...) {
        }
    }
    // Outside the block above, so the connection's lock is free again and the resend can take it
    // for each envelope.
    resendBackupQueue();
}

void CoreDispatcher::resendBackupQueue() {
    AsyncConnection& connection = *asyncConnection_;
    // Resending makes sense only if the envelope just posted got through; otherwise the server is
    // probably still out of reach.
    if (!connection.lastSendSucceeded()) {
        return;
    }
    backupQueue_.dropExpired();
    if (debugCommunication() && backupQueue_.size() > 0) {
        KESTROVA_LOGF(log(), util::Log::LOG_DEBUG, "Sending %lu messages from backup queue.",
                      static_cast<unsigned long>(backupQueue_.size()));
    }
    while (std::unique_ptr<BackupMessage> message = backupQueue_.takeOldest()) {
        try {
            // Locked anew for each envelope, so a URL switch or a shutdown can get in between two
            // resends.
            util::LockGuard<Connection> guard(connection);
            postLocked(connection, message->bytes.data(), message->bytes.size());
            util::HttpTransport* transport = connection.getTransport();
            transport->skip(transport->available());
        } catch (const util::HttpTransportException& error) {
            if (connection.lastSendSucceeded()) {
                KESTROVA_LOGF(log(), util::Log::LOG_INFO, "Exception sending backup messages: %s", error.what());
            }
            // Marking the failure stops resends until a new envelope gets through. The message
            // goes back into the queue and the loop ends, or it would take the same envelope again
            // and again.
            connection.setLastSendSucceeded(false);
            backupQueue_.enqueue(std::move(message));
            return;
        }
    }
}

// ---- synchronous sending ----

void CoreDispatcher::checkSendAllowed(ProtobufCMessage* message) {
    // The send methods take over the message, so a refused one is freed here before the throw. At
    // this point no SyncRequestList holds it yet, and null is allowed.
    if (!initialized_.load() || shuttingDown_.load()) {
        if (message != nullptr) {
            MessageAllocator::freeUnpacked(message);
        }
        throw IllegalStateException("dispatcher is not initialized or agent is in shutdown phase");
    }
}

void CoreDispatcher::sendSyncEvent(ProtobufCMessage* message, ContentType contentType, const SendContext& context,
                                   ISyncConnection* connection) {
    // Must come before the list is built, since a refused message is freed in the check. The null
    // descriptor below says that no response message is expected, though the server's envelope is
    // still read and handled.
    checkSendAllowed(message);
    SyncRequestList requests(PROTOCOLS__DISPATCHING__MEP__TYPE__ONEWAY, contentType, context.priority, &allocator_);
    requests.add(context, nextMessageId(), message);
    Connection& chosen = connection != nullptr ? connection->getConnection() : *syncConnection_;
    handleReceivedMessage(exchange(chosen, requests), requests, nullptr);
}

void CoreDispatcher::sendSyncResponse(ProtobufCMessage* message, ContentType contentType, const SendContext& context,
                                      std::uint32_t messageId, ISyncConnection* connection) {
    // As in sendSyncEvent, but the id is the caller's and not a new one, so that the server can
    // match the response to its request.
    checkSendAllowed(message);
    SyncRequestList requests(PROTOCOLS__DISPATCHING__MEP__TYPE__RESPONSE, contentType, context.priority, &allocator_);
    requests.add(context, messageId, message);
    Connection& chosen = connection != nullptr ? connection->getConnection() : *syncConnection_;
    handleReceivedMessage(exchange(chosen, requests), requests, nullptr);
}

// Posts one request and unpacks the answer as the type that responseDescriptor names. Without a
// connection of its own the target must be one of the three server types; a given connection may
// address others.
std::optional<BaseMessageContext> CoreDispatcher::sendSync0(ProtobufCMessage* request, ContentType contentType,
                                                            const ProtobufCMessageDescriptor* responseDescriptor,
                                                            const SendContext& context, ISyncConnection* connection) {
    checkSendAllowed(request);
    SyncRequestList requests(PROTOCOLS__DISPATCHING__MEP__TYPE__REQUEST, contentType, context.priority, &allocator_);
    requests.add(context, 0, request);
    const auto targetType = context.getTarget().type();
    KESTROVA_ASSERT_TEXT(targetType == PROTOCOLS__DISPATCHING__ENTITY__TYPE__SERVER ||
                             targetType == PROTOCOLS__DISPATCHING__ENTITY__TYPE__ALL_SERVERS ||
                             targetType == PROTOCOLS__DISPATCHING__ENTITY__TYPE__ANY_SERVER || connection != nullptr,
                         "sendContext.getTarget().type() == PROTOCOLS__DISPATCHING__ENTITY__TYPE__SERVER || "
                         "sendContext.getTarget().type() == PROTOCOLS__DISPATCHING__ENTITY__TYPE__ALL_SERVERS || "
                         "sendContext.getTarget().type() == PROTOCOLS__DISPATCHING__ENTITY__TYPE__ANY_SERVER || "
                         "connection != nullptr");
    // Assigned after the assertion, so a refused target uses up no id; until then the entry holds
    // 0 as a placeholder.
    requests.entries.front().messageId = nextMessageId();
    Connection& chosen = connection != nullptr ? connection->getConnection() : *syncConnection_;
    return handleReceivedMessage(exchange(chosen, requests), requests, responseDescriptor);
}

Protocols__Dispatching__EnvelopeContainer* CoreDispatcher::sendSyncBatch(SyncRequestList& requests) {
    // The raw container goes to the caller, because a batch has several entries whose answers the
    // caller must sort out.
    return exchange(*syncConnection_, requests);
}

// Makes one round trip under the connection's lock: append a header for each entry, pack, post,
// read, unpack. The lock stays held until the answer is out of the transport, as another post
// would overwrite it. The returned container lives in the dispatcher's allocator and passes to the
// caller; a failure leaves by an exception.
Protocols__Dispatching__EnvelopeContainer* CoreDispatcher::exchange(Connection& connection, SyncRequestList& requests) {
    if (&connection == syncConnection_.get()) {
        sched_yield();  // every synchronous sender shares this connection
    }
    util::LockGuard<Connection> guard(connection);
    // Covers the exits by exception. After a good post the headers are cleared earlier by hand,
    // and the second clearing finds an empty list.
    ClearMessagesOnExit clear(connection);
    Message<Protocols__Dispatching__TenantEnvelope, protocols__dispatching__tenant_envelope__init> envelope(
        connection.getTenantEnvelope());
    util::IClockProvider* clusterTime = agent_->getClusterTimeProvider();
    for (const SyncRequestList::Entry& entry : requests.entries) {
        RoutingValues values;
        values.sender = PROTOCOLS__DISPATCHING__ENTITY__TYPE__AGENT;
        // A sub-agent's message is sent under its own id; 0 means the agent itself.
        values.senderId = entry.context.subAgentId != 0 ? entry.context.subAgentId : agentId_;
        values.target = entry.context.getTarget().type();
        values.targetId = entry.context.getTarget().getId();
        values.mepType = requests.mepType;
        values.priority = entry.context.priority;
        values.messageId = entry.messageId;
        values.contentType = requests.contentType;
        const std::size_t size = protobuf_c_message_get_packed_size(entry.message);
        Protocols__Dispatching__Message* header =
            buildRoutingHeader(allocator_, values, entry.context.attributes, clusterTime, size,
                               [&entry](std::uint8_t* out) { protobuf_c_message_pack(entry.message, out); });
        envelope.append(allocator_, &Protocols__Dispatching__TenantEnvelope::n_message,
                        &Protocols__Dispatching__TenantEnvelope::message, header);
    }
    const std::size_t size = connection.packContainer();
    // After a failed heartbeat ordinary messages fail at once and do not each wait for a timeout.
    // The heartbeat itself must pass, or no later one could succeed, and so must the shutdown
    // message, for which there is no later chance.
    if (!heartbeatSucceeded_.load() && requests.contentType != PROTOCOLS__DISPATCHING__CONTENT__TYPE__HEARTBEAT &&
        requests.contentType != PROTOCOLS__DISPATCHING__CONTENT__TYPE__SHUTDOWN) {
        throw util::HttpTransportException("Not sent because last heartbeat failed.");
    }
    if (debugCommunication()) {
        for (std::size_t i = 0; i < envelope->n_message; ++i) {
            log_message(log(), "Sending message (sync)", envelope->message[i]);
        }
    }
    postLocked(connection, connection.getBuffer().data(), size);
    // The request's headers go before the answer is unpacked, because both use the same allocator
    // and a large request could leave too little room.
    connection.clearMessages();

    util::HttpTransport* transport = connection.getTransport();
    util::GrowingByteBuffer& buffer = connection.getBuffer();
    buffer.clear();
    // postLocked throws without a transport, so the pointer is not null here. The buffer that held
    // the request is used again for the answer, and its position is advanced by the bytes really
    // read, which is the length given to the unpacker.
    const std::size_t available = transport->available();
    buffer.reserve(available);
    buffer.advance(transport->read(buffer.data(), available));
    auto* container = reinterpret_cast<Protocols__Dispatching__EnvelopeContainer*>(
        util::protobuf::unpackMessage(&protocols__dispatching__envelope_container__descriptor,
                                      allocator_.getProtobufCAllocator(), buffer.position(), buffer.data()));
    buffer.clear();
    // Null stands for bytes that are no valid container as well as for an allocator without room
    // for it; both reach the caller as an illegal response.
    if (container == nullptr) {
        throw IllegalResponseException("could not parse response from server");
    }
    return container;
}

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
