// Answers the server's memory-dump requests for a technology agent: one request
// at a time, a fresh timestamped dump folder, the dump itself produced by the
// technology's subclass, the activation and refresh events, a JSON summary
// beside the dump and the server's answer. Owned by the agent; requests arrive
// on the dispatcher's request-handler thread, a dump ends on the producer's
// thread; the busy flag is the only hand-over between the two.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "util/FlagRegistry.h"
#include "util/HeapDumpOrigin.h"
#include "util/HeapDumpRequest.h"
#include "util/RandomGenerator.h"

namespace agent {
class Agent;
namespace communication {
class BaseMessageContext;
class MessageAllocator;
}  // namespace communication
}  // namespace agent

namespace util {

class Log;

class HeapDumpController {
public:
    HeapDumpController();
    virtual ~HeapDumpController();
    HeapDumpController(const HeapDumpController&) = delete;
    HeapDumpController& operator=(const HeapDumpController&) = delete;

    // The process-wide current controller: the first one constructed, or the
    // one initialised last, until it is destroyed.
    static HeapDumpController* getInstance() { return current.load(std::memory_order_acquire); }

    // Registers the MEMORY_DUMP handler with the agent's dispatcher. False, and
    // nothing registered, without agent or dispatcher, when unsupported, or
    // when already initialised. Call once, after the agent's initialisation.
    [[nodiscard]] bool initialize(agent::Agent* agent, const FlagRegistry::BoolHandle& debugFlag, bool handlerFlag);

    virtual bool isSupported() { return true; }
    // Produces the dump of an accepted request; may hand it to another thread.
    virtual void dump(const boost::shared_ptr<HeapDumpRequest>& request) = 0;
    virtual void onRequestCreated(const boost::shared_ptr<HeapDumpRequest>&) {}
    virtual std::uint64_t getEventTimeoutMillis() { return 900000; }
    virtual boost::shared_ptr<HeapDumpRequest> createRequest(const std::string& folder, const std::string& path,
                                                             bool forceGC, std::int32_t type,
                                                             const HeapDumpOrigin& origin);
    virtual std::string getDumpFileName(const HeapDumpOrigin& origin);
    // Producer's thread: size, summary, refresh event, completion; then the
    // next request may start. Never throws.
    virtual void onRequestDone(HeapDumpRequest& request, const char* error);
    // summary.json beside the dump, written through summary.tmp.
    // Throws util::BaseException "error creating summary file", util::AprException.
    virtual void writeSummaryFile(HeapDumpRequest& request, const std::string& status);
    // A new folder (0700) under the configured memory-dump directory, named by
    // the local time and the process id. Throws std::runtime_error.
    virtual std::string createDumpFolder();
    // Synchronous: the producer waits for the server before it dumps. Never throws.
    virtual void sendEventActivation(HeapDumpRequest& request);
    virtual void sendEventRefresh(HeapDumpRequest& request);
    // Throws util::AprException, std::runtime_error.
    virtual std::uint64_t getFileSize(const std::string& path);

    // Request-handler thread. True when the request was accepted and handed to dump.
    [[nodiscard]] bool tryStartRequest(const HeapDumpOrigin& origin, bool forceGC, std::int32_t type);

    // "Server#<sender id>:<message id>" for the server, else the origin's name.
    static std::string describeOrigin(const HeapDumpOrigin& origin);
    // The agent's cluster time in milliseconds; 0 without controller or time.
    static std::uint64_t nowMillis();
    // Two steps of the random generator: the first the high, the second the low half.
    std::uint64_t nextRequestId();

    agent::Agent* getAgent() const { return agent_.load(std::memory_order_acquire); }
    bool isBusy() const { return busy_.load(std::memory_order_acquire); }

protected:
    Log* getLog() const;
    bool isDebugLogging() const;

private:
    void handleMemoryDumpRequest(const agent::communication::BaseMessageContext& context);
    [[nodiscard]] bool startRequest(const HeapDumpOrigin& origin, bool forceGC, std::int32_t type);
    void failRequest(const HeapDumpOrigin& origin, const std::string& error, HeapDumpRequest* request);
    void sendResponse(const HeapDumpOrigin& origin, const char* status, const std::string& result);
    void releaseBusy();

    static std::atomic<HeapDumpController*> current;

    std::atomic<bool> busy_;
    FlagRegistry::BoolHandle debugFlag_;
    std::atomic<agent::Agent*> agent_;
    RandomGenerator randomGenerator_;
};

}  // namespace util
