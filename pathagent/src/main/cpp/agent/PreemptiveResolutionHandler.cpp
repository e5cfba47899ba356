/*
 * Collects method descriptors and strings as they are registered and turns them into protobuf
 * messages for the server. Configuration drives it: mapConfig supplies defaults for two switches,
 * configChanged applies them, and a switch that turns on hooks a listener into the method registry
 * or string cache. Those listeners do no more than fill two pending containers under a spin lock.
 * sendPending empties both containers in one step, encodes them one after the other through a
 * shared stream and hands each finished body to the dispatcher. The destructor undoes the hive
 * registration first and the listeners after it.
 */
#include "agent/PreemptiveResolutionHandler.h"

#include <cstdint>
#include <vector>

#include "agent/Configuration.h"
#include "agent/PathAgent.h"
#include "agent/ProcessType.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/GenericUniqueMessage.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/OutOfMessageBuffersException.h"
#include "agent/communication/SendContext.h"
#include "agent/communication/Target.h"
#include "agent/config/structured/ConfigHub.h"
#include "agent/config/structured/ConfigMapper.h"
#include "agent/multiprocess/MultiProcessHandler.h"
#include "agent/multiprocess/WorkerProxyCachedStrings.h"
#include "instrumentation/core/IMethodRegistry.h"
#include "protocols/dispatching.pb-c.h"
#include "protostream/protocols/dispatching.proto.h"
#include "protostream/protocols/messages.proto.h"
#include "util/IStringCache.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/Preconditions.h"

