// Thrown wherever a message, field, text or array does not fit into its
// MessageAllocator, or a queue of messages is over its budget. A
// std::bad_alloc, so handlers of allocation failures see it.
#pragma once

#include <memory>
#include <new>
#include <string>

namespace agent {
namespace communication {

class OutOfMessageBuffersException : public std::bad_alloc {
public:
    OutOfMessageBuffersException() = default;
    // A text of its own, for example the state of a full queue.
    explicit OutOfMessageBuffersException(std::string message)
        : message_(std::make_shared<const std::string>(std::move(message))) {}
    const char* what() const noexcept override { return message_ ? message_->c_str() : "out of message buffers"; }

private:
    std::shared_ptr<const std::string> message_;
};

}  // namespace communication
}  // namespace agent
