// The sensor names placed on each method id, and the answer to the server's
// deployed-sensors request, which joins them with the method registry's
// descriptors. Owned by the path agent next to its method registry; any
// thread. Lock order: this object's lock, then the registry's map lock.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <apr.h>
#include <boost/noncopyable.hpp>

#include "instrumentation/core/IDeployedSensors.h"
#include "util/SpinLock.h"
#include "util/StringStore.h"
#include "util/ThreadAnnotations.h"

struct Protocols__Messages__Deployedsensors__DeployedSensorsRequest;
struct Protocols__Messages__Deployedsensors__DeployedSensorsResponse;

namespace agent {
namespace communication {
class Dispatcher;
class MessageAllocator;
}  // namespace communication
}  // namespace agent

namespace instrumentation {
namespace core {

class IMethodRegistry;

class DeployedSensors : public IDeployedSensors, private boost::noncopyable {
public:
    // The most methods one answer carries in each form.
    static constexpr std::size_t CACHED_LIMIT = 25000;
    static constexpr std::size_t PLAIN_LIMIT = 5000;

    DeployedSensors();
    ~DeployedSensors() override;

    // Names go into the store even when the method is known already. Throws
    // util::AssertionErrorException "stringMap.size() < APR_UINT16_MAX" when a
    // new name finds the store full (the method stays unrecorded).
    void registerInstrumentedMethod(std::uint64_t methodId, const std::set<std::string>& sensorNames) override;
    bool containsMethod(std::uint64_t methodId);

    // The cached form when the request can handle a string cache, else the
    // plain form; the caller owns the response.
    Protocols__Messages__Deployedsensors__DeployedSensorsResponse* handleRequest(
        IMethodRegistry& registry, const Protocols__Messages__Deployedsensors__DeployedSensorsRequest& request,
        agent::communication::MessageAllocator& allocator);
    // Methods the registry does not know are left out. Both throw
    // agent::communication::OutOfMessageBuffersException with nothing left allocated.
    Protocols__Messages__Deployedsensors__DeployedSensorsResponse* buildCachedResponse(
        IMethodRegistry& registry, agent::communication::MessageAllocator& allocator);
    Protocols__Messages__Deployedsensors__DeployedSensorsResponse* buildPlainResponse(
        IMethodRegistry& registry, agent::communication::MessageAllocator& allocator);
    // Answers the dispatcher's DEPLOYED_SENSORS requests with handleRequest.
    // Requires: this object and the registry outlive the dispatcher's handlers.
    void registerRequestHandler(agent::communication::Dispatcher& dispatcher, IMethodRegistry& registry);

private:
    typedef std::unordered_map<std::uint64_t, std::vector<apr_uint16_t>> Records;

    util::SpinLock lock_;
    util::StringStore16 sensorNames_ KESTROVA_GUARDED_BY(lock_);
    Records methods_ KESTROVA_GUARDED_BY(lock_);
};

}  // namespace core
}  // namespace instrumentation
