// Sends method metadata and strings to the server before the sub-paths that
// refer to them, so the server need not ask: while the runtime configuration's
// switches are on, methods added to the method registry and strings added to
// the string cache are queued and leave as one METHOD_METADATA_RESOLUTION and
// one STRING_RESOLUTION message at the next sendPending. Owned by the
// sub-path sender (or the companion's multi-process handler); the queueing
// callbacks run on any thread, the configuration calls on the hive's updating
// thread, sendPending on the one sending thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <boost/shared_ptr.hpp>

#include "agent/communication/ProtocolTypes.h"
#include "agent/config/structured/ConfigListener.h"
#include "agent/config/structured/ConfigProvider.h"
#include "instrumentation/core/MethodDescriptor.h"
#include "protostream/ProtobufOutputStream.h"
#include "util/HashableString.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace instrumentation {
namespace core {
class IMethodRegistry;
}
}  // namespace instrumentation

namespace util {
class IStringCache;
}

namespace agent {

namespace communication {
class Dispatcher;
}

class PathAgent;

// Copies the stream's message (written backwards) into a block of the
// dispatcher's allocator in wire order, empties the stream and queues the
// block for asynchronous sending to all servers at normal priority. Throws
// communication::OutOfMessageBuffersException (a std::bad_alloc) when the
// allocator has no room; the stream is left as it was then.
// Requires: dispatcher not null.
void send(communication::Dispatcher* dispatcher, protostream::ProtobufOutputStream& stream,
          communication::ContentType contentType);

class PreemptiveResolutionHandler : public config::structured::ConfigProvider,
                                    public config::structured::ConfigListener {
public:
    static constexpr const char* METHODS_KEY = "booleanMap/subpathsender.preemptMethods";
    static constexpr const char* STRINGS_KEY = "booleanMap/subpathsender.preemptStrings";

    using DescriptorPtr = boost::shared_ptr<instrumentation::core::MethodDescriptor>;
    using StringPtr = std::shared_ptr<const util::HashableString>;
    // One entry per descriptor object, whatever its method id.
    using PendingMethods = std::set<DescriptorPtr>;
    using PendingStrings = std::map<std::int64_t, StringPtr>;

    // Takes the agent's method registry and string cache (in a cluster
    // MASTER or WORKER the worker's string cache) and registers with the
    // runtime configuration's hive; both switches stay off until its next
    // update. Throws util::IllegalArgumentException "Illegal argument" for a
    // null agent. Requires: the agent outlives the handler.
    explicit PreemptiveResolutionHandler(PathAgent* agent);
    ~PreemptiveResolutionHandler() override;
    PreemptiveResolutionHandler(const PreemptiveResolutionHandler&) = delete;
    PreemptiveResolutionHandler& operator=(const PreemptiveResolutionHandler&) = delete;

    // Maps both keys with the agent's default (PathAgent::preemptsByDefault).
    void mapConfig(config::structured::ConfigMapper& mapper,
                   const config::structured::ConfigNodeReference& source) override;
    // Applies both keys: a switch that turns on registers the queueing
    // listener, one that turns off removes it.
    void configChanged(const config::structured::ConfigNodeReference& configuration) override;
    std::string getName() const override { return "PreemptiveResolutionHandler"; }

    void onMethodAdded(const DescriptorPtr& descriptor);
    // A string queued earlier under the same id is replaced.
    void onStringAdded(std::int64_t id, const StringPtr& value);

    // Sends what was queued since the last call: methods first, then strings;
    // nothing when nothing is queued. What was taken is not queued again
    // when sending fails (communication::OutOfMessageBuffersException).
    void sendPending();

    bool isPreemptingMethods() const { return preemptMethods_.load(); }
    bool isPreemptingStrings() const { return preemptStrings_.load(); }

    // The message bodies, written backwards into an emptied stream.
    static void encodeMethods(protostream::ProtobufOutputStream& stream, const PendingMethods& methods);
    static void encodeStrings(protostream::ProtobufOutputStream& stream, const PendingStrings& strings);

private:
    std::uint64_t listenerKey() const { return reinterpret_cast<std::uintptr_t>(this); }
    // Registers or removes the listener when the switch changes; logs the change.
    void applyMethods(bool on);
    void applyStrings(bool on);

    PathAgent* agent_;
    instrumentation::core::IMethodRegistry& methodRegistry_;
    util::IStringCache* stringCache_;
    util::SpinLock lock_;
    PendingMethods pendingMethods_ KESTROVA_GUARDED_BY(lock_);
    PendingStrings pendingStrings_ KESTROVA_GUARDED_BY(lock_);
    protostream::ProtobufOutputStream stream_;
    std::atomic<bool> preemptMethods_{false};
    std::atomic<bool> preemptStrings_{false};
};

}  // namespace agent
