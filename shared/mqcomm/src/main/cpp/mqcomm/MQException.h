// The one exception of the local message queues: an error code from a fixed
// table and a text naming the queue. Copyable; thrown and caught on any thread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace mqcomm {

class MQException : public std::logic_error {
public:
    static constexpr int32_t INTERNAL_BOOST = 10;
    static constexpr int32_t INTERNAL = 20;
    static constexpr int32_t NO_SUCH_FILE = 21;
    static constexpr int32_t QUEUE_EXISTS = 22;
    static constexpr int32_t CANNOT_CONNECT = 23;
    static constexpr int32_t TARGET_QUEUE_FULL = 25;
    static constexpr int32_t CANNOT_READ = 26;
    static constexpr int32_t RECEIVE_DISABLED = 27;
    static constexpr int32_t SEND_DISABLED = 28;
    static constexpr int32_t CANNOT_CREATE = 29;
    static constexpr int32_t CANNOT_WRITE = 30;
    static constexpr int32_t CANNOT_SEND = 31;

    // what(): the code's text, ". ", the message, " Queue name: ", the queue name.
    MQException(int32_t code, const std::string& message, const std::string& queueName);

    int32_t code() const { return code_; }

    // The table text of a code; "Unknown Message Queues Exception" for any other.
    static const char* errorCodeText(int32_t code);

private:
    int32_t code_;
};

}  // namespace mqcomm
