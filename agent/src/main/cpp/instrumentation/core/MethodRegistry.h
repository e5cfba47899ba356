// The agent's methods by method id: sensors add descriptors, listeners hear of
// each addition, and the server's method-metadata requests are answered from
// it (unknown ids with "<unknown>"). Owned by the path agent; any thread.
// The map lock and the listener lock are never held together; listeners run
// under the listener lock only and must not add methods or listeners.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/noncopyable.hpp>

#include "instrumentation/core/IMethodRegistry.h"
#include "util/FlagRegistry.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

struct Protocols__Messages__MethodMetaDataRequest;
struct Protocols__Messages__MethodMetaDataResponse;

namespace agent {
namespace communication {
class Dispatcher;
class MessageAllocator;
}  // namespace communication
}  // namespace agent

namespace util {
class Log;
}

namespace instrumentation {
namespace core {

class MethodRegistry : public IMethodRegistry, private boost::noncopyable {
public:
    // The id whose request is always answered by the empty-name descriptor.
    static constexpr std::uint64_t EMPTY_METHOD_ID = 0x6c395809dd7e4698ULL;

    MethodRegistry();
    ~MethodRegistry() override;

    void addMethod(const boost::shared_ptr<MethodDescriptor>& descriptor) override;
    bool containsMethod(std::uint64_t methodId) override;
    boost::shared_ptr<MethodDescriptor> getMethod(std::uint64_t methodId) override;
    std::uint64_t getMethodCount() override;
    void addListener(std::uint64_t key, const MethodListener& listener) override;
    void removeListener(std::uint64_t key) override;

    // Debug lines need both; before this call none is written. Requires: both outlive the registry.
    void setLogAndFlags(util::Log* log, util::FlagRegistry* flags);
    // "MethodId(%016lx) Class.method", "<null>" for an empty pointer.
    static std::string describe(const boost::shared_ptr<MethodDescriptor>& descriptor);

    // A new response in the allocator with one content per requested id, in
    // request order; the caller owns it. Throws
    // agent::communication::OutOfMessageBuffersException when the allocator
    // is exhausted (everything built so far is returned to it first).
    Protocols__Messages__MethodMetaDataResponse* handleRequest(
        const Protocols__Messages__MethodMetaDataRequest& request, agent::communication::MessageAllocator& allocator);
    // Answers the dispatcher's METHOD_METADATA_RESOLUTION requests with handleRequest.
    // Requires: the registry outlives the dispatcher's handlers.
    void registerRequestHandler(agent::communication::Dispatcher& dispatcher);

private:
    // The descriptor answering a requested id.
    boost::shared_ptr<MethodDescriptor> findForRequest(std::uint64_t methodId);
    bool isDebugOn(const util::FlagRegistry::BoolHandle& flag) const;

    util::Log* log_;
    util::FlagRegistry::BoolHandle addMethodLogged_;
    util::FlagRegistry::BoolHandle handleRequestLogged_;
    util::SpinLock mapLock_;
    std::unordered_map<std::uint64_t, boost::shared_ptr<MethodDescriptor>> methods_ KESTROVA_GUARDED_BY(mapLock_);
    const boost::shared_ptr<MethodDescriptor> unknownMethod_;
    const boost::shared_ptr<MethodDescriptor> emptyMethod_;
    const std::uint64_t unknownClassId_;
    const std::uint64_t emptyClassId_;
    util::SpinLock listenerLock_;
    // Sorted by key.
    std::vector<std::pair<std::uint64_t, MethodListener>> listeners_ KESTROVA_GUARDED_BY(listenerLock_);
};

}  // namespace core
}  // namespace instrumentation
