// Carries every message between the agent and the monitoring server: the
// connections (asynchronous, shared synchronous, callers' own), the
// asynchronous and backup queues with the asyncsender thread, synchronous
// sending with response matching, and the request handlers with their
// threads. Created and owned by the agent; every public operation is safe from
// any thread unless it says otherwise. Lifecycle: construct, initialize,
// shutdown, destroy, on one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <protobuf-c/protobuf-c.h>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "agent/communication/BackupQueue.h"
#include "agent/communication/BaseMessageContext.h"
#include "agent/communication/GenericUniqueMessage.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/SendContext.h"
#include "agent/communication/dispatcher/DispatcherEasy.h"
#include "agent/communication/dispatcher/DispatcherStatistics.h"
#include "agent/communication/dispatcher/RequestFunctions.h"
#include "agent/communication/dispatcher/RoutingValues.h"
#include "util/AprPool.h"
#include "util/AprThread.h"
#include "util/Condition.h"
#include "util/FileDescriptor.h"
#include "util/FlagRegistry.h"
#include "util/Mutex.h"
#include "util/OccurrenceThrottle.h"
#include "util/StdMutex.h"
#include "util/UrlAvailability.h"
#include "util/protobuf/ProtobufLog.h"

struct Protocols__Dispatching__EnvelopeContainer;

namespace util {
class HttpTransport;
enum class TransferCounter;
class Log;
namespace consumption {
class Handler;
class ThreadScope;
}  // namespace consumption
}  // namespace util

namespace agent {
namespace communication {

class ICommunication;
class ResponseErrorException;

namespace dispatcher {

class AsyncConnection;
class Connection;
class ISyncConnection;
class SyncConnection;
class SyncRequestList;
struct AsyncQueueEntry;
struct ConnectionIdentity;

class CoreDispatcher : private boost::noncopyable, public virtual DispatcherEasy {
public:
    // Requires: agent not null ("Illegal argument"). Installs the dispatcher's
    // protobuf-c logger for the process until destruction.
    CoreDispatcher(ICommunication* agent, std::uint64_t allocatorCapacity, std::uint64_t asyncQueueCapacity,
                   std::uint64_t backupQueueCapacity, bool managedThreadsAvailable,
                   util::FlagRegistry::IntHandle maxAsyncPayload, std::int64_t asyncSenderWaitMicros);
    ~CoreDispatcher() override;

    void registerConnection(Connection* connection) override;
    void unregisterConnection(Connection* connection) override;

    // Synchronous sends (the message is freed whatever happens). Throw
    // IllegalStateException before initialize or after shutdown, transport
    // and dispatcher exceptions for failed exchanges. A null connection is the
    // shared default one.
    void sendSyncEvent(ProtobufCMessage* message, ContentType contentType, const SendContext& context,
                       ISyncConnection* connection) override;
    void sendSyncResponse(ProtobufCMessage* message, ContentType contentType, const SendContext& context,
                          std::uint32_t messageId, ISyncConnection* connection) override;
    std::optional<BaseMessageContext> sendSync0(ProtobufCMessage* request, ContentType contentType,
                                                const ProtobufCMessageDescriptor* responseDescriptor,
                                                const SendContext& context, ISyncConnection* connection) override;
    Protocols__Dispatching__EnvelopeContainer* sendSyncBatch(SyncRequestList& requests) override;

    MessageAllocator& getMessageAllocator() override { return allocator_; }
    void setServerUrlGroups(const std::map<std::int32_t, std::list<std::vector<std::string>>>& groups) override;
    ISyncConnection* createSyncConnection() override;
    ISyncConnection* createPinnedSyncConnection(const std::string& url) override;

    // Queues a message; respondToMessageId 0 makes it one-way with a new id.
    // Throws OutOfMessageBuffersException when the queue is over its budget
    // (the holder keeps the message then).
    void sendAsync(DispatchableUniqueMessage& message, const SendContext& context,
                   std::uint32_t respondToMessageId) override;
    void sendAsync(SerializedUniqueMessage& message, const SendContext& context) override;
    // Drops the message: counted as skipped, a warning logged at most once
    // an hour.
    void onNoAllocatorRoom(std::size_t size, ContentType contentType) override;
    // Admits and queues one message. Requires: mepType is not REQUEST.
    void sendAsync0(std::unique_ptr<GenericUniqueMessage> message, EntityType target, std::int32_t targetId,
                    std::int32_t subAgentId, const Attributes& attributes, std::uint32_t messageId, Priority priority,
                    MepType mepType);

