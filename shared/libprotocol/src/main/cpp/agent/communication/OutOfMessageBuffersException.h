// Thrown wherever a message, field, text or array does not fit into its
// MessageAllocator. A std::bad_alloc, so handlers of allocation failures see it.
#pragma once

#include <new>

namespace agent {
namespace communication {

class OutOfMessageBuffersException : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "out of message buffers"; }
};

}  // namespace communication
}  // namespace agent
