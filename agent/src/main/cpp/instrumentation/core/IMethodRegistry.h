// The methods the agent knows, by method id, as sensors see them: the path
// agent's registry in a process that talks to the server, a worker's proxy in
// a cluster worker. Every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>

#include <boost/shared_ptr.hpp>

#include "instrumentation/core/MethodDescriptor.h"

namespace instrumentation {
namespace core {

class IMethodRegistry {
public:
    // Called for every added method, on the adding thread.
    using MethodListener = std::function<void(boost::shared_ptr<MethodDescriptor>)>;

    virtual ~IMethodRegistry() = default;

    // Stores the descriptor under its id (replacing one stored before) and
    // tells the listeners.
    virtual void addMethod(const boost::shared_ptr<MethodDescriptor>& descriptor) = 0;
    virtual bool containsMethod(std::uint64_t methodId) = 0;
    // Empty when the id is not stored.
    virtual boost::shared_ptr<MethodDescriptor> getMethod(std::uint64_t methodId) = 0;
    virtual std::uint64_t getMethodCount() = 0;
    // One listener per key; a key already present keeps its listener.
    virtual void addListener(std::uint64_t key, const MethodListener& listener) = 0;
    virtual void removeListener(std::uint64_t key) = 0;
};

}  // namespace core
}  // namespace instrumentation