    void setHeartbeatSucceeded(bool succeeded) override { heartbeatSucceeded_.store(succeeded); }
    bool heartbeatSucceeded() const { return heartbeatSucceeded_.load(); }
    std::uint32_t nextMessageId() override { return nextMessageIdValue_.fetch_add(1); }
    // Probes the candidate URLs (initial URLs, then the server's URL groups)
    // and moves every connection that follows switches to the first in order
    // that answers; none answering: back to the first initial URL.
    util::UrlAvailability::Result switchUrl() override;
    // maximum: how many URLs to probe at most (all bits set: no limit).
    util::UrlAvailability::Result switchUrl(std::size_t maximum, bool initialFirst);
    // Sorts a response container: returns the response to the requests and
    // queues the server's own requests. Frees the container.
    std::optional<BaseMessageContext> handleReceivedMessage(
        Protocols__Dispatching__EnvelopeContainer* container, SyncRequestList& requests,
        const ProtobufCMessageDescriptor* responseDescriptor) override;
    // Any thread: until the shutdown holds every connection, a transfer that has
    // run for the shutdown time-out (a stalled server) stops at libcurl's next
    // progress call; the shutdown's own posts then get that time-out. Takes no
    // lock.
    void abortTransfers() { transfersAborted_.store(true); }
    virtual void wakeAsyncSender();
    // Waits until the asyncsender has sent (or backed up) what is queued.
    virtual void flush();

    // Requires: urls not empty, not initialized yet.
    virtual util::UrlAvailability::Result initialize(const std::vector<std::string>& urls, std::int64_t maxUrls,
                                                     bool initialUrlsFirst, const std::string& proxy,
                                                     const std::string& caFile, const std::string& fallbackCaFile,
                                                     const boost::shared_ptr<util::consumption::Handler>& consumption);
    virtual void shutdown(bool forkedChild);
    virtual void registerRequestHandler(ContentType contentType, RequestFunction function, bool needsManagedThread,
                                        const ProtobufCMessageDescriptor* descriptor);
    virtual void registerAsyncRequestHandler(ContentType contentType, AsyncRequestFunction function,
                                             bool needsManagedThread, const ProtobufCMessageDescriptor* descriptor);

    std::optional<std::string> getCurrentUrl();
    // The five counters, which the caller may read and increment.
    DispatcherStatistics* getStatistics() { return &statistics_; }
    std::uint64_t getAsyncQueueBytes() const { return asyncQueueBytes_.load(); }
    std::uint64_t getAsyncQueueCapacity() const { return asyncQueueCapacity_; }
    const BackupQueue& getBackupQueue() const { return backupQueue_; }
    bool isInitialized() const { return initialized_.load(); }

    static constexpr std::int64_t CONNECT_TIMEOUT_MICROS = 3000000;
    static constexpr std::int64_t REQUEST_TIMEOUT_MICROS = 30000000;
    static constexpr std::int64_t SHORT_TIMEOUT_MICROS = 6000000;
    // The shutdown message's bound: the process exits soon after it.
    static constexpr std::int64_t SHUTDOWN_TIMEOUT_MICROS = 1000000;
    // Connect and total time-out of one URL probe.
    static constexpr std::int64_t PROBE_TIMEOUT_MICROS = 2000000;
    // A failing URL is logged at most once per interval.
    static constexpr std::int64_t FAILING_URL_LOG_MILLIS = 3600000;
    // Exit status of a dispatcher thread that ended on an error (APR's general error).
    static constexpr int THREAD_ERROR_STATUS = 20014;
    // How often the request threads look for work.
    static constexpr std::int64_t REQUEST_POLL_MICROS = 100000;

protected:
    // The live debug flags, held as handles so a send does not look them up.
    bool debugCommunication() const { return debugCommunication_->get(); }
    bool debugHttp() const { return debugHttp_->get(); }
    // Hooks of the full dispatcher.
    virtual void beforeShutdown() {}
    virtual void attachCurrentThread(const char*, bool) {}
    virtual void detachCurrentThread() {}