namespace agent {

namespace {

namespace ps = protostream::protocols;

constexpr config::structured::ConfigHiveHandle RUNTIME_CONFIGURATION_HIVE = 1;

// Resolved anew on each call instead of being kept; constructor and destructor both go through
// here, so they register with and unregister from the same hive.
config::structured::ConfigHive& runtimeHive(PathAgent& agent) {
    return agent.getConfiguration().getConfigHub().resolveHive(RUNTIME_CONFIGURATION_HIVE);
}

// A cluster MASTER or WORKER hands its strings to the worker's cache.
util::IStringCache* stringCacheOf(PathAgent& agent) {
    // Both conditions must hold: a MASTER or WORKER without a multi-process handler falls back to
    // the agent's own cache. The result may be null, which configChanged and the destructor check
    // for.
    const std::int32_t processType = agent.getProcessType();
    multiprocess::MultiProcessHandler* handler = agent.getConcreteMultiProcessHandler();
    if (handler != nullptr && (processType == MASTER || processType == WORKER)) return &handler->getWorkerStringCache();
    return agent.getStringCache();
}

// One protocols.dispatching.String of a method's metadata: its text and
// CCSID, both also when empty or 0; closed in its parent.
void writeEncodedString(const util::EncodedString& text, ps::dispatching::StringEncoder&& encoder) {
    encoder.writeValue(text.data(), text.length()).writeCcsid(text.ccsid());
    encoder.finish();
}

// The stream is filled from its end, so a field written first here stands last on the wire.
// parameterTypes is scratch space owned by the caller, so one vector serves a whole batch of
// methods.
void writeMethod(ps::messages::MethodMetaDataResponseEncoder& response,
                 const instrumentation::core::MethodDescriptor& descriptor,
                 std::vector<util::EncodedString>& parameterTypes) {
    ps::messages::MethodMetaDataContentEncoder content = response.startMethodMetadata();
    content.writeMethodId(descriptor.getMethodId());
    writeEncodedString(descriptor.getMethodName(), content.startMethodName());
    content.writeClassId(instrumentation::core::computeClassId(descriptor));
    writeEncodedString(descriptor.getClassName(), content.startClassName());
    content.writeIsNoParamMethod(descriptor.hasNoParameters());
    content.writeIsNoReturnValueMethod(descriptor.hasNoReturnValue());
    content.writeIsAgentMethod(descriptor.isAgentMethod());
    // File name and base path are left out altogether when unset, unlike the method and class
    // names above, which are written even when empty.
    if (instrumentation::core::isSet(descriptor.getFileName())) {
        writeEncodedString(descriptor.getFileName(), content.startFileName());
    }
    if (instrumentation::core::isSet(descriptor.getBasePath())) {
        writeEncodedString(descriptor.getBasePath(), content.startBasePath());
    }
    // Left out when there is none; the flag written above already tells the reader so. The
    // parameter types below follow the same rule.
    if (!descriptor.hasNoReturnValue()) writeEncodedString(descriptor.getReturnType(), content.startReturnType());
    if (!descriptor.hasNoParameters()) {
        // For parameter types (int, String) the loop writes String, then int; once send has
        // reversed the bytes the reader sees int, String.
        descriptor.getParameterTypes(parameterTypes);
        // Written backwards: the wire holds them in parameter order.
        for (auto type = parameterTypes.rbegin(); type != parameterTypes.rend(); ++type) {
            writeEncodedString(*type, content.startSignature());
        }
    }
    content.finish();
}

}  // namespace

void send(communication::Dispatcher* dispatcher, protostream::ProtobufOutputStream& stream,
          communication::ContentType contentType) {
    communication::MessageAllocator& allocator = dispatcher->getMessageAllocator();
    // Taken before the stream is cleared: it sizes the block and is passed on as the message
    // length.
    const std::size_t size = stream.size();
    auto* block = static_cast<std::uint8_t*>(allocator.alloc(size));
    // Thrown before the stream is touched. The leftover content does no harm to a later message,
    // because both encode methods clear the stream first.
    if (block == nullptr) throw communication::OutOfMessageBuffersException();
    stream.copyReversed(block);
    // The bytes now live in the block, so the stream is free for the next message; sendPending
    // uses the same one for methods and strings.
    stream.clear();
    const communication::SendContext context(0, communication::Target::Server(communication::Target::ALL_SERVERS),
                                             PROTOCOLS__DISPATCHING__PRIORITY__NORMAL);
    // The dispatcher takes the block; what it leaves goes back to the allocator with the holder.
    communication::SerializedUniqueMessage message(&allocator, block, size, contentType);
    dispatcher->sendAsync(message, context);
}

// agent_ is declared first and so initialised first: its null check runs before the other
// initialisers dereference the agent. The registry and cache picked here are kept for the
// handler's lifetime, so listeners are removed from the same objects they were added to.
PreemptiveResolutionHandler::PreemptiveResolutionHandler(PathAgent* agent)
    : agent_(util::detail::requireNotNull(agent)),
      methodRegistry_(agent->getMethodRegistry()),
      stringCache_(stringCacheOf(*agent)),
      stream_(0) {
    config::structured::ConfigHive& hive = runtimeHive(*agent_);
    hive.registerProvider(this);
    hive.registerListener(this);
}

// Leaves the hive before dropping the listeners, so that a later configuration update does not add
// them again. The listeners capture this handler's address and must be gone before its members
// are.
PreemptiveResolutionHandler::~PreemptiveResolutionHandler() {
    try {
        config::structured::ConfigHive& hive = runtimeHive(*agent_);
        static_cast<void>(hive.unregisterProvider(this));
        static_cast<void>(hive.unregisterListener(this));
    } catch (...) {
        // the hive exists as long as the agent's configuration; nothing to undo otherwise
    }
    // Done whatever the switches say. The key needs the same signed conversion as in applyStrings,
    // or the removal would miss the entry.
    if (stringCache_ != nullptr) stringCache_->removeListener(static_cast<std::int64_t>(listenerKey()));
    methodRegistry_.removeListener(listenerKey());
}

void PreemptiveResolutionHandler::mapConfig(config::structured::ConfigMapper& mapper,
                                            const config::structured::ConfigNodeReference&) {
    const bool preemptByDefault = agent_->preemptsByDefault();
    static_cast<void>(mapper.mapBoolWithDefault(METHODS_KEY, METHODS_KEY, preemptByDefault));
    static_cast<void>(mapper.mapBoolWithDefault(STRINGS_KEY, STRINGS_KEY, preemptByDefault));
    if (preemptByDefault)
        KESTROVA_LOGF(agent_->getLog(), util::Log::LOG_INFO, "Preempting string and method metadata.");
}

void PreemptiveResolutionHandler::configChanged(const config::structured::ConfigNodeReference& configuration) {
    // Applied before the cache check, so method preemption works without a string cache.
    applyMethods(configuration.getBool(METHODS_KEY));
    // Without a string cache strings are never preempted.
    if (stringCache_ == nullptr) return;
    applyStrings(configuration.getBool(STRINGS_KEY));
}

void PreemptiveResolutionHandler::applyMethods(bool on) {
    // exchange returns the previous value, so repeated updates change nothing: with true sent
    // twice, the first call gets false back and registers, the second gets true back and returns.
    // As the switch starts off, a first update with false is ignored too.
    if (preemptMethods_.exchange(on) == on) return;
    if (on) {
        methodRegistry_.addListener(listenerKey(),
                                    [this](boost::shared_ptr<instrumentation::core::MethodDescriptor> descriptor) {
                                        onMethodAdded(descriptor);
                                    });
    } else {
        // Stops further queueing but leaves pendingMethods_ alone; what is already there still
        // goes out with the next sendPending, which does not look at the switches.
        methodRegistry_.removeListener(listenerKey());
    }
    KESTROVA_LOGF(agent_->getLog(), util::Log::LOG_INFO, "Preempting method metadata %s", on ? "enabled" : "disabled");
}

void PreemptiveResolutionHandler::applyStrings(bool on) {
    if (preemptStrings_.exchange(on) == on) return;
    const auto key = static_cast<std::int64_t>(listenerKey());
    if (on) {
        stringCache_->addListener(key, [this](std::int64_t id, const StringPtr& value) { onStringAdded(id, value); });
    } else {
        stringCache_->removeListener(key);
    }
    KESTROVA_LOGF(agent_->getLog(), util::Log::LOG_INFO, "Preempting strings %s", on ? "enabled" : "disabled");
}

void PreemptiveResolutionHandler::onMethodAdded(const DescriptorPtr& descriptor) {
    if (!descriptor) return;
    util::LockGuard guard(lock_);
    pendingMethods_.insert(descriptor);
}

void PreemptiveResolutionHandler::onStringAdded(std::int64_t id, const StringPtr& value) {
    if (!value) return;
    util::LockGuard guard(lock_);
    pendingStrings_[id] = value;
}

void PreemptiveResolutionHandler::sendPending() {
    PendingMethods methods;
    PendingStrings strings;
    {
        // The lock covers just the two swaps, so threads adding methods or strings never wait for
        // encoding or sending. The shared pointers moved into the locals keep the entries alive
        // meanwhile; anything added after the swap waits for the next call.
        util::LockGuard guard(lock_);
        methods.swap(pendingMethods_);
        strings.swap(pendingStrings_);
    }
    if (methods.empty() && strings.empty()) return;
    communication::Dispatcher* dispatcher = agent_->getDispatcher();
    // A process that does not talk to the server (a cluster worker) never
    // queues anything: its registry and cache are the companion's proxies.
    if (dispatcher == nullptr) return;
    if (!methods.empty()) {
        encodeMethods(stream_, methods);
        send(dispatcher, stream_, PROTOCOLS__DISPATCHING__CONTENT__TYPE__METHOD_METADATA_RESOLUTION);
    }
    if (!strings.empty()) {
        encodeStrings(stream_, strings);
        send(dispatcher, stream_, PROTOCOLS__DISPATCHING__CONTENT__TYPE__STRING_RESOLUTION);
    }
}

void PreemptiveResolutionHandler::encodeMethods(protostream::ProtobufOutputStream& stream,
                                                const PendingMethods& methods) {
    stream.clear();
    ps::messages::MethodMetaDataResponseEncoder response(stream);
    std::vector<util::EncodedString> parameterTypes;
    for (const DescriptorPtr& descriptor : methods) writeMethod(response, *descriptor, parameterTypes);
}

void PreemptiveResolutionHandler::encodeStrings(protostream::ProtobufOutputStream& stream,
                                                const PendingStrings& strings) {
    stream.clear();
    ps::messages::StringResponseEncoder response(stream);
    // The map yields ascending ids and the stream reverses them: ids 3 and 7 are written in that
    // order and reach the wire as 7, 3.
    for (const auto& entry : strings) {
        const util::HashableString& value = *entry.second;
        ps::dispatching::StringEncoder message = response.startMessage();
        // A string without hash and text is sent as its id alone.
        if (value.hasContent()) {
            message.writeValue(value.data(), value.length()).writeCcsid(value.getCcsid());
            // Written just for truncated strings; a missing field means the text is complete.
            if (value.isTruncated()) message.writeTruncated(true);
        }
        // The id the cache reported, not a hash computed here. The cast keeps the bit pattern, so
        // id -1 is sent as 18446744073709551615.
        message.writeHash(static_cast<std::uint64_t>(entry.first));
        message.finish();
    }
}

}  // namespace agent
