// The companion's receiver of one command id: decodes the body of a frame
// and hands it to its target. Registered with the companion receiver, which
// does not own it; called on the companion's receiver thread only, so its
// targets must be safe against the companion's other threads.
#pragma once

#include <apr.h>

#include <cstddef>
#include <cstdint>

#include <boost/noncopyable.hpp>

namespace agent {
namespace multiprocess {

class CompanionEventReceiverBase : private boost::noncopyable {
public:
    virtual ~CompanionEventReceiverBase() = default;
    // body: the bytes behind the command id, length of them. A decoder reads
    // no further than length; an exception drops this frame only.
    virtual void process(const apr_byte_t* body, std::size_t length) = 0;
    virtual std::int32_t getCommandId() const = 0;
};

}  // namespace multiprocess
}  // namespace agent