    // Creates the connection's transport for url with the agent's identity headers.
    void setUpTransport(Connection& connection, const std::string& url, const std::string& proxy,
                        const std::string& caFile, std::int64_t requestTimeoutMicros);
    util::Log* log() const;
    // The request time-out of the default synchronous connection's transport.
    void setSyncRequestTimeout(std::int64_t micros);
    // A dispatcher that never talks to the server (the plug-in agent's) is
    // marked started and stopped without threads or connections.
    void markInitialized() { initialized_.store(true); }
    void markUninitialized() { initialized_.store(false); }
    // One transfer figure of the asynchronous or the default synchronous
    // connection's transport since it was last taken; 0 without a transport.
    std::uint64_t takeTransferCounter(bool asyncConnection, util::TransferCounter counter);

private:
    struct HandlerEntry {
        bool needsManagedThread = false;
        RequestFunction function;
        AsyncRequestFunction asyncFunction;
        const ProtobufCMessageDescriptor* descriptor = nullptr;
    };
    using RequestQueue = std::deque<BaseMessageContext>;

    ConnectionIdentity identity() const;

    void checkAsyncQueueBudget(ContentType contentType);
    [[nodiscard]] bool acceptAsyncMessage(MepType mepType, ContentType contentType);
    int runAsyncSender();
    void flushAtShutdown();
    [[nodiscard]] bool sendAsyncBatch();
    void sendAsyncEnvelope(std::size_t headers);
    void resendBackupQueue();
    void postLocked(Connection& connection, const void* data, std::size_t length) KESTROVA_REQUIRES(connection);

    int runRequestHandler();
    int runManagedRequestHandler();
    // Frees the requests of both queues that no handler thread ran.
    void dropQueuedRequests() KESTROVA_EXCLUDES(requestMonitor_);
    // Serves the next request of the managed or the plain queue; false when it was empty.
    bool handleNextRequest(bool managed) KESTROVA_EXCLUDES(requestMonitor_);
    // The request threads' loop until shutdown; errors are logged naming the requests served.
    void serveRequests(bool managed, const char* requests, util::consumption::ThreadScope* scope);
    void handleHeader(const Protocols__Dispatching__Message* header, SyncRequestList& requests,
                      const ProtobufCMessageDescriptor* responseDescriptor, std::optional<BaseMessageContext>& result,
                      bool& mismatch, bool& decodingFailed, std::unique_ptr<ResponseErrorException>& heldError);
    void queueRequest(const Protocols__Dispatching__Message* header, ContentType contentType);

    Protocols__Dispatching__EnvelopeContainer* exchange(Connection& connection, SyncRequestList& requests);
    void checkSendAllowed(ProtobufCMessage* message);

    static void protobufLogger(void* userData, int code, const char* format, va_list arguments)
        __attribute__((format(printf, 3, 0)));

    util::UrlAvailability::Result tryUrls(const std::vector<std::string>& candidates)
        KESTROVA_REQUIRES(urlGroupsMutex_);
    void switchTo(const std::string& url, const std::string& caFile);

    // Members are made in the order they stand and destroyed in reverse (the
    // threads stop in shutdown, before any of them goes): keep the order.

    // The server URLs: guarded by urlGroupsMutex_, which a switch holds while
    // it probes; random_ only shuffles under it.
    std::map<std::string, util::OccurrenceThrottle> failingUrls_ KESTROVA_GUARDED_BY(urlGroupsMutex_);
    std::vector<std::string> initialUrls_ KESTROVA_GUARDED_BY(urlGroupsMutex_);
    util::StdMutex urlGroupsMutex_;
    std::map<std::int32_t, std::list<std::vector<std::string>>> urlGroups_ KESTROVA_GUARDED_BY(urlGroupsMutex_);
    std::mt19937 random_;
    // Set by initialize before the threads start; read-only afterwards. The
    // CA files' paths name the held descriptors' files.
    std::vector<util::FileDescriptor> caFileDescriptors_;
    std::string fallbackCertificateName_;
    std::string fallbackCertificateFile_;
    util::UrlAvailability::ProbeSettings probeSettings_;
    std::atomic<bool> heartbeatSucceeded_{true};
    // Constant after construction: the protobuf logger to restore, the agent
    // (not owned; must outlive the dispatcher), its id and flags, and the
    // allocator (owned, safe for any thread).
    util::protobuf::LogFunction previousLogger_ = nullptr;
    void* previousLoggerData_ = nullptr;
    ICommunication* agent_;
    std::int32_t agentId_;
    std::atomic<bool> managedThreadsAvailable_;
    util::FlagRegistry::BoolHandle debugCommunication_;
    util::FlagRegistry::BoolHandle debugHttp_;
    MessageAllocator allocator_;
    // Lifecycle marks: atomics any thread reads; forkedChild_ is set by
    // shutdown on the lifecycle thread.
    std::atomic<bool> shuttingDown_{false};
    // Shared by every transport this dispatcher sets up.
    std::atomic<bool> transfersAborted_{false};
    std::atomic<bool> initialized_{false};
    bool forkedChild_ = false;
    // Owned: the pool of the APR locks below, and the threads, started by
    // initialize and joined by shutdown.
    util::AprPool pool_;
    std::unique_ptr<util::AprThread<CoreDispatcher*, int>> asyncSenderThread_;
    std::unique_ptr<util::AprThread<CoreDispatcher*, int>> requestHandlerThread_;
    std::unique_ptr<util::AprThread<CoreDispatcher*, int>> managedRequestHandlerThread_;
    // Server requests and their handlers: guarded by requestMonitor_.
    util::StdMutex requestMonitor_;
    RequestQueue requestQueue_ KESTROVA_GUARDED_BY(requestMonitor_);
    RequestQueue managedRequestQueue_ KESTROVA_GUARDED_BY(requestMonitor_);
    std::map<ContentType, HandlerEntry> requestHandlers_ KESTROVA_GUARDED_BY(requestMonitor_);
    std::map<ContentType, HandlerEntry> asyncRequestHandlers_ KESTROVA_GUARDED_BY(requestMonitor_);
    std::atomic<std::uint32_t> nextMessageIdValue_{1};
    // The connections: the list is guarded by connectionsMutex_ (a URL switch
    // holds it and every connection's own lock); the two owned connections
    // are made by the constructor.
    std::list<Connection*> connections_ KESTROVA_GUARDED_BY(connectionsMutex_);
    util::Mutex connectionsMutex_;
    std::unique_ptr<AsyncConnection> asyncConnection_;
    std::unique_ptr<SyncConnection> syncConnection_;
    // The asynchronous queue: guarded by asyncQueueMutex_; the conditions
    // wake the async sender and the flush at shutdown.
    util::Condition wakeCondition_;
    util::Condition flushedCondition_;
    // Wakes the idle request-handler threads at shutdown, so that joining
    // them waits for no poll interval.
    util::Condition requestHandlersWake_;
    std::deque<std::unique_ptr<AsyncQueueEntry>> asyncQueue_ KESTROVA_GUARDED_BY(asyncQueueMutex_);
    std::uint64_t asyncQueueCapacity_;
    std::atomic<std::uint64_t> asyncQueueBytes_{0};
    util::Mutex asyncQueueMutex_;
    std::atomic<bool> flushed_{false};
    // Log throttles, each under its own lock.
    util::StdMutex unallocatedDropsMutex_;
    // Drops for lack of allocator room: the first and then one line an hour.
    util::OccurrenceThrottle unallocatedDrops_ KESTROVA_GUARDED_BY(unallocatedDropsMutex_){3600 * 1000, true};
    util::StdMutex clusterTimeDropsMutex_;
    std::set<ContentType> clusterTimeDropsLogged_ KESTROVA_GUARDED_BY(clusterTimeDropsMutex_);
    // Owned, each safe for any thread by itself.
    DispatcherStatistics statistics_;
    BackupQueue backupQueue_;
    // Settings: fixed at construction or by initialize before the threads
    // start. caFile_ also changes on a URL switch: after initialize it is
    // written and read under connectionsMutex_.
    util::FlagRegistry::IntHandle maxAsyncPayload_;
    std::int64_t asyncSenderWaitMicros_;
    std::int64_t requestTimeoutMicros_ = REQUEST_TIMEOUT_MICROS;
    std::string proxy_;
    std::string caFile_;
    boost::shared_ptr<util::consumption::Handler> consumptionHandler_;
};

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
